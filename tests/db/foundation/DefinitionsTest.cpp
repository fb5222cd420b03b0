// Definitions and their lists: defaults, types and sizes, the record layout,
// lookups by name and by columns, copying, and the constraint an index implies.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "DefinitionsTestUtil.h"
#include "db/foundation/QVNCollation.h"
#include "platform/os/Exception.h"

namespace {

// Checks definitions for fields, indexes and constraints by driving them through their lists and
// comparing the outcome with literal values, saved bytes or the collation's own answer. Field
// builds a named, typed field that a test hands to a TQVNFieldDefs list, which takes ownership.
// Offsets are filled in by RecalcFieldOffsets, so tests call it before reading them. Default-value
// expressions appear only while a TExpressionServicesDouble is alive, so the tests that need them
// create it first. FindIndexTest shares one set of fields and indexes among the index searches,
// while the other tests build their own lists.
std::unique_ptr<TQVNFieldDef> Field(const std::string& name, TQVNAdvancedFieldType type, int32_t size = 0) {
    auto field = std::make_unique<TQVNFieldDef>();
    field->Name = name;
    field->SetFieldDefDataType(type, size);
    return field;
}

// ---- defaults ----

TEST(Definitions, NewDefinitionsStartWithTheirDefaults) {
    // A fresh field has no object or schema yet, which is written as -1 because 0 is an ID that
    // other definitions can carry. The default value starts as null and has no expression, so
    // callers must test the expression pointer before using it.
    TQVNFieldDef field;
    EXPECT_EQ(field.ObjectID, -1);
    EXPECT_EQ(field.SchemaID, -1);
    EXPECT_EQ(field.BaseFieldType, bftUnknown);
    EXPECT_EQ(field.BLOBBlockSize, 102400);
    EXPECT_EQ(field.AutoincIncrement, 1);
    EXPECT_EQ(field.AutoincMaxValue, INT64_MAX);
    EXPECT_TRUE(field.DefaultValue().IsNull());
    EXPECT_EQ(field.DefaultValueExpr(), nullptr);

    TQVNIndexDef index;
    // RootPageNo and SessionID use -1 for "not set", in the same way as the IDs; 0 occurs as a
    // real session number elsewhere in these tests.
    EXPECT_EQ(index.RootPageNo, -1);
    EXPECT_EQ(index.SessionID, -1);
    EXPECT_EQ(index.ColumnCount(), 0);

    // Not-null and check definitions have always started at 0.
    EXPECT_EQ(TQVNConstraintDefNotNull().ObjectID, 0);
    EXPECT_EQ(TQVNConstraintDefCheck().SchemaID, 0);
    EXPECT_TRUE(TQVNConstraintDefCheck().MinValue().IsNull());
    // Unique and primary constraints start at -1, unlike the two kinds above, so code that looks
    // for an unset ID cannot use one test for all constraint kinds. ConstraintType is already set
    // by the constructor, without a call from the user.
    EXPECT_EQ(TQVNConstraintDefUnique().ObjectID, -1);
    EXPECT_EQ(TQVNConstraintDefPrimary().SchemaID, -1);
    EXPECT_EQ(TQVNConstraintDefPrimary().ConstraintType, ctPK);
    EXPECT_EQ(TQVNConstraintDefUnique().ConstraintType, ctUnique);
}

// ---- types and sizes ----

TEST(Definitions, SetFieldDefDataTypeSizesTheField) {
    // Size is what the caller asks for; Memory and Disk are the byte counts the field must derive
    // from it. They are kept apart because BLOB kinds take a different number of bytes in each
    // form.
    struct TCase {
        TQVNAdvancedFieldType Type;
        int32_t Size;
        int32_t Memory;
        int32_t Disk;
    };
    // A string of 10 takes 10 + 1 = 11 bytes, and a wide string of 3 takes (3 + 1) * 2 = 8.
    // Fixed-size types ignore the requested size, so an integer asked for with 99 still takes 4. A
    // BLOB asked for with 5000 takes 10 bytes in memory and 6 on disk, since its size does not
    // enter the record.
    const TCase cases[] = {{aftString, 10, 11, 11}, {aftWideString, 3, 8, 8}, {aftInteger, 99, 4, 4},
                           {aftExtended, 0, 10, 10}, {aftBlob, 5000, 10, 6}, {aftWideMemo, 0, 10, 6}};
    for (const TCase& c : cases) {
        TQVNFieldDef field;
        field.SetFieldDefDataType(c.Type, c.Size);
        EXPECT_EQ(field.MemoryDataSize, c.Memory) << AdvancedFieldTypeToSQLName(c.Type);
        EXPECT_EQ(field.DiskDataSize, c.Disk) << AdvancedFieldTypeToSQLName(c.Type);
    }
    // The overload taking a base type has to pick the advanced type itself: bftVarchar becomes
    // aftString and is then sized by the same rule, 7 + 1 = 8 bytes.
    TQVNFieldDef byBase;
    byBase.SetFieldDefDataType(bftVarchar, 7);
    EXPECT_EQ(byBase.AdvancedFieldType, aftString);
    EXPECT_EQ(byBase.MemoryDataSize, 8);
}

// The type is stored before it is checked, so a failed call leaves the field changed. A caller
// that catches the error must not assume the former type is still there.
TEST(Definitions, UnsupportedTypesRaiseAfterStoringTheType) {
    TQVNFieldDef field;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { field.SetFieldDefDataType(aftUnknown, 3); }, &message), 30007);
    EXPECT_NE(message.find("Unsupported data type '"), std::string::npos) << message;
    EXPECT_EQ(field.AdvancedFieldType, aftUnknown);

    // This half shows the storing clearly: a new field's base type is bftUnknown, so bftBFile and
    // the size 12 can only come from the call that raised. The base-type overload also reports its
    // own number, 30008 instead of 30007.
    EXPECT_EQ(NativeErrorOf([&] { field.SetFieldDefDataType(bftBFile, 12); }), 30008);
    EXPECT_EQ(field.BaseFieldType, bftBFile);
    EXPECT_EQ(field.FieldSize, 12);
}

// ---- record layout ----

