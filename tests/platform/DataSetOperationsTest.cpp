// The dataset operations a cursor-backed descendant builds on: record
// numbers, locate and lookup, refresh, whole-record inserts, the error
// events, lookup fields, buffers grown for data links, data conversion and
// the name comparison of the framework.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RowDataSet.h"
#include "platform/data/Component.h"
#include "platform/data/DataLink.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/DateTime.h"
#include "platform/data/Params.h"

namespace {

using namespace platform;
using datatest::Column;
using datatest::RowDataSet;

std::unique_ptr<RowDataSet> People(int n, const std::string& name = "Rows1") {
    auto ds = std::make_unique<RowDataSet>(std::vector<Column>{{"ID", ftInteger, 0, true}, {"NAME", ftString, 10}}, name);
    for (int i = 1; i <= n; ++i) ds->AddRow({std::to_string(i), "n" + std::to_string(i)});
    return ds;
}

int Id(DataSet& ds) { return ds.FieldByName("ID").AsInteger(); }

std::string ErrorOf(auto&& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(none)";
}

std::vector<int> Ids(RowDataSet& ds) {
    std::vector<int> ids;
    for (size_t i = 0; i < ds.rows.size(); ++i) {
        int32_t v = 0;
        std::memcpy(&v, ds.RowAt(i).data() + 1, 4);
        ids.push_back(ds.RowAt(i)[0] ? v : 0);
    }
    return ids;
}

// ---- record numbers ----

TEST(DataSetRecNo, SettingMovesToTheRecordAndStopsAtEitherEnd) {
    struct Case {
        int rows, buffers, target;
        int id;  // the record then current; 0 for none
    };
    const Case cases[] = {
        {5, 1, 1, 1},  {5, 1, 5, 5},   {5, 1, 3, 3},  {5, 3, 3, 3}, {5, 3, 5, 5}, {5, 3, 1, 1},
        {5, 1, 0, 1},  {5, 3, -7, 1},  {5, 1, 6, 5},  {5, 3, 99, 5}, {1, 1, 2, 1}, {0, 1, 1, 0},
        {10, 4, 7, 7},
    };
    for (const Case& c : cases) {
        auto ds = People(c.rows);
        ds->SetBufferCount(c.buffers);
        ds->Open();
        int before = 0, after = 0;
        ds->BeforeScroll = [&](DataSet&) { ++before; };
        ds->AfterScroll = [&](DataSet&) { ++after; };
        ds->SetRecNo(c.target);
        const std::string where = std::to_string(c.rows) + " rows, " + std::to_string(c.buffers) + " buffers, to " +
                                  std::to_string(c.target);
        EXPECT_EQ(before, 1) << where;
        EXPECT_EQ(after, 1) << where;
        if (c.id == 0) {
            EXPECT_TRUE(ds->IsEmpty()) << where;
            EXPECT_TRUE(ds->Bof() && ds->Eof()) << where;
            continue;
        }
        EXPECT_EQ(Id(*ds), c.id) << where;
        EXPECT_EQ(ds->RecNo(), c.id) << where;
        EXPECT_FALSE(ds->Bof()) << where;
        EXPECT_FALSE(ds->Eof()) << where;
        // The ring around the new record is whole: both neighbours follow.
        if (c.id < c.rows) {
            ds->Next();
            EXPECT_EQ(Id(*ds), c.id + 1) << where;
            ds->Prior();
        }
        if (c.id > 1) {
            ds->Prior();
            EXPECT_EQ(Id(*ds), c.id - 1) << where;
        }
    }
}

TEST(DataSetRecNo, ANewRecordHasNoNumberAndAPendingEditIsPostedFirst) {
    auto ds = People(3);
    ds->Open();
    ds->Next();
    ds->Insert();
    EXPECT_EQ(ds->RecNo(), -1);
    ds->Cancel();
    EXPECT_EQ(ds->RecNo(), 2);
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("moved");
    ds->SetRecNo(3);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecNo(), 3);
    ds->SetRecNo(2);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "moved");

    // The framework alone has no numbering.
    RowDataSet& base = *ds;
    EXPECT_EQ(base.DataSet::RecNo(), -1);
    base.DataSet::SetRecNo(1);
    EXPECT_EQ(ds->RecNo(), 2);
    EXPECT_FALSE(base.DataSet::GetCurrentRecord(nullptr));
}

// ---- locate and lookup ----

