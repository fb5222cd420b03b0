// The database file: open modes, positioned I/O, byte-range locks, the
// re-open of a handle that stopped working and the signature search.
#include <cerrno>
#include <cstring>
#include <memory>

#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNDiskFile.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/FileRemoval.h"
#include "platform/os/Sleep.h"

namespace {

// Performs reads, writes, sizing, flushing and byte-range locks on a database file through one
// replaceable platform handle. An open or create call comes first and stores the name and modes,
// from which a lost handle can later be opened again. Operations are passed as lambdas to
// WithReopen, which retries once and keeps the first errno; the public methods turn that errno
// into an exception, a False or an answer struct. FIsOpened and FFile are separate states: after
// failed re-opens the file still counts as open while FFile is null, so the lambdas test the
// handle themselves. FPosition is kept here, since reads and writes pass their offset explicitly.
const char kReadFailed[] =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. "
    "ErrorMessage: %s";
const char kWriteFailed[] =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. "
    "ErrorMessage: %s";

// The array also holds a terminating zero, so comparisons use the 16 of kSignatureSize and not
// sizeof, which would be 17 and demand a zero byte after the signature.
const char kSignature[] = "QU0RVANEDATABASE";
constexpr int kSignatureSize = 16;
// A match is the signature followed by the header size 76 (a SmallInt).
constexpr int kMatchSize = kSignatureSize + 2;
constexpr int kSearchWindow = 10000;

std::string SystemMessage(int Error) { return std::strerror(Error); }

// smExclusive denies other opens both reading and writing, smShareDenyWrite denies them only
// writing, and smShareDenyNone denies nothing.
platform::ShareMode ShareOf(TQVNAccessMode Access, TQVNShareMode Share) {
    platform::ShareMode m;
    m.read = true;
    m.write = Access == amReadWrite;
    m.denyWrite = Share != smShareDenyNone;
    m.denyRead = Share == smExclusive;
    return m;
}

// P needs kMatchSize readable bytes, 16 of signature and 2 of size. The search tests every byte
// offset, so the number may sit at an odd address and is read unaligned.
bool IsMatch(const uint8_t* P) {
    return std::memcmp(P, kSignature, kSignatureSize) == 0 && ReadUnaligned<int16_t>(P + kSignatureSize) == 76;
}

// A buffer of the engine memory manager, given back on every path.
struct EngineBuffer {
    explicit EngineBuffer(int64_t Size) : data(static_cast<uint8_t*>(QVNMemoryManager().AllocMem(Size))) {}
    ~EngineBuffer() { QVNMemoryManager().FreeMem(data); }
    EngineBuffer(const EngineBuffer&) = delete;
    EngineBuffer& operator=(const EngineBuffer&) = delete;
    uint8_t* data;
};

}  // namespace

// The answer only decides whether LockAttempt sets FWasCriticalError; the retry in WithReopen does
// not depend on it.
bool IsCriticalIOError(int Error) {
    switch (Error) {
        case EBADF:
        case EIO:
        case ESTALE:
        case ENXIO:
        case ENODEV:
        case ENOTCONN:
        case ENOLCK: return true;
        default: return false;
    }
}

void TQVNDatabaseFile::CheckOpened(const char* OperationName) const {
    if (!FIsOpened) throw EQVNException(30376, "Cannot perform this operation (%s) on a closed file", {OperationName});
}

void TQVNDatabaseFile::CheckClosed(const char* OperationName) const {
    if (FIsOpened) throw EQVNException(30377, "Cannot perform this operation (%s) on a opened file", {OperationName});
}

// The generation goes up before the outcome is known, so a failed open counts as a change too. The
// old handle is released before the new one is asked for, so its share mode cannot stand in the
// way; after a failure FFile is therefore null.
bool TQVNDatabaseFile::OpenHandle(bool Create) {
    ++FHandleGeneration;
    FFile.reset();
    FOpenError = 0;
    FFile = platform::Files().Open(FFileName, ShareOf(FAccessMode, FShareMode), Create, FOpenError);
    return FFile != nullptr;
}

// Never answers 0. The lambdas return this value directly after a failure, and a 0 would make
// WithReopen take it for success.
int TQVNDatabaseFile::HandleError() const {
    if (!FFile) return EBADF;
    // A handle that failed without saying why still failed.
    return FFile->LastError() != 0 ? FFile->LastError() : EIO;
}

// Attempt may run twice, so it must be repeatable from its start. If the first run gives EIO and
// the second ESTALE, the caller sees EIO. An exception thrown inside Attempt passes straight
// through without a retry.
template <class F>
int TQVNDatabaseFile::WithReopen(F&& Attempt) {
    const int first = Attempt();
    if (first == 0) return 0;
    if (ReopenDatabaseFile() && Attempt() == 0) return 0;
    return first;
}

