/*
 * Exercises the dataset base class, its fields, bookmarks, data links and parameters against a
 * small table held in memory, so no database is needed. The base class drives the protected
 * overrides: they move a cursor over the rows and copy the row under it into a record buffer,
 * field reads and writes work on that buffer, and a post carries it back to the rows. Cursor
 * position and row keys are the state these steps share, and the cursor has to stand on the right
 * row before a post or delete. The tests set up rows, make public calls and compare the visible
 * record, the stored rows and the logs of what was called.
 */
#include "platform/data/DataSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/DatabaseError.h"
#include "platform/data/Params.h"
#include "platform/os/Exception.h"

namespace {

using namespace platform;

// A dataset over an in-memory array of (ID, NAME) rows. Each row keeps a
// key of its own that serves as the 4-byte bookmark. Buffer layout: ID null
// flag and value, NAME null flag and 11 bytes, key, bookmark flag, then the
// calculated area.
class MemDataSet : public DataSet {
public:
    // The key identifies a row independently of its index, which shifts on insert and delete. An
    // empty optional stands for a null field, which is different from 0 or an empty string.
    struct Row {
        int32_t key;
        std::optional<int32_t> id;
        std::optional<std::string> name;
    };

    // Keys count up from nextKey_, so the first row gets 100, the second 101. The dataset is still
    // closed after construction, whatever rows it holds.
    explicit MemDataSet(std::vector<std::pair<int, std::string>> rows = {}) : DataSet(nullptr) {
        SetName("Mem1");
        for (auto& [id, name] : rows) rows_.push_back({nextKey_++, id, name});
    }
    // Closing has to happen here, while the overrides of this class can still be called; in the
    // base destructor virtual calls no longer reach them.
    ~MemDataSet() override { CloseQuietly(); }

    int RecordCount() override { return Active() ? static_cast<int>(rows_.size()) : 0; }
    int Id() { return FieldByName("ID").AsInteger(); }

    // Returns false for a null value, and also when there is no active record. A null buffer asks
    // just whether the field has a value, without copying it.
    bool GetFieldData(const Field& field, void* buffer) override {
        TRecordBuffer rec = ActiveBuffer();
        if (rec == nullptr) return false;
        // Both kinds of slot begin with a null flag followed by the value. Offsets of calculated
        // fields count from the calculated area, so one with offset 5 has its flag at byte 27 and
        // its value from byte 28.
        const uint8_t* slot = field.Calculated() ? rec + kCalcOffset + field.Offset() : rec + DataOffset(field);
        if (slot[0] == 0) return false;
        if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
        return true;
    }
    // Writes to the active record buffer, not to rows_. The calculating state is let through as
    // well, since that is when an OnCalcFields handler stores its results.
    void SetFieldData(Field& field, const void* buffer) override {
        const TDataSetState s = State();
        if (s != dsEdit && s != dsInsert && s != dsCalcFields) DatabaseError("Dataset not in edit or insert mode", this);
        // Validation comes before the slot is touched, so a value refused with an exception leaves
        // the record as it was.
        if (!field.Calculated()) field.Validate(buffer);
        TRecordBuffer rec = ActiveBuffer();
        uint8_t* slot = field.Calculated() ? rec + kCalcOffset + field.Offset() : rec + DataOffset(field);
        // A null buffer clears the field: the flag becomes 0 and the old value bytes stay behind
        // it, unread.
        slot[0] = buffer != nullptr;
        if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
        // Results stored while calculating are not edits by the user, so no field change is
        // announced for them.
        if (s != dsCalcFields) FieldChanged(&field);
    }

    DataSource* GetDataSource() const override { return master; }

    std::vector<Row> rows_;
    std::vector<std::string> log;
    DataSource* master = nullptr;
    // Makes InternalOpen throw after it has opened the cursor and bound the fields, which leaves
    // the base class something to undo.
    bool failOpen = false;
    bool cursorOpen = false;

protected:
    // The ID slot takes bytes 0 to 4 and the NAME slot 5 to 16, so the key starts at 17, its four
    // bytes end at 20, the flag is byte 21 and the calculated area starts at 22. A change to one
    // field's size moves all that follows it.
    static constexpr int kKeyOffset = 17, kFlagOffset = 21, kCalcOffset = 22;
    // Field numbers follow the order in InternalInitFieldDefs. Whatever is not number 1 is taken
    // for NAME, so a third definition would need its own offset here.
    static int DataOffset(const Field& f) { return f.FieldNo() == 1 ? 0 : 5; }