TEST(DataSetLocate, FindsTheFirstMatchByTheOptionsAndStaysWithoutOne) {
    struct Case {
        const char* fields;
        std::vector<Variant> values;
        TLocateOptions options;
        int id;  // 0: not found, the current record stays
    };
    const Case cases[] = {
        {"NAME", {Variant::FromString("Berry")}, 0, 3},
        {"name", {Variant::FromString("Berry")}, 0, 3},
        {"NAME", {Variant::FromString("berry")}, 0, 0},
        {"NAME", {Variant::FromString("berry")}, loCaseInsensitive, 3},
        {"NAME", {Variant::FromString("Ap")}, 0, 0},
        {"NAME", {Variant::FromString("Ap")}, loPartialKey, 1},
        {"NAME", {Variant::FromString("ap")}, loPartialKey, 0},
        {"NAME", {Variant::FromString("apR")}, loPartialKey | loCaseInsensitive, 2},
        {"ID;NAME", {Variant::FromInteger(4), Variant::FromString("Berry")}, 0, 4},
        {"ID;NAME", {Variant::FromInteger(4), Variant::FromString("Apple")}, 0, 0},
        {"ID", {Variant::FromInteger(5)}, 0, 5},
        {"NAME", {Variant::Null()}, 0, 5},
        {"ID", {Variant::FromInteger(42)}, 0, 0},
    };
    for (const Case& c : cases) {
        RowDataSet ds({{"ID", ftInteger}, {"NAME", ftString, 10}});
        ds.AddRow({"1", "Apple"});
        ds.AddRow({"2", "Apricot"});
        ds.AddRow({"3", "Berry"});
        ds.AddRow({"4", "Berry"});
        ds.AddRow({"5", ""});
        ds.SetBufferCount(2);
        ds.Open();
        ds.Next();  // on record 2
        const bool found = ds.Locate(c.fields, c.values, c.options);
        const std::string where = std::string(c.fields) + " options " + std::to_string(c.options);
        EXPECT_EQ(found, c.id != 0) << where;
        EXPECT_EQ(Id(ds), c.id != 0 ? c.id : 2) << where;
        EXPECT_EQ(ds.RecNo(), c.id != 0 ? c.id : 2) << where;
    }
}

TEST(DataSetLocate, PostsAPendingEditAndScrollsOnlyWhenFound) {
    auto ds = People(4);
    ds->Open();
    int scrolls = 0;
    ds->AfterScroll = [&](DataSet&) { ++scrolls; };
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("edited");
    EXPECT_FALSE(ds->Locate("ID", {Variant::FromInteger(9)}, 0));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(scrolls, 0);
    EXPECT_TRUE(ds->Locate("NAME", {Variant::FromString("edited")}, 0));
    EXPECT_EQ(Id(*ds), 1);
    EXPECT_TRUE(ds->Locate("ID", {Variant::FromInteger(4)}, 0));
    EXPECT_EQ(scrolls, 2);
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ErrorOf([&] { ds->Locate("ID", {}, 0); }), "Rows1: Key values do not match the key fields");

    // The framework alone finds nothing.
    EXPECT_FALSE(ds->DataSet::Locate("ID", {Variant::FromInteger(1)}, 0));
    EXPECT_TRUE(ds->DataSet::Lookup("ID", {Variant::FromInteger(1)}, "NAME").IsNull());
}

TEST(DataSetLookup, AnswersTheResultFieldsWithoutMoving) {
    auto ds = People(4);
    ds->SetBufferCount(2);
    ds->Open();
    ds->Next();
    const Variant one = ds->Lookup("ID", {Variant::FromInteger(4)}, "NAME");
    EXPECT_EQ(one.AsAnsiString(), "n4");
    const Variant two = ds->Lookup("NAME", {Variant::FromString("n3")}, "ID;NAME");
    ASSERT_EQ(two.Items().size(), 2u);
    EXPECT_EQ(two.Items()[0].AsInt64(), 3);
    EXPECT_EQ(two.Items()[1].AsAnsiString(), "n3");
    EXPECT_TRUE(ds->Lookup("ID", {Variant::FromInteger(40)}, "NAME").IsNull());
    EXPECT_EQ(ErrorOf([&] { ds->Lookup("ID", {Variant::FromInteger(4)}, "NOPE"); }), "Rows1: Field 'NOPE' not found");
    // Still on record 2, and the ring is intact on both sides.
    EXPECT_EQ(Id(*ds), 2);
    EXPECT_EQ(ds->State(), dsBrowse);
    ds->Next();
    EXPECT_EQ(Id(*ds), 3);
    ds->Prior();
    ds->Prior();
    EXPECT_EQ(Id(*ds), 1);
    EXPECT_EQ(ds->FieldValues("ID;NAME").Items()[1].AsAnsiString(), "n1");
}

// ---- refresh ----

