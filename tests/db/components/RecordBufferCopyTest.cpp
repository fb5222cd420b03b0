// The record copy straight between two tables' record buffers: for every
// kind of field it takes, what arrives is byte for byte what the
// field-by-field copy writes, with the same log and errors; tables it
// cannot carry exactly go field by field; CopyTable gives the same results
// either way, into other files (encrypted too) and with BLOBs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TableTestSupport.h"

using namespace tabletest;

namespace {

struct Column {
    const char* name;
    TQVNAdvancedFieldType type;
    int32_t size;
};

using RowSetter = std::function<void(TQVNTable&, int)>;

class RecordBufferCopy : public TableFixture {
protected:
    TQVNTable& Make(const std::string& name, const std::vector<Column>& columns, int rows, const RowSetter& set,
                    const std::function<void(TQVNTable&)>& define = nullptr) {
        TQVNTable& t = Table(name);
        for (const Column& c : columns) t.AdvFieldDefs().Add(c.name, c.type, c.size, false);
        if (define) define(t);
        t.CreateTable();
        t.Open();
        for (int i = 0; i < rows; ++i) {
            t.Append();
            set(t, i);
            t.Post();
        }
        t.Close();
        return t;
    }

    // An empty table of the source's definitions (changed by define), open.
    TQVNTable& Like(TQVNTable& source, const std::string& name,
                    const std::function<void(TQVNTable&)>& define = nullptr) {
        TQVNTable& t = Table(name);
        const bool wasOpen = source.Active();
        source.Open();
        t.AdvFieldDefs().Assign(source.RestructureFieldDefs());
        t.AdvIndexDefs().Assign(source.RestructureIndexDefs(), true);
        if (!wasOpen) source.Close();
        if (define) define(t);
        t.CreateTable();
        t.Open();
        return t;
    }

    // Every record's null bits and field bytes as the cursor holds them, in
    // physical order.
    static std::vector<std::string> RawRecords(TQVNTable& t) {
        const bool wasOpen = t.Active();
        if (!wasOpen) t.Open();
        t.SetIndexName("");
        std::vector<std::string> out;
        const auto size = static_cast<size_t>(t.Handle()->FFieldDefs.GetMemoryRecordBufferSize());
        for (t.First(); !t.Eof(); t.Next()) {
            const uint8_t* buffer = t.GetActiveRecordBuffer();
            out.emplace_back(reinterpret_cast<const char*>(buffer), size);
        }
        if (!wasOpen) t.Close();
        return out;
    }

    struct Outcome {
        bool result;
        std::string log;
        std::string error;
        std::vector<std::string> records;
    };

