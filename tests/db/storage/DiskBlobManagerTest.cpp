// BLOB values of disk tables on a real database file: the stored bytes of
// shared and large BLOB pages, where a value turns large and where its page
// list goes, item numbers, the item-255 ids, the cache entries of record
// buffers, emptying a table, and damaged pages and lists, which must give
// the engine's error and never read, write or free outside what they name.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DiskCase.h"
#include "StorageTestUtil.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskBlobs.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskRecords.h"

using storagetest::Bytes;
using storagetest::Get;
using storagetest::NativeErrorOf;
using storagetest::RaisesNative;

namespace {

// Field numbers follow the order of the Field() calls in the BlobStore constructor. They index
// both the field definitions and the NULL bits of a record buffer, so a change of order there must
// be repeated here.
constexpr int32_t kId = 0;
constexpr int32_t kDoc = 1;
constexpr int32_t kNote = 2;
// Values are stored, read and deleted in this session. Creating the indexes and deleting the whole
// table use session -2 instead.
constexpr int32_t kSession = 0;
constexpr int32_t kTableID = 77;
constexpr int64_t kFirstPage = storagetest::DiskCase::kFirstPage;
constexpr int32_t kHeader = QVNPageHeaderLayout::Size;

// The same size and seed give the same bytes each time, so a test can call this again for the
// expected value instead of keeping the first copy.
Bytes RandomBytes(int64_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes b(static_cast<size_t>(size));
    for (auto& c : b) c = static_cast<uint8_t>(random());
    return b;
}

// Copies the number as the host holds it in memory, so the bytes are little-endian only on a
// little-endian host.
template <class T>
Bytes LE(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// A table's BLOB store over a database file: fields ID Integer, DOC Blob,
// NOTE Memo; a disk record store for the walks that empty the table.
class BlobStore {
public:
    // The order matters: the field offsets must be computed before MakeManagers, which passes the
    // buffer sizes to the record manager, and both index pages must exist before ApplyChanges(-2)
    // commits them.
    explicit BlobStore(uint16_t pageSize = 4096) : pageSize_(pageSize), path_(folder_.File("blobs.db")) {
        Field("ID", aftInteger);
        Field("DOC", aftBlob);
        Field("NOTE", aftMemo);
        fields_.RecalcFieldOffsets();
        pages_ = std::make_unique<TQVNDiskPageManager>();
        pages_->CreateAndOpenDatabase(path_, {}, pageSize, 8);
        MakeManagers();
        blobs_->CreateBlobPageIndex();
        records_->CreateRecordPageIndex();
        pages_->ApplyChanges(-2);
    }
    // The managers are closed here, while folder_ still exists; the members are destroyed only
    // after this body has run.
    ~BlobStore() { Close(); }

    TQVNDiskBlobManager& Blobs() { return *blobs_; }
    TQVNDiskPageManager& Pages() { return *pages_; }
    TQVNDiskRecordManager& Records() { return *records_; }
    int32_t PageDataSize() const { return pageSize_ - kHeader; }
    const std::string& Path() const { return path_; }

    // Both BLOB fields start out NULL, so the zero bytes where their ids would be are not taken
    // for page 0, item 0. SetId or a stored value clears the bit.
    Bytes NewRecord(int32_t id = 1) {
        Bytes r(static_cast<size_t>(fields_.FieldDefs().GetMemoryRecordBufferSize()), 0);
        WriteUnaligned<int32_t>(r.data() + Offset(kId), id);
        SetBufferBit(true, kDoc, r.data());
        SetBufferBit(true, kNote, r.data());
        return r;
    }
    // Where the field's bytes begin in a record buffer. For a BLOB field, the page item id is read
    // from here and the cache entry number lies kCacheNumberOffset further on.
    int32_t Offset(int32_t field) const { return fields_.FieldDefs().GetFieldDef(field)->MemoryOffset; }
    TQVNPageItemID Id(const Bytes& record, int32_t field = kDoc) const {
        return TQVNDiskBlobManager::ReadBlobID(record.data(), Offset(field));
    }
    // The NULL bit has to be cleared with the id, because a field marked NULL is answered as empty
    // without looking at its id.
    void SetId(Bytes& record, const TQVNPageItemID& id, int32_t field = kDoc) {
        TQVNDiskBlobManager::WriteBlobID(record.data(), Offset(field), id);
        SetBufferBit(false, field, record.data());
    }
    // A record buffer as read from storage: the id and no cache entry.
    Bytes RecordNaming(const TQVNPageItemID& id, int32_t field = kDoc) {
        Bytes r = NewRecord();
        SetId(r, id, field);
        return r;
    }

    // A value's stored bytes handed over as another table would.
    void SetStored(Bytes& record, const Bytes& stored, int32_t field = kDoc, int32_t numBlocks = 3,
                   int64_t uncompressed = 1000) {
        // The defaults of 3 blocks and 1000 bytes need not match the stored bytes. They are header
        // numbers that are kept as given and never used here to expand the value, which lets a
        // test recognise them on the page.
        TQVNPartialTemporaryBLOBDescriptor d{numBlocks, uncompressed, int64_t(stored.size())};
        uint8_t* data = const_cast<uint8_t*>(stored.data());
        blobs_->SetDirectBlobInfoFromRecordBuffer(kSession, record.data(), field, d, data);
    }
    // The stored bytes of the field, the entry dropped again.
    Bytes Stored(Bytes& record, int32_t field = kDoc) {
        // For a NULL field the call gives size 0 and a null pointer, which makes an empty result.
        // Otherwise the bytes are copied out before the entry is cleared, so the result does not
        // depend on how long the pointer stays valid. The clear is unforced, so an entry that is
        // still unsaved would remain.
        TQVNPartialTemporaryBLOBDescriptor d;
        uint8_t* data = nullptr;
        blobs_->GetDirectBlobInfoFromRecordBuffer(kSession, record.data(), field, d, data);
        Bytes out(data, data + d.CompressedSize);
        blobs_->ClearBlobInRecordBuffer(record.data(), field, false);
        return out;
    }
    // Stored as a new value and committed; answers its id.
    TQVNPageItemID Store(const Bytes& stored, int32_t field = kDoc) {
        // WriteBlob puts the new id into the buffer, which is the only place it can be taken from
        // afterwards.
        Bytes r = NewRecord();
        SetStored(r, stored, field);
        blobs_->WriteBlob(kSession, r.data(), field);
        pages_->ApplyChanges(kSession);
        return Id(r, field);
    }
    // A buffer made from the id alone has no cache entry, so the value has to come from the pages
    // and not from an earlier read.
    Bytes Read(const TQVNPageItemID& id) {
        Bytes r = RecordNaming(id);
        return Stored(r);
    }
    void Delete(const TQVNPageItemID& id) {
        // DeleteBlobByID overwrites the id it is given with -1 and 0xFFFF. Working on a copy
        // leaves the caller's id intact, so a test can still try to read the deleted value.
        TQVNPageItemID copy = id;
        blobs_->DeleteBlobByID(kSession, copy);
        EXPECT_EQ(copy.PageNo, -1);
        EXPECT_EQ(copy.ItemNo, 0xFFFF);
        pages_->ApplyChanges(kSession);
    }

    // A value through the compressed BLOB stream a cursor writes.
    void WriteText(Bytes& record, const std::string& text, TQVNCompressionAlgorithm algorithm,
                   int32_t field = kDoc) {
        // The container starts empty and the value is built in it block by block. For an empty
        // text nothing is written to the stream, so the modified mark is set by hand for both
        // cases.
        TQVNMemoryStream container;
        TQVNCompressedBLOBStream stream(container, Descriptor(algorithm), true, false);
        if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        stream.SetModified(true);
        blobs_->CopyBlobFromStreamToRecordBuffer(record.data(), field, stream);
    }
    std::string ReadText(Bytes& record, TQVNCompressionAlgorithm algorithm, int32_t field = kDoc) {
        // The copy call fills in the block count and uncompressed size of d from the stored
        // header, and the second stream needs them to find its blocks. The algorithm is not taken
        // from storage: the caller must name the one the text was written with.
        TQVNMemoryStream container;
        TQVNBLOBDescriptor d = Descriptor(algorithm);
        blobs_->CopyBlobFromRecordBufferToStream(kSession, record.data(), field, d, container);
        // The copy leaves the container's position behind the data, so it goes back to the start
        // before the blocks are read.
        container.SetPosition(0);
        TQVNCompressedBLOBStream stream(container, d, false, false);
        std::string text(static_cast<size_t>(stream.GetSize()), '\0');
        if (!text.empty()) stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
        return text;
    }
    static TQVNBLOBDescriptor Descriptor(TQVNCompressionAlgorithm algorithm) {
        // Writer and reader both take their settings from here, so block size and mode agree on
        // both sides. Mode 0 goes with no compression, 5 with the two compressing algorithms.
        TQVNBLOBDescriptor d;
        d.BlockSize = 4096;
        d.CompressionAlgorithm = algorithm;
        d.CompressionMode = algorithm == acaNone ? 0 : 5;
        return d;
    }

    // Pages the file's page map marks used, system pages aside.
    std::set<int32_t> UsedPages() {
        // Index pages count as used too, so an empty table does not give an empty set. Tests
        // therefore compare with a set taken before, or subtract its size. Page 0 is left out by
        // starting at 1.
        std::set<int32_t> used;
        TQVNDatabaseFreeSpaceManager& space = *pages_->FreeSpaceManager();
        for (int32_t p = 1; p < pages_->GetPageCount(); ++p)
            if (!space.IsSystemPage(p) && space.GetPageUsageFromPFS(p)) used.insert(p);
        return used;
    }

    // A page as stored in the file: header and data.
    Bytes FilePage(int32_t pageNo) const {
        // Reads the file itself and not the page manager, so it shows committed changes only. The
        // page must lie within the file, as nothing here checks the number.
        const Bytes all = storagetest::ReadAll(path_);
        const size_t at = static_cast<size_t>(kFirstPage + int64_t(pageNo) * pageSize_);
        return Bytes(all.begin() + at, all.begin() + at + pageSize_);
    }
    Bytes FileData(int32_t pageNo) const {
        Bytes page = FilePage(pageNo);
        return Bytes(page.begin() + kHeader, page.end());
    }
    // Overwrites bytes of a page's data (negative: into its header) in the
    // closed file, then opens it again as a new process would.
    void Damage(int32_t pageNo, int32_t dataOffset, const Bytes& bytes) {
        // Closing first saves the metadata that Open loads again and drops the pages held in
        // memory, which could otherwise hide the changed bytes. Offset 0 lands on byte kHeader of
        // the page, and -kHeader on its first byte. The caller must keep the bytes inside the
        // page.
        Close();
        Bytes all = storagetest::ReadAll(path_);
        std::copy(bytes.begin(), bytes.end(),
                  all.begin() + kFirstPage + int64_t(pageNo) * pageSize_ + kHeader + dataOffset);
        storagetest::WriteAll(path_, all);
        Open();
    }
    // Gives a new page manager, so what follows is read from the file. Field definitions and saved
    // metadata live in this object and carry over.
    void Reopen(bool multiUser = false) {
        Close();
        Open(multiUser);
    }
    TQVNBaseFieldManager& Fields() { return fields_; }

private:
    // Only name and type are set here. The offsets come from RecalcFieldOffsets, once all fields
    // have been added.
    void Field(const char* name, TQVNAdvancedFieldType type) {
        fields_.EditFieldDefs([&](TQVNFieldDefs& defs) {
            TQVNFieldDef* f = defs.AddCreated();
            f->Name = name;
            f->SetFieldDefDataType(type, 0);
        });
    }
    // Needs an open pages_ and complete field definitions. The record manager comes first because
    // the BLOB manager keeps it for its walks over the records. Neither has an index yet: the
    // caller creates one or loads the metadata.
    void MakeManagers() {
        records_ = std::make_unique<TQVNDiskRecordManager>(pages_.get(), &fields_, nullptr, nullptr);
        records_->SetTableID(kTableID);
        records_->Init(fields_.FieldDefs().GetMemoryRecordBufferSize(), fields_.FieldDefs().GetDiskRecordBufferSize(),
                       fields_.FieldDefs().Count());
        blobs_ = std::make_unique<TQVNDiskBlobManager>(pages_.get(), &fields_, records_.get());
        blobs_->SetTableID(kTableID);
    }
    void Close() {
        // Already closed, so there is nothing to save; without this test a second call would use
        // null managers.
        if (!pages_) return;
        TQVNMemoryStream meta;
        // Both managers write to one stream, BLOBs first, and Open must load them in the same
        // order. The record manager's often-changing part is kept apart, in a block of 8 bytes.
        blobs_->SaveMetadata(meta);
        records_->SaveMetadata(meta);
        mostUpdated_.assign(8, 0);
        int32_t at = 0;
        records_->SaveMostUpdated(mostUpdated_.data(), 8, at);
        meta_.assign(static_cast<size_t>(meta.GetSize()), 0);
        meta.SetPosition(0);
        meta.ReadBuffer(meta_.data(), static_cast<int32_t>(meta_.size()));
        // The managers hold plain pointers to the page manager, and the BLOB manager one to the
        // record manager, so users go before what they use.
        blobs_.reset();
        records_.reset();
        pages_.reset();
    }
    void Open(bool multiUser = false) {
        pages_ = std::make_unique<TQVNDiskPageManager>();
        // Kept as variables because OpenDatabase is handed them by name and may answer through
        // them; multiUser itself stays unchanged.
        bool readOnly = false, repair = false, multi = multiUser;
        pages_->OpenDatabase(path_, {}, readOnly, repair, false, multi);
        MakeManagers();
        TQVNMemoryStream meta;
        meta.WriteBuffer(meta_.data(), static_cast<int32_t>(meta_.size()));
        // The metadata was just written to this stream, so it has to be rewound before the
        // managers can load it.
        meta.SetPosition(0);
        blobs_->LoadMetadata(meta);
        records_->LoadMetadata(meta);
        int32_t at = 0;
        records_->LoadMostUpdated(mostUpdated_.data(), 8, at);
    }

    uint16_t pageSize_;
    // Must stay declared before path_, whose initialiser asks this folder for the file name. It is
    // also destroyed after the managers, which are declared below it.
    storagetest::TempFolder folder_;
    std::string path_;
    TQVNBaseFieldManager fields_{nullptr};
    std::unique_ptr<TQVNDiskPageManager> pages_;
    std::unique_ptr<TQVNDiskRecordManager> records_;
    std::unique_ptr<TQVNDiskBlobManager> blobs_;
    // What Close saved and Open loads; both blocks stand in for the place where an engine would
    // keep a table's metadata between two openings.
    Bytes meta_;
    Bytes mostUpdated_;
};

// The bytes of a BLOB header as the format lays them out.
Bytes HeaderBytes(uint16_t item, int32_t numBlocks, int64_t dataSize, int64_t uncompressed) {
    // The parts are joined one by one because a struct would have padding. The item number is at
    // 0, the block count at 2, the data size at 6 and the uncompressed size at 14, 22 bytes in
    // all. Offset 6 is the one the damage cases aim at.
    Bytes b;
    for (const Bytes& part : {LE(item), LE(numBlocks), LE(dataSize), LE(uncompressed)})
        b.insert(b.end(), part.begin(), part.end());
    return b;
}

// The range must lie inside b; it is not checked.
Bytes Slice(const Bytes& b, size_t at, size_t count) { return Bytes(b.begin() + at, b.begin() + at + count); }

// ---------------------------------------------------------------------------
// Stored bytes

TEST(DiskBlobGolden, ASharedPageWithTwoEntries) {
    // A shared page starts with a two-byte count of its values. Each value follows as a 22-byte
    // header and its bytes, without gaps.
    BlobStore store;
    const TQVNPageItemID first = store.Store({'a', 'b', 'c'});
    const TQVNPageItemID second = store.Store({'h', 'e', 'l', 'l', 'o'});
    ASSERT_EQ(first.PageNo, second.PageNo) << "both values share one page";
    EXPECT_EQ(first.ItemNo, 0);
    EXPECT_EQ(second.ItemNo, 1);

    const Bytes page = store.FilePage(first.PageNo);
    const TQVNDiskPageHeader header = ReadPageHeader(page.data());
    EXPECT_EQ(header.PageType, ptTableBlob);
    EXPECT_EQ(header.ObjectID, kTableID);
    // The count of 2 in two bytes, then 22 + 3 and 22 + 5 bytes of entries, 54 in all.
    Bytes want{2, 0};
    for (const Bytes& part : {HeaderBytes(0, 3, 3, 1000), Bytes{'a', 'b', 'c'}, HeaderBytes(1, 3, 5, 1000),
                              Bytes{'h', 'e', 'l', 'l', 'o'}})
        want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(Slice(page, kHeader, want.size()), want);
    // The index counts the entries alone, 52 bytes, and leaves out the two bytes of the count.
    EXPECT_EQ(store.Blobs().BlobPageIndex().GetBlobPageAllocatedSpace(kSession, first.PageNo), 22 + 3 + 22 + 5);
}

// In a large value's first page, the 22-byte header is followed by the list's page number at 22,
// the list's offset in that page at 26 and the number of data pages at 28. The value starts at 32,
// so 4024 of the 5000 bytes fit here and 976 go to the second page.
TEST(DiskBlobGolden, ALargeBlobsFirstPageAndTheLastPageHoldingItsList) {
    BlobStore store;  // page data 4056 bytes
    const Bytes value = RandomBytes(5000, 1);
    const TQVNPageItemID id = store.Store(value);
    EXPECT_EQ(id.ItemNo, 0xFFFF);

    const Bytes first = store.FilePage(id.PageNo);
    EXPECT_EQ(ReadPageHeader(first.data()).PageType, ptTableBlob);
    EXPECT_EQ(ReadPageHeader(first.data()).ObjectID, kTableID);
    const Bytes data = Slice(first, kHeader, 4056);
    EXPECT_EQ(Slice(data, 0, 22), HeaderBytes(0, 3, 5000, 1000)) << "ItemNo left as the new page had it";
    const int32_t listPage = Get<int32_t>(data, 22);
    EXPECT_EQ(Get<uint16_t>(data, 26), 5000 + 32 - 4056) << "the list follows the last data byte";
    EXPECT_EQ(Get<int32_t>(data, 28), 2);
    EXPECT_EQ(Slice(data, 32, 4024), Slice(value, 0, 4024));

    const Bytes last = store.FilePage(listPage);
    // No next page: both page numbers fit behind the data, so the list ends on this page.
    EXPECT_EQ(ReadPageHeader(last.data()).NextPageNo, -1);
    const Bytes lastData = Slice(last, kHeader, 4056);
    EXPECT_EQ(Slice(lastData, 0, 976), Slice(value, 4024, 976));
    // The list names every data page in order, four bytes each, including the first page and the
    // page the list itself stands on.
    EXPECT_EQ(Get<int32_t>(lastData, 976), id.PageNo);
    EXPECT_EQ(Get<int32_t>(lastData, 980), listPage);
    // With -1 from the index, no small value can be placed on this page.
    EXPECT_EQ(store.Blobs().BlobPageIndex().GetBlobPageAllocatedSpace(kSession, id.PageNo), -1)
        << "large BLOB pages stay out of the index";
}

// ---------------------------------------------------------------------------
// Where a value turns large and where its page list goes

struct BoundaryCase {
    // The name becomes part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    uint16_t pageSize;
    // The 32 comes from the large layout: a value of 2 * 4056 - 32 bytes fills two pages exactly.
    // A small value needs 24 bytes besides its own, and one that would fill the page to the last
    // byte is already stored as large.
    int64_t dataSize;
    bool large;
    // Also the number of bytes in use on that page, or 0 when the list starts on a page of its
    // own.
    int32_t listOffset;  // in the list's first page
    int32_t pagesUsed;   // data and list pages together
    // Counts the last data page too when the list starts there, so it can overlap with the data
    // pages. With one to three bytes free, the list starts on the data page although no number
    // fits, and all numbers are on the next page.
    int32_t listPages;
};

// Lets a failing test print the case's name instead of the raw bytes of the struct.
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

// The longest case worked through: 240 data pages of 472 bytes with 100 left free put the list at
// 372. There 25 numbers fit, the other 215 need two more pages of at most 118, which makes 242
// pages in use and a list over three.
class DiskBlobBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Page data 4056 bytes (4096-byte pages) and 472 (512-byte pages).
INSTANTIATE_TEST_SUITE_P(
    Sizes, DiskBlobBoundaries,
    ::testing::Values(BoundaryCase{"PageDataLess25IsSmall", 4096, 4056 - 25, false, 0, 1, 0},
                      BoundaryCase{"PageDataLess24IsLarge", 4096, 4056 - 24, true, 8, 2, 1},
                      BoundaryCase{"EndsAtAPageEndListOnANewPage", 4096, 2 * 4056 - 32, true, 0, 3, 1},
                      BoundaryCase{"OneByteFree", 4096, 2 * 4056 - 32 - 1, true, 4055, 3, 2},
                      BoundaryCase{"TwoBytesFree", 4096, 2 * 4056 - 32 - 2, true, 4054, 3, 2},
                      BoundaryCase{"ThreeBytesFree", 4096, 2 * 4056 - 32 - 3, true, 4053, 3, 2},
                      BoundaryCase{"FourBytesFreeHoldOneNumber", 4096, 2 * 4056 - 32 - 4, true, 4052, 3, 2},
                      BoundaryCase{"EightBytesFreeHoldTheWholeList", 4096, 2 * 4056 - 32 - 8, true, 4048, 2, 1},
                      BoundaryCase{"ListOverThreePages", 512, 240 * 472 - 32 - 100, true, 372, 242, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DiskBlobBoundaries, StoredReadBackDeletedAndItsPagesFreeAfterCommit) {
    const BoundaryCase& c = GetParam();
    BlobStore store(c.pageSize);
    // The index pages are already in use here, so the difference after storing is the value's own
    // pages.
    const std::set<int32_t> before = store.UsedPages();
    const Bytes value = RandomBytes(c.dataSize, 7);
    const TQVNPageItemID id = store.Store(value);
    EXPECT_EQ(id.ItemNo == 0xFFFF, c.large);
    EXPECT_EQ(store.UsedPages().size() - before.size(), size_t(c.pagesUsed));
    if (c.large) {
        const Bytes first = store.FileData(id.PageNo);
        EXPECT_EQ(Get<uint16_t>(first, 26), c.listOffset);
        int32_t listPages = 1;
        // The first list page is already counted. The condition moves p to the next page and ends
        // at -1, so the loop needs no step of its own; a list over three pages runs the body
        // twice.
        for (int32_t p = Get<int32_t>(first, 22); (p = ReadPageHeader(store.FilePage(p).data()).NextPageNo) != -1;)
            ++listPages;
        EXPECT_EQ(listPages, c.listPages);
    }

    // Reopened so that the value is read from the file and not from pages still in memory.
    store.Reopen();
    EXPECT_EQ(store.Read(id), value);
    store.Delete(id);
    EXPECT_EQ(store.UsedPages(), before);
    // The second look, after reopening, shows that the freed pages were also recorded in the file.
    store.Reopen();
    EXPECT_EQ(store.UsedPages(), before);
}

TEST(DiskBlobValues, AnEmptyValueOverAStoredOneDeletesItAndLeavesTheFieldNull) {
    BlobStore store;
    const std::set<int32_t> before = store.UsedPages();
    Bytes r = store.NewRecord();
    // Uncompressed and longer than the 4056 bytes of page data, so it is stored as large, with
    // more than one page to give back later.
    store.WriteText(r, std::string(6000, 'x'), acaNone);
    store.Blobs().WriteBlobs(kSession, r.data());
    store.Pages().ApplyChanges(kSession);
    ASSERT_EQ(store.Id(r).ItemNo, 0xFFFF);
    EXPECT_FALSE(GetBufferBit(kDoc, r.data()));

    // The buffer still holds the id of the first value. Writing the empty one uses it to free the
    // old pages and then replaces it with -1 and 0xFFFF.
    store.WriteText(r, "", acaNone);
    EXPECT_TRUE(GetBufferBit(kDoc, r.data()));
    store.Blobs().WriteBlob(kSession, r.data(), kDoc);
    store.Pages().ApplyChanges(kSession);
    EXPECT_EQ(store.Id(r).PageNo, -1);
    EXPECT_EQ(store.Id(r).ItemNo, 0xFFFF);
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);
    EXPECT_EQ(store.UsedPages(), before);
}

TEST(DiskBlobValues, CompressedValuesOfEveryFieldKindComeBackThroughTheirStreams) {
    BlobStore store;
    const std::string small = "a short memo";
    std::string large;
    // Gives 28,890 bytes, about seven times the block size of 4096, so the stream has several
    // blocks to put back together.
    for (int i = 0; i < 3000; ++i) large += "line " + std::to_string(i) + "\n";
    Bytes r = store.NewRecord();
    store.WriteText(r, large, acaZLIB, kDoc);
    store.WriteText(r, small, acaBZIP, kNote);
    // One call stores both fields, each compressed in its own way.
    store.Blobs().WriteBlobs(kSession, r.data());
    store.Pages().ApplyChanges(kSession);
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);

    store.Reopen();
    // Built from the two ids alone, as a record read from disk would be.
    Bytes read = store.RecordNaming(store.Id(r, kDoc), kDoc);
    store.SetId(read, store.Id(r, kNote), kNote);
    EXPECT_EQ(store.ReadText(read, acaZLIB, kDoc), large);
    EXPECT_EQ(store.ReadText(read, acaBZIP, kNote), small);
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 2) << "read values stay cached with the buffer";
    // A plain clear is enough, since values that were only read are not marked as modified.
    store.Blobs().ClearBlobInRecordBuffer(read.data(), kDoc, false);
    store.Blobs().ClearBlobInRecordBuffer(read.data(), kNote, false);
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);
}

