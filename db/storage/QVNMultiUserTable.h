#pragma once
// What the session layer's cursor asks of a table whose records several
// processes share (the disk table kind): its table and record locks, the
// re-read of what other processes changed, and the release of the table
// object once its last cursor left. A table kind that has none of this is
// not one; the cursor then takes no locks.
#include <cstdint>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/storage/QVNDiskSystemFiles.h"

class TQVNMultiUserTable {
public:
    virtual ~TQVNMultiUserTable() = default;

    // False when the lock is not had after TryCount tries Delay ms apart;
    // True at once in single-user mode.
    virtual bool LockTable(int32_t SessionID, TQVNLockType LockType, int32_t TryCount, int32_t Delay,
                           bool AllowXIRWAfterSIRW) = 0;
    virtual bool UnlockTable(int32_t SessionID, TQVNLockType LockType, bool IgnoreIfNoLock) = 0;
    virtual bool LockRecord(int32_t SessionID, const TQVNPageItemID& RecordID, int32_t TryCount, int32_t Delay) = 0;
    virtual void UnlockRecord(int32_t SessionID, const TQVNPageItemID& RecordID) = 0;
    // Whether another session holds the record.
    virtual bool IsRecordLocked(int32_t SessionID, const TQVNPageItemID& RecordID) = 0;
    // Autoincrement values and record count as other processes left them.
    virtual void LoadMostUpdated(int32_t SessionID) = 0;
    virtual void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) = 0;
    // Frees the table object through its database object when no cursor has
    // it open; the caller must not use it afterwards.
    virtual void FreeIfNoCursorsConnected() = 0;
};