    void InternalOpen() override {
        log.push_back("open");
        cursorOpen = true;
        // Marking the definitions as out of date has them built anew on each open; the open test
        // expects "fielddefs" in the log right after "open".
        GetFieldDefs().SetUpdated(false);
        CreateFields();
        BindFields(true);
        // The bookmark is the row key, so its size has to match the four bytes copied in
        // GetBookmarkData and SetBookmarkData.
        SetBookmarkSize(4);
        // The cursor starts before the first row, so the first gmNext lands on index 0.
        pos_ = -1;
        if (failOpen) throw Exception("open failed");
    }
    void InternalClose() override {
        log.push_back("close");
        BindFields(false);
        DestroyFields();
        cursorOpen = false;
    }
    bool IsCursorOpen() const override { return cursorOpen; }
    void InternalInitFieldDefs() override {
        log.push_back("fielddefs");
        // Without clearing, a second open would add ID and NAME again to the definitions of the
        // first.
        GetFieldDefs().Clear();
        GetFieldDefs().Add("ID", ftInteger, 0, true);
        GetFieldDefs().Add("NAME", ftString, 10);
    }
    // The trailing parentheses zero the buffer, so its fields start out null. The size depends on
    // the calculated fields: with 15 bytes of them it is 22 + 15 = 37.
    TRecordBuffer AllocRecordBuffer() override { return new uint8_t[static_cast<size_t>(kCalcOffset + CalcFieldsSize())](); }
    void FreeRecordBuffer(TRecordBuffer& buffer) override {
        delete[] buffer;
        buffer = nullptr;
    }
    // Counts the two field slots alone, leaving out the key, bookmark flag and calculated area.
    int RecordSize() const override { return 17; }
    void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, kCalcOffset); }
    void ClearCalcFields(TRecordBuffer buffer) override { std::memset(buffer + kCalcOffset, 0, static_cast<size_t>(CalcFieldsSize())); }

    // Moves the cursor as the mode asks and loads the row it lands on. A move past an end parks
    // pos_ at -1 or n, so turning back finds the end row again: with two rows, gmNext from index 1
    // gives grEOF and pos_ 2, and gmPrior then loads index 1. Other modes reload the current row
    // and give grError when the cursor stands on none.
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
        const int n = static_cast<int>(rows_.size());
        if (mode == gmNext) {
            if (pos_ + 1 >= n) {
                pos_ = n;
                return grEOF;
            }
            ++pos_;
        } else if (mode == gmPrior) {
            if (pos_ - 1 < 0) {
                pos_ = -1;
                return grBOF;
            }
            --pos_;
        } else if (pos_ < 0 || pos_ >= n) {
            return grError;
        }
        const Row& r = rows_[static_cast<size_t>(pos_)];
        // Zeroing first makes absent values null and keeps the name terminated: at most 10 bytes
        // are copied to bytes 6 to 15, so byte 16 stays 0.
        std::memset(buffer, 0, kCalcOffset);
        buffer[0] = r.id.has_value();
        if (r.id) std::memcpy(buffer + 1, &*r.id, 4);
        buffer[5] = r.name.has_value();
        if (r.name) std::memcpy(buffer + 6, r.name->c_str(), std::min<size_t>(r.name->size(), 10));
        std::memcpy(buffer + kKeyOffset, &r.key, 4);
        buffer[kFlagOffset] = bfCurrent;
        // Has to follow the copying above, because the handler reads ID and NAME from this buffer.
        CalculateFields(buffer);
        return grOK;
    }
    void InternalFirst() override { pos_ = -1; }
    void InternalLast() override { pos_ = static_cast<int>(rows_.size()); }
    // Looks the row up by key, as its index may have changed since the bookmark was taken. An
    // unknown key leaves pos_ at the row count, where a read of the current row gives grError and
    // InternalPost appends.
    void InternalGotoBookmark(const uint8_t* bookmark) override {
        int32_t key;
        std::memcpy(&key, bookmark, 4);
        pos_ = static_cast<int>(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i].key == key) pos_ = static_cast<int>(i);
    }
    void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + kKeyOffset); }
    void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override { std::memcpy(data, buffer + kKeyOffset, 4); }
    void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override { std::memcpy(buffer + kKeyOffset, data, 4); }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return static_cast<TBookmarkFlag>(buffer[kFlagOffset]); }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { buffer[kFlagOffset] = flag; }

    void InternalPost() override {
        // The base step runs before rows_ is touched, so an exception from it leaves the stored
        // rows unchanged and the post can be tried again.
        DataSet::InternalPost();
        TRecordBuffer rec = ActiveBuffer();
        Row row{0, std::nullopt, std::nullopt};
        if (rec[0]) {
            int32_t id;
            std::memcpy(&id, rec + 1, 4);
            row.id = id;
        }
        // The string ends at the first zero byte, which the 11-byte slot has room for after ten
        // characters.
        if (rec[5]) row.name = std::string(reinterpret_cast<const char*>(rec + 6));
        // An edited row is replaced in place and keeps its key, so bookmarks to it still work.
        // This relies on pos_ standing on the edited row.
        if (State() == dsEdit) {
            row.key = rows_[static_cast<size_t>(pos_)].key;
            rows_[static_cast<size_t>(pos_)] = row;
            return;
        }
        row.key = nextKey_++;
        // A new row goes to the end unless its flag says otherwise. With bfInserted the buffer's
        // key is that of the row to go before: with keys 100, 101, 102 and key 101 in the buffer,
        // the new row lands at index 1 and the old one moves to 2.
        int at = static_cast<int>(rows_.size());
        if (GetBookmarkFlag(rec) == bfBOF) at = 0;
        if (GetBookmarkFlag(rec) == bfInserted) {
            InternalGotoBookmark(rec + kKeyOffset);
            at = std::min(pos_, static_cast<int>(rows_.size()));
        }
        rows_.insert(rows_.begin() + at, row);
        pos_ = at;
    }
    // Nothing needs undoing here, because edits stay in the record buffer until InternalPost.
    void InternalCancel() override { log.push_back("cancel"); }
    // Needs pos_ on an existing row. Afterwards pos_ is the index of the row that followed, or the
    // row count if the last one went.
    void InternalDelete() override { rows_.erase(rows_.begin() + pos_); }
    void InternalAddRecord(TRecordBuffer, bool) override {}

