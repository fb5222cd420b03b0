// A join seeks its inner table with integer keys, which the table writes
// straight into its key buffer where the key field and its column hold the
// value as its own low bytes. That search must be the one integer variants
// make: the same key bytes, the same record found or the same position
// reached, and the same error for a value the field or the column cannot
// hold, for every integer column type, at and beyond each type's edges, for
// keys of two columns and for a key field that validates its values. Joins
// over key type pairs give the same rows with the integer keys and with
// variants, through unique lookups, repeated-key lookups and merge seeks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/components/QVNMainTableSupport.h"
#include "db/query/QVNMainQuery.h"
#include "db/sql/QVNAlgebra.h"
#include "tests/db/sql/DDLTestFixture.h"
#include "tests/db/sql/ShortcutDifferential.h"

namespace {

using ddltest::Outcome;
using sqltest::TSwitchSetting;

// A column type, the keys its table holds and the values each search tries.
struct KeyType {
    const char* Sql;
    int64_t Low;
    int64_t High;
};

// Every integer type a key column can have; AUTOINCCARDINAL's dataset field
// holds less than its column does.
const KeyType kKeyTypes[] = {
    {"SHORTINT", INT8_MIN, INT8_MAX},     {"BYTE", 0, UINT8_MAX},
    {"SMALLINT", INT16_MIN, INT16_MAX},   {"WORD", 0, UINT16_MAX},
    {"INTEGER", INT32_MIN, INT32_MAX},    {"CARDINAL", 0, UINT32_MAX},
    {"LARGEINT", INT64_MIN, INT64_MAX},   {"AUTOINCCARDINAL", 0, UINT32_MAX},
};

// The type's edges, the values next to them on both sides, and a few inside.
std::vector<int64_t> Probes(const KeyType& Type) {
    std::vector<int64_t> values = {Type.Low, Type.High, -1, 0, 1, 2, 7, 300, 70000, 5000000000LL};
    if (Type.Low > INT64_MIN) values.push_back(Type.Low - 1);
    if (Type.High < INT64_MAX) values.push_back(Type.High + 1);
    values.push_back(Type.Low + 1);
    values.push_back(Type.High - 1);
    return values;
}

class JoinIntegerSeekKey : public ddltest::DDLFixture {
protected:
    // Integer variants take the field's own conversion here, so that the
    // integer keys are compared with the long way.
    void SetUp() override {
        DDLFixture::SetUp();
        qvn_table::IntegerVariantKeys() = false;
    }
    void TearDown() override {
        QVNMergeJoinTuning() = TQVNMergeJoinTuning();
        qvn_table::IntegerVariantKeys() = true;
        DDLFixture::TearDown();
    }

    // k_<n>(x VARCHAR, k <type>) with a unique index on its second column,
    // holding the type's edges and a few values inside.
    std::string MakeKeyTable(size_t No, const KeyType& Type) {
        const std::string name = "k_" + std::to_string(No);
        Exec("CREATE TABLE " + name + " (x VARCHAR(20), k " + Type.Sql + ")");
        Exec("CREATE UNIQUE INDEX " + name + "_k ON " + name + " (k)");
        const bool autoInc = std::string(Type.Sql).rfind("AUTOINC", 0) == 0;
        const std::vector<int64_t> stored = {Type.Low, Type.High, 0, 1, 7, 300};
        for (size_t i = 0; i < stored.size(); ++i) {
            if (autoInc) {
                Exec("INSERT INTO " + name + " (x) VALUES ('row " + std::to_string(i) + "')");
                continue;
            }
            if (stored[i] < Type.Low || stored[i] > Type.High) continue;
            if (i > 1 && (stored[i] == Type.Low || stored[i] == Type.High)) continue;
            Exec("INSERT INTO " + name + " VALUES ('row " + std::to_string(i) + "', " + std::to_string(stored[i]) + ")");
        }
        return name;
    }