    // One record copy of source into a fresh table of its definitions, by
    // the buffer copier when asked for (which must then exist).
    // One record copy of source into the open target, by the buffer copier
    // when asked for (which must then exist), inside a transaction rolled
    // back afterwards when asked for.
    Outcome CopyRecords(TQVNTable& source, TQVNTable& target, bool buffers, bool ignoreErrors,
                        bool rolledBack = false) {
        source.Open();
        std::unique_ptr<TQVNRecordCopier> copier;
        if (buffers) {
            copier = MakeRecordBufferCopier(source, target);
            EXPECT_NE(copier, nullptr);
        }
        if (rolledBack) database->StartTransaction();
        Outcome out{false, "", "", {}};
        bool go = true;
        try {
            out.result = CopyDataSetRecords(&source, source, target, out.log, go, ignoreErrors, false, nullptr, 0,
                                            100, copier.get());
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        if (rolledBack) database->Rollback();
        copier.reset();
        source.Close();
        target.Close();
        out.records = RawRecords(target);
        return out;
    }

    // The same into a fresh table of source's definitions.
    Outcome CopyInto(TQVNTable& source, const std::string& name, bool buffers, bool ignoreErrors,
                     const std::function<void(TQVNTable&)>& define = nullptr) {
        return CopyRecords(source, Like(source, name, define), buffers, ignoreErrors);
    }

    void ExpectSameAsFieldCopy(TQVNTable& source, bool ignoreErrors,
                               const std::function<void(TQVNTable&)>& define = nullptr) {
        static int n = 0;
        const std::string suffix = std::to_string(++n);
        const Outcome byFields = CopyInto(source, "BY_FIELDS" + suffix, false, ignoreErrors, define);
        const Outcome byBuffers = CopyInto(source, "BY_BUFFERS" + suffix, true, ignoreErrors, define);
        EXPECT_EQ(byBuffers.result, byFields.result);
        EXPECT_EQ(byBuffers.log, byFields.log);
        EXPECT_EQ(byBuffers.error, byFields.error);
        ASSERT_EQ(byBuffers.records.size(), byFields.records.size());
        for (size_t i = 0; i < byFields.records.size(); ++i)
            EXPECT_EQ(byBuffers.records[i], byFields.records[i]) << "record " << i;
    }
};

struct KindCase {
    const char* label;
    std::vector<Column> columns;
    RowSetter set;
};

// Row i sets every field by the row's number; every fourth row leaves the
// last field empty.
const KindCase kKinds[] = {
    {"integers of every width",
     {{"I8", aftShortint, 0}, {"I16", aftSmallint, 0}, {"I32", aftInteger, 0}, {"I64", aftLargeint, 0},
      {"U8", aftByte, 0}, {"U16", aftWord, 0}, {"U32", aftCardinal, 0}},
     [](TQVNTable& t, int i) {
         t.Fields(0).SetAsInteger(i % 2 ? -128 : 127);
         t.Fields(1).SetAsInteger(-32768 + i);
         t.Fields(2).SetAsInteger(std::numeric_limits<int32_t>::min() + i);
         t.Fields(3).SetAsLargeInt(std::numeric_limits<int64_t>::max() - i);
         t.Fields(4).SetAsInteger(255 - i);
         t.Fields(5).SetAsInteger(65535 - i);
         if (i % 4) t.Fields(6).SetAsLargeInt(4294967295LL - i);
     }},
    {"booleans, doubles, singles, extendeds",
     {{"B", aftBoolean, 0}, {"D", aftDouble, 0}, {"S", aftSingle, 0}, {"E", aftExtended, 0}},
     [](TQVNTable& t, int i) {
         t.Fields(0).SetAsBoolean(i % 3 == 0);
         t.Fields(1).SetAsFloat(i == 1 ? -0.0 : 1.0 / (i + 3));
         t.Fields(2).SetAsFloat(1.0 / (i + 7));
         if (i % 4) t.Fields(3).SetAsFloat(std::ldexp(1.0 / 3.0, i * 40 - 200));
     }},
    // The field copy rounds currency to four places.
    {"currency with more places than it keeps",
     {{"ID", aftInteger, 0}, {"C", aftCurrency, 0}},
     [](TQVNTable& t, int i) {
         t.Fields(0).SetAsInteger(i);
         if (i % 4) t.Fields(1).SetAsFloat(1.23456789 * (i - 3) + 0.00005);
     }},
    {"strings, full length, one character, fixed, wide, GUID",
     {{"S", aftString, 12}, {"C", aftChar, 5}, {"W", aftWideString, 6}, {"G", aftGuid, 38}, {"L", aftString, 3}},
     [](TQVNTable& t, int i) {
         t.Fields(0).SetAsString(std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26)));
         t.Fields(1).SetAsString(i % 2 ? "ab" : "abcde");
         t.Fields(2).SetAsWideString(i % 2 ? u"\u65e5\u672c" : u"xyzxyz");
         t.Fields(3).SetAsString("{6F9619FF-8B86-D011-B42D-00C04FC964F" + std::to_string(i % 10) + "}");
         if (i % 4) t.Fields(4).SetAsString(std::string(1, static_cast<char>('0' + i % 10)));
     }},
    {"an autoincrement beside data",
     {{"A", aftAutoInc, 0}, {"N", aftInteger, 0}},
     [](TQVNTable& t, int i) {
         if (i % 4) t.Fields(1).SetAsInteger(i * 7);
     }},
};

TEST_F(RecordBufferCopy, EachKindOfFieldArrivesByteForByteAsTheFieldCopyWritesIt) {
    int n = 0;
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.label);
        TQVNTable& source = Make("K" + std::to_string(++n), c.columns, 25, c.set);
        ExpectSameAsFieldCopy(source, false);
    }
}

