// Sort keys of record keys: their byte order must be the order the tree's
// comparison gives, for every type, NULLs, descending and case-insensitive
// parts, the collation's corners, several parts, and cut parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "BTreeTestSupport.h"
#include "db/foundation/QVNVariant.h"

using namespace btreetest;

namespace {

Bytes Stamp(int32_t date, int32_t time) {
    Bytes b(8);
    WriteQVNDateTime(b.data(), TQVNDateTime{date, time});
    return b;
}

int Sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// Keys over one table layout; a value of nullopt is a NULL.
class KeyLayout {
public:
    KeyLayout(const std::vector<FieldSpec>& fields, const std::vector<TQVNIndexColumn>& columns,
              bool neverStored = false)
        : table(fields) {
        keyRef.Assign(*IndexOver(columns), &table, neverStored);
        keyRef.SetReferenceSize(6);
    }

    // Record n holds the values; its short key is returned.
    Bytes Key(int32_t n, const std::vector<std::optional<Bytes>>& values) {
        Bytes record = table.NewRecord();
        for (size_t i = 0; i < values.size(); ++i) {
            const int32_t no = static_cast<int32_t>(i);
            if (values[i])
                table.SetBytes(record, no, values[i]->data(), values[i]->size());
            else
                table.SetNull(record, no);
        }
        table.records[{n, 0}] = record;
        Bytes key(static_cast<size_t>(keyRef.ShortKeySize()), 0);
        keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
        return key;
    }

    // Checks every ordered pair: the sort keys' byte order, and where both
    // reached a cut and tie, the comparison itself, give the tree's order.
    void ExpectSameOrder(const std::vector<Bytes>& keys, const std::string& what) {
        ASSERT_TRUE(keyRef.HasSortKeys());
        std::vector<std::string> sortKeys(keys.size());
        std::vector<bool> cut(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            bool reaches = false;
            ASSERT_TRUE(keyRef.AppendSortKey(keys[i].data(), sortKeys[i], reaches)) << what << " key " << i;
            cut[i] = reaches;
        }
        for (size_t a = 0; a < keys.size(); ++a)
            for (size_t b = 0; b < keys.size(); ++b) {
                const Bytes refA = IdBytes(static_cast<int32_t>(a), 0), refB = IdBytes(static_cast<int32_t>(b), 0);
                const int want = Sign(keyRef.CompareShortKeys(keys[a].data(), keys[b].data(), true, 0, refA.data(),
                                                              refB.data()));
                const std::string& x = sortKeys[a];
                const std::string& y = sortKeys[b];
                int got = Sign(std::memcmp(x.data(), y.data(), std::min(x.size(), y.size())));
                if (got == 0 && (cut[a] || cut[b])) continue;  // the sort asks the comparison
                if (got == 0) got = x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
                EXPECT_EQ(got, want) << what << ": keys " << a << " and " << b;
            }
    }