private:
    // Ranges from -1, before the first row, to rows_.size(), after the last; both ends mean that
    // no row is current.
    int pos_ = -1;
    // Increases with each key handed out, so a deleted row's key is not given to a row posted
    // later and its bookmark cannot find the wrong one.
    int32_t nextKey_ = 100;
};

// Rows(2) gives (1, "n1") and (2, "n2"). In a new MemDataSet the row with ID i therefore has key
// 99 + i.
std::vector<std::pair<int, std::string>> Rows(int n) {
    std::vector<std::pair<int, std::string>> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({i, "n" + std::to_string(i)});
    return rows;
}

// A call that throws nothing yields "(none)", so a comparison with an expected message fails
// readably. Exceptions of other types pass through to the test framework.
std::string ErrorOf(auto&& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(none)";
}

TEST(DataSet, OpenRunsTheStepsInOrderAndAFailedOpenClosesTheCursor) {
    MemDataSet ds(Rows(2));
    ds.BeforeOpen = [](DataSet& d) { static_cast<MemDataSet&>(d).log.push_back("before"); };
    ds.AfterOpen = [](DataSet& d) { static_cast<MemDataSet&>(d).log.push_back("after"); };
    EXPECT_EQ(ds.RecordCount(), 0);
    ds.Open();
    const std::vector<std::string> steps{"before", "open", "fielddefs", "after"};
    EXPECT_EQ(ds.log, steps);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.Id(), 1);
    EXPECT_EQ(ErrorOf([&] { ds.SetBufferCount(0); }), "Mem1: Invalid buffer count 0");
    ds.Close();
    EXPECT_EQ(ds.State(), dsInactive);
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor

    MemDataSet failing(Rows(1));
    failing.failOpen = true;
    EXPECT_THROW(failing.Open(), Exception);
    EXPECT_EQ(failing.State(), dsInactive);
    EXPECT_FALSE(failing.cursorOpen);
    // InternalOpen threw after setting cursorOpen, so the failed open has to run InternalClose
    // before the exception reaches the caller.
    EXPECT_EQ(failing.log.back(), "close");
    EXPECT_EQ(ErrorOf([&] { failing.First(); }), "Mem1: Cannot perform this operation on a closed dataset");
}

