// Advanced field and index definitions: the type mapping between the
// platform's and the advanced types, filling engine index definitions from
// texts, the conversions to and from engine fields and constraints, copying
// index lists without temporary indexes, and name lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "db/components/QVNMainDefs.h"
#include "platform/os/Exception.h"

using namespace comptest;
using platform::FieldDefs;
using platform::TFieldType;

namespace {

// --- Type mapping ---------------------------------------------------------

struct PlatformTypeCase {
    TFieldType Platform;
    TQVNAdvancedFieldType Advanced;
    // What converting Advanced back gives. ftBCD, for example, becomes aftDouble and returns as
    // ftFloat, so the row lists ftFloat here.
    TFieldType Back;
};

// Several platform types share one advanced type, so some come back as
// another platform type.
const PlatformTypeCase kPlatformTypes[] = {
    {platform::ftFixedChar, aftChar, platform::ftFixedChar},
    {platform::ftString, aftString, platform::ftString},
    {platform::ftWideString, aftWideChar, platform::ftWideString},
    {platform::ftSmallint, aftSmallint, platform::ftSmallint},
    {platform::ftInteger, aftInteger, platform::ftInteger},
    {platform::ftLargeint, aftLargeint, platform::ftLargeint},
    {platform::ftWord, aftWord, platform::ftWord},
    {platform::ftAutoInc, aftAutoInc, platform::ftAutoInc},
    {platform::ftFloat, aftDouble, platform::ftFloat},
    {platform::ftBCD, aftDouble, platform::ftFloat},
    {platform::ftBoolean, aftBoolean, platform::ftBoolean},
    {platform::ftCurrency, aftCurrency, platform::ftCurrency},
    {platform::ftDate, aftDate, platform::ftDate},
    {platform::ftTime, aftTime, platform::ftTime},
    {platform::ftDateTime, aftDateTime, platform::ftDateTime},
    {platform::ftTimeStamp, aftTimeStamp, platform::ftTimeStamp},
    {platform::ftBytes, aftBytes, platform::ftBytes},
    {platform::ftVarBytes, aftVarBytes, platform::ftVarBytes},
    {platform::ftBlob, aftBlob, platform::ftBlob},
    {platform::ftParadoxOle, aftBlob, platform::ftBlob},
    {platform::ftTypedBinary, aftBlob, platform::ftBlob},
    {platform::ftDBaseOle, aftBlob, platform::ftBlob},
    {platform::ftOraBlob, aftBlob, platform::ftBlob},
    {platform::ftOraClob, aftBlob, platform::ftBlob},
    {platform::ftGraphic, aftGraphic, platform::ftGraphic},
    {platform::ftMemo, aftMemo, platform::ftMemo},
    {platform::ftFmtMemo, aftFormattedMemo, platform::ftFmtMemo},
    {platform::ftWideMemo, aftWideMemo, platform::ftWideMemo},
    {platform::ftGuid, aftGuid, platform::ftGuid},
};

// Runs each table row through both converters with the output of the first as the input of the
// second. Size 12 and the required flag are set for every type, even those without a natural
// length, to show that they are copied unchanged both ways.
TEST(AdvDefsTypeMapping, PlatformTypesToAdvancedAndBack) {
    for (const PlatformTypeCase& c : kPlatformTypes) {
        SCOPED_TRACE(static_cast<int>(c.Platform));
        FieldDefs platformDefs;
        platformDefs.Add("F", c.Platform, 12, true);
        TQVNAdvFieldDefs adv;
        // The leftover entry must be gone afterwards: the converter replaces the target's contents
        // instead of appending, so the count below is 1 and not 2.
        adv.Add("stale", aftInteger, 0, false);
        FieldDefsToAdvFieldDefs(platformDefs, adv);
        // A failed ASSERT leaves the whole test, not just this row, because the lines after it
        // read entry 0 and need it to exist.
        ASSERT_EQ(adv.Count(), 1);
        EXPECT_EQ(adv.GetDef(0)->DataType, c.Advanced);
        EXPECT_EQ(adv.GetDef(0)->Name, "F");
        EXPECT_EQ(adv.GetDef(0)->Size, 12);
        EXPECT_TRUE(adv.GetDef(0)->Required);

        FieldDefs back;
        back.Add("stale", platform::ftInteger);
        AdvFieldDefsToFieldDefs(adv, back);
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.Items(0).DataType, c.Back);
        EXPECT_EQ(back.Items(0).Size, 12);
        EXPECT_TRUE(back.Items(0).Required);
    }
}

// The same round trip started from the advanced side, where the third member is the advanced type
// that comes back.
struct AdvancedTypeCase {
    TQVNAdvancedFieldType Advanced;
    TFieldType Platform;
    TQVNAdvancedFieldType Back;
};

