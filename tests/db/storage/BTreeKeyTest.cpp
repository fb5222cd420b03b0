// Record keys: how index definitions become key parts, the key bytes, and
// the order a tree keeps for every indexable type, NULLs, descending and
// case-insensitive columns, CP932 text, truncated parts and partial keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <set>

#include "BTreeTestSupport.h"
#include "StorageTestUtil.h"
#include "db/foundation/QVNVariant.h"

using namespace btreetest;
using storagetest::NativeErrorOf;

namespace {

// The buffer is sized to ten bytes before WriteExtended fills it, which matches the field size of
// 10 that the Extended case declares.
Bytes Ext(long double v) {
    Bytes b(10);
    WriteExtended(b.data(), v);
    return b;
}

// One keyRef meets one obstacle at a time: each table flag is switched off for a single Assign and
// restored before the next, so the error number belongs to that obstacle alone. A null table and a
// table without a field manager share 20044, missing field definitions give 20045, an unknown name
// 20043 and a BLOB field 20295.
TEST(BTreeKeyAssignTest, RefusedDefinitions) {
    FixtureTable table({{"A", bftSignedInt32, 4}, {"B", bftBlob, 6}});
    TQVNRecordKeyRef keyRef;
    std::string message;
    // The braces give the field name, descending, case-insensitive and the number of bytes to
    // index, in that order.
    EXPECT_EQ(NativeErrorOf([&] { keyRef.Assign(*IndexOver({{"A", false, false, 20}}), nullptr); }), 20044);
    table.hasFieldManager = false;
    EXPECT_EQ(NativeErrorOf([&] { keyRef.Assign(*IndexOver({{"A", false, false, 20}}), &table); }), 20044);
    table.hasFieldManager = true;
    table.hasFieldDefs = false;
    EXPECT_EQ(NativeErrorOf([&] { keyRef.Assign(*IndexOver({{"A", false, false, 20}}), &table); }), 20045);
    table.hasFieldDefs = true;
    EXPECT_EQ(NativeErrorOf([&] { keyRef.Assign(*IndexOver({{"Z", false, false, 20}}), &table); }, &message), 20043);
    EXPECT_NE(message.find("Cannot find index field 'Z'"), std::string::npos);
    EXPECT_EQ(NativeErrorOf([&] { keyRef.Assign(*IndexOver({{"B", false, false, 20}}), &table); }, &message), 20295);
    EXPECT_NE(message.find("Cannot index BLOB field 'B'. Direct indexing"), std::string::npos);
}

// Three parts show the size rules side by side. S is cut from 31 bytes to 8, N has a limit of 20
// that its 4 bytes never reach, and W is indexed at exactly its full 10 bytes.
TEST(BTreeKeyAssignTest, PartsShortAndFullLayout) {
    FixtureTable table({{"N", bftSignedInt32, 4}, {"S", bftChar, 31}, {"W", bftWideChar, 10}});
    TQVNRecordKeyRef keyRef;
    keyRef.Assign(*IndexOver({{"S", true, true, 8}, {"N", false, false, 20}, {"W", false, false, 10}}), &table);
    ASSERT_EQ(keyRef.PartCount(), 3);
    const TQVNKeyPart& s = keyRef.Parts[0];
    // A stored part is one NULL flag byte plus the indexed bytes. Cutting the text short adds two
    // more bytes, so S takes 1 + 8 + 2 = 11 in the short key, while its full form is 1 + 31 = 32
    // with nothing added.
    EXPECT_EQ(s.ShortSize, 8 + 3);
    EXPECT_EQ(s.AddedSize, 2);
    EXPECT_EQ(s.FullSize, 32);
    EXPECT_TRUE(s.Descending);
    EXPECT_TRUE(s.CaseInsensitive);
    EXPECT_EQ(s.FieldNo, 1);
    // Each part starts where the one before it ends, and the two buffers count separately: N lies
    // after 11 bytes of S in the short key but after 32 in the full key.
    EXPECT_EQ(keyRef.Parts[1].OffsetInShortKeyBuffer, 11);
    EXPECT_EQ(keyRef.Parts[1].OffsetInFullKeyBuffer, 32);
    EXPECT_EQ(keyRef.Parts[2].AddedSize, 0);
    EXPECT_EQ(keyRef.ShortKeySize(), 11 + 5 + 11);
    EXPECT_EQ(keyRef.FullKeySize(), 32 + 5 + 11);
    EXPECT_EQ(keyRef.CompareFieldCount(), 3);
    // A compare length of -1 means the part is compared whole; SetPartialCompare replaces it with
    // a prefix length.
    EXPECT_EQ(keyRef.FCompareLengths, (std::vector<int32_t>{-1, -1, -1}));

    Bytes record = table.NewRecord();
    table.Set<int32_t>(record, 0, 0x11223344);
    table.SetBytes(record, 1, "ABCDEFGHIJKLMNOP", 16);
    table.SetNull(record, 2);
    table.SetBytes(record, 2, "\x7f\x7f", 2);  // a NULL field's bytes are not copied
    // Zeros beforehand make the ten bytes after W's NULL flag definite, since nothing is copied
    // there for a NULL field.
    Bytes key(static_cast<size_t>(keyRef.ShortKeySize()), 0);
    keyRef.MakeShortKeyFromRecordBuffer(record.data(), key.data());
    // Read it as 11 + 5 + 11 bytes. S is flag 0, eight letters and the two added zeros; N is flag
    // 0 and its value with the low byte first; W is flag 1 for NULL followed by ten zeros.
    const Bytes want{0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0, 0, 0,
                     0, 0, 0, 0, 0};
    EXPECT_EQ(key, want);
    // The key ref holds the address of the record buffer it was given, so that buffer has to
    // outlive any use of the pointer.
    EXPECT_EQ(keyRef.LRecordBuffer, record.data());
    Bytes full(static_cast<size_t>(keyRef.FullKeySize()), 0);
    keyRef.MakeFullKeyFromRecordBuffer(record.data(), full.data());
    // In the full key S keeps all its text: the flag is at 0, so the sixteenth letter, P, lands at
    // 16 and the unused rest begins at 17. The flags of N and W follow at 32 and 32 + 5 = 37.
    EXPECT_EQ(full[16], 'P');
    EXPECT_EQ(full[17], 0);
    EXPECT_EQ(full[32], 0);
    EXPECT_EQ(full[37], 1);
}

// Six-byte references order by a signed 32-bit record id first and then by an unsigned 16-bit
// number, which is why id -1 comes before 0 and 65535 after 1. In the two-byte pair 0x80 must rank
// above 0x7F, so that comparison is unsigned too.
TEST(BTreeKeyCompareTest, ReferencesAndPageKeys) {
    EXPECT_EQ(TQVNBTreeKeyRef::CompareReferences(IdBytes(5, 2).data(), IdBytes(5, 10).data(), 6), -1);
    EXPECT_EQ(TQVNBTreeKeyRef::CompareReferences(IdBytes(-1, 9).data(), IdBytes(0, 1).data(), 6), -1);
    EXPECT_EQ(TQVNBTreeKeyRef::CompareReferences(IdBytes(7, 65535).data(), IdBytes(7, 1).data(), 6), 1);
    const uint8_t a[2] = {1, 0x80}, b[2] = {1, 0x7F};
    EXPECT_EQ(TQVNBTreeKeyRef::CompareReferences(a, b, 2), 1);
    TQVNPageKeyRef pageKeys;
    // A page key is the bare 32-bit page number without a NULL flag, hence 4 bytes and not 5. It
    // compares signed, and needs no record references even with the third argument true.
    EXPECT_EQ(pageKeys.ShortKeySize(), 4);
    EXPECT_EQ(pageKeys.ReferenceSize(), 2);
    EXPECT_EQ(pageKeys.CompareShortKeys(Raw<int32_t>(-3).data(), Raw<int32_t>(2).data(), true, 0, nullptr, nullptr),
              -1);
    EXPECT_EQ(pageKeys.CompareFullKeys(Raw<int32_t>(9).data(), Raw<int32_t>(9).data()), 0);
}

// ---------------------------------------------------------------------------
// Every indexable type, ascending and descending, with NULLs

struct TypeCase {
    // Becomes the suffix of the generated test name, so it may hold only letters and digits and
    // must differ from case to case.
    const char* name;
    TQVNBaseFieldType type;
    int32_t size;
    // Position gives the record number: entry 0 is record 1, because 0 stands for NULL. The values
    // must rise strictly, and there must be fewer than 100 of them, as the order test takes ids
    // modulo 100.
    std::vector<Bytes> ascending;  // values in key order
};

std::vector<TypeCase> TypeCases() {
    // Many values are picked so that a wrong comparison changes the order. 40000 read as a signed
    // 16-bit number would be negative, and the low byte of U+3042 is 0x42, below the 0x61 of "a",
    // so a bytewise compare of wide text would put it first. The third DateTime is the smallest as
    // a plain 64-bit number yet comes last, because its low half, 700001, decides before the high
    // half.
    return {
        {"SignedInt8", bftSignedInt8, 1, {Raw<int8_t>(-5), Raw<int8_t>(0), Raw<int8_t>(7)}},
        {"SignedInt16", bftSignedInt16, 2, {Raw<int16_t>(-300), Raw<int16_t>(2), Raw<int16_t>(300)}},
        {"SignedInt32", bftSignedInt32, 4, {Raw<int32_t>(-70000), Raw<int32_t>(0), Raw<int32_t>(70000)}},
        {"SignedInt64", bftSignedInt64, 8,
         {Raw<int64_t>(-5000000000000), Raw<int64_t>(1), Raw<int64_t>(5000000000000)}},
        {"UnsignedInt8", bftUnsignedInt8, 1, {Raw<uint8_t>(1), Raw<uint8_t>(128), Raw<uint8_t>(255)}},
        {"UnsignedInt16", bftUnsignedInt16, 2, {Raw<uint16_t>(1), Raw<uint16_t>(40000), Raw<uint16_t>(65535)}},
        {"UnsignedInt32", bftUnsignedInt32, 4,
         {Raw<uint32_t>(1), Raw<uint32_t>(3000000000u), Raw<uint32_t>(4000000000u)}},
        {"Single", bftSingle, 4, {Raw<float>(-1.5f), Raw<float>(0.25f), Raw<float>(3.0f)}},
        {"Double", bftDouble, 8, {Raw<double>(-1e10), Raw<double>(0.5), Raw<double>(2.0)}},
        {"Extended", bftExtended, 10, {Ext(-2.5L), Ext(1.0L), Ext(1e300L)}},
        {"Currency", bftCurrency, 8, {Raw<double>(-2.5), Raw<double>(0), Raw<double>(10.25)}},
        {"Date", bftDate, 4, {Raw<int32_t>(1), Raw<int32_t>(700000), Raw<int32_t>(738000)}},
        {"Time", bftTime, 4, {Raw<int32_t>(0), Raw<int32_t>(1000), Raw<int32_t>(86399999)}},
        {"DateTime",
         bftDateTime,
         8,
         {Raw<int64_t>(int64_t{5} << 32 | 700000), Raw<int64_t>(int64_t{6} << 32 | 700000),
          Raw<int64_t>(int64_t{0} << 32 | 700001)}},
        {"Logical", bftLogical, 2, {Raw<int16_t>(0), Raw<int16_t>(1)}},
        {"Char", bftChar, 10, {Text("abc", 10), Text("abd", 10), Text("b", 10)}},
        {"Varchar", bftVarchar, 10, {Text("a", 10), Text("ab", 10), Text("b", 10)}},
        {"WideChar", bftWideChar, 10, {Wide(u"abc", 10), Wide(u"abd", 10), Wide(u"\u3042", 10)}},
        {"WideVarchar", bftWideVarchar, 10, {Wide(u"a", 10), Wide(u"ab", 10), Wide(u"b", 10)}},
        {"Bytes", bftBytes, 4, {Text("\x01", 4), Text("\x01\x02", 4), Text("\x02", 4)}},
    };
}

class BTreeKeyTypeTest : public ::testing::TestWithParam<TypeCase> {};

// Every value goes in twice, as records v and v + 100, so one walk of the tree checks both the
// order of the keys and the order of equal keys by record id.
TEST_P(BTreeKeyTypeTest, TreeOrderAscendingAndDescendingWithNulls) {
    const TypeCase& c = GetParam();
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        // The limit of 40 bytes is above every size in the table of cases, so no part is truncated
        // and the stored key decides alone.
        RecordTree t({{"V", c.type, c.size}}, {{"V", descending, false, 40}});
        // Record n: value n - 1, record 0 is NULL; two copies of each, so
        // equal keys are ordered by record id.
        std::vector<int32_t> ids;
        for (int32_t copy = 0; copy < 2; ++copy)
            for (size_t v = 0; v <= c.ascending.size(); ++v) ids.push_back(static_cast<int32_t>(v) + 100 * copy);
        // The fixed seed keeps the insert order repeatable, so a failure can be run again.
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        for (int32_t id : ids) {
            Bytes record = t.table.NewRecord();
            // Undoes the numbering above: id 103 gives value 3 and id 100 gives 0, a NULL.
            const int32_t v = id % 100;
            if (v == 0)
                t.table.SetNull(record, 0);
            else
                t.table.SetBytes(record, 0, c.ascending[static_cast<size_t>(v - 1)].data(),
                                 c.ascending[static_cast<size_t>(v - 1)].size());
            t.Add(id, record);
        }
        // With three values the ascending result is 0, 100, 1, 101, 2, 102, 3, 103 and the
        // descending one 3, 103, 2, 102, 1, 101, 0, 100. NULL is the lowest value and so moves to
        // the end, but ids within one key still rise, because descending applies to the part and
        // not to the reference.
        std::vector<int32_t> want;
        for (size_t v = 0; v <= c.ascending.size(); ++v) {
            const int32_t value = descending ? static_cast<int32_t>(c.ascending.size() - v) : static_cast<int32_t>(v);
            want.push_back(value);
            want.push_back(value + 100);
        }
        EXPECT_EQ(t.Order(), want);
        // A correct walk over the leaves does not prove that a search from the root arrives at
        // each entry, so every id is also looked up.
        for (int32_t id : ids) EXPECT_TRUE(t.Has(id)) << id;
        t.tree->Check();
    }
}