    FixtureTable table;
    TQVNRecordKeyRef keyRef;
};

struct TypeValues {
    const char* name;
    TQVNBaseFieldType type;
    int32_t size;
    std::vector<Bytes> values;  // any order; duplicates and equal values welcome
};

std::vector<TypeValues> TypeTable() {
    const double inf = std::numeric_limits<double>::infinity();
    const float finf = std::numeric_limits<float>::infinity();
    return {
        {"SignedInt8", bftSignedInt8, 1, {Raw<int8_t>(-128), Raw<int8_t>(-1), Raw<int8_t>(0), Raw<int8_t>(127)}},
        {"SignedInt16", bftSignedInt16, 2,
         {Raw<int16_t>(-32768), Raw<int16_t>(-300), Raw<int16_t>(0), Raw<int16_t>(255), Raw<int16_t>(256),
          Raw<int16_t>(32767)}},
        {"SignedInt32", bftSignedInt32, 4,
         {Raw<int32_t>(INT32_MIN), Raw<int32_t>(-70000), Raw<int32_t>(-1), Raw<int32_t>(0), Raw<int32_t>(1),
          Raw<int32_t>(256), Raw<int32_t>(70000), Raw<int32_t>(INT32_MAX)}},
        {"SignedInt64", bftSignedInt64, 8,
         {Raw<int64_t>(INT64_MIN), Raw<int64_t>(-5000000000000), Raw<int64_t>(-1), Raw<int64_t>(0),
          Raw<int64_t>(4294967296), Raw<int64_t>(5000000000000), Raw<int64_t>(INT64_MAX)}},
        {"UnsignedInt8", bftUnsignedInt8, 1, {Raw<uint8_t>(0), Raw<uint8_t>(127), Raw<uint8_t>(128), Raw<uint8_t>(255)}},
        {"UnsignedInt16", bftUnsignedInt16, 2, {Raw<uint16_t>(0), Raw<uint16_t>(40000), Raw<uint16_t>(65535)}},
        {"UnsignedInt32", bftUnsignedInt32, 4,
         {Raw<uint32_t>(0), Raw<uint32_t>(1), Raw<uint32_t>(2147483648u), Raw<uint32_t>(4000000000u)}},
        {"Single", bftSingle, 4,
         {Raw<float>(-finf), Raw<float>(-1.5f), Raw<float>(-1e-40f), Raw<float>(-0.0f), Raw<float>(0.0f),
          Raw<float>(1e-40f), Raw<float>(0.25f), Raw<float>(finf)}},
        {"Double", bftDouble, 8,
         {Raw<double>(-inf), Raw<double>(-1e300), Raw<double>(-1.0), Raw<double>(-5e-324), Raw<double>(-0.0),
          Raw<double>(0.0), Raw<double>(5e-324), Raw<double>(0.5), Raw<double>(1e300), Raw<double>(inf)}},
        {"Currency", bftCurrency, 8, {Raw<double>(-2.5), Raw<double>(-0.0), Raw<double>(0.0), Raw<double>(10.25)}},
        {"Date", bftDate, 4, {Raw<int32_t>(-5), Raw<int32_t>(1), Raw<int32_t>(700000), Raw<int32_t>(738000)}},
        {"Time", bftTime, 4, {Raw<int32_t>(0), Raw<int32_t>(1000), Raw<int32_t>(86399999)}},
        {"DateTime", bftDateTime, 8,
         {Stamp(-1, 5), Stamp(700000, 0), Stamp(700000, 86399999), Stamp(700001, 0), Stamp(700001, 1)}},
        {"Logical", bftLogical, 2, {Raw<int16_t>(0), Raw<int16_t>(1), Raw<int16_t>(-1), Raw<int16_t>(2)}},
        // 8-bit text is CP932: full-width and kana letters, Greek with case,
        // bytes without a character, a lead byte without its trail.
        {"Varchar", bftVarchar, 12,
         {Text("", 12), Text(" ", 12), Text("a", 12), Text("a ", 12), Text("A", 12), Text("ab", 12),
          Text("aB", 12), Text("Ab", 12), Text("AB", 12), Text("b", 12), Text("Z", 12), Text("_", 12),
          Text("\x82\x60", 12), Text("\x82\x81", 12), Text("\x83\x9f", 12), Text("\x83\xbf", 12),
          Text("\xb1", 12), Text("\x80", 12), Text("\xa0", 12), Text("a\x82", 12), Text("\x82\x30", 12),
          Text("0123456789a", 12)}},
        {"Char", bftChar, 6, {Text("abc", 6), Text("ABC", 6), Text("abc ", 6), Text("abd", 6), Text("", 6)}},
        {"Bytes", bftBytes, 4, {Text("\x01", 4), Text("\x01\x02", 4), Text("\x02", 4), Text("", 4)}},
        // UTF-16: accents, sharp s, Greek final sigma, a surrogate pair with
        // case (Deseret), the private use area after the pairs.
        {"WideVarchar", bftWideVarchar, 16,
         {Wide(u"", 16), Wide(u"e", 16), Wide(u"E", 16), Wide(u"\u00e9", 16), Wide(u"\u00c9", 16),
          Wide(u"e\u0301", 16), Wide(u"ss", 16), Wide(u"\u00df", 16), Wide(u"\u1e9e", 16), Wide(u"\u03c3", 16),
          Wide(u"\u03c2", 16), Wide(u"\u03a3", 16), Wide(u"\U00010400", 16), Wide(u"\U00010428", 16),
          Wide(u"\ue000", 16), Wide(u"\uffff", 16), Wide(u"a b", 16), Wide(u"ab", 16), Wide(u"Ab", 16)}},
        {"WideChar", bftWideChar, 8, {Wide(u"abc", 8), Wide(u"aBc", 8), Wide(u"\u3042", 8), Wide(u"", 8)}},
    };
}

TEST(BTreeSortKeyTest, EveryTypeSortsAsTheKeysCompare) {
    for (const TypeValues& t : TypeTable())
        for (const bool descending : {false, true})
            for (const bool caseInsensitive : {false, true}) {
                KeyLayout layout({{"V", t.type, t.size}}, {{"V", descending, caseInsensitive, t.size + 10}});
                std::vector<Bytes> keys;
                for (size_t i = 0; i < t.values.size(); ++i)
                    keys.push_back(layout.Key(static_cast<int32_t>(i), {t.values[i]}));
                keys.push_back(layout.Key(static_cast<int32_t>(keys.size()), {std::nullopt}));
                keys.push_back(layout.Key(static_cast<int32_t>(keys.size()), {std::nullopt}));
                layout.ExpectSameOrder(keys, std::string(t.name) + (descending ? " desc" : " asc") +
                                                 (caseInsensitive ? " nocase" : " case"));
            }
}

TEST(BTreeSortKeyTest, EqualValuesGiveEqualBytes) {
    // Rows that GROUP BY and DISTINCT take as one must tie on their bytes.
    struct Case {
        TQVNBaseFieldType type;
        int32_t size;
        bool caseInsensitive;
        Bytes a, b;
    };
    const std::vector<Case> cases = {
        {bftDouble, 8, false, Raw<double>(-0.0), Raw<double>(0.0)},
        {bftSingle, 4, false, Raw<float>(-0.0f), Raw<float>(0.0f)},
        {bftLogical, 2, false, Raw<int16_t>(1), Raw<int16_t>(-7)},
        {bftVarchar, 8, true, Text("AbC", 8), Text("aBc", 8)},
        {bftVarchar, 8, true, Text("\x83\x9f", 8), Text("\x83\xbf", 8)},  // Greek alpha, both cases
        {bftWideVarchar, 8, true, Wide(u"\u00c9", 8), Wide(u"\u00e9", 8)},
        {bftWideVarchar, 8, true, Wide(u"\U00010400", 8), Wide(u"\U00010428", 8)},
    };
    for (const Case& c : cases) {
        KeyLayout layout({{"V", c.type, c.size}}, {{"V", false, c.caseInsensitive, c.size}});
        const Bytes a = layout.Key(0, {c.a}), b = layout.Key(1, {c.b});
        std::string x, y;
        bool cut = false;
        ASSERT_TRUE(layout.keyRef.AppendSortKey(a.data(), x, cut));
        ASSERT_TRUE(layout.keyRef.AppendSortKey(b.data(), y, cut));
        EXPECT_EQ(x, y) << BaseFieldTypeToSQLName(c.type);
        EXPECT_EQ(layout.keyRef.CompareShortKeys(a.data(), b.data(), true, 0, nullptr, nullptr), 0);
    }
}

TEST(BTreeSortKeyTest, RandomTextSortsAsTheCollationCompares) {
    // Random 8-bit text over ASCII letters, CP932 lead and trail bytes and
    // bytes without a character; random UTF-16 over letters with and
    // without case, pairs and the planes' edges.
    std::mt19937 random(20261214);
    const std::string ansiBytes = std::string("aAbBzZ _0") + "\x82\x83\x88\x81\x60\x9f\xbf\x40\xfc\x80\xa0\xb1\xdf";
    const std::u16string wideUnits = u"aAbBzZ \u00e9\u00c9\u00df\u03a3\u03c3\u03c2\u0130\u0131\u3042\ue000\uffff";
    for (const bool caseInsensitive : {false, true}) {
        KeyLayout ansi({{"V", bftVarchar, 7}}, {{"V", false, caseInsensitive, 20}});
        KeyLayout wide({{"V", bftWideVarchar, 20}}, {{"V", true, caseInsensitive, 20}});
        std::vector<Bytes> ansiKeys, wideKeys;
        for (int32_t n = 0; n < 120; ++n) {
            std::string s;
            for (size_t i = random() % 7; i > 0; --i) s.push_back(ansiBytes[random() % ansiBytes.size()]);
            ansiKeys.push_back(ansi.Key(n, {Text(s, 7)}));
            std::u16string w;
            for (size_t i = random() % 5; i > 0; --i) {  // at most eight units of ten
                if (random() % 6 == 0)
                    w += u"\U00010400";
                else
                    w.push_back(wideUnits[random() % wideUnits.size()]);
            }
            wideKeys.push_back(wide.Key(n, {Wide(w, 20)}));
        }
        ansi.ExpectSameOrder(ansiKeys, caseInsensitive ? "random CP932 nocase" : "random CP932 case");
        wide.ExpectSameOrder(wideKeys, caseInsensitive ? "random UTF-16 nocase" : "random UTF-16 case");
    }
}

TEST(BTreeSortKeyTest, SeveralPartsWithNullsAndDirections) {
    KeyLayout layout({{"S", bftVarchar, 6}, {"N", bftSignedInt32, 4}, {"X", bftDouble, 8}},
                     {{"S", true, true, 6}, {"N", false, false, 20}, {"X", true, false, 20}});
    const std::vector<std::optional<Bytes>> texts = {std::nullopt, Text("", 6), Text("ab", 6), Text("AB", 6),
                                                     Text("b", 6)};
    const std::vector<std::optional<Bytes>> numbers = {std::nullopt, Raw<int32_t>(-1), Raw<int32_t>(0),
                                                       Raw<int32_t>(7)};
    const std::vector<std::optional<Bytes>> reals = {std::nullopt, Raw<double>(-0.0), Raw<double>(0.0),
                                                     Raw<double>(2.5)};
    std::vector<Bytes> keys;
    for (const auto& s : texts)
        for (const auto& n : numbers)
            for (const auto& x : reals) keys.push_back(layout.Key(static_cast<int32_t>(keys.size()), {s, n, x}));
    layout.ExpectSameOrder(keys, "three parts");
}

TEST(BTreeSortKeyTest, CutPartsDeferToTheWholeValues) {
    // Four bytes of a twelve-byte text are kept in the key: values that fill
    // them reach the cut and tie on their bytes; shorter ones sort by bytes,
    // and so do the parts behind them. A stored index lets case decide on
    // the kept bytes; an index no file holds leaves case until every letter
    // of the whole values was compared, as the engine compares texts.
    struct Case {
        bool neverStored;
        std::vector<std::string> order;  // of the texts that reach the cut
    };
    const std::vector<Case> cases = {
        {false, {"abcd", "abcdz", "abcD", "ABCDa"}},
        {true, {"abcd", "abcD", "ABCDa", "abcdz"}},
    };
    // The same letters as 8-bit text and as UTF-16, whose kept bytes hold
    // four units.
    const auto asWide = [](const std::string& s) { return Wide(std::u16string(s.begin(), s.end()), 24); };
    for (const Case& c : cases)
        for (const bool wide : {false, true})
            for (const bool descending : {false, true}) {
                SCOPED_TRACE(std::string(c.neverStored ? "never stored" : "stored") + (wide ? ", wide" : "") +
                             (descending ? ", descending" : ""));
                KeyLayout layout({{"S", wide ? bftWideVarchar : bftVarchar, wide ? 24 : 12}, {"N", bftSignedInt32, 4}},
                                 {{"S", descending, false, wide ? 8 : 4}, {"N", true, false, 20}}, c.neverStored);
                const std::vector<std::string> texts = {"", "ab", "abc", "abcd", "abcdz", "abcD", "ABCDa", "abce", "b"};
                std::vector<Bytes> keys;
                for (const std::string& s : texts)
                    for (const int32_t n : {1, 2})
                        keys.push_back(layout.Key(static_cast<int32_t>(keys.size()),
                                                  {wide ? asWide(s) : Text(s, 12), Raw<int32_t>(n)}));
                layout.ExpectSameOrder(keys, "cut text");
                std::string bytes;
                bool cut = false;
                ASSERT_TRUE(layout.keyRef.AppendSortKey(keys[6].data(), bytes, cut));  // "abcd"
                EXPECT_TRUE(cut);
                ASSERT_TRUE(layout.keyRef.AppendSortKey(keys[4].data(), bytes, cut));  // "abc"
                EXPECT_FALSE(cut);
                // The tree's order of the texts that reach the cut.
                std::vector<size_t> at = {6, 8, 10, 12};  // "abcd", "abcdz", "abcD", "ABCDa", N = 1
                std::sort(at.begin(), at.end(), [&](size_t a, size_t b) {
                    const Bytes refA = IdBytes(static_cast<int32_t>(a), 0), refB = IdBytes(static_cast<int32_t>(b), 0);
                    return layout.keyRef.CompareShortKeys(keys[a].data(), keys[b].data(), true, 0, refA.data(),
                                                          refB.data()) < 0;
                });
                std::vector<std::string> order;
                for (const size_t i : at) order.push_back(texts[i / 2]);
                if (descending) std::reverse(order.begin(), order.end());
                EXPECT_EQ(order, c.order);
            }
}

TEST(BTreeSortKeyTest, TextsEndingBeforeTheCutGiveTheSameKeysWithoutTheReachTest) {
    // Every text of up to one letter past the kept bytes, over letters, a
    // zero, CP932 lead and trail bytes and a lone lead byte at the end: the sort
    // key and whether it reaches the cut are the same with the search
    // shortcuts on and off, for each text type, direction, case and kind of
    // index. A cut integer, whose zero bytes end nothing, takes the long way.
    struct Type {
        TQVNBaseFieldType type;
        int32_t size, kept;
    };
    const std::vector<Type> types = {{bftVarchar, 12, 4}, {bftChar, 12, 4}, {bftWideVarchar, 24, 8},
                                     {bftWideChar, 24, 8}, {bftBytes, 12, 4}, {bftSignedInt64, 8, 4}};
    const std::string letters = std::string("aB\0", 3) + "\x82\x60";
    std::vector<std::string> texts = {""};
    for (size_t from = 0, length = 1; length <= 5; ++length) {
        const size_t to = texts.size();
        for (size_t i = from; i < to; ++i)
            for (const char c : letters) texts.push_back(texts[i] + c);
        from = to;
    }
    struct Setting {
        bool on;
        explicit Setting(bool On) : on(QVNKeySearchShortcuts()) { QVNKeySearchShortcuts() = On; }
        ~Setting() { QVNKeySearchShortcuts() = on; }
    };
    for (const Type& t : types)
        for (const bool neverStored : {false, true})
            for (const bool descending : {false, true})
                for (const bool caseInsensitive : {false, true}) {
                    const bool wide = t.type == bftWideVarchar || t.type == bftWideChar;
                    KeyLayout layout({{"S", t.type, t.size}, {"N", bftSignedInt32, 4}},
                                     {{"S", descending, caseInsensitive, t.kept}, {"N", false, false, 20}},
                                     neverStored);
                    int32_t reached = 0, n = 0;
                    for (const std::string& s : texts) {
                        const Bytes value = wide ? Wide(std::u16string(s.begin(), s.end()), static_cast<size_t>(t.size))
                                                 : Text(s, static_cast<size_t>(t.size));
                        const Bytes key = layout.Key(0, {value, Raw<int32_t>(7)});
                        ++n;
                        std::string slow, fast;
                        bool slowCut = false, fastCut = false;
                        {
                            Setting off(false);
                            ASSERT_TRUE(layout.keyRef.AppendSortKey(key.data(), slow, slowCut));
                        }
                        {
                            Setting on(true);
                            ASSERT_TRUE(layout.keyRef.AppendSortKey(key.data(), fast, fastCut));
                        }
                        EXPECT_EQ(fast, slow) << BaseFieldTypeToSQLName(t.type) << " '" << s << "'";
                        EXPECT_EQ(fastCut, slowCut) << BaseFieldTypeToSQLName(t.type) << " '" << s << "'";
                        reached += slowCut ? 1 : 0;
                    }
                    // Both kinds of text are among the cases.
                    EXPECT_GT(reached, 0) << BaseFieldTypeToSQLName(t.type);
                    if (t.type != bftSignedInt64) {
                        EXPECT_LT(reached, n) << BaseFieldTypeToSQLName(t.type);
                    }
                }
}

TEST(BTreeSortKeyTest, ValuesWithoutBytesAreRefused) {
    struct Case {
        const char* what;
        TQVNBaseFieldType type;
        int32_t size;
        bool caseInsensitive;
        Bytes value;
        bool encodes;
    };
    const std::vector<Case> cases = {
        {"NaN", bftDouble, 8, false, Raw<double>(std::nan("")), false},
        {"float NaN", bftSingle, 4, false, Raw<float>(std::nanf("")), false},
        {"extended", bftExtended, 10, false, Bytes(10, 0), false},
        {"lone surrogate", bftWideVarchar, 8, false, Wide(u"a\xd800", 8), false},
        {"lone surrogate, no case", bftWideVarchar, 8, true, Wide(u"a\xd800", 8), true},
    };
    for (const Case& c : cases) {
        KeyLayout layout({{"V", c.type, c.size}}, {{"V", false, c.caseInsensitive, 20}});
        const Bytes key = layout.Key(0, {c.value});
        std::string bytes;
        bool cut = false;
        EXPECT_EQ(layout.keyRef.AppendSortKey(key.data(), bytes, cut), c.encodes) << c.what;
    }
    // A partial comparison (a search by a prefix) has no sort keys.
    KeyLayout layout({{"S", bftVarchar, 8}}, {{"S", false, false, 20}});
    Bytes record = layout.table.NewRecord();
    layout.table.SetBytes(record, 0, "ab", 2);
    layout.keyRef.SetPartialCompare(record.data(), true);
    EXPECT_FALSE(layout.keyRef.HasSortKeys());
    layout.keyRef.SetPartialCompare(record.data(), false);
    EXPECT_TRUE(layout.keyRef.HasSortKeys());
}

}  // namespace
