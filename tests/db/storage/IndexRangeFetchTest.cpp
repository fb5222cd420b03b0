// A range of a disk table's index reads its records a batch ahead, in page
// order, and hands them out in index order. Counts and walks answer as the
// memory kind answers on the same rows (it reads one record at a time), for
// records of a few bytes and of nearly half a page, a NULL key and NULL
// bounds, filters, and leaves emptied by deletes; a broken record page in
// the middle of a range lets every row before it through and then fails as
// reading that record fails; in a shared file, a step after another
// process's commit reads the table as a fresh walk does, BLOB values too.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DiskTableSupport.h"
#include "KindTableSupport.h"
#include "ScanTestSupport.h"
#include "StorageTestUtil.h"
#include "TableHarness.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/QVNMemoryEngine.h"
#include "db/storage/QVNPage.h"
#include "support/FaultFileSystem.h"

using harness::HarnessCursor;

namespace {

constexpr int32_t kK = 0, kW = 1;
constexpr int32_t kNullK = INT_MIN;

// The character W ends with for the row with the key: a record copied only
// in part shows another row's tail.
char TailOf(int32_t k) { return static_cast<char>('a' + (k % 26 + 26) % 26); }

// T(K Integer, W String(Width)) with the index BY_K on K, in a memory
// database or a database file, and a harness cursor on it.
class KeyTable : public kindtable::KindTable {
public:
    KeyTable(bool disk, int32_t width, const std::string& file)
        : KindTable(disk, file,
                    [&](TQVNFieldDefs& fields, TQVNIndexDefs& indexes) {
                        for (const auto& [name, type, size] :
                             {std::tuple{"K", aftInteger, 0}, std::tuple{"W", aftString, width}}) {
                            TQVNFieldDef* field = fields.AddCreated();
                            field->Name = name;
                            field->SetFieldDefDataType(type, size);
                        }
                        TQVNIndexDef* byK = indexes.AddCreated();
                        byK->Name = "BY_K";
                        byK->AssignByNames({"K"}, {"ASC"}, {"CASE"});
                    }),
          width(width),
          indexID(IndexID("BY_K")) {}

    void Fill(uint8_t* buffer, int32_t k) const {
        std::memset(buffer, 0, static_cast<size_t>(cursor->FRecordBufferSize));
        if (k == kNullK) {
            SetBufferBit(true, kK, buffer);
        } else {
            std::memcpy(buffer + Offset(kK), &k, 4);
        }
        std::string w(static_cast<size_t>(width), 'x');
        w.back() = TailOf(k);
        std::memcpy(buffer + Offset(kW), w.c_str(), w.size() + 1);
    }
    int32_t K(const uint8_t* buffer) const override {
        if (GetBufferBit(kK, buffer)) return kNullK;
        int32_t k;
        std::memcpy(&k, buffer + Offset(kK), 4);
        return k;
    }
    bool TailMatches(const uint8_t* buffer) const {
        return buffer[Offset(kW) + width - 1] == static_cast<uint8_t>(TailOf(K(buffer)));
    }

    // Inserts the keys in their order; answers their record ids.
    std::vector<TQVNPageItemID> Insert(const std::vector<int32_t>& keys) {
        std::vector<TQVNPageItemID> ids;
        session->StartTransaction();
        for (int32_t k : keys) {
            Fill(cursor->FCurrentRecordBuffer, k);
            EXPECT_TRUE(table->InsertRecord(*cursor));
            ids.push_back(cursor->CurrentRecordID);
        }
        session->Commit(false);
        return ids;
    }
    // Deletes the rows whose key passes Gone, found by a walk of the whole
    // table in its own order.
    void DeleteWhere(const std::function<bool(int32_t)>& Gone) {
        std::vector<TQVNPageItemID> doomed;
        cursor->FIndexID = -1;
        cursor->FirstPosition = true;
        cursor->LastPosition = false;
        while (table->GetRecordBuffer(*cursor, grmNext) == grrOK)
            if (Gone(K(cursor->FCurrentRecordBuffer))) doomed.push_back(cursor->CurrentRecordID);
        session->StartTransaction();
        for (const TQVNPageItemID& id : doomed) {
            cursor->CurrentRecordID = id;
            cursor->FirstPosition = cursor->LastPosition = false;
            ASSERT_EQ(table->GetRecordByID(session->FSessionID, id, grmCurrent, cursor->FCurrentRecordBuffer), grrOK);
            ASSERT_TRUE(table->DeleteRecord(*cursor));
        }
        session->Commit(false);
    }