void TQVNDatabaseFile::CreateAndOpenFile(const std::string& FileName) {
    CheckClosed("CreateFile");
    if (FileName.empty()) throw EQVNException(30374, "Cannot create file with blank FileName");
    // The old file goes first, read-only or not, but not while another open
    // uses it: that one would keep writing to a file nobody else sees.
    {
        int error = 0;
        // The probe handle is a temporary that is gone at the end of this statement, so the file
        // is no longer held when it is removed. Any error but EACCES, such as a missing file, also
        // leads on to the removal.
        const bool unused = platform::Files().Open(FileName, ShareOf(amReadOnly, smExclusive), false, error) != nullptr;
        if (unused || error != EACCES) platform::RemoveFile(FileName);
    }
    // OpenHandle reads the name and modes from these fields, so they are set before the call. They
    // keep the new values even when the open fails.
    FFileName = FileName;
    FAccessMode = amReadWrite;
    FShareMode = smExclusive;
    if (!OpenHandle(true))
        throw EQVNException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                            {FileName, FOpenError, SystemMessage(FOpenError)});
    FPosition = 0;
    FIsOpened = true;
}

void TQVNDatabaseFile::OpenFile(const std::string& FileName, TQVNAccessMode AccessMode, TQVNShareMode ShareMode) {
    CheckClosed("OpenFile");
    // The enum's underlying type is unsigned, so testing the upper bound is enough to catch a
    // value cast from a bad number.
    if (AccessMode > amReadWrite) throw EQVNException(30366, "Unknown Access mode: '%d'", {int(AccessMode)});
    if (ShareMode > smShareDenyWrite) throw EQVNException(30367, "Unknown Share mode: '%d'", {int(ShareMode)});
    FFileName = FileName;
    FAccessMode = AccessMode;
    FShareMode = ShareMode;
    if (!OpenHandle(false))
        throw EQVNException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                            {FileName, FOpenError, SystemMessage(FOpenError)});
    FPosition = 0;
    FIsOpened = true;
}

// Name and modes stay stored, which lets OpenFileForDesignTime open the same file again.
void TQVNDatabaseFile::CloseFile() {
    CheckOpened("CloseFile");
    FFile.reset();
    FIsOpened = false;
}

void TQVNDatabaseFile::OpenFileForDesignTime() {
    // Nested design-time opens share one real open. When OpenFile throws, the count stays 0; after
    // two opens, only the second close reaches CloseFile.
    if (DesignOpenCount == 0) OpenFile(FFileName, FAccessMode, FShareMode);
    ++DesignOpenCount;
}

void TQVNDatabaseFile::CloseFileForDesignTime() {
    if (DesignOpenCount < 1) return;
    if (--DesignOpenCount == 0) CloseFile();
}

// Being able to read the size is the test for a working handle, so the retry after an ordinary
// failure runs on the same handle. A null handle skips both checks and goes straight to opening.
bool TQVNDatabaseFile::ReopenDatabaseFile() {
    if (FFile && FFile->Size() >= 0) return true;
    // The locks belong to the broken handle; a new one would silently hold none.
    if (FFile && FFile->HoldsRangeLocks()) return false;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    // The delay falls between tries only: a count of 3 sleeps twice. With a count of 0 nothing is
    // opened and the present handle stays. The open never creates, so a vanished file is not
    // replaced by an empty one.
    for (int32_t attempt = 0; attempt < waits.ReopenTryCount; ++attempt) {
        if (attempt > 0) platform::SleepMilliseconds(waits.ReopenDelayMS);
        if (OpenHandle(false)) {
            FWasCriticalError = false;
            return true;
        }
    }
    return false;
}

// Only records the position and makes no system call. A position beyond the end of the file is
// accepted.
bool TQVNDatabaseFile::TrySeek(int64_t Position) {
    CheckOpened("Seek");
    if (Position < 0) return false;
    FPosition = Position;
    return true;
}

void TQVNDatabaseFile::Seek(int32_t ErrorCode, int64_t Position) {
    // A refused position leaves FPosition alone, so the message shows both the wanted and the
    // current one. ErrorCode 0 selects 30372.
    if (TrySeek(Position)) return;
    throw EQVNException(ErrorCode == 0 ? 30372 : ErrorCode,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                        {Position, FFileName, FPosition, SizeForMessage()});
}

int64_t TQVNDatabaseFile::SizeForMessage() { return FFile ? FFile->Size() : -1; }

int64_t TQVNDatabaseFile::GetSize() {
    CheckOpened("GetSize");
    int64_t size = -1;
    const int error = WithReopen([&] {
        size = FFile ? FFile->Size() : -1;
        return size < 0 ? HandleError() : 0;
    });
    if (error != 0)
        throw EQVNException(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                            {FFileName, error, SystemMessage(error)});
    return size;
}

