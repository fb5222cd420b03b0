// Range counts of a cursor's view on an index whose key is wider than most
// (so that its tree has several levels) agree with the rows counted by a
// scan of the whole table, for inclusive and exclusive bounds, empty ranges,
// ranges past either end, NULL keys, a filter on the cursor, records
// deleted inside the range, and the rows of the session's own open
// transaction; the view's walk and record numbers agree with the count.
// FindKey, on a unique and on a non-unique index, finds what the table
// holds after inserts, updates and deletes in the same transaction, after
// its rollback (in a file; the memory database has no transactions), and
// after another process's commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DiskTableSupport.h"
#include "KindTableSupport.h"
#include "ScanTestSupport.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"

using harness::HarnessCursor;

namespace {

constexpr int32_t kId = 0, kK = 1, kS = 2;
// A wide key: few entries per index page, several levels over a few
// thousand rows.
constexpr int32_t kStringSize = 160;

void DefineTable(TQVNFieldDefs& fields, TQVNIndexDefs& indexes) {
    for (const auto& [name, type, size] :
         {std::tuple{"ID", aftInteger, 0}, std::tuple{"K", aftInteger, 0}, std::tuple{"S", aftString, kStringSize}}) {
        TQVNFieldDef* field = fields.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, size);
    }
    TQVNIndexDef* byId = indexes.AddCreated();
    byId->Name = "BY_ID";
    byId->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    byId->Unique = true;
    TQVNIndexDef* byKS = indexes.AddCreated();
    byKS->Name = "BY_KS";
    byKS->AssignByNames({"K", "S"}, {"ASC", "ASC"}, {"CASE", "CASE"});
}

// One row as the test keeps it; K empty for NULL.
struct Row {
    std::optional<int32_t> k;
    std::string s;
};

struct InFolder {
    storagetest::TempFolder folder;
};

class CaseTable : private InFolder, public kindtable::KindTable {
public:
    explicit CaseTable(bool disk) : KindTable(disk, folder.File("t.qvn"), DefineTable) {}

    void Fill(uint8_t* buffer, int32_t id, const Row& row) const {
        std::memset(buffer, 0, static_cast<size_t>(cursor->FRecordBufferSize));
        std::memcpy(buffer + Offset(kId), &id, 4);
        if (row.k)
            std::memcpy(buffer + Offset(kK), &*row.k, 4);
        else
            SetBufferBit(true, kK, buffer);
        std::memcpy(buffer + Offset(kS), row.s.c_str(), row.s.size() + 1);
    }
    int32_t K(const uint8_t* buffer) const override { return Int(buffer, kK); }
    int32_t Id(const uint8_t* buffer) const { return Int(buffer, kId); }
    bool KIsNull(const uint8_t* buffer) const { return GetBufferBit(kK, buffer); }
    std::string S(const uint8_t* buffer) const { return reinterpret_cast<const char*>(buffer + Offset(kS)); }

    void Insert(int32_t id, const Row& row) {
        Fill(cursor->FCurrentRecordBuffer, id, row);
        ASSERT_TRUE(table->InsertRecord(*cursor)) << id;
        rows[id] = row;
    }
    // Stands on the record with the id, found by a scan in physical order.
    bool StandOn(int32_t id) {
        cursor->ResetRange();
        cursor->FFilterExpression = nullptr;
        cursor->FIndexID = -1;
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
        while (table->GetRecordBuffer(*cursor, grmNext) == grrOK)
            if (Id(cursor->FCurrentRecordBuffer) == id) return true;
        return false;
    }
    void Delete(int32_t id) {
        ASSERT_TRUE(StandOn(id)) << id;
        ASSERT_TRUE(table->DeleteRecord(*cursor)) << id;
        rows.erase(id);
    }
    void Update(int32_t id, const Row& row) {
        ASSERT_TRUE(StandOn(id)) << id;
        if (!edit) edit = cursor->NewBuffer();
        std::memcpy(edit, cursor->FCurrentRecordBuffer, static_cast<size_t>(cursor->FRecordBufferSize));
        cursor->FEditRecordBuffer = edit;
        Fill(cursor->FCurrentRecordBuffer, id, row);
        ASSERT_TRUE(table->UpdateRecord(*cursor)) << id;
        rows[id] = row;
    }

