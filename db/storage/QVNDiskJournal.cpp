// The rollback journal's file: writing one commit's before-images, and
// reading and checking a journal another commit left behind.
#include "db/storage/QVNDiskJournal.h"

#include <cerrno>
#include <cstring>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNStorageCRC.h"
#include "platform/os/FileReplace.h"
#include "platform/os/Random.h"

namespace {

// Saves pages as they were before a commit overwrites them, so an interrupted commit can be
// undone. The journal is a fixed-size header followed by equally long records, and checksums guard
// both. The writer runs Begin, Add for the pages, Sync, then Invalidate; images gathered by Add
// count only once Sync has written a header that includes them. The reader runs Open, Belongs,
// ForEachRecord, then Invalidate. Belongs loads the header that ForEachRecord works from, so it
// has to return true first.
const char kMagic[8] = {'Q', 'V', 'N', 'J', 'R', 'N', 'L', '1'};
constexpr uint32_t kJournalVersion = 1;
// Byte offsets in the header, laid end to end: the version at 8 follows the 8 magic bytes, and the
// database header at 40 follows the 8-byte offset at 32. Moving one changes the file format, which
// kJournalVersion has to reflect, as DecodeHeader refuses other versions.
constexpr int kVersionAt = 8;
constexpr int kSaltAt = 12;
constexpr int kPageSizeAt = 16;
constexpr int kRecordCountAt = 20;
constexpr int kFileLengthAt = 24;
constexpr int kHeaderOffsetAt = 32;
constexpr int kDBHeaderAt = 40;
constexpr int kControlBlockCRCAt = kDBHeaderAt + kDBHeaderSize;
constexpr int kDeviceAt = kControlBlockCRCAt + 4;
constexpr int kInodeAt = kDeviceAt + 8;
constexpr int kHeaderCRCAt = kInodeAt + 8;
static_assert(kHeaderCRCAt + 4 <= kJournalHeaderSize);
// A record starts with the page number in bytes 0 to 3 and its checksum in bytes 4 to 7; the page
// follows.
constexpr int kRecordPrefix = 8;
// With 4096-byte pages a record takes 4104 bytes, so the 256th pending record passes this limit
// and triggers a write.
constexpr size_t kMaxPendingBytes = size_t{1} << 20;

// The operation lands after "Cannot", so callers pass a verb phrase that reads on into "the
// rollback journal", such as "flush the folder of".
const char kJournalError[] = "Cannot %s the rollback journal '%s'. ErrorCode:%d. ErrorMessage: %s";

void EncodeHeader(const TQVNJournalHeader& H, uint8_t* P) {
    // The caller's buffer is uninitialised; clearing it keeps stray memory out of the unused tail,
    // which is written to disk too.
    std::memset(P, 0, kJournalHeaderSize);
    std::memcpy(P, kMagic, sizeof kMagic);
    WriteUnaligned<uint32_t>(P + kVersionAt, kJournalVersion);
    WriteUnaligned<uint32_t>(P + kSaltAt, H.Salt);
    WriteUnaligned<uint32_t>(P + kPageSizeAt, H.PageSize);
    WriteUnaligned<uint32_t>(P + kRecordCountAt, H.RecordCount);
    WriteUnaligned<int64_t>(P + kFileLengthAt, H.FileLength);
    WriteUnaligned<int64_t>(P + kHeaderOffsetAt, H.HeaderOffset);
    std::memcpy(P + kDBHeaderAt, H.DBHeader, kDBHeaderSize);
    WriteUnaligned<uint32_t>(P + kControlBlockCRCAt, H.ControlBlockCRC);
    WriteUnaligned<uint64_t>(P + kDeviceAt, H.File.Device);
    WriteUnaligned<uint64_t>(P + kInodeAt, H.File.Inode);
    // Must come last, since the checksum covers every byte before its own position.
    WriteUnaligned<uint32_t>(P + kHeaderCRCAt, CalculateCRC32(0, P, kHeaderCRCAt));
}

// Returns false for a blanked, torn or foreign header. Fields are taken over only after the
// checksum matches, but H may already be filled when the final range check fails.
bool DecodeHeader(const uint8_t* P, TQVNJournalHeader& H) {
    if (std::memcmp(P, kMagic, sizeof kMagic) != 0 || ReadUnaligned<uint32_t>(P + kVersionAt) != kJournalVersion ||
        ReadUnaligned<uint32_t>(P + kHeaderCRCAt) != CalculateCRC32(0, P, kHeaderCRCAt))
        return false;
    H.Salt = ReadUnaligned<uint32_t>(P + kSaltAt);
    H.PageSize = ReadUnaligned<uint32_t>(P + kPageSizeAt);
    H.RecordCount = ReadUnaligned<uint32_t>(P + kRecordCountAt);
    H.FileLength = ReadUnaligned<int64_t>(P + kFileLengthAt);
    H.HeaderOffset = ReadUnaligned<int64_t>(P + kHeaderOffsetAt);
    std::memcpy(H.DBHeader, P + kDBHeaderAt, kDBHeaderSize);
    H.ControlBlockCRC = ReadUnaligned<uint32_t>(P + kControlBlockCRCAt);
    H.File.Device = ReadUnaligned<uint64_t>(P + kDeviceAt);
    H.File.Inode = ReadUnaligned<uint64_t>(P + kInodeAt);
    // Readers size their record buffer from PageSize, so its bound also limits that allocation.
    return H.PageSize > 0 && H.PageSize <= 0xFFFF && H.FileLength >= 0 && H.HeaderOffset >= 0;
}

// Skips bytes 4 to 7, where the result itself is stored. Starting from the salt makes a record
// left in the reused file by an earlier commit fail under a new salt, even if its page bytes are
// intact.
uint32_t RecordCRC(uint32_t Salt, const uint8_t* Record, uint32_t PageSize) {
    const uint32_t c = CalculateCRC32(Salt, Record, 4);
    return StorageCRC32(c, Record + kRecordPrefix, PageSize);
}

// Index is widened before multiplying so that large journals don't overflow 32 bits. With
// 4096-byte pages, record 2 starts 2 * 4104 = 8208 bytes after the header.
int64_t RecordOffset(uint32_t Index, uint32_t PageSize) {
    return kJournalHeaderSize + int64_t(Index) * (kRecordPrefix + PageSize);
}

// Joins two 16-bit draws: 0x1234 and 0x5678 give 0x12345678.
uint32_t NewSalt() {
    return (uint32_t(platform::RandomInt(0x10000)) << 16) ^ uint32_t(platform::RandomInt(0x10000));
}

// A short read or write may leave no error code behind; EIO then stands in, so the message doesn't
// report error 0.
int ErrorOf(const platform::FileHandle& File) { return File.LastError() != 0 ? File.LastError() : EIO; }

}  // namespace