// Values the platform field cannot read or write stop the buffer copy for
// that record: the field path logs them and empties the field.
TEST_F(RecordBufferCopy, ValuesTheFieldCopyRefusesAreLoggedTheSameWay) {
    TQVNTable& source = Make("F", {{"ID", aftInteger, 0}, {"D", aftDouble, 0}, {"C", aftCurrency, 0}}, 6,
                             [](TQVNTable& t, int i) {
                                 t.Fields(0).SetAsInteger(i);
                                 t.Fields(1).SetAsFloat(i);
                                 // Beyond what currency holds in ten-thousandths.
                                 t.Fields(2).SetAsFloat(i == 5 ? 1e300 : i);
                             });
    // Stored through the engine's typed values, which take what the
    // platform's fields refuse.
    source.Open();
    for (int i = 0; i < 2; ++i) {
        source.First();
        source.MoveBy(i * 2 + 1);
        source.Edit();
        TQVNVariant value;
        value.SetAsDouble(i == 0 ? std::numeric_limits<double>::infinity() : std::nan(""));
        source.SetFieldValue(value, 1, false);
        source.Post();
    }
    source.Close();
    for (bool ignore : {true, false}) {
        SCOPED_TRACE(ignore ? "ignoring errors" : "raising");
        ExpectSameAsFieldCopy(source, ignore);
    }
}

// A destination that requires a value, or refuses a duplicate, refuses the
// same records with the same words, and the copy goes on or stops alike.
TEST_F(RecordBufferCopy, RecordsTheDestinationRefusesMidCopyFailAlike) {
    TQVNTable& source = Make("R", {{"ID", aftInteger, 0}, {"NAME", aftString, 10}, {"QTY", aftInteger, 0}}, 12,
                             [](TQVNTable& t, int i) {
                                 t.Fields(0).SetAsInteger(i);
                                 if (i != 4) t.Fields(1).SetAsString("n" + std::to_string(i));
                                 t.Fields(2).SetAsInteger(i == 8 ? 30 : i * 10);
                             });
    const auto requireAndUnique = [](TQVNTable& t) {
        t.AdvFieldDefs().Find("NAME")->Required = true;
        t.AdvIndexDefs().Add("BY_QTY", "QTY", platform::ixUnique);
    };
    for (bool ignore : {true, false}) {
        SCOPED_TRACE(ignore ? "ignoring errors" : "raising");
        ExpectSameAsFieldCopy(source, ignore, requireAndUnique);
    }
}

// An Extended keeps bits and a range no Double has: every copy path
// carries its ten bytes as stored.
TEST_F(RecordBufferCopy, ExtendedValuesArriveWithAllTenBytes) {
    const long double values[] = {1.0L / 3.0L, 1e600L, -2.5e-4000L, -1.0L / 7.0L, 0.0L};
    const auto stored = [](long double value) {
        std::string bytes(kQVNExtendedSize, '\0');
        WriteExtended(bytes.data(), value);
        return bytes;
    };
    TQVNTable& source = Make("X", {{"ID", aftInteger, 0}, {"E", aftExtended, 0}}, 6,
                             [](TQVNTable& t, int i) { t.Fields(0).SetAsInteger(i); });
    source.Open();
    for (source.First(); !source.Eof(); source.Next()) {
        const int i = source.Fields(0).AsInteger();
        if (i == 5) continue;
        source.Edit();
        TQVNVariant value;
        value.SetAsExtended(values[i]);
        source.SetFieldValue(value, 1, false);
        source.Post();
    }
    source.Close();
    // The ten bytes of E in every record, or empty for no value.
    const auto extendedBytes = [](TQVNTable& t) {
        std::vector<std::string> out;
        const bool wasOpen = t.Active();
        if (!wasOpen) t.Open();
        t.SetIndexName("");
        const TQVNFieldDef& def = *t.Handle()->FFieldDefs.GetFieldDef(1);
        for (t.First(); !t.Eof(); t.Next()) {
            if (t.Fields(1).IsNull()) {
                out.emplace_back();
                continue;
            }
            const uint8_t* at = t.GetActiveRecordBuffer() + def.MemoryOffset;
            out.emplace_back(reinterpret_cast<const char*>(at), kQVNExtendedSize);
        }
        if (!wasOpen) t.Close();
        return out;
    };
    std::vector<std::string> expected;
    for (const long double value : values) expected.push_back(stored(value));
    expected.emplace_back();
    ASSERT_EQ(extendedBytes(source), expected);

    for (const bool buffers : {false, true}) {
        SCOPED_TRACE(buffers ? "buffer copier" : "field path");
        const std::string name = buffers ? "XB" : "XF";
        CopyInto(source, name, buffers, false);
        EXPECT_EQ(extendedBytes(Table(name)), expected);
    }
    std::string log;
    bool go = true;
    ASSERT_TRUE(source.CopyTable("XC", log, go, "", "", false, false, true, 0, 100));
    EXPECT_EQ(log, "");
    EXPECT_EQ(extendedBytes(Table("XC")), expected);
}