    const int32_t width;
    const int32_t indexID;
};

// A bound: a key, a NULL key, or none.
struct Bound {
    bool present = false;
    int32_t k = 0;
};
constexpr Bound kOpen{};
constexpr Bound At(int32_t k) { return Bound{true, k}; }

struct RangeCase {
    const char* name;
    Bound start, end;
    // Passes one row in Every (0: no filter); the filter also refuses a row
    // whose W does not end as its K says.
    int32_t every;
};

const std::vector<RangeCase>& RangeCases() {
    static const std::vector<RangeCase> cases = {
        {"empty: start after end", At(900), At(100), 0},
        {"one key", At(1234), At(1234), 0},
        {"the deleted keys only", At(850), At(1550), 0},
        {"many leaves and record pages", At(100), At(2300), 0},
        {"many leaves, one row in seven", At(100), At(2300), 7},
        {"one row in a hundred", kOpen, kOpen, 100},
        {"open start", kOpen, At(700), 3},
        {"open end", At(1900), kOpen, 0},
        {"from the NULL key", At(kNullK), At(40), 0},
        {"up to the NULL key", kOpen, At(kNullK), 0},
    };
    return cases;
}

struct Answer {
    int64_t count = 0;
    std::vector<int32_t> forward, backward;
};

std::vector<Answer> Answers(KeyTable& t) {
    HarnessCursor& cursor = *t.cursor;
    cursor.FIndexID = t.indexID;
    uint8_t* start = cursor.NewBuffer();
    uint8_t* end = cursor.NewBuffer();
    int32_t every = 0;
    scantest::PredicateExpression filter([&](const uint8_t* b) {
        const int32_t k = t.K(b);
        return t.TailMatches(b) && (k == kNullK || k % every == 0);
    });
    std::vector<Answer> answers;
    for (const bool withBitmap : {true, false}) {
        for (const RangeCase& c : RangeCases()) {
            if (withBitmap)
                cursor.UseBitmap();
            else
                cursor.FRecordBitmap = nullptr;
            if (c.start.present) t.Fill(start, c.start.k);
            if (c.end.present) t.Fill(end, c.end.k);
            cursor.ApplyRange(c.start.present ? start : nullptr, c.end.present ? end : nullptr,
                              c.start.present ? 1 : 0, c.end.present ? 1 : 0, false, false);
            every = c.every;
            cursor.FFilterExpression = c.every ? &filter : nullptr;
            Answer a;
            a.count = t.table->GetRecordCount(cursor);
            a.forward = t.Walk(true);
            a.backward = t.Walk(false);
            answers.push_back(a);
            cursor.ResetRange();
            cursor.FFilterExpression = nullptr;
        }
    }
    cursor.FRecordBitmap = nullptr;
    return answers;
}

void ExpectSameAnswers(KeyTable& memory, KeyTable& disk) {
    const std::vector<Answer> expected = Answers(memory), got = Answers(disk);
    ASSERT_EQ(expected.size(), got.size());
    for (size_t n = 0; n < got.size(); ++n) {
        const RangeCase& c = RangeCases()[n % RangeCases().size()];
        SCOPED_TRACE(std::string(c.name) + (n < RangeCases().size() ? ", counted on a bitmap" : ", no bitmap"));
        EXPECT_EQ(got[n].count, expected[n].count);
        EXPECT_EQ(got[n].forward, expected[n].forward);
        EXPECT_EQ(got[n].backward, expected[n].backward);
        // The reference itself: a walk is its count long and in key order.
        EXPECT_EQ(static_cast<int64_t>(expected[n].forward.size()), expected[n].count);
        EXPECT_TRUE(std::is_sorted(expected[n].forward.begin(), expected[n].forward.end()));
    }
}

// Keys 0 .. Count-1 and one NULL, in random order, so that neighbours in
// the index lie on pages far apart.
std::vector<int32_t> ShuffledKeys(int32_t count) {
    std::vector<int32_t> keys(static_cast<size_t>(count));
    std::iota(keys.begin(), keys.end(), 0);
    keys.push_back(kNullK);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(54));
    return keys;
}

class IndexRangeFetch : public ::testing::TestWithParam<int32_t> {};