TEST(DiskBlobValues, AValueAnotherConnectionStoredOnPagesThisOneHasNotCountedReads) {
    BlobStore store;
    // Opened for several users so that a second page manager can work on the same file.
    store.Reopen(true);
    TQVNDiskPageManager other;
    bool readOnly = false, repair = false, multi = true;
    other.OpenDatabase(store.Path(), {}, readOnly, repair, false, multi);
    // No record manager is needed, because this one stores a single value and never walks the
    // records. It opens the index at the same root page, so both connections share it.
    TQVNDiskBlobManager otherBlobs(&other, &store.Fields(), nullptr);
    otherBlobs.BlobPageIndex().OpenIndex(store.Blobs().BlobPageIndex().RootPageNo());
    Bytes value = RandomBytes(30000, 8);
    // Filled by hand, since StoreBlob takes the entry directly and no record buffer is involved.
    TQVNDiskBLOBCache cache;
    cache.NumBlocks = 1;
    cache.UncompressedSize = 30000;
    cache.BlobData = value.data();
    cache.DataSize = int64_t(value.size());
    const TQVNPageItemID id = otherBlobs.StoreBlob(kSession, cache);
    other.ApplyChanges(kSession);
    // 30000 + 32 bytes over 4056 a page take eight data pages, so with the first page lowest the
    // numbers reach at least PageNo + 7. The check makes sure the case is real: the reader's page
    // count is out of date and must not be used to reject these pages.
    ASSERT_GE(id.PageNo + 7, store.Pages().DBHeader()->TotalPageCount) << "pages this connection has not counted";
    EXPECT_EQ(store.Read(id), value);
}

