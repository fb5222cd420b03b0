// A search whose equality pins every column of an index that keeps keys
// unique goes straight to its one entry. Each query here runs twice, once
// through the range scan and once straight, and both must read the same rows:
// found and missing keys, keys that only look pinned (part of a longer key, a
// repeating index, a range, a prefix), records changed in the own open
// transaction, in another process's open transaction and committed by it,
// on memory and disk tables and in an encrypted file.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "db/storage/QVNBaseEngine.h"
#include "tests/db/sql/SelectFixture.h"

using namespace selecttest;
using storagetest::Worker;

namespace {

class PinnedKeyLookup : public SelectFixture {
protected:
    void TearDown() override {
        QVNScanTuning() = TQVNScanTuning();
        SelectFixture::TearDown();
    }

    // P: ID primary, W unique with one NULL, G repeating under an index, S unique
    // text, H the same in pairs under an index. C: a primary key of two
    // columns and a key of two columns that repeats.
    void MakeTables() {
        Rows p;
        for (int id = 1; id <= 60; ++id) p.push_back(Values(id));
        TQVNTable& t = MakeTable("P",
                                 {{"ID", platform::ftInteger, 0},
                                  {"W", platform::ftInteger, 0},
                                  {"G", platform::ftInteger, 0},
                                  {"S", platform::ftString, 12},
                                  {"H", platform::ftInteger, 0}},
                                 p);
        t.AddIndex("P_PK", "ID", platform::ixPrimary | platform::ixUnique);
        t.AddIndex("P_W", "W", platform::ixUnique);
        t.AddIndex("P_G", "G", 0);
        t.AddIndex("P_S", "S", platform::ixUnique);
        t.AddIndex("P_H", "H", 0);
        // Record ids no longer follow IDs once rows fill the room left.
        DeleteEveryThirdID(t);
        AppendRows(t, {Values(90), Values(93)});
        Rows c;
        for (int a = 1; a <= 5; ++a)
            for (int b = 1; b <= 4; ++b)
                c.push_back({std::to_string(a), std::to_string(b), "v" + std::to_string(a * b), std::to_string(a % 2)});
        TQVNTable& u = MakeTable("C",
                                 {{"A", platform::ftInteger, 0},
                                  {"B", platform::ftInteger, 0},
                                  {"V", platform::ftString, 8},
                                  {"E", platform::ftInteger, 0}},
                                 c);
        u.AddIndex("C_PK", "A;B", platform::ixPrimary | platform::ixUnique);
        u.AddIndex("C_VE", "V;E", 0);
    }

    struct Result {
        Rows Read;
        int Count = -1;
        bool operator==(const Result& o) const { return Read == o.Read && Count == o.Count; }
    };

    // The rows (and for a live result its record count, which fills the
    // cursor's bitmap) with the lookup straight or through the range scan.
    Result Run(const std::string& sql, bool live, bool direct) {
        QVNScanTuning().DirectUniqueKeyLookups = direct;
        Result r;
        r.Read = Query(sql, live);
        if (live && !processor->Queries.empty())
            if (TQVNDataSet* ds = processor->Queries.back()->GetResultDataset()) r.Count = ds->RecordCount();
        QVNScanTuning() = TQVNScanTuning();
        return r;
    }

    // Both ways, compared; the straight one's rows.
    Rows Both(const std::string& sql, bool live = false) {
        const Result scanned = Run(sql, live, false);
        const Result direct = Run(sql, live, true);
        EXPECT_EQ(direct.Read, scanned.Read) << sql << (live ? " (live)" : "");
        EXPECT_EQ(direct.Count, scanned.Count) << sql << " (live count)";
        return direct.Read;
    }

    // The row of P with ID; "" is NULL.
    static Row Values(int id) {
        const char* words[] = {"abc", "abd", "cab", "dab", "ace"};
        return {std::to_string(id), id == 7 ? "" : std::to_string(id * 10), std::to_string(id % 4),
                std::string(words[id % 5]) + std::to_string(id), std::to_string(id / 2)};
    }
    // The same row as read.
    static Row Person(int id) {
        Row row = Values(id);
        for (std::string& v : row)
            if (v.empty()) v = "<null>";
        return row;
    }