TEST(Definitions, RecordLayout) {
    // One row gives the fields as type and size pairs and the layout expected for them. Memory and
    // disk have separate offsets and totals because a BLOB shifts the fields after it by different
    // amounts.
    struct TCase {
        const char* What;
        std::vector<std::pair<TQVNAdvancedFieldType, int32_t>> Fields;
        std::vector<int32_t> MemoryOffsets;
        std::vector<int32_t> DiskOffsets;
        int32_t MemorySize;
        int32_t DiskSize;
    };
    // The record begins with one byte for each started group of eight fields: eight fields start
    // at offset 1, nine at offset 2, and an empty list has no such byte. In the mix, the 11-byte
    // string at 1 puts the integer at 12 and the BLOB at 16. The BLOB then takes 10 bytes in
    // memory and 6 on disk, so the wide string lands at 26 or 22 and the last field at 34 or 30.
    // Its 10 bytes give the totals 44 and 40.
    const TCase cases[] = {
        {"no fields", {}, {}, {}, 0, 0},
        {"one field", {{aftInteger, 0}}, {1}, {1}, 5, 5},
        {"eight fields", std::vector<std::pair<TQVNAdvancedFieldType, int32_t>>(8, {aftShortint, 0}),
         {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 9, 9},
        {"nine fields", std::vector<std::pair<TQVNAdvancedFieldType, int32_t>>(9, {aftShortint, 0}),
         {2, 3, 4, 5, 6, 7, 8, 9, 10}, {2, 3, 4, 5, 6, 7, 8, 9, 10}, 11, 11},
        {"a BLOB field", {{aftBlob, 0}}, {1}, {1}, 11, 7},
        {"the mix",
         {{aftString, 10}, {aftInteger, 0}, {aftBlob, 0}, {aftWideString, 3}, {aftExtended, 0}},
         {1, 12, 16, 26, 34},
         {1, 12, 16, 22, 30},
         44,
         40},
    };
    for (const TCase& c : cases) {
        TQVNFieldDefs fields;
        // The running count gives the fields the names F0, F1 and so on, which keeps them distinct
        // without the table having to list names.
        for (const auto& [type, size] : c.Fields) fields.Add(Field("F" + std::to_string(fields.Count()), type, size));
        // Adding fields does not have to place them; the offsets read below are meaningful only
        // after this call, and any later change of type or order calls for another one.
        fields.RecalcFieldOffsets();
        std::vector<int32_t> memory, disk;
        for (int32_t i = 0; i < fields.Count(); ++i) {
            memory.push_back(fields.GetFieldDef(i)->MemoryOffset);
            disk.push_back(fields.GetFieldDef(i)->DiskOffset);
        }
        EXPECT_EQ(memory, c.MemoryOffsets) << c.What;
        EXPECT_EQ(disk, c.DiskOffsets) << c.What;
        EXPECT_EQ(fields.GetMemoryRecordBufferSize(), c.MemorySize) << c.What;
        EXPECT_EQ(fields.GetDiskRecordBufferSize(), c.DiskSize) << c.What;
    }
}

// Layout arithmetic is checked 32-bit arithmetic. Each string takes INT32_MAX / 2 + 1 = 1073741824
// bytes, so one fits, but two make 2147483648, one more than INT32_MAX. The error must come up
// instead of a wrapped, negative offset.
TEST(Definitions, RecordLayoutBeyondTheIntegerRangeOverflows) {
    TQVNFieldDefs fields;
    fields.Add(Field("A", aftString, INT32_MAX / 2));
    fields.Add(Field("B", aftString, INT32_MAX / 2));
    fields.Add(Field("C", aftInteger));
    EXPECT_THROW(fields.RecalcFieldOffsets(), platform::EIntOverflow);
    // Both size methods must raise by themselves too, since a caller may ask for a buffer size
    // without having seen the offset calculation fail.
    EXPECT_THROW(fields.GetMemoryRecordBufferSize(), platform::EIntOverflow);
    EXPECT_THROW(fields.GetDiskRecordBufferSize(), platform::EIntOverflow);
    // Here one field is enough, and the error comes while it is being typed, before any list is
    // involved: (1073741823 + 1) * 2 is again 2147483648.
    EXPECT_THROW(Field("W", aftWideString, INT32_MAX / 2), platform::EIntOverflow);
}

// ---- lookups and list operations ----

TEST(Definitions, NamesAreFoundIgnoringCase) {
    TQVNFieldDefs fields;
    fields.Add(Field("Id", aftInteger));
    fields.Add(Field("Name", aftString, 10));
    // Only the second field gets a known ID, so finding 42 at position 1 shows that the search
    // goes by ObjectID and not by position.
    fields.GetFieldDef(1)->ObjectID = 42;
    EXPECT_EQ(fields.GetDefNumberByName("NAME"), 1);
    EXPECT_EQ(fields.GetFieldDefByName("name"), fields.GetFieldDef(1));
    // A mere prefix of a listed name is no match. Position lookups answer -1 for a miss and
    // pointer lookups answer nullptr, so neither raises.
    EXPECT_EQ(fields.GetDefNumberByName("Nam"), -1);
    EXPECT_EQ(fields.GetDefByName("x"), nullptr);
    EXPECT_EQ(fields.GetDefNumberByObjectId(42), 1);
    EXPECT_EQ(fields.GetDefByObjectId(7), nullptr);
}

// A lookup finds the first name the collation compares equal, whether it
// is asked for in the list's own bytes or in another spelling: full-width
// (CP932) letters, their case, a name cut short or running on.
TEST(Definitions, LookupsByNameAgreeWithTheCollation) {
    // The literals are split after the hex escapes because b and B are hex digits themselves:
    // written in one piece, \x60b would be read as a single, too large escape.
    const std::string listed[] = {"Id", "\x82\x60" "b", "Name_1", "\x83\x41", "x"};
    // The list covers the same bytes, other case, prefixes, longer names, an empty name, and a
    // name ending in a lone lead byte (Id\x83). The last guards against a lookup that takes a
    // second byte where there is none.
    const std::string asked[] = {"Id",     "ID",        "\x82\x60" "b", "\x82\x81" "B", "\x82\x60", "Name_1", "NAME_1",
                                 "Name_",  "Name_12",   "\x83\x41",     "\x83\x42",     "x",          "X",      "",
                                 "Id\x83", "\x83\x41x"};
    TQVNFieldDefs fields;
    for (const std::string& name : listed) fields.Add(Field(name, aftInteger));
    for (const std::string& name : asked) {
        // The expectation comes from a plain front-to-back scan with the collation, so any quicker
        // path inside the lookup is held to the same answer, including which of several equal
        // names wins: the first.
        int32_t expected = -1;
        for (int32_t i = 0; i < fields.Count() && expected < 0; ++i)
            if (QVNCompareAnsiText(listed[i], name, true) == 0) expected = i;
        EXPECT_EQ(fields.GetDefNumberByName(name), expected) << name;
    }
    // Asking for each listed name must lead back to its own position, which also confirms that no
    // two names in the list compare equal and hide one another.
    for (int32_t i = 0; i < fields.Count(); ++i) EXPECT_EQ(fields.GetDefNumberByName(listed[i]), i) << listed[i];
}

TEST(Definitions, ListOperationsKeepOwnershipAndCheckIndexes) {
    TQVNFieldDefs fields;
    fields.Add(Field("A", aftInteger));
    fields.Add(Field("B", aftInteger));
    // Inserting at 0 gives C, A, B. Move then takes C out and puts it at position 2, which leaves
    // A, B, C.
    fields.Insert(0, Field("C", aftInteger));
    fields.Move(0, 2);
    std::string order;
    for (int32_t i = 0; i < fields.Count(); ++i) order += fields.GetDef(i)->Name.str();
    EXPECT_EQ(order, "ABC");
    // SetDef puts D in place of B, giving A, D, C; deleting position 0 leaves D, C. The list then
    // has two items, so index 2 is the first one out of range for GetDef and for the target of
    // Move alike.
    fields.SetDef(1, Field("D", aftInteger));
    fields.Delete(0);
    EXPECT_EQ(fields.GetDef(0)->Name.str(), "D");
    EXPECT_THROW(fields.GetDef(2), platform::EListError);
    EXPECT_THROW(fields.GetDef(-1), platform::EListError);
    EXPECT_THROW(fields.Delete(5), platform::EListError);
    EXPECT_THROW(fields.Move(0, 2), platform::EListError);
    // The bounds check covers index columns as well: a new index has none, so even column 0
    // raises.
    EXPECT_THROW(TQVNIndexDef().GetIndexColumn(0), platform::EListError);
    fields.Clear();
    EXPECT_EQ(fields.Count(), 0);
}

TEST(Definitions, AddCreatedMakesADefinitionOfTheListsKind) {
    TQVNFieldDefs fields;
    EXPECT_NE(fields.AddCreated(), nullptr);
    TQVNIndexDefs indexes;
    // The list decides which class it creates, and the -1 shows that the new index went through
    // its normal defaults. The returned pointer stays owned by the list, which already counts it.
    EXPECT_EQ(indexes.AddCreated()->RootPageNo, -1);
    EXPECT_EQ(indexes.Count(), 1);

    // The base list does not know what kind to create, so a derived list must supply that step.
    // The error comes before anything is added, and the count stays at 0.
    TQVNMetaObjectDefs base;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { base.AddCreated(); }, &message), 30339);
    EXPECT_NE(message.find("The method 'InternalAddCreated' not overrided in class 'TQVNMetaObjectDefs'"),
              std::string::npos)
        << message;
    EXPECT_EQ(base.Count(), 0);
}