std::string JournalFileName(const std::string& DatabaseFileName) { return DatabaseFileName + "-journal"; }

// A journal that is already gone counts as removed, so Error may hold ENOENT although the result
// is true.
bool RemoveJournalFile(const std::string& DatabaseFileName, int& Error) {
    if (platform::Files().Remove(JournalFileName(DatabaseFileName), Error)) return true;
    return Error == ENOENT;
}

// ---------------------------------------------------------------------------
// Writer

TQVNJournalWriter::TQVNJournalWriter(std::string FileName) : FFileName(std::move(FileName)) {}

TQVNJournalWriter::~TQVNJournalWriter() { Close(); }

void TQVNJournalWriter::Raise(const char* Operation, int Error) const {
    throw EQVNException(10484, kJournalError, {Operation, FFileName, Error, std::string(std::strerror(Error))});
}

void TQVNJournalWriter::Begin(uint32_t PageSize, int64_t FileLength, int64_t HeaderOffset, const uint8_t* DBHeader,
                              uint32_t ControlBlockCRC, const platform::FileIdentity& File) {
    Close();
    int error = 0;
    const platform::ShareMode share{true, true, false, false};
    FFile = platform::Files().Open(FFileName, share, false, error);
    // A new name must survive a power loss as well as the journal's bytes.
    FFolderFlushPending = !FFile;
    // Only a missing file leads to creation; any other failure to open is raised with its own
    // error.
    if (!FFile && error == ENOENT) FFile = platform::Files().Open(FFileName, share, true, error);
    if (!FFile) Raise("create", error);
    FHeader = TQVNJournalHeader{};
    FHeader.Salt = NewSalt();
    FHeader.PageSize = PageSize;
    FHeader.FileLength = FileLength;
    FHeader.HeaderOffset = HeaderOffset;
    std::memcpy(FHeader.DBHeader, DBHeader, kDBHeaderSize);
    FHeader.ControlBlockCRC = ControlBlockCRC;
    FHeader.File = File;
    FImaged.clear();
    FPending.clear();
    FPendingCount = 0;
}

