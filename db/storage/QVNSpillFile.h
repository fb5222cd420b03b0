#pragma once
// A session's spill file: the changed pages of a transaction that no longer
// fit the cache wait here until the commit writes them or a rollback drops
// them. The file has no name (FileSystem::OpenTemporary), so a process
// killed in the middle of a transaction leaves nothing behind and no open has
// to clean up after it. It is opened at the first spill; slots of one page
// each are reused as pages come back into memory.
//
// Every page read back is checked against the checksum taken when it was
// written: a spill file damaged under the process is an error (10487), never
// a page committed with other bytes.
//
// Thread safety: none; used under its page manager's owner.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileHandle.h"

class TQVNSpillFile {
public:
    // What is kept in memory of a page in the file: a few tens of bytes with
    // the map's node, against a whole page.
    struct TEntry {
        int32_t Slot = 0;
        uint32_t Checksum = 0;
        // The page's own flag, given back with it.
        bool EncryptionEnabled = true;
    };
    using TPages = std::map<int32_t, TEntry>;

    TQVNSpillFile(std::string Folder, int32_t PageSize);
    ~TQVNSpillFile();
    TQVNSpillFile(const TQVNSpillFile&) = delete;
    TQVNSpillFile& operator=(const TQVNSpillFile&) = delete;

    // Stores PageSize bytes of a page not stored here. A failure (10486)
    // stores nothing.
    void Put(int32_t PageNo, const uint8_t* Bytes, bool EncryptionEnabled);
    // Reads the page's bytes back; it stays here. 10487 when they are not
    // the bytes written.
    void Read(int32_t PageNo, uint8_t* Bytes, bool& EncryptionEnabled);
    // Count slots from FirstSlot on in one read into Bytes (Count pages);
    // false when the read failed or came short, and the pages are then read
    // one by one, each with Read's answer.
    bool ReadSlots(int32_t FirstSlot, int32_t Count, uint8_t* Bytes);
    // A page of slots ReadSlots read, at Bytes: checked as Read checks it,
    // then copied to Out.
    void TakeRead(int32_t PageNo, const uint8_t* Bytes, uint8_t* Out, bool& EncryptionEnabled);
    // Forgets the page; its slot is taken by the next Put.
    void Drop(int32_t PageNo);
    bool Contains(int32_t PageNo) const { return FPages.count(PageNo) != 0; }
    // Pages by ascending number.
    const TPages& Pages() const { return FPages; }
    int32_t Count() const { return static_cast<int32_t>(FPages.size()); }

private:
    [[noreturn]] void Raise(const char* Operation, int Error) const;
    void Check(int32_t PageNo, const TEntry& Entry, const uint8_t* Bytes, int64_t Got) const;

    std::string FFolder;
    int32_t FPageSize;
    std::unique_ptr<platform::FileHandle> FFile;
    TPages FPages;
    std::vector<int32_t> FFreeSlots;
    int32_t FSlotCount = 0;
};
