// Runs of deletes in the order a range delete makes them (one scan of the
// table, each row deleted as it is passed), on small pages so that the
// trees over the records and the list of record pages have many leaves and
// pages empty as they go: the rows, both indexes (one unique, one of
// repeated keys) and the record page list agree with a model afterwards,
// and again after the file is opened anew, whether the deletes ran alone,
// in a batch, in a transaction rolled back, or with rows whose delete
// failed after its index entries had gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DiskTableSupport.h"

using namespace disktabletest;
using storagetest::NativeErrorOf;
using storagetest::TempFolder;

namespace {

constexpr int32_t kInjected = 99998;
constexpr int32_t kRows = 900;

// Repeated keys: a handful of names shared by many rows.
std::string NameOf(int32_t id) { return "g" + std::to_string((id * 7) % 5); }
// Most values fit beside the record; every tenth takes pages of its own.
std::string DocOf(int32_t id) { return Text(id, id % 10 == 0 ? 1500 : 24); }

// A disk table whose deletes fail, after the record and its index entries
// are gone, for the ids the test names.
class FailingDeletes : public TQVNDiskTableData {
public:
    FailingDeletes(TQVNDiskDatabaseData* database, std::function<bool(int32_t)>& fails)
        : TQVNDiskTableData(database), FFails(fails) {}

protected:
    void RecordOperationSucceeded(TQVNCursor& cursor, TQVNRecordOperation operation) override {
        if (operation == TQVNRecordOperation::Delete && FFails) {
            int32_t id = 0;
            std::memcpy(&id, cursor.FCurrentRecordBuffer + FieldManager()->FieldDefs().GetFieldDef(kId)->MemoryOffset,
                        sizeof id);
            if (FFails(id)) throw EQVNException(kInjected, "injected failure");
        }
        TQVNDiskTableData::RecordOperationSucceeded(cursor, operation);
    }

private:
    std::function<bool(int32_t)>& FFails;
};

// T with a second index, on NAME, whose keys repeat.
void CreateTableWithTwoIndexes(OpenDatabase& open) {
    TQVNCursor creator;
    creator.FTableName = "T";
    creator.FSession = &open.session;
    auto& table = static_cast<TQVNDiskTableData&>(*open.db.FindOrCreateTableData(creator));
    TQVNFieldDefs fields;
    Field(fields, "ID", aftInteger, 0);
    Field(fields, "NAME", aftString, 20);
    Field(fields, "DOC", aftBlob, 0);
    TQVNIndexDefs indexes;
    TQVNIndexDef* byId = indexes.AddCreated();
    byId->Name = "BY_ID";
    byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    byId->Unique = true;
    TQVNIndexDef* byName = indexes.AddCreated();
    byName->Name = "BY_NAME";
    byName->AssignByNames({"NAME"}, {"ASC"}, {"CASE"});
    TQVNConstraintDefs constraints;
    table.CreateTable(creator, fields, indexes, constraints);
    table.CloseTable(creator);
    table.FreeIfNoCursorsConnected();
}

class RangeDelete {
public:
    RangeDelete(OpenDatabase& open) : open(open), t(open.Table(), open.Cursor()) {}