// Widths and signs that the platform types do not tell apart are lost on the way: aftByte goes to
// ftWord and returns as aftWord, and the various aftAutoInc kinds return as plain aftAutoInc,
// except aftAutoIncLargeint, which returns as aftLargeint. A row's last value has to agree with
// what kPlatformTypes gives for its platform type, since both tables describe the same converter.
const AdvancedTypeCase kAdvancedTypes[] = {
    {aftChar, platform::ftFixedChar, aftChar},
    {aftString, platform::ftString, aftString},
    {aftWideChar, platform::ftWideString, aftWideChar},
    {aftWideString, platform::ftWideString, aftWideChar},
    {aftShortint, platform::ftSmallint, aftSmallint},
    {aftSmallint, platform::ftSmallint, aftSmallint},
    {aftInteger, platform::ftInteger, aftInteger},
    {aftLargeint, platform::ftLargeint, aftLargeint},
    {aftCardinal, platform::ftLargeint, aftLargeint},
    {aftAutoIncLargeint, platform::ftLargeint, aftLargeint},
    {aftByte, platform::ftWord, aftWord},
    {aftWord, platform::ftWord, aftWord},
    {aftAutoInc, platform::ftAutoInc, aftAutoInc},
    {aftAutoIncShortint, platform::ftAutoInc, aftAutoInc},
    {aftAutoIncSmallint, platform::ftAutoInc, aftAutoInc},
    {aftAutoIncInteger, platform::ftAutoInc, aftAutoInc},
    {aftAutoIncByte, platform::ftAutoInc, aftAutoInc},
    {aftAutoIncWord, platform::ftAutoInc, aftAutoInc},
    {aftAutoIncCardinal, platform::ftAutoInc, aftAutoInc},
    {aftSingle, platform::ftFloat, aftDouble},
    {aftDouble, platform::ftFloat, aftDouble},
    {aftExtended, platform::ftFloat, aftDouble},
    {aftBoolean, platform::ftBoolean, aftBoolean},
    {aftCurrency, platform::ftCurrency, aftCurrency},
    {aftDate, platform::ftDate, aftDate},
    {aftTime, platform::ftTime, aftTime},
    {aftDateTime, platform::ftDateTime, aftDateTime},
    {aftTimeStamp, platform::ftTimeStamp, aftTimeStamp},
    {aftBytes, platform::ftBytes, aftBytes},
    {aftVarBytes, platform::ftVarBytes, aftVarBytes},
    {aftBlob, platform::ftBlob, aftBlob},
    {aftGraphic, platform::ftGraphic, aftGraphic},
    {aftMemo, platform::ftMemo, aftMemo},
    {aftFormattedMemo, platform::ftFmtMemo, aftFormattedMemo},
    {aftWideMemo, platform::ftWideMemo, aftWideMemo},
    {aftGuid, platform::ftGuid, aftGuid},
};

// Converts one field of each advanced type to the platform type and back, checking the type after
// each step. The intermediate list is checked first, so a wrong final type can be traced to one of
// the two converters.
TEST(AdvDefsTypeMapping, AdvancedTypesToPlatformAndBack) {
    for (const AdvancedTypeCase& c : kAdvancedTypes) {
        SCOPED_TRACE(static_cast<int>(c.Advanced));
        TQVNAdvFieldDefs adv;
        adv.Add("F", c.Advanced, 8, false);
        FieldDefs platformDefs;
        AdvFieldDefsToFieldDefs(adv, platformDefs);
        ASSERT_EQ(platformDefs.Count(), 1);
        EXPECT_EQ(platformDefs.Items(0).DataType, c.Platform);

        TQVNAdvFieldDefs back;
        FieldDefsToAdvFieldDefs(platformDefs, back);
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.GetDef(0)->DataType, c.Back);
    }
}

// Walks the platform enumeration by number and tries each type that kPlatformTypes does not list.
// A type added to the converter therefore needs a row in that table as well, or this test fails
// because no error is raised.
TEST(AdvDefsTypeMapping, PlatformTypeOutsideTheTableRaises30289) {
    std::vector<TFieldType> mapped;
    for (const PlatformTypeCase& c : kPlatformTypes) mapped.push_back(c.Platform);
    int unmapped = 0;
    for (int t = platform::ftUnknown; t <= platform::ftSingle; ++t) {
        const auto type = static_cast<TFieldType>(t);
        if (std::find(mapped.begin(), mapped.end(), type) != mapped.end()) continue;
        SCOPED_TRACE(t);
        ++unmapped;
        FieldDefs platformDefs;
        platformDefs.Add("OK", platform::ftInteger);
        // The good field comes first so that the partly filled result can be told from an
        // untouched one.
        platformDefs.Add("BAD", type);
        TQVNAdvFieldDefs adv;
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { FieldDefsToAdvFieldDefs(platformDefs, adv); }, &message), 30289);
        // The message carries the type's number in quotes, not its name, so the expected text is
        // built from the loop variable.
        EXPECT_NE(message.find("Unknown DataType: '" + std::to_string(t) + "'"), std::string::npos) << message;
        // A failing converter keeps what it converted before the bad type.
        ASSERT_EQ(adv.Count(), 2);
        // Both positions exist, because the entry for BAD is already in the list when its type is
        // rejected. The type of that second entry is left unchecked; the first one is complete.
        EXPECT_EQ(adv.GetDef(0)->DataType, aftInteger);
    }
    // Guards against an empty test: if every number in the range were in the table, the loop would
    // skip them all and check nothing.
    EXPECT_GT(unmapped, 0);
}

