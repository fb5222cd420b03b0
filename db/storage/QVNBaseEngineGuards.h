#pragma once
// Scope guards the table operations share: the table lock, a kept cursor
// position, swapped record buffers, a scratch record buffer, and the
// session a cursor stands for.
#include <cstdint>

#include "db/foundation/QVNBase.h"
#include "db/storage/QVNBaseEngine.h"

namespace qvn_storage {

// The table lock, released however the block is left.
class TTableLockGuard {
public:
    explicit TTableLockGuard(TQVNTableData& TableData) : FTableData(TableData) { FTableData.Lock(); }
    TTableLockGuard(const TTableLockGuard&) = delete;
    TTableLockGuard& operator=(const TTableLockGuard&) = delete;
    ~TTableLockGuard() { FTableData.Unlock(); }

private:
    TQVNTableData& FTableData;
};

// The cursor stands where it stood, whatever happens in between.
class TCursorPositionKeeper {
public:
    explicit TCursorPositionKeeper(TQVNCursor& Cursor) : FCursor(Cursor), FPosition(Cursor.SavePosition()) {}
    TCursorPositionKeeper(const TCursorPositionKeeper&) = delete;
    TCursorPositionKeeper& operator=(const TCursorPositionKeeper&) = delete;
    // Restoring only copies the saved flags and record id back.
    ~TCursorPositionKeeper() {
        FCursor.RestorePosition(FPosition);
        FCursor.FreePosition(FPosition);
    }

private:
    TQVNCursor& FCursor;
    uint8_t* FPosition;
};

// The cursor's current and edit record buffers trade places for the scope:
// an index's update steps, run this way, put back the entries of the record
// as it was (after the new ones were refused) or take the new ones out.
class TSwappedRecordBuffers {
public:
    explicit TSwappedRecordBuffers(TQVNCursor& Cursor) : FCursor(Cursor) { Swap(); }
    TSwappedRecordBuffers(const TSwappedRecordBuffers&) = delete;
    TSwappedRecordBuffers& operator=(const TSwappedRecordBuffers&) = delete;
    ~TSwappedRecordBuffers() { Swap(); }

private:
    void Swap() {
        uint8_t* Current = FCursor.FCurrentRecordBuffer;
        FCursor.FCurrentRecordBuffer = FCursor.FEditRecordBuffer;
        FCursor.FEditRecordBuffer = Current;
    }
    TQVNCursor& FCursor;
};

// A buffer of the cursor's record buffer size, freed however the block ends.
class TScratchRecordBuffer {
public:
    explicit TScratchRecordBuffer(TQVNCursor& Cursor) : FCursor(Cursor), FBuffer(Cursor.AllocateRecordBuffer()) {}
    TScratchRecordBuffer(const TScratchRecordBuffer&) = delete;
    TScratchRecordBuffer& operator=(const TScratchRecordBuffer&) = delete;
    ~TScratchRecordBuffer() { FCursor.FreeRecordBuffer(FBuffer); }
    uint8_t* Get() const { return FBuffer; }

private:
    TQVNCursor& FCursor;
    uint8_t* FBuffer;
};

// The cursor's session number; -2 where there is no cursor or session.
inline int32_t SessionIDOf(const TQVNCursor* Cursor) {
    return Cursor && Cursor->FSession ? Cursor->FSession->FSessionID : -2;
}

}  // namespace qvn_storage