// A unique key of the type then a record number, over many leaves that
// hand entries to their neighbours as they overflow: the leaves stay mostly
// full, and the tree keeps its order and finds every entry through inserts
// in no order, deletes of a third and their inserts again.
TEST_P(BTreeKeyTypeTest, AUniqueTreeWhoseLeavesHandEntriesOverKeepsItsOrder) {
    const TypeCase& c = GetParam();
    constexpr int32_t kRecords = 3000;
    // With three values this is 4, so 3000 records put 750 under each value of V. Only N makes the
    // keys unique.
    const int32_t values = static_cast<int32_t>(c.ascending.size()) + 1;  // NULL first
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        // The 2048 is the page size that perLeaf below is worked out from, and the final true
        // makes the tree unique.
        RecordTree t({{"V", c.type, c.size}, {"N", bftSignedInt32, 4}},
                     {{"V", descending, false, 40}, {"N", false, false, 40}}, 2048, true);
        // Record n: value n % values, 0 being NULL, and N = n.
        std::vector<int32_t> ids(kRecords);
        std::iota(ids.begin(), ids.end(), 0);
        std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
        const auto add = [&](int32_t n) {
            Bytes record = t.table.NewRecord();
            const int32_t v = n % values;
            if (v == 0)
                t.table.SetNull(record, 0);
            else
                t.table.SetBytes(record, 0, c.ascending[static_cast<size_t>(v - 1)].data(),
                                 c.ascending[static_cast<size_t>(v - 1)].size());
            t.table.Set<int32_t>(record, 1, n);
            t.Add(n, record);
        };
        // The set yields ids in rising order and the stable sort only groups them by value, so N
        // stays ascending within a group even when V descends. With 4 groups, ascending starts 0,
        // 4, 8 and descending starts 3, 7, 11.
        const auto expect = [&](const std::set<int32_t>& held) {
            std::vector<int32_t> want(held.begin(), held.end());
            std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
                return descending ? a % values > b % values : a % values < b % values;
            });
            EXPECT_EQ(t.Order(), want);
            for (int32_t n : held) ASSERT_TRUE(t.Has(n)) << n;
            t.tree->Check();
        };
        std::set<int32_t> held;
        for (int32_t n : ids) {
            add(n);
            held.insert(n);
        }
        expect(held);
        // Splits alone leave a third of each leaf empty for keys in no
        // order; shared, four fifths are used.
        const int32_t perLeaf = (2048 - TQVNBTreePage::kHeaderSize) / (t.keyRef.ShortKeySize() + 6);
        // This is the number of leaves needed at four fifths full, plus 3 for rounding and uneven
        // ends. With 100 entries to a leaf it would be 15000 / 400 = 37, plus 3, so at most 40
        // leaves.
        EXPECT_LE(t.tree->LeafCounts().size(), static_cast<size_t>(kRecords * 5 / (perLeaf * 4) + 3));
        // Every third id, 1000 of the 3000, leaves in shuffled order, so the deletes touch leaves
        // all over the tree and not one end of it.
        for (int32_t n : ids)
            if (n % 3 == 0) {
                ASSERT_TRUE(t.Remove(n)) << n;
                held.erase(n);
            }
        expect(held);
        // The same ids return under the same keys, which in a unique tree only works if the
        // deletes really took their entries out.
        for (int32_t n : ids)
            if (n % 3 == 0) {
                add(n);
                held.insert(n);
            }
        expect(held);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, BTreeKeyTypeTest, ::testing::ValuesIn(TypeCases()),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(BTreeKeyOrderTest, MultiColumnWithMixedDirections) {
    RecordTree t({{"A", bftSignedInt32, 4}, {"B", bftChar, 6}}, {{"A", false, false, 20}, {"B", true, false, 20}});
    // The position in the list is the record id, and an empty string stands for a NULL in B.
    const std::vector<std::pair<int32_t, std::string>> rows{{2, "x"}, {1, "a"}, {2, "z"}, {1, "b"}, {2, ""}};
    for (size_t i = 0; i < rows.size(); ++i) {
        Bytes record = t.table.NewRecord();
        t.table.Set<int32_t>(record, 0, rows[i].first);
        if (rows[i].second.empty())
            t.table.SetNull(record, 1);
        else
            t.table.SetBytes(record, 1, rows[i].second.data(), rows[i].second.size());
        t.Add(static_cast<int32_t>(i), record);
    }
    // A ascending, then B descending with NULL last.
    EXPECT_EQ(t.Order(), (std::vector<int32_t>{3, 1, 2, 0, 4}));
}

