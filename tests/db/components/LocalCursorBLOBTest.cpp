// The local cursor's BLOB streams (opening, conflicts, read-only streams,
// closing into the record buffer, clearing the list), copying a field value
// into another cursor, filters, DISTINCT, index lookup and searching.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "SharedTableStandIn.h"
#include "db/foundation/QVNException.h"

using namespace comptest;

namespace {

// Visible field numbers of T count from 0, so the table's three fields are 0 to 2 and 3 is the
// first number out of range.
constexpr int32_t kId = 0, kName = 1, kDoc = 2;

// Gives each test a session with an empty table T. The fixtures derived from it call its SetUp
// before opening their cursors and its TearDown after closing them, because the cursors work on
// this session.
class LocalCursorBLOB : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        session = Connect("MEMORY");
        CreateStandardTable(*session, "T");
    }
    void TearDown() override {
        session.reset();
        ComponentsTest::TearDown();
    }

    // The assertion ends just this helper, not the test that called it: a null stream is recorded
    // as a failure, nothing is written, and the test goes on. ASSERT macros also need a function
    // returning void.
    static void Write(TQVNStream* stream, const std::string& text) {
        ASSERT_NE(stream, nullptr);
        stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    }
    // A null stream gives "<nil>", so a test can tell it from an empty value, which gives "". The
    // seek makes the result independent of the stream's current position.
    static std::string ReadAll(TQVNStream* stream) {
        if (!stream) return "<nil>";
        std::string text(static_cast<size_t>(stream->GetSize()), '\0');
        stream->Seek(0, platform::SeekOrigin::Beginning);
        if (!text.empty()) stream->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
        return text;
    }
    // Inserts a record whose DOC holds text.
    static void InsertWithDoc(OpenCursor& cursor, int32_t id, const std::string& text) {
        // The order matters. A fresh record must exist before its fields are set, and the stream
        // must be closed before the post, since the close is what moves the written text into the
        // record buffer that the post stores.
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        cursor.SetInt(kId, id);
        Write(cursor->InternalCreateBlobStream(true, false, kDoc, bomWrite, false), text);
        cursor->InternalCloseBLOB(kDoc);
        cursor->InternalPost(true);
        ASSERT_EQ(cursor->FErrorCode, 0);
    }
    // The text is copied out before the field is closed, because the close frees the stream.
    // Closing here also leaves no entry of this reader in FBLOBStreams, which some tests check
    // afterwards.
    static std::string Doc(OpenCursor& cursor) {
        TQVNStream* stream = cursor->InternalCreateBlobStream(false, false, kDoc, bomRead, true);
        const std::string text = ReadAll(stream);
        cursor->InternalCloseBLOB(kDoc);
        return text;
    }

    std::unique_ptr<TQVNLocalSession> session;
};

TEST_F(LocalCursorBLOB, AWriterClosedIntoTheRecordIsStoredByThePost) {
    OpenCursor cursor(*session, "T");
    InsertWithDoc(cursor, 1, "hello blob");
    ASSERT_TRUE(cursor.Find(1));
    EXPECT_EQ(Doc(cursor), "hello blob");
    // Both the writer from the insert and the reader opened by Doc have been closed by now, so an
    // entry left here would mean a close forgot its stream.
    EXPECT_TRUE(cursor->FBLOBStreams.empty());
}

TEST_F(LocalCursorBLOB, OnlyWritersConflict) {
    OpenCursor cursor(*session, "T");
    InsertWithDoc(cursor, 1, "x");
    ASSERT_TRUE(cursor.Find(1));
    // This writer stays open and unwritten for the rest of the test. The requests below meet it on
    // the same field.
    TQVNStream* writer = cursor->InternalCreateBlobStream(false, true, kDoc, bomReadWrite, false);
    ASSERT_NE(writer, nullptr);
    std::string message;
    // A second writer on the field raises, even though its mode (bomWrite) differs from that of
    // the first (bomReadWrite).
    EXPECT_EQ(NativeErrorOf([&] { cursor->InternalCreateBlobStream(false, true, kDoc, bomWrite, false); }, &message),
              10115);
    EXPECT_NE(message.find("BLOB field already opened. FieldNo = 2, FieldName = DOC"), std::string::npos);
    // A reader may join the open writer. It still sees "x", since the writer has written nothing.
    TQVNStream* reader = cursor->InternalCreateBlobStream(false, false, kDoc, bomRead, false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAll(reader), "x");
    // One writer plus one reader: the refused second writer must not have left an entry behind.
    EXPECT_EQ(cursor->FBLOBStreams.size(), 2u);
    // Closing the field closes both streams.
    cursor->InternalCloseBLOB(kDoc);
    EXPECT_TRUE(cursor->FBLOBStreams.empty());
}