    std::map<int32_t, Row> rows;
    uint8_t* edit = nullptr;

private:
    int32_t Int(const uint8_t* buffer, int32_t field) const {
        int32_t v;
        std::memcpy(&v, buffer + Offset(field), 4);
        return v;
    }
};

// S begins with one of a few letters: the filter keeps about a third.
std::string TextOf(int32_t id) {
    static const char kFirst[] = "abcxyz";
    std::string s(1, kFirst[static_cast<unsigned>(id * 7) % 6]);
    s += std::string(static_cast<size_t>(40 + id % 90), static_cast<char>('a' + id % 26));
    return s + std::to_string(id);
}
bool Filter(const std::string& s) { return s[0] == 'a' || s[0] == 'x'; }

// Every K from 0 to 1499 twice, and one row in fifty with a NULL K, in
// shuffled order.
void InsertRows(CaseTable& t) {
    std::vector<int32_t> ids(3060);
    for (size_t n = 0; n < ids.size(); ++n) ids[n] = static_cast<int32_t>(n);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
    t.session->StartTransaction();
    for (int32_t id : ids) {
        t.Insert(id, Row{id % 50 == 49 ? std::nullopt : std::optional<int32_t>(id / 2), TextOf(id)});
        if (::testing::Test::HasFatalFailure()) return;
    }
    t.session->Commit(false);
}

struct Bound {
    int32_t k;
    bool exclusive;
};

struct RangeCase {
    const char* name;
    std::optional<Bound> low, high;
};

const std::vector<RangeCase>& RangeCases() {
    static const std::vector<RangeCase> cases = {
        {"both inclusive", Bound{100, false}, Bound{400, false}},
        {"low exclusive", Bound{100, true}, Bound{400, false}},
        {"high exclusive", Bound{100, false}, Bound{400, true}},
        {"both exclusive", Bound{100, true}, Bound{400, true}},
        {"one key", Bound{250, false}, Bound{250, false}},
        {"empty: between two keys", Bound{250, true}, Bound{251, true}},
        {"empty: low above high", Bound{900, false}, Bound{800, false}},
        {"past the low end", Bound{-1000, false}, Bound{30, false}},
        {"past the high end", Bound{1400, true}, Bound{100000, false}},
        {"wholly past the high end", Bound{2000, false}, Bound{3000, false}},
        {"open low end", std::nullopt, Bound{20, false}},
        {"open high end", Bound{1450, false}, std::nullopt},
        {"both ends open", std::nullopt, std::nullopt},
    };
    return cases;
}

// Whether a row lies in the range: a NULL key sorts before every value, so
// only a range open at its low end holds it.
bool InRange(const Row& r, const RangeCase& c) {
    if (!r.k) return !c.low;
    if (c.low && (c.low->exclusive ? *r.k <= c.low->k : *r.k < c.low->k)) return false;
    if (c.high && (c.high->exclusive ? *r.k >= c.high->k : *r.k > c.high->k)) return false;
    return true;
}