// Needs a preceding Begin, which sets the salt and page size. Only the first image of a page is
// kept: a later call for it could carry bytes the commit has already changed.
void TQVNJournalWriter::Add(int32_t PageNo, const uint8_t* Bytes) {
    if (!FImaged.insert(PageNo).second) return;
    const size_t at = FPending.size();
    // Appended rather than resized and copied over: a resize would first
    // clear every byte of the image it is about to receive.
    uint8_t prefix[kRecordPrefix] = {};
    WriteUnaligned<int32_t>(prefix, PageNo);
    FPending.insert(FPending.end(), prefix, prefix + kRecordPrefix);
    FPending.insert(FPending.end(), Bytes, Bytes + FHeader.PageSize);
    // Taken after the inserts, because they may move the vector's storage.
    uint8_t* record = FPending.data() + at;
    WriteUnaligned<uint32_t>(record + 4, RecordCRC(FHeader.Salt, record, FHeader.PageSize));
    ++FPendingCount;
    // A commit of many pages keeps only this much of its journal in memory;
    // records past the header's count are not part of it before Sync.
    if (FPending.size() >= kMaxPendingBytes) WritePending();
}

// Appends the pending records behind those already written: after 256 records the next batch
// starts at index 256. The count grows only after a full write, so a failed batch stays pending
// and isn't counted.
void TQVNJournalWriter::WritePending() {
    if (FPending.empty()) return;
    const int64_t at = RecordOffset(FHeader.RecordCount, FHeader.PageSize);
    const int64_t count = static_cast<int64_t>(FPending.size());
    if (FFile->WriteAt(FPending.data(), count, at) != count) Raise("write", ErrorOf(*FFile));
    FHeader.RecordCount += static_cast<uint32_t>(FPendingCount);
    FPending.clear();
    FPendingCount = 0;
}

// Makes the images gathered so far durable; database pages may be overwritten only after it
// returns. More pages can be added and synced later, as the header is rewritten with the larger
// count.
void TQVNJournalWriter::Sync() {
    if (!FFile) return;
    WritePending();
    uint8_t header[kJournalHeaderSize];
    EncodeHeader(FHeader, header);
    if (FFile->WriteAt(header, kJournalHeaderSize, 0) != kJournalHeaderSize) Raise("write", ErrorOf(*FFile));
    if (!FFile->DataSync()) Raise("flush", ErrorOf(*FFile));
    if (FFolderFlushPending) {
        int error = 0;
        if (!platform::Files().FlushFolder(platform::FolderOfPath(FFileName), error)) Raise("flush the folder of", error);
        // Cleared only on success, so a repeated Sync tries the folder again after a failure.
        FFolderFlushPending = false;
    }
}

// Zeros in place of the magic make DecodeHeader refuse the file. Afterwards the writer is closed,
// and Sync or Invalidate does nothing until the next Begin.
void TQVNJournalWriter::Invalidate() {
    if (!FFile) return;
    // The header is blanked, the file keeps its length: the next commit then
    // overwrites blocks the file already has, and its flush carries no change
    // of the file's size. No flush here: the database header's final state
    // already tells that this journal is over, should the blank not reach
    // the disk.
    const uint8_t blank[kJournalHeaderSize] = {};
    if (FFile->WriteAt(blank, kJournalHeaderSize, 0) != kJournalHeaderSize) Raise("write", ErrorOf(*FFile));
    Close();
}

// Drops pending records without writing them and leaves the header on disk alone. A journal that
// was synced but not invalidated therefore survives the destructor and can still be used for
// recovery.
void TQVNJournalWriter::Close() {
    if (FFile) FFile->Close();
    FFile.reset();
    FImaged.clear();
    FPending.clear();
    FPendingCount = 0;
}

// ---------------------------------------------------------------------------
// Reader

TQVNJournalReader::TQVNJournalReader(std::string FileName) : FFileName(std::move(FileName)) {}

TQVNJournalReader::~TQVNJournalReader() {
    if (FFile) FFile->Close();
}

void TQVNJournalReader::Raise(const char* Operation, int Error) const {
    throw EQVNException(10484, kJournalError, {Operation, FFileName, Error, std::string(std::strerror(Error))});
}

