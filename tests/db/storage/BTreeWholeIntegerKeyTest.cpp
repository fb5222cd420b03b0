// Keys of whole integer and double parts compared in place: the same order
// as the typed comparison for every integer width and sign, doubles (NaN,
// -0, the infinities), descending parts, NULLs and the extreme values, and
// the same positions for every search of a tree, compared with the shortcut
// off. Layouts that are not whole integers or doubles (cut, text, single or
// date-and-time first) keep the typed comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "BTreeTestSupport.h"
#include "db/foundation/QVNVariant.h"

using namespace btreetest;

namespace {

class ShortcutSetting {
public:
    explicit ShortcutSetting(bool On) : FSaved(QVNKeySearchShortcuts()) { QVNKeySearchShortcuts() = On; }
    ~ShortcutSetting() { QVNKeySearchShortcuts() = FSaved; }
    ShortcutSetting(const ShortcutSetting&) = delete;
    ShortcutSetting& operator=(const ShortcutSetting&) = delete;

private:
    bool FSaved;
};

int Sign(int c) { return (c > 0) - (c < 0); }

struct WidthCase {
    const char* name;
    TQVNBaseFieldType type;
    int32_t size;
    // Values in ascending order, the extremes of the width included.
    std::vector<Bytes> ascending;
};

template <typename T>
std::vector<Bytes> Extremes(std::vector<T> middle) {
    std::vector<Bytes> out{Raw<T>(std::numeric_limits<T>::min())};
    for (T v : middle) out.push_back(Raw<T>(v));
    out.push_back(Raw<T>(std::numeric_limits<T>::max()));
    return out;
}

// Doubles in ascending order, from minus infinity to infinity through the
// smallest magnitudes either side of zero.
std::vector<Bytes> AscendingDoubles() {
    using Limits = std::numeric_limits<double>;
    std::vector<Bytes> out;
    for (double v : {-Limits::infinity(), Limits::lowest(), -1e300, -1.5, -Limits::denorm_min(), 0.0,
                     Limits::denorm_min(), 1.0, 2.5, Limits::max(), Limits::infinity()})
        out.push_back(Raw<double>(v));
    return out;
}

std::vector<WidthCase> WidthCases() {
    return {
        {"SignedInt16", bftSignedInt16, 2, Extremes<int16_t>({-1, 0, 1, 256})},
        {"UnsignedInt16", bftUnsignedInt16, 2, Extremes<uint16_t>({1, 255, 256, 32768})},
        {"SignedInt32", bftSignedInt32, 4, Extremes<int32_t>({-65536, -1, 0, 1, 16777216})},
        {"UnsignedInt32", bftUnsignedInt32, 4, Extremes<uint32_t>({1, 0x7FFFFFFFu, 0x80000000u})},
        {"SignedInt64", bftSignedInt64, 8, Extremes<int64_t>({-(int64_t{1} << 40), -1, 0, int64_t{1} << 32})},
        {"Date", bftDate, 4, Extremes<int32_t>({1, 700000, 738000})},
        {"Time", bftTime, 4, Extremes<int32_t>({0, 1000, 86399999})},
        {"Double", bftDouble, 8, AscendingDoubles()},
        {"Currency", bftCurrency, 8, AscendingDoubles()},
    };
}

// A key of one value, or NULL (empty value).
Bytes KeyOfValues(TQVNRecordKeyRef& keyRef, FixtureTable& table, const std::vector<Bytes>& values) {
    Bytes record = table.NewRecord();
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].empty())
            table.SetNull(record, static_cast<int32_t>(i));
        else
            table.SetBytes(record, static_cast<int32_t>(i), values[i].data(), values[i].size());
    }
    Bytes key(static_cast<size_t>(keyRef.ShortKeySize()), 0);
    keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
    return key;
}

class WholeIntegerCompareTest : public ::testing::TestWithParam<WidthCase> {};