// --- Filling an engine index definition -----------------------------------

class AdvDefsFillIndex : public ::testing::Test {
protected:
    // The index columns are looked up in these three fields. A and C are integers without a
    // length, so a size of 20 expected for them comes from the default and not from the field.
    void SetUp() override {
        fieldDefs.Add("A", platform::ftInteger);
        fieldDefs.Add("B", platform::ftString, 20);
        fieldDefs.Add("C", platform::ftInteger);
    }
    FieldDefs fieldDefs;
};

// One call of FillQVNIndexDef and its expected columns. The four vectors run in parallel with one
// entry per index column, so they must have equal lengths.
struct FillCase {
    const char* Fields;
    const char* MaxIndexedSizes;
    const char* CaseInsFields;
    const char* DescFields;
    // Index-wide options. The descending and case-insensitive bits apply to all columns as long as
    // the matching field list is empty; a list with names decides by itself which columns are
    // affected.
    platform::TIndexOptions Options;
    std::vector<std::string> Names;
    std::vector<bool> Descending;
    std::vector<bool> CaseInsensitive;
    // The expected MaxIndexedSize per column. Entries in the size text are matched by position, so
    // "10;;30" gives 10, the default 20, then 30, and a text that ends early leaves the default
    // for the remaining columns.
    std::vector<int32_t> Sizes;
};

// Covers the text parsing: commas and semicolons both separate field names, and the lists match
// names in any case. The stored column name is the text as given, trimmed, so "b" stays "b"
// although the field is called B. An explicit size of "0" is kept as 0 and not replaced by the
// default.
TEST_F(AdvDefsFillIndex, ColumnsTakeOrderCaseAndSizeFromTheTexts) {
    const FillCase cases[] = {
        // The option alone makes every column descending.
        {"A,B", "", "", "", platform::ixDescending, {"A", "B"}, {true, true}, {false, false}, {20, 20}},
        // Named columns win over the option.
        {"A,B", "", "", "B", platform::ixDescending, {"A", "B"}, {false, true}, {false, false}, {20, 20}},
        {"A;B", "", "", "b", 0, {"A", "B"}, {false, true}, {false, false}, {20, 20}},
        {"A;B", "", "", "", platform::ixCaseInsensitive, {"A", "B"}, {false, false}, {true, true}, {20, 20}},
        {"A;B", "", "a", "", platform::ixCaseInsensitive, {"A", "B"}, {false, false}, {true, false}, {20, 20}},
        // An empty entry keeps the default size; names are trimmed and any case.
        {"A; b ;C", "10;;30", "", "", 0, {"A", "b", "C"}, {false, false, false}, {false, false, false}, {10, 20, 30}},
        {"A;B;C", "10", "", "", 0, {"A", "B", "C"}, {false, false, false}, {false, false, false}, {10, 20, 20}},
        {"C", " +7 ", "", "", 0, {"C"}, {false}, {false}, {7}},
        {"B", "0", "", "", 0, {"B"}, {false}, {false}, {0}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(std::string(c.Fields) + " | " + c.MaxIndexedSizes + " | " + c.CaseInsFields + " | " +
                     c.DescFields);
        TQVNIndexDef def;
        FillQVNIndexDef(def, "IDX", c.Fields, fieldDefs, c.MaxIndexedSizes, c.CaseInsFields, c.DescFields, false,
                        c.Options);
        // The loop below indexes the expectation vectors with the definition's own column count,
        // so a different count has to stop the test here before it reads past their ends.
        ASSERT_EQ(def.ColumnCount(), static_cast<int32_t>(c.Names.size()));
        for (int32_t i = 0; i < def.ColumnCount(); ++i) {
            SCOPED_TRACE(i);
            const TQVNIndexColumn& column = def.GetIndexColumn(i);
            EXPECT_EQ(column.FieldName, c.Names[static_cast<size_t>(i)]);
            EXPECT_EQ(column.Descending, c.Descending[static_cast<size_t>(i)]);
            EXPECT_EQ(column.CaseInsensitive, c.CaseInsensitive[static_cast<size_t>(i)]);
            EXPECT_EQ(column.MaxIndexedSize, c.Sizes[static_cast<size_t>(i)]);
        }
    }
}

// Fills the same definition twice to show that each call sets everything anew, whatever the
// definition held before.
TEST_F(AdvDefsFillIndex, TheDefinitionTakesNameKindAndFlags) {
    const std::string longName(300, 'N');
    TQVNIndexDef def;
    // A kind other than the one expected afterwards, so the check for itBTree proves that the call
    // writes the field.
    def.IndexType = itAnotherOne;
    // The 300-character name is cut to 255 without an error.
    FillQVNIndexDef(def, longName, "A", fieldDefs, "", "", "", true, platform::ixPrimary | platform::ixUnique);
    EXPECT_EQ(def.Name.str(), std::string(255, 'N'));
    EXPECT_EQ(def.IndexType, itBTree);
    EXPECT_TRUE(def.Primary);
    EXPECT_TRUE(def.Unique);
    EXPECT_TRUE(def.Temporary);

    // With neither option bit set and the temporary argument false, all three flags from the first
    // call must be cleared. The count of 3 also shows that the earlier column was dropped; keeping
    // it would give 4.
    FillQVNIndexDef(def, "I2", "A;B;C", fieldDefs, "", "", "", false, 0);
    EXPECT_FALSE(def.Primary);
    EXPECT_FALSE(def.Unique);
    EXPECT_FALSE(def.Temporary);
    EXPECT_EQ(def.ColumnCount(), 3);
}

// The name is checked before the fields, as the row with both empty reports 20048. An entirely
// empty field list has its own code, 20049, while an unknown or empty entry inside a list gives
// 20050 and names that entry.
TEST_F(AdvDefsFillIndex, BadNamesAndFieldsRaiseTheirCodes) {
    struct Case {
        const char* Name;
        const char* Fields;
        int32_t Code;
        const char* Text;
    };
    const Case cases[] = {
        {"", "A", 20048, "Invalid index name ''"},
        {"", "", 20048, "Invalid index name ''"},
        {"I", "", 20049, "Cannot find index field ''"},
        {"I", "A;X", 20050, "Cannot find index field 'X'"},
        {"I", "A;;B", 20050, "Cannot find index field ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " / " + c.Fields);
        TQVNIndexDef def;
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { FillQVNIndexDef(def, c.Name, c.Fields, fieldDefs, "", "", "", false, 0); },
                                &message),
                  c.Code);
        EXPECT_NE(message.find(c.Text), std::string::npos) << message;
    }
}