TEST_F(LocalCursorBLOB, AReadStreamRefusesWritesAndResizes) {
    OpenCursor cursor(*session, "T");
    InsertWithDoc(cursor, 1, "abc");
    ASSERT_TRUE(cursor.Find(1));
    TQVNStream* reader = cursor->InternalCreateBlobStream(false, false, kDoc, bomRead, false);
    std::string message;
    // The write gives 10115, the code a second writer on a field also gets, so the message has to
    // be checked to tell the two cases apart. Resizing has its own code, 10116, with the same
    // message.
    EXPECT_EQ(NativeErrorOf([&] { reader->WriteBuffer("z", 1); }, &message), 10115);
    EXPECT_NE(message.find("Cannot write to read only stream"), std::string::npos);
    EXPECT_EQ(NativeErrorOf([&] { reader->SetSize(0); }, &message), 10116);
    EXPECT_NE(message.find("Cannot write to read only stream"), std::string::npos);
    // The refused calls must leave the stream as it was: full value, and not marked as modified.
    EXPECT_EQ(ReadAll(reader), "abc");
    EXPECT_FALSE(reader->Modified());
}

// One bad field number. The name becomes the end of the generated test's name, so it has to be
// unique within the suite and made of letters and digits.
struct FieldNoCase {
    const char* name;
    int32_t fieldNo;
};

// WithParamInterface adds GetParam to a fixture that is already a test class, so these cases reuse
// the session, the table and the helpers above.
class BLOBFieldNumbers : public LocalCursorBLOB, public ::testing::WithParamInterface<FieldNoCase> {};

TEST_P(BLOBFieldNumbers, OutsideTheVisibleFieldsRaiseTheSameError) {
    OpenCursor cursor(*session, "T");
    const int32_t fieldNo = GetParam().fieldNo;
    std::string message;
    // The number is checked before a stream is recorded: the list is still empty at the end of the
    // test. The message quotes the number as passed, negative ones included.
    EXPECT_EQ(NativeErrorOf([&] { cursor->InternalCreateBlobStream(true, false, fieldNo, bomWrite, false); },
                            &message),
              10110);
    EXPECT_NE(message.find("Invalid field number - FieldNo = " + std::to_string(fieldNo) + ", FieldCount = 3"),
              std::string::npos);
    // Closing checks the number too and raises a code of its own, instead of quietly finding
    // nothing to close.
    EXPECT_EQ(NativeErrorOf([&] { cursor->InternalCloseBLOB(fieldNo); }), 10118);
    EXPECT_TRUE(cursor->FBLOBStreams.empty());
}

