// FindKey on an index that holds each key once against FindKey on a twin
// index of the same columns and options that does not: both must land on
// the same record (or on none) for whole keys, leading keys, NULL parts,
// case-insensitive and descending parts, under a filter and a range, after
// changes that move keys across leaves, on a database file and in memory.
// The one-descent search of a whole unique key is also held against the
// scan it stands in for, and against an index put back without uniqueness.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TableTestSupport.h"
#include "db/components/QVNLocalEngine.h"
#include "db/storage/QVNBTree.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNPage.h"

using namespace tabletest;

namespace {

constexpr int32_t kRows = 1200;
constexpr int32_t kMoved = 100000;

// Each unique index and its twin without uniqueness.
struct Twin {
    const char* unique;
    const char* plain;
};

const std::vector<Twin> kTwins = {
    {"PK", "N_ID"},
    {"U_ID_DESC", "N_ID_DESC"},
    {"U_NAME_CI", "N_NAME_CI"},
    {"U_CODE_TXT", "N_CODE_TXT"},
};

std::string NameOf(int32_t i) {
    // Long enough that a leaf holds few keys; the case of the letters
    // varies, so only a case-insensitive search finds a name upper-cased.
    std::string name = "name-" + std::to_string(i) + std::string(25, (i % 2) ? 'x' : 'X');
    return name;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// One TXT per CODE is NULL; the rest differ in case only from the other
// codes' texts.
std::optional<std::string> TxtOf(int32_t i) {
    if (i % 5 == 0) return std::nullopt;
    return std::string((i % 2) ? "t" : "T") + std::to_string(i % 5);
}

std::string Describe(const std::vector<Variant>& key) {
    std::string text;
    for (const Variant& part : key) {
        if (!text.empty()) text += ",";
        if (part.IsNull())
            text += "NULL";
        else if (part.Type() == platform::varString)
            text += part.AsAnsiString();
        else
            text += std::to_string(part.AsInt64());
    }
    return text;
}

Variant TxtKey(int32_t i) {
    const std::optional<std::string> txt = TxtOf(i);
    return txt ? S(*txt) : Variant::Null();
}

// F(ID Integer, NAME String(40), CODE Integer, TXT String(10), KEEP Integer)
class TableFindKey : public TableFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        TQVNTable& t = Keyed();
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        t.GetFieldDefs().Add("NAME", platform::ftString, 40);
        t.GetFieldDefs().Add("CODE", platform::ftInteger);
        t.GetFieldDefs().Add("TXT", platform::ftString, 10);
        t.GetFieldDefs().Add("KEEP", platform::ftInteger);
        t.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
        t.GetIndexDefs().Add("N_ID", "ID");
        t.GetIndexDefs().Add("U_ID_DESC", "ID", platform::ixUnique | platform::ixDescending);
        t.GetIndexDefs().Add("N_ID_DESC", "ID", platform::ixDescending);
        t.GetIndexDefs().Add("U_NAME_CI", "NAME", platform::ixUnique | platform::ixCaseInsensitive);
        t.GetIndexDefs().Add("N_NAME_CI", "NAME", platform::ixCaseInsensitive);
        t.GetIndexDefs().Add("U_CODE_TXT", "CODE;TXT", platform::ixUnique);
        t.GetIndexDefs().Add("N_CODE_TXT", "CODE;TXT");
        t.GetIndexDefs().Add("N_CODE", "CODE");
        t.CreateTable();
        t.Open();
        // One flush for the rows, not one per row.
        if (!GetParam()) database->StartTransaction();
        for (int32_t i = 0; i < kRows; ++i) Add(i, i);
        if (!GetParam()) database->Commit(true);
    }

    TQVNTable& Keyed() {
        if (!keyed) keyed = &Table("F", GetParam());
        return *keyed;
    }