// A size that is no integer, and one below zero, never reach the key layout.
TEST_F(AdvDefsFillIndex, IndexedSizeThatIsNoNonNegativeIntegerRaisesConversionError) {
    const char* sizes[] = {"-5", "10;-1", "abc", "12x", "99999999999", "-0x1", "1.5"};
    // In "10;-1" the first entry is good and the second is not, so each entry is checked, not just
    // the first. "12x" shows that trailing characters are refused rather than ignored, and
    // "99999999999" is too large for 32 bits.
    for (const char* text : sizes) {
        SCOPED_TRACE(text);
        TQVNIndexDef def;
        // Caught by type, so that the message can be checked as well; an exception of another type
        // is not handled here and fails the test through the framework.
        try {
            FillQVNIndexDef(def, "I", "A;B", fieldDefs, text, "", "", false, 0);
            ADD_FAILURE() << "no error";
        } catch (const platform::EConvertError& e) {
            EXPECT_NE(e.Message().find("is not a valid integer value"), std::string::npos) << e.Message();
        }
    }
}

// --- Advanced fields to engine fields and constraints ---------------------

class AdvDefsToEngine : public ::testing::Test {
protected:
    // Each field brings a different mix of constraint sources: A is required and has a default, B
    // has a lower bound, C is required with an upper bound, and D has compression settings and no
    // constraint at all.
    void SetUp() override {
        TQVNAdvFieldDef* a = adv.Add("A", aftInteger, 0, true);
        a->DefaultValue().SetAsInteger(5);
        a->AutoincIncrement = 3;
        TQVNAdvFieldDef* b = adv.Add("B", aftString, 10, false);
        b->MinValue().SetAsAnsiString("a");
        TQVNAdvFieldDef* c = adv.Add("C", aftInteger, 0, true);
        c->MaxValue().SetAsInteger(9);
        TQVNAdvFieldDef* d = adv.Add("D", aftBlob, 0, false, caZLIB, 5);
        // Zero means no block size was chosen; the conversion replaces it with
        // kQVNDefaultBLOBBlockSize.
        d->BLOBBlockSize = 0;
        // The primary key spans two columns, which the generated constraint has to list in this
        // order. PLAIN is neither primary nor unique and must yield no constraint.
        AddIndex(indexes, "PK", {"A", "B"}, true, true);
        AddIndex(indexes, "PLAIN", {"C"});
    }
    TQVNAdvFieldDefs adv;
    TQVNIndexDefs indexes;
};