// The valid numbers are 0 to 2, so -1 and 3 test the two edges, and -100000 and 40 test values far
// beyond them.
INSTANTIATE_TEST_SUITE_P(Cases, BLOBFieldNumbers,
                         ::testing::Values(FieldNoCase{"Negative", -1}, FieldNoCase{"FarNegative", -100000},
                                           FieldNoCase{"Count", 3}, FieldNoCase{"Beyond", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dataset's stream over a cursor stream: it unlinks itself and closes
// its field through the cursor when freed, as the dataset does.
class DatasetStream : public TQVNStream {
public:
    // Links itself to the cursor's entry. The tests create these objects with new and never delete
    // them: the cursor frees them while it clears its streams. The counter is held by reference,
    // so the stream has to be freed before the test's local variable goes out of scope.
    DatasetStream(TQVNLocalCursor& cursor, TQVNLocalBLOBStream& entry, int32_t fieldNo, int& freed)
        : FCursor(cursor), FEntry(&entry), FFieldNo(fieldNo), FFreed(freed) {
        entry.SetUserBLOBStream(this);
    }
    // Unlinking comes before the close, so that the close does not find this half-destroyed object
    // still attached to the entry. The close can free the entry itself, so FEntry must not be
    // touched after it. The comparison with this keeps the destructor from detaching another
    // stream that has taken its place.
    ~DatasetStream() override {
        ++FFreed;
        if (FEntry->UserBLOBStream() == this) FEntry->SetUserBLOBStream(nullptr);
        FCursor.InternalCloseBLOB(FFieldNo);
    }
    // No data passes through this stream. The tests write through the cursor's own streams and use
    // this one to count how often it is freed.
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, platform::SeekOrigin) override { return 0; }
    int64_t GetSize() override { return 0; }
    void SetSize(int64_t) override {}

private:
    TQVNLocalCursor& FCursor;
    // Not owned. It points to an entry of the cursor's list and is valid until the field is
    // closed.
    TQVNLocalBLOBStream* FEntry;
    int32_t FFieldNo;
    int& FFreed;
};

TEST_F(LocalCursorBLOB, ClearingStreamsWithoutADatasetStreamEndsAndStoresTheWriter) {
    OpenCursor cursor(*session, "T");
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    cursor.SetInt(kId, 1);
    Write(cursor->InternalCreateBlobStream(true, false, kDoc, bomWrite, false), "written");
    // A reader beside the open writer, so that the clearing below has one stream of each kind to
    // remove.
    cursor->InternalCreateBlobStream(true, false, kDoc, bomRead, false);
    ASSERT_EQ(cursor->FBLOBStreams.size(), 2u);
    // The writer has not been closed by InternalCloseBLOB, so the clearing itself must put its
    // text into the record. Otherwise the post below would store a record without "written". With
    // false, the reader goes as well.
    cursor->ClearBLOBStreams(false);
    EXPECT_TRUE(cursor->FBLOBStreams.empty());
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->FErrorCode, 0);
    ASSERT_TRUE(cursor.Find(1));
    EXPECT_EQ(Doc(cursor), "written");
}

TEST_F(LocalCursorBLOB, ClearingWriteOnlyLeavesReadersAndFreesEachDatasetStreamOnce) {
    // Two BLOB fields are needed here, because closing works by field: one has a writer and a
    // reader, the other a reader alone.
    CreateTable(*session, "B", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
        AddField(f, "ID", aftInteger);
        AddField(f, "A", aftBlob);
        AddField(f, "B", aftMemo);
    });
    OpenCursor cursor(*session, "B");
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    int freed = 0;
    // The cast is needed because InternalCreateBlobStream returns the general stream type, while a
    // dataset stream is linked to the cursor's own BLOB stream class.
    auto* writerA =
        static_cast<TQVNLocalBLOBStream*>(cursor->InternalCreateBlobStream(true, false, 1, bomWrite, false));
    auto* readerA = static_cast<TQVNLocalBLOBStream*>(cursor->InternalCreateBlobStream(true, false, 1, bomRead, false));
    auto* readerB = static_cast<TQVNLocalBLOBStream*>(cursor->InternalCreateBlobStream(true, false, 2, bomRead, false));
    new DatasetStream(*cursor, *writerA, 1, freed);
    new DatasetStream(*cursor, *readerA, 1, freed);
    new DatasetStream(*cursor, *readerB, 2, freed);
    // With true, the clearing picks its fields by their writers. It reaches writerA, whose dataset
    // stream closes field 1 in its destructor, and that takes readerA along. Field 2 has no writer
    // and is left alone.
    cursor->ClearBLOBStreams(true);
    // The writer's field closed, its reader with it; the other field stays.
    EXPECT_EQ(freed, 2);
    ASSERT_EQ(cursor->FBLOBStreams.size(), 1u);
    // Comparing the pointers shows that the entry left is the original reader of field 2 and not a
    // new one.
    EXPECT_EQ(cursor->FBLOBStreams[0].get(), readerB);
    cursor->ClearBLOBStreams(false);
    // Three dataset streams were made and three were freed. A higher count would mean that the
    // clearing and the destructors' own closes had freed one of them twice.
    EXPECT_EQ(freed, 3);
    EXPECT_TRUE(cursor->FBLOBStreams.empty());
}

