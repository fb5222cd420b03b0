// The disk page manager: the database file's header records, creating and
// opening a database, page positions, page writes and reads with their
// encryption and checks, commits and object ids.
#include <cstring>
#include <limits>
#include <utility>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNDiskDesignTimeBracket.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskJournal.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Exception.h"
#include "platform/os/FileAttributes.h"
#include "platform/os/FileReplace.h"
#include "platform/os/Random.h"

namespace {

// Sixteen characters and a terminating NUL. Copies and compares take exactly 16 bytes, so the NUL
// never reaches the file.
const char kSignature[] = "QU0RVANEDATABASE";
// Written into the header of a new database. An open refuses no file for its version;
// FileNeedsRepair merely reports one below kOldFormatVersion.
constexpr double kVersion = 7.3;
// Files below this version are of the old format.
constexpr double kOldFormatVersion = 2.99;
// Creating and opening both refuse a smaller page, so SetPageSizes can subtract the page header
// without a check of its own.
constexpr int32_t kMinPageSize = 512;
constexpr int kControlBlockSize = 256;
constexpr int kLastObjectIDSize = 4;
// Offsets inside the locked-bytes record of the lock bytes.
constexpr int kFSMByte = 2;
constexpr int kTablesByte = 3;
// These offsets match the places EncodeLockedBytes gives the bytes. If the records are as long as
// the encoders fill them (76, 280 and 20 bytes), a header at 0 puts the record at 356 and the
// header byte at 360.
constexpr int kDBHeaderByte = 4;

// Callers pair this text with an error code of their own, so the code tells which operation met
// the closed file.
const char kNotOpened[] = "Error - database file is not opened.";
const char kInUse[] = "Error - database file %s is in use.";

[[noreturn]] void RaiseInvalidFormat() { throw EQVNException(20237, "Invalid database format"); }

// Callers add in 64 bits and narrow here: 2147483647 pages plus 1 arrives as 2147483648 and
// throws, where a 32-bit sum would already have overflowed.
int32_t CheckedInt32(int64_t Value) {
    if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max())
        throw platform::EIntOverflow();
    return static_cast<int32_t>(Value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Header records

void EncodeDBHeader(const TQVNDBHeader& Header, uint8_t* Out) {
    // Field by field at fixed offsets, so the compiler's padding never reaches the file; the
    // double at 18 is not aligned, hence the unaligned writes. The last field ends at 44 + 32 =
    // 76. An offset changed here must change in DecodeDBHeader too.
    std::memcpy(Out, Header.Signature, 16);
    WriteUnaligned<int16_t>(Out + 16, Header.HeaderSize);
    WriteUnaligned<double>(Out + 18, Header.Version);
    WriteUnaligned<uint16_t>(Out + 26, Header.PageSize);
    WriteUnaligned<uint16_t>(Out + 28, Header.PageCountInExtent);
    WriteUnaligned<int32_t>(Out + 30, Header.TotalPageCount);
    WriteUnaligned<int32_t>(Out + 34, Header.LastUsedPageNo);
    WriteUnaligned<int32_t>(Out + 38, Header.State);
    // The mark of a commit under way. LoadDBHeader looks at it to find a commit that was cut
    // short, and FileNeedsRepair reports any value but kDBChangesWritten.
    Out[kDBHeaderWriteChangesStateAt] = Header.WriteChangesState;
    Out[43] = Header.Encrypted;
    std::memcpy(Out + 44, Header.Reserved, 32);
}

// Checks nothing: In must hold 76 readable bytes, and whatever they say is taken over.
// CheckSignature and CheckHeaderValues judge the result when a database is opened.
TQVNDBHeader DecodeDBHeader(const uint8_t* In) {
    TQVNDBHeader h;
    std::memcpy(h.Signature, In, 16);
    h.HeaderSize = ReadUnaligned<int16_t>(In + 16);
    h.Version = ReadUnaligned<double>(In + 18);
    h.PageSize = ReadUnaligned<uint16_t>(In + 26);
    h.PageCountInExtent = ReadUnaligned<uint16_t>(In + 28);
    h.TotalPageCount = ReadUnaligned<int32_t>(In + 30);
    h.LastUsedPageNo = ReadUnaligned<int32_t>(In + 34);
    h.State = ReadUnaligned<int32_t>(In + 38);
    h.WriteChangesState = In[kDBHeaderWriteChangesStateAt];
    h.Encrypted = In[43];
    std::memcpy(h.Reserved, In + 44, 32);
    return h;
}

// The control block goes out as it stands in memory, so it has to be encrypted before this. The
// fields fill 2 + 1 + 1 + 256 + 4 + 16 = 280 bytes.
void EncodeCryptoHeader(const TQVNCryptoHeader& Header, uint8_t* Out) {
    WriteUnaligned<int16_t>(Out, Header.CryptoHeaderSize);
    Out[2] = Header.CryptoAlgorithm;
    Out[3] = Header.CryptoMode;
    std::memcpy(Out + 4, Header.ControlBlock, kControlBlockSize);
    WriteUnaligned<uint32_t>(Out + 260, Header.ControlBlockCRC);
    std::memcpy(Out + 264, Header.Reserverd, 16);
}

// The algorithm number comes unchecked from the file; OpenDatabase compares it with
// kLastCryptoAlgorithm before it decrypts anything with it.
TQVNCryptoHeader DecodeCryptoHeader(const uint8_t* In) {
    TQVNCryptoHeader h;
    h.CryptoHeaderSize = ReadUnaligned<int16_t>(In);
    h.CryptoAlgorithm = In[2];
    h.CryptoMode = In[3];
    std::memcpy(h.ControlBlock, In + 4, kControlBlockSize);
    h.ControlBlockCRC = ReadUnaligned<uint32_t>(In + 260);
    std::memcpy(h.Reserverd, In + 264, 16);
    return h;
}

// There is no decoder to match: ReadLockedBytes takes back just the size. The three bytes after it
// matter as places to lock, whatever value they hold.
void EncodeLockedBytes(const TQVNLockedBytes& Bytes, uint8_t* Out) {
    WriteUnaligned<int16_t>(Out, Bytes.LockedByteSize);
    Out[2] = Bytes.FSMByte;
    Out[3] = Bytes.TablesByte;
    Out[4] = Bytes.DBHeaderByte;
    std::memcpy(Out + 5, Bytes.Reserved, 15);
}

// ---------------------------------------------------------------------------
// Design-time brackets

// ---------------------------------------------------------------------------
// Construction and file

TQVNDiskPageManager::TQVNDiskPageManager()
    : FDatabaseFile(std::make_unique<TQVNDatabaseFile>()),
      FTablePagesCacheManager(std::make_unique<TQVNDiskTablePagesCacheManager>()) {
    // Gives the offsets and the header defined values before any database is open.
    InitHeaders();
}

// CloseDatabase swallows the errors of removing the journal and of closing the file, which must
// not leave a destructor.
TQVNDiskPageManager::~TQVNDiskPageManager() { CloseDatabase(); }

// The state of an empty database whose header lies at 0. CreateAndOpenDatabase writes these values
// out; OpenDatabase needs the offsets to find the first lock byte and then replaces them with what
// the file says.
void TQVNDiskPageManager::InitHeaders() {
    FDBHeader = TQVNDBHeader{};
    std::memcpy(FDBHeader.Signature, kSignature, 16);
    FDBHeader.HeaderSize = kDBHeaderSize;
    FDBHeader.Version = kVersion;
    FDBHeader.TotalPageCount = 0;
    // No page is in use yet. With a page count of 0, -1 is the one value CheckHeaderValues
    // accepts.
    FDBHeader.LastUsedPageNo = -1;
    FDBHeader.WriteChangesState = kDBChangesWritten;
    FLockedBytes = TQVNLockedBytes{};
    FLockedBytes.LockedByteSize = kLockedBytesSize;
    FCryptoHeader = TQVNCryptoHeader{};
    FCryptoHeader.CryptoHeaderSize = kCryptoHeaderSize;
    FLockDBHeaderCount = 0;
    FHeaderLockSkipped = false;
    FKnownHeaderValid = false;
    // The records follow each other without gaps. With lengths of 76, 280, 20 and 4 bytes the
    // crypto header starts at 76, the locked bytes at 356, the last object id at 376 and page 0 at
    // 380.
    FOffsetToDBHeader = 0;
    FOffsetToCryptoHeader = kDBHeaderSize;
    FOffsetToLockedBytes = kDBHeaderSize + kCryptoHeaderSize;
    FOffsetToLastObjectID = FOffsetToLockedBytes + kLockedBytesSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + kLastObjectIDSize;
}

// The size must have been checked against kMinPageSize before, or the unsigned data size could
// wrap. Page offsets and encryption both count on these three values.
void TQVNDiskPageManager::SetPageSizes(uint16_t PageSize) {
    FPageSize = PageSize;
    FPageHeaderSize = QVNPageHeaderLayout::Size;
    FPageDataSize = static_cast<uint16_t>(PageSize - QVNPageHeaderLayout::Size);
}

void TQVNDiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName, const TQVNPassword& Password,
                                                uint16_t PageSize, uint16_t ExtentPageCount) {
    if (FDatabaseFile->IsOpened()) throw EQVNException(10461, kInUse, {DatabaseFileName});
    // An empty password means a plain database: the control block is then neither filled nor
    // encrypted, and pages are written as they are.
    const bool encrypted = !Password.Password.empty();
    // A file that could never be opened again is not created.
    if (PageSize < kMinPageSize || ExtentPageCount == 0 || (encrypted && Password.CryptoAlgorithm > kLastCryptoAlgorithm))
        RaiseInvalidFormat();
    InitHeaders();
    SetPageSizes(PageSize);
    FPassword = Password;
    FDatabaseFile->CreateAndOpenFile(DatabaseFileName);
    // Set before the header writes below, since CheckHeaderFile throws while it is false.
    FIsOpened = true;
    FDBHeader.Encrypted = encrypted ? 0xFF : 0;
    FDBHeader.PageSize = PageSize;
    FDBHeader.PageCountInExtent = ExtentPageCount;
    if (encrypted) {
        FCryptoHeader.CryptoAlgorithm = Password.CryptoAlgorithm;
        for (uint8_t& b : FCryptoHeader.ControlBlock) b = static_cast<uint8_t>(platform::RandomInt(255));
        // The CRC is taken over the plain random block and the block is encrypted afterwards. An
        // open decrypts the block and compares, so a wrong password shows without the password or
        // a hash of it being stored.
        FCryptoHeader.ControlBlockCRC = CalculateCRC32(0, FCryptoHeader.ControlBlock, kControlBlockSize);
        if (!EncryptBuffer(Password.CryptoAlgorithm, FCryptoHeader.ControlBlock, kControlBlockSize, Password.Password))
            throw EQVNException(30438, "Cannot encrypt the password control block");
    }
    // The three records and the object id lie side by side and make up the whole file for now: no
    // page exists until the first one is added.
    WriteDBHeader(true);
    WriteCryptoHeader();
    WriteLockedBytes();
    InitObjectID(5, 100);
    FDatabaseFreeSpaceManager = std::make_unique<TQVNDatabaseFreeSpaceManager>(this);
    // Last, when the offsets and page sizes hold. Until then LoadDBHeader takes no journal back,
    // and the header is neither remembered nor used without its lock byte.
    FJournalReady = true;
}

// ReadOnly and AMultiUser go both ways: the caller's wish on entry, what the file allowed on
// return. The order is fixed by what each step needs: find the header under its lock, check it,
// derive the offsets, prove the password, and then take back a commit cut short.
void TQVNDiskPageManager::OpenDatabase(const std::string& DatabaseFileName, const TQVNPassword& Password,
                                       bool& ReadOnly, bool& RepairNeeded, bool Exclusive, bool& AMultiUser) {
    if (FDatabaseFile->IsOpened()) throw EQVNException(10462, kInUse, {DatabaseFileName});
    InitHeaders();
    FPassword = Password;
    // Three outcomes: no value when the caller wants to read only or the attribute could not be
    // told, and then ReadOnly stays as passed; true forces reading only; false still needs the
    // trial open below.
    const std::optional<bool> readOnlyFile = ReadOnly ? std::nullopt : platform::FileIsReadOnly(DatabaseFileName);
    if (readOnlyFile && *readOnlyFile) {
        ReadOnly = true;
        AMultiUser = true;
    } else if (readOnlyFile) {
        // Opening for writing with the share the database will use tells
        // whether it can be written (a read-only mount refuses).
        int error = 0;
        ReadOnly = !platform::Files().Open(DatabaseFileName, platform::ShareMode{true, true, !AMultiUser, false}, false,
                                           error);
    }
    FMultiUser = AMultiUser;
    FExclusive = Exclusive;
    const TQVNAccessMode access = ReadOnly ? amReadOnly : amReadWrite;
    TQVNShareMode share = smShareDenyNone;
    // Exclusive use is granted just to a writer. A read-only open stays shared even when Exclusive
    // was asked for, and keeps the multi-user setting.
    if (!ReadOnly && Exclusive) {
        share = smExclusive;
        FMultiUser = false;
    }
    FDatabaseFile->OpenFile(DatabaseFileName, access, share);
    FIsOpened = true;
    // In design mode the file is not kept open between operations, which is why the file accesses
    // further down each stand inside a TDesignTimeBracket.
    if (IsDesignMode()) FDatabaseFile->CloseFile();

    const TQVNWaitSettings& waits = QVNWaitSettings();
    {
        TDesignTimeBracket bracket(*FDatabaseFile);
        // The header's place is not known yet: the lock byte of a header at 0.
        if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS, [this] { return LockDBHeader(); }))
            throw EQVNException(20230, "Database is locked");
        RunWithFinish(
            [&] {
                int64_t h = 0;
                // The database may start behind other content in the file, so its header is
                // searched for and not assumed at 0.
                FDatabaseFile->FindSignature(h);
                FOffsetToDBHeader = h;
                // Commits of other processes lock the header byte at its real place.
                const int64_t realHeaderByte = h + FOffsetToLockedBytes + kDBHeaderByte;
                // FOffsetToLockedBytes still counts from a header at 0. With the signature found
                // at 1000, the byte locked above is 356 + 4 = 360 and the real one 1360, so both
                // are held while the header is read.
                const bool appended = h != 0;
                if (appended && !CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS,
                                                 [&] { return FDatabaseFile->LockByte(realHeaderByte, 1); }))
                    throw EQVNException(20230, "Database is locked");
                // FJournalReady is still false, so a header marked as being written is just loaded
                // here. Taking the journal back has to wait until page sizes, offsets and password
                // are known.
                RunWithFinish([this] { LoadDBHeader(true); },
                              [&] {
                                  if (appended) FDatabaseFile->UnlockByte(realHeaderByte, 1);
                              });
            },
            [this] { UnlockDBHeader(); });
    }
    // The signature before the values: a file of another kind then gets the message that names its
    // signature, not the general one. Both come before any offset or size is derived from the
    // header.
    CheckSignature();
    CheckHeaderValues();
    SetPageSizes(FDBHeader.PageSize);
    // Moved only after the header lock is released: UnlockDBHeader works its byte out from
    // FOffsetToLockedBytes, so an earlier change would unlock a different byte from the one
    // locked.
    FOffsetToCryptoHeader = FOffsetToDBHeader + FDBHeader.HeaderSize;
    FOffsetToLockedBytes = FOffsetToCryptoHeader + kCryptoHeaderSize;
    ReadCryptoHeader();
    if (FDBHeader.Encrypted != 0) {
        if (FCryptoHeader.CryptoAlgorithm > kLastCryptoAlgorithm) RaiseInvalidFormat();
        // The file decides the algorithm; whatever the caller passed is replaced, because pages
        // and spilled pages are enciphered with the one in FPassword.
        FPassword.CryptoAlgorithm = FCryptoHeader.CryptoAlgorithm;
        // Decrypted in place: from here on memory holds the plain block while the file keeps the
        // encrypted one. A wrong password usually decrypts without an error, so it is the CRC that
        // tells.
        if (!DecryptBuffer(FPassword.CryptoAlgorithm, FCryptoHeader.ControlBlock, kControlBlockSize,
                           FPassword.Password) ||
            CalculateCRC32(0, FCryptoHeader.ControlBlock, kControlBlockSize) != FCryptoHeader.ControlBlockCRC)
            throw EQVNException(30445, "Cannot open database - incorrect password");
    }
    if (FCryptoHeader.CryptoHeaderSize != kCryptoHeaderSize) RaiseInvalidFormat();
    ReadLockedBytes();
    if (FLockedBytes.LockedByteSize != kLockedBytesSize) RaiseInvalidFormat();
    // From the size the file states, which the check above has just shown to be the expected one.
    FOffsetToLastObjectID = FOffsetToLockedBytes + FLockedBytes.LockedByteSize;
    FOffsetToFirstPage = FOffsetToLastObjectID + kLastObjectIDSize;
    FDatabaseFreeSpaceManager = std::make_unique<TQVNDatabaseFreeSpaceManager>(this);
    FJournalReady = true;
    // The first read of the header ran before FJournalReady was set, so it could not take anything
    // back. A read-only open leaves the file as it is and reports it through RepairNeeded.
    if (FDBHeader.WriteChangesState == kDBWritingChanges && !ReadOnly) {
        // A commit cut short: reading the header again under the lock takes
        // its journal back, when there is one that belongs to it.
        TDesignTimeBracket bracket(*FDatabaseFile);
        if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS, [this] { return LockDBHeader(); }))
            throw EQVNException(20230, "Database is locked");
        RunWithFinish(
            [this] {
                // Goes through LoadDBHeader, which now calls RollBackJournal if the mark is still
                // there. Another process may have done that since the first read, and then this
                // just loads the new header.
                ReadDBHeader();
                // Made anew, because what the old one holds of the system pages may date from
                // before the journal was taken back.
                FDatabaseFreeSpaceManager = std::make_unique<TQVNDatabaseFreeSpaceManager>(this);
            },
            [this] { UnlockDBHeader(); });
    }
    // Judged last, so that a commit taken back above is judged by the header it left.
    RepairNeeded = FileNeedsRepair();
}