TEST_F(AdvDefsToEngine, FieldsCarryTypeDefaultsAutoincAndCompression) {
    TQVNFieldDefs fields;
    // A leftover field that the conversion must remove, or five fields would be counted instead of
    // four.
    fields.AddCreated()->Name = "STALE";
    TQVNConstraintDefs constraints;
    AdvFieldDefsToQVNDefs(adv, fields, indexes, false, constraints);
    ASSERT_EQ(fields.Count(), 4);
    const TQVNFieldDef* a = fields.GetFieldDef(0);
    EXPECT_EQ(a->Name.str(), "A");
    EXPECT_EQ(a->AdvancedFieldType, aftInteger);
    EXPECT_EQ(a->BaseFieldType, bftSignedInt32);
    EXPECT_EQ(a->DefaultValue().AsInteger(), 5);
    EXPECT_EQ(a->AutoincIncrement, 3);
    EXPECT_EQ(fields.GetFieldDef(1)->FieldSize, 10);
    const TQVNFieldDef* d = fields.GetFieldDef(3);
    // The compression algorithm changes from the advanced enumeration's caZLIB to the engine's
    // acaZLIB, while the mode number 5 is carried over as it is.
    EXPECT_EQ(d->BLOBCompressionAlgorithm, acaZLIB);
    EXPECT_EQ(d->BLOBCompressionMode, 5);
    EXPECT_EQ(d->BLOBBlockSize, kQVNDefaultBLOBBlockSize);
    // The copy owns its own default value.
    adv.GetDef(0)->DefaultValue().SetAsInteger(6);
    EXPECT_EQ(a->DefaultValue().AsInteger(), 5);
}

// Converts the same fields for an ordinary and a temporary table. A temporary one keeps the
// primary key but gets no not-null or check constraints, even though A and C are required and B
// and C have bounds.
TEST_F(AdvDefsToEngine, ConstraintsPerTableKind) {
    for (const bool temporary : {false, true}) {
        SCOPED_TRACE(temporary);
        TQVNFieldDefs fields;
        TQVNConstraintDefs constraints;
        // With the temporary table just one constraint may remain, so this leftover entry would
        // show up in the count if the list were not cleared.
        constraints.AddNotNull()->ColumnName = "STALE";
        AdvFieldDefsToQVNDefs(adv, fields, indexes, temporary, constraints);

        // Sorted by kind, so the checks do not depend on how the kinds are mixed in the list;
        // within a kind the list order is kept. ConstraintType is the array index and must stay
        // below 5.
        std::vector<const TQVNConstraintDef*> byKind[5];
        for (int32_t i = 0; i < constraints.Count(); ++i) {
            const TQVNConstraintDef* def = constraints.GetConstraintDef(i);
            byKind[def->ConstraintType].push_back(def);
        }
        // The unique primary index gives one primary key, never a unique one.
        ASSERT_EQ(byKind[ctPK].size(), 1u);
        EXPECT_TRUE(byKind[ctUnique].empty());
        const auto* pk = static_cast<const TQVNConstraintDefPrimary*>(byKind[ctPK][0]);
        // The generated name ends in the key's column names, each after a '$', so it changes with
        // the columns.
        EXPECT_EQ(pk->Name.str(), "C_PK$A$B");
        EXPECT_EQ(pk->IndexName.str(), "PK");
        ASSERT_EQ(pk->Columns.size(), 2u);
        EXPECT_EQ(pk->Columns[1].ColumnName.str(), "B");

        if (temporary) {
            EXPECT_EQ(constraints.Count(), 1);
            continue;
        }
        // Not-null constraints follow the field order and skip B and D, which are not required.
        ASSERT_EQ(byKind[ctNotNull].size(), 2u);
        EXPECT_EQ(static_cast<const TQVNConstraintDefColumn*>(byKind[ctNotNull][0])->ColumnName.str(), "A");
        EXPECT_EQ(static_cast<const TQVNConstraintDefColumn*>(byKind[ctNotNull][1])->ColumnName.str(), "C");
        ASSERT_EQ(byKind[ctCheck].size(), 2u);
        // One check constraint holds both bounds of a field, and the side that was not set stays
        // null. A has a default value but no bounds, so it gets no check.
        const auto* checkB = static_cast<const TQVNConstraintDefCheck*>(byKind[ctCheck][0]);
        EXPECT_EQ(checkB->ColumnName.str(), "B");
        EXPECT_EQ(checkB->MinValue().AsAnsiString(), "a");
        EXPECT_TRUE(checkB->MaxValue().IsNull());
        const auto* checkC = static_cast<const TQVNConstraintDefCheck*>(byKind[ctCheck][1]);
        EXPECT_EQ(checkC->ColumnName.str(), "C");
        EXPECT_TRUE(checkC->MinValue().IsNull());
        EXPECT_EQ(checkC->MaxValue().AsInteger(), 9);
        // One primary key, two not-null and two check constraints make five, so nothing beyond
        // those examined above is in the list.
        EXPECT_EQ(constraints.Count(), 5);
    }
}

// --- Engine fields and constraints to advanced fields ---------------------