TEST(DataSetRefresh, ShowsWhatChangedBehindTheDatasetAndKeepsThePlace) {
    auto ds = People(4);
    ds->SetBufferCount(3);
    ds->Open();
    ds->Next();
    int before = 0, after = 0;
    ds->BeforeRefresh = [&](DataSet&) { ++before; };
    ds->AfterRefresh = [&](DataSet&) { ++after; };
    // Another user renames record 2 and deletes record 3.
    std::memcpy(ds->rows[1].data() + ds->DataOffset(1) + 1, "other", 6);
    ds->rows.erase(ds->rows.begin() + 2);
    ds->keys.erase(ds->keys.begin() + 2);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "n2");  // the buffer is stale
    ds->Refresh();
    EXPECT_EQ(ds->refreshCalls, 1);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(Id(*ds), 2);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "other");
    ds->Next();
    EXPECT_EQ(Id(*ds), 4);

    // The active record itself went: the next one takes its place.
    ds->keys.erase(ds->keys.begin() + 2);
    ds->rows.erase(ds->rows.begin() + 2);
    ds->Refresh();
    EXPECT_EQ(Id(*ds), 2);  // record 4 is gone, its neighbour before it stays
    ds->keys.clear();
    ds->rows.clear();
    ds->Refresh();
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->Bof() && ds->Eof());
}

TEST(DataSetRefresh, PostsAPendingEditAndNeedsAnOpenDataset) {
    auto ds = People(2);
    EXPECT_EQ(ErrorOf([&] { ds->Refresh(); }), "Rows1: Cannot perform this operation on a closed dataset");
    ds->Open();
    ds->Edit();
    ds->FieldByName("NAME").SetAsString("kept");
    ds->Refresh();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->postCalls, 1);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "kept");
}

// ---- whole records ----

TEST(DataSetAddRecord, InsertsAndAppendsFromValuesInFieldOrder) {
    auto ds = People(3);
    ds->Open();
    ds->Next();
    std::vector<std::string> steps;
    ds->BeforeInsert = [&](DataSet&) { steps.push_back("before insert"); };
    ds->OnNewRecord = [&](DataSet& d) {
        steps.push_back("new");
        d.FieldByName("NAME").SetAsString("default");
    };
    ds->BeforePost = [&](DataSet&) { steps.push_back("before post"); };
    ds->AfterPost = [&](DataSet&) { steps.push_back("after post"); };

    ds->InsertRecord({Variant::FromInteger(10), Variant::FromString("ten")});
    EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 10, 2, 3}));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(Id(*ds), 10);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "ten");
    EXPECT_EQ(ds->addCalls, 1);
    EXPECT_EQ(ds->postCalls, 0);
    const std::vector<std::string> expected{"before insert", "new", "before post", "after post"};
    EXPECT_EQ(steps, expected);

    // Fewer values leave the rest as the new record set them; an empty
    // value too; a null value clears.
    ds->AppendRecord({Variant::FromInteger(11)});
    EXPECT_EQ(Ids(*ds).back(), 11);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "default");
    ds->AppendRecord({Variant::FromInteger(12), Variant()});
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "default");
    ds->AppendRecord({Variant::FromInteger(13), Variant::Null()});
    EXPECT_TRUE(ds->FieldByName("NAME").IsNull());
    EXPECT_EQ(Id(*ds), 13);
    ds->Next();
    EXPECT_TRUE(ds->Eof());
}

TEST(DataSetAddRecord, RefusesTooManyValuesAndMissingRequiredOnes) {
    auto ds = People(2);
    ds->Open();
    EXPECT_EQ(ErrorOf([&] {
                  ds->AppendRecord({Variant::FromInteger(1), Variant::FromString("a"), Variant::FromInteger(3)});
              }),
              "Rows1: Too many values: 3 given for 2 fields");
    EXPECT_EQ(ds->State(), dsBrowse);  // refused before the insert began
    EXPECT_EQ(ds->rows.size(), 2u);

    EXPECT_EQ(ErrorOf([&] { ds->InsertRecord({Variant::Null(), Variant::FromString("x")}); }),
              "Rows1: Field 'ID' must have a value");
    EXPECT_EQ(ds->State(), dsInsert);  // can be completed or cancelled
    EXPECT_EQ(ds->addCalls, 0);
    ds->Cancel();
    EXPECT_EQ(ds->rows.size(), 2u);
    EXPECT_EQ(Id(*ds), 1);

    // No values at all: the required one is missing as well.
    EXPECT_EQ(ErrorOf([&] { ds->AppendRecord({}); }), "Rows1: Field 'ID' must have a value");
    ds->Cancel();
    EXPECT_EQ(ds->rows.size(), 2u);
}

// ---- post, edit and delete errors ----

