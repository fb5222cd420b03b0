#pragma once
// Small pieces the local cursor's units share.
#include "db/storage/QVNBaseEngine.h"

namespace qvn_local {

// Holds a database object's critical section for a scope; nothing for nil.
class TSectionGuard {
public:
    explicit TSectionGuard(TQVNDatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {
        if (FDatabaseData) FDatabaseData->Lock();
    }
    explicit TSectionGuard(TQVNDatabaseData& DatabaseData) : TSectionGuard(&DatabaseData) {}
    ~TSectionGuard() {
        if (FDatabaseData) FDatabaseData->Unlock();
    }
    TSectionGuard(const TSectionGuard&) = delete;
    TSectionGuard& operator=(const TSectionGuard&) = delete;

private:
    TQVNDatabaseData* FDatabaseData;
};

// A scratch copy of a record buffer from the engine's memory manager,
// freed on every path.
class TRecordCopy {
public:
    TRecordCopy(const uint8_t* Source, int32_t Size);
    ~TRecordCopy();
    TRecordCopy(const TRecordCopy&) = delete;
    TRecordCopy& operator=(const TRecordCopy&) = delete;

    void WriteBack(uint8_t* Target) const;
    const uint8_t* Data() const { return FData; }

private:
    uint8_t* FData;
    int32_t FSize;
};

}  // namespace qvn_local
