// The constraint manager over a test table T with Integer fields A and B:
// CHECK bounds, NOT NULL, primary-key null rules and duplicates through the
// table's unique indexes, automatic names, linking by name, definition
// errors that raise whatever the caller asked, and the constraints that
// follow an index as it is added and deleted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "IndexTestSupport.h"
#include "StorageTestUtil.h"
#include "TableTestSupport.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "platform/os/Random.h"

using indextest::IndexStore;
using indextest::TestIndexManager;
using storagetest::NativeErrorOf;
using tabletest::Bytes;
using tabletest::TestDatabaseData;
using tabletest::TestTableData;

namespace {

using Value = std::optional<int32_t>;

// Table T of a test database with fields A and B, the test index manager and
// a cursor of session 3.
struct ConstrainedTable {
    // Sets up in dependency order: the name and the fields come first, because the index manager
    // and the constraint definitions both refer to them by name or ID.
    ConstrainedTable() {
        table.SetTableName("T");
        auto fields = std::make_unique<TQVNBaseFieldManager>(&table);
        fields->EditFieldDefs([&](TQVNFieldDefs& defs) {
            for (const char* name : {"A", "B"}) {
                TQVNFieldDef* field = defs.AddCreated();
                field->Name = name;
                // Each field takes its ID from the database, so that constraints can be linked to
                // it by ObjectID and 999 in the tests below matches no field.
                field->ObjectID = database.GetNewObjectId();
                field->SetFieldDefDataType(aftInteger, 0);
            }
        });
        // Record() reads MemoryOffset and the record buffer size, so the offsets have to be worked
        // out once both fields are defined.
        fields->RecalcFieldOffsets();
        table.UseFieldManager(std::move(fields));
        auto indexManager = std::make_unique<TestIndexManager>(table, store);
        table.UseIndexManager(std::move(indexManager));
        session.FSessionID = 3;
        cursor.FSession = &session;
        cursor.FTableName = "T";
        // As a kind's CreateTable does before any index is added.
        TQVNConstraintDefs none;
        // Setting even an empty list matters: Manager() dereferences the table's constraint
        // manager, and some tests call Defs() straight after construction.
        table.SetConstraintDefs(none);
    }

    // Fields go by position: 0 is A and 1 is B, the order in which the constructor adds them.
    const TQVNFieldDef& Field(int32_t no) { return *table.FieldManager()->FieldDefs().GetFieldDef(no); }
    // A NULL value sets the field's null bit; the test index keys on A.
    Bytes Record(Value a, Value b = 0) {
        // The buffer starts as zeros, so every null bit is clear and a NULL field keeps zero bytes
        // under its set bit.
        Bytes record(static_cast<size_t>(table.FieldManager()->FieldDefs().GetMemoryRecordBufferSize()), 0);
        const Value values[] = {a, b};
        // Record(std::nullopt, 5) sets null bit 0 for A and copies 5 to B's offset; the bit number
        // is the field's position, not its ObjectID.
        for (int32_t no = 0; no < 2; ++no) {
            if (values[no])
                std::memcpy(record.data() + Field(no).MemoryOffset, &*values[no], sizeof(int32_t));
            else
                SetBufferBit(true, no, record.data());
        }
        return record;
    }
    // The record goes straight to the table's records, with no constraint check and no call to the
    // index manager here. Tests that need the row in an index therefore store it first and add the
    // index afterwards.
    void Store(int32_t a) {
        const Bytes record = Record(a);
        TQVNPageItemID id;
        table.Records().AddRecord(session.FSessionID, record.data(), id);
    }
    // An index over the columns, added through the table as a kind does.
    int32_t AddIndex(const std::string& name, const TQVNStringList& columns, bool unique, bool primary,
                     TQVNCursor* through = nullptr) {
        TQVNIndexDef def;
        def.Name = name;
        // The direction and case lists must run parallel to the columns, so each gets one entry
        // per column.
        def.AssignByNames(columns, TQVNStringList(columns.size(), "ASC"), TQVNStringList(columns.size(), "CASE"));
        def.Unique = unique;
        def.Primary = primary;
        // A null through means the fixture's own cursor. The ID is read from def only after this
        // call, since nothing sets it before.
        table.AddIndex(def, through ? *through : cursor);
        return def.ObjectID;
    }
    TQVNBaseConstraintManager& Manager() { return *table.ConstraintManager(); }
    TQVNConstraintDefs& Defs() { return Manager().ConstraintDefs(); }
    // Checks the record as an insert: there is no old record and the flag after it is true. With
    // raise false a violation comes back as false instead of an exception.
    bool Check(const Bytes& record, bool raise = true, bool checkUnique = true) {
        return Manager().CheckConstraints(session.FSessionID, record.data(), nullptr, true, TQVNPageItemID{}, raise,
                                          checkUnique);
    }
    // Checks as an update: the old record is passed and the insert flag is false. It always raises
    // and always checks uniqueness, so a violation shows as an exception.
    bool CheckUpdate(const Bytes& oldRecord, const Bytes& newRecord) {
        return Manager().CheckConstraints(session.FSessionID, newRecord.data(), oldRecord.data(), false,
                                          TQVNPageItemID{}, true, true);
    }
    // Names come in list order, which is also the order in which the constraints are checked, so
    // tests compare whole vectors.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int32_t i = 0; i < Defs().Count(); ++i) names.push_back(Defs().GetDef(i)->Name.str());
        return names;
    }