// ---------------------------------------------------------------------------
// Item numbers

TEST(DiskBlobItems, ADeletedItemsNumberIsNotTakenByTheNextValue) {
    BlobStore store;
    const std::set<int32_t> before = store.UsedPages();
    std::vector<TQVNPageItemID> ids;
    for (uint32_t i = 0; i < 3; ++i) ids.push_back(store.Store(RandomBytes(10, i)));
    for (uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i].PageNo, ids[0].PageNo);
        EXPECT_EQ(ids[i].ItemNo, i);
    }
    // Leaves items 0 and 2 with a count of 2. The next search starts at the count, finds 2 taken
    // and settles on 3, so the old id of item 1 does not lead to the new value.
    store.Delete(ids[1]);
    EXPECT_EQ(Get<uint16_t>(store.FileData(ids[0].PageNo), 0), 2);
    const TQVNPageItemID next = store.Store(RandomBytes(10, 3));
    EXPECT_EQ(next.PageNo, ids[0].PageNo);
    EXPECT_EQ(next.ItemNo, 3) << "the count 2 is taken, 3 is free";
    EXPECT_EQ(store.Read(ids[0]), RandomBytes(10, 0));
    EXPECT_EQ(store.Read(ids[2]), RandomBytes(10, 2));
    EXPECT_EQ(store.Read(next), RandomBytes(10, 3));
    // The old id still names an existing page, but no entry there has its number.
    EXPECT_TRUE(RaisesNative(20171, [&] { store.Read(ids[1]); }));

    for (const TQVNPageItemID& id : {ids[0], ids[2], next}) store.Delete(id);
    EXPECT_EQ(store.UsedPages(), before) << "the page goes with its last value";
    // An emptied page must leave the index as well, or a later value could be sent to a page that
    // has been freed.
    EXPECT_EQ(store.Blobs().BlobPageIndex().GetBlobPageAllocatedSpace(kSession, ids[0].PageNo), -1);
}

