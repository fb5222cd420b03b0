// Keys of whole integer parts compared in place: the same order as the typed
// comparison for every integer width and sign, descending parts, NULLs and
// the extreme values, and the same positions for every search of a tree,
// compared with the shortcut off. Layouts that are not whole integers (cut,
// text or floating-point first) keep the typed comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "BTreeTestSupport.h"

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

std::vector<WidthCase> WidthCases() {
    return {
        {"SignedInt16", bftSignedInt16, 2, Extremes<int16_t>({-1, 0, 1, 256})},
        {"UnsignedInt16", bftUnsignedInt16, 2, Extremes<uint16_t>({1, 255, 256, 32768})},
        {"SignedInt32", bftSignedInt32, 4, Extremes<int32_t>({-65536, -1, 0, 1, 16777216})},
        {"UnsignedInt32", bftUnsignedInt32, 4, Extremes<uint32_t>({1, 0x7FFFFFFFu, 0x80000000u})},
        {"SignedInt64", bftSignedInt64, 8, Extremes<int64_t>({-(int64_t{1} << 40), -1, 0, int64_t{1} << 32})},
        {"Date", bftDate, 4, Extremes<int32_t>({1, 700000, 738000})},
        {"Time", bftTime, 4, Extremes<int32_t>({0, 1000, 86399999})},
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
        {"double", {{"F", bftDouble, 8}}, {{"F", false, false, 40}}, 0, 0},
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

}  // namespace
