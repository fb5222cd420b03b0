// Inserts through the table component into a table with a primary key, a
// unique and a plain index: duplicates refused in the middle of transactions
// while the other rows go in, trees grown through many page splits, and
// inserts after a rolled-back transaction, on a database file, an encrypted
// one and the memory database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TableTestSupport.h"

using namespace tabletest;

namespace {

enum class Kind { Disk, Encrypted, Memory };

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    static const char* const names[] = {"Disk", "Encrypted", "Memory"};
    return names[static_cast<int>(info.param)];
}

std::string NameOf(int32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "n%05d", id);
    return text;
}

// K(ID Integer, NAME String(20), CODE Integer): ID the primary key, NAME
// unique, CODE a plain index.
class TableKeyInsert : public TableFixture, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        comptest::ComponentsTest::SetUp();
        path = folder.File("keys.qvn");
        const std::string password = GetParam() == Kind::Encrypted ? "secret" : "";
        TQVNLocalSession creator;
        creator.FDatabaseName = "DB";
        creator.FDatabaseFileName = path;
        creator.Password()->Password = password;
        creator.CreateDatabase();
        owner = std::make_unique<platform::Component>(nullptr);
        database = new TQVNDatabase(owner.get());
        database->SetDatabaseName("DB");
        database->SetDatabaseFileName(path);
        database->SetPassword(password);
        TQVNTable& t = Table("K", GetParam() == Kind::Memory);
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 20);
        t.GetFieldDefs().Add("CODE", platform::ftInteger);
        t.GetIndexDefs().Add("ID", "ID", platform::ixPrimary | platform::ixUnique);
        t.GetIndexDefs().Add("BY_NAME", "NAME", platform::ixUnique);
        t.GetIndexDefs().Add("BY_CODE", "CODE");
        t.CreateTable();
        t.Open();
        keyed = &t;
    }

    // The native code a refused post names (0 when it went in); a refused
    // record is cancelled, as a user would.
    int Insert(int32_t id, const std::string& name) {
        TQVNTable& t = *keyed;
        t.Append();
        t.FieldByName("ID").SetAsInteger(id);
        t.FieldByName("NAME").SetAsString(name);
        t.FieldByName("CODE").SetAsInteger(id % 13);
        try {
            t.Post();
            return 0;
        } catch (const EQVNEngineError& e) {
            t.Cancel();
            const std::string& text = e.ErrorMessage();
            const size_t at = text.find("Native error: ");
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 14);
        }
    }

    // The table as each index shows it.
    void ExpectRows(const std::map<int32_t, std::string>& rows) {
        TQVNTable& t = *keyed;
        std::vector<int32_t> ids;
        std::set<std::string> names;
        for (const auto& [id, name] : rows) {
            ids.push_back(id);
            names.insert(name);
        }
        t.SetIndexName("ID");
        EXPECT_EQ(Column(t), ids);
        t.SetIndexName("BY_NAME");
        EXPECT_EQ(TextColumn(t, "NAME"), std::vector<std::string>(names.begin(), names.end()));
        t.SetIndexName("BY_CODE");
        std::vector<std::pair<int32_t, int32_t>> byCode;
        for (int32_t id : ids) byCode.emplace_back(id % 13, id);
        std::sort(byCode.begin(), byCode.end());
        std::vector<int32_t> codes;
        for (const auto& [code, id] : byCode) codes.push_back(code);
        EXPECT_EQ(Column(t, "CODE"), codes);
        t.SetIndexName("ID");
        for (const auto& [id, name] : rows) {
            if (id % 37 != 0) continue;
            ASSERT_TRUE(t.FindKey({I(id)})) << id;
            EXPECT_EQ(t.FieldByName("NAME").AsString(), name);
        }
    }

    TQVNTable* keyed = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Stores, TableKeyInsert, ::testing::Values(Kind::Disk, Kind::Encrypted, Kind::Memory),
                         KindName);

// Every refused row leaves the others alone: in a transaction long enough
// to split every tree many times, repeated keys and repeated names are
// refused as they come, and what commits is exactly the rows accepted.
TEST_P(TableKeyInsert, DuplicatesInTheMiddleOfATransactionAreRefusedAndTheOtherRowsCommit) {
    TQVNTable& t = *keyed;
    std::map<int32_t, std::string> rows;
    std::set<std::string> names;
    t.Database()->StartTransaction();
    for (int32_t i = 0; i < 1500; ++i) {
        const int32_t id = (i * 611) % 1201;
        // Every 70th row takes the name of an earlier one.
        const std::string name = i % 70 == 69 ? NameOf((id + 1) % 1201) : NameOf(id);
        const bool idTaken = rows.count(id) > 0;
        const bool nameTaken = names.count(name) > 0;
        const int code = Insert(id, name);
        if (idTaken) {
            EXPECT_EQ(code, 30319) << i;
        } else if (nameTaken) {
            EXPECT_EQ(code, 30320) << i;
        } else {
            ASSERT_EQ(code, 0) << i;
            rows[id] = name;
            names.insert(name);
        }
    }
    t.Database()->Commit();
    ExpectRows(rows);
    t.Close();
    t.Open();
    ExpectRows(rows);
}

// Keys that keep landing at one edge of every tree, as a copy of a table in
// key order brings them, with deletes between them: each leaf fills and
// splits at that edge over and over. Repeats of the newest key and of the
// newest name are refused right there, and every index reads back in order
// and by key, before and after the table is opened again.
struct EdgeCase {
    const char* label;
    int32_t first, step;
    // Every deleteEvery-th row deletes the row inserted deleteLag rows
    // before it; 0: no deletes.
    int32_t deleteEvery, deleteLag;
};