TEST(DiskBlobItems, NewItemNumbersStartAtTheCountAndWrapBefore65535) {
    struct Case {
        // The first number tried. It need not equal the size of the used list, which lets a case
        // start near the upper end.
        int32_t count;
        std::vector<uint16_t> used;
        int32_t want;  // -1: 20172
    };
    const std::vector<Case> cases{
        {0, {}, 0},
        {2, {0, 2}, 3},
        {1, {1, 2, 3}, 4},
        {65534, {65534}, 0},
        {65534, {65534, 0, 1}, 2},
        {65535, {}, -1},
    };
    for (const Case& c : cases) {
        // 65535 marks a large value, so it is never given out. From 65534 the search goes on at 0,
        // as in the case with 65534, 0 and 1 taken, which gives 2. A count of 65535 raises the
        // error even with no number in use.
        if (c.want < 0) {
            EXPECT_TRUE(RaisesNative(20172, [&] { TQVNSmallBlobPage::NewItemNo(c.count, c.used); }));
        } else {
            EXPECT_EQ(TQVNSmallBlobPage::NewItemNo(c.count, c.used), c.want) << "count " << c.count;
        }
    }
}

// Page data 8152 bytes: one page holds 256 one-byte values.
class DiskBlobItem255 : public ::testing::Test {
protected:
    // The values take 2 + 256 * 23 = 5890 bytes, too many for the 4056 of a 4096-byte page, so
    // item 255 would not be reached there.
    static constexpr uint16_t kPageSize = 8192;
    BlobStore store{kPageSize};
};