    void Write(int32_t id, int32_t i) {
        TQVNTable& t = Keyed();
        t.FieldByName("ID").SetAsInteger(id);
        t.FieldByName("NAME").SetAsString(NameOf(i));
        t.FieldByName("CODE").SetAsInteger(i / 5);
        if (const std::optional<std::string> txt = TxtOf(i))
            t.FieldByName("TXT").SetAsString(*txt);
        else
            t.FieldByName("TXT").Clear();
        t.FieldByName("KEEP").SetAsInteger(i % 3 != 0 ? 1 : 0);
        t.Post();
    }
    void Add(int32_t id, int32_t i) {
        Keyed().Append();
        Write(id, i);
    }

    // The keys searched: every key a row of the original set had (deleted
    // or moved ones included), its neighbours that no row holds, and the
    // leading part of the two-part key.
    std::vector<std::pair<const Twin*, std::vector<Variant>>> Probes() const {
        std::vector<std::pair<const Twin*, std::vector<Variant>>> probes;
        for (int32_t i = 0; i < kRows + 40; i += 3) {
            for (int32_t id : {i, i + kMoved, -i - 1}) {
                probes.push_back({&kTwins[0], {I(id)}});
                probes.push_back({&kTwins[1], {I(id)}});
            }
            probes.push_back({&kTwins[2], {S(Upper(NameOf(i)))}});
            probes.push_back({&kTwins[2], {S(NameOf(i) + "y")}});
            probes.push_back({&kTwins[3], {I(i / 5), TxtKey(i)}});
            probes.push_back({&kTwins[3], {I(i / 5)}});
            probes.push_back({&kTwins[3], {I(i / 5), S("zz")}});
            probes.push_back({&kTwins[3], {I(i / 5), Variant::Null()}});
        }
        return probes;
    }

    // The ID FindKey lands on through Index, or nullopt when it finds none.
    std::optional<int32_t> Find(const char* index, const std::vector<Variant>& key) {
        TQVNTable& t = Keyed();
        t.SetIndexName(index);
        if (!t.FindKey(key)) return std::nullopt;
        return t.FieldByName("ID").AsInteger();
    }

    // Every probe through each unique index and its twin; returns how many
    // found a record, so a fixture that finds nothing cannot pass.
    int32_t CompareTwins(const std::string& stage) {
        int32_t found = 0;
        for (const auto& [twin, key] : Probes()) {
            const std::optional<int32_t> one = Find(twin->unique, key);
            const std::optional<int32_t> reference = Find(twin->plain, key);
            EXPECT_EQ(one, reference) << stage << " " << twin->unique << " key " << Describe(key);
            if (one) ++found;
        }
        return found;
    }

    void CompareUnfilteredAndFiltered(const std::string& stage) {
        TQVNTable& t = Keyed();
        EXPECT_GT(CompareTwins(stage), 0);
        t.SetFilterText("KEEP = 1");
        t.SetFiltered(true);
        EXPECT_GT(CompareTwins(stage + " filtered"), 0);
        t.SetFiltered(false);
        t.SetFilterText("");
    }

    // Deletes every seventh row, moves every eleventh row's ID far up and
    // renames it, so keys leave their leaves and land in others.
    void Change() {
        TQVNTable& t = Keyed();
        t.SetIndexName("PK");
        for (int32_t i = 0; i < kRows; i += 7)
            if (t.FindKey({I(i)})) t.Delete();
        for (int32_t i = 1; i < kRows; i += 11) {
            if (!t.FindKey({I(i)})) continue;
            t.Edit();
            Write(i + kMoved, i);
        }
        // Deleted keys come back on new rows.
        for (int32_t i = 0; i < kRows; i += 14) Add(i, i);
    }