    void Insert(int32_t id) {
        ASSERT_TRUE(t.Insert(id, NameOf(id), DocOf(id)));
        model[id] = Row{NameOf(id), DocOf(id)};
    }
    // Scans in physical order, deleting the rows Wanted picks as each scan
    // passes them (a delete moves the scan on past the next row, so the
    // rows a scan passed over go in the next one); answers the ids whose
    // delete failed, which are not tried again.
    std::vector<int32_t> DeleteWhere(const std::function<bool(int32_t)>& wanted, bool keepInModel = false) {
        std::vector<int32_t> failed;
        std::set<int32_t> deleted;
        const int32_t s = open.session.FSessionID;
        EXPECT_TRUE(t.table.LockTable(s, ltRW, 50, 2, true));
        for (bool again = true; again;) {
            again = false;
            t.cursor.FIndexID = -1;
            t.cursor.FirstPosition = true;
            t.cursor.LastPosition = false;
            while (t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) {
                const int32_t id = t.IdIn(t.cursor.FCurrentRecordBuffer);
                if (!wanted(id) || std::find(failed.begin(), failed.end(), id) != failed.end()) continue;
                const int32_t code = NativeErrorOf([&] { EXPECT_TRUE(t.table.DeleteRecord(t.cursor)); });
                if (code == kInjected) {
                    failed.push_back(id);
                    continue;
                }
                EXPECT_EQ(0, code) << "row " << id;
                EXPECT_TRUE(deleted.insert(id).second) << "row " << id << " deleted twice";
                if (!keepInModel) model.erase(id);
                again = true;
            }
        }
        t.table.UnlockTable(s, ltRW, false);
        return failed;
    }