TEST_F(DiskBlobItem255, ASmallValueOfItem255ReadsRightWhenTheLargeTestIsFooled) {
    // Item 0's bytes make offsets 6 and 28 of the page data read as a
    // DataSize of 10 << 16 over 81 pages: the large-BLOB test says "large",
    // the large read fails, and the small one must follow.
    const Bytes decoy{0, 0, 0, 0, 81, 0, 0, 0, 0, 0};
    // Item 0's entry starts at 2 and its bytes at 24, so the decoy's 81 lands at 28. The number at
    // 6 begins with the upper half of the block count, which is 0 for one block, and then takes in
    // the data size of 10, which reads as 10 << 16 = 655360.
    Bytes r = store.NewRecord();
    store.SetStored(r, decoy, kDoc, 1, 10);
    store.Blobs().WriteBlob(kSession, r.data(), kDoc);
    std::vector<TQVNPageItemID> ids{store.Id(r)};
    // Fills the page until a value gets number 255.
    for (uint32_t i = 1; i < 256; ++i) {
        Bytes v = store.NewRecord();
        store.SetStored(v, {uint8_t(i)}, kDoc, 1, 1);
        store.Blobs().WriteBlob(kSession, v.data(), kDoc);
        ids.push_back(store.Id(v));
    }
    store.Pages().ApplyChanges(kSession);
    ASSERT_EQ(ids[255].ItemNo, 255);
    ASSERT_EQ(ids[255].PageNo, ids[0].PageNo);
    const Bytes page = store.FileData(ids[0].PageNo);
    const int64_t size = Get<int64_t>(page, 6), count = Get<int32_t>(page, 28), data = kPageSize - kHeader;
    // With 8152 bytes a page, 655360 lies between 79 * 8152 = 644008 and 81 * 8152 = 660312, so
    // the sizes fit a large value of 81 pages.
    ASSERT_TRUE((count - 2) * data < size && size < count * data) << "the case must fool the test";

    store.Reopen();
    EXPECT_EQ(store.Read(ids[255]), Bytes{255});
    EXPECT_EQ(store.Read(ids[0]), decoy);
    // The delete meets the same false answer as the read and must still remove just this one
    // entry.
    store.Delete(ids[255]);
    EXPECT_TRUE(RaisesNative(20171, [&] { store.Read(ids[255]); }));
    EXPECT_EQ(store.Read(ids[254]), Bytes{254});
}

TEST_F(DiskBlobItem255, ALargeValueNamedWithItem255ReadsAndDeletes) {
    const std::set<int32_t> before = store.UsedPages();
    // 20000 + 32 bytes take three pages. The value's own id has 0xFFFF; the same page with 255 is
    // ambiguous, as it could also be a small item, and must lead to the same value.
    const Bytes value = RandomBytes(20000, 5);
    const TQVNPageItemID id = store.Store(value);
    const TQVNPageItemID as255{id.PageNo, 255};
    store.Reopen();
    EXPECT_EQ(store.Read(as255), value);
    store.Delete(as255);
    EXPECT_EQ(store.UsedPages(), before);
}