TEST(DataSetErrorEvents, EachActionFailsAbortsOrRetries) {
    enum Op { Post, Edit, Delete, Add };
    struct Case {
        Op op;
        TDataAction action;
        int failures;
        const char* outcome;  // "raised", "aborted" or "done"
        int calls;
    };
    const Case cases[] = {
        {Post, daFail, 1, "raised", 1},   {Post, daAbort, 1, "aborted", 1},  {Post, daRetry, 2, "done", 3},
        {Edit, daFail, 1, "raised", 1},   {Edit, daAbort, 1, "aborted", 1},  {Edit, daRetry, 1, "done", 2},
        {Delete, daFail, 1, "raised", 1}, {Delete, daAbort, 1, "aborted", 1}, {Delete, daRetry, 3, "done", 4},
        {Add, daFail, 1, "raised", 1},    {Add, daRetry, 1, "done", 2},
    };
    for (const Case& c : cases) {
        auto ds = People(3);
        ds->Open();
        ds->Next();
        int handled = 0;
        std::string told;
        auto handler = [&](DataSet& d, const Exception& e, TDataAction& action) {
            EXPECT_EQ(&d, ds.get());
            EXPECT_EQ(action, daFail);
            told = e.Message();
            ++handled;
            action = c.action;
        };
        if (c.op == Edit) {
            ds->OnEditError = handler;
            ds->failEdit = c.failures;
        } else if (c.op == Delete) {
            ds->OnDeleteError = handler;
            ds->failDelete = c.failures;
        } else {
            ds->OnPostError = handler;
            ds->failPost = c.failures;
            ds->failAdd = c.failures;
        }
        if (c.op == Post) {
            ds->Edit();
            ds->FieldByName("NAME").SetAsString("new");
        }
        std::string outcome = "done";
        try {
            switch (c.op) {
                case Post: ds->Post(); break;
                case Edit: ds->Edit(); break;
                case Delete: ds->Delete(); break;
                case Add: ds->AppendRecord({Variant::FromInteger(9)}); break;
            }
        } catch (const EAbort&) {
            outcome = "aborted";
        } catch (const EDatabaseError& e) {
            outcome = "raised";
            EXPECT_EQ(e.Message(), "Record is locked");
        }
        const std::string where = std::to_string(c.op) + " action " + std::to_string(c.action);
        EXPECT_EQ(outcome, c.outcome) << where;
        EXPECT_EQ(told, "Record is locked") << where;
        EXPECT_EQ(handled, c.failures == 0 ? 0 : std::min(c.failures, c.calls)) << where;
        const int calls = c.op == Post ? ds->postCalls : c.op == Edit ? ds->editCalls : c.op == Delete ? ds->deleteCalls : ds->addCalls;
        EXPECT_EQ(calls, c.calls) << where;
        const bool done = outcome == "done";
        switch (c.op) {
            case Post:
                // A failed post keeps the edit so it can be repeated.
                EXPECT_EQ(ds->State(), done ? dsBrowse : dsEdit) << where;
                EXPECT_EQ(ds->FieldByName("NAME").AsString(), "new") << where;
                break;
            case Edit: EXPECT_EQ(ds->State(), done ? dsEdit : dsBrowse) << where; break;
            case Delete:
                EXPECT_EQ(ds->rows.size(), done ? 2u : 3u) << where;
                EXPECT_EQ(Id(*ds), done ? 3 : 2) << where;
                break;
            case Add: EXPECT_EQ(ds->rows.size(), done ? 4u : 3u) << where; break;
        }
    }
}

TEST(DataSetErrorEvents, WithoutAHandlerOrForOtherErrorsTheErrorPassesOn) {
    auto ds = People(2);
    ds->Open();
    ds->failDelete = 1;
    EXPECT_EQ(ErrorOf([&] { ds->Delete(); }), "Record is locked");
    EXPECT_EQ(ds->rows.size(), 2u);

    // A handler hears only database errors: a refused value is the caller's.
    int handled = 0;
    ds->OnPostError = [&](DataSet&, const Exception&, TDataAction& action) {
        ++handled;
        action = daRetry;
    };
    ds->FieldByName("ID").OnValidate = [](Field&) { throw EConvertError("not a valid id"); };
    ds->Edit();
    EXPECT_EQ(ErrorOf([&] { ds->FieldByName("ID").SetAsInteger(5); }), "not a valid id");
    EXPECT_EQ(handled, 0);
}

// ---- lookup fields ----

struct Orders {
    RowDataSet customers{{{"CID", ftInteger}, {"CNAME", ftString, 10}}, "Customers"};
    RowDataSet orders{{{"ID", ftInteger}, {"CUST", ftInteger}}, "Orders"};
    Field* name = nullptr;

    Orders() {
        customers.AddRow({"7", "Seven"});
        customers.AddRow({"8", "Eight"});
        orders.AddRow({"1", "8"});
        orders.AddRow({"2", "7"});
        orders.AddRow({"3", "99"});
        orders.AddRow({"4", ""});
        name = &orders.AddCalculatedField("CUSTNAME", ftString, 10, fkLookup);
        name->SetLookupDataSet(&customers);
        name->KeyFields = "CUST";
        name->LookupKeyFields = "CID";
        name->LookupResultField = "CNAME";
    }
};

