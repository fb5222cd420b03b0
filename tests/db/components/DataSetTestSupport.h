#pragma once
// The dataset component's tests: a small dataset over a named table of the
// memory database or a disk database file, opened through a local cursor,
// and the fixtures that make its tables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/components/QVNMain.h"
#include "db/storage/QVNWaits.h"
#include "db/storage/StorageTestUtil.h"

namespace dstest {

// The dataset over one table: its cursor opens the table through the
// attached database's session.
class TestDataSet : public TQVNDataSet {
public:
    explicit TestDataSet(platform::Component* owner = nullptr) : TQVNDataSet(owner) {}
    ~TestDataSet() override { CloseQuietly(); }

    std::string TableName;
    int handlesCreated = 0;
    // The cursor to open the table with; a plain local cursor without one.
    std::function<std::unique_ptr<TQVNLocalCursor>()> MakeCursor;

    using TQVNDataSet::CreateKeyBuffers;
    using TQVNDataSet::CurrentKeyBuffer;
    using TQVNDataSet::EditRecordBuffer;
    using TQVNDataSet::KeyBuffer;
    using TQVNDataSet::SetDBFlag;
    using TQVNDataSet::SetState;
    using TQVNDataSet::RecordSize;
    using TQVNDataSet::ActiveBuffer;
    using TQVNDataSet::Modified;

protected:
    TQVNCursor* CreateHandle() override {
        auto cursor = MakeCursor ? MakeCursor() : std::make_unique<TQVNLocalCursor>();
        cursor->FSession = Database()->Handle();
        cursor->FTableName = TableName;
        cursor->FReadOnly = ReadOnly();
        TQVNFieldDefs fields;
        TQVNIndexDefs indexes;
        TQVNConstraintDefs constraints;
        cursor->OpenTableByFieldDefs(fields, indexes, constraints);
        ++handlesCreated;
        return cursor.release();
    }
};

// The components layer with the memory database, a session on it for making
// tables, and short lock waits.
class DataSetTest : public comptest::ComponentsTest {
protected:
    void SetUp() override {
        comptest::ComponentsTest::SetUp();
        saved = QVNWaitSettings();
        TQVNWaitSettings& w = QVNWaitSettings();
        w.TableOpenLockTryCount = w.TableReadLockTryCount = w.EditTableLockTryCount = w.RecordLockTryCount = 2;
        w.PostTableLockRounds = w.DeleteTableLockRounds = w.BLOBTableLockTryCount = 2;
        w.TableOpenLockDelayMS = w.TableReadLockDelayMS = w.EditTableLockDelayMS = w.RecordLockDelayMS = 1;
        w.PostTableLockDelayMS = w.DeleteTableLockDelayMS = w.BLOBTableLockDelayMS = 1;
        memory = comptest::Connect("MEMORY");
    }
    void TearDown() override {
        datasets.clear();
        memory.reset();
        comptest::ComponentsTest::TearDown();
        QVNWaitSettings() = saved;
    }

    TestDataSet& NewDataSet(const std::string& table, const std::string& databaseName = "MEMORY") {
        datasets.push_back(std::make_unique<TestDataSet>());
        TestDataSet& d = *datasets.back();
        d.SetDatabaseName(databaseName);
        d.TableName = table;
        return d;
    }

    // T(ID Integer NOT NULL, NAME String(20), DOC Blob), unique on ID, with
    // the rows given.
    void MakeStandardTable(const std::string& name, const std::vector<std::pair<int32_t, std::string>>& rows) {
        comptest::CreateStandardTable(*memory, name);
        comptest::OpenCursor cursor(*memory, name);
        for (const auto& row : rows) ASSERT_EQ(cursor.Insert(row.first, row.second), 0);
    }

    std::vector<int32_t> Ids(TQVNDataSet& d) {
        std::vector<int32_t> ids;
        d.First();
        while (!d.Eof()) {
            ids.push_back(d.FieldByName("ID").AsInteger());
            d.Next();
        }
        return ids;
    }

    std::vector<int32_t> IdsBackward(TQVNDataSet& d) {
        std::vector<int32_t> ids;
        d.Last();
        while (!d.Bof()) {
            ids.push_back(d.FieldByName("ID").AsInteger());
            d.Prior();
        }
        return ids;
    }

    std::unique_ptr<TQVNLocalSession> memory;
    std::vector<std::unique_ptr<TestDataSet>> datasets;
    TQVNWaitSettings saved;
};

}  // namespace dstest