TEST(DataSet, BofAndEofFollowTheMoves) {
    struct Case {
        int rows;
        int buffers;
        const char* moves;  // F first, L last, N next, P prior
        int id;             // 0: no current record
        bool bof, eof;
    };
    // Reaching the last row is not yet Eof; it takes one more move that fails. With five rows,
    // "NNNN" stands on 5 with Eof false, and a fifth N stays on 5 and sets it. Bof works the same
    // way going back, while First and Last set their flag at once. The buffer counts vary so that
    // moves stay within the buffered records in some cases and run beyond them in others.
    const Case cases[] = {
        {0, 1, "", 0, true, true},       {0, 1, "N", 0, true, true},     {0, 1, "L", 0, true, true},
        {0, 3, "FP", 0, true, true},     {1, 1, "", 1, true, false},     {1, 1, "N", 1, false, true},
        {1, 1, "NP", 1, true, false},    {3, 1, "N", 2, false, false},   {3, 1, "NNN", 3, false, true},
        {3, 1, "L", 3, false, true},     {3, 1, "LP", 2, false, false},  {3, 1, "LPPP", 1, true, false},
        {3, 1, "P", 1, true, false},     {5, 3, "NNNN", 5, false, false}, {5, 3, "NNNNN", 5, false, true},
        {5, 3, "LPPPP", 1, false, false}, {5, 3, "LPPPPP", 1, true, false}, {5, 3, "NNNNPPPP", 1, false, false},
        {5, 2, "LPNNF", 1, true, false},
    };
    for (const Case& c : cases) {
        MemDataSet ds(Rows(c.rows));
        ds.SetBufferCount(c.buffers);
        ds.Open();
        for (const char* m = c.moves; *m; ++m) {
            switch (*m) {
                case 'F': ds.First(); break;
                case 'L': ds.Last(); break;
                case 'N': ds.Next(); break;
                default: ds.Prior(); break;
            }
        }
        const std::string where = std::to_string(c.rows) + " rows, " + std::to_string(c.buffers) + " buffers, " + c.moves;
        EXPECT_EQ(ds.Bof(), c.bof) << where;
        EXPECT_EQ(ds.Eof(), c.eof) << where;
        EXPECT_EQ(ds.IsEmpty(), c.id == 0) << where;
        // Without a current record there is no ID to compare.
        if (c.id != 0) {
            EXPECT_EQ(ds.Id(), c.id) << where;
        }
    }
}

// A cursor that found nothing is not asked again at that end; rows it has
// later are found by the next move to either end, the ring filled as far
// as it reaches.
TEST(DataSet, AnEmptyEndLeavesNothingBehindForTheRowsThatCome) {
    struct Case {
        int buffers;
        char move;  // F first, L last, R refresh
        int id;
        bool bof, eof;
    };
    // First and Last set the flag of their end, whereas Refresh shows the first row with neither
    // flag set.
    const Case cases[] = {
        {1, 'F', 1, true, false}, {3, 'F', 1, true, false}, {1, 'L', 4, false, true},
        {3, 'L', 4, false, true}, {3, 'R', 1, false, false},
    };
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.buffers) + " buffers, " + c.move;
        MemDataSet ds;
        ds.SetBufferCount(c.buffers);
        ds.Open();
        // Both ends are tried while there are no rows, so the cursor has failed in each direction
        // before any arrive.
        ds.First();
        ds.Last();
        ASSERT_TRUE(ds.IsEmpty()) << where;
        // The rows go straight into the array, so the dataset is not told of them. Their keys 201
        // to 204 lie apart from those counted from 100.
        for (int id = 1; id <= 4; ++id) ds.rows_.push_back({200 + id, id, "n" + std::to_string(id)});
        switch (c.move) {
            case 'F': ds.First(); break;
            case 'L': ds.Last(); break;
            default: ds.Refresh(); break;
        }
        EXPECT_FALSE(ds.IsEmpty()) << where;
        EXPECT_EQ(ds.Id(), c.id) << where;
        EXPECT_EQ(ds.Bof(), c.bof) << where;
        EXPECT_EQ(ds.Eof(), c.eof) << where;
        std::vector<int> walked;
        // A full walk shows that no row is skipped or repeated after the late fill.
        for (ds.First(); !ds.Eof(); ds.Next()) walked.push_back(ds.Id());
        EXPECT_EQ(walked, (std::vector<int>{1, 2, 3, 4})) << where;
    }
}