// ---- copying ----

TEST(Definitions, FieldAssignCopiesAllButTheVisibleFieldLink) {
    // The services must exist before UpdateDefaultValueExpr runs; without them the text =NOW would
    // be kept as a constant and the expression checks below would find nullptr.
    TExpressionServicesDouble services;
    auto source = Field("Created", aftDateTime);
    source->ObjectID = 3;
    source->SchemaName = "S";
    source->MemoryOffset = 17;
    // Set to a value other than 0 so that the 0 expected in the copy proves the link was left out,
    // not merely equal by chance.
    source->FieldNoReference = 5;
    source->AutoincCycled = true;
    source->DefaultValue().SetAsAnsiString("=NOW");
    source->UpdateDefaultValueExpr();

    TQVNFieldDef copy;
    copy.Assign(*source);
    EXPECT_EQ(copy.Name.str(), "Created");
    EXPECT_EQ(copy.SchemaName, "S");
    EXPECT_EQ(copy.MemoryOffset, 17);
    EXPECT_EQ(copy.FieldNoReference, 0);
    EXPECT_TRUE(copy.AutoincCycled);
    EXPECT_EQ(copy.DefaultValue().AsAnsiString(), "=NOW");
    // Equal text is not enough: the two values must hold separate buffers, and the two fields
    // separate expressions, or changing or destroying one field would affect the other.
    EXPECT_NE(copy.DefaultValue().pData(), source->DefaultValue().pData()) << "an own copy";
    ASSERT_NE(copy.DefaultValueExpr(), nullptr);
    EXPECT_NE(copy.DefaultValueExpr(), source->DefaultValueExpr());

    // Assign takes any definition but accepts only one of a fitting kind; an index handed to a
    // field raises a cast error.
    EXPECT_THROW(copy.Assign(TQVNIndexDef()), platform::EInvalidCast);
}

TEST(Definitions, DefaultValueExpressionsOnlyForExpressionTexts) {
    TExpressionServicesDouble services;
    TQVNFieldDef field;
    field.DefaultValue().SetAsAnsiString("=NOW");
    field.UpdateDefaultValueExpr();
    ASSERT_NE(field.DefaultValueExpr(), nullptr);
    EXPECT_EQ(static_cast<TExpressionDouble*>(field.DefaultValueExpr())->ParsedText, "=NOW");

    // Updating again must also remove what the first update built. Setting the text alone does not
    // bring the expression in line, so each change of a default is followed by
    // UpdateDefaultValueExpr.
    field.DefaultValue().SetAsAnsiString("123");
    field.UpdateDefaultValueExpr();
    EXPECT_EQ(field.DefaultValueExpr(), nullptr);

    // A field read from a stream gets its expression too.
    field.SetFieldDefDataType(aftDateTime, 0);
    // UpdateDefaultValueExpr is left out on purpose here: the source holds no expression, so the
    // one found in the loaded field must have been built from the stored text during loading.
    field.DefaultValue().SetAsAnsiString("=TODAY");
    TQVNFieldDef read;
    LoadBytes(read, SavedBytes(field));
    ASSERT_NE(read.DefaultValueExpr(), nullptr);
    EXPECT_EQ(static_cast<TExpressionDouble*>(read.DefaultValueExpr())->ParsedText, "=TODAY");
}