TEST(DataSetLookupField, TakesTheResultOfThePartnerRecord) {
    Orders o;
    o.customers.Open();
    o.orders.Open();
    std::vector<std::string> names;
    for (o.orders.First(); !o.orders.Eof(); o.orders.Next())
        names.push_back(o.name->IsNull() ? "(null)" : o.name->AsString());
    // No partner and no key both give null.
    EXPECT_EQ(names, (std::vector<std::string>{"Eight", "Seven", "(null)", "(null)"}));
    EXPECT_EQ(o.customers.State(), dsBrowse);
    EXPECT_EQ(o.customers.FieldByName("CID").AsInteger(), 7);  // the lookup dataset did not move

    // Changing the key while editing follows at once with AutoCalcFields...
    o.orders.First();
    o.orders.Edit();
    o.orders.FieldByName("CUST").SetAsInteger(7);
    EXPECT_EQ(o.name->AsString(), "Seven");
    o.orders.Cancel();
    EXPECT_EQ(o.name->AsString(), "Eight");
    // ... and only with the next fetch without it.
    o.orders.SetAutoCalcFields(false);
    o.orders.Edit();
    o.orders.FieldByName("CUST").SetAsInteger(7);
    EXPECT_EQ(o.name->AsString(), "Eight");
    o.orders.Post();
    EXPECT_EQ(o.name->AsString(), "Seven");
}

TEST(DataSetLookupField, NeedsCompleteInformationAndAnotherDataset) {
    {
        Orders o;
        o.name->LookupResultField.clear();
        EXPECT_EQ(ErrorOf([&] { o.orders.Open(); }), "Orders: Lookup information for field 'CUSTNAME' is incomplete");
        EXPECT_EQ(o.orders.State(), dsInactive);
    }
    {
        Orders o;
        o.name->SetLookupDataSet(&o.orders);
        EXPECT_EQ(ErrorOf([&] { o.orders.Open(); }), "Orders: Circular datalinks are not allowed");
    }
    {
        // A closed lookup dataset gives null; a freed one is forgotten.
        Orders o;
        o.orders.Open();
        EXPECT_TRUE(o.name->IsNull());
        auto other = People(1, "Other");
        o.orders.Close();
        o.name->SetLookupDataSet(other.get());
        other->Open();
        o.name->LookupKeyFields = "ID";
        o.name->LookupResultField = "NAME";
        o.orders.Open();
        o.orders.Next();  // CUST 7: no such ID
        o.orders.First();
        EXPECT_TRUE(o.name->IsNull());
        o.orders.Close();
        other.reset();
        EXPECT_EQ(o.name->LookupDataSet(), nullptr);
        // Freed while the field's dataset was closed: the next open says so.
        EXPECT_EQ(ErrorOf([&] { o.orders.Open(); }), "Orders: Lookup information for field 'CUSTNAME' is incomplete");
    }
}

// ---- buffers for data links ----

class WideLink : public DataLink {
public:
    explicit WideLink(int count) { SetBufferCount(count); }
};

TEST(DataSetBuffers, ALinkWantingMoreRecordsGrowsTheRingWhileOpen) {
    struct Case {
        int rows;
        int moves;  // Next calls before the link asks
        int ring;   // records then held
        int firstId;
        int activeId;
    };
    const Case cases[] = {
        {3, 0, 3, 1, 1},
        {10, 0, 5, 1, 1},
        {10, 4, 5, 5, 5},
        {10, 9, 5, 6, 10},  // at the end the ring fills backwards
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto ds = People(c.rows);
        DataSource source(nullptr);
        source.SetDataSet(ds.get());
        ds->Open();
        for (int i = 0; i < c.moves; ++i) ds->Next();
        const bool bof = ds->Bof(), eof = ds->Eof();
        WideLink link(5);
        link.SetDataSource(&source);
        const std::string where = std::to_string(c.rows) + " rows after " + std::to_string(c.moves);
        EXPECT_EQ(ds->BufferCount(), 5) << where;
        EXPECT_EQ(ds->RingCount(), c.ring) << where;
        EXPECT_EQ(ds->Bof(), bof) << where;
        EXPECT_EQ(ds->Eof(), eof) << where;
        if (c.ring == 0) continue;
        for (int i = 0; i < c.ring; ++i) EXPECT_EQ(ds->RingInteger(i, 0), c.firstId + i) << where << " slot " << i;
        EXPECT_EQ(Id(*ds), c.activeId) << where;
        // Moving on reads each record once more, in order.
        std::vector<int> seen;
        for (ds->First(); !ds->Eof(); ds->Next()) seen.push_back(Id(*ds));
        EXPECT_EQ(static_cast<int>(seen.size()), c.rows) << where;
        EXPECT_EQ(seen.back(), c.rows) << where;

        // When the link goes, the ring shrinks around the active record.
        ds->First();
        ds->MoveBy(2);
        link.SetDataSource(nullptr);
        EXPECT_EQ(ds->BufferCount(), 1) << where;
        EXPECT_EQ(ds->RingCount(), 1) << where;
        EXPECT_EQ(Id(*ds), std::min(3, c.rows)) << where;
        ds->Next();
        EXPECT_EQ(Id(*ds), std::min(4, c.rows)) << where;
    }
}