// The ids of the range counted by a scan of the whole table in physical
// order, the bounds and the filter tested here.
std::vector<int32_t> CountedByScan(CaseTable& t, const RangeCase& c, bool filtered) {
    HarnessCursor& cursor = *t.cursor;
    cursor.ResetRange();
    cursor.FFilterExpression = nullptr;
    cursor.FIndexID = -1;
    cursor.FirstPosition = true;
    cursor.LastPosition = false;
    std::vector<int32_t> ids;
    while (t.table->GetRecordBuffer(cursor, grmNext) == grrOK) {
        const uint8_t* b = cursor.FCurrentRecordBuffer;
        const Row r{t.KIsNull(b) ? std::nullopt : std::optional<int32_t>(t.K(b)), t.S(b)};
        if (InRange(r, c) && (!filtered || Filter(r.s))) ids.push_back(t.Id(b));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Every case, filtered and not: the count on the range equals the scan's,
// which equals the rows the test keeps; a walk of the view meets those rows
// in key order, and each walked record's number is its place in the walk.
void CheckRanges(CaseTable& t) {
    HarnessCursor& cursor = *t.cursor;
    const int32_t byKS = t.IndexID("BY_KS");
    uint8_t* low = cursor.NewBuffer();
    uint8_t* high = cursor.NewBuffer();
    scantest::PredicateExpression filter([&](const uint8_t* b) { return Filter(t.S(b)); });
    cursor.UseBitmap();
    for (const RangeCase& c : RangeCases()) {
        for (const bool filtered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (filtered ? ", filtered" : ""));
            const std::vector<int32_t> scanned = CountedByScan(t, c, filtered);
            std::vector<int32_t> kept;
            for (const auto& [id, r] : t.rows)
                if (InRange(r, c) && (!filtered || Filter(r.s))) kept.push_back(id);
            EXPECT_EQ(scanned, kept);

            cursor.FIndexID = byKS;
            if (c.low) t.Fill(low, 0, Row{c.low->k, ""});
            if (c.high) t.Fill(high, 0, Row{c.high->k, ""});
            cursor.ApplyRange(c.low ? low : nullptr, c.high ? high : nullptr, c.low ? 1 : 0, c.high ? 1 : 0,
                              c.low && c.low->exclusive, c.high && c.high->exclusive);
            cursor.FFilterExpression = filtered ? &filter : nullptr;
            EXPECT_EQ(t.table->GetRecordCount(cursor), static_cast<int64_t>(scanned.size()));

            cursor.FirstPosition = true;
            cursor.LastPosition = false;
            std::vector<int32_t> walked;
            std::optional<int32_t> lastK;
            int64_t recNo = 0;
            while (t.table->GetRecordBuffer(cursor, grmNext) == grrOK) {
                const uint8_t* b = cursor.FCurrentRecordBuffer;
                const std::optional<int32_t> k = t.KIsNull(b) ? std::nullopt : std::optional<int32_t>(t.K(b));
                EXPECT_FALSE(lastK && (!k || *k < *lastK)) << "out of key order at id " << t.Id(b);
                lastK = k;
                walked.push_back(t.Id(b));
                EXPECT_EQ(t.table->GetRecNo(cursor), ++recNo) << "id " << t.Id(b);
            }
            std::sort(walked.begin(), walked.end());
            EXPECT_EQ(walked, scanned);
            // The record numbers lead back to the records walked.
            if (!scanned.empty()) {
                t.table->SetRecNo(cursor, static_cast<int64_t>(scanned.size()));
                ASSERT_EQ(t.table->GetRecordBuffer(cursor, grmCurrent), grrOK);
                EXPECT_EQ(t.table->GetRecNo(cursor), static_cast<int64_t>(scanned.size()));
            }
            cursor.ResetRange();
            cursor.FFilterExpression = nullptr;
        }
    }
    cursor.FRecordBitmap = nullptr;
    cursor.FIndexID = -1;
}

class RangeCountCases : public ::testing::TestWithParam<bool> {};

TEST_P(RangeCountCases, CountsEqualAScanOfTheTableAfterInsertsDeletesAndInsideATransaction) {
    CaseTable t(GetParam());
    InsertRows(t);
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("as inserted");
        CheckRanges(t);
    }

    // A run of whole leaves inside the ranges, and rows here and there.
    t.session->StartTransaction();
    for (int32_t id = 0; id < 3060; ++id) {
        const auto it = t.rows.find(id);
        if (it == t.rows.end()) continue;
        const std::optional<int32_t> k = it->second.k;
        if ((k && *k >= 150 && *k < 260) || id % 13 == 0 || (k && (*k == 100 || *k == 400))) t.Delete(id);
        if (HasFatalFailure()) return;
    }
    t.session->Commit(false);
    {
        SCOPED_TRACE("after deletes");
        CheckRanges(t);
    }

    // The session's own rows before its commit: new ones inside and outside
    // the ranges and with NULL keys, keys moved into and out of them, and
    // rows deleted.
    const std::map<int32_t, Row> committed = t.rows;
    t.session->StartTransaction();
    for (int32_t id = 5000; id < 5200; ++id) {
        t.Insert(id, Row{id % 9 == 0 ? std::nullopt : std::optional<int32_t>((id * 37) % 1600 - 50), TextOf(id)});
        if (HasFatalFailure()) return;
    }
    for (int32_t id = 1; id < 3060; id += 29) {
        if (!t.rows.count(id)) continue;
        t.Update(id, Row{id % 2 ? std::optional<int32_t>(255) : std::nullopt, "a" + TextOf(id)});
        if (HasFatalFailure()) return;
    }
    for (int32_t id = 2; id < 3060; id += 31) {
        if (!t.rows.count(id)) continue;
        t.Delete(id);
        if (HasFatalFailure()) return;
    }
    {
        SCOPED_TRACE("inside the transaction");
        CheckRanges(t);
    }
    // The memory database has no transactions: its changes stand.
    if (!GetParam()) return;
    t.session->Rollback();
    t.rows = committed;
    {
        SCOPED_TRACE("after the rollback");
        CheckRanges(t);
    }
}