    // Changes P through a table component: the row of ID set to G, or gone.
    void SetG(int id, int g) {
        TQVNTable& t = NewTable("P");
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("ID").AsInteger() == id) {
                t.Edit();
                t.FieldByName("G").SetAsInteger(g);
                t.Post();
                break;
            }
        t.Close();
    }
    void Remove(int id) {
        TQVNTable& t = NewTable("P");
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("ID").AsInteger() == id) {
                t.Delete();
                break;
            }
        t.Close();
    }
};

class PinnedKeyLookupKinds : public PinnedKeyLookup, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        StartUp(GetParam());
        MakeTables();
    }
};

struct Case {
    const char* Sql;
    // Absent where only the two ways are compared.
    std::optional<Rows> Expected;
};

// Queries where the key is pinned, or only looks pinned; each read plainly
// and as a live result, whose record count builds the cursor's bitmap.
TEST_P(PinnedKeyLookupKinds, StraightAndScannedReadTheSameRows) {
    const std::vector<Case> cases = {
        // pinned: one row or none
        {"SELECT * FROM P WHERE ID = 17", Rows{Person(17)}},
        {"SELECT * FROM P WHERE 91 = ID", Rows{}},
        {"SELECT * FROM P WHERE ID = 6", Rows{}},
        {"SELECT * FROM P WHERE ID = 90", Rows{Person(90)}},
        {"SELECT * FROM P WHERE ID = 2 AND G = 2", Rows{Person(2)}},
        {"SELECT * FROM P WHERE ID = 2 AND G = 3", Rows{}},
        {"SELECT * FROM P WHERE W = 200", Rows{Person(20)}},
        {"SELECT * FROM P WHERE S = 'abc5'", Rows{Person(5)}},
        {"SELECT ID, G + 0 AS H FROM P WHERE ID = 5", Rows{{"5", "1"}}},
        {"SELECT V FROM C WHERE A = 3 AND B = 4", Rows{{"v12"}}},
        {"SELECT V, B * 1 AS X FROM C WHERE B = 2 AND A = 5", Rows{{"v10", "2"}}},
        {"SELECT V FROM C WHERE A = 3 AND B = 9", Rows{}},
        // not pinned: several rows may pass
        {"SELECT ID FROM P WHERE G = 3 AND ID < 20 ORDER BY ID", Rows{{"7"}, {"11"}, {"19"}}},
        {"SELECT ID, G + 0 AS H FROM P WHERE G = 0 AND ID < 30 ORDER BY ID", Rows{{"4", "0"}, {"8", "0"}, {"16", "0"}, {"20", "0"}, {"28", "0"}}},
        {"SELECT ID FROM P WHERE ID > 55 ORDER BY ID", Rows{{"56"}, {"58"}, {"59"}, {"90"}, {"93"}}},
        {"SELECT ID FROM P WHERE S LIKE 'abc1%' ORDER BY ID", Rows{{"10"}}},
        {"SELECT ID FROM P WHERE S LIKE 'ab%' AND ID < 12 ORDER BY ID", Rows{{"1"}, {"5"}, {"10"}, {"11"}}},
        {"SELECT ID FROM P WHERE W IS NULL ORDER BY ID", Rows{{"7"}}},
        {"SELECT * FROM P WHERE ID = 7", Rows{Person(7)}},
        {"SELECT ID FROM P WHERE G = 3", std::nullopt},
        {"SELECT ID FROM P WHERE H = 5", Rows{{"10"}, {"11"}}},
        {"SELECT A, B FROM C WHERE V = 'v4' AND E = 0", Rows{{"2", "2"}, {"4", "1"}}},
        {"SELECT ID, H * 2 AS D FROM P WHERE H = 20", Rows{{"40", "40"}, {"41", "40"}}},
        {"SELECT A, V FROM C WHERE B = 3 ORDER BY A", Rows{{"1", "v3"}, {"2", "v6"}, {"3", "v9"}, {"4", "v12"}, {"5", "v15"}}},
        {"SELECT B, V FROM C WHERE A = 2 ORDER BY B", Rows{{"1", "v2"}, {"2", "v4"}, {"3", "v6"}, {"4", "v8"}}},
        {"SELECT B, A * 1 AS X FROM C WHERE A = 2", Rows{{"1", "2"}, {"2", "2"}, {"3", "2"}, {"4", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const Rows rows = Both(c.Sql);
        if (c.Expected) {
            EXPECT_EQ(rows, *c.Expected);
        }
        Both(c.Sql, true);
    }
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, PinnedKeyLookupKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

// The rows changed by the own open transaction are the ones seen, and after
// the rollback the committed ones again.
TEST_F(PinnedKeyLookup, TheOwnOpenTransactionIsSeen) {
    StartUp(false);
    MakeTables();
    database->StartTransaction();
    SetG(7, 42);
    Remove(8);
    AppendRows(NewTable("P"), {{"500", "5000", "9", "new500"}});
    EXPECT_EQ(Both("SELECT ID, G FROM P WHERE ID = 7"), (Rows{{"7", "42"}}));
    EXPECT_EQ(Both("SELECT ID FROM P WHERE ID = 8"), Rows{});
    EXPECT_EQ(Both("SELECT ID, S FROM P WHERE ID = 500"), (Rows{{"500", "new500"}}));
    EXPECT_EQ(Both("SELECT ID FROM P WHERE S = 'new500'"), (Rows{{"500"}}));
    database->Rollback();
    EXPECT_EQ(Both("SELECT ID, G FROM P WHERE ID = 7"), (Rows{{"7", "3"}}));
    EXPECT_EQ(Both("SELECT ID FROM P WHERE ID = 8"), (Rows{{"8"}}));
    EXPECT_EQ(Both("SELECT ID FROM P WHERE ID = 500"), Rows{});
}

// Another process's open transaction is not seen until it commits; its
// plain posts are seen at once.
TEST_F(PinnedKeyLookup, AnotherProcessesChangesAreSeenWhenCommitted) {
    StartUp(false);
    database->SetMultiUser(true);
    Worker other;
    ASSERT_EQ(other.Ask("curconnect " + path + " 1 W").rfind("err", 0), std::string::npos);
    ASSERT_EQ(other.Ask("curcreateauto"), "ok");
    ASSERT_EQ(other.Ask("curopen A"), "ok");
    ASSERT_EQ(other.Ask("curautoinc 6"), "ok");
    EXPECT_EQ(Both("SELECT ID FROM A WHERE ID = 3"), (Rows{{"3"}}));

    ASSERT_EQ(other.Ask("curbegin"), "ok");
    ASSERT_EQ(other.Ask("curautoinc 1"), "ok");
    ASSERT_EQ(other.Ask("curfind 3"), "ok");
    ASSERT_EQ(other.Ask("curdelete"), "0");
    EXPECT_EQ(Both("SELECT ID FROM A WHERE ID = 7"), Rows{});
    EXPECT_EQ(Both("SELECT ID FROM A WHERE ID = 3"), (Rows{{"3"}}));
    ASSERT_EQ(other.Ask("curcommit"), "ok");
    EXPECT_EQ(Both("SELECT ID FROM A WHERE ID = 7"), (Rows{{"7"}}));
    EXPECT_EQ(Both("SELECT ID FROM A WHERE ID = 3"), Rows{});

    ASSERT_EQ(other.Ask("curautoinc 1"), "ok");
    ASSERT_EQ(other.Ask("curfind 5"), "ok");
    ASSERT_EQ(other.Ask("curdelete"), "0");
    EXPECT_EQ(Both("SELECT ID FROM A WHERE ID = 8"), (Rows{{"8"}}));
    EXPECT_EQ(Both("SELECT ID FROM A WHERE ID = 5"), Rows{});
    other.Ask("curclose");
}

// A file with a password reads its pages through the cipher on either way.
TEST_F(PinnedKeyLookup, AnEncryptedFileReadsTheSameRows) {
    StartUp(false);
    std::remove(path.c_str());
    TQVNLocalSession creator;
    creator.FDatabaseName = "MAKER";
    creator.FDatabaseFileName = path;
    creator.Password()->Password = "pw";
    creator.CreateDatabase();
    database->SetPassword("pw");
    database->SetSilentMode(true);
    MakeTables();
    EXPECT_EQ(Both("SELECT * FROM P WHERE ID = 17"), (Rows{Person(17)}));
    EXPECT_EQ(Both("SELECT * FROM P WHERE ID = 18"), Rows{});
    EXPECT_EQ(Both("SELECT V FROM C WHERE A = 4 AND B = 2"), (Rows{{"v8"}}));
}

}  // namespace
