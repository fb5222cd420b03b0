// Range counts and range walks of a cursor's view on an index whose first
// column is a string stored descending and compared without case, on memory
// and disk tables: the count, the walk forward and the walk backward agree
// with the rows themselves for empty, one-key, open and many-leaf ranges,
// with and without a filter, before and after deletes that empty leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ScanTestSupport.h"
#include "KindTableSupport.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNMemoryEngine.h"

using harness::HarnessCursor;

namespace {

constexpr int32_t kK = 0, kS = 1;
constexpr int32_t kStringSize = 24;

struct Row {
    TQVNPageItemID id;
    int32_t k;
    std::string s;
};

std::string Folded(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void DefineTable(TQVNFieldDefs& fields, TQVNIndexDefs& indexes) {
    for (const auto& [name, type, size] : {std::tuple{"K", aftInteger, 0}, std::tuple{"S", aftString, kStringSize}}) {
        TQVNFieldDef* field = fields.AddCreated();
        field->Name = name;
        field->SetFieldDefDataType(type, size);
    }
    TQVNIndexDef* byS = indexes.AddCreated();
    byS->Name = "BY_S";
    byS->AssignByNames({"S", "K"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
}

// T(K Integer, S String(24)) with the index BY_S on (S descending without
// case, K), in a memory database or a database file, and a harness cursor.
// The folder comes first: the table's file lies in it.
struct InFolder {
    storagetest::TempFolder folder;
};

class RangeTable : private InFolder, public kindtable::KindTable {
public:
    explicit RangeTable(bool disk) : KindTable(disk, folder.File("t.qvn"), DefineTable) {
        indexID = IndexID("BY_S");
    }

    void Fill(uint8_t* buffer, int32_t k, const std::string& s) const {
        std::memset(buffer, 0, static_cast<size_t>(cursor->FRecordBufferSize));
        std::memcpy(buffer + Offset(kK), &k, 4);
        std::memcpy(buffer + Offset(kS), s.c_str(), s.size() + 1);
    }
    int32_t K(const uint8_t* buffer) const override {
        int32_t k;
        std::memcpy(&k, buffer + Offset(kK), 4);
        return k;
    }

    void Insert(const std::vector<std::pair<int32_t, std::string>>& values) {
        session->StartTransaction();
        for (const auto& [k, s] : values) {
            Fill(cursor->FCurrentRecordBuffer, k, s);
            ASSERT_TRUE(table->InsertRecord(*cursor));
            rows.push_back({cursor->CurrentRecordID, k, s});
        }
        session->Commit(false);
    }
    void DeleteWhere(const std::function<bool(const Row&)>& gone) {
        session->StartTransaction();
        std::vector<Row> kept;
        for (const Row& r : rows) {
            if (!gone(r)) {
                kept.push_back(r);
                continue;
            }
            cursor->CurrentRecordID = r.id;
            cursor->FirstPosition = cursor->LastPosition = false;
            ASSERT_EQ(table->GetRecordByID(session->FSessionID, r.id, grmCurrent, cursor->FCurrentRecordBuffer),
                      grrOK);
            ASSERT_TRUE(table->DeleteRecord(*cursor));
        }
        session->Commit(false);
        rows = std::move(kept);
    }

    int32_t indexID = -1;
    std::vector<Row> rows;
};

// Letters of either case, so that keys equal without case lie side by side
// under different spellings; every fifth row repeats an earlier key in
// another case.
std::vector<std::pair<int32_t, std::string>> MakeValues(int32_t count) {
    std::mt19937 rng(53);
    std::uniform_int_distribution<int> length(1, kStringSize - 4), letter(0, 25), upper(0, 1);
    std::vector<std::pair<int32_t, std::string>> values;
    for (int32_t k = 0; k < count; ++k) {
        std::string s;
        if (k % 5 == 4) {
            s = values[static_cast<size_t>(k / 2)].second;
            for (char& c : s) c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                                                 : std::toupper(c));
        } else {
            s.resize(static_cast<size_t>(length(rng)));
            for (char& c : s) c = static_cast<char>((upper(rng) ? 'A' : 'a') + letter(rng));
        }
        values.emplace_back(k, s);
    }
    std::shuffle(values.begin(), values.end(), rng);
    return values;
}

struct RangeCase {
    const char* name;
    // Bounds in the index's order (descending): the range starts at the
    // larger key. Empty: open.
    std::optional<std::string> start, end;
    bool filtered;
};

const std::vector<RangeCase>& RangeCases() {
    static const std::vector<RangeCase> cases = {
        {"empty: start after end", std::string("b"), std::string("y"), false},
        {"empty between two keys", std::string("qqqqqqqqqqqqqqqqqqqq"), std::string("qqqqqqqqqqqqqqqqqqqp"), true},
        {"many leaves", std::string("T"), std::string("c"), false},
        {"many leaves, filtered", std::string("t"), std::string("C"), true},
        {"open start", std::nullopt, std::string("Mm"), true},
        {"open end", std::string("kA"), std::nullopt, false},
        {"both open, filtered", std::nullopt, std::nullopt, true},
        {"across the deleted keys", std::string("r"), std::string("E"), true},
    };
    return cases;
}

// Where no K is a multiple of three.
bool Filter(int32_t k) { return k % 3 != 0; }

// The rows of the case in the index's order: key descending without case,
// then K.
std::vector<int32_t> Expected(const std::vector<Row>& rows, const RangeCase& c) {
    std::vector<const Row*> picked;
    for (const Row& r : rows) {
        const std::string key = Folded(r.s);
        if (c.start && key > Folded(*c.start)) continue;
        if (c.end && key < Folded(*c.end)) continue;
        if (c.filtered && !Filter(r.k)) continue;
        picked.push_back(&r);
    }
    std::sort(picked.begin(), picked.end(), [](const Row* a, const Row* b) {
        const std::string fa = Folded(a->s), fb = Folded(b->s);
        return fa != fb ? fa > fb : a->k < b->k;
    });
    std::vector<int32_t> ks;
    for (const Row* r : picked) ks.push_back(r->k);
    return ks;
}

void CheckRanges(RangeTable& t) {
    HarnessCursor& cursor = *t.cursor;
    cursor.FIndexID = t.indexID;
    uint8_t* start = cursor.NewBuffer();
    uint8_t* end = cursor.NewBuffer();
    scantest::PredicateExpression filter([&](const uint8_t* b) { return Filter(t.K(b)); });
    for (const bool withBitmap : {true, false}) {
        for (const RangeCase& c : RangeCases()) {
            SCOPED_TRACE(std::string(c.name) + (withBitmap ? ", counted on a bitmap" : ", no bitmap"));
            if (withBitmap)
                cursor.UseBitmap();
            else
                cursor.FRecordBitmap = nullptr;
            if (c.start) t.Fill(start, 0, *c.start);
            if (c.end) t.Fill(end, 0, *c.end);
            cursor.ApplyRange(c.start ? start : nullptr, c.end ? end : nullptr, c.start ? 1 : 0, c.end ? 1 : 0, false,
                              false);
            cursor.FFilterExpression = c.filtered ? &filter : nullptr;
            const std::vector<int32_t> expected = Expected(t.rows, c);
            EXPECT_EQ(t.table->GetRecordCount(cursor), static_cast<int64_t>(expected.size()));
            EXPECT_EQ(t.Walk(true), expected);
            EXPECT_EQ(t.Walk(false), std::vector<int32_t>(expected.rbegin(), expected.rend()));
            cursor.ResetRange();
            cursor.FFilterExpression = nullptr;
        }
    }
    cursor.FRecordBitmap = nullptr;
}

class RangeCount : public ::testing::TestWithParam<bool> {};

TEST_P(RangeCount, CountsAndWalksAgreeWithTheRowsBeforeAndAfterDeletesThatEmptyLeaves) {
    RangeTable t(GetParam());
    t.Insert(MakeValues(3000));
    if (HasFatalFailure()) return;
    CheckRanges(t);
    // Every key from "f" to "p" goes: a run of whole leaves in the middle
    // of the walks above.
    t.DeleteWhere([](const Row& r) {
        const std::string key = Folded(r.s);
        return key >= "f" && key < "q";
    });
    if (HasFatalFailure()) return;
    CheckRanges(t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RangeCount, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

}  // namespace