// The same four letters go into two trees that differ only in the case flag, so a difference in
// order comes from that flag alone.
TEST(BTreeKeyOrderTest, CaseInsensitiveAndCaseSensitiveColumns) {
    const std::vector<std::string> values{"b", "A", "a", "B"};
    for (bool caseInsensitive : {false, true}) {
        RecordTree t({{"S", bftChar, 6}}, {{"S", false, caseInsensitive, 20}});
        for (size_t i = 0; i < values.size(); ++i) {
            Bytes record = t.table.NewRecord();
            t.table.SetBytes(record, 0, values[i].data(), values[i].size());
            t.Add(static_cast<int32_t>(i), record);
        }
        // Ignoring case "A" and "a" are one key, ordered by record id.
        EXPECT_EQ(t.Order(), caseInsensitive ? (std::vector<int32_t>{1, 2, 0, 3}) : (std::vector<int32_t>{2, 1, 0, 3}));
    }
}

TEST(BTreeKeyOrderTest, Cp932TrailBytesAreNeitherFoldedNorSplit) {
    // ア (83 41) and ャ (83 61) differ only in a trail byte that is an ASCII
    // letter; ソ (83 5C) has a backslash trail byte.
    const std::vector<std::string> values{"\x83\x41", "\x83\x61", "\x83\x5C", "A", "a"};
    // The column ignores case, since folding is what could damage a trail byte: turning 0x61 into
    // 0x41 on its own would make the first two values the same key.
    RecordTree t({{"S", bftChar, 8}}, {{"S", false, true, 20}});
    for (size_t i = 0; i < values.size(); ++i) {
        Bytes record = t.table.NewRecord();
        t.table.SetBytes(record, 0, values[i].data(), values[i].size());
        t.Add(static_cast<int32_t>(i), record);
    }
    for (size_t i = 0; i < 3; ++i) {
        Bytes record = t.table.NewRecord();
        t.table.SetBytes(record, 0, values[i].data(), values[i].size());
        const Bytes key = t.KeyOf(record);
        TQVNKeyPath first, last;
        // With scEqual, true as the first argument finds the first equal entry and false the last.
        // If both paths are the same position, exactly one entry matches.
        ASSERT_TRUE(t.tree->FindBy(true, key.data(), scEqual, first));
        ASSERT_TRUE(t.tree->FindBy(false, key.data(), scEqual, last));
        EXPECT_EQ(first.Compare(last), 0) << "one entry equals " << i;
        // The entry begins with the short key, one flag byte and 8 of text, and the record id
        // follows at offset 9.
        EXPECT_EQ(ReadUnaligned<int32_t>(t.tree->EntryAt(first).data() + 9), static_cast<int32_t>(i));
    }
    TQVNKeyPath first, last;
    Bytes record = t.table.NewRecord();
    t.table.SetBytes(record, 0, "a", 1);
    const Bytes key = t.KeyOf(record);
    ASSERT_TRUE(t.tree->FindBy(true, key.data(), scEqual, first));
    ASSERT_TRUE(t.tree->FindBy(false, key.data(), scEqual, last));
    // Here the first match lies before the last, so the search for "a" spans more than one entry,
    // in contrast to the two-byte characters above.
    EXPECT_EQ(first.Compare(last), -1) << "A and a are one key ignoring case";
    t.tree->Check();
}