TEST(DataSet, MoveByCountsTheRecordsItPassed) {
    MemDataSet ds(Rows(5));
    ds.SetBufferCount(2);
    ds.Open();
    EXPECT_EQ(ds.MoveBy(3), 3);
    EXPECT_EQ(ds.Id(), 4);
    // Just one record is left after the fourth, so the result is 1 and not 10. Going back from 5
    // to 1 then gives -4.
    EXPECT_EQ(ds.MoveBy(10), 1);
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.MoveBy(-10), -4);
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.Id(), 1);
}

TEST(DataSet, BookmarksReturnToTheirRecord) {
    MemDataSet ds(Rows(6));
    ds.SetBufferCount(3);
    ds.Open();
    ds.MoveBy(4);
    // Holds key 104, the fifth counted from 100.
    const TBookmark fifth = ds.GetBookmark();
    ASSERT_EQ(fifth.size(), 4u);
    ds.First();
    ds.GotoBookmark(fifth);
    EXPECT_EQ(ds.Id(), 5);
    EXPECT_FALSE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    // Steps to both sides of the jump check that the records buffered around it are its true
    // neighbours.
    ds.Next();
    EXPECT_EQ(ds.Id(), 6);
    ds.Prior();
    ds.Prior();
    EXPECT_EQ(ds.Id(), 4);

    EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
    EXPECT_EQ(ds.CompareBookmarks(fifth, {}), -1);
    EXPECT_EQ(ds.CompareBookmarks({}, fifth), 1);
    EXPECT_EQ(ds.CompareBookmarks(fifth, fifth), 0);
    // A bookmark of the wrong size is refused before the cursor moves, so record 4 stays current.
    EXPECT_EQ(ErrorOf([&] { ds.GotoBookmark({1, 2}); }), "Mem1: Invalid bookmark");
    EXPECT_EQ(ds.Id(), 4);

    ds.GotoBookmark(fifth);
    ds.Delete();
    EXPECT_EQ(ds.Id(), 6);
    EXPECT_THROW(ds.GotoBookmark(fifth), EDatabaseError);  // its record is gone
}

TEST(DataSet, EditPostAndCancelChangeOnlyWhatWasPosted) {
    MemDataSet ds(Rows(3));
    ds.Open();
    ds.Next();
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("NAME").SetAsString("changed");
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.rows_[1].name, "changed");
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed");

    ds.Edit();
    ds.FieldByName("NAME").SetAsString("dropped");
    // The post before left "changed" in rows_; cancelling drops the buffer's "dropped" and shows
    // the stored value again.
    ds.Cancel();
    EXPECT_EQ(ds.rows_[1].name, "changed");
    EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed");
    EXPECT_EQ(ds.Id(), 2);

    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("ID").SetAsInteger(9); }), "Mem1: Dataset not in edit or insert mode");
    // Moving away from a changed record posts it.
    ds.Edit();
    ds.FieldByName("ID").SetAsInteger(20);
    ds.Next();
    EXPECT_EQ(ds.rows_[1].id, 20);
    EXPECT_EQ(ds.Id(), 3);
}