    using TAnswers = std::vector<std::optional<int32_t>>;
    // The answers of the long way (false) and of the short way (true)
    // compared as built, with changes (a transaction's on disk) and after
    // their rollback.
    void CompareThroughChanges(const std::function<TAnswers(bool)>& answers) {
        const auto compare = [&](const std::string& stage) {
            const TAnswers reference = answers(false);
            EXPECT_EQ(answers(true), reference) << stage;
            EXPECT_GT(std::count_if(reference.begin(), reference.end(), [](const auto& a) { return a.has_value(); }),
                      0)
                << stage;
        };
        compare("built");
        if (!GetParam()) database->StartTransaction();
        Change();
        compare("changed");
        if (!GetParam()) {
            database->Rollback();
            Keyed().Refresh();
            compare("rolled back");
        }
    }

    TQVNTable* keyed = nullptr;
};

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, TableFindKey, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Memory" : "Disk"; });

TEST_P(TableFindKey, TheUniqueIndexFindsWhatItsPlainTwinFinds) {
    CompareUnfilteredAndFiltered("built");
    if (!GetParam()) database->StartTransaction();
    Change();
    if (!GetParam()) database->Commit(true);
    CompareUnfilteredAndFiltered("changed");
}

TEST_P(TableFindKey, TheTwinsAgreeInsideATransactionAndAfterItsRollback) {
    if (GetParam()) GTEST_SKIP() << "the memory database has no transactions";
    database->StartTransaction();
    Change();
    CompareUnfilteredAndFiltered("in transaction");
    database->Rollback();
    Keyed().Refresh();
    CompareUnfilteredAndFiltered("rolled back");
}

// A cache of a few pages evicts at nearly every take while a descent holds
// the pages of its path: no page in use may be evicted or handed out again
// for another number, and a page read again must give its stored bytes,
// also for the transaction's own changed pages and after their rollback.
// Every answer must be the one the full cache gives.
TEST_P(TableFindKey, ASmallCacheFindsWhatTheFullCacheFinds) {
    auto* cursor = dynamic_cast<TQVNLocalCursor*>(Keyed().Handle());
    ASSERT_NE(cursor, nullptr);
    TQVNPageManager& pages = *cursor->TableData()->PageManager();
    const int32_t capacity = pages.CacheCapacity();
    const auto answers = [&](int32_t cache) {
        pages.SetCacheCapacity(cache);
        std::vector<std::optional<int32_t>> found;
        for (const auto& [twin, key] : Probes()) {
            found.push_back(Find(twin->unique, key));
            found.push_back(Find(twin->plain, key));
        }
        EXPECT_LE(pages.SharedPages().Count(), std::max(cache, pages.PagesInUse()));
        return found;
    };
    CompareThroughChanges([&](bool small) { return answers(small ? 3 : capacity); });
    pages.SetCacheCapacity(capacity);
}

TEST_P(TableFindKey, TheTwinsAgreeInsideARange) {
    TQVNTable& t = Keyed();
    for (const Twin& twin : {kTwins[3], kTwins[0]}) {
        SCOPED_TRACE(twin.unique);
        const bool twoParts = std::string(twin.unique) == "U_CODE_TXT";
        std::vector<std::optional<int32_t>> answers[2];
        for (int side = 0; side < 2; ++side) {
            t.SetIndexName(side == 0 ? twin.unique : twin.plain);
            t.SetRange({I(twoParts ? 40 : 200)}, {I(twoParts ? 60 : 300)});
            for (int32_t i = 0; i < kRows; i += 4) {
                const std::vector<Variant> key =
                    twoParts ? std::vector<Variant>{I(i / 5), TxtKey(i)} : std::vector<Variant>{I(i)};
                answers[side].push_back(t.FindKey(key) ? std::optional<int32_t>(t.FieldByName("ID").AsInteger())
                                                       : std::nullopt);
            }
            t.CancelRange();
        }
        EXPECT_EQ(answers[0], answers[1]);
        int32_t inside = 0;
        for (const auto& answer : answers[0]) inside += answer ? 1 : 0;
        EXPECT_GT(inside, 0);
        EXPECT_LT(inside, static_cast<int32_t>(answers[0].size()));
    }
}