// Into a table that already holds rows under a unique and a plain index:
// a key the destination has already is refused with the same error, the
// rows before it stay and the refused one leaves nothing behind; inside a
// transaction that is rolled back, the destination is as it was.
TEST_F(RecordBufferCopy, CopiesIntoAFilledIndexedTableMatchTheFieldPath) {
    const auto setRow = [](TQVNTable& t, int i) {
        t.Fields(0).SetAsInteger(i * 2);
        if (i % 3) t.Fields(1).SetAsString("name" + std::to_string(i % 4));
        t.Fields(2).SetAsFloat(i / 3.0);
        if (i % 5) t.Fields(3).SetAsLargeInt(-7LL * i);
    };
    TQVNTable& source = Make(
        "FILLED", {{"ID", aftInteger, 0}, {"NAME", aftString, 10}, {"D", aftDouble, 0}, {"L", aftLargeint, 0}}, 14,
        setRow);
    const auto indexes = [](TQVNTable& t) {
        t.AdvIndexDefs().Add("BY_ID", "ID", platform::ixUnique);
        t.AdvIndexDefs().Add("BY_NAME", "NAME", 0);
    };
    int n = 0;
    // The destination starts with keys 1 and 18: 18 is the key of the
    // source's row 9, a repeat. Answers the copy and the rows before it.
    const auto copy = [&](bool buffers, bool ignoreErrors, bool rolledBack) {
        TQVNTable& target = Like(source, "TO" + std::to_string(++n), indexes);
        for (const int key : {1, 18}) {
            target.Append();
            target.Fields(0).SetAsInteger(key);
            target.Fields(1).SetAsString("kept");
            target.Post();
        }
        target.Close();
        std::vector<std::string> before = RawRecords(target);
        target.Open();
        return std::make_pair(CopyRecords(source, target, buffers, ignoreErrors, rolledBack), std::move(before));
    };
    for (const bool rolledBack : {false, true})
        for (const bool ignore : {true, false}) {
            SCOPED_TRACE(std::string(rolledBack ? "rolled back, " : "") + (ignore ? "ignoring errors" : "raising"));
            const Outcome byFields = copy(false, ignore, rolledBack).first;
            const auto [byBuffers, before] = copy(true, ignore, rolledBack);
            EXPECT_EQ(byBuffers.result, byFields.result);
            EXPECT_EQ(byBuffers.log, byFields.log);
            EXPECT_EQ(byBuffers.error, byFields.error);
            EXPECT_EQ(byBuffers.records, byFields.records);
            if (rolledBack) {
                EXPECT_EQ(byBuffers.records, before);
                continue;
            }
            // The repeat was refused: the two rows there before, the source's
            // rows before it and, going on, the ones after it.
            EXPECT_EQ(byBuffers.records.size(), ignore ? 2u + 13u : 2u + 9u);
            const std::string& refusal = ignore ? byBuffers.log : byBuffers.error;
            EXPECT_NE(refusal.find("Constraint unique 'C_Unique$ID' violated. Duplicate found."), std::string::npos)
                << refusal;
            if (ignore) {
                EXPECT_NE(refusal.find("Record #10 was not imported"), std::string::npos) << refusal;
            }
        }
}