// ---------------------------------------------------------------------------
// FindKey

// Whether FindKey on the index finds K (and, when given, S as well) and
// stands on the record with the id; -1 for not found.
int32_t FindByKey(CaseTable& t, const std::string& index, std::optional<int32_t> k, const std::string* s = nullptr) {
    HarnessCursor& cursor = *t.cursor;
    cursor.ResetRange();
    cursor.FFilterExpression = nullptr;
    cursor.FIndexID = t.IndexID(index);
    uint8_t* key = cursor.NewBuffer();
    t.Fill(key, k.value_or(0), Row{k, s ? *s : ""});
    if (index == "BY_ID") {
        std::memset(key, 0, static_cast<size_t>(cursor.FRecordBufferSize));
        const int32_t id = k.value_or(0);
        std::memcpy(key + t.Offset(kId), &id, 4);
    }
    cursor.FKeyBuffer = key;
    cursor.FKeyFieldCount = s ? 2 : 1;
    const bool found = t.table->FindKey(cursor, scEqual);
    cursor.FKeyBuffer = nullptr;
    if (!found) return -1;
    EXPECT_EQ(t.table->GetRecordBuffer(cursor, grmCurrent), grrOK);
    return t.Id(cursor.FCurrentRecordBuffer);
}

class FindKeyAfterEdits : public ::testing::TestWithParam<bool> {};

TEST_P(FindKeyAfterEdits, FindsWhatTheTransactionLeftAndWhatItsRollbackLeft) {
    CaseTable t(GetParam());
    InsertRows(t);
    if (HasFatalFailure()) return;
    // ID 10 holds K 5 and S TextOf(10); ID 11 holds K 5 too.
    const std::string s10 = TextOf(10), s11 = TextOf(11);
    EXPECT_EQ(FindByKey(t, "BY_ID", 10), 10);
    EXPECT_EQ(FindByKey(t, "BY_KS", 5, &s10), 10);
    EXPECT_EQ(FindByKey(t, "BY_KS", 5, &s11), 11);
    EXPECT_EQ(FindByKey(t, "BY_ID", 9000), -1);

    t.session->StartTransaction();
    t.Insert(9000, Row{7000, "new"});
    t.Update(10, Row{7001, "moved"});
    t.Delete(11);
    t.Delete(12);  // K 6: one of its two rows goes
    if (HasFatalFailure()) return;
    const std::string added = "new", moved = "moved";
    EXPECT_EQ(FindByKey(t, "BY_ID", 9000), 9000);
    EXPECT_EQ(FindByKey(t, "BY_KS", 7000), 9000);
    EXPECT_EQ(FindByKey(t, "BY_KS", 7000, &added), 9000);
    EXPECT_EQ(FindByKey(t, "BY_ID", 10), 10);
    EXPECT_EQ(t.S(t.cursor->FCurrentRecordBuffer), "moved");
    EXPECT_EQ(FindByKey(t, "BY_KS", 7001, &moved), 10);
    EXPECT_EQ(FindByKey(t, "BY_KS", 5, &s10), -1);
    EXPECT_EQ(FindByKey(t, "BY_KS", 5), -1);
    EXPECT_EQ(FindByKey(t, "BY_ID", 11), -1);
    EXPECT_EQ(FindByKey(t, "BY_ID", 12), -1);
    EXPECT_EQ(FindByKey(t, "BY_KS", 6), 13);

    // The memory database has no transactions: its changes stand.
    if (!GetParam()) return;
    t.session->Rollback();
    EXPECT_EQ(FindByKey(t, "BY_ID", 9000), -1);
    EXPECT_EQ(FindByKey(t, "BY_KS", 7000), -1);
    EXPECT_EQ(FindByKey(t, "BY_ID", 10), 10);
    EXPECT_EQ(t.S(t.cursor->FCurrentRecordBuffer), s10);
    EXPECT_EQ(FindByKey(t, "BY_KS", 5, &s10), 10);
    EXPECT_EQ(FindByKey(t, "BY_KS", 5, &s11), 11);
    EXPECT_EQ(FindByKey(t, "BY_ID", 12), 12);
}