// The search on a key held once leaves the cursor on the found record: the
// rows next to it and before it are those the twin's search leaves it
// between, at leaf edges, at the ends of the table and after changes.
TEST_P(TableFindKey, TheCursorStepsOnFromWhereTheTwinsLandAlike) {
    TQVNTable& t = Keyed();
    const auto steps = [&](const char* index, int32_t id) {
        std::vector<std::optional<int32_t>> seen;
        t.SetIndexName(index);
        if (!t.FindKey({I(id)})) return seen;
        for (const int32_t by : {1, 1, -3, -1}) {
            t.MoveBy(by);
            seen.push_back(t.Eof() || t.Bof() ? std::nullopt : std::optional<int32_t>(t.FieldByName("ID").AsInteger()));
        }
        return seen;
    };
    for (const std::string_view stage : {"built", "changed"}) {
        if (stage == "changed") Change();
        int32_t found = 0;
        for (int32_t id : {0, 1, 2, 3, 7, 14, 100, 333, 599, 600, kRows - 2, kRows - 1, 1 + kMoved, 12 + kMoved}) {
            const auto one = steps("PK", id);
            EXPECT_EQ(one, steps("N_ID", id)) << stage << " id " << id;
            if (!one.empty()) ++found;
        }
        EXPECT_GT(found, 5) << stage;
    }
}

// Where an index holds a key several times, a filter that refuses the first
// holder leaves the search to go on to the next one.
TEST_P(TableFindKey, ARepeatedKeyGoesOnPastAFilteredHolder) {
    TQVNTable& t = Keyed();
    t.SetFilterText("KEEP = 1");
    t.SetFiltered(true);
    for (const char* index : {"N_CODE", "U_CODE_TXT"}) {
        SCOPED_TRACE(index);
        t.SetIndexName(index);
        for (int32_t code = 0; code < kRows / 5; code += 3) {
            // Rows 5c..5c+4 hold the code; 5c+1 or 5c+2 always passes.
            ASSERT_TRUE(t.FindKey({I(code)})) << code;
            EXPECT_EQ(t.FieldByName("CODE").AsInteger(), code);
            EXPECT_EQ(t.FieldByName("KEEP").AsInteger(), 1);
        }
    }
}

// The search on a key held once rests on the index refusing a second
// holder, a NULL part included: a second NULL TXT under one CODE and a name
// differing only in case are refused.
TEST_P(TableFindKey, AUniqueIndexRefusesASecondHolderOfAKey) {
    TQVNTable& t = Keyed();
    struct Repeat {
        const char* what;
        int32_t id;
        std::string name;
        std::optional<std::string> txt;
    };
    const std::vector<Repeat> repeats = {
        {"NULL part", 900001, "fresh-1", std::nullopt},
        {"case only", 900002, Upper(NameOf(8)), "fresh"},
    };
    for (const Repeat& r : repeats) {
        SCOPED_TRACE(r.what);
        t.Append();
        t.FieldByName("ID").SetAsInteger(r.id);
        t.FieldByName("NAME").SetAsString(r.name);
        t.FieldByName("CODE").SetAsInteger(3);
        if (r.txt)
            t.FieldByName("TXT").SetAsString(*r.txt);
        else
            t.FieldByName("TXT").Clear();
        std::string message;
        try {
            t.Post();
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("Duplicate found"), std::string::npos) << message;
        t.Cancel();
    }
    t.SetIndexName("PK");
    EXPECT_FALSE(t.FindKey({I(900001)}));
    EXPECT_FALSE(t.FindKey({I(900002)}));
}