    // Members are destroyed in reverse order, so the table, with the index manager that works on
    // this store, goes before the store and the database. Keep both declared ahead of the table.
    IndexStore store;
    TestDatabaseData database;
    TestTableData table{&database};
    TQVNBaseSession session;
    TQVNCursor cursor;
};

// The definition belongs to the list; the returned pointer lets the caller set bounds on it. An
// empty name leaves the naming to the manager.
TQVNConstraintDefCheck* AddCheck(TQVNConstraintDefs& defs, const std::string& name, const std::string& column) {
    TQVNConstraintDefCheck* check = defs.AddCheck();
    check->Name = name;
    check->ColumnName = column;
    return check;
}

TQVNConstraintDefNotNull* AddNotNull(TQVNConstraintDefs& defs, const std::string& name, const std::string& column) {
    TQVNConstraintDefNotNull* notNull = defs.AddNotNull();
    notNull->Name = name;
    notNull->ColumnName = column;
    return notNull;
}

// ---- CHECK ----

struct CheckCase {
    const char* what;
    // An empty optional stands for NULL.
    Value value;
    int32_t code;  // 0: passes
};

// Bounds are Int64 values against an Integer field: the comparison is the
// typed one, not a byte comparison.
TEST(ConstraintCheck, RangeOneToTenTakesItsBoundsAndNull) {
    // The bounds are inclusive: 0 fails the minimum with 30029, 1 and 10 pass, 11 fails the
    // maximum with 30030. INT32_MIN must fail as too low; read as unsigned it would be 2147483648
    // and fail as too high.
    ConstrainedTable t;
    TQVNConstraintDefs defs;
    TQVNConstraintDefCheck* check = AddCheck(defs, "CK", "A");
    check->MinValue().SetAsInt64(1);
    check->MaxValue().SetAsInt64(10);
    t.table.SetConstraintDefs(defs);
    const CheckCase cases[] = {
        {"below", 0, 30029}, {"minimum", 1, 0}, {"maximum", 10, 0}, {"above", 11, 30030},
        {"NULL", std::nullopt, 0}, {"far below", INT32_MIN, 30029},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes record = t.Record(c.value);
        // NativeErrorOf gives 0 when nothing is thrown, so one comparison covers passing and
        // failing cases. The inner EXPECT_TRUE is reached only when the check does not raise.
        EXPECT_EQ(NativeErrorOf([&] { EXPECT_TRUE(t.Check(record)); }), c.code);
        // The same record without raising: the answer must be false exactly for the cases that
        // have a code.
        EXPECT_EQ(t.Check(record, false), c.code == 0);
    }
    std::string message;
    NativeErrorOf([&] { t.Check(t.Record(0)); }, &message);
    EXPECT_NE(message.find("Constraint 'CK' violated. Value in field 'A' cannot be lower than '1'"),
              std::string::npos)
        << message;
    NativeErrorOf([&] { t.Check(t.Record(11)); }, &message);
    EXPECT_NE(message.find("Constraint 'CK' violated. Value in field 'A' cannot be greater than '10'"),
              std::string::npos)
        << message;
}