TEST(Definitions, WithoutExpressionServicesEveryDefaultIsAConstant) {
    // A precondition: a services object still registered from another test would make =NOW an
    // expression and spoil the check, so the test stops here if there is one.
    ASSERT_EQ(QVNExpressionServices(), nullptr);
    TQVNFieldDef field;
    field.DefaultValue().SetAsAnsiString("=NOW");
    field.UpdateDefaultValueExpr();
    EXPECT_EQ(field.DefaultValueExpr(), nullptr);
}

TEST(Definitions, IndexAssignCopiesColumnsAndState) {
    TQVNIndexDef source;
    source.Name = "IX";
    source.Temporary = true;
    source.SessionID = 4;
    source.AssignByNames({"A", "B"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
    TQVNIndexDef copy;
    // The target starts with three columns so that the count of 2 after Assign shows that columns
    // are replaced, not merged or left over at the end.
    copy.AssignByNames({"X", "Y", "Z"}, {"", "", ""}, {"", "", ""});
    copy.Assign(source);
    ASSERT_EQ(copy.ColumnCount(), 2);
    EXPECT_EQ(copy.GetIndexColumn(1).FieldName, "B");
    EXPECT_TRUE(copy.GetIndexColumn(0).Descending);
    EXPECT_TRUE(copy.GetIndexColumn(0).CaseInsensitive);
    EXPECT_FALSE(copy.GetIndexColumn(1).CaseInsensitive);
    EXPECT_TRUE(copy.Temporary);
    EXPECT_EQ(copy.SessionID, 4);
}

TEST(Definitions, ListAssignRefusesDuplicateNames) {
    TQVNFieldDefs source;
    source.Add(Field("A", aftInteger));
    // Add itself accepts a second name that differs only in case; the check is made when a list is
    // assigned. This is how the test can build a source that Assign must refuse.
    source.Add(Field("a", aftInteger));
    TQVNFieldDefs target;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { target.Assign(source); }, &message), 10424);
    EXPECT_NE(message.find("Duplicate field name a"), std::string::npos) << message;
    // The name is checked before the item is added, so the target keeps the A copied first and
    // gets no entry for the duplicate. A failed Assign therefore leaves a partly filled list, not
    // the former or an empty one.
    EXPECT_EQ(target.Count(), 1);

    TQVNIndexDefs indexes;
    indexes.AddCreated()->Name = "IX";
    indexes.AddCreated()->Name = "ix";
    TQVNIndexDefs indexCopy;
    EXPECT_EQ(NativeErrorOf([&] { indexCopy.Assign(indexes); }), 10424);
}

// Everything a field copy carries over, the stored form and what is only
// kept in memory alike; the visible-field link is not copied.
void ExpectSameField(const TQVNFieldDef& copy, const TQVNFieldDef& source) {
    // Comparing the stored form catches stored members that the list below does not name; the
    // single comparisons then cover what is kept only in memory and tell which member differs.
    EXPECT_EQ(SavedBytes(copy), SavedBytes(source)) << source.Name.str();
    EXPECT_EQ(copy.Name, source.Name);
    EXPECT_EQ(copy.ObjectID, source.ObjectID);
    EXPECT_EQ(copy.SchemaName, source.SchemaName);
    EXPECT_EQ(copy.SchemaID, source.SchemaID);
    EXPECT_EQ(copy.BaseFieldType, source.BaseFieldType);
    EXPECT_EQ(copy.AdvancedFieldType, source.AdvancedFieldType);
    EXPECT_EQ(copy.FieldSize, source.FieldSize);
    EXPECT_EQ(copy.DiskDataSize, source.DiskDataSize);
    EXPECT_EQ(copy.MemoryDataSize, source.MemoryDataSize);
    EXPECT_EQ(copy.DiskOffset, source.DiskOffset);
    EXPECT_EQ(copy.MemoryOffset, source.MemoryOffset);
    // Compared with 0 and not with the source, since this is the one member a copy must drop.
    EXPECT_EQ(copy.FieldNoReference, 0);
    EXPECT_EQ(copy.BLOBCompressionAlgorithm, source.BLOBCompressionAlgorithm);
    EXPECT_EQ(copy.BLOBCompressionMode, source.BLOBCompressionMode);
    EXPECT_EQ(copy.BLOBBlockSize, source.BLOBBlockSize);
    EXPECT_EQ(copy.AutoincIncrement, source.AutoincIncrement);
    EXPECT_EQ(copy.AutoincInitialValue, source.AutoincInitialValue);
    EXPECT_EQ(copy.AutoincMinValue, source.AutoincMinValue);
    EXPECT_EQ(copy.AutoincMaxValue, source.AutoincMaxValue);
    EXPECT_EQ(copy.AutoincCycled, source.AutoincCycled);
    EXPECT_EQ(copy.DefaultValue().IsNull(), source.DefaultValue().IsNull());
    // The text is compared only if there is a value; the line above has already made sure that
    // both sides agree on being null.
    if (!source.DefaultValue().IsNull()) {
        EXPECT_EQ(copy.DefaultValue().AsAnsiString(), source.DefaultValue().AsAnsiString());
    }
    EXPECT_EQ(copy.DefaultValueExpr() != nullptr, source.DefaultValueExpr() != nullptr) << source.Name.str();
    if (source.DefaultValueExpr()) {
        EXPECT_NE(copy.DefaultValueExpr(), source.DefaultValueExpr()) << "an own expression";
    }
}