// Keys of whole integer parts compare in place in every search of a page:
// each search, exact and nearest, through every index of integer parts
// (ascending, descending, an integer part in front of a text one), with
// NULL parts, lands where the typed comparison lands, as built, with a
// transaction's changes and after their rollback.
TEST_P(TableFindKey, KeysComparedInPlaceLandWhereTypedComparisonsLand) {
    TQVNTable& t = Keyed();
    const auto answers = [&](bool inPlace) {
        const bool saved = QVNKeySearchShortcuts();
        QVNKeySearchShortcuts() = inPlace;
        std::vector<std::optional<int32_t>> seen;
        for (const char* index : {"PK", "N_ID", "U_ID_DESC", "N_ID_DESC", "U_CODE_TXT", "N_CODE"}) {
            const bool twoParts = std::string(index) == "U_CODE_TXT";
            for (int32_t i = -3; i < kRows + 20; i += 2) {
                const int32_t value = std::string(index) == "N_CODE" || twoParts ? i / 5 : i;
                std::vector<std::vector<Variant>> keys{{I(value)}, {I(value + kMoved)}};
                if (twoParts) keys.push_back({I(value), TxtKey(i)});
                if (i == -3) keys.push_back({Variant::Null()});
                for (const std::vector<Variant>& key : keys) {
                    seen.push_back(Find(index, key));
                    t.FindNearest(key);
                    seen.push_back(t.Eof() ? std::nullopt : std::optional<int32_t>(t.FieldByName("ID").AsInteger()));
                }
            }
        }
        QVNKeySearchShortcuts() = saved;
        return seen;
    };
    CompareThroughChanges(answers);
}

// A step of a scan reads the table under the database's lock: while
// another thread holds it, the step waits, and goes on where it would
// have once the lock is free.
TEST_P(TableFindKey, AStepWaitsWhileAnotherThreadHoldsTheDatabaseLock) {
    TQVNTable& t = Keyed();
    t.SetIndexName("PK");
    t.First();
    t.Next();
    const int32_t second = t.FieldByName("ID").AsInteger();
    t.First();
    auto* cursor = dynamic_cast<TQVNLocalCursor*>(t.Handle());
    ASSERT_NE(cursor, nullptr);
    TQVNDatabaseData& data = *cursor->TableData()->DatabaseData();
    std::atomic<bool> stepped{false};
    data.Lock();
    std::thread stepper([&] {
        t.Next();
        stepped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stepped.load());
    data.Unlock();
    stepper.join();
    EXPECT_TRUE(stepped.load());
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), second);
}

// FindKey for an equality goes down an index that holds each key once in
// one descent when the key names all of its columns and nothing restricts
// the view; it must land where the scan lands and step on alike, bare and
// under a filter, as built, with changes and after their rollback.
TEST_P(TableFindKey, OneDescentLandsWhereTheScanLands) {
    TQVNTable& t = Keyed();
    const auto answers = [&](bool direct) {
        const bool saved = QVNScanTuning().DirectUniqueKeyLookups;
        QVNScanTuning().DirectUniqueKeyLookups = direct;
        std::vector<std::optional<int32_t>> seen;
        const auto probe = [&] {
            for (const auto& [twin, key] : Probes()) {
                seen.push_back(Find(twin->unique, key));
                if (!seen.back()) continue;
                t.Next();
                seen.push_back(t.Eof() ? std::nullopt : std::optional<int32_t>(t.FieldByName("ID").AsInteger()));
            }
        };
        probe();
        t.SetFilterText("KEEP = 1");
        t.SetFiltered(true);
        probe();
        t.SetFiltered(false);
        t.SetFilterText("");
        QVNScanTuning().DirectUniqueKeyLookups = saved;
        return seen;
    };
    CompareThroughChanges(answers);
}