const auto kKindName = [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; };
INSTANTIATE_TEST_SUITE_P(Kinds, RangeCountCases, ::testing::Values(false, true), kKindName);
INSTANTIATE_TEST_SUITE_P(Kinds, FindKeyAfterEdits, ::testing::Values(false, true), kKindName);

// ---------------------------------------------------------------------------
// Another process's commit

TEST(RangeCountShared, CountsAndFindKeyAnswerForAnotherProcesssCommit) {
    using namespace disktabletest;
    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
    storagetest::TempFolder folder;
    const std::string path = folder.File("shared.qvn");
    disktabletest::CreateDiskDatabase(path);
    OpenDatabase open(path, true);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    std::vector<int32_t> ids(600);
    for (size_t n = 0; n < ids.size(); ++n) ids[n] = static_cast<int32_t>(n) + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
    open.session.StartTransaction();
    for (int32_t id : ids) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id)));
    open.session.Commit(false);
    std::vector<int32_t> held(ids.begin(), ids.end());

    HarnessCursor& cursor = t.cursor;
    const int32_t byId = t.table.IndexManager()->IndexDefs().GetIndexDefByName("BY_ID")->ObjectID;
    uint8_t* low = cursor.NewBuffer();
    uint8_t* high = cursor.NewBuffer();
    uint8_t* key = cursor.NewBuffer();
    scantest::PredicateExpression thirds([&](const uint8_t* b) { return t.IdIn(b) % 3 == 0; });
    cursor.UseBitmap();
    const auto count = [&](int32_t from, int32_t to, bool filtered) {
        cursor.FIndexID = byId;
        t.Fill(low, from, "");
        t.Fill(high, to, "");
        cursor.ApplyRange(low, high, 1, 1, false, false);
        cursor.FFilterExpression = filtered ? &thirds : nullptr;
        const int64_t n = t.table.GetRecordCount(cursor);
        cursor.ResetRange();
        cursor.FFilterExpression = nullptr;
        return n;
    };
    const auto expected = [&](int32_t from, int32_t to, bool filtered) {
        return static_cast<int64_t>(std::count_if(held.begin(), held.end(), [&](int32_t id) {
            return id >= from && id <= to && (!filtered || id % 3 == 0);
        }));
    };
    const auto find = [&](int32_t id) {
        cursor.ResetRange();
        cursor.FIndexID = byId;
        t.Fill(key, id, "");
        cursor.FKeyBuffer = key;
        cursor.FKeyFieldCount = 1;
        const bool found = t.table.FindKey(cursor, scEqual);
        cursor.FKeyBuffer = nullptr;
        if (found) {
            EXPECT_EQ(t.table.GetRecordBuffer(cursor, grmCurrent), grrOK);
            EXPECT_EQ(t.IdIn(cursor.FCurrentRecordBuffer), id);
        }
        return found;
    };
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& [from, to] : {std::pair{1, 600}, std::pair{100, 250}, std::pair{590, 2000},
                                       std::pair{-5, 3}, std::pair{700, 800}, std::pair{300, 299}})
            for (const bool filtered : {false, true})
                EXPECT_EQ(count(from, to, filtered), expected(from, to, filtered))
                    << from << ".." << to << (filtered ? " filtered" : "");
    };
    check("before");
    EXPECT_TRUE(find(120));
    EXPECT_FALSE(find(1000));

    // The other process adds 1000..1039 and takes 120..159 away, in one
    // transaction.
    storagetest::Worker w;
    ASSERT_NE("err", w.Ask("tconnect " + path + " 1").substr(0, 3));
    ASSERT_EQ("ok", w.Ask("topen"));
    ASSERT_EQ("ok", w.Ask("ttxn 1000 40 0 0 120 40").substr(0, 2));
    ASSERT_EQ("ok", w.Ask("tclose"));
    held.erase(std::remove_if(held.begin(), held.end(), [](int32_t id) { return id >= 120 && id < 160; }),
               held.end());
    for (int32_t id = 1000; id < 1040; ++id) held.push_back(id);

    check("after the other process's commit");
    EXPECT_FALSE(find(120));
    EXPECT_FALSE(find(159));
    EXPECT_TRUE(find(160));
    EXPECT_TRUE(find(1000));
    EXPECT_TRUE(find(1039));
    cursor.FRecordBitmap = nullptr;
}

}  // namespace