// ONLYMAX has no minimum, so INT32_MIN passes it. HALF asks for at least 1.5: B = 2 passes and B =
// 1 fails. Were the bound cut to the integer 1, B = 1 would pass.
TEST(ConstraintCheck, NullBoundIsIgnoredAndFractionalBoundComparesAsNumber) {
    ConstrainedTable t;
    TQVNConstraintDefs defs;
    AddCheck(defs, "ONLYMAX", "A")->MaxValue().SetAsInt64(10);
    AddCheck(defs, "HALF", "B")->MinValue().SetAsDouble(1.5);
    t.table.SetConstraintDefs(defs);
    EXPECT_TRUE(t.Check(t.Record(INT32_MIN, 2)));
    EXPECT_EQ(NativeErrorOf([&] { t.Check(t.Record(0, 1)); }), 30029);
}

// ---- NOT NULL and the order of the walk ----

TEST(ConstraintNotNull, NullRaisesOrAnswersFalse) {
    ConstrainedTable t;
    TQVNConstraintDefs defs;
    AddNotNull(defs, "NN", "A");
    t.table.SetConstraintDefs(defs);
    // Zero is a value, not NULL: its bytes equal those of a NULL field, and only the null bit
    // tells them apart.
    EXPECT_TRUE(t.Check(t.Record(0)));
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { t.Check(t.Record(std::nullopt)); }, &message), 30026);
    EXPECT_NE(message.find("Constraint 'NN' violated. Value in field 'A' cannot be null"), std::string::npos)
        << message;
    // Without raising, the violation must be reported by the return value alone, hence code 0
    // together with false.
    EXPECT_EQ(NativeErrorOf([&] { EXPECT_FALSE(t.Check(t.Record(std::nullopt), false)); }), 0);
}

TEST(ConstraintWalk, StopsAtTheFirstViolationInListOrder) {
    ConstrainedTable t;
    TQVNConstraintDefs defs;
    AddCheck(defs, "CKB", "B")->MinValue().SetAsInteger(5);
    AddNotNull(defs, "NNA", "A");
    t.table.SetConstraintDefs(defs);
    // This record breaks both constraints: B = 0 is below 5 and A is NULL. CKB is listed first, so
    // 30029 is expected and not the NOT NULL code 30026.
    const Bytes both = t.Record(std::nullopt, 0);
    EXPECT_EQ(NativeErrorOf([&] { t.Check(both); }), 30029);
    // A definition error after the first violation is never reached.
    t.Defs().AddNotNull()->ColumnObjectID = 999;
    EXPECT_EQ(NativeErrorOf([&] { EXPECT_FALSE(t.Check(both, false)); }), 0);
}

// ---- definition errors raise even without RaiseException ----

struct BrokenDefinitionCase {
    const char* what;
    int32_t code;
    // Puts one faulty definition into the list it is given; captureless lambdas convert to this
    // pointer type.
    void (*add)(TQVNConstraintDefs&);
};