// A file longer than the header says is fine, a shorter one is not: with page 0 at 380, 10 pages
// of 4096 bytes need at least 41340 bytes.
bool TQVNDiskPageManager::FileNeedsRepair() {
    TDesignTimeBracket bracket(*FDatabaseFile);
    return FDBHeader.WriteChangesState != kDBChangesWritten || FDBHeader.Version < kOldFormatVersion ||
           // Pages the header counts but the file lacks: a commit was cut short.
           FDatabaseFile->GetSize() < FOffsetToFirstPage + int64_t(FDBHeader.TotalPageCount) * FPageSize;
}

namespace {
// Compares 16 bytes with no regard to a NUL. The message is built with the length given for the
// same reason: the bytes from the file need not be terminated.
void CheckSignatureOf(const TQVNDBHeader& Header) {
    if (std::memcmp(Header.Signature, kSignature, 16) == 0) return;
    throw EQVNException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                        {std::string(Header.Signature, 16), kSignature});
}
}  // namespace

void TQVNDiskPageManager::CheckSignature() const { CheckSignatureOf(FDBHeader); }

void TQVNDiskPageManager::CheckHeaderValues() const {
    const TQVNDBHeader& h = FDBHeader;
    // With 8 pages the last used one may be -1 (none) to 7. Later code divides by the page size
    // and multiplies by the counts without looking again, so wrong values have to stop here.
    if (h.HeaderSize != kDBHeaderSize || h.PageSize < kMinPageSize || h.PageCountInExtent == 0 ||
        h.TotalPageCount < 0 || h.LastUsedPageNo < -1 || h.LastUsedPageNo >= h.TotalPageCount)
        RaiseInvalidFormat();
}