// Types, sizes, defaults (none, a constant, an expression) and BLOB settings
// in one list; more fields than the pairwise name check takes, and names
// longer than a string keeps inline.
void AddFieldsOfEveryKind(TQVNFieldDefs& fields, int32_t count) {
    struct Kind {
        TQVNAdvancedFieldType Type;
        int32_t Size;
        const char* Default;
    };
    // There are eleven kinds, so a count of 11 uses each once and 40 goes through them three times
    // with seven more. Only the texts starting with = lead to an expression; abc, TRUE and 1.5
    // stay constants.
    const Kind kinds[] = {{aftInteger, 0, nullptr},        {aftString, 40, "abc"},   {aftWideString, 12, nullptr},
                          {aftDateTime, 0, "=NOW"},        {aftBlob, 0, nullptr},    {aftMemo, 0, "=TEXT"},
                          {aftAutoIncLargeint, 0, nullptr}, {aftBoolean, 0, "TRUE"}, {aftDouble, 0, nullptr},
                          {aftBytes, 7, nullptr},          {aftCurrency, 0, "1.5"}};
    for (int32_t i = 0; i < count; ++i) {
        const Kind& kind = kinds[i % std::size(kinds)];
        // Even numbers give short names (F0, F2) and odd ones long names, so both ways of holding
        // a string occur in neighbouring fields. The number at the end keeps them unique, without
        // which Assign would refuse the list.
        auto field = Field((i % 2 ? "A rather long field name number " : "F") + std::to_string(i), kind.Type, kind.Size);
        field->ObjectID = 100 + i;
        field->SchemaName = i % 3 ? "" : "Some schema name beyond the inline length";
        field->SchemaID = i;
        // Starts at 1 so that no source field has the 0 that a copy is expected to have.
        field->FieldNoReference = i + 1;
        // The members vary with different periods (4, 10, 2 and so on) or grow with i, so a copy
        // that took a value from a neighbouring field would show up in the comparison.
        field->BLOBCompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(i % 4);
        field->BLOBCompressionMode = static_cast<uint8_t>(i % 10);
        field->BLOBBlockSize = 512 * (i + 1);
        field->AutoincIncrement = -i;
        field->AutoincInitialValue = 10 * i;
        field->AutoincMinValue = -1000 - i;
        field->AutoincMaxValue = 1000 + i;
        field->AutoincCycled = i % 2 == 0;
        if (kind.Default) {
            field->DefaultValue().SetAsAnsiString(kind.Default);
            field->UpdateDefaultValueExpr();
        }
        fields.Add(std::move(field));
    }
    // Done once after the last field, because the number of leading bytes depends on the field
    // count: a ninth field moves all the fields before it.
    fields.RecalcFieldOffsets();
}

TEST(Definitions, ListAssignGivesEveryItemAnEqualCopyOfItsOwn) {
    TExpressionServicesDouble services;
    // 0 must empty the target, 1 is the smallest real copy, 11 covers each kind once, and 40 makes
    // the list long enough for the other way of checking names.
    for (const int32_t count : {0, 1, 11, 40}) {
        SCOPED_TRACE(count);
        TQVNFieldDefs source;
        AddFieldsOfEveryKind(source, count);
        TQVNFieldDefs copy;
        // A field already in the target must be gone after Assign; if it stayed, the count would
        // be one too high.
        copy.Add(Field("Left over", aftInteger));
        copy.Assign(source);
        ASSERT_EQ(copy.Count(), count);
        for (int32_t i = 0; i < count; ++i) {
            ASSERT_NE(copy.GetFieldDef(i), source.GetFieldDef(i));
            ExpectSameField(*copy.GetFieldDef(i), *source.GetFieldDef(i));
        }
        // With no fields, count - 1 would be -1 and the access below would raise.
        if (count == 0) continue;

        // Changing the copy leaves the source as it was.
        const Bytes before = SavedBytes(source);
        // The last field is changed and the first deleted. With a count of 1 they are the same
        // field, so the source's F0 must survive both a renaming and a deletion of its copy.
        TQVNFieldDef& changed = *copy.GetFieldDef(count - 1);
        changed.Name = "Renamed";
        changed.SetFieldDefDataType(aftLargeint, 0);
        changed.DefaultValue().SetAsAnsiString("=OTHER");
        changed.UpdateDefaultValueExpr();
        copy.RecalcFieldOffsets();
        copy.Delete(0);
        EXPECT_EQ(SavedBytes(source), before);
        EXPECT_EQ(source.Count(), count);
        EXPECT_EQ(source.GetFieldDef(0)->Name.str(), "F0");
    }
}

TEST(Definitions, IndexListAssignCopiesEveryIndexApart) {
    TQVNIndexDefs source;
    // Each state member follows its own pattern of i, and only index 0 is primary, so mixed-up or
    // forgotten members differ in at least some of the twenty indexes.
    for (int32_t i = 0; i < 20; ++i) {
        TQVNIndexDef& index = *source.AddCreated();
        index.Name = "Index number " + std::to_string(i) + " with a long name";
        index.ObjectID = i;
        index.Unique = i % 2 == 0;
        index.Primary = i == 0;
        index.RootPageNo = 30 + i;
        index.SessionID = i % 3;
        index.TableState = 7 * i;
        index.NeedRebuild = i % 5 == 0;
        index.AssignByNames({"A", "B" + std::to_string(i)}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
        // Set by hand because AssignByNames gives the columns a default size, which would be equal
        // in the copy even if the member were not copied.
        index.GetIndexColumn(1).MaxIndexedSize = i;
    }
    TQVNIndexDefs copy;
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), source.Count());
    for (int32_t i = 0; i < source.Count(); ++i) {
        const TQVNIndexDef& a = *copy.GetIndexDef(i);
        const TQVNIndexDef& b = *source.GetIndexDef(i);
        ASSERT_NE(&a, &b);
        EXPECT_EQ(SavedBytes(a), SavedBytes(b));
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.ObjectID, b.ObjectID);
        EXPECT_EQ(a.Unique, b.Unique);
        EXPECT_EQ(a.Primary, b.Primary);
        EXPECT_EQ(a.RootPageNo, b.RootPageNo);
        EXPECT_EQ(a.SessionID, b.SessionID);
        EXPECT_EQ(a.TableState, b.TableState);
        EXPECT_EQ(a.NeedRebuild, b.NeedRebuild);
        ASSERT_EQ(a.ColumnCount(), b.ColumnCount());
        for (int32_t c = 0; c < b.ColumnCount(); ++c) {
            EXPECT_EQ(a.GetIndexColumn(c).FieldName, b.GetIndexColumn(c).FieldName);
            EXPECT_EQ(a.GetIndexColumn(c).Descending, b.GetIndexColumn(c).Descending);
            EXPECT_EQ(a.GetIndexColumn(c).CaseInsensitive, b.GetIndexColumn(c).CaseInsensitive);
            EXPECT_EQ(a.GetIndexColumn(c).MaxIndexedSize, b.GetIndexColumn(c).MaxIndexedSize);
        }
    }
    // Index 3 of the copy is changed in a column, in its column count and in its table state. The
    // source must still show A, 2 columns and 7 * 3 = 21.
    copy.GetIndexDef(3)->GetIndexColumn(0).FieldName = "Z";
    copy.GetIndexDef(3)->SetColumnCount(5);
    copy.GetIndexDef(3)->AdvanceTableState();
    EXPECT_EQ(source.GetIndexDef(3)->GetIndexColumn(0).FieldName, "A");
    EXPECT_EQ(source.GetIndexDef(3)->ColumnCount(), 2);
    EXPECT_EQ(source.GetIndexDef(3)->TableState, 21);
}