// A constraint kind the conversion has no counterpart for.
class ForeignKeyStandIn : public TQVNConstraintDef {
public:
    ForeignKeyStandIn() : TQVNConstraintDef(ctFK) {}
};

// Supplies engine fields in two lists, the full one and the visible one, with constraints that
// point to fields by object id. The ids 10 to 14 differ from the positions 0 to 4, so mixing the
// two up would show.
class AdvDefsFromEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const struct {
            const char* Name;
            TQVNAdvancedFieldType Type;
            int32_t Size;
            int32_t ObjectID;
        } table[] = {
            {"ID", aftAutoInc, 0, 10},  {"NAME", aftString, 30, 11}, {"PRICE", aftInteger, 0, 12},
            {"HIDDEN", aftInteger, 0, 13}, {"KEY", aftGuid, 38, 14},
        };
        for (const auto& f : table) AddField(allFields, f.Name, f.Type, f.Size)->ObjectID = f.ObjectID;
        // Every field but HIDDEN is visible.
        for (int32_t no : {0, 1, 2, 4}) {
            TQVNFieldDef* v = visible.AddCreated();
            v->Assign(*allFields.GetFieldDef(no));
            // Links the visible field to its position in allFields. The two differ once HIDDEN is
            // left out: KEY is at 3 in visible and at 4 in allFields.
            v->FieldNoReference = no;
        }
        allFields.GetFieldDef(1)->BLOBCompressionAlgorithm = acaBZIP;
        visible.GetFieldDef(1)->BLOBCompressionAlgorithm = acaBZIP;
        // The default value and the cycled flag are set after the copy and on the visible field
        // alone, so finding them in the result shows that they are read from there.
        visible.GetFieldDef(1)->DefaultValue().SetAsAnsiString("none");
        visible.GetFieldDef(0)->AutoincCycled = true;
    }
    TQVNConstraintDefColumn* NotNullOn(int32_t objectID) {
        TQVNConstraintDefNotNull* c = constraints.AddNotNull();
        c->ColumnObjectID = objectID;
        return c;
    }
    // Sets both bounds, so even a minimum of 0 is a real bound and not a missing one.
    TQVNConstraintDefCheck* CheckOn(int32_t objectID, int32_t min, int32_t max) {
        TQVNConstraintDefCheck* c = constraints.AddCheck();
        c->ColumnObjectID = objectID;
        c->MinValue().SetAsInteger(min);
        c->MaxValue().SetAsInteger(max);
        return c;
    }
    TQVNFieldDefs allFields;
    TQVNFieldDefs visible;
    TQVNConstraintDefs constraints;
};

// Matches constraints to fields by object id: 11 makes NAME required and 12 gives PRICE its
// bounds. Only fields in the visible list appear in the result, in that list's order.
TEST_F(AdvDefsFromEngine, VisibleFieldsTakeTheirConstraints) {
    NotNullOn(11);
    CheckOn(12, 0, 100);
    // HIDDEN has no visible field: its constraints are passed over.
    NotNullOn(13);
    // Passing over 13 is possible because allFields still knows that id. An id found in neither
    // list is an error, as the next test shows.
    CheckOn(13, 1, 2);
    TQVNIndexDef pkIndex;
    pkIndex.Name = "PK";
    pkIndex.Primary = true;
    pkIndex.SetColumnCount(1);
    pkIndex.GetIndexColumn(0).FieldName = "ID";
    // Adds the constraint built from the primary index, which the conversion must accept. It does
    // not make ID required: that flag comes from not-null constraints.
    AddConstraintDefFromIndexDef(pkIndex, constraints);

    TQVNAdvFieldDefs adv;
    adv.Add("STALE", aftInteger, 0, false);
    QVNFieldDefsToAdvFieldDefs(visible, allFields, constraints, adv);
    ASSERT_EQ(adv.Count(), 4);
    const TQVNAdvFieldDef* id = adv.GetDef(0);
    const TQVNAdvFieldDef* name = adv.GetDef(1);
    const TQVNAdvFieldDef* price = adv.GetDef(2);
    const TQVNAdvFieldDef* key = adv.GetDef(3);
    EXPECT_EQ(id->Name, "ID");
    EXPECT_EQ(id->ObjectID, 10);
    EXPECT_EQ(id->DataType, aftAutoInc);
    EXPECT_TRUE(id->AutoincCycled);
    EXPECT_FALSE(id->Required);
    EXPECT_TRUE(id->MinValue().IsNull());

    EXPECT_TRUE(name->Required);
    EXPECT_EQ(name->Size, 30);
    EXPECT_EQ(name->BLOBCompressionAlgorithm, caBZIP);
    EXPECT_EQ(name->DefaultValue().AsAnsiString(), "none");

    EXPECT_FALSE(price->Required);
    EXPECT_EQ(price->MinValue().AsInteger(), 0);
    EXPECT_EQ(price->MaxValue().AsInteger(), 100);

    EXPECT_EQ(key->DataType, aftGuid);
    EXPECT_GT(visible.GetFieldDef(3)->FieldSize, 0);
    // A GUID has a fixed length, so its size is reported as 0 although the engine field stores a
    // positive one.
    EXPECT_EQ(key->Size, 0);
    EXPECT_FALSE(key->Required);
}