// May be called when nothing is open; the state is reset all the same. The journal is dealt with
// while the database file is still open.
void TQVNDiskPageManager::CloseDatabase() {
    if (FDatabaseFile->IsOpened()) {
        try {
            if (!IsDesignMode()) RemoveIdleJournal();
        } catch (...) {
            // A journal left behind is harmless: it no longer matches the file.
        }
        try {
            FDatabaseFile->CloseFile();
        } catch (...) {
            // The handle is gone either way.
        }
    }
    FIsOpened = false;
    FJournalReady = false;
    // Cleared without unlocking: the locks went with the file handle, and a count left over would
    // make the next LockDBHeader believe it already holds the byte.
    FLockDBHeaderCount = 0;
    FHeaderLockSkipped = false;
    FKnownHeaderValid = false;
    FDatabaseFreeSpaceManager.reset();
    // A later open may find other pages under the same numbers.
    DropSharedPages();
}

void TQVNDiskPageManager::TruncateDatabase() {
    // The unused pages at the end: with 10 pages and page 6 the last one used, 10 - 1 - 6 = 3 can
    // go. A database with no used page (-1) gives up all 10.
    const int64_t n = int64_t(FDBHeader.TotalPageCount) - 1 - FDBHeader.LastUsedPageNo;
    if (n > 0) TruncateFile(CheckedInt32(n));
}

