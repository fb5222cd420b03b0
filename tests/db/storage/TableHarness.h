#pragma once
// Drives the table layer the way the local cursor will: a cursor whose
// fields are set by hand and which reads through the table's slots, a
// session whose commit and rollback reach its database object, and engine
// services that make such cursors for index builds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNScanConditions.h"
#include "db/storage/QVNBaseEngine.h"

namespace harness {

// Commit and Rollback end the transaction through the database object.
class TestSession : public TQVNBaseSession {
public:
    explicit TestSession(TQVNDatabaseData* databaseData = nullptr, int32_t sessionID = 0)
        : FDatabaseData(databaseData) {
        FSessionID = sessionID;
    }
    void StartTransaction() override { FInTransaction = true; }
    void Commit(bool doFlushBuffers) override {
        if (FDatabaseData) FDatabaseData->Commit(FSessionID, doFlushBuffers);
        FInTransaction = false;
    }
    void Rollback() override {
        if (FDatabaseData) FDatabaseData->Rollback(FSessionID);
        FInTransaction = false;
    }

private:
    TQVNDatabaseData* FDatabaseData;
};

// Record buffers have the table's record layout followed by the 6-byte
// record id (the bookmark). Attach opens the table for the cursor; the
// cursor starts before the first record.
class HarnessCursor : public TQVNCursor {
public:
    explicit HarnessCursor(TQVNBaseSession& session, const std::string& tableName = std::string()) {
        FSession = &session;
        FTableName = tableName;
        FIndexPositionCache = std::make_unique<TQVNIndexPositionCache>();
        FirstPosition = true;
    }
    HarnessCursor(TQVNTableData& table, TQVNBaseSession& session) : HarnessCursor(session, table.TableName()) {
        Attach(table);
    }
    ~HarnessCursor() override {
        if (FTable && FIsOpen) {
            try {
                FTable->CloseTable(*this);
            } catch (...) {
            }
        }
        for (uint8_t*& buffer : FOwnedBuffers) FreeRecordBuffer(buffer);
    }

    void Attach(TQVNTableData& table) {
        FTable = &table;
        // A table kept in a file learns its fields when it is opened.
        const bool openFirst = !table.FieldManager();
        // A failed open may leave the cursor listed: its close takes it out.
        FIsOpen = true;
        if (openFirst) table.OpenTable(*this);
        table.InitCursorLayout(*this);
        FBookmarkOffset = FRecordSize;
        FRecordBufferSize = FRecordSize + 6;
        FKeyBufferSize = FRecordBufferSize;
        if (FTable->FieldManager()) FFieldDefs.Assign(FTable->FieldManager()->FieldDefs());
        if (!FCurrentRecordBuffer) FCurrentRecordBuffer = NewBuffer();
        if (!openFirst) table.OpenTable(*this);
    }
    TQVNTableData& Table() const {
        if (!FTable) throw std::logic_error("harness cursor without a table");
        return *FTable;
    }

    TQVNGetRecordResult GetRecordBuffer(TQVNGetRecordMode mode) override {
        return Table().GetRecordBuffer(*this, mode);
    }
    int64_t GetRecordCount() override { return Table().GetRecordCount(*this); }
    void SetRecNo(int64_t value) override { Table().SetRecNo(*this, value); }
    int64_t GetRecNo() override { return Table().GetRecNo(*this); }
    void InternalFirst() override {
        FirstPosition = true;
        LastPosition = false;
    }
    void InternalLast() override {
        FirstPosition = false;
        LastPosition = true;
    }

    // A bitmap of the cursor's own, as the local cursor keeps one.
    TQVNRecordBitmap& UseBitmap() {
        FBitmap = std::make_unique<TQVNRecordBitmap>(&Table());
        FRecordBitmap = FBitmap.get();
        return *FBitmap;
    }
    // A buffer of the cursor's record buffer size (edit, key, range
    // buffers), freed with the cursor.
    uint8_t* NewBuffer() {
        FOwnedBuffers.push_back(AllocateRecordBuffer());
        return FOwnedBuffers.back();
    }

private:
    TQVNTableData* FTable = nullptr;
    std::vector<uint8_t*> FOwnedBuffers;
    std::unique_ptr<TQVNRecordBitmap> FBitmap;
};

// The field BLOB stream a cursor gets: reads and writes go to the
// compressed BLOB stream it wraps, and a write marks it modified.
class HarnessBLOBStream : public TQVNBaseBLOBStream {
public:
    explicit HarnessBLOBStream(std::unique_ptr<TQVNCompressedBLOBStream> stream) : FStream(std::move(stream)) {}
    TQVNCompressedBLOBStream* TemporaryStream() const override { return FStream.get(); }
    int32_t Read(void* buffer, int32_t count) override { return FStream->Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        SetModified(true);
        return FStream->Write(buffer, count);
    }
    int64_t Seek(int64_t offset, platform::SeekOrigin origin) override { return FStream->Seek(offset, origin); }
    int64_t GetSize() override { return FStream->GetSize(); }
    void SetSize(int64_t newSize) override {
        SetModified(true);
        FStream->SetSize(newSize);
    }

private:
    std::unique_ptr<TQVNCompressedBLOBStream> FStream;
};

// Makes harness cursors for the index builds of the storage engine.
class HarnessServices : public TQVNLocalEngineServices {
public:
    std::unique_ptr<TQVNCursor> CreateLocalCursor(TQVNBaseSession& session, const std::string& tableName) override {
        ++cursorsMade;
        return std::make_unique<HarnessCursor>(session, tableName);
    }
    void OpenTable(TQVNCursor& cursor, TQVNTableData& tableData) override {
        static_cast<HarnessCursor&>(cursor).Attach(tableData);
    }
    std::unique_ptr<TQVNBaseBLOBStream> CreateBLOBStream(std::unique_ptr<TQVNCompressedBLOBStream> temporaryStream,
                                                         TQVNCursor&, TQVNBLOBOpenMode, int32_t) override {
        return std::make_unique<HarnessBLOBStream>(std::move(temporaryStream));
    }

    int cursorsMade = 0;
};

// Installs the services for a scope and puts back what was there.
class ScopedHarnessServices {
public:
    ScopedHarnessServices() : FPrevious(QVNLocalEngineServices()) { SetQVNLocalEngineServices(&services); }
    ~ScopedHarnessServices() { SetQVNLocalEngineServices(FPrevious); }
    ScopedHarnessServices(const ScopedHarnessServices&) = delete;
    ScopedHarnessServices& operator=(const ScopedHarnessServices&) = delete;

    HarnessServices services;

private:
    TQVNLocalEngineServices* FPrevious;
};

}  // namespace harness