TEST_F(LocalCursorBLOB, CloseTableClosesOpenStreams) {
    OpenCursor cursor(*session, "T");
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    int freed = 0;
    auto* writer =
        static_cast<TQVNLocalBLOBStream*>(cursor->InternalCreateBlobStream(true, false, kDoc, bomWrite, false));
    new DatasetStream(*cursor, *writer, kDoc, freed);
    // This reader has no dataset stream, so CloseTable has to deal with a linked and an unlinked
    // stream on the same field.
    cursor->InternalCreateBlobStream(true, false, kDoc, bomRead, false);
    cursor->CloseTable();
    EXPECT_EQ(freed, 1);
    EXPECT_TRUE(cursor->FBLOBStreams.empty());
    EXPECT_FALSE(cursor->FIsOpen);
}

// A reader in a database other processes share sees the stored record.
class SharedBLOBRead : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        database = InstallSharedMemoryDatabase();
        database->SetMultiUser(true);
        session = Connect("MEMORY", "", true);
        CreateStandardTable(*session, "T");
    }
    void TearDown() override {
        session.reset();
        ComponentsTest::TearDown();
    }
    // Used to read the log of lock calls. The fixture does not delete it.
    SharedMemoryDatabase* database = nullptr;
    std::unique_ptr<TQVNLocalSession> session;
};

TEST_F(SharedBLOBRead, AReaderReReadsTheRecordAndGetsNilWhenItIsGone) {
    // Both cursors belong to one session. The second plays the part of another process that
    // changes the record behind the first one's back.
    OpenCursor mine(*session, "T");
    OpenCursor other(*session, "T");
    mine->InternalInitRecord(mine->FCurrentRecordBuffer, true);
    mine.SetInt(kId, 1);
    TQVNStream* w = mine->InternalCreateBlobStream(true, false, kDoc, bomWrite, false);
    w->WriteBuffer("old", 3);
    mine->InternalCloseBLOB(kDoc);
    mine->InternalPost(true);
    ASSERT_EQ(mine->FErrorCode, 0);
    // From here on the buffer of mine holds the record with "old". It is not fetched again before
    // the reader is opened.
    ASSERT_TRUE(mine.Find(1));

    // The other cursor replaces the stored value.
    ASSERT_TRUE(other.Find(1));
    other.BeginEdit();
    TQVNStream* ow = other->InternalCreateBlobStream(false, true, kDoc, bomWrite, false);
    ow->WriteBuffer("new!", 4);
    other->InternalCloseBLOB(kDoc);
    other->InternalPost(false);
    ASSERT_EQ(other->FErrorCode, 0);

    // Drops the lock calls made by the posts, so that the comparison below sees those of the
    // reader alone.
    database->log.clear();
    // The reader must give "new!", which can't come from the buffer of mine: the record is read
    // again from the table when the stream is opened.
    TQVNStream* reader = mine->InternalCreateBlobStream(false, false, kDoc, bomRead, true);
    ASSERT_NE(reader, nullptr);
    std::string text(static_cast<size_t>(reader->GetSize()), '\0');
    reader->ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(text, "new!");
    // The S lock is already released although the reader is still open, so it covers the reading
    // of the record and not the life of the stream.
    EXPECT_EQ(database->log, (std::vector<std::string>{"lock S 2250x40", "unlock S"}));
    mine->InternalCloseBLOB(kDoc);

    ASSERT_TRUE(other.Find(1));
    other->InternalDelete();
    ASSERT_EQ(other->FErrorCode, 0);
    // A deleted record gives a null stream and no exception, so callers have to test the result
    // before using it.
    EXPECT_EQ(mine->InternalCreateBlobStream(false, false, kDoc, bomRead, true), nullptr);
    // Without the lock no stream either.
    static_cast<SharedMemoryTable*>(mine->TableData())->refusedTableLocks = {ltS};
    // The lock is asked for here even though this is a writer for a new record.
    EXPECT_EQ(mine->InternalCreateBlobStream(true, false, kDoc, bomWrite, false), nullptr);
    EXPECT_TRUE(mine->FBLOBStreams.empty());
}