TEST_F(DiskBlobItem255, WhenNeitherKindReadsTheSecondErrorPassesOnAndNoEntryStays) {
    const TQVNPageItemID id = store.Store({1, 2, 3});
    // The page exists but holds only item 0, so both ways of reading this id have to fail.
    Bytes r = store.RecordNaming({id.PageNo, 255});
    // No item 255 on the page, and as a large BLOB its page count reads 0.
    EXPECT_TRUE(RaisesNative(20171, [&] { store.Blobs().ReadBlob(kSession, r.data(), kDoc); }));
    TQVNPageItemID copy{id.PageNo, 255};
    EXPECT_TRUE(RaisesNative(20171, [&] { store.Blobs().DeleteBlobByID(kSession, copy); }));
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);
    EXPECT_EQ(store.Read(id), (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Cache entries of record buffers

TEST(DiskBlobCache, AnEntryNumberNoLongerListedReadsTheValueAgain) {
    BlobStore store;
    const TQVNPageItemID id = store.Store(RandomBytes(100, 9));
    Bytes r = store.RecordNaming(id);
    store.Blobs().ReadBlob(kSession, r.data(), kDoc);
    ASSERT_EQ(store.Blobs().BlobCacheCount(), 1);
    // The copy carries the same entry number as r, so it still points to the entry after r's has
    // been cleared.
    Bytes copy = r;  // another cursor's copy of the buffer
    store.Blobs().ClearBlobInRecordBuffer(r.data(), kDoc, false);
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);
    // The stale number must be recognised, not matched to some other entry. The id in the buffer
    // is still valid, so the value can be read anew.
    EXPECT_EQ(store.Blobs().FindCache(copy.data(), kDoc), nullptr);
    EXPECT_EQ(store.Stored(copy), RandomBytes(100, 9));

    // A number never handed out, as garbage in a buffer would be.
    WriteUnaligned<uint32_t>(copy.data() + store.Offset(kDoc) + TQVNDiskBlobManager::kCacheNumberOffset, 0xDEADBEEF);
    EXPECT_EQ(store.Blobs().FindCache(copy.data(), kDoc), nullptr);
    EXPECT_EQ(store.Stored(copy), RandomBytes(100, 9));
}

TEST(DiskBlobCache, AModifiedEntryStaysUntilForcedAndFreeReportsIt) {
    BlobStore store;
    Bytes r = store.NewRecord();
    store.SetStored(r, RandomBytes(50, 1));
    store.Blobs().ClearBlobInRecordBuffer(r.data(), kDoc, false);
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 1) << "an unsaved value survives a plain clear";
    // Free refuses while an unsaved value is left, which makes a forgotten write visible.
    EXPECT_TRUE(RaisesNative(20150, [&] { store.Blobs().Free(); }));
    store.Blobs().ClearBlobInRecordBuffer(r.data(), kDoc, true);
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);
    // Nothing is left in the list now, so no native error is expected.
    EXPECT_TRUE(RaisesNative(0, [&] { store.Blobs().Free(); }));

    // Left behind at destruction they are freed quietly.
    store.SetStored(r, RandomBytes(50, 2));
    // Replacing works although the first value was never saved. The entry is left in place on
    // purpose, so the store's destruction meets a modified one.
    store.SetStored(r, RandomBytes(60, 3));
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 1) << "a new value replaces the field's entry";
}

TEST(DiskBlobCache, AValueThatIsNotThereGivesNoEntry) {
    BlobStore store;
    const TQVNPageItemID id = store.Store({1, 2, 3});
    // The page is there, but it holds only item 0.
    Bytes r = store.RecordNaming({id.PageNo, 9});
    EXPECT_TRUE(RaisesNative(20171, [&] { store.Blobs().ReadBlob(kSession, r.data(), kDoc); }));
    TQVNBLOBDescriptor d;
    TQVNMemoryStream out;
    EXPECT_TRUE(RaisesNative(20171, [&] { store.Blobs().CopyBlobFromRecordBufferToStream(kSession, r.data(), kDoc, d, out); }));
    // Neither failed read may leave an entry behind, or a later access would find an empty value
    // instead of the error.
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);
    EXPECT_EQ(out.GetSize(), 0);
}

TEST(DiskBlobCache, NullFieldsAndFieldsWithoutAStoredValue) {
    BlobStore store;
    Bytes r = store.NewRecord();
    TQVNBLOBDescriptor d;
    // Set to other values first, to show that the zeros below are written by the call.
    d.NumBlocks = 5;
    d.UncompressedSize = 5;
    TQVNMemoryStream out;
    store.Blobs().CopyBlobFromRecordBufferToStream(kSession, r.data(), kDoc, d, out);
    EXPECT_EQ(d.NumBlocks, 0);
    EXPECT_EQ(d.UncompressedSize, 0);
    EXPECT_EQ(out.GetSize(), 0);
    // Also filled beforehand, so that size 0 and the null pointer are seen to come from the call.
    TQVNPartialTemporaryBLOBDescriptor direct{1, 1, 1};
    uint8_t* data = r.data();
    store.Blobs().GetDirectBlobInfoFromRecordBuffer(kSession, r.data(), kDoc, direct, data);
    EXPECT_EQ(direct.CompressedSize, 0);
    EXPECT_EQ(data, nullptr);

    // Not NULL, but the id names nothing.
    store.SetId(r, {-1, 0xFFFF});
    // The two ways of reading report the same state with different codes: 20162 through a stream,
    // 20291 for the direct bytes.
    EXPECT_TRUE(RaisesNative(20162, [&] { store.Blobs().CopyBlobFromRecordBufferToStream(kSession, r.data(), kDoc, d, out); }));
    EXPECT_TRUE(RaisesNative(20291, [&] { store.Blobs().GetDirectBlobInfoFromRecordBuffer(kSession, r.data(), kDoc, direct, data); }));

    // A size of 10 without data is refused. Size 0 with a null pointer is allowed and sets the
    // field to NULL.
    TQVNPartialTemporaryBLOBDescriptor missing{1, 10, 10};
    uint8_t* none = nullptr;
    EXPECT_TRUE(RaisesNative(20161, [&] { store.Blobs().SetDirectBlobInfoFromRecordBuffer(kSession, r.data(), kDoc, missing, none); }));
    TQVNPartialTemporaryBLOBDescriptor empty{0, 0, 0};
    store.Blobs().SetDirectBlobInfoFromRecordBuffer(kSession, r.data(), kDoc, empty, none);
    EXPECT_TRUE(GetBufferBit(kDoc, r.data()));
    // Forced, as the empty value just set has not been written.
    store.Blobs().ClearBlobInRecordBuffer(r.data(), kDoc, true);

    // A wrong field number is the caller's mistake and comes as a standard exception, not as a
    // native error.
    EXPECT_THROW(store.Blobs().ReadBlob(kSession, r.data(), kId), std::invalid_argument) << "not a BLOB field";
}

