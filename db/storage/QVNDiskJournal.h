#pragma once
// The rollback journal of a database file: before a commit overwrites pages
// in place, the bytes they hold on disk go to a file beside the database
// ("<database>-journal"), so that a commit cut short by a crash or a failed
// write can be taken back whole by whoever next takes the header lock.
//
// Layout (little-endian): a header of kJournalHeaderSize bytes, then records
// of 8 + PageSize bytes each.
//   Header: "QVNJRNL1" (8), version (UInt32), salt (UInt32), page size
//   (UInt32), record count (UInt32), file length before the commit (Int64),
//   offset of the database header (Int64), the database header's 76 bytes
//   before the commit, the CRC of the file's password control block
//   (UInt32; random for every encrypted file), the database file's device
//   and inode (UInt64 each; 0 when unknown), CRC32 of the bytes before it
//   (UInt32). A journal names its file, so one that was copied or moved
//   beside another file never applies to it.
//   Record: page number (Int32), CRC32 seeded with the salt over the page
//   number and the page bytes (UInt32), the page's bytes as they were on disk.
// The salt is new for every journal, so records an earlier journal left
// behind the record count never pass as this one's.
//
// Thread safety: none; the page manager uses it under the header lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/storage/QVNDiskEngine.h"
#include "platform/os/FileHandle.h"
#include "platform/os/FileReplace.h"

inline constexpr int kJournalHeaderSize = 512;

// What a journal says of the commit it belongs to.
struct TQVNJournalHeader {
    uint32_t Salt = 0;
    uint32_t PageSize = 0;
    uint32_t RecordCount = 0;
    int64_t FileLength = 0;
    int64_t HeaderOffset = 0;
    uint8_t DBHeader[kDBHeaderSize] = {};
    uint32_t ControlBlockCRC = 0;
    platform::FileIdentity File;
};

// Writes the journal of one commit.
class TQVNJournalWriter {
public:
    explicit TQVNJournalWriter(std::string FileName);
    ~TQVNJournalWriter();
    TQVNJournalWriter(const TQVNJournalWriter&) = delete;
    TQVNJournalWriter& operator=(const TQVNJournalWriter&) = delete;

    // Opens (or creates) the file and starts a journal with a new salt;
    // nothing new is on disk before Sync.
    void Begin(uint32_t PageSize, int64_t FileLength, int64_t HeaderOffset, const uint8_t* DBHeader,
               uint32_t ControlBlockCRC, const platform::FileIdentity& File);
    bool Contains(int32_t PageNo) const { return FImaged.count(PageNo) != 0; }
    // Keeps the page's bytes for the next Sync; a page already kept is not
    // kept again.
    void Add(int32_t PageNo, const uint8_t* Bytes);
    // Writes the records kept since the last Sync and the header that counts
    // them, and flushes: from then on they can take the commit back.
    void Sync();
    // The commit is whole on disk: the journal no longer counts. Its header
    // is blanked and it is closed; the file stays for the next commit.
    void Invalidate();
    // Closes the file as it is: a journal synced stays valid on disk.
    void Close();
    bool Active() const { return FFile != nullptr; }
    // The database header as it was before the commit.
    const uint8_t* HeaderImage() const { return FHeader.DBHeader; }

private:
    [[noreturn]] void Raise(const char* Operation, int Error) const;
    // Writes the records kept, without the header that would count them.
    void WritePending();

    std::string FFileName;
    std::unique_ptr<platform::FileHandle> FFile;
    TQVNJournalHeader FHeader;
    std::unordered_set<int32_t> FImaged;
    std::vector<uint8_t> FPending;
    int32_t FPendingCount = 0;
    bool FFolderFlushPending = false;
};

// Reads a journal left by another commit.
class TQVNJournalReader {
public:
    explicit TQVNJournalReader(std::string FileName);
    ~TQVNJournalReader();
    TQVNJournalReader(const TQVNJournalReader&) = delete;
    TQVNJournalReader& operator=(const TQVNJournalReader&) = delete;

    // False when there is no journal (or an empty one) to look at.
    bool Open(bool ForWriting);
    // True when the header and every record are whole and the journal
    // belongs to a commit of the file whose current header is
    // CurrentHeader at HeaderOffset: the header marks a commit in progress,
    // and its place, its state and every field a commit leaves alone equal
    // the journal's image, as do the password control block's CRC and the
    // file's identity.
    bool Belongs(const TQVNDBHeader& CurrentHeader, int64_t HeaderOffset, uint32_t ControlBlockCRC,
                 const platform::FileIdentity& File);
    const TQVNJournalHeader& Header() const { return FHeader; }
    // Calls Restore for every record, in the order written.
    void ForEachRecord(const std::function<void(int32_t PageNo, uint8_t* Bytes)>& Restore);
    // Cuts the journal to 0 bytes, so that it can never be taken back again.
    void Invalidate();

private:
    bool ReadRecord(uint32_t Index, std::vector<uint8_t>& Record);
    [[noreturn]] void Raise(const char* Operation, int Error) const;

    std::string FFileName;
    std::unique_ptr<platform::FileHandle> FFile;
    TQVNJournalHeader FHeader;
};

// The journal's name for a database file.
std::string JournalFileName(const std::string& DatabaseFileName);
// Removes the journal of a database file, if any; False (error set) when it
// is there and cannot be removed.
bool RemoveJournalFile(const std::string& DatabaseFileName, int& Error);