// A false answer is meant for bad records only. A definition that cannot be checked raises its
// code with raise false too, so callers must expect exceptions in both modes.
TEST(ConstraintWalk, DefinitionErrorsRaiseWhateverTheCallerAsked) {
    const BrokenDefinitionCase cases[] = {
        {"NOT NULL without field", 30024, [](TQVNConstraintDefs& d) { d.AddNotNull()->ColumnObjectID = 999; }},
        {"CHECK without field", 30028, [](TQVNConstraintDefs& d) { d.AddCheck()->ColumnObjectID = 999; }},
        {"primary key column without field", 30329,
         [](TQVNConstraintDefs& d) { d.AddPK()->Columns.push_back({TQVNShortString("X"), 999}); }},
        {"foreign key", 30036, [](TQVNConstraintDefs& d) { d.AddUnique()->ConstraintType = ctFK; }},
    };
    for (const BrokenDefinitionCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool raise : {true, false}) {
            ConstrainedTable t;
            // The definition goes directly into the manager's live list. Through SetConstraintDefs
            // a foreign key would already be refused with 30058, and the check would never see it.
            c.add(t.Defs());
            EXPECT_EQ(NativeErrorOf([&] { t.Check(t.Record(1), raise); }), c.code);
        }
    }
}

// ---- primary key and unique ----

TEST(ConstraintPrimaryKey, OnlyAnAllNullKeyIsRefused) {
    // A key of several columns may hold NULLs as long as one column has a value: (NULL, 5) and (5,
    // NULL) pass, (NULL, NULL) is refused. The constraint is named after its columns, not after
    // the index PK_AB.
    ConstrainedTable t;
    t.AddIndex("PK_AB", {"A", "B"}, true, true);
    ASSERT_EQ(t.Names(), std::vector<std::string>{"C_PK$A$B"});
    const struct {
        const char* what;
        Value a, b;
        bool passes;
    } cases[] = {
        {"A NULL", std::nullopt, 5, true},
        {"B NULL", 5, std::nullopt, true},
        {"both set", 5, 6, true},
        {"both NULL", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes record = t.Record(c.a, c.b);
        EXPECT_EQ(t.Check(record, false), c.passes);
        // The null rule belongs to the uniqueness check.
        EXPECT_TRUE(t.Check(record, true, false));
    }
    // One message covers the whole key, so it lists the columns together as 'A,B'.
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { t.Check(t.Record(std::nullopt, std::nullopt)); }, &message), 30330);
    EXPECT_NE(message.find("Constraint 'C_PK$A$B' violated. Value in field 'A,B' cannot be null"),
              std::string::npos)
        << message;
}

// Rows 1 and 2 are in the index, so 3 is free and 2 is a duplicate. The same steps run for a
// unique and a primary index; only the code and the text differ.
TEST(ConstraintUnique, DuplicatesRaiseTheirKindsCode) {
    const struct {
        const char* what;
        bool primary;
        int32_t code;
        const char* text;
    } cases[] = {
        {"unique", false, 30320, "Constraint unique 'C_Unique$A' violated. Duplicate found."},
        {"primary key", true, 30319, "Primary Key constraint 'C_PK$A' violated. Duplicate found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConstrainedTable t;
        t.Store(1);
        t.Store(2);
        t.AddIndex("IA", {"A"}, true, c.primary);
        EXPECT_TRUE(t.Check(t.Record(3)));
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { t.Check(t.Record(2)); }, &message), c.code);
        EXPECT_NE(message.find(c.text), std::string::npos) << message;
        EXPECT_FALSE(t.Check(t.Record(2), false));
        // With checkUnique off the same duplicate passes.
        EXPECT_TRUE(t.Check(t.Record(2), true, false));
        // An update may keep its own key but not take another record's.
        EXPECT_TRUE(t.CheckUpdate(t.Record(2), t.Record(2, 7)));
        EXPECT_EQ(NativeErrorOf([&] { t.CheckUpdate(t.Record(2), t.Record(1)); }), c.code);
    }
}