TEST(DiskBlobCache, WritingAnUnchangedValueAndDeletingKeepTheBuffersId) {
    BlobStore store;
    const TQVNPageItemID id = store.Store(RandomBytes(30, 4));
    Bytes r = store.RecordNaming(id);
    store.Blobs().ReadBlob(kSession, r.data(), kDoc);
    // The entry was only read, so writing skips it: the id stays and no page becomes dirty.
    store.Blobs().WriteBlobs(kSession, r.data());
    EXPECT_EQ(store.Id(r).PageNo, id.PageNo);
    EXPECT_EQ(store.Id(r).ItemNo, id.ItemNo);
    // The session may be null when nothing has been done in it, which also counts as nothing
    // written.
    const TQVNSessionPageInfo* session = store.Pages().FindSession(kSession);
    EXPECT_TRUE(!session || session->DirtyPages->Count() == 0) << "nothing was written";

    store.Blobs().DeleteBlobs(kSession, r.data());
    EXPECT_EQ(store.Id(r).PageNo, id.PageNo) << "the caller drops the record";
    // Deleting leaves the entry unmodified, so the plain clear below can remove it.
    EXPECT_FALSE(store.Blobs().FindCache(r.data(), kDoc)->Modified);
    store.Blobs().ClearBlobInRecordBuffer(r.data(), kDoc, false);
    store.Pages().ApplyChanges(kSession);
    EXPECT_TRUE(RaisesNative(20171, [&] { store.Read(id); }));
}

// ---------------------------------------------------------------------------
// Emptying and deleting the table's values

// Records with small and large values in both BLOB fields, committed.
void FillTable(BlobStore& store, int32_t count) {
    // Used with 512-byte pages, where 2000 bytes are large and 40 or 100 are small. With six
    // records, 0 and 3 get a large DOC, and 1, 3 and 5 also a NOTE, so record 3 has both kinds.
    for (int32_t i = 0; i < count; ++i) {
        Bytes r = store.NewRecord(i);
        store.SetStored(r, RandomBytes(i % 3 == 0 ? 2000 : 40, uint32_t(i)), kDoc);
        if (i % 2) store.SetStored(r, RandomBytes(100, uint32_t(100 + i)), kNote);
        // Written before the record is added, because this puts the ids into the buffer and the
        // record must be stored with them.
        store.Blobs().WriteBlobs(kSession, r.data());
        TQVNPageItemID rid;
        ASSERT_TRUE(store.Records().AddRecord(kSession, r.data(), rid));
    }
    store.Pages().ApplyChanges(kSession);
}

// In the order a table is emptied: the values through a walk over the
// records, then the records.
TEST(DiskBlobTable, EmptyingFreesEveryValueOfEveryRecordAndKeepsTheIndexRoot) {
    BlobStore store(512);
    const std::set<int32_t> before = store.UsedPages();
    FillTable(store, 6);
    store.Reopen();

    // The records must still be there, since their ids are the only way to the values. Emptied the
    // other way round, the walk would find nothing and the values' pages would stay in use.
    store.Blobs().Empty(kSession);
    store.Records().Empty(kSession);
    store.Pages().ApplyChanges(kSession);
    EXPECT_EQ(store.UsedPages(), before);
    int32_t found = -1;
    // No page with room is left in the index, although its root page stays in use.
    EXPECT_FALSE(store.Blobs().BlobPageIndex().FindPageForNewBlob(kSession, 30, found));
    EXPECT_TRUE(store.UsedPages().count(store.Blobs().BlobPageIndex().RootPageNo()));

    FillTable(store, 2);
    EXPECT_EQ(store.Records().RecordCount(), 2) << "the emptied table takes values again";
}

// In the order a table is deleted, in the table-creation session: the
// values, then the records.
TEST(DiskBlobTable, DeletingFreesTheValuesAndTheIndex) {
    BlobStore store(512);
    FillTable(store, 6);
    store.Reopen();

    // Unlike emptying, this also gives up the index, so the root page number turns to -1. The
    // records have to wait here too.
    store.Blobs().Delete(-2);
    store.Records().Delete(-2);
    store.Pages().ApplyChanges(-2);
    EXPECT_EQ(store.Blobs().BlobPageIndex().RootPageNo(), -1);
    EXPECT_TRUE(store.UsedPages().empty()) << "nothing of the table is left";
}

// ---------------------------------------------------------------------------
// Damaged pages and lists

enum class Target { SmallPage, LargeFirst, LargeLastData, LargeListPage };

// One change to one page of an otherwise valid table, and the error it must lead to.
struct DamageCase {
    const char* name;
    Target target;
    int32_t dataOffset;  // negative: into the page header
    // Left empty when the bytes are a page number known only once the values are stored; the test
    // fills it in.
    Bytes bytes;
    bool readLarge;  // else the small item 1
    // 20171 is the usual answer; 20153 is expected where a page turns out to be of another type.
    int32_t code = 20171;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Turned into offsets from the start of the page data, so they are negative; Damage adds kHeader
// again.
constexpr int32_t kNextPageNo = QVNPageHeaderLayout::NextPageNo - kHeader;
constexpr int32_t kPageType = QVNPageHeaderLayout::PageType - kHeader;

// Two small values (items 0 and 1, 3 and 5 bytes) on one page; a large one
// of two data pages whose list starts with one number at 4052 of the last
// data page and goes on in a list page of its own.
class DiskBlobDamage : public ::testing::TestWithParam<DamageCase> {
protected:
    // The small values come first so that they share a page. GetParam must not be called in here,
    // because the fixture also serves a TEST_F, which has no parameter.
    DiskBlobDamage() {
        smallA = store.Store({'a', 'b', 'c'});
        smallB = store.Store({'h', 'e', 'l', 'l', 'o'});
        large = store.Store(RandomBytes(largeSize, 3));
        const Bytes first = store.FileData(large.PageNo);
        lastData = Get<int32_t>(first, 22);
        // The list runs on through the page header: the last data page's next page is the rest of
        // the list.
        listPage = ReadPageHeader(store.FilePage(lastData).data()).NextPageNo;
        EXPECT_EQ(Get<uint16_t>(first, 26), 4052);
        EXPECT_NE(listPage, -1);
        // Stored and deleted last, so its first page stays free: a number inside the file that no
        // value uses.
        const TQVNPageItemID gone = store.Store(RandomBytes(6000, 4));
        store.Delete(gone);
        freedPage = gone.PageNo;
        // In contrast, this page is in use but of the wrong type, which leads to the other error
        // code.
        indexRoot = store.Blobs().BlobPageIndex().RootPageNo();
    }
    int32_t PageOf(Target t) const {
        switch (t) {
            case Target::SmallPage: return smallA.PageNo;
            case Target::LargeFirst: return large.PageNo;
            case Target::LargeLastData: return lastData;
            case Target::LargeListPage: break;
        }
        return listPage;
    }
    // Without a session, or with an empty list of removed pages, the failed delete has given
    // nothing back. A delete that freed pages while still checking the list would show up here.
    bool NothingReleased() {
        const TQVNSessionPageInfo* session = store.Pages().FindSession(kSession);
        return !session || session->RemovedPageNumbers->ItemCount() == 0;
    }