TEST(DataSet, InsertAndAppendPlaceTheNewRecordAndRequiredFieldsHoldThePost) {
    MemDataSet ds(Rows(3));
    ds.SetBufferCount(2);
    ds.Open();
    ds.Next();
    // The new record goes before the current one, so posting it while on ID 2 gives the order 1,
    // 15, 2, 3.
    ds.Insert();
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_FALSE(ds.IsEmpty());
    ds.FieldByName("NAME").SetAsString("new");
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Mem1: Field 'ID' must have a value");
    EXPECT_EQ(ds.State(), dsInsert);  // the post can be repeated
    ds.FieldByName("ID").SetAsInteger(15);
    ds.Post();
    ASSERT_EQ(ds.rows_.size(), 4u);
    EXPECT_EQ(ds.rows_[1].id, 15);
    EXPECT_EQ(ds.Id(), 15);
    ds.Next();
    EXPECT_EQ(ds.Id(), 2);

    ds.Append();
    ds.FieldByName("ID").SetAsInteger(99);
    ds.Post();
    EXPECT_EQ(ds.rows_.back().id, 99);
    EXPECT_EQ(ds.Id(), 99);
    ds.Next();
    EXPECT_TRUE(ds.Eof());

    // Cancelling an insert returns to the record that was current.
    ds.First();
    ds.Next();
    ds.Insert();
    ds.Cancel();
    EXPECT_EQ(ds.Id(), 15);
    EXPECT_EQ(ds.rows_.size(), 5u);
}

// A dataset whose bookmarks are Width bytes: the row's key, then bytes of a
// pattern; the bookmark Insert hands the new record is kept as given.
class WideBookmarks : public MemDataSet {
public:
    WideBookmarks(std::vector<std::pair<int, std::string>> rows, int width)
        : MemDataSet(std::move(rows)), width_(width) {}
    // One entry for each SetBookmarkData call, in call order.
    std::vector<std::vector<uint8_t>> handed;

protected:
    void InternalOpen() override {
        MemDataSet::InternalOpen();
        // Has to come after the base call, which sets the size to 4.
        SetBookmarkSize(width_);
    }
    void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override {
        MemDataSet::GetBookmarkData(buffer, data);
        // The base call fills the first four bytes with the key. The rest depend on their
        // position, byte 4 being 0xA4, so a shortened or shifted copy shows up in a comparison.
        for (int i = 4; i < width_; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    }
    void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override {
        // The full width is kept here because the record buffer has room for the four key bytes
        // alone.
        handed.emplace_back(data, data + width_);
        MemDataSet::SetBookmarkData(buffer, data);
    }

private:
    int width_;
};

// Insert hands the new record the whole bookmark of the record it goes
// before, however wide, and the post places it there.
TEST(DataSet, InsertHandsTheNewRecordTheWholeBookmarkOfTheCurrentOne) {
    for (int width : {4, 32, 33, 80}) {
        SCOPED_TRACE(width);
        WideBookmarks ds(Rows(3), width);
        ds.Open();
        ds.Next();
        const TBookmark current = ds.GetBookmark();
        ASSERT_EQ(current.size(), static_cast<size_t>(width));
        ds.Insert();
        // Open and Next hand over no bookmark, so the single entry comes from Insert.
        ASSERT_EQ(ds.handed.size(), 1u);
        EXPECT_EQ(ds.handed[0], current);
        ds.FieldByName("ID").SetAsInteger(15);
        ds.Post();
        EXPECT_EQ(ds.rows_[1].id, 15);
        ds.Next();
        EXPECT_EQ(ds.Id(), 2);
    }
}

TEST(DataSet, DeletingTheLastRecordsLeavesAnEmptyDataset) {
    MemDataSet ds(Rows(2));
    ds.Open();
    ds.Last();
    // No row follows the deleted one, so the record before it becomes current.
    ds.Delete();
    EXPECT_EQ(ds.Id(), 1);
    ds.Delete();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Bof());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ErrorOf([&] { ds.Delete(); }), "Mem1: Cannot perform this operation on an empty dataset");
    ds.Edit();  // an empty dataset edits by appending
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldByName("ID").SetAsInteger(7);
    // With no rows, each branch of InternalPost arrives at index 0.
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.Id(), 7);
}