TEST(DataSetBuffers, EveryStepKeepsTheRingInRecordOrderBothWays) {
    auto ds = People(10);
    ds->SetBufferCount(4);
    ds->Open();
    const auto check = [&](const std::string& where) {
        // Whatever the ring holds lies in record order around the active one.
        const int ring = ds->RingCount();
        ASSERT_GT(ring, 0) << where;
        for (int i = 1; i < ring; ++i)
            EXPECT_EQ(ds->RingInteger(i, 0), ds->RingInteger(i - 1, 0) + 1) << where << " slot " << i;
    };
    for (int id = 1; id <= 10; ++id) {
        EXPECT_EQ(Id(*ds), id);
        check("forward at " + std::to_string(id));
        ds->Next();
    }
    for (int id = 10; id >= 1; --id) {
        EXPECT_EQ(Id(*ds), id);
        check("back at " + std::to_string(id));
        ds->Prior();
    }
    // Jumps longer than the ring, and back.
    const struct {
        int by, id;
    } jumps[] = {{3, 4}, {5, 9}, {-6, 3}, {-2, 1}, {9, 10}, {-9, 1}};
    for (const auto& j : jumps) {
        ds->MoveBy(j.by);
        EXPECT_EQ(Id(*ds), j.id) << j.by;
        check("after " + std::to_string(j.by));
    }
}

TEST(DataSetBuffers, TheLargestWishCountsAndAClosedDatasetTakesItAtOpen) {
    auto ds = People(10);
    DataSource source(nullptr);
    WideLink three(3), seven(7);
    three.SetDataSource(&source);
    source.SetDataSet(ds.get());
    EXPECT_EQ(ds->BufferCount(), 3);
    seven.SetDataSource(&source);
    EXPECT_EQ(ds->BufferCount(), 7);
    ds->Open();
    EXPECT_EQ(ds->RingCount(), 7);
    seven.SetBufferCount(2);
    EXPECT_EQ(ds->BufferCount(), 3);
    EXPECT_EQ(ds->RingCount(), 3);
    // The dataset's own wish counts as well.
    ds->SetBufferCount(4);
    EXPECT_EQ(ds->RingCount(), 4);
    // An edit keeps its ring until it ends.
    ds->Edit();
    ds->SetBufferCount(1);
    EXPECT_EQ(ds->BufferCount(), 4);
    ds->Cancel();
    EXPECT_EQ(Id(*ds), 1);
    ds->Last();
    EXPECT_EQ(Id(*ds), 10);
}

// ---- data conversion ----