// Field lists cleared on a thread leave their definitions for the next
// copies to fill: a filled one is an equal, separate copy whatever it held
// before (a visible-field link, a default and its expression, other sizes),
// and no two live lists ever share one.
TEST(Definitions, ListCopiesAfterClearsAreWholeAndApart) {
    TExpressionServicesDouble services;
    // Fields without defaults, as most tables have: the copies that may
    // fill used definitions.
    TQVNFieldDefs plain;
    // Odd fields are strings of 30 and even ones integers, so a definition used again may have to
    // change from one size to another.
    for (int32_t i = 0; i < 6; ++i) {
        auto field = Field("P" + std::to_string(i), i % 2 ? aftString : aftInteger, i % 2 ? 30 : 0);
        field->ObjectID = 50 + i;
        plain.Add(std::move(field));
    }
    plain.RecalcFieldOffsets();
    TQVNFieldDefs rich;
    AddFieldsOfEveryKind(rich, 40);

    // Lists dropped at the end of one round can supply definitions to the next, so later rounds
    // start from more used ones than the first does.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Lists of every kind of field, changed through their items and
        // then cleared or destroyed.
        {
            TQVNFieldDefs dropped;
            dropped.Assign(rich);
            for (int32_t i = 0; i < dropped.Count(); ++i) {
                TQVNFieldDef& field = *dropped.GetFieldDef(i);
                // The stale values are ones that no source list holds. Should one survive in a
                // definition that is filled again, the comparisons below would find 99, or an
                // expression for =STALE.
                field.FieldNoReference = 99;
                field.DefaultValue().SetAsAnsiString("=STALE");
                field.UpdateDefaultValueExpr();
            }
            TQVNFieldDefs cleared;
            cleared.Assign(dropped);
            // Set once more because Assign did not carry the 99 over from the dropped list;
            // without this line no field of the cleared list would hold a link.
            cleared.GetFieldDef(0)->FieldNoReference = 7;
            cleared.Clear();
            EXPECT_EQ(cleared.Count(), 0);
        }
        // All three copies stay alive together until the end of the round. Only then can the
        // pointer check below show that no definition was handed out twice.
        TQVNFieldDefs first;
        first.Assign(plain);
        TQVNFieldDefs second;
        second.Assign(plain);
        TQVNFieldDefs full;
        full.Assign(rich);
        ASSERT_EQ(first.Count(), plain.Count());
        ASSERT_EQ(second.Count(), plain.Count());
        ASSERT_EQ(full.Count(), rich.Count());
        for (int32_t i = 0; i < plain.Count(); ++i) {
            ExpectSameField(*first.GetFieldDef(i), *plain.GetFieldDef(i));
            ExpectSameField(*second.GetFieldDef(i), *plain.GetFieldDef(i));
            EXPECT_EQ(first.GetFieldDef(i)->DefaultValueExpr(), nullptr);
        }
        for (int32_t i = 0; i < rich.Count(); ++i) ExpectSameField(*full.GetFieldDef(i), *rich.GetFieldDef(i));

        // The set takes each address once, so insert reports false as soon as a definition turns
        // up in a second list, or twice in the same one.
        std::set<const TQVNFieldDef*> seen;
        for (const TQVNFieldDefs* list : {&plain, &rich, &first, &second, &full})
            for (int32_t i = 0; i < list->Count(); ++i)
                EXPECT_TRUE(seen.insert(list->GetFieldDef(i)).second) << "a definition in two lists";

        // A change to one copy shows in no other.
        const Bytes plainBefore = SavedBytes(plain);
        const Bytes secondBefore = SavedBytes(second);
        // Field 1 is a string in the plain list; it gets another name, type and default. Both the
        // source and the sister copy must keep their bytes, and P1 its name.
        first.GetFieldDef(1)->Name = "Changed";
        first.GetFieldDef(1)->SetFieldDefDataType(aftLargeint, 0);
        first.GetFieldDef(1)->DefaultValue().SetAsAnsiString("5");
        first.RecalcFieldOffsets();
        EXPECT_EQ(SavedBytes(plain), plainBefore);
        EXPECT_EQ(SavedBytes(second), secondBefore);
        EXPECT_EQ(second.GetFieldDef(1)->Name.str(), "P1");
    }
}

// An item that cannot be copied was already in the list, as one added and
// then filled in; the items before it are whole copies.
TEST(Definitions, ListAssignKeepsTheItemWhoseCopyFailed) {
    TQVNFieldDefs source;
    source.Add(Field("A", aftInteger));
    // The list accepts any kind of definition through Add, so an index can sit in a field list;
    // the mismatch is noticed only when its contents are copied into a new field.
    auto stranger = std::make_unique<TQVNIndexDef>();
    stranger->Name = "B";
    source.Add(std::move(stranger));
    TQVNFieldDefs copy;
    EXPECT_THROW(copy.Assign(source), platform::EInvalidCast);
    // The count is 2 because the new item is added first and filled afterwards. A duplicate name
    // is refused before that step, so there the failing item does not appear in the target.
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetFieldDef(0)->Name.str(), "A");
    EXPECT_EQ(copy.GetFieldDef(0)->BaseFieldType, source.GetFieldDef(0)->BaseFieldType);
}