// False means there is nothing to recover: the file is missing, or empty as Invalidate leaves it.
// Other failures raise.
bool TQVNJournalReader::Open(bool ForWriting) {
    int error = 0;
    FFile = platform::Files().Open(FFileName, platform::ShareMode{true, ForWriting, false, false}, false, error);
    if (!FFile) {
        if (error == ENOENT) return false;
        Raise("open", error);
    }
    const int64_t size = FFile->Size();
    if (size < 0) Raise("read", ErrorOf(*FFile));
    return size > 0;
}

// Returns false for a short read or a wrong checksum, and raises only when the read itself fails.
// The length is compared first, so leftover bytes in the reused buffer are not checked as a
// record.
bool TQVNJournalReader::ReadRecord(uint32_t Index, std::vector<uint8_t>& Record) {
    Record.resize(kRecordPrefix + FHeader.PageSize);
    const int64_t count = static_cast<int64_t>(Record.size());
    const int64_t got = FFile->ReadAt(Record.data(), count, RecordOffset(Index, FHeader.PageSize));
    if (got < 0) Raise("read", ErrorOf(*FFile));
    return got == count && ReadUnaligned<uint32_t>(Record.data() + 4) ==
                               RecordCRC(FHeader.Salt, Record.data(), FHeader.PageSize);
}

// Decides whether this journal may be rolled back into the given database. It reads the whole
// journal before anything is restored, so one bad record refuses all of it rather than leaving the
// database half restored.
bool TQVNJournalReader::Belongs(const TQVNDBHeader& CurrentHeader, int64_t HeaderOffset, uint32_t ControlBlockCRC,
                                const platform::FileIdentity& File) {
    uint8_t header[kJournalHeaderSize];
    const int64_t got = FFile->ReadAt(header, kJournalHeaderSize, 0);
    if (got < 0) Raise("read", ErrorOf(*FFile));
    if (got != kJournalHeaderSize || !DecodeHeader(header, FHeader)) return false;
    const TQVNDBHeader image = DecodeDBHeader(FHeader.DBHeader);
    const TQVNDBHeader& c = CurrentHeader;
    // What a commit never changes must be equal; the page counts a commit
    // only lowers (giving pages back).
    const bool otherFile = FHeader.File != platform::FileIdentity{} && FHeader.File != File;
    // The database must still be marked as in the middle of writing; once a commit has finished,
    // its leftover journal is refused here. For the page counts, an image with 100 pages accepts a
    // current 90 but refuses 110.
    if (c.WriteChangesState != kDBWritingChanges || FHeader.HeaderOffset != HeaderOffset || otherFile ||
        FHeader.ControlBlockCRC != ControlBlockCRC ||
        std::memcmp(image.Signature, c.Signature, sizeof image.Signature) != 0 || image.HeaderSize != c.HeaderSize ||
        image.Version != c.Version || image.PageSize != c.PageSize || image.PageCountInExtent != c.PageCountInExtent ||
        image.Encrypted != c.Encrypted || image.State != c.State || c.TotalPageCount > image.TotalPageCount ||
        c.LastUsedPageNo > image.LastUsedPageNo || FHeader.PageSize != c.PageSize)
        return false;
    std::vector<uint8_t> record;
    for (uint32_t i = 0; i < FHeader.RecordCount; ++i)
        if (!ReadRecord(i, record)) return false;
    return true;
}

// Hands over the pages in the order they were added. Bytes points into a buffer the next record
// overwrites, so Restore must finish with it, within PageSize bytes, before returning.
void TQVNJournalReader::ForEachRecord(const std::function<void(int32_t PageNo, uint8_t* Bytes)>& Restore) {
    std::vector<uint8_t> record;
    for (uint32_t i = 0; i < FHeader.RecordCount; ++i) {
        // Checked before; a record that changed since is not written back.
        if (!ReadRecord(i, record)) Raise("read", EIO);
        Restore(ReadUnaligned<int32_t>(record.data()), record.data() + kRecordPrefix);
    }
}

// Unlike the writer's version this gives up the file's length, and a later Open then returns
// false. Call it only after the restored pages are safely on disk, since the images are lost here.
void TQVNJournalReader::Invalidate() {
    if (!FFile->Truncate(0)) Raise("truncate", ErrorOf(*FFile));
}
