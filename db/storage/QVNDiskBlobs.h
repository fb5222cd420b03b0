#pragma once
// BLOB, CLOB and wide CLOB values of a table in a database file: the view
// over a shared (small) BLOB page, and the BLOB manager that stores values
// on shared pages or on chained pages of their own (large BLOBs), reads and
// deletes them by id, and keeps a cache entry per record buffer field
// between reading a record and writing it back.
//
// Stored formats (little-endian, packed):
//  - BLOB header, 22 bytes, before every stored value: ItemNo Word (small
//    BLOBs only), NumBlocks Int32, DataSize Int64, UncompressedSize Int64.
//  - Small BLOB page data: BlobCount Word, then the entries back to back,
//    each a header and DataSize bytes. Item numbers are unique on a page and
//    are not positions.
//  - Large BLOB: its first page holds the header at 0, the page-list
//    descriptor at 22 (ListPageNo Int32, ListOffset Word, PageCount Int32)
//    and the value from 32; further pages hold the value from 0. The list of
//    every data page number (first included) follows the last data byte, or
//    starts a new page when the data fills its last page exactly, and goes
//    on at offset 0 of pages chained by their header's NextPageNo. Large
//    BLOB pages are not in the BLOB-page index.
//
// Everything read from the file is checked before it is used: counts, sizes,
// offsets and page links that do not fit raise 20171 (20290 when adding to
// a small page) before a byte is copied, a buffer allocated or a page freed.
//
// Thread safety: none of its own; the table's lock serialises the callers.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNPage.h"
#include "platform/os/Stream.h"

class TQVNBaseFieldManager;
class TQVNBaseRecordManager;
class TQVNStream;

// The stored bytes of one field's value between reading a record and
// writing it back. BlobData is a block of the engine memory manager of
// DataSize bytes, nil when there are none.
struct TQVNDiskBLOBCache {
    int32_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    // Set through a stream or directly: must be written.
    bool Modified = false;
    uint8_t* BlobData = nullptr;
    int64_t DataSize = 0;
};
using PQVNDiskBLOBCache = TQVNDiskBLOBCache*;

struct TQVNDiskBlobHeader {
    static constexpr int32_t kSize = 2 + 4 + 8 + 8;

    uint16_t ItemNo = 0;
    int32_t NumBlocks = 0;
    int64_t DataSize = 0;
    int64_t UncompressedSize = 0;

    static TQVNDiskBlobHeader Read(const uint8_t* Buffer);
    void Write(uint8_t* Buffer) const;
};
static_assert(TQVNDiskBlobHeader::kSize == 22);

// Where a large BLOB's page list lies, at data offset 22 of its first page.
struct TQVNDiskBlobPageList {
    static constexpr int32_t kOffset = TQVNDiskBlobHeader::kSize;
    static constexpr int32_t kSize = 4 + 2 + 4;

    int32_t ListPageNo = -1;
    uint16_t ListOffset = 0;
    int32_t PageCount = 0;

    static TQVNDiskBlobPageList Read(const uint8_t* Buffer);
    void Write(uint8_t* Buffer) const;
};
static_assert(TQVNDiskBlobPageList::kOffset + TQVNDiskBlobPageList::kSize == 32);

// The view over one shared BLOB page (type 11); the page is not owned.
class TQVNSmallBlobPage {
public:
    static constexpr int32_t kFirstEntryOffset = 2;

    explicit TQVNSmallBlobPage(TQVNPage* Page) : LPage(Page) {}

    int32_t BlobCount() const;
    void SetBlobCount(int32_t Value);

    // Appends the value under a new item number and answers its id. 20290
    // when it does not fit the page or the page's entries do not fit it
    // (SizeInBlobPageIndex is what the index holds for the page, for the
    // message); 20172 when no item number is free.
    void AddBlob(const TQVNDiskBLOBCache& BlobCache, TQVNPageItemID& PageItemID, int32_t SizeInBlobPageIndex);
    // Removes the entry, moving the later ones down; BlobSize is its
    // DataSize + 22. 20171 when the item is not on the page or the page's
    // entries do not fit it.
    void DeleteBlob(const TQVNPageItemID& PageItemID, int32_t& BlobSize);
    // Fills the entry (not modified) with the item's value; the same 20171.
    void ReadBlob(TQVNDiskBLOBCache& BlobCache, const TQVNPageItemID& PageItemID);