TEST_F(RecordBufferCopy, TablesItCannotCarryExactlyGetNoBufferCopier) {
    struct Case {
        const char* label;
        std::vector<Column> columns;
    };
    const Case cases[] = {
        {"a date", {{"ID", aftInteger, 0}, {"D", aftDate, 0}}},
        {"a date and time", {{"ID", aftInteger, 0}, {"D", aftDateTime, 0}}},
        {"a BLOB", {{"ID", aftInteger, 0}, {"B", aftBlob, 0}}},
        {"a memo", {{"ID", aftInteger, 0}, {"M", aftMemo, 0}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TQVNTable& source = Make("N" + std::to_string(++n), c.columns, 0, [](TQVNTable&, int) {});
        TQVNTable& target = Like(source, "NT" + std::to_string(n));
        source.Open();
        EXPECT_EQ(MakeRecordBufferCopier(source, target), nullptr);
        source.Close();
    }
    // Same types under other names, or a string of another size.
    TQVNTable& a = Make("A", {{"ID", aftInteger, 0}, {"S", aftString, 10}}, 0, [](TQVNTable&, int) {});
    TQVNTable& b = Make("B", {{"ID", aftInteger, 0}, {"T", aftString, 10}}, 0, [](TQVNTable&, int) {});
    TQVNTable& c = Make("C", {{"ID", aftInteger, 0}, {"S", aftString, 11}}, 0, [](TQVNTable&, int) {});
    for (TQVNTable* other : {&b, &c}) {
        a.Open();
        other->Open();
        EXPECT_EQ(MakeRecordBufferCopier(a, *other), nullptr);
        other->Close();
        a.Close();
    }
}

// CopyTable into other files, an encrypted one too: buffer-copied tables
// and tables with compressed BLOBs arrive whole.
TEST_F(RecordBufferCopy, CopyTableIntoOtherFilesKeepsEveryValue) {
    const auto makeFile = [&](const std::string& file, const std::string& password) {
        const std::string path = folder.File(file);
        TQVNLocalSession creator;
        creator.FDatabaseName = "OTHER";
        creator.FDatabaseFileName = path;
        creator.Password()->Password = password;
        creator.CreateDatabase();
        return path;
    };
    TQVNTable& plain = Make("P", kKinds[3].columns, 40, kKinds[3].set, [](TQVNTable& t) {
        t.AdvIndexDefs().Add("BY_G", "G", 0);
    });
    TQVNTable& blobs = Make(
        "Z", {{"ID", aftInteger, 0}, {"B", aftBlob, 0}, {"M", aftMemo, 0}}, 30,
        [](TQVNTable& t, int i) {
            t.Fields(0).SetAsInteger(i);
            if (i % 3) t.Fields(1).SetAsString(std::string(static_cast<size_t>(i * 300), static_cast<char>(i)));
            t.Fields(2).SetAsString("memo " + std::to_string(i) + std::string(static_cast<size_t>(i * 50), 'm'));
        },
        [](TQVNTable& t) {
            t.AdvFieldDefs().Find("B")->BLOBCompressionAlgorithm = caZLIB;
            t.AdvFieldDefs().Find("B")->BLOBCompressionMode = 6;
            t.AdvFieldDefs().Find("M")->BLOBCompressionAlgorithm = caBZIP;
            t.AdvFieldDefs().Find("M")->BLOBCompressionMode = 9;
        });
    int n = 0;
    for (const std::string password : {"", "secret"}) {
        for (TQVNTable* source : {&plain, &blobs}) {
            SCOPED_TRACE(source->TableName() + (password.empty() ? " plain file" : " encrypted file"));
            const std::string file = makeFile("copy" + std::to_string(++n) + ".qvn", password);
            std::string log;
            bool go = true;
            ASSERT_TRUE(source->CopyTable("C", log, go, file, password, false, false, true, 0, 100));
            EXPECT_EQ(log, "");
            auto* db = new TQVNDatabase(owner.get());
            db->SetDatabaseName("COPY" + std::to_string(n));
            db->SetDatabaseFileName(file);
            db->SetPassword(password);
            TQVNTable& copy = Table("C");
            copy.SetDatabaseName(db->DatabaseName());
            EXPECT_EQ(RawRecords(copy).size(), 0u + static_cast<size_t>(source == &plain ? 40 : 30));
            source->Open();
            copy.Open();
            for (int f = 0; f < source->FieldCount(); ++f) {
                const std::string field = source->Fields(f).FieldName();
                EXPECT_EQ(TextColumn(copy, field), TextColumn(*source, field)) << field;
            }
            copy.Close();
            source->Close();
        }
    }
}

}  // namespace