void TQVNDatabaseFile::SetSize(int64_t NewSize) {
    CheckOpened("SetSize");
    // Rejects a negative size before the file is touched, and leaves the position at the new end.
    Seek(0, NewSize);
    const int error = WithReopen([&] {
        if (!FFile) return EBADF;
        const int64_t size = FFile->Size();
        if (size < 0) return HandleError();
        // Growing reserves the blocks: a full disk shows here, before a
        // commit writes a page into them.
        const bool done = NewSize > size ? FFile->Allocate(NewSize) : FFile->Truncate(NewSize);
        return done ? 0 : HandleError();
    });
    if (error != 0)
        throw EQVNException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                            {FFileName, NewSize, error, SystemMessage(error)});
}

int64_t TQVNDatabaseFile::GetPosition() {
    CheckOpened("GetPosition");
    return FPosition;
}

void TQVNDatabaseFile::SetPosition(int64_t Position) {
    CheckOpened("SetPosition");
    Seek(0, Position);
}

// Reports I/O failures in the answer and throws only on a closed file. Asking for 100 bytes at 950
// in a 1000-byte file gives Got 50, no error and FPosition 1000.
TQVNReadAnswer TQVNDatabaseFile::Read(void* Buffer, int64_t Count, int64_t Position) {
    CheckOpened("ReadBuffer");
    TQVNReadAnswer answer;
    answer.Error = WithReopen([&] {
        answer.Got = 0;
        if (!TrySeek(Position) || Count < 0) return EINVAL;
        if (!FFile) return EBADF;
        const int64_t n = FFile->ReadAt(Buffer, Count, Position);
        // A count above what was asked for is treated as a failure, so callers can rely on Got
        // never exceeding their buffer.
        if (n < 0 || n > Count) return HandleError();
        answer.Got = n;
        FPosition = Position + n;
        return 0;
    });
    return answer;
}

bool TQVNDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position) {
    return !Read(Buffer, Count, Position).Failed();
}

int64_t TQVNDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode) {
    const TQVNReadAnswer answer = Read(Buffer, Count, Position);
    if (answer.Failed()) RaiseIO(ErrorCode, kReadFailed, Position, Count, answer.Error);
    return answer.Got;
}

void TQVNDatabaseFile::ReadBufferFully(void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode) {
    // The file ends before the bytes asked for: reported as "no data".
    if (ReadBuffer(Buffer, Count, Position, ErrorCode) != Count) RaiseIO(ErrorCode, kReadFailed, Position, Count, ENODATA);
}

// A retry writes the whole buffer again from Position, so whatever part the first try wrote is
// overwritten with the same bytes. A negative Position raises from Seek inside the attempt and is
// not retried.
void TQVNDatabaseFile::WriteBuffer(const void* Buffer, int64_t Count, int64_t Position, int32_t ErrorCode) {
    CheckOpened("WriteBuffer");
    const int error = WithReopen([&] {
        Seek(ErrorCode, Position);
        if (!FFile) return EBADF;
        // Fewer bytes than asked is a failure too: the rest never reached the file.
        if (FFile->WriteAt(Buffer, Count, Position) != Count) return HandleError();
        FPosition = Position + Count;
        return 0;
    });
    if (error != 0) RaiseIO(ErrorCode, kWriteFailed, Position, Count, error);
}

// Each round writes as many whole slices as the handle takes, then the failing one alone, then
// resumes behind it. With five slices of 4096 bytes from 0 and two taken, Position is 8192; the
// third is written alone, Whole becomes 3, and the next round starts at 12288 with two left.
void TQVNDatabaseFile::WriteSlices(const platform::WriteSlice* Slices, int64_t Count, int64_t Position,
                                   int32_t ErrorCode, int64_t& Whole) {
    // Cleared before the open check, so the caller finds 0 even when that check throws.
    Whole = 0;
    CheckOpened("WriteBuffer");
    while (Count > 0) {
        Seek(ErrorCode, Position);
        const int64_t whole = FFile ? FFile->WriteSlicesAt(Slices, Count, Position) : 0;
        for (int64_t i = 0; i < whole; ++i) Position += Slices[i].count;
        FPosition = Position;
        Whole += whole;
        Slices += whole;
        Count -= whole;
        if (Count == 0) return;
        // The slice that failed gets the one retry WriteBuffer would give it.
        const int first = FFile ? HandleError() : EBADF;
        const platform::WriteSlice failed = *Slices;
        // The errno was fetched before this call because a re-open discards the handle that holds
        // it.
        if (!ReopenDatabaseFile() || !FFile || FFile->WriteAt(failed.buffer, failed.count, Position) != failed.count)
            RaiseIO(ErrorCode, kWriteFailed, Position, failed.count, first);
        Position += failed.count;
        FPosition = Position;
        ++Whole;
        ++Slices;
        --Count;
    }
}