TEST(DataSetConversion, EachTypeRoundTripsThroughTheDataset) {
    for (const bool doubleTimeStamps : {false, true}) {
        RowDataSet ds({{"S", ftString, 8},
                       {"W", ftWideString, 4},
                       {"I16", ftSmallint},
                       {"I32", ftInteger},
                       {"I64", ftLargeint},
                       {"U16", ftWord},
                       {"B", ftBoolean},
                       {"F", ftFloat},
                       {"C", ftCurrency},
                       {"D", ftDate},
                       {"T", ftTime},
                       {"DT", ftDateTime},
                       {"TS", ftTimeStamp},
                       {"G", ftGuid, 38}});
        ds.doubleTimeStamps = doubleTimeStamps;
        ds.Open();
        const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 7, 250);
        ds.Append();
        ds.FieldByName("S").SetAsString("eight ch");
        ds.FieldByName("W").SetAsWideString(u"wide");
        ds.FieldByName("I16").SetAsInteger(-32768);
        ds.FieldByName("I32").SetAsInteger(-2147483647 - 1);
        ds.FieldByName("I64").SetAsLargeInt(int64_t{1} << 62);
        ds.FieldByName("U16").SetAsInteger(65535);
        ds.FieldByName("B").SetAsBoolean(true);
        ds.FieldByName("F").SetAsFloat(-1.5e300);
        ds.FieldByName("C").SetAsCurrency(-12345678);
        ds.FieldByName("D").SetAsDateTime(when);
        ds.FieldByName("T").SetAsDateTime(when);
        ds.FieldByName("DT").SetAsDateTime(when);
        ds.FieldByName("TS").SetAsDateTime(when);
        ds.FieldByName("G").SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
        ds.Post();
        ds.Close();
        ds.Open();
        const std::string where = doubleTimeStamps ? "double timestamps" : "SQL timestamps";
        EXPECT_EQ(ds.FieldByName("S").AsString(), "eight ch") << where;
        EXPECT_EQ(ds.FieldByName("W").AsWideString(), u"wide") << where;
        EXPECT_EQ(ds.FieldByName("I16").AsInteger(), -32768) << where;
        EXPECT_EQ(ds.FieldByName("I32").AsInteger(), -2147483647 - 1) << where;
        EXPECT_EQ(ds.FieldByName("I64").AsLargeInt(), int64_t{1} << 62) << where;
        EXPECT_EQ(ds.FieldByName("U16").AsInteger(), 65535) << where;
        EXPECT_TRUE(ds.FieldByName("B").AsBoolean()) << where;
        EXPECT_EQ(ds.FieldByName("F").AsFloat(), -1.5e300) << where;
        EXPECT_EQ(ds.FieldByName("C").AsCurrency(), -12345678) << where;
        EXPECT_EQ(ds.FieldByName("D").AsDateTime(), EncodeDate(2024, 2, 29)) << where;
        EXPECT_EQ(DateTimeToMSecs(ds.FieldByName("T").AsDateTime()), DateTimeToMSecs(when)) << where;
        // Kept as whole milliseconds.
        EXPECT_NEAR(ds.FieldByName("DT").AsDateTime(), when, 0.5 / kMSecsPerDay) << where;
        EXPECT_EQ(ds.FieldByName("TS").AsDateTime(), when) << where;
        EXPECT_EQ(ds.FieldByName("G").AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}") << where;

        // The stored timestamp is in the dataset's own form.
        const uint8_t* ts = ds.RowAt(0).data() + ds.DataOffset(12) + 1;
        if (doubleTimeStamps) {
            double stored;
            std::memcpy(&stored, ts, 8);
            EXPECT_EQ(stored, when);
        } else {
            const uint8_t sql[16] = {0xE8, 0x07, 2, 0, 29, 0, 13, 0, 45, 0, 7, 0, 250, 0, 0, 0};
            EXPECT_EQ(std::memcmp(ts, sql, 16), 0);
        }
        // Raw access hands over the field's form whatever the dataset keeps,
        // also to a validation handler reading the value about to be stored.
        uint8_t raw[16];
        ASSERT_TRUE(ds.FieldByName("TS").GetData(raw));
        EXPECT_EQ(SQLTimeStampToDateTime(raw), when) << where;
        TDateTime pending = 0;
        ds.FieldByName("TS").OnValidate = [&](Field& f) { pending = f.AsDateTime(); };
        ds.Edit();
        ds.FieldByName("TS").SetAsDateTime(when + 1);
        EXPECT_EQ(pending, when + 1) << where;
        ds.Cancel();
    }
}

TEST(DataSetConversion, AnImpossibleTimestampIsRefused) {
    struct Case {
        int year, month, day, hour, minute, second, ms;
    };
    const Case cases[] = {
        {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},   {2023, 2, 29, 0, 0, 0, 0}, {2024, 4, 31, 0, 0, 0, 0},
        {2024, 1, 0, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},  {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0},
        {2024, 1, 1, 0, 0, 0, 1000}, {0, 1, 1, 0, 0, 0, 0},    {-5, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t sql[16] = {};
        const int parts[6] = {c.year, c.month, c.day, c.hour, c.minute, c.second};
        for (int i = 0; i < 6; ++i) {
            sql[2 * i] = static_cast<uint8_t>(parts[i]);
            sql[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(parts[i]) >> 8);
        }
        std::memcpy(sql + 12, &c.ms, 4);
        const std::string where = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) +
                                  " " + std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                                  std::to_string(c.second) + "." + std::to_string(c.ms);
        EXPECT_THROW(SQLTimeStampToDateTime(sql), EConvertError) << where;

        // Converted on the way in: refused before anything is stored.
        RowDataSet converting({{"TS", ftTimeStamp}});
        converting.doubleTimeStamps = true;
        converting.Open();
        converting.Append();
        EXPECT_EQ(ErrorOf([&] { converting.FieldByName("TS").SetData(sql); }), "Invalid SQL timestamp") << where;
        EXPECT_TRUE(converting.FieldByName("TS").IsNull()) << where;
        // Kept as given: stored, and refused when read as a date-time.
        RowDataSet keeping({{"TS", ftTimeStamp}});
        keeping.Open();
        keeping.Append();
        keeping.FieldByName("TS").SetData(sql);
        EXPECT_THROW(keeping.FieldByName("TS").AsDateTime(), EConvertError) << where;
    }
}