void TQVNDiskPageManager::ExtendFile(int32_t PageCount) {
    if (PageCount <= 0) return;
    // Worked out and checked before the file is touched, so an overflow leaves both file and
    // header as they were.
    const int32_t total = CheckedInt32(int64_t(FDBHeader.TotalPageCount) + PageCount);
    TDesignTimeBracket bracket(*FDatabaseFile);
    FDatabaseFile->SetSize(FOffsetToFirstPage + int64_t(total) * FPageSize);
    // Raised after the file has grown: if SetSize throws, the header in memory does not count
    // pages that are missing. Writing the header to disk is left to the caller.
    FDBHeader.TotalPageCount = total;
}

int64_t TQVNDiskPageManager::PagesInFile() {
    TDesignTimeBracket bracket(*FDatabaseFile);
    // Counts whole pages, whatever the header says: 10000 bytes behind the headers hold 2 pages of
    // 4096, and the rest is ignored. A file that ends before page 0 gives 0.
    return std::max<int64_t>(FDatabaseFile->GetSize() - FOffsetToFirstPage, 0) / FPageSize;
}

void TQVNDiskPageManager::TruncateFile(int32_t PageCount) {
    // A count of 0 or less, or one above the total, changes nothing and raises nothing.
    if (PageCount <= 0 || int64_t(FDBHeader.TotalPageCount) - PageCount < 0) return;
    // Groups cut off lose their PFS and EAM pages; a commit taken back needs
    // them again.
    for (int32_t p = FDBHeader.TotalPageCount - PageCount; FCommitting && p < FDBHeader.TotalPageCount; ++p)
        if (IsSystemPage(p)) JournalPage(p);
    FDBHeader.TotalPageCount -= PageCount;
    // The header first: a crash between the two leaves unused pages at the
    // end, never a header counting pages the file lacks.
    WriteDBHeader(true);
    TDesignTimeBracket bracket(*FDatabaseFile);
    FDatabaseFile->SetSize(FOffsetToFirstPage + int64_t(FDBHeader.TotalPageCount) * FPageSize);
}

void TQVNDiskPageManager::CheckHeaderFile(int32_t ErrorCode) const {
    if (!FIsOpened) throw EQVNException(ErrorCode, kNotOpened);
}

// Takes the header from memory when HeaderKnown allows it and from the file otherwise, and
// replaces FDBHeader only with a complete one. Loading can change the file: a commit found cut
// short is taken back from here.
void TQVNDiskPageManager::LoadDBHeader(bool CheckSignatureFirst) {
    CheckHeaderFile(10459);
    // Zeroed, so that after a short read the decoder still works on defined bytes.
    uint8_t b[kDBHeaderSize] = {};
    int64_t got = 0;
    if (HeaderKnown()) {
        std::memcpy(b, FKnownHeader, kDBHeaderSize);
        got = kDBHeaderSize;
    } else {
        TDesignTimeBracket bracket(*FDatabaseFile);
        got = FDatabaseFile->ReadBuffer(b, kDBHeaderSize, FOffsetToDBHeader, 10464);
    }
    const TQVNDBHeader header = DecodeDBHeader(b);
    if (got == kDBHeaderSize) {
        KnowHeader(b);
        FDBHeader = header;
        // Every reader of the header holds the header lock: a commit marked
        // under way is one cut short, unless it is this object's own.
        if (header.WriteChangesState == kDBWritingChanges && FJournalReady && !FCommitting) RollBackJournal();
        return;
    }
    // A cut header never replaces the one in memory, which an error path
    // may still write back.
    if (CheckSignatureFirst) CheckSignatureOf(header);
    RaiseInvalidFormat();
}

void TQVNDiskPageManager::ReadDBHeader() { LoadDBHeader(false); }

// Writes FDBHeader as it stands in memory. CheckExternalChanges has an effect in design mode
// alone, where the file is not held open and another program may have written it in between.
void TQVNDiskPageManager::WriteDBHeader(bool CheckExternalChanges) {
    CheckHeaderFile(10460);
    TDesignTimeBracket bracket(*FDatabaseFile);
    if (IsDesignMode()) {
        uint8_t stored[kDBHeaderSize] = {};
        FDatabaseFile->ReadBufferFully(stored, kDBHeaderSize, FOffsetToDBHeader, 20195);
        const TQVNDBHeader s = DecodeDBHeader(stored);
        // Both signs are needed: a stored state that differs from ours and a mark that a commit is
        // under way. A differing state alone does not stop the write.
        if (CheckExternalChanges && s.State != FDBHeader.State && s.WriteChangesState == kDBWritingChanges)
            throw EQVNException(20196, "Cannot write changes. Database file was modified by external application");
    }
    uint8_t b[kDBHeaderSize];
    EncodeDBHeader(FDBHeader, b);
    // A write that fails may leave any bytes there.
    FKnownHeaderValid = false;
    FDatabaseFile->WriteBuffer(b, kDBHeaderSize, FOffsetToDBHeader, 10462);
    // Remembered again only once the write has gone through; after an exception the next load
    // reads the file.
    KnowHeader(b);
}

