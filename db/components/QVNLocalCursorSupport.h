#pragma once
// Small pieces the local cursor's units share.
#include "db/storage/QVNBaseEngine.h"

namespace qvn_local {

// Holds a database object's critical section for a scope; nothing for nil.
class TSectionGuard {
public:
    explicit TSectionGuard(TQVNDatabaseData* databaseData) : FDatabaseData(databaseData) {
        if (FDatabaseData) FDatabaseData->Lock();
    }
    explicit TSectionGuard(TQVNDatabaseData& databaseData) : TSectionGuard(&databaseData) {}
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
    TRecordCopy(const uint8_t* source, int32_t size);
    ~TRecordCopy();
    TRecordCopy(const TRecordCopy&) = delete;
    TRecordCopy& operator=(const TRecordCopy&) = delete;

    void WriteBack(uint8_t* target) const;
    const uint8_t* Data() const { return FData; }

private:
    uint8_t* FData;
    int32_t FSize;
};

}  // namespace qvn_local