    // Two data pages with four bytes left free: the list starts at 4052 with the first page's
    // number, and the second number is at 0 of the list page.
    static constexpr int64_t largeSize = 2 * 4056 - 32 - 4;
    BlobStore store;
    TQVNPageItemID smallA, smallB, large;
    int32_t lastData = -1, listPage = -1, freedPage = -1, indexRoot = -1;
};

// On the small page, item 0's entry starts at 2 and item 1's at 2 + 22 + 3 = 27, so their data
// sizes are at 8 and 33. The test reads item 1, so damage to the count or to item 0 must be
// noticed on the way there. On a large first page, 6, 22, 26 and 28 are data size, list page, list
// offset and page count.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskBlobDamage,
    ::testing::Values(
        DamageCase{"BlobCountPastTheEntries", Target::SmallPage, 0, LE<uint16_t>(500), false},
        DamageCase{"EntryDataSizePastThePage", Target::SmallPage, 2 + 22 + 3 + 6, LE<int64_t>(4056), false},
        DamageCase{"EntryDataSizeNegative", Target::SmallPage, 2 + 6, LE<int64_t>(-1), false},
        DamageCase{"SmallPageOfAnotherType", Target::SmallPage, kPageType, LE<uint16_t>(ptTableRecord), false, 20153},
        DamageCase{"LargeDataSizeNegative", Target::LargeFirst, 6, LE<int64_t>(-5), true},
        DamageCase{"LargeDataSizeHuge", Target::LargeFirst, 6, LE<int64_t>(INT64_MAX), true},
        DamageCase{"LargeDataSizeOfOnePage", Target::LargeFirst, 6, LE<int64_t>(100), true},
        DamageCase{"PageCountTooLarge", Target::LargeFirst, 28, LE<int32_t>(3), true},
        DamageCase{"PageCountNegative", Target::LargeFirst, 28, LE<int32_t>(-1), true},
        DamageCase{"PageCountBeyondTheFile", Target::LargeFirst, 28, LE<int32_t>(INT32_MAX), true},
        DamageCase{"ListOffsetPastThePage", Target::LargeFirst, 26, LE<uint16_t>(4057), true},
        DamageCase{"ListPageZero", Target::LargeFirst, 22, LE<int32_t>(0), true},
        DamageCase{"ListPagePastTheFile", Target::LargeFirst, 22, LE<int32_t>(100000), true},
        DamageCase{"ListNamesPageZero", Target::LargeLastData, 4052, LE<int32_t>(0), true},
        DamageCase{"ListNamesAPagePastTheFile", Target::LargeListPage, 0, LE<int32_t>(100000), true},
        DamageCase{"ListNamesTheFirstPageTwice", Target::LargeListPage, 0, {}, true},
        DamageCase{"ListNamesAFreedPage", Target::LargeListPage, 0, {}, true},
        DamageCase{"ListNamesAnIndexPage", Target::LargeListPage, 0, {}, true, 20153},
        DamageCase{"ChainCut", Target::LargeLastData, kNextPageNo, LE<int32_t>(-1), true},
        DamageCase{"ChainLoops", Target::LargeLastData, kNextPageNo, {}, true},
        DamageCase{"ChainRunsOn", Target::LargeListPage, kNextPageNo, {}, true},
        DamageCase{"ChainPastTheFile", Target::LargeLastData, kNextPageNo, LE<int32_t>(100000), true},
        DamageCase{"LargeFirstPageOfAnotherType", Target::LargeFirst, kPageType, LE<uint16_t>(ptTableRecord), true,
                   20153}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DiskBlobDamage, ReadingAndDeletingRaiseBeforeTouchingAnything) {
    const DamageCase& c = GetParam();
    Bytes bytes = c.bytes;
    if (bytes.empty()) {
        // Cases that name a page of the value itself.
        const std::string name = c.name;
        // The cases not named here use the value's first page: as a second entry of the list, or
        // as a next page after a list that is already complete.
        bytes = LE<int32_t>(name == "ChainLoops"             ? lastData
                            : name == "ListNamesAFreedPage"  ? freedPage
                            : name == "ListNamesAnIndexPage" ? indexRoot
                                                             : large.PageNo);
    }
    // Taken before the damage, so that it can be compared after both failed calls.
    const std::set<int32_t> used = store.UsedPages();
    store.Damage(PageOf(c.target), c.dataOffset, bytes);
    const TQVNPageItemID id = c.readLarge ? large : smallB;

    Bytes r = store.RecordNaming(id);
    EXPECT_TRUE(RaisesNative(c.code, [&] { store.Blobs().ReadBlob(kSession, r.data(), kDoc); }));
    EXPECT_EQ(store.Blobs().BlobCacheCount(), 0);
    // A failing delete may change the id it is given, so it gets a copy.
    TQVNPageItemID copy = id;
    EXPECT_TRUE(RaisesNative(c.code, [&] { store.Blobs().DeleteBlobByID(kSession, copy); }));
    // Checked before the cancel, which would drop the evidence.
    EXPECT_TRUE(NothingReleased());
    store.Pages().CancelChanges(kSession);
    EXPECT_EQ(store.UsedPages(), used);

    // The other kind's values are untouched.
    if (c.readLarge) {
        // The two kinds lie on different pages, so damage to one must not spread to the other.
        EXPECT_EQ(store.Read(smallB), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    } else {
        EXPECT_EQ(store.Read(large), RandomBytes(largeSize, 3));
    }
}

TEST_F(DiskBlobDamage, AddingToASmallPageWhoseEntriesDoNotFitRaises20290) {
    // The index is unchanged and still lists the page with 52 bytes, so the new value is sent
    // there. The count of 500 then does not match what the page holds.
    store.Damage(smallA.PageNo, 0, LE<uint16_t>(500));
    Bytes r = store.NewRecord();
    store.SetStored(r, {1, 2, 3});
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { store.Blobs().WriteBlob(kSession, r.data(), kDoc); }, &message), 20290);
    // The message has to give both sides of the mismatch: the count from the page and the size
    // from the index.
    EXPECT_NE(message.find("BlobCount=500"), std::string::npos) << message;
    EXPECT_NE(message.find("SizeInBlobPageIndex=52"), std::string::npos) << message;
    EXPECT_TRUE(store.Blobs().FindCache(r.data(), kDoc)->Modified) << "the value is kept for another try";
    // Forced, because the write failed and the entry is still marked as modified.
    store.Blobs().ClearBlobInRecordBuffer(r.data(), kDoc, true);
    store.Pages().CancelChanges(kSession);
}

}  // namespace
