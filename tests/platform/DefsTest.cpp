/*
 * Checks the field and index definition lists against a small dataset that counts how often it is
 * asked to fill them. Updating a list calls back into that dataset, which clears and refills it;
 * further updates do nothing until the list is marked out of date. The tests then cover lookup by
 * name, error texts with and without an owning dataset, growth of long lists, and the choice of an
 * index for a given set of field names.
 */
#include "platform/data/Defs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/os/Exception.h"

namespace {

using namespace platform;

// A dataset stand-in that fills the lists when asked and counts the asks.
class Source : public Component, public DefinitionSource {
public:
    // Both lists take this object as their source, which lets their Update call back here. The
    // name set here is the "Table1: " prefix of the errors expected below.
    Source() : Component(nullptr), fieldDefs(this), indexDefs(this) { SetName("Table1"); }
    void InitFieldDefs() override {
        ++fieldAsks;
        // Clearing first is needed for a second fill: adding "ID" to a list that still holds it
        // would raise the duplicate name error.
        fieldDefs.Clear();
        fieldDefs.Add("ID", ftInteger, 0, true);
        fieldDefs.Add("NAME", ftString, 40);
    }
    void UpdateIndexDefs() override {
        ++indexAsks;
        indexDefs.Clear();
        indexDefs.Add("PK", "ID", ixPrimary | ixUnique);
    }
    const Component* DefinitionOwner() const override { return this; }

    FieldDefs fieldDefs;
    IndexDefs indexDefs;
    int fieldAsks = 0;
    int indexAsks = 0;
};

// Only EDatabaseError is caught, so any other exception escapes and fails the test. "(none)"
// stands for a call that raised nothing.
std::string ErrorOf(auto&& call) {
    try {
        call();
    } catch (const EDatabaseError& e) {
        return e.Message();
    }
    return "(none)";
}

TEST(FieldDefs, UpdateAsksTheDatasetOnlyWhileOutOfDate) {
    Source source;
    source.fieldDefs.Update();
    source.fieldDefs.Update();
    EXPECT_EQ(source.fieldAsks, 1);
    ASSERT_EQ(source.fieldDefs.Count(), 2);
    const FieldDef& name = source.fieldDefs.Items(1);
    EXPECT_EQ(name.Name, "NAME");
    EXPECT_EQ(name.DataType, ftString);
    EXPECT_EQ(name.Size, 40);
    // Field numbers count from 1 and positions from 0, so the field at position 1 has number 2.
    EXPECT_EQ(name.FieldNo, 2);
    EXPECT_TRUE(source.fieldDefs.Items(0).Required);

    source.fieldDefs.SetUpdated(false);
    source.fieldDefs.Update();
    EXPECT_EQ(source.fieldAsks, 2);
    EXPECT_EQ(source.fieldDefs.Count(), 2);

    source.indexDefs.Update();
    source.indexDefs.Update();
    EXPECT_EQ(source.indexAsks, 1);
    EXPECT_EQ(source.indexDefs.Find("pk").Options, ixPrimary | ixUnique);
}

TEST(FieldDefs, NamesAreFoundIgnoringCaseAndMissingOnesNameTheDataset) {
    Source source;
    source.fieldDefs.Update();
    EXPECT_EQ(source.fieldDefs.IndexOf("name"), 1);
    EXPECT_EQ(&source.fieldDefs.Find("Id"), &source.fieldDefs.Items(0));
    EXPECT_EQ(ErrorOf([&] { source.fieldDefs.Find("MISSING"); }), "Table1: Field 'MISSING' not found");
    // The duplicate check ignores case as well: "id" collides with the stored "ID", and the count
    // that follows shows the refused field was not left in the list.
    EXPECT_EQ(ErrorOf([&] { source.fieldDefs.Add("id", ftInteger); }), "Table1: Duplicate name 'id' in FieldDefs");
    EXPECT_EQ(source.fieldDefs.Count(), 2);
    EXPECT_EQ(ErrorOf([&] { source.indexDefs.Find("NONE"); }), "Table1: Index 'NONE' not found");
    EXPECT_THROW(source.fieldDefs.Items(2), EListError);
    // The index list was never updated in this test, so it is empty and even position 0 is out of
    // range.
    EXPECT_THROW(source.indexDefs.Items(0), EListError);

    FieldDefs copy;
    copy.Assign(source.fieldDefs);
    EXPECT_EQ(copy.Count(), 2);
    // The copy has no source of its own and Assign does not hand one over, so the message carries
    // no dataset prefix.
    EXPECT_EQ(ErrorOf([&] { copy.Find("X"); }), "Field 'X' not found");
}

// Lists grow past the room they start with; cleared and filled again they
// number from 1 anew.
TEST(FieldDefs, LongListsKeepEveryFieldInOrderAndFillAgainAfterAClear) {
    FieldDefs defs;
    for (int round = 0; round < 2; ++round) {
        defs.Clear();
        for (int i = 0; i < 20; ++i) defs.Add("F" + std::to_string(i), ftInteger, 0, i % 2 == 0);
        ASSERT_EQ(defs.Count(), 20);
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(defs.Items(i).Name, "F" + std::to_string(i));
            EXPECT_EQ(defs.Items(i).FieldNo, i + 1);
            EXPECT_EQ(defs.Items(i).Required, i % 2 == 0);
        }
        EXPECT_EQ(defs.IndexOf("f19"), 19);
        EXPECT_EQ(ErrorOf([&] { defs.Add("f12", ftString, 4); }), "Duplicate name 'f12' in FieldDefs");
        EXPECT_EQ(defs.Count(), 20);
    }
}

// For "NAME", BYNAMEDATE fits only by its first field, while BYNAMEDESC and BYEXPR fit exactly but
// are passed over as descending and expression indexes. That leaves BYNAMECI, although it was
// added later.
TEST(IndexDefs, IndexForFieldsPrefersExactFieldsThenALeadingPart) {
    IndexDefs defs;
    defs.Add("BYNAMEDATE", "NAME;DATE");
    defs.Add("BYNAMEDESC", "NAME", ixDescending);
    defs.Add("BYEXPR", "NAME", ixExpression);
    defs.Add("BYNAMECI", "NAME", ixCaseInsensitive);
    defs.Add("BYNAMES", "NAMES");
    defs.Add("BYCODE", "CODE;NAME");

    struct Case {
        const char* fields;
        bool caseInsensitive;
        const char* expected;  // nullptr: none
    };
    const Case cases[] = {
        {"NAME", false, "BYNAMECI"},        // exact beats an earlier leading part
        {"name;date", false, "BYNAMEDATE"},  // names ignore case
        {"NAME", true, "BYNAMECI"},
        {"NAME;DATE", true, nullptr},        // only case-insensitive indexes then
        {"NAM", false, nullptr},             // a cut name is no field boundary
        {"CODE", false, "BYCODE"},
        {"DATE", false, nullptr},            // a later field is no leading part
    };
    for (const Case& c : cases) {
        IndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
        if (c.expected == nullptr) {
            EXPECT_EQ(def, nullptr) << c.fields;
        } else {
            ASSERT_NE(def, nullptr) << c.fields;
            EXPECT_EQ(def->Name, c.expected) << c.fields;
        }
    }
    EXPECT_EQ(defs.FindIndexForFields("CODE;NAME").Name, "BYCODE");
    // GetIndexForFields answers null when nothing fits; this variant raises an error instead.
    EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields("DATE"); }), "No index for fields 'DATE'");
}

}  // namespace