TEST_P(IndexRangeFetch, DiskCountsAndWalksAnswerAsTheMemoryKindBeforeAndAfterDeletesThatEmptyLeaves) {
    storagetest::TempFolder folder;
    KeyTable memory(false, GetParam(), ""), disk(true, GetParam(), folder.File("t.qvn"));
    const std::vector<int32_t> keys = ShuffledKeys(2500);
    memory.Insert(keys);
    disk.Insert(keys);
    ExpectSameAnswers(memory, disk);
    const auto gone = [](int32_t k) { return k >= 800 && k < 1600; };
    memory.DeleteWhere(gone);
    disk.DeleteWhere(gone);
    if (HasFatalFailure()) return;
    ExpectSameAnswers(memory, disk);
}

// A few bytes a record, many to a page; nearly half a page, two to a page,
// so that a batch is cut by its bytes rather than by its entries.
INSTANTIATE_TEST_SUITE_P(RecordWidths, IndexRangeFetch, ::testing::Values(8, 1800),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param > 100 ? "Wide" : "Narrow";
                         });

// A range count over a disk table of kRows shuffled keys with a cache of 32
// pages: the file reads it took and the record pages the rows lie on.
struct RangeCountReads {
    int64_t reads = 0;
    size_t recordPages = 0;
};

constexpr int32_t kSmallCacheRows = 3000;

RangeCountReads CountWithASmallCache() {
    storagetest::TempFolder folder;
    testsupport::FaultFileSystem files;
    KeyTable t(true, 400, folder.File("t.qvn"));
    t.Insert(ShuffledKeys(kSmallCacheRows - 1));
    std::set<int32_t> recordPages;
    t.cursor->FIndexID = -1;
    t.cursor->FirstPosition = true;
    t.cursor->LastPosition = false;
    while (t.table->GetRecordBuffer(*t.cursor, grmNext) == grrOK) recordPages.insert(t.cursor->CurrentRecordID.PageNo);
    t.diskDatabase->DiskPageManager()->SetCacheCapacity(32);
    HarnessCursor& cursor = *t.cursor;
    cursor.FIndexID = t.indexID;
    uint8_t* low = cursor.NewBuffer();
    uint8_t* high = cursor.NewBuffer();
    t.Fill(low, 0);
    t.Fill(high, kSmallCacheRows);
    cursor.ApplyRange(low, high, 1, 1, false, false);
    const int64_t before = files.Calls(testsupport::FileOp::Read);
    EXPECT_EQ(t.table->GetRecordCount(cursor), kSmallCacheRows - 1) << "every key but the NULL one";
    const int64_t reads = files.Calls(testsupport::FileOp::Read) - before;
    cursor.ResetRange();
    return {reads, recordPages.size()};
}

// Each batch takes its records' pages in page order, each page once: with
// a cache far smaller than the table, a range over keys that lie on pages
// at random reads about a page per batch and page, not a page per row.
TEST(IndexRangeFetchOrder, ABatchReadsEachRecordPageOnceWhenTheCacheIsSmall) {
    const RangeCountReads counted = CountWithASmallCache();
    ASSERT_GT(counted.recordPages, 256u) << "rows spread over many pages";
    // Batches of 1, 2, 4, ... entries: the small ones read about a page per
    // row, the large ones each page once (about 1,400 reads here); a batch
    // fetched in index order reads nearly a page per row.
    EXPECT_LT(counted.reads, kSmallCacheRows * 2 / 3)
        << counted.reads << " reads for " << counted.recordPages << " record pages";
}

// Batches grow fast, so that a long range takes few of them, each reading
// nearly every record page: fewer than three reads per record page, where
// batches growing twofold took over four (1,376 reads for 334 pages).
TEST(IndexRangeFetchOrder, ALongRangeTakesFewBatches) {
    const RangeCountReads counted = CountWithASmallCache();
    EXPECT_LT(counted.reads, static_cast<int64_t>(3 * counted.recordPages))
        << counted.reads << " reads for " << counted.recordPages << " record pages";
}

// ---------------------------------------------------------------------------
// A broken record page

struct Failure {
    int32_t code = 0;
    std::string message;
    bool operator==(const Failure&) const = default;
};

template <typename F>
std::optional<Failure> FailureOf(F&& f) {
    try {
        f();
    } catch (const EQVNException& e) {
        return Failure{e.NativeError, e.what()};
    }
    return std::nullopt;
}

class BrokenRecordPage : public ::testing::Test {
protected:
    static constexpr int32_t kRows = 3000;

