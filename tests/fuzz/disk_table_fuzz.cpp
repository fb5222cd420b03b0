// Opens arbitrary bytes as a database file holding table
// T(ID Integer, NAME String(20), DOC Blob) with a unique index on ID, scans
// the table in physical order reading every BLOB, then opens it again in
// repair mode, scans it once more and validates its record-page index.
// Every input must end in rows or the engine's own error.
//
// The seed is made by the engine itself: run the target once with
// QVN_DISK_TABLE_SEED=<file> and it writes a 512-byte-page database with a
// few rows whose BLOBs are empty, small (shared pages) and large (pages of
// their own), then exits. Mutations stay inside one page at a time and keep
// the file's size, so the pages around the damaged one stay sound.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNWaits.h"
#include "db/storage/TableHarness.h"
#include "platform/os/Exception.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr int32_t kPageSize = 512;
constexpr int32_t kId = 0, kName = 1, kDoc = 2;

// Runs f; the engine's errors (and its integer-overflow error) are answers.
template <class F>
bool Engine(F&& f) {
    try {
        f();
        return true;
    } catch (const EQVNException&) {
    } catch (const platform::EIntOverflow&) {
    }
    return false;
}

const TQVNFieldDef& Def(TQVNDiskTableData& table, int32_t no) {
    return *table.FieldManager()->FieldDefs().GetFieldDef(no);
}

std::string Doc(int32_t id, size_t size) {
    std::string s(size, ' ');
    uint32_t x = 2654435761u * static_cast<uint32_t>(id + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

TQVNDiskTableData& TableT(TQVNDiskDatabaseData& database, TQVNBaseSession& session) {
    TQVNCursor probe;
    probe.FTableName = "T";
    probe.FSession = &session;
    return static_cast<TQVNDiskTableData&>(*database.FindOrCreateTableData(probe));
}

void CreateT(TQVNDiskDatabaseData& database, TQVNBaseSession& session) {
    TQVNCursor creator;
    creator.FTableName = "T";
    creator.FSession = &session;
    TQVNDiskTableData& table = TableT(database, session);
    TQVNFieldDefs fields;
    auto add = [&](const char* name, TQVNAdvancedFieldType type, int32_t size) {
        TQVNFieldDef* field = fields.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, size);
    };
    add("ID", aftInteger, 0);
    add("NAME", aftString, 20);
    add("DOC", aftBlob, 0);
    TQVNIndexDefs indexes;
    TQVNIndexDef* byId = indexes.AddCreated();
    byId->Name = "BY_ID";
    byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    byId->Unique = true;
    TQVNConstraintDefs constraints;
    table.CreateTable(creator, fields, indexes, constraints);
    table.CloseTable(creator);
    table.FreeIfNoCursorsConnected();
}

void InsertT(TQVNDiskTableData& table, harness::HarnessCursor& cursor, int32_t id, size_t docSize) {
    uint8_t* buffer = cursor.FCurrentRecordBuffer;
    std::memset(buffer, 0, static_cast<size_t>(cursor.FRecordBufferSize));
    std::memcpy(buffer + Def(table, kId).MemoryOffset, &id, sizeof id);
    const std::string name = "n" + std::to_string(id);
    std::memcpy(buffer + Def(table, kName).MemoryOffset, name.c_str(), name.size() + 1);
    SetBufferBit(true, kDoc, buffer);
    if (docSize > 0) {
        const std::string doc = Doc(id, docSize);
        std::unique_ptr<TQVNStream> stream = table.InternalCreateBlobStream(cursor, true, kDoc, bomWrite);
        stream->WriteBuffer(doc.data(), static_cast<int32_t>(doc.size()));
        stream->SetModified(true);
        table.WriteBLOBFieldToRecordBuffer(cursor, kDoc, *stream);
    }
    if (!table.InsertRecord(cursor)) throw EQVNException(30040, "seed row not inserted");
}

void WriteSeed(const std::string& path) {
    harness::ScopedHarnessServices services;
    std::remove(path.c_str());
    {
        TQVNDiskDatabaseData maker;
        maker.SetDatabaseName(path);
        maker.SetPageSize(kPageSize);
        maker.CreateDatabase();
    }
    TQVNDiskDatabaseData database;
    database.SetDatabaseName(path);
    harness::TestSession session(&database, 0);
    database.ConnectSession(session);
    CreateT(database, session);
    {
        TQVNDiskTableData& table = TableT(database, session);
        harness::HarnessCursor cursor(session, "T");
        cursor.Attach(table);
        const size_t sizes[] = {0, 40, 120, 1500, 10, 700};
        int32_t id = 1;
        for (size_t size : sizes) InsertT(table, cursor, id++, size);
    }
    TableT(database, session).FreeIfNoCursorsConnected();
    database.DisconnectSession(session);
}

// Every record in physical order with its BLOB read whole. A scan that
// meets more records than the file could hold has run into a loop.
void Scan(TQVNDiskTableData& table, harness::HarnessCursor& cursor, int64_t fileSize) {
    const int64_t most = fileSize * 8 + 1;
    cursor.FIndexID = -1;
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
    int64_t seen = 0;
    while (table.GetRecordBuffer(cursor, grmNext) == grrOK) {
        if (++seen > most) __builtin_trap();
        Engine([&] {
            std::unique_ptr<TQVNStream> stream = table.InternalCreateBlobStream(cursor, false, kDoc, bomRead);
            const int64_t size = stream->Size();
            // No stored value expands beyond what deflate can give from the
            // whole file: a larger size is one the engine took from damage.
            if (size < 0 || size > fileSize * 1032 + 65536) __builtin_trap();
            std::string bytes(static_cast<size_t>(size), '\0');
            if (size > 0) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(size));
        });
        table.ClearBLOBFieldsInRecordBuffer(cursor.FCurrentRecordBuffer);
    }
}