TEST(BTreeKeyOrderTest, TruncatedPartsUseFullKeysOnlyWhenAllowed) {
    // 4 bytes indexed of 12: "abcd..." share their stored part.
    const std::vector<std::string> values{"abcdZ", "abcc", "abcdA", "abce", "abcdM", "abc\x83\x41", "abc\x83\x61"};
    RecordTree t({{"S", bftChar, 12}}, {{"S", false, false, 4}}, 128);
    // One flag byte, 4 indexed bytes and the 2 added because the column is longer than its stored
    // part.
    ASSERT_EQ(t.keyRef.ShortKeySize(), 4 + 3);
    for (size_t i = 0; i < values.size(); ++i) {
        Bytes record = t.table.NewRecord();
        t.table.SetBytes(record, 0, values[i].data(), values[i].size());
        t.Add(static_cast<int32_t>(i), record);
    }
    // Bytes 1 to 4 hold "abcd" and the two added bytes stay zero, so the key itself does not tell
    // whether the text went on.
    const Bytes k0 = t.KeyOf(t.table.records.at({0, 0}));
    EXPECT_EQ(k0[5], 0);
    EXPECT_EQ(k0[6], 0);
    const Bytes k2 = t.KeyOf(t.table.records.at({2, 0}));
    // With the third argument false the comparison stops at the stored bytes, and "abcdZ" equals
    // "abcdA". With true, such a tie is settled from the two records named by the references, and
    // Z after A gives 1.
    EXPECT_EQ(t.keyRef.CompareShortKeys(k0.data(), k2.data(), false, 0, nullptr, nullptr), 0);
    const int reads = t.table.recordReads;
    EXPECT_EQ(t.keyRef.CompareShortKeys(k0.data(), k2.data(), true, 0, IdBytes(0, 0).data(), IdBytes(2, 0).data()),
              1);
    EXPECT_GT(t.table.recordReads, reads);
    // A lone lead byte at the truncation point compares the same way both ways.
    const Bytes k5 = t.KeyOf(t.table.records.at({5, 0})), k6 = t.KeyOf(t.table.records.at({6, 0}));
    EXPECT_EQ(t.keyRef.CompareShortKeys(k5.data(), k6.data(), false, 0, nullptr, nullptr), 0);
    const auto id5 = IdBytes(5, 0), id6 = IdBytes(6, 0);
    const int c56 = t.keyRef.CompareShortKeys(k5.data(), k6.data(), true, 0, id5.data(), id6.data());
    const int c65 = t.keyRef.CompareShortKeys(k6.data(), k5.data(), true, 0, id6.data(), id5.data());
    EXPECT_NE(c56, 0);
    // Swapping the operands must flip the sign. If it did not, the place of an entry would depend
    // on which side of the comparison it stood.
    EXPECT_EQ(c56, -c65);
    // The tree keeps full-key order; every entry is found.
    std::vector<int32_t> order = t.Order();
    const auto lead = std::find(order.begin(), order.end(), 5);
    EXPECT_LT(lead, std::find(order.begin(), order.end(), 6));
    // Records 5 and 6 are taken out because only their order to each other is checked, not their
    // place among the others. The rest reads abcc, abcdA, abcdM, abcdZ, abce.
    order.erase(std::remove_if(order.begin(), order.end(), [](int32_t id) { return id >= 5; }), order.end());
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 4, 0, 3}));
    for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(t.Has(static_cast<int32_t>(i))) << i;
    // A key that stops before the truncation point never reads records.
    Bytes shortRecord = t.table.NewRecord();
    t.table.SetBytes(shortRecord, 0, "abc", 3);
    const Bytes shortKey = t.KeyOf(shortRecord);
    const int before = t.table.recordReads;
    // "abc" ends inside the four stored bytes, so it is already known to be lower than "abcd".
    // This record was never added, hence the null reference.
    EXPECT_EQ(t.keyRef.CompareShortKeys(shortKey.data(), k0.data(), true, 0, nullptr, IdBytes(0, 0).data()), -1);
    EXPECT_EQ(t.table.recordReads, before);
    // Comes last because it leaves an entry in the tree whose record is gone. The tie between the
    // two keys then needs a record that cannot be read, and the comparison fails with 20170
    // instead of calling them equal.
    t.table.records.erase({2, 0});
    EXPECT_EQ(NativeErrorOf([&] {
                  t.keyRef.CompareShortKeys(k0.data(), k2.data(), true, 0, IdBytes(0, 0).data(), IdBytes(2, 0).data());
              }),
              20170);
}