// Remembers the bytes only while nobody else can write the header, and otherwise forgets what was
// known. The handle's generation is kept with them, so a copy made under an earlier handle does
// not count.
void TQVNDiskPageManager::KnowHeader(const uint8_t* Bytes) {
    FKnownHeaderValid = HeaderWrittenOnlyHere();
    if (!FKnownHeaderValid) return;
    std::memcpy(FKnownHeader, Bytes, kDBHeaderSize);
    FKnownHeaderGeneration = FDatabaseFile->HandleGeneration();
}

// The conditions are asked again at every use, since the share mode, the single-user setting or
// the handle may have changed since KnowHeader. The header lock has to be held as well.
bool TQVNDiskPageManager::HeaderKnown() const {
    return FKnownHeaderValid && FLockDBHeaderCount > 0 && HeaderWrittenOnlyHere() &&
           FKnownHeaderGeneration == FDatabaseFile->HandleGeneration();
}

void TQVNDiskPageManager::ReadCryptoHeader() {
    CheckHeaderFile(30436);
    uint8_t b[kCryptoHeaderSize] = {};
    TDesignTimeBracket bracket(*FDatabaseFile);
    if (FDatabaseFile->ReadBuffer(b, kCryptoHeaderSize, FOffsetToCryptoHeader, 30439) != kCryptoHeaderSize)
        RaiseInvalidFormat();
    FCryptoHeader = DecodeCryptoHeader(b);
}

// Writes the control block as memory holds it, so it must be the encrypted form, as it is when a
// database is created. After an open the block in memory is plain.
void TQVNDiskPageManager::WriteCryptoHeader() {
    CheckHeaderFile(30437);
    uint8_t b[kCryptoHeaderSize];
    EncodeCryptoHeader(FCryptoHeader, b);
    TDesignTimeBracket bracket(*FDatabaseFile);
    FDatabaseFile->WriteBuffer(b, kCryptoHeaderSize, FOffsetToCryptoHeader, 30438);
}

// Reads the two size bytes and no more: the bytes behind them are lock targets, and on Windows a
// read that touches a byte locked through another handle fails.
void TQVNDiskPageManager::ReadLockedBytes() {
    CheckHeaderFile(30441);
    uint8_t b[2] = {};
    TDesignTimeBracket bracket(*FDatabaseFile);
    if (FDatabaseFile->ReadBuffer(b, 2, FOffsetToLockedBytes, 30442) != 2) RaiseInvalidFormat();
    FLockedBytes.LockedByteSize = ReadUnaligned<int16_t>(b);
}

void TQVNDiskPageManager::WriteLockedBytes() {
    CheckHeaderFile(30443);
    uint8_t b[kLockedBytesSize];
    EncodeLockedBytes(FLockedBytes, b);
    TDesignTimeBracket bracket(*FDatabaseFile);
    FDatabaseFile->WriteBuffer(b, kLockedBytesSize, FOffsetToLockedBytes, 30444);
}

// Tries the lock once, without the retries an open makes. The header is loaded under it, so the
// count includes pages other processes have added.
int32_t TQVNDiskPageManager::GetPageCount() {
    if (!LockDBHeader()) throw EQVNException(20236, "Database is locked");
    return RunWithFinish(
        [this] {
            ReadDBHeader();
            return FDBHeader.TotalPageCount;
        },
        [this] { UnlockDBHeader(); });
}

// ---------------------------------------------------------------------------
// Pages

int64_t TQVNDiskPageManager::GetPageOffset(int32_t PageNo) const {
    // There is no upper limit here: a page behind the end of the file gets an offset too, and the
    // read finds out. The product is taken in 64 bits: page 600000 of 4096 bytes lies beyond what
    // an int32_t holds.
    if (PageNo < 0) throw EQVNException(10471, "Invalid PageNo = %d", {PageNo});
    return FOffsetToFirstPage + int64_t(PageNo) * FPageSize;
}

TQVNDatabaseFreeSpaceManager& TQVNDiskPageManager::FreeSpace() {
    // Pages exist only while a database is open.
    if (!FDatabaseFreeSpaceManager) throw EQVNException(10459, kNotOpened);
    return *FDatabaseFreeSpaceManager;
}

bool TQVNDiskPageManager::IsSystemPage(int32_t PageNo) const {
    // False while there is no free space manager, as during the first part of an open.
    return FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->IsSystemPage(PageNo);
}

void TQVNDiskPageManager::InternalAddPage(TQVNPage* APage) {
    APage->SetPageNo(FreeSpace().GetPage(-1));
    APage->AllocPageBuffer();
}

void TQVNDiskPageManager::InternalRemovePage(int32_t PageNo) {
    // The state goes first, while the page still belongs to the caller: after FreePage its number
    // may be given out again, and a late write would mark the new owner's page as freed.
    InternalWritePageState(PageNo, kPageFreedState);
    FreeSpace().FreePage(PageNo);
}

// Called before a page is written through the general paths: the free space manager's copies of
// system pages would otherwise go stale when one of them is the target.
void TQVNDiskPageManager::ForgetSystemPages(int32_t PageNo) {
    if (IsSystemPage(PageNo)) FDatabaseFreeSpaceManager->ForgetSystemPages();
}

// The page header stays plain, because the cipher type and the CRC in it are needed to decrypt the
// rest. The CRC covers the plain data and so has to be taken before the encryption;
// InternalReadPage compares it after decrypting.
void TQVNDiskPageManager::EncipherPageData(int32_t PageNo, uint8_t* Page) {
    TQVNDiskPageHeader h = ReadPageHeader(Page);
    h.Cipherype = FPassword.CryptoAlgorithm;
    h.CRC32 = CalculateCRC32(0, Page + FPageHeaderSize, FPageDataSize);
    WritePageHeader(Page, h);
    if (!EncryptBuffer(h.Cipherype, Page + FPageHeaderSize, FPageDataSize, FPassword.Password))
        throw EQVNException(10469, "Cannot encrypt page. PageNo: %d", {PageNo});
}