    void SetUp() override {
        KeyTable t(true, 8, file);
        std::vector<int32_t> keys(kRows);
        std::iota(keys.begin(), keys.end(), 0);
        // Each half shuffled: the pages of the second half hold no key of
        // the first.
        std::mt19937 rng(7);
        std::shuffle(keys.begin(), keys.begin() + kRows / 2, rng);
        std::shuffle(keys.begin() + kRows / 2, keys.end(), rng);
        const std::vector<TQVNPageItemID> ids = t.Insert(keys);
        // The page whose smallest key is the largest breaks: a walk from 0
        // fails at that key, after the most rows.
        std::map<int32_t, int32_t> smallest;
        for (size_t n = 0; n < keys.size(); ++n) {
            auto [at, added] = smallest.emplace(ids[n].PageNo, keys[n]);
            if (!added) at->second = std::min(at->second, keys[n]);
        }
        for (const auto& [page, k] : smallest)
            if (k > firstBroken) std::tie(brokenPage, firstBroken) = std::pair(page, k);
        offset = t.diskDatabase->DiskPageManager()->GetPageOffset(brokenPage);
        brokenID = ids[static_cast<size_t>(std::find(keys.begin(), keys.end(), firstBroken) - keys.begin())];
    }

    // A page type no page carries.
    void Break() {
        storagetest::Bytes bytes = storagetest::ReadAll(file);
        storagetest::Put<uint16_t>(bytes, static_cast<size_t>(offset) + QVNPageHeaderLayout::PageType, 0x7777);
        storagetest::WriteAll(file, bytes);
    }

    // The failure of reading the first broken record by itself.
    Failure ReadingItFails() {
        KeyTable t(true, 8, file);
        const std::optional<Failure> f = FailureOf(
            [&] { t.table->GetRecordByID(t.session->FSessionID, brokenID, grmCurrent, t.cursor->FCurrentRecordBuffer); });
        EXPECT_TRUE(f.has_value()) << "reading the broken record by itself does not fail";
        return f.value_or(Failure{});
    }

    storagetest::TempFolder folder;
    std::string file = folder.File("t.qvn");
    int32_t brokenPage = -1, firstBroken = -1;
    int64_t offset = 0;
    TQVNPageItemID brokenID;
};