TEST(DataSetConversion, ByteFieldsKeepEveryByteInTheirForms) {
    RowDataSet ds({{"B", ftBytes, 4}, {"V", ftVarBytes, 6}});
    EXPECT_EQ(FieldBufferSize(ftBytes, 4), 5);
    EXPECT_EQ(FieldBufferSize(ftVarBytes, 6), 8);
    ds.Open();
    struct Case {
        std::vector<uint8_t> value;  // the length-prefixed form handed in
        std::vector<uint8_t> stored; // the zero-filled form kept
        std::vector<uint8_t> back;   // the form read back
    };
    const Case cases[] = {
        {{3, 0, 'a', 'b', 'c', 9, 9, 9}, {'a', 'b', 'c', 0, 0, 0, 0}, {3, 0, 'a', 'b', 'c', 0, 0, 0}},
        // A full-length value keeps its last byte.
        {{6, 0, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 0}, {6, 0, 1, 2, 3, 4, 5, 6}},
        // A length beyond the size is cut to it.
        {{200, 0, 1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6, 0}, {6, 0, 1, 2, 3, 4, 5, 6}},
        {{0, 0, 7, 7, 7, 7, 7, 7}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ds.Append();
        const uint8_t fixed[5] = {0xFF, 0x00, 0x7F, 0x80, 0};
        ds.FieldByName("B").SetData(fixed);
        ds.FieldByName("V").SetData(c.value.data());
        ds.Post();
        const uint8_t* b = ds.RowAt(ds.rows.size() - 1).data() + ds.DataOffset(0) + 1;
        EXPECT_EQ(std::memcmp(b, fixed, 5), 0);
        const uint8_t* v = ds.RowAt(ds.rows.size() - 1).data() + ds.DataOffset(1) + 1;
        EXPECT_EQ(std::vector<uint8_t>(v, v + 7), c.stored);
        std::vector<uint8_t> back(8, 0xEE);
        ASSERT_TRUE(ds.FieldByName("V").GetData(back.data()));
        EXPECT_EQ(back, c.back);
        uint8_t fixedBack[6];
        fixedBack[5] = 0xEE;
        ASSERT_TRUE(ds.FieldByName("B").GetData(fixedBack));
        EXPECT_EQ(std::memcmp(fixedBack, fixed, 5), 0);
        EXPECT_EQ(fixedBack[5], 0xEE);
    }
}

// ---- names ----

// Names equal when they match after dropping '_': a comparison of its own,
// to see which lookups go through the hook.
int UnderscoreBlind(std::string_view a, std::string_view b) {
    std::string x, y;
    for (char c : a)
        if (c != '_') x += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char c : b)
        if (c != '_') y += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return x.compare(y);
}

struct RestoreNameCompare {
    NameCompareFunc saved = GetNameCompare();
    ~RestoreNameCompare() { SetNameCompare(saved); }
};

TEST(NameCompare, TheBuiltInFoldsAsciiOnlyAndStepsOverDoubleByteCharacters) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"CustNo", "CUSTNO", true},
        {"custno", "CustNo", true},
        {"Cust_No", "CustNo", false},
        {"ID", "ID ", false},
        {"\x83\x61", "\x83\x41", false},            // the trail byte is no letter to fold
        {"\x83\x61x", "\x83\x61X", true},           // the letter after the pair is
        {"\x82\x60", "\x82\x81", false},            // full-width A and a: not ASCII
        {"A\x83", "a\x83", true},                   // a lone lead byte at the end
        {"", "", true},
    };
    RestoreNameCompare restore;
    SetNameCompare(nullptr);
    for (const Case& c : cases) {
        EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(SameName(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
    EXPECT_LT(GetNameCompare()("ABC", "abd"), 0);
    EXPECT_GT(GetNameCompare()("abd", "ABC"), 0);
    EXPECT_LT(GetNameCompare()("AB", "abc"), 0);
}

TEST(NameCompare, EveryLookupOfTheFrameworkGoesThroughTheHook) {
    RestoreNameCompare restore;
    SetNameCompare(&UnderscoreBlind);
    auto ds = People(1);
    ds->GetIndexDefs().Add("BY_NAME", "NAME");
    ds->Open();
    EXPECT_EQ(ds->FindField("N_A_M_E"), &ds->FieldByName("NAME"));
    EXPECT_EQ(ds->GetFieldDefs().IndexOf("I_D"), 0);
    EXPECT_EQ(ds->GetIndexDefs().IndexOf("byname"), 0);
    EXPECT_EQ(ds->Lookup("I_D", {Variant::FromInteger(1)}, "_NAME_").AsAnsiString(), "n1");
    Params params;
    params.ParseSQL("select * from T where ID = :CUST_NO", true);
    EXPECT_NE(params.FindParam("custno"), nullptr);
    Component owner(nullptr);
    Component child(&owner);
    child.SetName("Child_One");
    EXPECT_EQ(owner.FindComponent("CHILDONE"), &child);

    SetNameCompare(nullptr);
    EXPECT_EQ(ds->FindField("N_A_M_E"), nullptr);
    EXPECT_EQ(params.FindParam("custno"), nullptr);
    EXPECT_NE(params.FindParam("cust_no"), nullptr);
}

}  // namespace
