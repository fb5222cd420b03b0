// Searches by condition over trees of several levels, against the tree's own
// entries read in order: every condition, first and last, for keys at every
// boundary (the first and last entries, the edges of each leaf, absent keys
// below, between and above), over unique and repeated keys, descending and
// case-insensitive parts, NULLs, cut texts whose kept bytes tie and keys of
// two fields whose first part ties.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "BTreeTestSupport.h"

using namespace btreetest;

namespace {

int Sign(int c) { return (c > 0) - (c < 0); }

struct Layout {
    const char* name;
    std::vector<FieldSpec> fields;
    std::vector<TQVNIndexColumn> columns;
    // Fills record n; the values repeat where the layout wants repeats.
    std::function<void(FixtureTable&, Bytes&, int32_t)> fill;
    // Keys no record holds, made into probes besides the held ones.
    std::function<std::vector<Bytes>(FixtureTable&)> absent;
    int32_t rows;
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

template <typename T>
Bytes RecordWith(FixtureTable& table, T value) {
    Bytes record = table.NewRecord();
    table.Set<T>(record, 0, value);
    return record;
}

Bytes TextRecord(FixtureTable& table, const std::string& s, size_t size) {
    Bytes record = table.NewRecord();
    const Bytes text = Text(s, size);
    table.SetBytes(record, 0, text.data(), text.size());
    return record;
}

Bytes NullRecord(FixtureTable& table) {
    Bytes record = table.NewRecord();
    for (int32_t i = 0; i < static_cast<int32_t>(table.fields.size()); ++i) table.SetNull(record, i);
    return record;
}

std::string Word(int32_t n) {
    // Letters whose case varies with n, so that a case-insensitive key ties
    // words a case-sensitive one keeps apart.
    std::string s;
    for (int32_t v = n, i = 0; i < 3; ++i, v /= 26) {
        const char base = ((n >> i) & 1) ? 'A' : 'a';
        s.insert(s.begin(), static_cast<char>(base + v % 26));
    }
    return s;
}

std::vector<Layout> Layouts() {
    std::vector<Layout> out;
    // Unique integers with gaps, so that absent keys fall between pages too.
    out.push_back({"UniqueInt32",
                   {{"N", bftSignedInt32, 4}},
                   {{"N", false, false, 40}},
                   [](FixtureTable& t, Bytes& r, int32_t n) { r = RecordWith<int32_t>(t, n * 3 - 900); },
                   [](FixtureTable& t) {
                       std::vector<Bytes> keys;
                       for (int32_t v : {std::numeric_limits<int32_t>::min(), -901, -899, 1, 3000,
                                         std::numeric_limits<int32_t>::max()})
                           keys.push_back(RecordWith<int32_t>(t, v));
                       return keys;
                   },
                   700});
    // Runs of equal values longer than a leaf, with NULLs among them.
    out.push_back({"RepeatedInt32WithNulls",
                   {{"N", bftSignedInt32, 4}},
                   {{"N", false, false, 40}},
                   [](FixtureTable& t, Bytes& r, int32_t n) {
                       r = n % 17 == 0 ? NullRecord(t) : RecordWith<int32_t>(t, (n * 7) % 9);
                   },
                   [](FixtureTable& t) {
                       return std::vector<Bytes>{RecordWith<int32_t>(t, -1), RecordWith<int32_t>(t, 4),
                                                 RecordWith<int32_t>(t, 100)};
                   },
                   600});
    out.push_back({"DescendingInt64",
                   {{"N", bftSignedInt64, 8}},
                   {{"N", true, false, 40}},
                   [](FixtureTable& t, Bytes& r, int32_t n) { r = RecordWith<int64_t>(t, (int64_t{n} % 300) << 33); },
                   [](FixtureTable& t) {
                       return std::vector<Bytes>{RecordWith<int64_t>(t, -1), RecordWith<int64_t>(t, int64_t{1} << 33 | 1),
                                                 RecordWith<int64_t>(t, std::numeric_limits<int64_t>::max())};
                   },
                   650});
    out.push_back({"Double",
                   {{"X", bftDouble, 8}},
                   {{"X", false, false, 40}},
                   [](FixtureTable& t, Bytes& r, int32_t n) {
                       r = n % 29 == 0 ? NullRecord(t) : RecordWith<double>(t, (n % 211) * 0.5 - 40.0);
                   },
                   [](FixtureTable& t) {
                       return std::vector<Bytes>{RecordWith<double>(t, -1e300), RecordWith<double>(t, 0.25),
                                                 RecordWith<double>(t, 1e300)};
                   },
                   600});
    out.push_back({"CaseInsensitiveText",
                   {{"S", bftChar, 8}},
                   {{"S", false, true, 20}},
                   [](FixtureTable& t, Bytes& r, int32_t n) { r = TextRecord(t, Word(n % 400), 8); },
                   [](FixtureTable& t) {
                       return std::vector<Bytes>{TextRecord(t, "", 8), TextRecord(t, "aab", 8),
                                                 TextRecord(t, "AAB", 8), TextRecord(t, "zzzz", 8)};
                   },
                   600});
    out.push_back({"DescendingText",
                   {{"S", bftChar, 8}},
                   {{"S", true, false, 20}},
                   [](FixtureTable& t, Bytes& r, int32_t n) { r = TextRecord(t, Word(n % 500), 8); },
                   [](FixtureTable& t) {
                       return std::vector<Bytes>{TextRecord(t, "", 8), TextRecord(t, "b", 8),
                                                 TextRecord(t, "~", 8)};
                   },
                   550});
    // Texts cut to 4 bytes: many share the kept bytes and differ behind
    // them, where only the records can order them.
    out.push_back({"CutTextSharedPrefix",
                   {{"S", bftChar, 12}},
                   {{"S", false, false, 4}},
                   [](FixtureTable& t, Bytes& r, int32_t n) {
                       r = TextRecord(t, "pre" + std::string(1, static_cast<char>('a' + n % 3)) + Word(n), 12);
                   },
                   [](FixtureTable& t) {
                       return std::vector<Bytes>{TextRecord(t, "pra", 12), TextRecord(t, "preb", 12),
                                                 TextRecord(t, "prebzzzzzzz", 12), TextRecord(t, "prf", 12)};
                   },
                   450});
    // Two fields, the first tying across pages, the second descending.
    out.push_back({"TwoFieldsFirstTies",
                   {{"A", bftSignedInt32, 4}, {"B", bftChar, 6}},
                   {{"A", false, false, 40}, {"B", true, false, 20}},
                   [](FixtureTable& t, Bytes& r, int32_t n) {
                       r = t.NewRecord();
                       t.Set<int32_t>(r, 0, n % 4);
                       const Bytes b = Text(Word(n), 6);
                       if (n % 23 == 0)
                           t.SetNull(r, 1);
                       else
                           t.SetBytes(r, 1, b.data(), b.size());
                   },
                   [](FixtureTable& t) {
                       std::vector<Bytes> keys;
                       for (int32_t a : {-1, 2, 9}) {
                           Bytes r = t.NewRecord();
                           t.Set<int32_t>(r, 0, a);
                           const Bytes b = Text("mmm", 6);
                           t.SetBytes(r, 1, b.data(), b.size());
                           keys.push_back(r);
                       }
                       return keys;
                   },
                   600});
    return out;
}

struct Found {
    bool found = false;
    Bytes entry;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& found, std::ostream* os) { *os << (found.found ? "found" : "none"); }

class FindCasesTest : public ::testing::TestWithParam<Layout> {};

// The tree's answer for every condition is the first or last entry, in the
// tree's own order, that the condition holds for; the conditions are read
// off the comparison of the key with each entry, not off a search.
TEST_P(FindCasesTest, EveryConditionFindsTheEdgeEntryOfItsRange) {
    const Layout& layout = GetParam();
    RecordTree t(layout.fields, layout.columns, 160);
    std::vector<int32_t> ids(static_cast<size_t>(layout.rows));
    for (int32_t n = 0; n < layout.rows; ++n) ids[static_cast<size_t>(n)] = n;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(71));
    for (int32_t n : ids) {
        Bytes record;
        layout.fill(t.table, record, n);
        t.Add(n, record);
    }
    ASSERT_GE(t.tree->Depth(), 3);
    t.tree->Check();