// IsUniqueConstraintFailed answers true for a duplicate. With no records it has to answer false
// without opening the index, which the store's call counter shows.
TEST(ConstraintUnique, EmptyTablePassesWithoutOpeningTheIndex) {
    ConstrainedTable t;
    const int32_t indexID = t.AddIndex("IA", {"A"}, true, false);
    // Counted after AddIndex, so that opens made while the index is built do not enter the
    // comparison.
    const int opensBefore = t.store.Calls("OpenIndex");
    const Bytes record = t.Record(1);
    EXPECT_FALSE(t.table.IsUniqueConstraintFailed(3, indexID, record.data(), nullptr, true, TQVNPageItemID{}));
    EXPECT_TRUE(t.Check(record));
    EXPECT_EQ(t.store.Calls("OpenIndex"), opensBefore);


    ConstrainedTable filled;
    filled.Store(1);
    const int32_t filledID = filled.AddIndex("IA", {"A"}, true, false);
    const int filledOpens = filled.store.Calls("OpenIndex");
    // The counterpart: one stored row with the same key is found, at the cost of exactly one open.
    EXPECT_TRUE(filled.table.IsUniqueConstraintFailed(3, filledID, record.data(), nullptr, true, TQVNPageItemID{}));
    EXPECT_EQ(filled.store.Calls("OpenIndex"), filledOpens + 1);
}

// ---- automatic names ----

TEST(ConstraintNames, UnnamedColumnConstraintsGetKindTableAndColumn) {
    ConstrainedTable t;
    constexpr uint64_t kSeed = 20261212;
    // Draws the number in advance, then seeds again so that the naming draws the same one. Any
    // other random draw between the second seeding and the naming would break the expected name.
    platform::SeedRandom(kSeed);
    const std::string digits = std::to_string(platform::RandomInt(65535));
    platform::SeedRandom(kSeed);
    TQVNConstraintDefs defs;
    AddNotNull(defs, "", "A");
    AddNotNull(defs, "", "A");
    AddCheck(defs, "", "B");
    t.table.SetConstraintDefs(defs);
    // Only the second NOT NULL on A meets a taken name and gets the digits; the first and the
    // CHECK on B keep the plain form.
    EXPECT_EQ(t.Names(), (std::vector<std::string>{"$C_NotNull$T$A", "$C_NotNull$T$A" + digits, "$C_Check$T$B"}));
}

TEST(ConstraintNames, TakenNameOfFullLengthStillBecomesFree) {
    ConstrainedTable t;
    // A table name of 300 characters pushes the automatic name past the short string limit, so it
    // is cut to kMaxLength. Digits merely appended to the second name would be cut off again and
    // leave the two equal.
    t.table.SetTableName(std::string(300, 'T'));
    TQVNConstraintDefs defs;
    AddNotNull(defs, "", "A");
    AddNotNull(defs, "", "A");
    t.table.SetConstraintDefs(defs);
    const std::vector<std::string> names = t.Names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].size(), TQVNShortString::kMaxLength);
    EXPECT_LE(names[1].size(), TQVNShortString::kMaxLength);
    EXPECT_NE(names[0], names[1]);
}

TEST(ConstraintNames, UnnamedKeyConstraintRaises30038) {
    ConstrainedTable t;
    t.AddIndex("IA", {"A"}, true, false);
    // The constraint came with the unique index and already has a name, so it is blanked in place.
    // Automatic names are for column constraints; an unnamed key constraint is an error.
    t.Defs().GetDef(0)->Name = "";
    EXPECT_EQ(NativeErrorOf([&] { t.Manager().FillConstraintAutoNames(); }), 30038);
}

// ---- linking and setting up ----