// Names are the same when their characters fold alike up to a terminator:
// ASCII bytes, double-byte characters after an ASCII start, and a name
// ending early at a NUL.
TEST(Definitions, ListAssignTellsSameNamesByFoldedCharacters) {
    struct Case {
        std::string first;
        std::string second;
        bool same;
    };
    // The bracket pair differs by 0x20 just as ASCII letters do in case, so folding by that bit
    // alone would wrongly make them equal. X` ends in the byte 0x60, which is also the second byte
    // of full-width A, so the lead byte has to count. The names with a NUL are given a length of
    // 4, as the literal would otherwise end at the NUL; they then count as ab, equal to AB but not
    // to ABc.
    const std::vector<Case> cases = {
        {"Name", "nAME", true},
        {"Name", "Names", false},
        {"Names", "Name", false},
        {"Name1", "Name2", false},
        {"a_b", "A_B", true},
        {"[x]", "{x}", false},
        {"X\x82\x60", "x\x82\x81", true},    // fullwidth A and a
        {"X\x82\x60", "X\x82\x61", false},   // fullwidth A and B
        {"\x82\x60" "b", "\x82\x81" "B", true},
        {"X\x82\x60", "X`", false},
        {std::string("ab\0c", 4), "AB", true},
        {std::string("ab\0c", 4), "ABc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        TQVNFieldDefs source;
        // An unrelated first name makes sure that the pair is found when it does not stand at the
        // start of the list.
        source.Add(Field("other", aftInteger));
        source.Add(Field(c.first, aftInteger));
        source.Add(Field(c.second, aftInteger));
        TQVNFieldDefs target;
        if (c.same) {
            EXPECT_EQ(NativeErrorOf([&] { target.Assign(source); }), 10424);
        } else {
            EXPECT_NO_THROW(target.Assign(source));
            EXPECT_EQ(target.Count(), 3);
        }
    }
}

TEST(Definitions, ConstraintListAssignCopiesByKind) {
    TQVNConstraintDefs source;
    // The three constraints are of different classes and stand in the order check, primary key,
    // not-null. The casts below rely on the copy keeping that order, since static_cast does not
    // check the class.
    source.AddCheck()->MaxValue().SetAsInteger(9);
    source.AddPK()->Columns = {{TQVNShortString("ID"), 1}};
    source.AddNotNull()->SetNames("COL", "TAB", "SCH");
    TQVNConstraintDefs copy;
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(static_cast<TQVNConstraintDefCheck*>(copy.GetDef(0))->MaxValue().AsInteger(), 9);
    EXPECT_EQ(static_cast<TQVNConstraintDefPrimary*>(copy.GetDef(1))->Columns.size(), 1u);
    const auto* notNull = static_cast<TQVNConstraintDefNotNull*>(copy.GetDef(2));
    EXPECT_EQ(notNull->ColumnName.str(), "COL");
    EXPECT_EQ(notNull->SchemaName, "SCH");

    // The object is still a primary key by class; only its ConstraintType says ctFK. That Assign
    // now raises shows that it chooses the kind to create by this member, so the member and the
    // class must be kept in step.
    source.GetConstraintDef(1)->ConstraintType = ctFK;
    EXPECT_EQ(NativeErrorOf([&] { copy.Assign(source); }), 30035);
}

// ---- index columns ----

TEST(Definitions, AssignByNamesReadsTheExactWords) {
    TQVNIndexDef index;
    // Only DESC and NO_CASE in capitals have an effect. Lower-case words and empty entries raise
    // nothing and leave the column ascending and case-sensitive.
    index.AssignByNames({"A", "B", "C"}, {"DESC", "desc", "ASC"}, {"NO_CASE", "no_case", ""});
    EXPECT_TRUE(index.GetIndexColumn(0).Descending);
    EXPECT_FALSE(index.GetIndexColumn(1).Descending);
    EXPECT_TRUE(index.GetIndexColumn(0).CaseInsensitive);
    EXPECT_FALSE(index.GetIndexColumn(1).CaseInsensitive);
    EXPECT_EQ(index.GetIndexColumn(2).MaxIndexedSize, 20);

    std::string message;
    // The three lists must have one entry per column. L1 is the number of names and L2 that of
    // directions; a wrong number of case words has its own error, 10279.
    EXPECT_EQ(NativeErrorOf([&] { index.AssignByNames({"A", "B"}, {"ASC"}, {"", ""}); }, &message), 10278);
    EXPECT_NE(message.find("Error - different list lengths. L1 = 2, L2 = 1"), std::string::npos) << message;
    EXPECT_EQ(NativeErrorOf([&] { index.AssignByNames({"A"}, {"ASC"}, {}); }), 10279);
}

// Holds two fields, an integer A and a string B, and four indexes with the IDs 10 to 13. The field
// list matters to a search because case words are judged by the type of the field.
class FindIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        fields.Add(Field("A", aftInteger));
        fields.Add(Field("B", aftString, 10));
        // The order of these calls matters: where several indexes fit, the search returns the
        // first one. Index 10 names its columns in lower case, so finding it by A also shows that
        // column names match without case.
        Add(10, {"a", "b"}, {"DESC", ""}, {"", ""});
        Add(11, {"A"}, {"ASC"}, {"NO_CASE"});
        Add(12, {"B"}, {""}, {"NO_CASE"});
        Add(13, {"B"}, {""}, {""});
    }
    void Add(int32_t id, const TQVNStringList& names, const TQVNStringList& dirs, const TQVNStringList& cases) {
        TQVNIndexDef* index = indexes.AddCreated();
        index->ObjectID = id;
        index->AssignByNames(names, dirs, cases);
    }
    // Hands the three lists on by address, as FindIndex takes pointers, and returns the ObjectID
    // of the index found or -1. Session 0 serves the tests that have no temporary indexes.
    int32_t Find(const TQVNStringList& names, const TQVNStringList& dirs, const TQVNStringList& cases,
                 int32_t session = 0) {
        return indexes.FindIndex(&names, &dirs, &cases, session, fields);
    }
    TQVNFieldDefs fields;
    TQVNIndexDefs indexes;
};

TEST_F(FindIndexTest, WordsSelectTheIndex) {
    struct TCase {
        TQVNStringList Names, Dirs, Cases;
        int32_t Expected;
    };
    // Asking for A with ASC passes over index 10, whose a is descending, and gives 11. B with CASE
    // passes over 12, which ignores case, and gives 13. An index may have more columns than asked
    // for but not fewer, hence -1 for three names. Empty lists demand nothing, so the first index,
    // 10, is the answer.
    const TCase cases[] = {
        {{"A"}, {"DESC"}, {""}, 10},       // leading column of (a DESC, b)
        {{"A"}, {"ASC"}, {""}, 11},        // not (a DESC)
        {{"A"}, {""}, {"NO_CASE"}, 11},    // NO_CASE holds for an integer field too
        {{"A"}, {""}, {"CASE"}, 10},       // CASE means nothing to an integer field
        {{"B"}, {""}, {"CASE"}, 13},       // but does to a string field
        {{"B"}, {""}, {"NO_CASE"}, 12},
        {{"A", "B"}, {"", ""}, {"", ""}, 10},
        {{"A", "B", "C"}, {"", "", ""}, {"", "", ""}, -1},
        {{"A"}, {"desc"}, {""}, 10},       // other entries impose nothing
        {{}, {}, {}, 10},
    };
    for (const TCase& c : cases) EXPECT_EQ(Find(c.Names, c.Dirs, c.Cases), c.Expected) << ::testing::PrintToString(c.Names);
    EXPECT_TRUE(indexes.IsIndexExists(&cases[0].Names, &cases[0].Dirs, &cases[0].Cases, 0, fields));
}