    // The item number the next value gets: from BlobCount on, the first one
    // no entry holds, 65534 followed by 0. 20172 for 65535.
    static uint16_t NewItemNo(int32_t BlobCount, const std::vector<uint16_t>& UsedItemNos);

private:
    struct TEntry {
        int32_t Offset;
        TQVNDiskBlobHeader Header;
    };
    // Every entry, each checked to lie within the page data; False, with
    // EndOffset where the walk stopped, when one does not.
    bool WalkEntries(std::vector<TEntry>& Entries, int32_t& EndOffset) const;
    // The entries; 20171 when they do not fit the page.
    std::vector<TEntry> CheckedEntries() const;
    // The entry of the item number; 20171 when there is none or the page's
    // entries do not fit it.
    TEntry FindEntry(uint16_t ItemNo) const;

    TQVNPage* LPage;
};

// The BLOB store of one table in a database file, and the cache entries of
// its record buffers' BLOB fields.
//
// A BLOB field's slot in a memory record buffer (10 bytes at the field's
// MemoryOffset) holds the BLOB id (PageNo Int32, ItemNo Word) and then the
// number of the field's cache entry (Cardinal, 0 for none); the disk record
// holds the id alone. Entries live in FBlobCacheList under their numbers, so
// a number copied with a buffer that outlived its entry names nothing and
// the value is read again. Numbers are not reused until the counter wraps.
//
// Ids: PageNo 0 or -1 nothing stored; ItemNo 65535 a large BLOB at PageNo;
// ItemNo 255 either a small BLOB's item 255 or a large BLOB (decided by the
// large-BLOB test, the other kind tried when the first raises); any other
// ItemNo a small BLOB's item.
class TQVNDiskBlobManager {
public:
    static constexpr uint16_t kLargeBlobItemNo = 65535;
    static constexpr uint16_t kAmbiguousItemNo = 255;
    static constexpr int32_t kLargeBlobDataOffset = 32;
    static constexpr int32_t kCacheNumberOffset = kPageItemIDSize;

    // The managers are not owned. The index starts without a tree (root -1).
    TQVNDiskBlobManager(TQVNPageManager* PageManager, TQVNBaseFieldManager* FieldManager,
                        TQVNBaseRecordManager* RecordManager);
    // Frees what is left without raising; Free reports it.
    ~TQVNDiskBlobManager();
    TQVNDiskBlobManager(const TQVNDiskBlobManager&) = delete;
    TQVNDiskBlobManager& operator=(const TQVNDiskBlobManager&) = delete;

    // 20150 "Blob cache not released" while cache entries exist; the
    // entries stay for the caller to clear.
    void Free();

    // The owning table's id, written as the ObjectID of every page added.
    void SetTableID(int32_t Value) { FTableID = Value; }
    int32_t TableID() const { return FTableID; }

    // The BLOB-page index's root page number (Int32).
    void LoadMetadata(platform::TStream& Stream);
    void SaveMetadata(platform::TStream& Stream) const;
    // A new empty index in the table-creation session -2.
    void CreateBlobPageIndex();

    // Every stored value of the table deleted through a walk over its
    // records (only when the table has BLOB fields), then the index emptied;
    // Delete also drops the index.
    void Empty(int32_t SessionID);
    void Delete(int32_t SessionID);