// ---- copying a field value ----

class CopyFieldValue : public LocalCursorBLOB {
protected:
    void SetUp() override {
        LocalCursorBLOB::SetUp();
        CreateTable(*session, "DEST", [](TQVNFieldDefs& f, TQVNIndexDefs&, TQVNConstraintDefs&) {
            AddField(f, "I", aftInteger);
            AddField(f, "S", aftString, 20);
            AddField(f, "B", aftBlob);
            AddField(f, "V", aftString, 40);
        });
        source = std::make_unique<OpenCursor>(*session, "T");
        InsertWithDoc(*source, 7, "blob text");
        ASSERT_TRUE(source->Find(7));
        dest = std::make_unique<OpenCursor>(*session, "DEST");
        (*dest)->InternalInitRecord((*dest)->FCurrentRecordBuffer, true);
    }
    void TearDown() override {
        // The cursors go before the base class ends the session they were opened on.
        dest.reset();
        source.reset();
        LocalCursorBLOB::TearDown();
    }
    // Stores the destination record and reads it back.
    void PostDest() {
        (*dest)->InternalPost(true);
        ASSERT_EQ((*dest)->FErrorCode, 0);
        // Fetching the current record again makes the following checks look at what was stored,
        // not at what the test left in the buffer.
        ASSERT_EQ(dest->Fetch(grmCurrent), grrOK);
    }
    std::unique_ptr<OpenCursor> source;
    std::unique_ptr<OpenCursor> dest;
};

TEST_F(CopyFieldValue, NullSameTypeConversionAndDirectBLOB) {
    OpenCursor& s = *source;
    OpenCursor& d = *dest;
    // The arguments are the source field, whether to copy directly, the destination field and the
    // destination cursor.
    s->CopyFieldValue(kName, false, 1, *d);  // NAME is NULL
    EXPECT_TRUE(d.IsNull(1));
    // Changes the source's buffer without a post. The copies below still see "42", so they take
    // the value from the buffer and not from the table.
    s.SetText(kName, "42");
    s->CopyFieldValue(kName, true, 1, *d);  // same type and size: the bytes
    EXPECT_EQ(d.Text(1), "42");
    // Without the direct flag the value is converted to the destination's type, here the text "42"
    // to the number 42.
    s->CopyFieldValue(kName, false, 0, *d);  // a string into an integer
    EXPECT_EQ(d.Int(0), 42);
    s->CopyFieldValue(kDoc, false, 2, *d);  // BLOB into BLOB
    PostDest();
    TQVNStream* stream = d->InternalCreateBlobStream(false, false, 2, bomRead, false);
    EXPECT_EQ(ReadAll(stream), "blob text");
    d->InternalCloseBLOB(2);
}

TEST_F(CopyFieldValue, ABLOBIntoAStringFieldGivesItsText) {
    OpenCursor& d = *dest;
    (*source)->CopyFieldValue(kDoc, false, 3, *d);
    // The text is in the destination's buffer at once, with no post in between, and the BLOB field
    // B next to it stays untouched.
    EXPECT_EQ(d.Text(3), "blob text");
    EXPECT_TRUE(d.IsNull(2));
}

TEST_F(CopyFieldValue, ABLOBIntoAProjectedDestinationReachesTheFieldShown) {
    OpenCursor& d = *dest;
    // The projection changes both the order and the number of the fields: visible 0 is B (table
    // field 2) and visible 1 is I (table field 0).
    d->ApplyProjection({"B", "I"}, {"", ""});
    // Visible field 0 shows table field 2 (B): the integer I must stay NULL.
    (*source)->CopyFieldValue(kDoc, false, 0, *d);
    // This looks at I, table field 0, while the stream opened below reaches B by its visible
    // number 0.
    EXPECT_TRUE(d.IsNull(0));
    PostDest();
    EXPECT_TRUE(d.IsNull(0));
    TQVNStream* stream = d->InternalCreateBlobStream(false, false, 0, bomRead, false);
    EXPECT_EQ(ReadAll(stream), "blob text");
    d->InternalCloseBLOB(0);
}