// In key order the records are aa 0, ab 3, abc 1, abd 4, ac 5 and b 2. Comparing only two
// characters makes 3, 1 and 4 equal to "ab", which leaves 0 as the nearest lower entry and 5 as
// the nearest greater one.
TEST(BTreeKeyOrderTest, PartialCompareOfATwoCharacterPrefix) {
    const std::vector<std::string> values{"aa", "abc", "b", "ab", "abd", "ac"};
    RecordTree t({{"S", bftChar, 8}}, {{"S", false, false, 20}});
    for (size_t i = 0; i < values.size(); ++i) {
        Bytes record = t.table.NewRecord();
        t.table.SetBytes(record, 0, values[i].data(), values[i].size());
        t.Add(static_cast<int32_t>(i), record);
    }
    Bytes search = t.table.NewRecord();
    t.table.SetBytes(search, 0, "ab", 2);
    const Bytes key = t.KeyOf(search);
    // The prefix length is taken from the search record, 2 for "ab". It is state of the tree's own
    // key ref, so it governs every later search until it is switched off again.
    t.keyRef.SetPartialCompare(search.data(), true);
    EXPECT_EQ(t.keyRef.FCompareLengths[0], 2);
    TQVNKeyPath first, last;
    ASSERT_TRUE(t.tree->FindBy(true, key.data(), scEqual, first));
    ASSERT_TRUE(t.tree->FindBy(false, key.data(), scEqual, last));
    const auto idAt = [&](const TQVNKeyPath& p) { return ReadUnaligned<int32_t>(t.tree->EntryAt(p).data() + 9); };
    EXPECT_EQ(idAt(first), 3);
    EXPECT_EQ(idAt(last), 4);
    ASSERT_TRUE(t.tree->FindBy(false, key.data(), scLower, last));
    EXPECT_EQ(idAt(last), 0);
    ASSERT_TRUE(t.tree->FindBy(true, key.data(), scGreater, first));
    EXPECT_EQ(idAt(first), 5);
    t.keyRef.SetPartialCompare(search.data(), false);
    EXPECT_EQ(t.keyRef.FCompareLengths[0], -1);
}

// The type is accepted when the tree is built, and the first Add succeeds because an empty tree
// has nothing to compare with. The second Add has to compare two keys, and that raises 30047.
TEST(BTreeKeyOrderTest, VarBytesIndexButFailAtTheFirstComparison) {
    RecordTree t({{"V", bftVarBytes, 6}}, {{"V", false, false, 20}});
    Bytes record = t.table.NewRecord();
    t.Add(1, record);
    EXPECT_EQ(NativeErrorOf([&] { t.Add(2, record); }), 30047);
}

}  // namespace