const uint8_t* TQVNDiskPageManager::PreparePageWrite(TQVNPage* APage, std::vector<uint8_t>& Image) {
    ForgetSystemPages(APage->PageNo());
    // Before the page is overwritten, since the journal has to keep the bytes that are still on
    // disk.
    JournalPage(APage->PageNo());
    // Stamps the cached page with a new state, which is what goes to disk with it. A sealed page
    // is stamped too, and then goes out as its buffer stands, without being enciphered again.
    APage->SetState(NextPageState(APage->State()));
    if (APage->Sealed()) return APage->PageBuffer();
    // System pages stay plain in an encrypted database; InternalReadPage leaves them undecrypted
    // by the same test.
    const bool encrypt = Encrypted() && !IsSystemPage(APage->PageNo()) && APage->EncryptionEnabled();
    if (!encrypt) return APage->PageBuffer();
    // The cipher text goes to a buffer of its own: the cached page stays
    // plain whatever happens to the write, with the header that was written.
    Image.assign(APage->PageBuffer(), APage->PageBuffer() + FPageSize);
    EncipherPageData(APage->PageNo(), Image.data());
    std::memcpy(APage->PageBuffer(), Image.data(), FPageHeaderSize);
    return Image.data();
}

// Writes the page at once, or holds it while FHoldingPages is set, so that neighbouring pages go
// out in one call. An error for a held page can therefore surface at a later page or in
// EndPageRuns.
void TQVNDiskPageManager::InternalWritePage(TQVNPage* APage) {
    if (!FHoldingPages) {
        const uint8_t* bytes = PreparePageWrite(APage, FWriteImage);
        TDesignTimeBracket bracket(*FDatabaseFile);
        FDatabaseFile->WriteBuffer(bytes, FPageSize, GetPageOffset(APage->PageNo()), 10469);
        return;
    }
    // A run goes on only with the very next number: after 5, 6 and 7, page 8 joins, while page 10
    // first sends the three out and starts a run of its own.
    if (!FHeldPages.empty() &&
        (FHeldPages.size() >= size_t(kMaxPageRun) || FHeldPages.back()->PageNo() + 1 != APage->PageNo()))
        WriteHeldPages();
    const size_t at = FHeldPages.size();
    const size_t headerSize = static_cast<size_t>(FPageHeaderSize);
    // All at once: the slices point into the images held before.
    if (FHeldImages.size() < size_t(kMaxPageRun)) FHeldImages.resize(size_t(kMaxPageRun));
    FHeldHeaders.resize((at + 1) * headerSize);
    // Saved before PreparePageWrite stamps the page, because WriteHeldPages puts this header back
    // if the page is never reached.
    std::memcpy(FHeldHeaders.data() + at * headerSize, APage->PageBuffer(), headerSize);
    // The slice points into the cached page or into its image, so a held page must stay alive and
    // unchanged until WriteHeldPages. The page is listed last: if preparing it throws, slices and
    // pages still match.
    FHeldSlices.push_back({PreparePageWrite(APage, FHeldImages[at]), FPageSize});
    FHeldPages.push_back(APage);
}

void TQVNDiskPageManager::WriteHeldPages() {
    if (FHeldPages.empty()) return;
    const int64_t count = static_cast<int64_t>(FHeldPages.size());
    // One offset serves the whole run, since the numbers held follow each other.
    const int64_t offset = GetPageOffset(FHeldPages.front()->PageNo());
    int64_t whole = 0;
    try {
        TDesignTimeBracket bracket(*FDatabaseFile);
        FDatabaseFile->WriteSlices(FHeldSlices.data(), count, offset, 10469, whole);
    } catch (...) {
        // Pages past the one that failed were never reached: they get back
        // the stamps they had, so a retry stamps them once, as written one
        // by one they would be. Nothing stays held for a second try.
        const size_t headerSize = static_cast<size_t>(FPageHeaderSize);
        // whole counts the pages written completely. With 5 held and whole at 2, pages 0 and 1 are
        // on disk, 2 is the one that failed and keeps its new stamp, and 3 and 4 get their old
        // headers back.
        for (int64_t i = whole + 1; i < count; ++i)
            std::memcpy(FHeldPages[size_t(i)]->PageBuffer(), FHeldHeaders.data() + size_t(i) * headerSize,
                        headerSize);
        FHeldPages.clear();
        FHeldSlices.clear();
        throw;
    }
    FHeldPages.clear();
    FHeldSlices.clear();
}

void TQVNDiskPageManager::EndPageRuns() {
    // Cleared first, so that even when the last run fails, later pages are written directly and
    // not held.
    FHoldingPages = false;
    WriteHeldPages();
}

// False means the page is not there: the read failed or came up short. A page that is there but
// does not decrypt to its CRC throws instead, unless FIgnoreCRCErrors is set, and then its bytes
// are handed over as they are.
bool TQVNDiskPageManager::InternalReadPage(TQVNPage* APage) {
    if (!APage->PageBuffer()) APage->AllocPageBuffer();
    const int64_t offset = GetPageOffset(APage->PageNo());
    TQVNReadAnswer read;
    {
        TDesignTimeBracket bracket(*FDatabaseFile);
        read = FDatabaseFile->Read(APage->PageBuffer(), FPageSize, offset);
    }
    APage->SetReloaded(true);
    // A page the file ends within is no page.
    if (read.Failed() || read.Got != FPageSize) {
        APage->SetState(kPageFreedState);
        return false;
    }
    if (Encrypted() && !IsSystemPage(APage->PageNo())) {
        const TQVNDiskPageHeader h = APage->PageHeader();
        // The cipher type is read from the file, so it is checked before DecryptBuffer sees it; a
        // number out of range counts as not decrypted. The data is decrypted in place, in the
        // page's own buffer.
        const bool decrypted = h.Cipherype <= kLastCryptoAlgorithm &&
                               DecryptBuffer(h.Cipherype, APage->PageData(), FPageDataSize, FPassword.Password);
        if (!FIgnoreCRCErrors && (!decrypted || CalculateCRC32(0, APage->PageData(), FPageDataSize) != h.CRC32))
            throw EQVNException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {APage->PageNo()});
    }
    return true;
}

void TQVNDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
    FreeSpace().CheckPageNoForSystemPages(PageNo);
    TQVNPageManager::RemovePage(SessionID, PageNo);
}

TQVNPage* TQVNDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                       bool SynchronizeAllowed) {
    FreeSpace().CheckPageNoForSystemPages(PageNo);
    return TQVNPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

// With several users a cached page counts as current only if it carries the same table and the
// same table state as the session's work table now. If either is unknown the answer is False; a
// single user needs no such test.
bool TQVNDiskPageManager::IsPageTableStateValid(int32_t SessionID, TQVNPage* Page) {
    if (!FMultiUser) return true;
    int32_t workTable = 0, workState = 0, pageTable = 0, pageState = 0;
    return FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState) &&
           Page->GetTableState(SessionID, pageTable, pageState) && workTable == pageTable && workState == pageState;
}