TEST(DataSet, FieldsComeFromTheDefinitionsAndCalculatedOnesHaveTheirOwnSlots) {
    MemDataSet ds(Rows(2));
    Field& twice = ds.AddCalculatedField("TWICE", ftInteger);
    Field& label = ds.AddCalculatedField("LABEL", ftString, 8);
    ds.OnCalcFields = [](DataSet& d) {
        d.FieldByName("TWICE").SetAsInteger(d.FieldByName("ID").AsInteger() * 2);
        d.FieldByName("LABEL").SetAsString("#" + d.FieldByName("NAME").AsString());
    };
    ds.Open();
    // The two defined fields come first, although the calculated ones were added before the open.
    ASSERT_EQ(ds.FieldCount(), 4);
    EXPECT_EQ(ds.Fields(0).FieldName(), "ID");
    EXPECT_EQ(ds.Fields(0).FieldNo(), 1);
    EXPECT_EQ(ds.Fields(1).FieldNo(), 2);
    EXPECT_TRUE(ds.Fields(0).Required());
    EXPECT_EQ(twice.Offset(), 0);
    EXPECT_EQ(label.Offset(), 5);
    // TWICE takes a flag and 4 bytes; LABEL takes a flag, 8 characters and a terminator.
    EXPECT_EQ(ds.CalcFieldsSize(), 5 + 10);
    EXPECT_EQ(twice.AsInteger(), 2);
    EXPECT_EQ(label.AsString(), "#n1");
    ds.Next();
    EXPECT_EQ(twice.AsInteger(), 4);
    // Field names are found whatever their case.
    EXPECT_EQ(&ds.FieldByName("name"), &ds.Fields(1));
    EXPECT_EQ(ds.FindField("NONE"), nullptr);
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName("NONE"); }), "Mem1: Field 'NONE' not found");
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 2);  // the calculated fields stay
}

// Opened again, the dataset takes back its data fields reset to what a new
// field has, still ahead of the calculated ones, which keep their slots.
TEST(DataSet, ReopenedDataFieldsComeBackAsNewAheadOfTheCalculatedOnes) {
    MemDataSet ds(Rows(2));
    Field& twice = ds.AddCalculatedField("TWICE", ftInteger);
    ds.OnCalcFields = [](DataSet& d) { d.FieldByName("TWICE").SetAsInteger(d.FieldByName("ID").AsInteger() * 2); };
    ds.Open();
    // The pointer is kept across the close to show that the reopened dataset uses the same field
    // object, not a new one at its place.
    Field* id = &ds.Fields(0);
    id->SetDisplayLabel("Key");
    id->SetRequired(false);
    id->SetReadOnly(true);
    ds.Close();
    ds.Open();
    ASSERT_EQ(ds.FieldCount(), 3);
    EXPECT_EQ(&ds.Fields(0), id);
    EXPECT_EQ(ds.Fields(1).FieldName(), "NAME");
    EXPECT_EQ(&ds.Fields(2), &twice);
    EXPECT_EQ(id->DisplayName(), "ID");
    // Required is true again because the definition of ID says so, not because the earlier setting
    // was kept.
    EXPECT_TRUE(id->Required());
    EXPECT_FALSE(id->ReadOnly());
    EXPECT_EQ(twice.Offset(), 0);
    ds.Next();
    EXPECT_EQ(id->AsInteger(), 2);
    EXPECT_EQ(twice.AsInteger(), 4);
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 1);
}

TEST(Param, AssignFieldTakesTheNameTypeAndValueOfTheActiveRecord) {
    MemDataSet ds(Rows(2));
    ds.Open();
    ds.Next();
    Param param;
    param.AssignField(ds.FieldByName("NAME"));
    EXPECT_EQ(param.Name(), "NAME");
    EXPECT_EQ(param.DataType(), ftString);
    EXPECT_EQ(param.AsString(), "n2");
    EXPECT_TRUE(param.Bound());
    ds.Edit();
    ds.FieldByName("NAME").Clear();
    // The edit has not been posted, so the null comes from the record buffer while the stored row
    // still holds "n2".
    param.AssignField(ds.FieldByName("NAME"));
    EXPECT_TRUE(param.IsNull());
}

// Records what a link hears.
class ProbeLink : public DataLink {
public:
    std::vector<std::string> heard;

protected:
    void ActiveChanged() override { heard.push_back(Active() ? "active" : "inactive"); }
    void EditingChanged() override { heard.push_back("editing"); }
    // A null field is recorded as "record " with no name after it.
    void RecordChanged(const Field* field) override { heard.push_back("record " + (field ? field->FieldName() : "")); }
    void DataSetChanged() override { heard.push_back("dataset"); }
    void DataSetScrolled(int distance) override { heard.push_back("scroll " + std::to_string(distance)); }
    void CheckBrowseMode() override { heard.push_back("browse"); }
};