// Whether a search may stop at one entry is read from the index at each
// call: an index put back under its name without uniqueness, with a key
// then held twice, finds the first holder as its plain twin does and steps
// on to the second.
TEST_P(TableFindKey, AnIndexPutBackWithoutUniquenessFindsTheFirstOfTwoHolders) {
    TQVNTable& t = Keyed();
    const std::vector<Variant> key{S(Upper(NameOf(8)))};
    ASSERT_EQ(Find("U_NAME_CI", key), 8);
    t.SetIndexName("");
    t.DeleteIndex("U_NAME_CI");
    t.AddIndex("U_NAME_CI", "NAME", platform::ixCaseInsensitive);
    t.Append();
    t.FieldByName("ID").SetAsInteger(900003);
    t.FieldByName("NAME").SetAsString(Upper(NameOf(8)));
    t.FieldByName("CODE").SetAsInteger(900003);
    t.Post();
    const auto landing = [&](const char* index, bool direct) {
        const bool saved = QVNScanTuning().DirectUniqueKeyLookups;
        QVNScanTuning().DirectUniqueKeyLookups = direct;
        std::vector<std::optional<int32_t>> seen{Find(index, key)};
        t.Next();
        seen.push_back(t.Eof() ? std::nullopt : std::optional<int32_t>(t.FieldByName("ID").AsInteger()));
        QVNScanTuning().DirectUniqueKeyLookups = saved;
        return seen;
    };
    const auto reference = landing("N_NAME_CI", false);
    EXPECT_EQ(landing("U_NAME_CI", true), reference);
    EXPECT_EQ(landing("U_NAME_CI", false), reference);
    ASSERT_EQ(reference.size(), 2u);
    EXPECT_TRUE(reference[0] == 8 || reference[0] == 900003);
    EXPECT_TRUE(reference[1] == 8 || reference[1] == 900003);
    EXPECT_NE(reference[0], reference[1]);
}

}  // namespace

namespace {

class WideKeyFindKey : public TableFixture {};

// A key of thirteen text parts is longer than the few bytes most keys take:
// each whole key still finds its own row, a key one letter off in its last
// part finds none, and a leading part alone finds the first holder.
TEST_F(WideKeyFindKey, KeysLongerThanMostFindTheirRowsAndNoOther) {
    constexpr int32_t kParts = 13;
    constexpr int32_t kWideRows = 60;
    const auto text = [](int32_t row, int32_t part) {
        return "r" + std::to_string(row) + "p" + std::to_string(part) + std::string(static_cast<size_t>(part), 'q');
    };
    for (const bool memory : {false, true}) {
        TQVNTable& t = Table(memory ? "WIDEM" : "WIDED", memory);
        t.GetFieldDefs().Add("ID", platform::ftInteger, 0, true);
        std::string columns;
        for (int32_t p = 0; p < kParts; ++p) {
            const std::string name = "T" + std::to_string(p);
            t.GetFieldDefs().Add(name, platform::ftString, 30);
            columns += (p ? ";" : "") + name;
        }
        t.GetIndexDefs().Add("PK", "ID", platform::ixPrimary | platform::ixUnique);
        t.GetIndexDefs().Add("U_WIDE", columns, platform::ixUnique);
        t.CreateTable();
        t.Open();
        for (int32_t row = 0; row < kWideRows; ++row) {
            t.Append();
            t.FieldByName("ID").SetAsInteger(row);
            for (int32_t p = 0; p < kParts; ++p) t.FieldByName("T" + std::to_string(p)).SetAsString(text(row, p));
            t.Post();
        }
        t.SetIndexName("U_WIDE");
        for (int32_t row = kWideRows - 1; row >= 0; --row) {
            std::vector<Variant> key;
            for (int32_t p = 0; p < kParts; ++p) key.push_back(S(text(row, p)));
            ASSERT_TRUE(t.FindKey(key)) << memory << " row " << row;
            EXPECT_EQ(t.FieldByName("ID").AsInteger(), row) << memory;
            key.back() = S(text(row, kParts - 1) + "z");
            EXPECT_FALSE(t.FindKey(key)) << memory << " row " << row;
            key.resize(1);
            ASSERT_TRUE(t.FindKey(key)) << memory << " row " << row;
            EXPECT_EQ(t.FieldByName("ID").AsInteger(), row) << memory;
        }
        t.Close();
    }
}

}  // namespace