TEST_F(FindIndexTest, TemporaryIndexesBelongToTheirSession) {
    Add(20, {"B", "A"}, {"", ""}, {"", ""});
    // Position 4 is the index just added, after the four from SetUp. It is the only one with B
    // followed by A, so a foreign session has no other index to fall back on and gets -1.
    indexes.GetIndexDef(4)->Temporary = true;
    indexes.GetIndexDef(4)->SessionID = 5;
    EXPECT_EQ(Find({"B", "A"}, {"", ""}, {"", ""}, 5), 20);
    EXPECT_EQ(Find({"B", "A"}, {"", ""}, {"", ""}, 6), -1);
}

TEST_F(FindIndexTest, NamesUnknownToTheFieldListAreNoStringFields) {
    // Z has an index but no field. Without a known string type, CASE imposes nothing, so even this
    // NO_CASE index satisfies it; NO_CASE is still compared and fits as well.
    Add(30, {"Z"}, {""}, {"NO_CASE"});
    EXPECT_EQ(Find({"z"}, {""}, {"CASE"}), 30);
    EXPECT_EQ(Find({"z"}, {""}, {"NO_CASE"}), 30);
}

TEST_F(FindIndexTest, MisusedListsRaise) {
    const TQVNStringList one{"A"}, none{};
    // Each missing list has its own number: names 10389, directions 10390, case words 10391. Lists
    // of unequal length raise 10276 for directions and 10277 for case words.
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndex(nullptr, &one, &one, 0, fields); }), 10389);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndex(&one, nullptr, &one, 0, fields); }), 10390);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndex(&one, &one, nullptr, 0, fields); }), 10391);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndex(&one, &none, &one, 0, fields); }), 10276);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndex(&one, &one, &none, 0, fields); }), 10277);
}

// ---- the constraint an index implies ----

TEST(Definitions, AddConstraintDefFromIndexDefNamesItAfterItsColumns) {
    TQVNConstraintDefs constraints;
    TQVNIndexDef index;
    index.Name = "IX";
    index.ObjectID = 8;
    index.AssignByNames({"A", "B"}, {"", ""}, {"", ""});
    // An index that is neither unique nor primary implies no constraint. The result is nullptr and
    // the list stays as it was, so callers must test the pointer.
    EXPECT_EQ(AddConstraintDefFromIndexDef(index, constraints), nullptr);
    EXPECT_EQ(constraints.Count(), 0);

    index.Unique = true;
    TQVNConstraintDefUnique* unique = AddConstraintDefFromIndexDef(index, constraints);
    ASSERT_NE(unique, nullptr);
    EXPECT_EQ(unique->ConstraintType, ctUnique);
    // The name is made of a prefix for the kind and the columns, each after a $. The constraint
    // also keeps the name and ID of its index.
    EXPECT_EQ(unique->Name.str(), "C_Unique$A$B");
    EXPECT_EQ(unique->IndexName.str(), "IX");
    EXPECT_EQ(unique->IndexObjectID, 8);
    ASSERT_EQ(unique->Columns.size(), 2u);
    EXPECT_EQ(unique->Columns[1].ColumnName.str(), "B");

    // Unique is still set, so the primary flag must win when both are. The long column gives a
    // name of 7 + 300 = 307 characters, which is cut to 255, leaving 248 of the x's.
    index.Primary = true;
    index.GetIndexColumn(1).FieldName = std::string(300, 'x');
    TQVNConstraintDefUnique* primary = AddConstraintDefFromIndexDef(index, constraints);
    EXPECT_EQ(primary->ConstraintType, ctPK);
    EXPECT_EQ(primary->Name.str(), ("C_PK$A$" + std::string(300, 'x')).substr(0, 255));
    EXPECT_EQ(constraints.Count(), 2);
}

}  // namespace

// The expected result is taken from the collation itself, pair by pair, so the duplicate check in
// Assign cannot drift away from what comparisons and lookups treat as the same name.
TEST(Definitions, ListAssignFindsDuplicatesAsTheCollationCompares) {
    // Pairs of names, full-width letters (CP932) among them; a duplicate is
    // what the collation compares equal without case.
    const std::pair<std::string, std::string> pairs[] = {
        {"ID", "id"},         {"ID_1", "ID_12"},      {"\x82\x60", "\x82\x81"}, {"\x82\x60" "B", "\x82\x81" "b"},
        {"\x82\x60", "A"},    {"Name", "Names"},      {"x", "X"},               {"\x83\x41", "\x83\x41"},
        {"\x83\x41", "\x83\x42"},
    };
    // Short lists and long ones are checked in different ways: both sizes.
    for (const int padding : {0, 30}) {
        for (const auto& [first, second] : pairs) {
            TQVNFieldDefs source;
            source.Add(Field("OTHER", aftInteger));
            // The padding stands before the pair, so with 30 fillers the two names are also the
            // last to be checked. The fillers differ from one another and from the pairs, so a
            // refusal can only come from the pair.
            for (int i = 0; i < padding; ++i) source.Add(Field("PAD_" + std::to_string(i), aftInteger));
            source.Add(Field(first, aftInteger));
            source.Add(Field(second, aftInteger));
            TQVNFieldDefs target;
            const bool duplicate = QVNCompareAnsiText(first, second, true) == 0;
            if (duplicate) {
                EXPECT_EQ(NativeErrorOf([&] { target.Assign(source); }), 10424)
                    << first << " " << second << " after " << padding;
            } else {
                // Called without a guard: an unexpected duplicate error would leave the test and
                // fail it. On success the count is OTHER, the two names and the padding, 3 or 33.
                target.Assign(source);
                EXPECT_EQ(target.Count(), 3 + padding) << first << " " << second;
            }
        }
    }
}
