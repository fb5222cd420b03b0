#pragma once
// A table T made from definitions in a memory database or a database file,
// with its session and a harness cursor on it: the range tests compare the
// two kinds on the same rows.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TableHarness.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNMemoryEngine.h"

namespace kindtable {

class KindTable {
public:
    using TDefine = std::function<void(TQVNFieldDefs& fields, TQVNIndexDefs& indexes)>;

    // Disk: in the database file File, the file and T made unless the file
    // exists. Define gives T's fields and indexes.
    KindTable(bool disk, const std::string& file, const TDefine& Define) {
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        Define(fields, indexes);
        TQVNConstraintDefs noConstraints;
        TQVNCursor creator;
        creator.FTableName = "T";
        if (disk) {
            diskDatabase = std::make_unique<TQVNDiskDatabaseData>();
            diskDatabase->SetDatabaseName(file);
            const bool create = !std::filesystem::exists(file);
            if (create) diskDatabase->CreateDatabase();
            session = std::make_unique<harness::TestSession>(diskDatabase.get(), 0);
            diskDatabase->ConnectSession(*session);
            creator.FSession = session.get();
            auto* made = diskDatabase->FindOrCreateTableData(creator);
            if (create) {
                made->CreateTable(creator, fields, indexes, noConstraints);
                made->CloseTable(creator);
                static_cast<TQVNDiskTableData*>(made)->FreeIfNoCursorsConnected();
            }
            table = diskDatabase->FindOrCreateTableData(creator);
            cursor = std::make_unique<harness::HarnessCursor>(*session, "T");
            cursor->Attach(*table);
        } else {
            session = std::make_unique<harness::TestSession>(&memoryDatabase, 7);
            memoryDatabase.ConnectSession(*session);
            creator.FSession = session.get();
            table = memoryDatabase.CreateTableData(creator);
            table->CreateTable(creator, fields, indexes, noConstraints);
            cursor = std::make_unique<harness::HarnessCursor>(*table, *session);
        }
    }
    KindTable(const KindTable&) = delete;
    KindTable& operator=(const KindTable&) = delete;
    virtual ~KindTable() {
        cursor.reset();
        if (diskDatabase) {
            try {
                diskDatabase->DisconnectSession(*session);
            } catch (...) {
            }
        }
    }

    // The key a walk answers for a record buffer.
    virtual int32_t K(const uint8_t* buffer) const = 0;
    // The keys of the cursor's view from one end to the other.
    std::vector<int32_t> Walk(bool forward) {
        cursor->FirstPosition = forward;
        cursor->LastPosition = !forward;
        std::vector<int32_t> ks;
        while (table->GetRecordBuffer(*cursor, forward ? grmNext : grmPrior) == grrOK)
            ks.push_back(K(cursor->FCurrentRecordBuffer));
        return ks;
    }

    int32_t Offset(int32_t field) const { return table->FieldManager()->FieldDefs().GetFieldDef(field)->MemoryOffset; }
    int32_t IndexID(const std::string& name) const {
        return table->IndexManager()->IndexDefs().GetIndexDefByName(name)->ObjectID;
    }

    harness::ScopedHarnessServices services;
    TQVNMemoryDatabaseData memoryDatabase;
    std::unique_ptr<TQVNDiskDatabaseData> diskDatabase;
    std::unique_ptr<harness::TestSession> session;
    TQVNTableData* table = nullptr;
    std::unique_ptr<harness::HarnessCursor> cursor;
};

}  // namespace kindtable