TEST(ConstraintLinks, NamesBecomeObjectIds) {
    ConstrainedTable t;
    const int32_t indexID = t.AddIndex("IAB", {"A", "B"}, false, false);
    TQVNConstraintDefs defs;
    // The lower-case "b" here and "iab" below must still find field B and index IAB: names are
    // matched without regard to case.
    AddCheck(defs, "CK", "b");
    TQVNConstraintDefUnique* unique = defs.AddUnique();
    unique->Name = "U";
    unique->IndexName = "iab";
    // The zero IDs are placeholders that linking replaces with the fields' ObjectIDs.
    unique->Columns = {{TQVNShortString("A"), 0}, {TQVNShortString("B"), 0}};
    t.table.SetConstraintDefs(defs);
    // The casts rely on list order: the CHECK was added first and the unique constraint second.
    const auto& check = static_cast<const TQVNConstraintDefCheck&>(*t.Defs().GetDef(0));
    EXPECT_EQ(check.ColumnObjectID, t.Field(1).ObjectID);
    EXPECT_EQ(check.TableName.str(), "T");
    const auto& linked = static_cast<const TQVNConstraintDefUnique&>(*t.Defs().GetDef(1));
    EXPECT_EQ(linked.IndexObjectID, indexID);
    EXPECT_EQ(linked.Columns[0].ColumnObjectID, t.Field(0).ObjectID);
    EXPECT_EQ(linked.Columns[1].ColumnObjectID, t.Field(1).ObjectID);
    EXPECT_EQ(linked.TableName.str(), "T");
}