TEST_F(CopyFieldValue, FieldNumbersOutsideTheListsRaise) {
    OpenCursor& s = *source;
    OpenCursor& d = *dest;
    std::string message;
    // A bad source field gives 10501 and a bad destination field 10502, each message quoting the
    // count of its own list. T has 3 fields and DEST has 4, so 3 and 4 are the first numbers out
    // of range.
    EXPECT_EQ(NativeErrorOf([&] { s->CopyFieldValue(3, false, 0, *d); }, &message), 10501);
    EXPECT_NE(message.find("FieldNo = 3, FieldCount = 3"), std::string::npos);
    // The source number is checked for a direct copy too.
    EXPECT_EQ(NativeErrorOf([&] { s->CopyFieldValue(-1, true, 0, *d); }), 10501);
    EXPECT_EQ(NativeErrorOf([&] { s->CopyFieldValue(0, false, 4, *d); }, &message), 10502);
    EXPECT_NE(message.find("FieldNo = 4, FieldCount = 4"), std::string::npos);
    EXPECT_EQ(NativeErrorOf([&] { s->CopyFieldValue(0, false, -2, *d); }), 10502);
}

// ---- filters, DISTINCT and searching ----

class LocalCursorSearch : public LocalCursorBLOB {
protected:
    void SetUp() override {
        LocalCursorBLOB::SetUp();
        cursor = std::make_unique<OpenCursor>(*session, "T");
        // The names are b, a, b: three records but two distinct names, which the DISTINCT test
        // relies on.
        for (auto [id, name] : {std::pair{1, "b"}, std::pair{2, "a"}, std::pair{3, "b"}})
            ASSERT_EQ(cursor->Insert(id, name), 0);
    }
    void TearDown() override {
        cursor.reset();
        LocalCursorBLOB::TearDown();
    }
    // Stands in for the expression services. Its matches follow log.wanted, the ID of the record
    // to accept, and not the filter text, so a test has to set wanted along with each text.
    StandInServices services;
    std::unique_ptr<OpenCursor> cursor;
};

TEST_F(LocalCursorSearch, FiltersRestrictTheViewUntilDeactivated) {
    OpenCursor& c = *cursor;
    services.log.wanted = 2;
    c->ActivateFilters("ID = 2", false, false);
    EXPECT_EQ(services.log.lastText, "ID = 2");
    EXPECT_NE(c->FFilterExpression, nullptr);
    EXPECT_EQ(c.Ids(), std::vector<int32_t>{2});
    // The record count follows the filter as well, not the three records stored.
    EXPECT_EQ(c->GetRecordCount(), 1);
    // A new filter replaces the old one and the view is worked out again.
    services.log.wanted = 3;
    c->ActivateFilters("ID = 3", false, false);
    // Activating the second filter frees the expression of the first. Deactivating below frees the
    // second, which makes two.
    EXPECT_EQ(services.log.freed, 1);
    EXPECT_EQ(c->GetRecordCount(), 1);
    EXPECT_EQ(c.Ids(), std::vector<int32_t>{3});
    c->DeactivateFilters();
    EXPECT_EQ(c->FFilterExpression, nullptr);
    EXPECT_EQ(services.log.freed, 2);
    EXPECT_EQ(c->GetRecordCount(), 3);
}

TEST_F(LocalCursorSearch, ATextThatDoesNotParseLeavesNoFilter) {
    OpenCursor& c = *cursor;
    services.log.wanted = 2;
    c->ActivateFilters("ID = 2", false, false);
    EXPECT_EQ(c->GetRecordCount(), 1);
    services.log.raiseOnParse = true;
    // The old filter is given up before the new text is parsed, so a failed parse does not bring
    // "ID = 2" back: all three records are visible again.
    EXPECT_EQ(NativeErrorOf([&] { c->ActivateFilters("ID =", false, false); }), 99999);
    EXPECT_EQ(c->FFilterExpression, nullptr);
    // The expression whose parse failed has to be freed as well as the one it was to replace.
    EXPECT_EQ(services.log.created, services.log.freed);
    EXPECT_EQ(c->GetRecordCount(), 3);
}