// Leaves on the page the mark IsPageTableStateValid compares later. Without a work table for the
// session the page keeps the mark it had.
void TQVNDiskPageManager::SetPageTableState(int32_t SessionID, TQVNPage* Page) {
    int32_t workTable = 0, workState = 0;
    if (FMultiUser && FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState))
        Page->SetTableState(SessionID, workTable, workState);
}

// False means there is no stored state to compare with, and State is left untouched. With several
// users it is True even when the read failed, and State is then kPageFreedState.
bool TQVNDiskPageManager::ReadStoredPageState(int32_t PageNo, int32_t& State) {
    if (!FMultiUser) return false;
    State = InternalReadPageState(PageNo);
    return true;
}

std::string TQVNDiskPageManager::SpillFolder() const {
    return FIsOpened ? platform::FolderOfPath(FDatabaseFile->FileName()) : std::string();
}

// Chooses between the two forms of a spilled page in an encrypted database. SealSpilledPage and
// OpenSpilledPage both ask here, so they agree as long as they are given the same
// EncryptionEnabled.
bool TQVNDiskPageManager::SpillSealsForWrite(bool EncryptionEnabled) const { return Encrypted() && EncryptionEnabled; }

// An added page is named by no committed page until the commit: no process
// reads its place before then, the commit takes no image of it, and a
// rollback or a kill leaves it a used page nobody names, as an added page
// in the spill file leaves it.
bool TQVNDiskPageManager::AddedPagesGoInPlace() const { return FIsOpened && QVNAddedPagesInPlace(); }

// Returns the switch itself, one for the whole process: assigning to the result changes it for
// every page manager.
bool& QVNAddedPagesInPlace() {
    static bool on = true;
    return on;
}

// The result points to Bytes in a plain database and into Scratch otherwise, so it lasts only as
// long as that buffer is left alone. Bytes itself is never changed.
const uint8_t* TQVNDiskPageManager::SealSpilledPage(int32_t PageNo, const uint8_t* Bytes, bool EncryptionEnabled,
                                                    std::vector<uint8_t>& Scratch) {
    if (!Encrypted()) return Bytes;
    Scratch.assign(Bytes, Bytes + FPageSize);
    // One form is that of a page in the database file, with a plain header and a CRC. The other
    // enciphers the page whole, header included, and carries no CRC set here.
    if (SpillSealsForWrite(EncryptionEnabled)) {
        EncipherPageData(PageNo, Scratch.data());
    } else if (!EncryptBuffer(FPassword.CryptoAlgorithm, Scratch.data(), FPageSize, FPassword.Password)) {
        throw EQVNException(10469, "Cannot encrypt page. PageNo: %d", {PageNo});
    }
    return Scratch.data();
}

// Undoes SealSpilledPage in place and must be given the same EncryptionEnabled, which decides
// where the cipher text begins. The CRC is compared only in the form that has one.
void TQVNDiskPageManager::OpenSpilledPage(int32_t PageNo, uint8_t* Bytes, bool EncryptionEnabled) {
    if (!Encrypted()) return;
    const bool sealedForWrite = SpillSealsForWrite(EncryptionEnabled);
    uint8_t* ciphered = sealedForWrite ? Bytes + FPageHeaderSize : Bytes;
    const int32_t count = sealedForWrite ? FPageDataSize : FPageSize;
    if (!DecryptBuffer(FPassword.CryptoAlgorithm, ciphered, count, FPassword.Password) ||
        (sealedForWrite && CalculateCRC32(0, ciphered, count) != ReadPageHeader(Bytes).CRC32))
        throw EQVNException(10487, "Spilled page %d does not read back as it was written", {PageNo});
}

// Reads 4 bytes instead of the page; they are readable in an encrypted database too, because page
// headers stay plain. Any failure, such as a page behind the end of the file, is answered with
// kPageFreedState and not raised.
int32_t TQVNDiskPageManager::InternalReadPageState(int32_t PageNo) {
    if (!FMultiUser) return kPageFreedState;
    try {
        uint8_t b[4];
        TDesignTimeBracket bracket(*FDatabaseFile);
        FDatabaseFile->ReadBufferFully(b, 4, GetPageOffset(PageNo) + QVNPageHeaderLayout::State, 20197);
        return ReadUnaligned<int32_t>(b);
    } catch (...) {
        return kPageFreedState;
    }
}

void TQVNDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t PageState) {
    // The page's old bytes have to be kept before even these 4 change, or a commit taken back
    // would leave the new state on an old page.
    JournalPage(PageNo);
    ForgetSystemPages(PageNo);
    uint8_t b[4];
    WriteUnaligned<int32_t>(b, PageState);
    TDesignTimeBracket bracket(*FDatabaseFile);
    FDatabaseFile->WriteBuffer(b, 4, GetPageOffset(PageNo) + QVNPageHeaderLayout::State, 20198);
}

void TQVNDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
    // Added in 32 bits: an offset of 65000 and a count of 1000 give 66000 and are refused, where a
    // 16-bit sum would come out as 464 and pass. An end equal to the page size is allowed.
    if (int32_t(Offset) + Count > FPageSize)
        throw EQVNException(10476, "Error - invalid page offset = %d, page size = %d",
                            {int32_t(Offset) + Count, int32_t(FPageSize)});
    TDesignTimeBracket bracket(*FDatabaseFile);
    FDatabaseFile->ReadBufferFully(Buffer, Count, GetPageOffset(PageNo) + Offset, 10474);
}

// The bytes go to disk as given: they are not encrypted, and the page's state and CRC are not
// brought up to date.
void TQVNDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
    if (int32_t(Offset) + Count > FPageSize)
        throw EQVNException(10477, "Error - invalid page offset = %d, page size = %d",
                            {int32_t(Offset) + Count, int32_t(FPageSize)});
    ForgetSystemPages(PageNo);
    TDesignTimeBracket bracket(*FDatabaseFile);
    FDatabaseFile->WriteBuffer(Buffer, Count, GetPageOffset(PageNo) + Offset, 10475);
}

// ---------------------------------------------------------------------------
// Locks

bool TQVNDiskPageManager::LockOneByte(int64_t Offset) {
    TDesignTimeBracket bracket(*FDatabaseFile);
    return FDatabaseFile->LockByte(Offset, 1);
}

bool TQVNDiskPageManager::UnlockOneByte(int64_t Offset) {
    TDesignTimeBracket bracket(*FDatabaseFile);
    return FDatabaseFile->UnlockByte(Offset, 1);
}