TEST_F(BrokenRecordPage, AWalkDeliversEveryRowBeforeItThenFailsAsReadingItsRecordFails) {
    ASSERT_GT(firstBroken, kRows / 2) << "the fixture wants rows before the broken page";
    Break();
    const Failure expected = ReadingItFails();
    // Which rows pass the walk's filter. A step reads entries until one
    // passes, a batch ahead: with one row in 50 a step reads several
    // batches; with only the row just before the page passing, the first
    // step reads that row and the broken one in one batch.
    struct Case {
        const char* name;
        std::function<bool(int32_t)> passes;
    };
    const int32_t justBefore = firstBroken - 1;
    const std::vector<Case> cases = {
        {"every row", [](int32_t) { return true; }},
        {"one row in 50", [](int32_t k) { return k % 50 == 0; }},
        {"only the row just before the page", [&](int32_t k) { return k == justBefore; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyTable t(true, 8, file);
        t.cursor->FIndexID = t.indexID;
        // A range over every key makes the walk one of the index.
        uint8_t* low = t.cursor->NewBuffer();
        uint8_t* high = t.cursor->NewBuffer();
        t.Fill(low, 0);
        t.Fill(high, kRows);
        t.cursor->ApplyRange(low, high, 1, 1, false, false);
        scantest::PredicateExpression filter([&](const uint8_t* b) { return c.passes(t.K(b)); });
        t.cursor->FFilterExpression = &filter;
        t.cursor->FirstPosition = true;
        t.cursor->LastPosition = false;
        std::vector<int32_t> seen;
        const std::optional<Failure> got = FailureOf([&] {
            while (t.table->GetRecordBuffer(*t.cursor, grmNext) == grrOK)
                seen.push_back(t.K(t.cursor->FCurrentRecordBuffer));
        });
        std::vector<int32_t> before;
        for (int32_t k = 0; k < firstBroken; ++k)
            if (c.passes(k)) before.push_back(k);
        EXPECT_EQ(seen, before);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, expected);
        t.cursor->FFilterExpression = nullptr;
    }
}

TEST_F(BrokenRecordPage, ARangeCountFailsAsReadingTheRecordFailsAndARangeBeforeThePageCounts) {
    Break();
    const Failure expected = ReadingItFails();
    KeyTable t(true, 8, file);
    HarnessCursor& cursor = *t.cursor;
    cursor.FIndexID = t.indexID;
    cursor.UseBitmap();
    uint8_t* low = cursor.NewBuffer();
    uint8_t* high = cursor.NewBuffer();
    scantest::PredicateExpression even([&](const uint8_t* b) { return t.K(b) % 2 == 0; });
    cursor.FFilterExpression = &even;
    t.Fill(low, 0);
    t.Fill(high, kRows);
    cursor.ApplyRange(low, high, 1, 1, false, false);
    EXPECT_EQ(FailureOf([&] { t.table->GetRecordCount(cursor); }), std::optional<Failure>(expected));
    // Up to the last key before the page: no record of it is read.
    const int32_t last = firstBroken - 1;
    t.Fill(high, last);
    cursor.ApplyRange(low, high, 1, 1, false, false);
    std::optional<int64_t> count;
    EXPECT_EQ(FailureOf([&] { count = t.table->GetRecordCount(cursor); }), std::nullopt);
    EXPECT_EQ(count, std::optional<int64_t>(last / 2 + 1));
    cursor.FFilterExpression = nullptr;
}

// ---------------------------------------------------------------------------
// Another process's commit between two steps

TEST(IndexRangeFetchShared, AStepAfterAnotherProcesssCommitReadsWhatAFreshWalkReads) {
    using namespace disktabletest;
    ShortTableWaits waits;
    harness::ScopedHarnessServices services;
    storagetest::TempFolder folder;
    const std::string path = folder.File("shared.qvn");
    disktabletest::CreateDiskDatabase(path);
    OpenDatabase open(path, true);
    CreateTableT(open);
    TableT t(open.Table(), open.Cursor());
    std::vector<int32_t> ids(400);
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
    const auto docOf = [](int32_t id) { return id % 3 == 0 ? Text(id, 100) : std::string(); };
    open.session.StartTransaction();
    for (int32_t id : ids) ASSERT_TRUE(t.Insert(id, "n" + std::to_string(id), docOf(id)));
    open.session.Commit(false);

    // A range of the index over every id, where one row in 40 passes: each
    // step reads ahead through many entries.
    t.cursor.FIndexID = t.table.IndexManager()->IndexDefs().GetIndexDefByName("BY_ID")->ObjectID;
    uint8_t* low = t.cursor.NewBuffer();
    uint8_t* high = t.cursor.NewBuffer();
    t.Fill(low, 1, "");
    t.Fill(high, 2000, "");
    t.cursor.ApplyRange(low, high, 1, 1, false, false);
    scantest::PredicateExpression filter([&](const uint8_t* b) { return t.IdIn(b) % 40 == 0; });
    t.cursor.FFilterExpression = &filter;
    t.cursor.FirstPosition = true;
    t.cursor.LastPosition = false;
    const auto step = [&](size_t count) {
        std::vector<int32_t> seen;
        while (seen.size() < count && t.table.GetRecordBuffer(t.cursor, grmNext) == grrOK) {
            const int32_t id = t.IdIn(t.cursor.FCurrentRecordBuffer);
            seen.push_back(id);
            EXPECT_EQ(t.NameIn(t.cursor.FCurrentRecordBuffer), "n" + std::to_string(id));
            if (id < 1000) {
                EXPECT_EQ(t.ReadDoc(), docOf(id)) << "row " << id;
            }
            t.table.ClearBLOBFieldsInRecordBuffer(t.cursor.FCurrentRecordBuffer);
        }
        return seen;
    };
    EXPECT_EQ(step(3), (std::vector<int32_t>{40, 80, 120}));

    storagetest::Worker w;
    ASSERT_NE("err", w.Ask("tconnect " + path + " 1").substr(0, 3));
    ASSERT_EQ("ok", w.Ask("topen"));
    ASSERT_EQ("ok", w.Ask("tdelete 160"));
    ASSERT_EQ("ok", w.Ask("tdelete 200"));
    w.Send("tinsert 1000 41 0");
    std::string line;
    do {
        line = w.Receive();
        ASSERT_NE("err", line.substr(0, 3)) << line;
    } while (line != "done");
    ASSERT_EQ("ok", w.Ask("tclose"));

    EXPECT_EQ(step(SIZE_MAX), (std::vector<int32_t>{240, 280, 320, 360, 400, 1000, 1040}));
    t.cursor.FFilterExpression = nullptr;
}

}  // namespace
