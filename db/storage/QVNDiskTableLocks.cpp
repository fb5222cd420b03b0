// Table and record locks shared by all processes of a database file: the
// locks file of a table (one byte per session and lock type, one record id
// cell per session) and the lock manager that places them for the sessions
// of this process.
#include <climits>
#include <functional>
#include <mutex>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Clock.h"
#include "platform/os/Random.h"
#include "platform/os/Sleep.h"

namespace {

// Byte rows of the lock types IS .. U, then the record id cells.
constexpr int32_t kLockByteRows = 6;
// Each session costs one byte in each of the six rows plus one cell, so the file grows linearly
// with the session count. With 10 sessions the rows fill bytes 0 to 59 and the cells start at 60.
constexpr int32_t kLocksFileBytesPerSession = kLockByteRows + kPageItemIDSize;

[[noreturn]] void RaiseNilPointer(int32_t Code) { throw EQVNException(Code, "Nil pointer occured"); }

[[noreturn]] void RaiseSessionOutOfRange() {
    throw EQVNException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of allowed connections");
}

// A lock type read from a caller outside the enumeration would index past
// the compatibility table.
void CheckLockType(TQVNLockType LockType, int32_t Code, const char* Text) {
    if (LockType > ltX) throw EQVNException(Code, Text);
}

void CheckLockType(TQVNLockType LockType) { CheckLockType(LockType, 20203, "Cannot set table lock"); }

// Held selects the row of the table and Requested the column. Keep the argument order: the two
// directions are separate entries and need not agree.
bool Compatible(TQVNLockType Held, TQVNLockType Requested) { return kQVNLockCompatibility[Held][Requested] != 0; }

// Adds to Found every byte of [First, First + Count) that is locked, with
// one region query per half that holds any: a few queries for a few locked
// bytes instead of one per byte.
void CollectLockedBytes(TQVNInternalDBDirectAccessFile& File, int32_t First, int32_t Count,
                        std::vector<int32_t>& Found) {
    // A free region ends the search at once, and a zero count stops it before the file is asked.
    if (Count <= 0 || !File.IsRegionLocked(First, Count)) return;
    if (Count == 1) {
        Found.push_back(First);
        return;
    }
    // With 8 bytes and only byte 5 locked, the regions asked are 0-7, 0-3, 4-7, 4-5, 4, 5 and 6-7.
    // An odd count gives the larger part to the second half (5 splits into 2 and 3). Found is
    // filled in ascending order.
    const int32_t half = Count / 2;
    CollectLockedBytes(File, First, half, Found);
    CollectLockedBytes(File, First + half, Count - half, Found);
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks file

TQVNTableLocksFile::TQVNTableLocksFile(TQVNDiskPageManager* PageManager) : LPageManager(PageManager) {}

TQVNTableLocksFile::~TQVNTableLocksFile() = default;

int32_t TQVNTableLocksFile::CreateFile(int32_t AMaxSessionCount) {
    // The limit is a division so that the test itself cannot overflow. It keeps the file size plus
    // its header within int32_t, which the byte offsets computed from the session count rely on.
    if (AMaxSessionCount <= 0 || AMaxSessionCount > (INT32_MAX - kInternalFileHeaderSize) / kLocksFileBytesPerSession)
        RaiseSessionOutOfRange();
    // An open file refuses (20157) and stays as it is.
    if (FHandle) FHandle->CreateFile(kLocksFileBytesPerSession * AMaxSessionCount);
    // The new file is built in a local handle and moved into the member only after its creation
    // succeeded. An exception on the way leaves this object without a handle and with its old
    // session count.
    auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
    handle->CreateFile(kLocksFileBytesPerSession * AMaxSessionCount);
    FHandle = std::move(handle);
    FMaxSessionCount = AMaxSessionCount;
    return FHandle->StartPageNo();
}

// The session count is not stored as such; it follows from the size of the file. The members
// change only after the open succeeded, so a failed open keeps the previous handle.
void TQVNTableLocksFile::OpenFile(int32_t AStartPageNo) {
    auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
    handle->OpenFile(AStartPageNo);
    const int32_t size = handle->GetSize();
    // The chain check of the open has seen pages for the stored size, so
    // every byte of M sessions lies inside the file.
    FMaxSessionCount = size > 0 ? size / kLocksFileBytesPerSession : 0;
    FHandle = std::move(handle);
}

// Takes the size from the remembered chain instead of asking the opened file, so the chain has to
// describe the file as it is now.
void TQVNTableLocksFile::OpenKnownChain(const TQVNKnownChain& Chain) {
    auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
    handle->OpenKnownChain(Chain);
    FMaxSessionCount = Chain.StoredSize > 0 ? Chain.StoredSize / kLocksFileBytesPerSession : 0;
    FHandle = std::move(handle);
}

// Counterpart of OpenKnownChain: the stored size is rebuilt as session count times bytes per
// session, so dividing it again on reopening yields exactly the same session count.
TQVNKnownChain TQVNTableLocksFile::Chain() const {
    if (!FHandle) RaiseNilPointer(10483);
    TQVNKnownChain Chain;
    Chain.StartPageNo = FHandle->StartPageNo();
    Chain.StoredSize = FMaxSessionCount * kLocksFileBytesPerSession;
    Chain.FileSize = FHandle->FileSize();
    Chain.Pages.Assign(FHandle->FilePages());
    return Chain;
}

// The count goes to zero together with the handle, so CheckSessionID refuses every ID while no
// file is open.
void TQVNTableLocksFile::CloseFile() {
    FHandle.reset();
    FMaxSessionCount = 0;
}

void TQVNTableLocksFile::DeleteFile() {
    if (!FHandle) RaiseNilPointer(10483);
    // If the deletion throws, CloseFile is not reached and the object stays open.
    FHandle->DeleteFile(-1);
    CloseFile();
}

int32_t TQVNTableLocksFile::GetStartPageNo() const {
    if (!FHandle) RaiseNilPointer(10483);
    return FHandle->StartPageNo();
}

// This lock has two uses in the manager: held briefly it guards a check followed by a change of
// bytes, and held on after LockTable it is the X lock itself.
bool TQVNTableLocksFile::LockFile() {
    if (!FHandle) RaiseNilPointer(10483);
    return FHandle->LockFile();
}

bool TQVNTableLocksFile::UnlockFile() {
    if (!FHandle) RaiseNilPointer(10483);
    return FHandle->UnlockFile();
}

void TQVNTableLocksFile::CheckSessionID(int32_t SessionID) const {
    if (SessionID < 0 || SessionID >= FMaxSessionCount) RaiseSessionOutOfRange();
}

// The byte of a session is type times session count plus session ID: in a file for 10 sessions,
// session 3 has byte 23 in row 2. X has no row, so it is answered with false here and the manager
// represents it by the file lock.
bool TQVNTableLocksFile::LockTable(int32_t SessionID, TQVNLockType LockType) {
    if (!FHandle) RaiseNilPointer(10489);
    CheckSessionID(SessionID);
    CheckLockType(LockType);
    if (LockType == ltX) return false;
    return FHandle->LockByte(LockType * FMaxSessionCount + SessionID);
}

bool TQVNTableLocksFile::UnlockTable(int32_t SessionID, TQVNLockType LockType) {
    if (!FHandle) RaiseNilPointer(10494);
    CheckSessionID(SessionID);
    CheckLockType(LockType, 20204, "Cannot unlock table");
    if (LockType == ltX) return false;
    return FHandle->UnlockByte(LockType * FMaxSessionCount + SessionID);
}

// Asks for the row in two parts, leaving out the session's own byte. For session 3 of 10 these are
// the 3 bytes before it and the 6 bytes after it. The first session has an empty first part, the
// last session an empty second one.
bool TQVNTableLocksFile::IsTableLockedByAnyOtherSession(int32_t SessionID, TQVNLockType LockType) {
    if (!FHandle) RaiseNilPointer(10490);
    CheckSessionID(SessionID);
    CheckLockType(LockType);
    if (LockType == ltX) return false;
    const int32_t row = LockType * FMaxSessionCount;
    return FHandle->IsRegionLocked(row, SessionID) ||
           FHandle->IsRegionLocked(row + SessionID + 1, FMaxSessionCount - SessionID - 1);
}

// The answer holds only as long as no other session can change its bytes. A caller that wants to
// act on it has to hold the file lock from before this call until its own byte is set, as the
// manager's LockTable does.
bool TQVNTableLocksFile::IsTableLockAllowed(int32_t SessionID, TQVNLockType LockType, bool AllowXIRWAfterSIRW) {
    if (!FHandle) RaiseNilPointer(10490);
    CheckSessionID(SessionID);
    CheckLockType(LockType);
    // The rows of held types the request must find free of other sessions'
    // bytes (X has none: its holder keeps the file lock instead).
    auto mustProbe = [&](int k) {
        const auto held = static_cast<TQVNLockType>(k);
        // With AllowXIRWAfterSIRW, a request for XIRW ignores SIRW bytes of other sessions; every
        // other conflicting row is still asked.
        return !Compatible(held, LockType) && !(AllowXIRWAfterSIRW && LockType == ltXIRW && held == ltSIRW);
    };
    // Neighbouring rows are asked as one region first: free, no session
    // holds a byte there; only a locked region needs the rows asked around
    // the session's own bytes.
    for (int first = ltIS; first < kLockByteRows; ++first) {
        if (!mustProbe(first)) continue;
        int last = first;
        while (last + 1 < kLockByteRows && mustProbe(last + 1)) ++last;
        // This region includes the session's own bytes, so a locked answer is not yet a refusal.
        // The rows are then asked one by one without them.
        if (FHandle->IsRegionLocked(first * FMaxSessionCount, (last - first + 1) * FMaxSessionCount))
            for (int k = first; k <= last; ++k)
                if (IsTableLockedByAnyOtherSession(SessionID, static_cast<TQVNLockType>(k))) return false;
        first = last;
    }
    return true;
}

// The cell holds the page number in its first four bytes and the item number in the next two;
// IsRecordLockedByAnyOtherSession reads the same layout. There is no handle check here, so the
// file must already be open.
void TQVNTableLocksFile::WriteRecordID(int32_t SessionID, const TQVNPageItemID& RecordID) {
    uint8_t cell[kPageItemIDSize];
    WriteUnaligned<int32_t>(cell, RecordID.PageNo);
    WriteUnaligned<uint16_t>(cell + 4, RecordID.ItemNo);
    FHandle->WriteBuffer(cell, kPageItemIDSize, kLockByteRows * FMaxSessionCount + kPageItemIDSize * SessionID);
}

bool TQVNTableLocksFile::LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID) {
    if (!FHandle) RaiseNilPointer(10491);
    CheckSessionID(SessionID);
    // A session has a single U byte and a single cell per table, and can therefore protect one
    // record of a table at a time.
    const int32_t recordByte = ltU * FMaxSessionCount + SessionID;
    // The byte comes first, so a refused lock leaves the cell untouched. Until the cell is written
    // the byte still goes with the old record ID; the manager runs both steps under the file lock,
    // which keeps other sessions' record lock attempts out of that gap.
    if (!FHandle->LockByte(recordByte)) return false;
    try {
        WriteRecordID(SessionID, RecordID);
    } catch (...) {
        // A locked byte naming a stale record would protect the wrong one.
        FHandle->UnlockByte(recordByte);
        throw;
    }
    return true;
}

// The record ID is not needed, since the session's one U byte stands for whatever its cell names.
// The cell keeps its old content, which does no harm because cells are read only for locked bytes.
bool TQVNTableLocksFile::UnlockRecord(int32_t SessionID, const TQVNPageItemID&) {
    if (!FHandle) RaiseNilPointer(10492);
    CheckSessionID(SessionID);
    return FHandle->UnlockByte(ltU * FMaxSessionCount + SessionID);
}

bool TQVNTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t SessionID, const TQVNPageItemID& RecordID) {
    if (!FHandle) RaiseNilPointer(10493);
    CheckSessionID(SessionID);
    const int32_t row = ltU * FMaxSessionCount;
    std::vector<int32_t> locked;
    CollectLockedBytes(*FHandle, row, FMaxSessionCount, locked);
    for (const int32_t byte : locked) {
        if (byte == row + SessionID) continue;
        uint8_t cell[kPageItemIDSize];
        // The offset of a locked byte within its row is the ID of the session holding it, and this
        // selects the cell to compare.
        FHandle->ReadBuffer(cell, kPageItemIDSize, kLockByteRows * FMaxSessionCount + kPageItemIDSize * (byte - row));
        if (ReadUnaligned<int32_t>(cell) == RecordID.PageNo && ReadUnaligned<uint16_t>(cell + 4) == RecordID.ItemNo)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Lock list of a session

int32_t TQVNTableLockList::Find(TQVNLockType LockType, int32_t LocksFilePageNo) const {
    // Lock type and start page of the locks file together form the key. AddLock counts repeated
    // requests instead of appending them, so at most one item can match.
    for (size_t i = 0; i < FLockList.size(); ++i)
        if (FLockList[i].LockType == LockType && FLockList[i].LocksFilePageNo == LocksFilePageNo)
            return static_cast<int32_t>(i);
    return -1;
}

void TQVNTableLockList::AddLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool HasPhysicalLock,
                                bool IsXIRWAfterSIRWAllowed) {
    const int32_t i = Find(LockType, LocksFilePageNo);
    if (i >= 0) {
        // A repeated lock only raises the count. HasPhysicalLock and IsXIRWAfterSIRWAllowed keep
        // the values of the first request, whatever this call passes.
        ++FLockList[static_cast<size_t>(i)].Count;
        return;
    }
    FLockList.push_back({LockType, LocksFilePageNo, 1, HasPhysicalLock, IsXIRWAfterSIRWAllowed});
}

// HasPhysicalLock tells the caller whether a lock in the file now has to be released. It is true
// only when the item leaves the list and had such a lock; going from count 3 to 2 gives false.
void TQVNTableLockList::RemoveLock(TQVNLockType LockType, int32_t LocksFilePageNo, bool& HasPhysicalLock,
                                   bool IgnoreCount) {
    const int32_t i = Find(LockType, LocksFilePageNo);
    if (i < 0) throw EQVNException(20202, "Cannot remove table lock. Lock not found");
    TQVNTableLockItem& item = FLockList[static_cast<size_t>(i)];
    if (--item.Count > 0 && !IgnoreCount) {
        HasPhysicalLock = false;
        return;
    }
    // Read before the erase, because item refers into the vector and is no longer valid
    // afterwards.
    HasPhysicalLock = item.HasPhysicalLock;
    FLockList.erase(FLockList.begin() + i);
}

bool TQVNTableLockList::LockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const {
    return Find(LockType, LocksFilePageNo) >= 0;
}

// Matches only if the lock was first listed with the same IsXIRWAfterSIRWAllowed value. LockRecord
// uses this to tell the two kinds of XIRW apart.
bool TQVNTableLockList::LockExists(TQVNLockType LockType, int32_t LocksFilePageNo, bool IsXIRWAfterSIRWAllowed) const {
    const int32_t i = Find(LockType, LocksFilePageNo);
    return i >= 0 && FLockList[static_cast<size_t>(i)].IsXIRWAfterSIRWAllowed == IsXIRWAfterSIRWAllowed;
}

// A lock of the same type does not count, but a different type with the same compatibilities does,
// since the comparison includes equality.
bool TQVNTableLockList::StrongerLockExists(TQVNLockType LockType, int32_t LocksFilePageNo) const {
    for (const TQVNTableLockItem& item : FLockList)
        if (item.LocksFilePageNo == LocksFilePageNo && item.LockType != LockType &&
            IsLockStrongerOrEqual(item.LockType, LockType))
            return true;
    return false;
}

void TQVNTableLockList::SetPhysicalLock(int32_t ItemNo) { FLockList.at(static_cast<size_t>(ItemNo)).HasPhysicalLock = true; }

// LockType is the lock being released; the item qualifies if that lock covered it and it has no
// byte of its own yet.
bool TQVNTableLockList::IsWeakerNonPhysicalLock(int32_t ItemNo, TQVNLockType LockType) const {
    const TQVNTableLockItem& item = Item(ItemNo);
    return !item.HasPhysicalLock && IsLockStrongerOrEqual(LockType, item.LockType);
}

void TQVNTableLockList::CheckEmpty() const {
    if (!FLockList.empty()) throw EQVNException(20201, "Some table locks still exist");
}

// A is at least as strong as B if everything A tolerates is tolerated by B too. If A goes only
// with IS, and B with IS and SIRW, A is the stronger; asked the other way round, SIRW gives false.
bool TQVNTableLockList::IsLockStrongerOrEqual(TQVNLockType A, TQVNLockType B) {
    CheckLockType(A);
    CheckLockType(B);
    for (int k = ltIS; k <= ltX; ++k) {
        const auto other = static_cast<TQVNLockType>(k);
        if (Compatible(A, other) && !Compatible(B, other)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Lock manager

namespace {

using TSection = std::unique_lock<std::recursive_mutex>;

// A pause of a wait: the manager's section is left for it when this call
// entered it, so that other sessions of the process can release meanwhile.
void Pause(TSection& Section, int32_t DelayMS) {
    if (!Section.owns_lock()) {
        platform::SleepMilliseconds(DelayMS);
        return;
    }
    // The mutex is recursive and this gives up one level of it. If a caller further up entered it
    // as well, other threads stay out during the sleep.
    Section.unlock();
    platform::SleepMilliseconds(DelayMS);
    Section.lock();
}

// Up to TryCount calls of Attempt until it answers True, each failed one
// followed by a pause (the last one too).
template <class Attempt>
bool Retry(TSection& Section, int32_t TryCount, int32_t DelayMS, Attempt&& Try) {
    // A count of zero or less gives false without a single attempt.
    for (int32_t i = 0; i < TryCount; ++i) {
        if (Try()) return true;
        Pause(Section, DelayMS);
    }
    return false;
}

// The locks file's file lock for one check-and-change. A session that holds
// X on the table already has it: taking it again through the same handle
// would be refused, and its own releases would wait for themselves.
class TLocksFileLock {
public:
    TLocksFileLock(TQVNTableLocksFile& File, bool HeldAsX) : FFile(File), FTaken(false), FHeld(HeldAsX) {
        // FHeld says that the file lock protects the caller, FTaken that this object has to
        // release it. With HeldAsX only the first is set, so the destructor leaves the session's X
        // lock alone.
        if (!FHeld) FHeld = FTaken = FFile.LockFile();
    }
    ~TLocksFileLock() {
        if (!FTaken) return;
        try {
            FFile.UnlockFile();
        } catch (...) {
            // The handle is gone; so is its lock.
        }
    }
    TLocksFileLock(const TLocksFileLock&) = delete;
    TLocksFileLock& operator=(const TLocksFileLock&) = delete;
    bool Held() const { return FHeld; }
    // The lock stays after this object: it has become the session's X lock.
    void Keep() { FTaken = false; }

private:
    TQVNTableLocksFile& FFile;
    bool FTaken;
    bool FHeld;
};

}  // namespace

TQVNDatabaseTableLockManager::TQVNDatabaseTableLockManager(int32_t MaxSessionCount, TQVNDiskPageManager* PageManager)
    : FMaxSessionCount(MaxSessionCount > 0 ? MaxSessionCount : 0), LPageManager(PageManager) {
    // All lists are created here and never replaced, so a reference from List stays valid while a
    // wait has left the section. A negative maximum becomes zero, and then every session ID is
    // refused.
    FSessionLockList.reserve(static_cast<size_t>(FMaxSessionCount));
    for (int32_t i = 0; i < FMaxSessionCount; ++i) FSessionLockList.push_back(std::make_unique<TQVNTableLockList>());
}

void TQVNDatabaseTableLockManager::Close() {
    std::lock_guard<std::recursive_mutex> section(FCSect);
    for (const auto& list : FSessionLockList) list->CheckEmpty();
}

TQVNTableLockList& TQVNDatabaseTableLockManager::List(int32_t SessionID) {
    if (SessionID < 0 || SessionID >= FMaxSessionCount) RaiseSessionOutOfRange();
    return *FSessionLockList[static_cast<size_t>(SessionID)];
}

const TQVNTableLockList& TQVNDatabaseTableLockManager::SessionLocks(int32_t SessionID) const {
    if (SessionID < 0 || SessionID >= FMaxSessionCount) RaiseSessionOutOfRange();
    return *FSessionLockList[static_cast<size_t>(SessionID)];
}

bool TQVNDatabaseTableLockManager::DatabaseOpenExclusively() const {
    return LPageManager != nullptr && LPageManager->Exclusive();
}

bool TQVNDatabaseTableLockManager::LockTable(int32_t SessionID, TQVNLockType LockType,
                                             TQVNTableLocksFile& TableLocksFile, int32_t ATryCount, int32_t ADelayMS,
                                             bool NoThreadLock, bool AllowXIRWAfterSIRW) {
    // In exclusive mode nothing is listed or locked. UnlockTable has to return early under the
    // same condition, or it would look for a lock that was never listed.
    if (DatabaseOpenExclusively()) return true;
    TSection section(FCSect, std::defer_lock);
    // NoThreadLock is for callers that are already inside the section, such as
    // AddRWLocksBeforeCommit. Pause then sleeps without leaving it.
    if (!NoThreadLock) section.lock();
    CheckLockType(LockType);
    TQVNTableLockList& list = List(SessionID);
    const int32_t table = TableLocksFile.GetStartPageNo();
    if (list.LockExists(LockType, table)) {
        // Unlike the other types, SIRW is not counted: a second request by the same session on the
        // same table is refused.
        if (LockType == ltSIRW) return false;
        list.AddLock(LockType, table, true, AllowXIRWAfterSIRW);
        return true;
    }
    if (list.StrongerLockExists(LockType, table)) {
        // The stronger lock already keeps others out, so this one is only listed. It gets its byte
        // from PlacePhysicalLocksForWeakerLocks when the stronger lock is released.
        list.AddLock(LockType, table, false, true);
        return true;
    }
    const int32_t halfDelay = ADelayMS > 0 ? ADelayMS / 2 : 0;
    for (int32_t i = 0; i < ATryCount; ++i) {
        {
            // The inner block ends before the pause, so the file lock is free while this session
            // sleeps. Otherwise the holder of the conflicting lock could not take it to release
            // its byte.
            TLocksFileLock fileLock(TableLocksFile, false);
            if (fileLock.Held() && TableLocksFile.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) {
                if (LockType != ltX && !TableLocksFile.LockTable(SessionID, LockType))
                    throw EQVNException(20203, "Cannot set table lock");
                list.AddLock(LockType, table, true, AllowXIRWAfterSIRW);
                // For X the file lock itself is the table lock and must outlive this block. It is
                // kept only after the item is listed, so an exception in AddLock still releases
                // it.
                if (LockType == ltX) fileLock.Keep();
                return true;
            }
        }
        // The random part keeps sessions that were refused together from retrying in step. A delay
        // of 100 gives a fixed 50 plus a random share based on 50.
        Pause(section, halfDelay + platform::RandomInt(halfDelay));
    }
    return false;
}

// Gives the session's covered locks bytes of their own before the covering lock of LockType goes.
// It looks only at the released type, so bytes are placed even if another strong lock of the
// session remains.
bool TQVNDatabaseTableLockManager::PlacePhysicalLocksForWeakerLocks(int32_t SessionID, TQVNLockType LockType,
                                                                    TQVNTableLocksFile& TableLocksFile,
                                                                    TSection& Section) {
    TQVNTableLockList& list = List(SessionID);
    const int32_t table = TableLocksFile.GetStartPageNo();
    auto placesHere = [&](int32_t i) {
        return list.Item(i).LocksFilePageNo == table && list.IsWeakerNonPhysicalLock(i, LockType);
    };
    bool anyToPlace = false;
    for (int32_t i = 0; i < list.Count() && !anyToPlace; ++i) anyToPlace = placesHere(i);
    // Nothing to place: the file lock would guard no change.
    if (!anyToPlace) return true;
    // UnlockTable has already taken the released item off the list, so an X being released shows
    // only in LockType. Its file lock is still held at this point.
    const bool heldAsX = LockType == ltX || list.LockExists(ltX, table);
    std::unique_ptr<TLocksFileLock> fileLock;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (!Retry(Section, waits.LockReleaseTryCount, waits.LockReleaseDelayMS, [&] {
            fileLock = std::make_unique<TLocksFileLock>(TableLocksFile, heldAsX);
            return fileLock->Held();
        }))
        return false;
    bool placed = true;
    for (int32_t i = 0; i < list.Count(); ++i) {
        if (!placesHere(i)) continue;
        placed = TableLocksFile.LockTable(SessionID, list.Item(i).LockType);
        list.SetPhysicalLock(i);
    }
    return placed;
}

bool TQVNDatabaseTableLockManager::UnlockTable(int32_t SessionID, TQVNLockType LockType,
                                               TQVNTableLocksFile& TableLocksFile, bool IgnoreIfNoLock,
                                               bool IgnoreCount) {
    if (DatabaseOpenExclusively()) return true;
    TSection section(FCSect);
    CheckLockType(LockType, 20204, "Cannot unlock table");
    TQVNTableLockList& list = List(SessionID);
    const int32_t table = TableLocksFile.GetStartPageNo();
    if (IgnoreIfNoLock && !list.LockExists(LockType, table)) return true;
    bool hasPhysicalLock = false;
    // The item leaves the list before anything is released in the file; if that release fails, it
    // is put back at the end.
    list.RemoveLock(LockType, table, hasPhysicalLock, IgnoreCount);
    if (!hasPhysicalLock) return true;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    // The order matters: the weaker locks get their bytes while the stronger lock still stands.
    // Released first, it would leave a gap in which another session could take a conflicting lock.
    // If the placing fails, the stronger lock is not released at all.
    const bool released = PlacePhysicalLocksForWeakerLocks(SessionID, LockType, TableLocksFile, section) &&
                          Retry(section, waits.LockReleaseTryCount, waits.LockReleaseDelayMS, [&] {
                              // X has no byte to clear, so giving back the file lock is the whole
                              // release.
                              if (LockType == ltX) return TableLocksFile.UnlockFile();
                              TLocksFileLock fileLock(TableLocksFile, list.LockExists(ltX, table));
                              if (!fileLock.Held()) return false;
                              if (!TableLocksFile.UnlockTable(SessionID, LockType))
                                  throw EQVNException(20204, "Cannot unlock table");
                              return true;
                          });
    if (!released) list.AddLock(LockType, table, true, true);
    return released;
}

bool TQVNDatabaseTableLockManager::LockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile,
                                              const TQVNPageItemID& RecordID, int32_t ATryCount, int32_t ADelayMS) {
    // The deadline is set before the section is entered, so waiting for other threads counts too.
    // 10 tries with a delay of 50 allow 500 ms; the 64-bit product cannot overflow.
    const int64_t deadline =
        platform::MonotonicMilliseconds() + int64_t(ADelayMS > 0 ? ADelayMS : 0) * (ATryCount > 0 ? ATryCount : 0);
    TSection section(FCSect);
    TQVNTableLockList& list = List(SessionID);
    const int32_t table = TableLocksFile.GetStartPageNo();
    // One record lock per session and table: a second request is refused, even for the same
    // record.
    if (list.LockExists(ltU, table)) return false;
    // An XIRW covers the record only if it was granted without the SIRW exception. With the
    // exception another session may hold SIRW on the table, so the record needs its own byte.
    if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
        // No byte now, but the cell names the record already: the byte is
        // placed when the covering lock goes, and from then on other
        // sessions must see which record it protects.
        TableLocksFile.WriteRecordID(SessionID, RecordID);
        list.AddLock(ltU, table, false, true);
        return true;
    }
    for (int32_t i = 0; i < ATryCount; ++i) {
        {
            TLocksFileLock fileLock(TableLocksFile, false);
            if (fileLock.Held() && !TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) {
                if (!TableLocksFile.LockRecord(SessionID, RecordID)) throw EQVNException(20205, "Cannot lock record");
                list.AddLock(ltU, table, true, true);
                return true;
            }
        }
        Pause(section, ADelayMS);
        // Checked after the pause, so the first attempt is made even if the deadline has passed
        // already.
        if (platform::MonotonicMilliseconds() > deadline) break;
    }
    return false;
}

bool TQVNDatabaseTableLockManager::UnlockRecord(int32_t SessionID, TQVNTableLocksFile& TableLocksFile,
                                                const TQVNPageItemID& RecordID) {
    TSection section(FCSect);
    TQVNTableLockList& list = List(SessionID);
    const int32_t table = TableLocksFile.GetStartPageNo();
    if (!list.LockExists(ltU, table)) return false;
    bool hasPhysicalLock = false;
    list.RemoveLock(ltU, table, hasPhysicalLock, false);
    if (!hasPhysicalLock) return true;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    const bool released = Retry(section, waits.LockReleaseTryCount, waits.LockReleaseDelayMS, [&] {
        TLocksFileLock fileLock(TableLocksFile, list.LockExists(ltX, table));
        if (!fileLock.Held()) return false;
        if (!TableLocksFile.UnlockRecord(SessionID, RecordID)) throw EQVNException(20206, "Cannot unlock record");
        return true;
    });
    // A byte still held stays listed: forgotten, it would keep the record
    // locked for every session until the process ends, and this session's
    // next record lock on the table would fail on its own byte.
    if (!released) list.AddLock(ltU, table, true, true);
    return released;
}

bool TQVNDatabaseTableLockManager::IsRecordLocked(int32_t SessionID, TQVNTableLocksFile& TableLocksFile,
                                                  const TQVNPageItemID& RecordID) {
    TSection section(FCSect);
    // Asked without the file lock, so the answer is a snapshot that another process may change at
    // once. Only LockRecord combines the check with the lock.
    return TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

std::vector<int32_t> TQVNDatabaseTableLockManager::TablesWith(const TQVNTableLockList& List, TQVNLockType LockType) {
    // The page numbers are copied out because the callers add and remove locks while they go
    // through the tables.
    std::vector<int32_t> tables;
    for (int32_t i = 0; i < List.Count(); ++i)
        if (List.Item(i).LockType == LockType) tables.push_back(List.Item(i).LocksFilePageNo);
    return tables;
}

// Adds RW to the tables where the session holds XIRW, all or nothing: the first refusal stops the
// loop, the RW locks are taken back and the answer is false.
bool TQVNDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t SessionID) {
    TSection section(FCSect);
    TQVNTableLockList& list = List(SessionID);
    if (list.Count() == 0) return true;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    bool refused = false;
    for (const int32_t table : TablesWith(list, ltXIRW)) {
        // A lock stronger than RW already covers the commit on this table.
        if (list.StrongerLockExists(ltRW, table)) continue;
        TQVNTableLocksFile work(LPageManager);
        work.OpenFile(table);
        if (!LockTable(SessionID, ltRW, work, waits.CommitLockTryCount, waits.CommitLockDelayMS, true, true)) {
            refused = true;
            break;
        }
    }
    if (!refused) return true;
    for (const int32_t table : TablesWith(list, ltRW)) {
        TQVNTableLocksFile work(LPageManager);
        work.OpenFile(table);
        UnlockTable(SessionID, ltRW, work, false, false);
        // An RW that is still listed was either counted more than once or could not be released.
        // The undo is then incomplete, which is reported as an exception instead of a plain
        // refusal.
        if (list.LockExists(ltRW, table)) throw EQVNException(20234, "Some table locks still exist");
    }
    return false;
}

bool TQVNDatabaseTableLockManager::AddSIRWLocksForLockedRecords(int32_t SessionID) {
    // Does not enter the section itself; ClearTransactionLocks calls it from inside.
    TQVNTableLockList& list = List(SessionID);
    const TQVNWaitSettings& waits = QVNWaitSettings();
    for (const int32_t table : TablesWith(list, ltU)) {
        // A session that already has its edit lock there keeps it: asking
        // again would be refused as a second SIRW.
        if (list.LockExists(ltSIRW, table)) continue;
        TQVNTableLocksFile work(LPageManager);
        work.OpenFile(table);
        if (!LockTable(SessionID, ltSIRW, work, waits.CommitLockTryCount, waits.CommitLockDelayMS, true, true))
            return false;
    }
    return true;
}

bool TQVNDatabaseTableLockManager::ClearTransactionLocks(int32_t SessionID) {
    TSection section(FCSect);
    TQVNTableLockList& list = List(SessionID);
    // This comes before any release, so a refusal returns with all transaction locks still in
    // place. An SIRW covered by a stronger XIRW or RW is only listed here and gets its byte when
    // that lock is released below.
    if (!AddSIRWLocksForLockedRecords(SessionID)) return false;
    // Each listed item once: one whose byte stays is put back by UnlockTable
    // and tried again at the session's next commit, rollback or disconnect.
    std::vector<std::pair<TQVNLockType, int32_t>> transactionLocks;
    // Collected first because UnlockTable erases items and may append them again, which would
    // upset a loop over the list itself.
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list.Item(i).LockType == ltXIRW || list.Item(i).LockType == ltRW)
            transactionLocks.emplace_back(list.Item(i).LockType, list.Item(i).LocksFilePageNo);
    for (const auto& [type, table] : transactionLocks) {
        TQVNTableLocksFile work(LPageManager);
        work.OpenFile(table);
        // The count is ignored, so one call ends the lock however often the transaction asked for
        // it.
        UnlockTable(SessionID, type, work, false, true);
    }
    return true;
}