    // The field gets a cache entry filled from storage, unless it has one or
    // its id names nothing. A failed read leaves no entry.
    void ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
    // Stores a modified entry's value in place of the stored one and puts
    // its id (-1/-1 for an empty value) into the record buffer; the entry is
    // freed. Nothing for a field without a modified entry.
    void WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
    void WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer);
    // Frees the stored value of a non-NULL field; the buffer's id stays, a
    // cache entry is no longer modified.
    void DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
    void DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer);

    // The stored bytes into Stream and the descriptor's NumBlocks and
    // UncompressedSize (0 for a NULL field, nothing written). 20162 when the
    // field has no value to read.
    void CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                          TQVNBLOBDescriptor& BLOBDescriptor, platform::TStream& Stream);
    // Takes over the value a field BLOB stream (or a compressed BLOB stream)
    // holds, when it was modified; the field's NULL bit follows its size.
    void CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, TQVNStream& Stream);
    // Drops the field's cache entry; a modified one only when ForceClear.
    void ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear);

    // The stored bytes of the field without decompressing: PBlobData is the
    // cache entry's own buffer (nil and all 0 for a NULL field). 20291 when
    // the field has no value to read.
    void GetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData);
    // A new modified entry with a copy of CompressedSize bytes of PBlobData;
    // 20161 when there are bytes to copy and no pointer.
    void SetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& PBlobData);

    // By id: the value into a fresh entry (20171 and the page cache's errors
    // as the value's kind gives them), and its deletion (the id becomes
    // -1/-1).
    void ReadBlobByID(int32_t SessionID, const TQVNPageItemID& BlobID, TQVNDiskBLOBCache& BlobCache);
    void DeleteBlobByID(int32_t SessionID, TQVNPageItemID& BlobID);
    // Stores the entry's value (small or large by its size) and answers its id.
    TQVNPageItemID StoreBlob(int32_t SessionID, const TQVNDiskBLOBCache& BlobCache);
    // Whether a value of DataSize stored bytes goes on a shared page.
    bool IsSmallBlob(int64_t DataSize) const;

    // The field's cache entry, nil when the slot names no listed entry.
    TQVNDiskBLOBCache* FindCache(const uint8_t* RecordBuffer, int32_t FieldNo) const;
    int32_t BlobCacheCount() const { return static_cast<int32_t>(FBlobCacheList.size()); }
    TQVNBTreeBlobPageIndex& BlobPageIndex() { return *FBlobPageIndex; }

    static TQVNPageItemID ReadBlobID(const uint8_t* RecordBuffer, int32_t MemoryOffset);
    static void WriteBlobID(uint8_t* RecordBuffer, int32_t MemoryOffset, const TQVNPageItemID& BlobID);
    static bool NamesStoredValue(const TQVNPageItemID& BlobID) { return BlobID.PageNo != 0 && BlobID.PageNo != -1; }

private:
    struct TCacheRelease {
        void operator()(TQVNDiskBLOBCache* Cache) const noexcept;
    };
    using TCachePtr = std::unique_ptr<TQVNDiskBLOBCache, TCacheRelease>;
    // A large BLOB's pages as its list names them, checked.
    struct TLargeBlobPages {
        TQVNDiskBlobHeader Header;
        std::vector<int32_t> DataPages;
        std::vector<int32_t> ListPages;
    };

    int32_t CheckedBlobField(const uint8_t* RecordBuffer, int32_t FieldNo) const;
    TQVNDiskBLOBCache* CreateCache(uint8_t* RecordBuffer, int32_t FieldNo, TCachePtr Cache);
    void FreeCache(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear);
    uint32_t NextCacheNumber();
    std::vector<int32_t> BlobFieldNumbers() const;

    // A page of type 11 held until the guard goes.
    class TPageGuard;
    TPageGuard TakeBlobPage(int32_t SessionID, int32_t PageNo);
    TPageGuard AddBlobPage(int32_t SessionID);

    bool IsLargeBlob(int32_t SessionID, const TQVNPageItemID& BlobID);
    void ReadSmallBlob(int32_t SessionID, const TQVNPageItemID& BlobID, TQVNDiskBLOBCache& BlobCache);
    void ReadLargeBlob(int32_t SessionID, const TQVNPageItemID& BlobID, TQVNDiskBLOBCache& BlobCache);
    void DeleteSmallBlob(int32_t SessionID, const TQVNPageItemID& BlobID);
    void DeleteLargeBlob(int32_t SessionID, const TQVNPageItemID& BlobID);
    TLargeBlobPages ReadLargeBlobPages(int32_t SessionID, int32_t FirstPageNo);
    TQVNPageItemID StoreSmallBlob(int32_t SessionID, const TQVNDiskBLOBCache& BlobCache);
    TQVNPageItemID StoreLargeBlob(int32_t SessionID, const TQVNDiskBLOBCache& BlobCache);
    // Reads as the id's kind, or for item 255 by the large-BLOB test with
    // the other kind when the first attempt raises.
    template <class Small, class Large>
    void Dispatch(int32_t SessionID, const TQVNPageItemID& BlobID, Small&& SmallWork, Large&& LargeWork);

    TQVNPageManager* LPageManager;
    TQVNBaseFieldManager* LFieldManager;
    TQVNBaseRecordManager* LRecordManager;
    std::unordered_map<uint32_t, TCachePtr> FBlobCacheList;
    std::unique_ptr<TQVNBTreeBlobPageIndex> FBlobPageIndex;
    uint32_t FLastCacheNumber = 0;
    int32_t FTableID = -1;
};