// Every pair of values and NULL, both directions: where the in-place
// comparison answers, it answers as the typed one; it leaves every pair
// with a NULL to the typed one.
TEST_P(WholeIntegerCompareTest, AgreesWithTheTypedComparisonOnEveryPair) {
    const WidthCase& c = GetParam();
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        FixtureTable table({{"V", c.type, c.size}});
        TQVNRecordKeyRef keyRef;
        keyRef.Assign(*IndexOver({{"V", descending, false, 40}}), &table);
        ASSERT_EQ(keyRef.WholeIntegerCompareCount(), 1);
        std::vector<Bytes> values = c.ascending;
        values.insert(values.begin(), Bytes{});
        for (size_t a = 0; a < values.size(); ++a)
            for (size_t b = 0; b < values.size(); ++b) {
                const Bytes k1 = KeyOfValues(keyRef, table, {values[a]});
                const Bytes k2 = KeyOfValues(keyRef, table, {values[b]});
                const int typed = keyRef.CompareShortKeys(k1.data(), k2.data(), true, 0, nullptr, nullptr);
                int inPlace = 99;
                const bool answered = keyRef.CompareWholeIntegers(1, k1.data(), k2.data(), inPlace);
                EXPECT_EQ(answered, !values[a].empty() && !values[b].empty()) << a << " " << b;
                if (!answered) continue;
                EXPECT_EQ(Sign(inPlace), Sign(typed)) << a << " " << b;
                // The values are listed in order: the answer itself is
                // checked, so that both ways cannot be wrong alike.
                const int want = a < b ? -1 : a > b ? 1 : 0;
                EXPECT_EQ(Sign(inPlace), descending ? -want : want) << a << " " << b;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, WholeIntegerCompareTest, ::testing::ValuesIn(WidthCases()),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// The typed comparison counts a NaN equal to every value and -0 equal to 0:
// the in-place one answers the same for every pair of them, both ways.
TEST(WholeDoubleCompareTest, NaNAndNegativeZeroCompareAsTheTypedComparison) {
    FixtureTable table({{"V", bftDouble, 8}});
    TQVNRecordKeyRef keyRef;
    keyRef.Assign(*IndexOver({{"V", false, false, 40}}), &table);
    ASSERT_EQ(keyRef.WholeIntegerCompareCount(), 1);
    using Limits = std::numeric_limits<double>;
    const std::vector<double> values{Limits::quiet_NaN(), -Limits::quiet_NaN(), -0.0, 0.0, -1.0, 1.0,
                                     -Limits::infinity(), Limits::infinity()};
    for (double a : values)
        for (double b : values) {
            const Bytes k1 = KeyOfValues(keyRef, table, {Raw<double>(a)});
            const Bytes k2 = KeyOfValues(keyRef, table, {Raw<double>(b)});
            const int typed = CompareTypedValuesAsInteger(k1.data() + 1, k2.data() + 1, bftDouble, bftDouble, false,
                                                          false, -1, false, 0, 8, 8);
            int inPlace = 99;
            ASSERT_TRUE(keyRef.CompareWholeIntegers(1, k1.data(), k2.data(), inPlace));
            EXPECT_EQ(Sign(inPlace), Sign(typed)) << a << " " << b;
            EXPECT_EQ(Sign(keyRef.CompareShortKeys(k1.data(), k2.data(), true, 0, nullptr, nullptr)), Sign(typed))
                << a << " " << b;
            if (std::isnan(a) || std::isnan(b) || (a == 0 && b == 0)) {
                EXPECT_EQ(inPlace, 0) << a << " " << b;
            }
        }
}

TEST(WholeIntegerLayoutTest, OnlyWholeIntegerPartsInFrontCompareInPlace) {
    struct Case {
        const char* name;
        std::vector<FieldSpec> fields;
        std::vector<TQVNIndexColumn> columns;
        int32_t compareFields;  // 0: all
        int32_t want;
    };
    const std::vector<Case> cases{
        {"two integers", {{"A", bftSignedInt32, 4}, {"B", bftSignedInt64, 8}},
         {{"A", false, false, 40}, {"B", true, false, 40}}, 0, 2},
        {"integer then text, both compared", {{"A", bftSignedInt32, 4}, {"S", bftChar, 10}},
         {{"A", false, false, 40}, {"S", false, false, 40}}, 0, 0},
        {"integer then text, the integer only", {{"A", bftSignedInt32, 4}, {"S", bftChar, 10}},
         {{"A", false, false, 40}, {"S", false, false, 40}}, 1, 1},
        {"text first", {{"S", bftChar, 10}, {"A", bftSignedInt32, 4}},
         {{"S", false, false, 40}, {"A", false, false, 40}}, 1, 0},
        {"a cut integer", {{"A", bftSignedInt32, 4}}, {{"A", false, false, 2}}, 0, 0},
        {"one byte", {{"A", bftSignedInt8, 1}}, {{"A", false, false, 40}}, 0, 0},
        {"single", {{"F", bftSingle, 4}}, {{"F", false, false, 40}}, 0, 0},
        {"double", {{"F", bftDouble, 8}}, {{"F", false, false, 40}}, 0, 1},
        {"currency then integer", {{"C", bftCurrency, 8}, {"A", bftSignedInt32, 4}},
         {{"C", true, false, 40}, {"A", false, false, 40}}, 0, 2},
        {"date and time", {{"T", bftDateTime, 8}}, {{"T", false, false, 40}}, 0, 0},
        {"logical", {{"L", bftLogical, 2}}, {{"L", false, false, 40}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureTable table(c.fields);
        TQVNRecordKeyRef keyRef;
        keyRef.Assign(*IndexOver(c.columns), &table);
        if (c.compareFields > 0) keyRef.SetCompareFieldCount(c.compareFields);
        EXPECT_EQ(keyRef.WholeIntegerCompareCount(), c.want);
        {
            ShortcutSetting off(false);
            EXPECT_EQ(keyRef.WholeIntegerCompareCount(), 0);
        }
        // A layout set again from nothing forgets the last one.
        keyRef.SetPartCount(1);
        EXPECT_EQ(keyRef.WholeIntegerCompareCount(), 0);
    }
}

// A tree of two integer parts (the second descending) over many pages:
// every search by condition, first and last, and every exact find land on
// the same entries with the shortcut on and off.
struct SearchOutcome {
    bool found = false;
    Bytes entry;
    bool operator==(const SearchOutcome&) const = default;
};

class WholeIntegerTree : public RecordTree {
public:
    WholeIntegerTree()
        : RecordTree({{"A", bftSignedInt32, 4}, {"B", bftSignedInt64, 8}},
                     {{"A", false, false, 40}, {"B", true, false, 40}}, 256) {}
    // Values: empty for NULL.
    Bytes Key(const Bytes& a, const Bytes& b) { return KeyOfValues(keyRef, table, {a, b}); }
    void Add(int32_t id, const Bytes& a, const Bytes& b) {
        Bytes record = table.NewRecord();
        if (a.empty()) table.SetNull(record, 0); else table.SetBytes(record, 0, a.data(), a.size());
        if (b.empty()) table.SetNull(record, 1); else table.SetBytes(record, 1, b.data(), b.size());
        RecordTree::Add(id, record);
    }
    SearchOutcome FindBy(bool first, const Bytes& key, TQVNSearchCondition op) {
        TQVNKeyPath path;
        SearchOutcome out;
        out.found = tree->FindBy(first, key.data(), op, path);
        if (out.found) out.entry = tree->EntryAt(path);
        return out;
    }
};

TEST(WholeIntegerSearchTest, EverySearchLandsWhereTheTypedSearchLands) {
    WholeIntegerTree t;
    std::mt19937 random(58);
    const auto a = [&](int32_t v) { return Raw<int32_t>(v); };
    const auto b = [&](int64_t v) { return Raw<int64_t>(v); };
    std::vector<std::pair<Bytes, Bytes>> rows;
    for (int32_t id = 0; id < 1500; ++id) {
        // Few distinct first parts: runs of equal first parts cross pages.
        const int32_t pick = static_cast<int32_t>(random() % 60);
        Bytes first = pick == 0 ? Bytes{} : pick == 1 ? a(std::numeric_limits<int32_t>::min())
                                            : pick == 2 ? a(std::numeric_limits<int32_t>::max())
                                                        : a(static_cast<int32_t>(pick * 7 - 200));
        Bytes second = random() % 25 == 0 ? Bytes{} : b(static_cast<int64_t>(random() % 9) - 4);
        t.Add(id, first, second);
        rows.emplace_back(first, second);
    }
    ASSERT_GE(t.tree->Depth(), 3);
    ASSERT_EQ(t.keyRef.WholeIntegerCompareCount(), 2);
    // Probes: keys held and keys between them, one part and two, NULLs.
    std::vector<std::pair<Bytes, int32_t>> probes;  // key, compared parts
    for (size_t i = 0; i < rows.size(); i += 37) probes.emplace_back(t.Key(rows[i].first, rows[i].second), 2);
    for (int32_t v : {std::numeric_limits<int32_t>::min(), -201, -199, 0, 213, 214, std::numeric_limits<int32_t>::max()})
        for (int32_t parts : {1, 2}) probes.emplace_back(t.Key(a(v), b(0)), parts);
    probes.emplace_back(t.Key(Bytes{}, Bytes{}), 2);
    probes.emplace_back(t.Key(Bytes{}, b(1)), 1);
    probes.emplace_back(t.Key(a(-186), Bytes{}), 2);
    const std::vector<TQVNSearchCondition> ops{scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
    int found = 0;
    for (const auto& [key, parts] : probes) {
        t.keyRef.SetCompareFieldCount(parts);
        for (TQVNSearchCondition op : ops)
            for (bool first : {true, false}) {
                SearchOutcome on, off;
                {
                    ShortcutSetting setting(true);
                    on = t.FindBy(first, key, op);
                }
                {
                    ShortcutSetting setting(false);
                    off = t.FindBy(first, key, op);
                }
                EXPECT_EQ(on, off) << "op " << int(op) << (first ? " first" : " last") << " parts " << parts;
                found += on.found;
            }
    }
    EXPECT_GT(found, 0);
    // Exact finds by key and reference, held and not held.
    t.keyRef.SetCompareFieldCount(2);
    for (size_t i = 0; i < rows.size(); i += 11) {
        const Bytes key = t.Key(rows[i].first, rows[i].second);
        for (int32_t id : {static_cast<int32_t>(i), static_cast<int32_t>(i) + 5000}) {
            bool on = false, off = false;
            {
                ShortcutSetting setting(true);
                on = t.tree->Find(key.data(), IdBytes(id, 0).data());
            }
            {
                ShortcutSetting setting(false);
                off = t.tree->Find(key.data(), IdBytes(id, 0).data());
            }
            EXPECT_EQ(on, off) << i << " " << id;
            EXPECT_EQ(on, id < 5000) << i << " " << id;
        }
    }
    t.tree->Check();
}

// A tree of one whole integer or double part, of every width, both
// directions: repeats of each value run across pages and NULLs lie among
// them. Built with the shortcut on and off, the trees hold their entries in
// the same order, and every search, by key alone or by key and reference,
// with a NULL key or a held one, lands on the same entry.
class OnePartTreeTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(OnePartTreeTest, BuildsAndSearchesAsTheTypedComparison) {
    const WidthCase& c = GetParam();
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        // values[0] is NULL.
        std::vector<Bytes> values = c.ascending;
        values.insert(values.begin(), Bytes{});
        std::mt19937 random(61);
        std::vector<size_t> picks;
        for (int i = 0; i < 700; ++i) picks.push_back(random() % values.size());
        const auto build = [&](bool on) {
            ShortcutSetting setting(on);
            auto t = std::make_unique<RecordTree>(std::vector<FieldSpec>{{"V", c.type, c.size}},
                                                  std::vector<TQVNIndexColumn>{{"V", descending, false, 40}}, 256);
            for (size_t i = 0; i < picks.size(); ++i) {
                Bytes record = t->table.NewRecord();
                const Bytes& v = values[picks[i]];
                if (v.empty()) t->table.SetNull(record, 0); else t->table.SetBytes(record, 0, v.data(), v.size());
                t->Add(static_cast<int32_t>(i), record);
            }
            return t;
        };
        const auto on = build(true), off = build(false);
        ASSERT_GE(on->tree->Depth(), 3);
        ASSERT_EQ(on->keyRef.WholeIntegerCompareCount(), 1);
        on->tree->Check();
        EXPECT_EQ(on->Order(), off->Order());
        int found = 0;
        for (const Bytes& v : values) {
            const Bytes key = KeyOfValues(on->keyRef, on->table, {v});
            for (TQVNSearchCondition op : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual})
                for (bool first : {true, false}) {
                    SearchOutcome a, b;
                    TQVNKeyPath path;
                    {
                        ShortcutSetting setting(true);
                        a.found = on->tree->FindBy(first, key.data(), op, path);
                        if (a.found) a.entry = on->tree->EntryAt(path);
                    }
                    {
                        ShortcutSetting setting(false);
                        b.found = on->tree->FindBy(first, key.data(), op, path);
                        if (b.found) b.entry = on->tree->EntryAt(path);
                    }
                    EXPECT_EQ(a, b) << "value " << (&v - values.data()) << " op " << int(op)
                                    << (first ? " first" : " last");
                    found += a.found;
                }
        }
        EXPECT_GT(found, 0);
        // Exact finds by key and reference, the entry held and not held.
        ShortcutSetting setting(true);
        for (size_t i = 0; i < picks.size(); i += 7) {
            const Bytes key = KeyOfValues(on->keyRef, on->table, {values[picks[i]]});
            EXPECT_TRUE(on->tree->Find(key.data(), IdBytes(static_cast<int32_t>(i), 0).data())) << i;
            EXPECT_FALSE(on->tree->Find(key.data(), IdBytes(static_cast<int32_t>(i) + 5000, 0).data())) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, OnePartTreeTest, ::testing::ValuesIn(WidthCases()),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// A tree over a double and an integer: repeats of the double run across
// pages, -0 and 0 tie; every search lands where the typed search lands.
TEST(WholeDoubleSearchTest, EverySearchLandsWhereTheTypedSearchLands) {
    RecordTree t({{"X", bftDouble, 8}, {"A", bftSignedInt32, 4}}, {{"X", false, false, 40}, {"A", true, false, 40}},
                 256);
    ASSERT_EQ(t.keyRef.WholeIntegerCompareCount(), 2);
    std::mt19937 random(59);
    const auto x = [](double v) { return Raw<double>(v); };
    const auto key = [&](const Bytes& a, const Bytes& b) { return KeyOfValues(t.keyRef, t.table, {a, b}); };
    const std::vector<double> doubles{-std::numeric_limits<double>::infinity(), -2.5, -0.0, 0.0, 0.1, 1e-300,
                                      7.25, std::numeric_limits<double>::max()};
    std::vector<Bytes> keys;
    for (int32_t id = 0; id < 1200; ++id) {
        Bytes record = t.table.NewRecord();
        const size_t pick = random() % (doubles.size() + 1);
        Bytes first = pick == doubles.size() ? Bytes{} : x(doubles[pick]);
        if (first.empty()) t.table.SetNull(record, 0); else t.table.SetBytes(record, 0, first.data(), first.size());
        const Bytes second = Raw<int32_t>(static_cast<int32_t>(random() % 7) - 3);
        t.table.SetBytes(record, 1, second.data(), second.size());
        t.Add(id, record);
        if (id % 41 == 0) keys.push_back(key(first, second));
    }
    ASSERT_GE(t.tree->Depth(), 3);
    for (double v : {-3.0, -0.0, 0.0, 0.05, 7.25, 8.0}) keys.push_back(key(x(v), Raw<int32_t>(0)));
    int found = 0;
    for (const Bytes& probe : keys)
        for (TQVNSearchCondition op : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual})
            for (bool first : {true, false}) {
                bool on = false, off = false;
                Bytes onEntry, offEntry;
                TQVNKeyPath path;
                {
                    ShortcutSetting setting(true);
                    on = t.tree->FindBy(first, probe.data(), op, path);
                    if (on) onEntry = t.tree->EntryAt(path);
                }
                {
                    ShortcutSetting setting(false);
                    off = t.tree->FindBy(first, probe.data(), op, path);
                    if (off) offEntry = t.tree->EntryAt(path);
                }
                EXPECT_EQ(on, off) << "op " << int(op);
                EXPECT_EQ(onEntry, offEntry) << "op " << int(op);
                found += on;
            }
    EXPECT_GT(found, 0);
    for (int32_t id = 0; id < 1200; id += 13) EXPECT_TRUE(t.Has(id)) << id;
    t.tree->Check();
}

}  // namespace