// Each case puts one constraint into a fresh list, so the code belongs to that constraint alone.
// Not-null and check constraints report a missing field under different codes, and a kind the
// conversion does not handle raises instead of being dropped.
TEST_F(AdvDefsFromEngine, ConstraintsThatCannotBePlacedRaise) {
    struct Case {
        const char* What;
        std::function<void(TQVNConstraintDefs&)> Add;
        int32_t Code;
        const char* Text;
    };
    const Case cases[] = {
        {"not null on a missing field",
         [](TQVNConstraintDefs& c) { c.AddNotNull()->ColumnObjectID = 99; }, 30032, "Field #99 not found"},
        {"check on a missing field", [](TQVNConstraintDefs& c) { c.AddCheck()->ColumnObjectID = 98; }, 30031,
         "Field #98 not found"},
        {"foreign key", [](TQVNConstraintDefs& c) { c.Add(std::make_unique<ForeignKeyStandIn>()); }, 30039,
         "Not implemented yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQVNConstraintDefs list;
        c.Add(list);
        TQVNAdvFieldDefs adv;
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { QVNFieldDefsToAdvFieldDefs(visible, allFields, list, adv); }, &message),
                  c.Code);
        EXPECT_NE(message.find(c.Text), std::string::npos) << message;
    }
}

// --- Copying index lists --------------------------------------------------

TEST(AdvDefsIndexAssign, SkipTemporaryIndexesDropsFlaggedAndNamedOnes) {
    // Each name tries one side of the rule. BYFLAG is temporary by its flag alone; two others have
    // the flag off but contain "temporary" in some mix of cases, at different places in the name.
    // TEMPORAL stops short of the full word and must be kept.
    TQVNAdvIndexDefs source;
    source.Add("PK", "A", platform::ixPrimary | platform::ixUnique, false, "A", "", "8");
    source.Add("BYFLAG", "B", 0, true);
    source.Add("MyTemporaryIdx", "B", 0, false);
    source.Add("idx_temporary", "C", 0, false);
    source.Add("TEMPORAL", "C", 0, false);
    // The lead byte 0x83 pairs with 'T': the name holds no letter T.
    source.Add("\x83TEMPORARY", "C", 0, false);

    struct Case {
        // Without skipping, all six entries are copied, flagged ones included; with it three
        // remain in their original order.
        bool Skip;
        std::vector<std::string> Names;
    };
    const Case cases[] = {
        {false, {"PK", "BYFLAG", "MyTemporaryIdx", "idx_temporary", "TEMPORAL", "\x83TEMPORARY"}},
        {true, {"PK", "TEMPORAL", "\x83TEMPORARY"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Skip);
        TQVNAdvIndexDefs target;
        // Assign must clear the target first, or STALE would lead the list of names.
        target.Add("STALE", "X", 0);
        target.Assign(source, c.Skip);
        std::vector<std::string> names;
        for (int32_t i = 0; i < target.Count(); ++i) names.push_back(target.GetDef(i)->Name);
        EXPECT_EQ(names, c.Names);
    }

    // Copies are whole and independent of the source.
    TQVNAdvIndexDefs target;
    target.Assign(source, true);
    // Changing the source after the copy shows that the target holds its own definitions and not
    // pointers into the source.
    source.GetDef(0)->Fields = "CHANGED";
    const TQVNAdvIndexDef* pk = target.GetDef(0);
    EXPECT_EQ(pk->Fields, "A");
    EXPECT_EQ(pk->DescFields, "A");
    EXPECT_EQ(pk->MaxIndexedSizes, "8");
    EXPECT_EQ(pk->Options, platform::ixPrimary | platform::ixUnique);
    EXPECT_FALSE(pk->Temporary);
}

// --- Name lookups ---------------------------------------------------------

struct LookupCase {
    const char* What;
    std::string Stored;
    std::string Asked;
    // The result expected from the advanced field list's Find, which folds ASCII letters only.
    bool FindMatches;
    // The result expected wherever names are compared under the collation: deleting a field, and
    // both finding and deleting an index.
    bool CollationMatches;
};

// CP932 has no accented Latin letters; Greek and full-width letters are its
// letters beyond ASCII with a case.
const LookupCase kLookups[] = {
    {"ASCII case", "CUSTOMER", "customer", true, true},
    {"Greek alpha", "NAME\x83\x9F", "name\x83\xBF", false, true},
    {"full-width letters", "\x82\x60\x82\x61", "\x82\x81\x82\x82", false, true},
    // 0x83 0x42 and 0x83 0x62 are two katakana whose trail bytes look like B and b.
    {"trail byte like a letter", "\x83\x42", "\x83\x62", false, false},
    {"different name", "ID", "IDX", false, false},
};

// The two operations can disagree on one name. For the Greek alpha row Find returns null, yet
// DeleteFieldDef removes the field. Code that looks a field up before deleting it has to allow for
// this.
TEST(AdvDefsLookup, FieldFindFoldsOnlyAsciiWhileDeleteUsesTheCollation) {
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.What);
        TQVNAdvFieldDefs defs;
        defs.Add("OTHER", aftInteger, 0, false);
        defs.Add(c.Stored, aftInteger, 0, false);
        // OTHER sits at position 0, so a match has to be the entry at position 1 and not simply
        // the first one.
        EXPECT_EQ(defs.Find(c.Asked), c.FindMatches ? defs.GetDef(1) : nullptr);
        std::string message;
        const int32_t code = NativeErrorOf([&] { defs.DeleteFieldDef(c.Asked); }, &message);
        if (c.CollationMatches) {
            EXPECT_EQ(code, 0) << message;
            ASSERT_EQ(defs.Count(), 1);
            EXPECT_EQ(defs.GetDef(0)->Name, "OTHER");
        } else {
            // A failed delete raises with the name as it was asked for, not as stored, and leaves
            // both fields in place.
            EXPECT_EQ(code, 30349);
            EXPECT_NE(message.find("Field '" + c.Asked + "' not found"), std::string::npos) << message;
            EXPECT_EQ(defs.Count(), 2);
        }
    }
}