    std::unique_ptr<TQVNTable> OpenOn(const std::string& Name, const std::string& Columns) {
        std::unique_ptr<TQVNTable> table = Table(Name);
        table->SetIndexFieldNames(Columns);
        table->Open();
        return table;
    }
};

// What a search did: found or not and the row it left the table on, or the
// error's message; then the key buffer's bytes.
template <typename Search>
std::string SearchOutcome(TQVNTable& Table, Search&& Run) {
    std::string out;
    Table.First();
    try {
        out = Run() ? "found " : "none ";
        for (int f = 0; f < Table.FieldCount(); ++f)
            out += (Table.Fields(f).IsNull() ? std::string("<null>") : Table.Fields(f).AsString()) + ";";
    } catch (const std::exception& e) {
        out = std::string("error ") + e.what();
    }
    out += " key";
    const uint8_t* key = Table.GetKeyBuffer(kQVNKeyLookup);
    char hex[4];
    for (int32_t i = 0; key && i < Table.Handle()->FKeyBufferSize; ++i) {
        std::snprintf(hex, sizeof hex, " %02x", key[i]);
        out += hex;
    }
    return out;
}

TEST_F(JoinIntegerSeekKey, TheIntegerSearchIsTheSearchIntegerVariantsMake) {
    for (size_t t = 0; t < std::size(kKeyTypes); ++t) {
        const KeyType& type = kKeyTypes[t];
        SCOPED_TRACE(type.Sql);
        std::unique_ptr<TQVNTable> table = OpenOn(MakeKeyTable(t, type), "k");
        int found = 0, refused = 0;
        for (int64_t v : Probes(type)) {
            SCOPED_TRACE(v);
            const std::string variant =
                SearchOutcome(*table, [&] { return table->FindUniqueKey({platform::Variant::FromInt64(v)}); });
            EXPECT_EQ(SearchOutcome(*table, [&] { return table->FindUniqueIntegerKey({v}); }), variant);
            found += variant.rfind("found", 0) == 0;
            refused += variant.rfind("error", 0) == 0;
            const std::string nearVariant = SearchOutcome(*table, [&] {
                table->FindNearest({platform::Variant::FromInt64(v)});
                return true;
            });
            EXPECT_EQ(SearchOutcome(*table, [&] {
                          table->FindNearestInteger({v});
                          return true;
                      }),
                      nearVariant);
        }
        // Each type finds keys, and each type but LARGEINT refuses a value.
        EXPECT_GT(found, 0);
        EXPECT_EQ(refused > 0, type.High < INT64_MAX);
        table->Close();
    }
}

// Integer variants given to the table's key searches are written straight
// into the key buffer; every search then is the one the field's conversion
// makes, for each integer type, at and beyond its edges, for variants of
// each integer width, and variants of other types still convert as before.
TEST_F(JoinIntegerSeekKey, IntegerVariantKeysSearchAsTheFieldsConversionDoes) {
    struct Search {
        const char* Name;
        std::function<bool(TQVNTable&, const std::vector<platform::Variant>&)> Run;
    };
    const Search searches[] = {
        {"FindKey", [](TQVNTable& t, const std::vector<platform::Variant>& k) { return t.FindKey(k); }},
        {"FindUniqueKey", [](TQVNTable& t, const std::vector<platform::Variant>& k) { return t.FindUniqueKey(k); }},
        {"FindNearest", [](TQVNTable& t, const std::vector<platform::Variant>& k) {
             t.FindNearest(k);
             return true;
         }},
    };
    auto both = [&](TQVNTable& table, const std::vector<platform::Variant>& key) {
        for (const Search& search : searches) {
            SCOPED_TRACE(search.Name);
            qvn_table::IntegerVariantKeys() = false;
            const std::string converted = SearchOutcome(table, [&] { return search.Run(table, key); });
            qvn_table::IntegerVariantKeys() = true;
            EXPECT_EQ(SearchOutcome(table, [&] { return search.Run(table, key); }), converted);
        }
    };
    for (size_t t = 0; t < std::size(kKeyTypes); ++t) {
        const KeyType& type = kKeyTypes[t];
        SCOPED_TRACE(type.Sql);
        std::unique_ptr<TQVNTable> table = OpenOn(MakeKeyTable(t, type), "k");
        for (int64_t v : Probes(type)) {
            SCOPED_TRACE(v);
            both(*table, {platform::Variant::FromInt64(v)});
            if (v >= INT8_MIN && v <= INT8_MAX) both(*table, {platform::Variant::FromShortInt(static_cast<int8_t>(v))});
            if (v >= 0 && v <= UINT8_MAX) both(*table, {platform::Variant::FromByte(static_cast<uint8_t>(v))});
            if (v >= INT16_MIN && v <= INT16_MAX) both(*table, {platform::Variant::FromSmallint(static_cast<int16_t>(v))});
            if (v >= 0 && v <= UINT16_MAX) both(*table, {platform::Variant::FromWord(static_cast<uint16_t>(v))});
            if (v >= INT32_MIN && v <= INT32_MAX) both(*table, {platform::Variant::FromInteger(static_cast<int32_t>(v))});
            if (v >= 0 && v <= UINT32_MAX) both(*table, {platform::Variant::FromLongWord(static_cast<uint32_t>(v))});
        }
        const std::pair<const char*, platform::Variant> others[] = {
            {"text 7", platform::Variant::FromString("7")},   {"text x", platform::Variant::FromString("x")},
            {"double 7", platform::Variant::FromDouble(7.0)}, {"double 7.5", platform::Variant::FromDouble(7.5)},
            {"true", platform::Variant::FromBoolean(true)},   {"null", platform::Variant::Null()},
        };
        for (const auto& [name, other] : others) {
            SCOPED_TRACE(name);
            both(*table, {other});
        }
        table->Close();
    }
    Exec("CREATE TABLE q2 (qy VARCHAR(10), qb INTEGER, qa SHORTINT, PRIMARY KEY (qa, qb))");
    Exec("INSERT INTO q2 VALUES ('a', 1, 1), ('b', 4, 1), ('c', -2147483648, -128), ('e', 5, 2)");
    std::unique_ptr<TQVNTable> table = OpenOn("q2", "qa;qb");
    for (const std::vector<int64_t>& key :
         std::vector<std::vector<int64_t>>{{1, 4}, {1, 5}, {-128, INT32_MIN}, {128, 1}, {1, INT32_MAX + 1LL}, {2}}) {
        SCOPED_TRACE(std::to_string(key[0]) + (key.size() > 1 ? "," + std::to_string(key[1]) : ""));
        std::vector<platform::Variant> variants;
        for (int64_t v : key) variants.push_back(platform::Variant::FromInt64(v));
        both(*table, variants);
    }
    table->Close();
}

TEST_F(JoinIntegerSeekKey, AKeyOfTwoColumnsIsWrittenAsVariantsWriteIt) {
    Exec("CREATE TABLE q (qy VARCHAR(10), qb INTEGER, qa SHORTINT, PRIMARY KEY (qa, qb))");
    Exec("INSERT INTO q VALUES ('a', 1, 1), ('b', 4, 1), ('c', -2147483648, -128), ('d', 2147483647, 127), "
         "('e', 5, 2)");
    std::unique_ptr<TQVNTable> table = OpenOn("q", "qa;qb");
    const std::vector<std::vector<int64_t>> keys = {
        {1, 4}, {1, 5}, {-128, INT32_MIN}, {127, INT32_MAX}, {128, 1}, {1, INT32_MAX + 1LL}, {2}, {-129}, {0, 0}};
    for (const std::vector<int64_t>& key : keys) {
        SCOPED_TRACE(std::to_string(key[0]) + (key.size() > 1 ? "," + std::to_string(key[1]) : ""));
        std::vector<platform::Variant> variants;
        for (int64_t v : key) variants.push_back(platform::Variant::FromInt64(v));
        EXPECT_EQ(SearchOutcome(*table, [&] { return table->FindUniqueIntegerKey(key); }),
                  SearchOutcome(*table, [&] { return table->FindUniqueKey(variants); }));
        EXPECT_EQ(SearchOutcome(*table, [&] {
                      table->FindNearestInteger(key);
                      return true;
                  }),
                  SearchOutcome(*table, [&] {
                      table->FindNearest(variants);
                      return true;
                  }));
    }
    table->Close();
}

// A key field with a validation handler hears of every value either way, and
// its refusal stops either search.
TEST_F(JoinIntegerSeekKey, AKeyFieldsValidationHearsOfTheIntegerKey) {
    std::unique_ptr<TQVNTable> table = OpenOn(MakeKeyTable(0, {"INTEGER", INT32_MIN, INT32_MAX}), "k");
    std::vector<int64_t> heard;
    bool refuse = false;
    table->FieldByName("k").OnValidate = [&](platform::Field& field) {
        heard.push_back(field.AsLargeInt());
        if (refuse) throw std::runtime_error("refused");
    };
    EXPECT_TRUE(table->FindUniqueIntegerKey({7}));
    EXPECT_TRUE(table->FindUniqueKey({platform::Variant::FromInt64(7)}));
    EXPECT_EQ(heard, (std::vector<int64_t>{7, 7}));
    refuse = true;
    EXPECT_EQ(SearchOutcome(*table, [&] { return table->FindUniqueIntegerKey({1}); }),
              SearchOutcome(*table, [&] { return table->FindUniqueKey({platform::Variant::FromInt64(1)}); }));
    EXPECT_EQ(heard.size(), 4u);
    table->Close();
}

// Joins of an outer table's integer columns to inner keys of each type, with
// NULLs, edges and values beyond the inner type: the same rows with integer
// keys as with variants, by every way the join seeks.
TEST_F(JoinIntegerSeekKey, JoinsOverKeyTypePairsGiveTheSameRowsEitherWay) {
    Exec("CREATE TABLE o (id INTEGER, big LARGEINT, mid INTEGER, small SMALLINT, card CARDINAL, tiny BYTE, "
         "PRIMARY KEY (id))");
    const std::vector<std::string> rows = {
        "1, 1, 1, 1, 1, 1",
        "2, 7, 7, 7, 7, 7",
        "3, 300, 300, 300, 300, 255",
        "4, NULL, NULL, NULL, NULL, NULL",
        "5, -1, -1, -1, 0, 0",
        "6, 0, 0, 0, 65535, 0",
        "7, 255, 255, 255, 255, 255",
        "8, 256, 256, 256, 256, 128",
        "9, 70000, 70000, -32768, 70000, NULL",
        "10, 5000000000, 2147483647, 32767, 4294967295, 127",
        "11, -9223372036854775807, -2147483648, -128, 2147483648, 1",
        "12, 4294967295, 65535, 127, 4294967294, 2",
        "13, 7, 300, 1, NULL, 7"};
    for (const std::string& row : rows) Exec("INSERT INTO o VALUES (" + row + ")");
    // A table of repeated keys: lookups that find several rows and merges
    // that seek the next run.
    Exec("CREATE TABLE m (mb SMALLINT, mv VARCHAR(10))");
    Exec("CREATE INDEX m_b ON m (mb)");
    Exec("INSERT INTO m VALUES (1, 'm1a'), (1, 'm1b'), (7, 'm7'), (300, 'm300a'), (300, 'm300b'), (-1, 'mneg'), "
         "(NULL, 'mnull'), (127, 'm127'), (32767, 'mtop')");
    std::vector<std::string> statements;
    for (size_t t = 0; t < std::size(kKeyTypes); ++t) {
        const std::string name = MakeKeyTable(t, kKeyTypes[t]);
        for (const char* outer : {"big", "mid", "small", "card", "tiny"})
            statements.push_back("SELECT id, x FROM o, " + name + " WHERE " + outer + " = k ORDER BY 1, 2");
    }
    for (const char* outer : {"big", "mid", "small", "card", "tiny"}) {
        statements.push_back(std::string("SELECT id, mv FROM o, m WHERE ") + outer + " = mb ORDER BY 1, 2");
        statements.push_back(std::string("SELECT id, mv FROM o INNER JOIN m ON ") + outer + " = mb");
        statements.push_back(std::string("SELECT id, mv FROM o LEFT JOIN m ON ") + outer + " = mb ORDER BY 1, 2");
    }
    // Chains and stars, where the outer side of a lookup is a join itself;
    // an outer join's NULL row as the outer key; an outer side without rows.
    statements.push_back("SELECT COUNT(*), SUM(id) FROM k_2, o, k_4, k_6 WHERE k_2.k = small AND k_4.k = mid AND "
                         "k_6.k = big");
    statements.push_back("SELECT id, k_0.x, k_3.x FROM k_3, o, k_0 WHERE k_0.k = tiny AND k_3.k = k_0.k ORDER BY 1, 2, 3");
    statements.push_back("SELECT id, mv, x FROM o LEFT JOIN m ON small = mb, k_4 WHERE k_4.k = mb ORDER BY 1, 2, 3");
    statements.push_back("SELECT id, mv, x FROM o LEFT JOIN m ON small = mb INNER JOIN k_4 ON mb = k_4.k");
    statements.push_back("SELECT COUNT(*), SUM(id) FROM m RIGHT JOIN o ON small = mb INNER JOIN k_2 ON k_2.k = mb");
    statements.push_back("SELECT id, x FROM o, k_5 WHERE card = k AND id > 100");
    for (const int32_t walk : {16, 0}) {
        QVNMergeJoinTuning().WalkBeforeSeek = walk;
        for (const std::string& sql : statements) {
            SCOPED_TRACE(sql + " walk " + std::to_string(walk));
            std::string variants;
            {
                TSwitchSetting setting(QVNMergeJoinTuning().IntegerSeekKeys, false);
                variants = Outcome(*ddltest::PreparedQuery(sql));
            }
            EXPECT_EQ(Outcome(*ddltest::PreparedQuery(sql)), variants);
            EXPECT_EQ(variants.rfind("error", 0), std::string::npos) << variants;
        }
    }
    // Worked out by hand: o's keys that an INTEGER column holds, each once.
    EXPECT_EQ(Outcome(*ddltest::PreparedQuery("SELECT id FROM o, k_4 WHERE big = k ORDER BY 1")),
              "1;2;3;6;13;");
}

}  // namespace