TEST_P(TableKeyInsert, KeysAtOneEdgeSplitTheTreesThereAndRepeatsOfTheNewestAreRefused) {
    const EdgeCase cases[] = {
        {"ascending", 1, 1, 0, 0},
        {"descending", 4000, -1, 0, 0},
        {"ascending between deletes", 1, 2, 3, 5},
        {"descending between deletes", 9000, -2, 4, 1},
    };
    TQVNTable& t = *keyed;
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.label);
        t.Close();
        t.EmptyTable();
        t.Open();
        std::map<int32_t, std::string> rows;
        std::vector<int32_t> order;
        t.Database()->StartTransaction();
        for (int32_t i = 0; i < 2500; ++i) {
            const int32_t id = c.first + i * c.step;
            ASSERT_EQ(Insert(id, NameOf(id)), 0) << id;
            rows[id] = NameOf(id);
            order.push_back(id);
            if (i % 97 == 96) {
                // The newest key again, then a new key under the newest name.
                EXPECT_EQ(Insert(id, NameOf(id + 50000)), 30319) << id;
                EXPECT_EQ(Insert(id + c.step * 100000, NameOf(id)), 30320) << id;
            }
            if (c.deleteEvery > 0 && i % c.deleteEvery == c.deleteEvery - 1 && i >= c.deleteLag) {
                const int32_t gone = order[static_cast<size_t>(i - c.deleteLag)];
                t.SetIndexName("ID");
                ASSERT_TRUE(t.FindKey({I(gone)})) << gone;
                t.Delete();
                rows.erase(gone);
            }
        }
        t.Database()->Commit();
        ExpectRows(rows);
        // The last entries of every leaf at the edge are there by key.
        t.SetIndexName("ID");
        for (size_t k = order.size() - 30; k < order.size(); ++k)
            EXPECT_EQ(t.FindKey({I(order[k])}), rows.count(order[k]) > 0) << order[k];
        EXPECT_FALSE(t.FindKey({I(order.back() + c.step)}));
        t.Close();
        t.Open();
        ExpectRows(rows);
        // After the reopen the edge still refuses the newest key and takes
        // the next one.
        const int32_t next = order.back() + c.step;
        ASSERT_EQ(rows.count(order.back()), 1u);
        EXPECT_EQ(Insert(order.back(), NameOf(next)), 30319);
        ASSERT_EQ(Insert(next, NameOf(next)), 0);
        rows[next] = NameOf(next);
        ExpectRows(rows);
    }
}

// A row refused by its second unique index passed the primary key's check
// first; the rollback that follows takes back every page that check saw, and
// the rows posted after it go where they belong.
// On files only: a memory table's records change at once, past any rollback.
class TableKeyRollback : public TableKeyInsert {};

INSTANTIATE_TEST_SUITE_P(Files, TableKeyRollback, ::testing::Values(Kind::Disk, Kind::Encrypted), KindName);

TEST_P(TableKeyRollback, RowsAfterARolledBackTransactionGoWhereTheyBelong) {
    TQVNTable& t = *keyed;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        t.Database()->StartTransaction();
        for (int32_t id = 1003; id <= 2200; id += 3) ASSERT_EQ(Insert(id, NameOf(id)), 0) << id;
        EXPECT_EQ(Insert(5000, NameOf(1003)), 30320);
        t.Database()->Rollback();
        // The first round's table is empty again, the second holds the rows
        // committed below.
        std::map<int32_t, std::string> rows;
        if (round == 1)
            for (int32_t id : {2, 599, 600, 601, 1000}) rows[id] = NameOf(id);
        ExpectRows(rows);
        if (round == 0) {
            for (int32_t id : {601, 600, 2, 599, 1000}) ASSERT_EQ(Insert(id, NameOf(id)), 0) << id;
            EXPECT_EQ(Insert(601, NameOf(5)), 30319);
            EXPECT_EQ(Insert(7, NameOf(600)), 30320);
        }
    }
    std::map<int32_t, std::string> rows;
    for (int32_t id : {2, 599, 600, 601, 1000}) rows[id] = NameOf(id);
    ExpectRows(rows);
}

// A transaction that grows every index by several levels and is rolled back
// leaves the open table reading and writing the trees as they were: the
// roots the transaction moved are not kept.
TEST_P(TableKeyRollback, AnOpenTableOutlivesARolledBackGrowthOfItsTrees) {
    TQVNTable& t = *keyed;
    std::map<int32_t, std::string> rows;
    for (int32_t id : {5, 17, 900}) {
        ASSERT_EQ(Insert(id, NameOf(id)), 0) << id;
        rows[id] = NameOf(id);
    }
    t.Database()->StartTransaction();
    for (int32_t i = 0; i < 6000; ++i) {
        const int32_t id = 10000 + (i * 7919) % 6000;
        ASSERT_EQ(Insert(id, NameOf(id)), 0) << id;
    }
    t.Database()->Rollback();
    t.Refresh();
    ExpectRows(rows);
    t.SetIndexName("ID");
    EXPECT_FALSE(t.FindKey({I(10000)}));
    for (int32_t id = 20000; id < 20600; ++id) {
        ASSERT_EQ(Insert(id, NameOf(id)), 0) << id;
        rows[id] = NameOf(id);
    }
    ExpectRows(rows);
    t.Close();
    t.Open();
    ExpectRows(rows);
}

}  // namespace