// Unlike the field list, the index list gives one answer for both operations, so CollationMatches
// is expected from Find and from DeleteIndexDef alike.
TEST(AdvDefsLookup, IndexFindAndDeleteBothUseTheCollation) {
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.What);
        TQVNAdvIndexDefs defs;
        defs.Add("OTHER", "A", 0);
        defs.Add(c.Stored, "A", 0);
        EXPECT_EQ(defs.Find(c.Asked), c.CollationMatches ? defs.GetDef(1) : nullptr);
        std::string message;
        const int32_t code = NativeErrorOf([&] { defs.DeleteIndexDef(c.Asked); }, &message);
        if (c.CollationMatches) {
            EXPECT_EQ(code, 0) << message;
            ASSERT_EQ(defs.Count(), 1);
            EXPECT_EQ(defs.GetDef(0)->Name, "OTHER");
        } else {
            EXPECT_EQ(code, 20190);
            EXPECT_NE(message.find("Index '" + c.Asked + "' not found"), std::string::npos) << message;
            EXPECT_EQ(defs.Count(), 2);
        }
    }
}

// A position emptied through SetDef holds no definition: lookups, copies
// and converters step over it instead of reading through it.
TEST(AdvDefsLookup, EmptiedPositionIsPassedOver) {
    TQVNAdvFieldDefs fields;
    fields.Add("A", aftInteger, 0, false);
    fields.Add("B", aftInteger, 0, false);
    // Empties the position without moving B, which stays at position 1.
    fields.SetDef(0, nullptr);
    EXPECT_EQ(fields.Find("A"), nullptr);
    // Deleting the emptied entry's old name reports the usual not-found code, as if the field had
    // never been added.
    EXPECT_EQ(NativeErrorOf([&] { fields.DeleteFieldDef("A"); }), 30349);
    TQVNAdvFieldDefs copy;
    copy.Assign(fields);
    // The copy closes the gap: B moves from position 1 to position 0, so positions in the copy
    // need not match those in the source.
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.GetDef(0)->Name, "B");
    FieldDefs platformDefs;
    AdvFieldDefsToFieldDefs(fields, platformDefs);
    ASSERT_EQ(platformDefs.Count(), 1);
    EXPECT_EQ(platformDefs.Items(0).Name, "B");

    TQVNAdvIndexDefs indexes;
    // Both indexes are on B, as the field list handed to the conversion below was built from the
    // fields above and no longer holds A.
    indexes.Add("I", "B", 0);
    indexes.Add("J", "B", 0);
    indexes.SetDef(1, nullptr);
    EXPECT_EQ(indexes.Find("J"), nullptr);
    EXPECT_EQ(NativeErrorOf([&] { indexes.DeleteIndexDef("J"); }), 20190);
    TQVNIndexDefs engineIndexes;
    AdvIndexDefsToQVNIndexDefs(indexes, engineIndexes, platformDefs);
    ASSERT_EQ(engineIndexes.Count(), 1);
    EXPECT_EQ(engineIndexes.GetIndexDef(0)->Name.str(), "I");
    // Positions 0 and 1 were filled above, so 2 is the first one past the end. That raises a list
    // error, whereas an emptied position inside the list is stepped over.
    EXPECT_THROW(indexes.GetDef(2), platform::EListError);
}

}  // namespace