// Opens the database and the table (for repair or not), scans it and, when
// repairing, validates its index.
void OpenAndScan(const std::string& path, int64_t fileSize, bool repair) {
    TQVNDiskDatabaseData database;
    database.SetDatabaseName(path);
    harness::TestSession session(&database, 0);
    if (!Engine([&] { database.ConnectSession(session); })) return;
    Engine([&] {
        TQVNDiskTableData& table = TableT(database, session);
        if (repair) table.SetIsRepairing(true);
        harness::HarnessCursor cursor(session, "T");
        cursor.Attach(table);
        Engine([&] { Scan(table, cursor, fileSize); });
        if (repair) Engine([&] { table.ValidateRecordPageIndex(cursor); });
    });
    Engine([&] { TableT(database, session).FreeIfNoCursorsConnected(); });
    Engine([&] { database.DisconnectSession(session); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seed = std::getenv("QVN_DISK_TABLE_SEED")) {
        try {
            WriteSeed(seed);
        } catch (const EQVNException& e) {
            std::fprintf(stderr, "seed: %s\n", e.what());
            std::exit(1);
        }
        std::exit(0);
    }
    return 0;
}

// One page at a time: the page the mutation falls in changes, the rest of
// the file and its size stay.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    if (size < static_cast<size_t>(kPageSize)) return LLVMFuzzerMutate(data, size, maxSize);
    const size_t pages = size / kPageSize;
    const size_t page = seed % pages;
    uint8_t* start = data + page * kPageSize;
    const size_t length = std::min<size_t>(kPageSize, size - page * kPageSize);
    // The mutation may shrink the page; what it leaves is padded with the
    // page's old tail so every later page keeps its place.
    uint8_t saved[kPageSize];
    std::memcpy(saved, start, length);
    const size_t changed = LLVMFuzzerMutate(start, length, length);
    if (changed < length) std::memcpy(start + changed, saved + changed, length - changed);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    QVNWaitSettings().HeaderLockTryCount = 1;
    static harness::ScopedHarnessServices services;
    const int fd = ::memfd_create("database", 0);
    if (fd < 0) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (!std::ofstream(path, std::ios::binary)
             .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size))) {
        ::close(fd);
        return 0;
    }
    const int64_t fileSize = static_cast<int64_t>(size);
    OpenAndScan(path, fileSize, false);
    OpenAndScan(path, fileSize, true);
    ::close(fd);
    return 0;
}