TEST(DataLink, FollowsTheDatasetsStateRecordsAndFields) {
    MemDataSet ds(Rows(3));
    DataSource source(nullptr);
    ProbeLink link;
    link.SetDataSource(&source);
    source.SetDataSet(&ds);
    EXPECT_FALSE(link.Active());
    ds.Open();
    ds.Next();
    ds.Edit();
    ds.FieldByName("NAME").SetAsString("x");
    ds.Post();
    ds.Last();
    ds.Close();
    // Open gives "active"; Next gives "browse" and "scroll 1"; Edit gives "editing"; the
    // assignment gives "record NAME"; Post gives "editing" and "dataset"; Last gives "browse" and
    // "dataset"; Close gives "inactive".
    const std::vector<std::string> expected{"active", "browse", "scroll 1", "editing", "record NAME",
                                            "editing", "dataset", "browse", "dataset", "inactive"};
    EXPECT_EQ(link.heard, expected);

    // Disabled controls hear nothing, then one dataset change.
    ds.Open();
    link.heard.clear();
    ds.DisableControls();
    // Disabling is counted: after two calls the first EnableControls still leaves the link silent,
    // and the second brings the single notice.
    ds.DisableControls();
    ds.Next();
    ds.EnableControls();
    ds.Next();
    EXPECT_TRUE(link.heard.empty());
    ds.EnableControls();
    EXPECT_EQ(link.heard, std::vector<std::string>{"dataset"});
    link.heard.clear();
    // The dataset stays open; disabling the source is enough to make its link inactive.
    source.SetEnabled(false);
    EXPECT_EQ(link.heard, std::vector<std::string>{"inactive"});
}

TEST(DataLink, ASourceOutlivingItsDatasetForgetsIt) {
    DataSource source(nullptr);
    ProbeLink link;
    link.SetDataSource(&source);
    {
        MemDataSet ds(Rows(1));
        source.SetDataSet(&ds);
        ds.Open();
        EXPECT_TRUE(link.Active());
    }
    // The dataset was destroyed at the end of the block above, so the source must have dropped its
    // pointer by now.
    EXPECT_EQ(source.GetDataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(source.State(), dsInactive);
}

TEST(MasterDataLink, TellsTheDetailWhenItsMasterFieldsChange) {
    MemDataSet master(Rows(3));
    MemDataSet detail(Rows(2));
    DataSource masterSource(nullptr);
    masterSource.SetDataSet(&master);
    MasterDataLink link(&detail);
    std::vector<int> seen;
    // Reads the master at the moment of the notice, so seen records the value the detail would
    // use.
    link.OnMasterChange = [&] { seen.push_back(master.Id()); };
    link.SetDataSource(&masterSource);
    link.SetFieldNames("ID");
    detail.Open();
    master.Open();
    ASSERT_EQ(link.Fields().size(), 1u);
    EXPECT_EQ(link.Fields()[0], &master.FieldByName("ID"));
    master.Next();
    master.Edit();
    master.FieldByName("NAME").SetAsString("other");  // not a master field
    master.FieldByName("ID").SetAsInteger(20);
    master.Post();
    // Opening gives 1, Next gives 2, the change of ID gives 20 and the post gives 20 again. Edit
    // and the change of NAME add nothing.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 20, 20}));

    // One unknown name fails the whole list, and ID is not kept either.
    EXPECT_THROW(link.SetFieldNames("ID;NOPE"), EDatabaseError);
    EXPECT_TRUE(link.Fields().empty());
}

TEST(DataSet, IsLinkedToFindsACircleOfMasters) {
    MemDataSet a, b, c;
    DataSource sa(nullptr), sb(nullptr), sc(nullptr);
    sa.SetDataSet(&a);
    sb.SetDataSet(&b);
    sc.SetDataSet(&c);
    b.master = &sa;  // b is a detail of a, c of b
    c.master = &sb;
    // The search goes from c through sb to b and through sa to a, which is the dataset asked
    // about. From sa it stops at a, which has no master, so c is not found there.
    EXPECT_TRUE(a.IsLinkedTo(&sc));   // making a a detail of c would close a circle
    EXPECT_TRUE(a.IsLinkedTo(&sa));
    EXPECT_FALSE(c.IsLinkedTo(&sa));
    EXPECT_FALSE(a.IsLinkedTo(nullptr));
}

}  // namespace