TEST_F(LocalCursorSearch, LocateAndMatchFreeTheirExpressionOnEveryPath) {
    OpenCursor& c = *cursor;
    services.log.wanted = 3;
    EXPECT_TRUE(c->Locate("ID", platform::Variant(), false, false));
    EXPECT_EQ(c.Int(kId), 3);
    // No record has ID 9, so the two searches below run through the table without a match.
    services.log.wanted = 9;
    EXPECT_FALSE(c->Locate("ID", platform::Variant(), false, false));
    TQVNVariant value;
    value.SetAsInteger(9);
    EXPECT_FALSE(c->IsAnyRecordMatchCondition("ID", static_cast<TQVNDataOperator>(1), value));
    EXPECT_EQ(services.log.lastText, "ID");
    services.log.raiseOnParse = true;
    EXPECT_EQ(NativeErrorOf([&] { c->Locate("ID", platform::Variant(), false, false); }), 99999);
    EXPECT_EQ(NativeErrorOf([&] { c->IsAnyRecordMatchCondition("ID", static_cast<TQVNDataOperator>(1), value); }),
              99999);
    // Five searches, five expressions: one found its record, two found none and two raised while
    // parsing.
    EXPECT_EQ(services.log.created, 5);
    EXPECT_EQ(services.log.freed, 5);
}

TEST_F(LocalCursorSearch, WithoutExpressionServicesSearchesRaise) {
    OpenCursor& c = *cursor;
    // The services are global, so they are put back at the end. NativeErrorOf catches the
    // exception, which lets the test reach that line.
    TQVNExpressionServices* saved = QVNExpressionServices();
    SetQVNExpressionServices(nullptr);
    EXPECT_EQ(NativeErrorOf([&] { c->Locate("ID", platform::Variant(), false, false); }), 10272);
    SetQVNExpressionServices(saved);
}

TEST_F(LocalCursorSearch, IndexLookupReplacesProjectionAliasesByTableFields) {
    OpenCursor& c = *cursor;
    c->ApplyProjection({"NAME", "ID"}, {"ALIAS", ""});
    TQVNStringList fields{"ALIAS"};
    // The list is changed in place even when no index is found: "ALIAS" comes back as "NAME", the
    // field of the table.
    EXPECT_FALSE(c->IndexExists(fields, {"ASC"}, {"CASE"}));
    EXPECT_EQ(fields, TQVNStringList{"NAME"});
    bool created = false;
    // The alias is matched without regard to case.
    fields = {"alias"};
    const std::string name = c->FindOrCreateIndex(fields, {"ASC"}, {"CASE"}, created);
    EXPECT_TRUE(created);
    EXPECT_EQ(fields, TQVNStringList{"NAME"});
    EXPECT_NE(c->FIndexDefs.GetDefByName(name), nullptr);
    // The list has to be set again, since the last call replaced the alias in it. The index found
    // now is the one just created.
    fields = {"ALIAS"};
    EXPECT_TRUE(c->IndexExists(fields, {"ASC"}, {"CASE"}));
}

TEST_F(LocalCursorSearch, DistinctSetsTheIndexAndTheFieldCount) {
    OpenCursor& c = *cursor;
    TQVNStringList fields{"NAME"};
    // The distinct values come from an index over the given fields, so afterwards the cursor has
    // an index selected and remembers how many of its fields count, here one.
    c->ApplyDistinct(fields, {"ASC"}, {"CASE"});
    EXPECT_FALSE(c->IndexName().empty());
    EXPECT_NE(c->FIndexID, -1);
    EXPECT_EQ(c->FDistinctFieldCount, 1);
    // The names b, a, b leave two records in view.
    EXPECT_EQ(c->GetRecordCount(), 2);
}

}  // namespace