// Each purpose has a byte of its own, so holding the free space lock does not keep others from the
// table lock or the header lock.
bool TQVNDiskPageManager::LockFreeSpaceManager() { return LockOneByte(FOffsetToLockedBytes + kFSMByte); }
bool TQVNDiskPageManager::UnlockFreeSpaceManager() { return UnlockOneByte(FOffsetToLockedBytes + kFSMByte); }
bool TQVNDiskPageManager::LockTables() { return LockOneByte(FOffsetToLockedBytes + kTablesByte); }
bool TQVNDiskPageManager::UnlockTables() { return UnlockOneByte(FOffsetToLockedBytes + kTablesByte); }

// In design mode the answer is False even for an exclusive open, because the file is not held open
// all the time and others can get at it in between.
bool TQVNDiskPageManager::NoOtherWriter() const {
    return FDatabaseFile->ShareMode() == smExclusive && !IsDesignMode();
}

bool TQVNDiskPageManager::HeaderOnlyOurs() const {
    // Not before the open is done: the header's place may still change.
    return FJournalReady && NoOtherWriter();
}

// Wider than HeaderOnlyOurs: a single-user writer may also rely on the header it remembers. That
// is not enough to leave out the lock byte, for which LockDBHeader asks HeaderOnlyOurs.
bool TQVNDiskPageManager::HeaderWrittenOnlyHere() const {
    return HeaderOnlyOurs() || (FJournalReady && FSingleUserWriter && !FTakeBackPending && !IsDesignMode());
}

void TQVNDiskPageManager::SetSingleUserWriter(bool Value) {
    if (FSingleUserWriter == Value) return;
    FSingleUserWriter = Value;
    // What was known before may have been written by others since.
    FKnownHeaderValid = false;
    // The system pages kept in memory are in the same position as the header and are read again.
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->DiscardSystemPages();
}

// Counted, so calls may nest: the first takes the byte and the others just count. A failed try
// leaves the count at 0 and must not be followed by UnlockDBHeader; each True needs exactly one.
bool TQVNDiskPageManager::LockDBHeader() {
    if (FLockDBHeaderCount == 0) {
        // Every page added takes the header lock: where no other handle can
        // have the file open, nobody could ever wait for the byte, and the
        // two system calls per take are saved.
        FHeaderLockSkipped = HeaderOnlyOurs();
        if (!FHeaderLockSkipped && !LockOneByte(FOffsetToLockedBytes + kDBHeaderByte)) return false;
    }
    ++FLockDBHeaderCount;
    return true;
}

bool TQVNDiskPageManager::UnlockDBHeader() {
    // Only the call that matches the first lock goes on to the byte; inner ones report success
    // while the lock is still held.
    if (--FLockDBHeaderCount != 0) return true;
    // As it was taken: a byte locked before the file became ours alone is
    // unlocked, and one never locked is left alone.
    if (std::exchange(FHeaderLockSkipped, false)) return true;
    return UnlockOneByte(FOffsetToLockedBytes + kDBHeaderByte);
}

// The first byte of the stored id serves as its own lock, so taking an id does not hold up those
// who need the header.
bool TQVNDiskPageManager::LockLastObjectID() { return LockOneByte(FOffsetToLastObjectID); }
bool TQVNDiskPageManager::UnlockLastObjectID() { return UnlockOneByte(FOffsetToLastObjectID); }

bool TQVNDiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset) {
    return LockOneByte(GetPageOffset(PageNo) + Offset);
}

bool TQVNDiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset) {
    return UnlockOneByte(GetPageOffset(PageNo) + Offset);
}

bool TQVNDiskPageManager::LockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count) {
    TDesignTimeBracket bracket(*FDatabaseFile);
    return FDatabaseFile->LockByte(GetPageOffset(PageNo) + Offset, Count);
}

// Has to name the same range that LockPageRegion locked: on Windows part of a locked range cannot
// be released by itself.
bool TQVNDiskPageManager::UnlockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count) {
    TDesignTimeBracket bracket(*FDatabaseFile);
    return FDatabaseFile->UnlockByte(GetPageOffset(PageNo) + Offset, Count);
}

bool TQVNDiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
    TDesignTimeBracket bracket(*FDatabaseFile);
    return FDatabaseFile->IsByteLocked(GetPageOffset(PageNo) + Offset);
}

bool TQVNDiskPageManager::IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count) {
    TDesignTimeBracket bracket(*FDatabaseFile);
    return FDatabaseFile->IsRegionLocked(GetPageOffset(PageNo) + Offset, Count);
}

// ---------------------------------------------------------------------------
// Object ids

int32_t TQVNDiskPageManager::GetNextObjectID(int32_t, int32_t) {
    // Reads the last id, adds one and writes it back under the lock, so two processes never take
    // the same number from a writable file. The parameters have no part in it.
    if (!FIsOpened) throw EQVNException(30399, kNotOpened);
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS, [this] { return LockLastObjectID(); }))
        throw EQVNException(30401, "Cannot get NextObjectID. File area is Locked.");
    return RunWithFinish(
        [this] {
            TDesignTimeBracket bracket(*FDatabaseFile);
            uint8_t b[kLastObjectIDSize];
            FDatabaseFile->ReadBufferFully(b, kLastObjectIDSize, FOffsetToLastObjectID, 30400);
            const int32_t next = CheckedInt32(int64_t(ReadUnaligned<int32_t>(b)) + 1);
            // A file open for reading cannot store the new id, so sessions would all get the same
            // one. A random amount is added to make a clash less likely: a stored 41 gives 42 plus
            // that amount, and the file stays as it is.
            if (FDatabaseFile->AccessMode() != amReadWrite)
                return CheckedInt32(int64_t(next) + platform::RandomInt(10000));
            WriteUnaligned<int32_t>(b, next);
            FDatabaseFile->WriteBuffer(b, kLastObjectIDSize, FOffsetToLastObjectID, 30404);
            return next;
        },
        [this] { UnlockLastObjectID(); });
}

void TQVNDiskPageManager::InitObjectID(int32_t, int32_t) {
    const TQVNWaitSettings& waits = QVNWaitSettings();
    // Returns without an error when the lock cannot be had; the stored id is then left as it was.
    if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS, [this] { return LockLastObjectID(); }))
        return;
    RunWithFinish(
        [this] {
            if (FDatabaseFile->AccessMode() != amReadWrite) return;
            const uint8_t zero[kLastObjectIDSize] = {};
            TDesignTimeBracket bracket(*FDatabaseFile);
            // Stores the last id given out, not the next one: after this 0, GetNextObjectID
            // returns 1.
            FDatabaseFile->WriteBuffer(zero, kLastObjectIDSize, FOffsetToLastObjectID, 30406);
        },
        [this] { UnlockLastObjectID(); });
}