TEST(ConstraintLinks, MissingNamesRaiseTheKindsCode) {
    const struct {
        const char* what;
        int32_t code;
        void (*add)(TQVNConstraintDefs&);
    } cases[] = {
        {"primary key index", 30325, [](TQVNConstraintDefs& d) { d.AddPK()->IndexName = "NOPE"; }},
        {"primary key column", 30331,
         [](TQVNConstraintDefs& d) {
             TQVNConstraintDefPrimary* pk = d.AddPK();
             pk->IndexName = "IA";
             pk->Columns.push_back({TQVNShortString("NOPE"), 0});
         }},
        {"unique index", 30326, [](TQVNConstraintDefs& d) { d.AddUnique()->IndexName = "NOPE"; }},
        {"unique column", 30332,
         [](TQVNConstraintDefs& d) {
             TQVNConstraintDefUnique* u = d.AddUnique();
             u->IndexName = "IA";
             u->Columns.push_back({TQVNShortString("NOPE"), 0});
         }},
        {"NOT NULL column", 30027, [](TQVNConstraintDefs& d) { AddNotNull(d, "N", "NOPE"); }},
        {"CHECK column", 30027, [](TQVNConstraintDefs& d) { AddCheck(d, "C", "NOPE"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConstrainedTable t;
        // Index IA exists so that the column cases get past the index lookup and fail on the
        // column, with 30331 or 30332 instead of 30325 or 30326.
        t.AddIndex("IA", {"A"}, false, false);
        TQVNConstraintDefs defs;
        c.add(defs);
        EXPECT_EQ(NativeErrorOf([&] { t.table.SetConstraintDefs(defs); }), c.code);
    }
    ConstrainedTable t;
    TQVNConstraintDefUnique foreign;
    foreign.ConstraintType = ctFK;
    // Linking a foreign key directly has its own code, 30037, apart from the 30058 of
    // SetConstraintDefs.
    EXPECT_EQ(NativeErrorOf([&] { t.Manager().LinkObjectId(foreign); }), 30037);
}

// The foreign key stands between two valid definitions, so an ID on the third shows that IDs are
// given out to the whole list before the refusal. The caller's list is changed even though the
// call fails.
TEST(ConstraintSetUp, ForeignKeyRaisesAfterEveryDefinitionGotAnId) {
    ConstrainedTable t;
    TQVNConstraintDefs kept;
    AddNotNull(kept, "KEPT", "A");
    t.table.SetConstraintDefs(kept);
    TQVNConstraintDefs defs;
    AddNotNull(defs, "N", "A");
    defs.AddUnique()->ConstraintType = ctFK;
    AddCheck(defs, "C", "B");
    EXPECT_EQ(NativeErrorOf([&] { t.table.SetConstraintDefs(defs); }), 30058);
    // Three different IDs, none of them -1, mean each definition got its own.
    std::set<int32_t> ids;
    for (int32_t i = 0; i < defs.Count(); ++i) ids.insert(defs.GetDef(i)->ObjectID);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count(-1), 0u);
    // The refused list must not replace the one in force.
    EXPECT_EQ(t.Names(), std::vector<std::string>{"KEPT"});
}

// ---- constraints that follow indexes ----

TEST(ConstraintIndexes, UniqueIndexBringsAndTakesItsConstraint) {
    // Only a unique index brings a constraint, linked to the index by ID; deleting the index by
    // that ID removes the constraint with it.
    ConstrainedTable t;
    t.AddIndex("PLAIN", {"A"}, false, false);
    EXPECT_TRUE(t.Names().empty());
    const int32_t uniqueID = t.AddIndex("UAB", {"A", "B"}, true, false);
    ASSERT_EQ(t.Names(), std::vector<std::string>{"C_Unique$A$B"});
    const auto& unique = static_cast<const TQVNConstraintDefUnique&>(*t.Defs().GetDef(0));
    EXPECT_EQ(unique.ConstraintType, ctUnique);
    EXPECT_EQ(unique.IndexObjectID, uniqueID);
    EXPECT_GT(unique.ObjectID, 0);
    EXPECT_EQ(unique.Columns[1].ColumnObjectID, t.Field(1).ObjectID);
    t.table.DeleteIndex(uniqueID, &t.cursor);
    EXPECT_TRUE(t.Names().empty());
    EXPECT_EQ(t.store.Calls("DropIndex"), 1);
}

// Through a temporary cursor indexes are added and deleted but the constraint list stays as it is:
// UA arrives without a constraint, and C_Unique$B remains after its index is dropped.
TEST(ConstraintIndexes, TemporaryCursorLeavesConstraintsAlone) {
    ConstrainedTable t;
    TQVNCursor temporary;
    temporary.FSession = &t.session;
    temporary.FTemporary = true;
    const int32_t viaTemporary = t.AddIndex("UA", {"A"}, true, false, &temporary);
    EXPECT_TRUE(t.Names().empty());
    const int32_t unique = t.AddIndex("UB", {"B"}, true, false);
    ASSERT_EQ(t.Names(), std::vector<std::string>{"C_Unique$B"});
    t.table.DeleteIndex(unique, &temporary);
    EXPECT_EQ(t.Names(), std::vector<std::string>{"C_Unique$B"});
    // An ordinary cursor can delete an index that never had a constraint; both drops have then
    // reached the store.
    t.table.DeleteIndex(viaTemporary, &t.cursor);
    EXPECT_EQ(t.store.Calls("DropIndex"), 2);
}

TEST(ConstraintIndexes, FailedBuildAddsNothingAndRestoresTheCursor) {
    ConstrainedTable t;
    t.cursor.CurrentRecordID = TQVNPageItemID{7, 2};
    // The hook acts as a build that moves the cursor and then fails, so the checks below can tell
    // a restored cursor from an untouched one.
    t.store.onBuild = [&] {
        t.cursor.CurrentRecordID = TQVNPageItemID{99, 0};
        t.cursor.FirstPosition = true;
        throw std::runtime_error("build failed");
    };
    EXPECT_THROW(t.AddIndex("UA", {"A"}, true, false), std::runtime_error);
    EXPECT_TRUE(t.Names().empty());
    // The index definition must be gone as well, or the table would list an index that was never
    // built.
    EXPECT_EQ(t.table.IndexManager()->IndexDefs().Count(), 0);
    EXPECT_EQ(t.cursor.CurrentRecordID.PageNo, 7);
    EXPECT_EQ(t.cursor.CurrentRecordID.ItemNo, 2);
    EXPECT_FALSE(t.cursor.FirstPosition);
}

}  // namespace