    OpenDatabase& open;
    TableT t;
    Rows model;
};

// Ids in the order an index gives them.
std::vector<int32_t> InIndexOrder(TableT& t, int32_t indexNo, std::vector<std::string>* names = nullptr) {
    t.cursor.FIndexID = t.table.IndexManager()->IndexDefs().GetIndexDef(indexNo)->ObjectID;
    t.cursor.FirstPosition = true;
    t.cursor.LastPosition = false;
    std::vector<int32_t> ids;
    while (t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) {
        ids.push_back(t.IdIn(t.cursor.FCurrentRecordBuffer));
        if (names) names->push_back(t.NameIn(t.cursor.FCurrentRecordBuffer));
    }
    t.cursor.FIndexID = -1;
    return ids;
}

// Rows, both indexes, the count and the record page list against the model.
void ExpectAgrees(TableT& t, const Rows& model) {
    EXPECT_EQ(model, t.All());
    std::vector<int32_t> ids;
    for (const auto& [id, row] : model) ids.push_back(id);
    EXPECT_EQ(ids, InIndexOrder(t, 0)) << "the unique index";
    std::vector<std::string> names;
    std::vector<int32_t> byName = InIndexOrder(t, 1, &names);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "the index of repeated keys keeps its order";
    std::sort(byName.begin(), byName.end());
    EXPECT_EQ(ids, byName) << "the index of repeated keys lists each row once";
    EXPECT_EQ(static_cast<int64_t>(model.size()), t.table.InternalGetRecordCount(t.cursor));
    EXPECT_NO_THROW(t.table.ValidateRecordPageIndex(t.cursor));
}

class DiskRangeDeleteTest : public ::testing::Test {
protected:
    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
};

TEST_F(DiskRangeDeleteTest, RunsOfDeletesLeaveRowsIndexesAndPageListAsTheModelHasThem) {
    struct Case {
        const char* name;
        std::function<void(RangeDelete&)> work;
    };
    const std::vector<Case> cases = {
        {"the first and the last pages' rows, alone",
         [](RangeDelete& r) { r.DeleteWhere([](int32_t id) { return id <= kRows / 4 || id > kRows - kRows / 4; }); }},
        {"a range in the middle in one batch",
         [](RangeDelete& r) {
             r.t.cursor.FBatchUpdate = true;
             r.DeleteWhere([](int32_t id) { return id > kRows / 3 && id <= 2 * kRows / 3; });
             r.t.cursor.FBatchUpdate = false;
             r.t.table.ApplyChanges(r.open.session.FSessionID, false);
         }},
        {"every row in a batch, then rows inserted again and every third deleted",
         [](RangeDelete& r) {
             r.t.cursor.FBatchUpdate = true;
             r.DeleteWhere([](int32_t) { return true; });
             r.t.cursor.FBatchUpdate = false;
             r.t.table.ApplyChanges(r.open.session.FSessionID, false);
             ASSERT_TRUE(r.model.empty());
             for (int32_t id = kRows + 1; id <= kRows + kRows / 2; ++id) r.Insert(id);
             r.DeleteWhere([](int32_t id) { return id % 3 == 0; });
         }},
        {"every other row, rows inserted between the deletes' runs",
         [](RangeDelete& r) {
             r.DeleteWhere([](int32_t id) { return id % 2 == 0 && id <= kRows / 2; });
             for (int32_t id = kRows + 1; id <= kRows + 40; ++id) r.Insert(id);
             r.DeleteWhere([](int32_t id) { return id % 2 == 0; });
         }},
        {"a transaction rolled back, then a range committed",
         [](RangeDelete& r) {
             r.open.session.StartTransaction();
             r.DeleteWhere([](int32_t id) { return id > kRows / 5; }, true);
             r.open.session.Rollback();
             ExpectAgrees(r.t, r.model);
             r.open.session.StartTransaction();
             r.DeleteWhere([](int32_t id) { return id > kRows / 2; });
             r.open.session.Commit(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("ranges.qvn");
        {
            TQVNDiskDatabaseData maker;
            maker.SetDatabaseName(path);
            maker.SetPageSize(512);
            maker.CreateDatabase();
        }
        Rows model;
        {
            OpenDatabase open(path, false);
            CreateTableWithTwoIndexes(open);
            RangeDelete r(open);
            for (int32_t id = 1; id <= kRows; ++id) r.Insert(id);
            c.work(r);
            ExpectAgrees(r.t, r.model);
            model = r.model;
            open.CloseAll();
        }
        OpenDatabase again(path, false);
        TableT t(again.Table(), again.Cursor());
        ExpectAgrees(t, model);
        if (HasFailure()) return;
    }
}

// Deletes that fail after the row and its index entries are gone, among
// deletes that go through, in a batch and alone: each failed row is back
// whole, entries moved over it in the leaves included, and the deletes
// around it stay done.
TEST_F(DiskRangeDeleteTest, DeletesFailingAfterTheirEntriesWentLeaveTheirRowsWhole) {
    for (const bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "batch" : "alone");
        TempFolder folder;
        const std::string path = folder.File("failing.qvn");
        {
            TQVNDiskDatabaseData maker;
            maker.SetDatabaseName(path);
            maker.SetPageSize(512);
            maker.CreateDatabase();
        }
        std::function<bool(int32_t)> fails;
        Rows model;
        {
            OpenDatabase open(path, false, [&fails](TQVNDiskDatabaseData* db) {
                return std::make_unique<FailingDeletes>(db, fails);
            });
            CreateTableWithTwoIndexes(open);
            RangeDelete r(open);
            for (int32_t id = 1; id <= kRows; ++id) r.Insert(id);
            // Every fifth row of the range fails, the row with a large value
            // among them; so does the range's last row, alone on its leaf's
            // end.
            fails = [](int32_t id) { return id % 5 == 0 || id == kRows; };
            r.t.cursor.FBatchUpdate = batch;
            const std::vector<int32_t> failed = r.DeleteWhere([](int32_t id) { return id > kRows / 3; });
            fails = nullptr;
            std::vector<int32_t> expectedFailed;
            for (int32_t id = kRows / 3 + 1; id <= kRows; ++id)
                if (id % 5 == 0 || id == kRows) expectedFailed.push_back(id);
            std::sort(expectedFailed.begin(), expectedFailed.end());
            std::vector<int32_t> sortedFailed = failed;
            std::sort(sortedFailed.begin(), sortedFailed.end());
            EXPECT_EQ(expectedFailed, sortedFailed);
            if (batch) {
                r.t.cursor.FBatchUpdate = false;
                r.t.table.ApplyChanges(open.session.FSessionID, false);
            }
            ExpectAgrees(r.t, r.model);
            // The rows left can go after all.
            r.DeleteWhere([](int32_t id) { return id > kRows / 3; });
            ExpectAgrees(r.t, r.model);
            model = r.model;
            open.CloseAll();
        }
        OpenDatabase again(path, false);
        TableT t(again.Table(), again.Cursor());
        ExpectAgrees(t, model);
        if (HasFailure()) return;
    }
}

}  // namespace