    // The entries in order, with the leaf each lies in.
    struct Entry {
        Bytes bytes;
        int32_t leaf;
    };
    std::vector<Entry> entries;
    TQVNKeyPath path;
    for (bool more = t.tree->First(path); more; more = t.tree->Next(path))
        entries.push_back({t.tree->EntryAt(path), path.Items[path.Count - 1].PageNo});
    ASSERT_EQ(entries.size(), static_cast<size_t>(layout.rows));
    const size_t keySize = static_cast<size_t>(t.keyRef.ShortKeySize());

    // Probes, as the records whose keys are searched: the first and last
    // keys, the keys either side of every leaf edge, a spread of held keys,
    // NULL, and keys no record holds.
    std::vector<Bytes> probes;
    const auto recordOfEntry = [&](size_t i) {
        return t.table.records.at({ReadUnaligned<int32_t>(entries[i].bytes.data() + keySize), 0});
    };
    probes.push_back(recordOfEntry(0));
    probes.push_back(recordOfEntry(entries.size() - 1));
    int32_t leafEdges = 0;
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].leaf != entries[i - 1].leaf) {
            probes.push_back(recordOfEntry(i - 1));
            probes.push_back(recordOfEntry(i));
            ++leafEdges;
        }
    ASSERT_GE(leafEdges, 3);
    for (size_t i = 0; i < entries.size(); i += 53) probes.push_back(recordOfEntry(i));
    probes.push_back(NullRecord(t.table));
    for (const Bytes& record : layout.absent(t.table)) probes.push_back(record);

    const std::vector<TQVNSearchCondition> ops{scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
    int32_t answered = 0, missed = 0;
    for (size_t k = 0; k < probes.size(); ++k) {
        // Made from the probe's record, as a search makes its key: a cut
        // part is then ordered by the record's whole value.
        const Bytes key = t.KeyOf(probes[k]);
        // Below 0: the key is lower than the entry.
        std::vector<int> vs;
        for (const Entry& e : entries)
            vs.push_back(Sign(t.keyRef.CompareShortKeys(key.data(), e.bytes.data(), true, 0, nullptr,
                                                         e.bytes.data() + keySize)));
        for (TQVNSearchCondition op : ops) {
            const auto holds = [&](int c) {
                switch (op) {
                    case scEqual: return c == 0;
                    case scLower: return c > 0;
                    case scGreater: return c < 0;
                    case scLowerEqual: return c >= 0;
                    default: return c <= 0;
                }
            };
            for (bool first : {true, false}) {
                Found want;
                for (size_t n = 0; n < entries.size(); ++n) {
                    const size_t i = first ? n : entries.size() - 1 - n;
                    if (!holds(vs[i])) continue;
                    want = {true, entries[i].bytes};
                    break;
                }
                Found got;
                got.found = t.tree->FindBy(first, key.data(), op, path);
                if (got.found) got.entry = t.tree->EntryAt(path);
                const auto indexOf = [&](const Found& f) {
                    for (size_t i = 0; i < entries.size(); ++i)
                        if (f.found && entries[i].bytes == f.entry) return static_cast<int64_t>(i);
                    return int64_t{-1};
                };
                EXPECT_EQ(got, want) << "entry " << indexOf(got) << " wanted " << indexOf(want) << " probe " << k << " op " << int(op) << (first ? " first" : " last");
                (want.found ? answered : missed) += 1;
            }
        }
    }
    // Both kinds of answer were asked for.
    EXPECT_GT(answered, 0);
    EXPECT_GT(missed, 0);

    // Every record is found by its key and reference; a reference no entry
    // holds is not.
    for (int32_t n = 0; n < layout.rows; n += 5) {
        EXPECT_TRUE(t.Has(n)) << n;
        const Bytes key = t.KeyOf(t.table.records.at({n, 0}));
        EXPECT_FALSE(t.tree->Find(key.data(), IdBytes(n + 100000, 0).data())) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FindCasesTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