void TQVNDatabaseFile::RaiseIO(int32_t ErrorCode, const char* Message, int64_t Position, int64_t Count, int Error) {
    throw EQVNException(ErrorCode, Message,
                        {FFileName, Position, Count, FPosition, SizeForMessage(), Error, SystemMessage(Error)});
}

void TQVNDatabaseFile::FlushFileBuffers() {
    CheckOpened("FlushFileBuffers");
    const int error = WithReopen([&] { return FFile && FFile->DataSync() ? 0 : HandleError(); });
    if (error != 0)
        throw EQVNException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                            {FFileName, error, SystemMessage(error)});
}

bool TQVNDatabaseFile::LockAttempt(bool Lock, int64_t Offset, int32_t Count) {
    return WithReopen([&] {
        // In design mode an unlock is answered as done without reaching the handle.
        if (!Lock && IsDesignMode()) return 0;
        if (!FFile) return EBADF;
        const platform::LockAnswer a = Lock ? FFile->LockRange(Offset, Count) : FFile->UnlockRange(Offset, Count);
        if (a == platform::LockAnswer::Done) return 0;
        // A refusal is a nonzero errno as well, so WithReopen asks for the range once more,
        // without waiting, before the answer becomes False. It does not count as critical.
        if (a == platform::LockAnswer::Refused) return EAGAIN;
        const int error = HandleError();
        // The flag stays set until ReopenDatabaseFile opens a new handle; finding the present one
        // working does not clear it.
        if (IsCriticalIOError(error)) FWasCriticalError = true;
        // A lock that failed is not held, whatever the reason: answering True
        // would let two processes believe they hold the same byte.
        return error;
    }) == 0;
}

bool TQVNDatabaseFile::LockByte(int64_t Offset, int32_t Count) {
    CheckOpened("LockByte");
    return LockAttempt(true, Offset, Count);
}

bool TQVNDatabaseFile::UnlockByte(int64_t Offset, int32_t Count) {
    CheckOpened("UnlockByte");
    return LockAttempt(false, Offset, Count);
}

bool TQVNDatabaseFile::RangeLocked(int64_t Offset, int64_t Count) {
    bool locked = false;
    const int error = WithReopen([&] { return FFile && FFile->QueryRange(Offset, Count, locked) ? 0 : HandleError(); });
    // Unknown counts as locked: the caller then waits instead of trampling.
    return error != 0 || locked;
}

bool TQVNDatabaseFile::IsByteLocked(int64_t Offset) {
    CheckOpened("IsByteLocked");
    return RangeLocked(Offset, 1);
}

bool TQVNDatabaseFile::IsRegionLocked(int64_t Offset, int32_t Count) {
    CheckOpened("IsRegionLocked");
    return RangeLocked(Offset, Count);
}

bool TQVNDatabaseFile::FindSignature(int64_t& Offset) {
    // Read moves FPosition, so the caller's position is kept here and put back after the search,
    // found or not.
    const int64_t savedPosition = FPosition;
    EngineBuffer buffer(kSearchWindow);
    bool found = false;
    // A header at the very start is found by reading 18 bytes instead of a full window. A shorter
    // file fails the Got test, so unfilled buffer bytes are not compared.
    const TQVNReadAnswer first = Read(buffer.data, kMatchSize, 0);
    if (!first.Failed() && first.Got == kMatchSize && IsMatch(buffer.data)) {
        Offset = 0;
        found = true;
    }
    // Windows overlap by one match less a byte, so every position whose whole
    // match lies in the file is tested once, in file order.
    const int64_t size = found ? 0 : GetSize();
    // The step is 10000 - 17 = 9983. A full window tests offsets 0 to 9982, the last one ending at
    // byte 10000, and the next window begins at 9983, leaving no gap and no repeat.
    for (int64_t start = 0; !found && start < size; start += kSearchWindow - (kMatchSize - 1)) {
        const TQVNReadAnswer window = Read(buffer.data, kSearchWindow, start);
        if (window.Failed()) break;
        // Bounded by the bytes got, since the rest of the buffer may still hold data from the
        // previous window.
        for (int64_t p = 0; p + kMatchSize <= window.Got; ++p)
            if (IsMatch(buffer.data + p)) {
                Offset = start + p;
                found = true;
                break;
            }
        // A short window means the file ended inside it, so a further one could hold no whole
        // match.
        if (window.Got < kSearchWindow) break;
    }
    FPosition = savedPosition;
    return found;
}
