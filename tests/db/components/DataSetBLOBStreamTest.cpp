// The dataset's BLOB stream over the cursor's stream: write mode replaces
// the content, the modified mark and the field-change notice, a stream the
// cursor gave none for, read-only refusals, and a destructor that never
// throws.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "DataSetTestSupport.h"
#include "db/foundation/QVNException.h"
#include "platform/data/DataLink.h"

using namespace dstest;
using comptest::NativeErrorOf;

namespace {

// Records the field-change notices the dataset sends; raises on them when told.
class FieldChangeLink : public platform::DataLink {
public:
    // Names in the order the notices came. A test clears it after Edit, so what it holds later
    // comes from the stream under test and not from entering edit mode.
    std::vector<std::string> changed;
    bool raise = false;

protected:
    // A null field means the notice is about no single field and is dropped. The name is recorded
    // before the raise, so a refused notice still shows up in changed.
    void RecordChanged(const platform::Field* field) override {
        if (field == nullptr) return;
        changed.push_back(field->FieldName());
        if (raise) throw EQVNException(77777, "notice refused");
    }
};

// A cursor that gives no BLOB stream, or fails to close one.
class BLOBFaultCursor : public TQVNLocalCursor {
public:
    // Both switches are read on each call, so a test can turn a fault on or off while the cursor
    // stays open.
    bool noStream = false;
    bool failClose = false;
    TQVNStream* InternalCreateBlobStream(bool toInsert, bool toEdit, int32_t fieldNo, TQVNBLOBOpenMode openMode,
                                         bool canDoGetRecordBuffer) override {
        if (noStream) return nullptr;
        return TQVNLocalCursor::InternalCreateBlobStream(toInsert, toEdit, fieldNo, openMode, canDoGetRecordBuffer);
    }
    // The real close runs before the raise, so the cursor has done its own work and only the
    // caller sees a failure.
    void InternalCloseBLOB(int32_t fieldNo) override {
        TQVNLocalCursor::InternalCloseBLOB(fieldNo);
        if (failClose) throw EQVNException(88888, "close failed");
    }
};

// Gives each test an open dataset in browse state, standing on one row whose DOC holds "content"
// (7 bytes), with a link that hears field changes and a handler that collects what the library
// reports instead of throwing.
class DataSetBLOBStream : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        MakeStandardTable("T", {{1, "a"}});
        TestDataSet& d = NewDataSet("T");
        // Must be set before Open, which asks for the cursor. The fixture keeps only a plain
        // pointer for its switches; ownership goes to the dataset with the returned object.
        d.MakeCursor = [this] {
            auto c = std::make_unique<BLOBFaultCursor>();
            cursor = c.get();
            return c;
        };
        d.Open();
        d.First();
        d.Edit();
        d.FieldByName("DOC").SetAsString("content");
        d.Post();
        source = std::make_unique<platform::DataSource>(nullptr);
        source->SetDataSet(&d);
        // Linked after the Post above, so the notices of filling the row are not recorded.
        link.SetDataSource(source.get());
        // An exception_ptr can only be looked into by throwing it again. The library's errors are
        // kept by code, anything else as -1, so an unexpected kind fails the comparison in the
        // test.
        SetQVNApplicationExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const EQVNException& x) {
                handled.push_back(x.NativeError);
            } catch (...) {
                handled.push_back(-1);
            }
        });
    }
    // The handler captures this fixture and has to go first; then the link lets go of the source
    // before the source is freed, and the datasets go last, in the base class.
    void TearDown() override {
        SetQVNApplicationExceptionHandler(nullptr);
        link.SetDataSource(nullptr);
        source.reset();
        DataSetTest::TearDown();
    }
    TestDataSet& D() { return *datasets.front(); }
    platform::Field& Doc() { return D().FieldByName("DOC"); }

    BLOBFaultCursor* cursor = nullptr;
    std::unique_ptr<platform::DataSource> source;
    FieldChangeLink link;
    std::vector<int32_t> handled;
};

// Opening for writing is itself the change: nothing is written, yet the stream is modified,
// exactly one notice is sent over its whole life, and the Post stores Null in place of "content".
TEST_F(DataSetBLOBStream, WriteModeStartsEmptyAndCountsAsChanged) {
    D().Edit();
    link.changed.clear();
    {
        TQVNBLOBStream s(Doc(), platform::bmWrite);
        EXPECT_EQ(s.Size(), 0);
        ASSERT_NE(s.BLOBStream(), nullptr);
        EXPECT_TRUE(s.BLOBStream()->Modified());
    }
    EXPECT_EQ(link.changed, (std::vector<std::string>{"DOC"}));
    EXPECT_TRUE(D().Modified());
    D().Post();
    EXPECT_TRUE(Doc().IsNull());
}

TEST_F(DataSetBLOBStream, ReadingOrWritingNothingIsNoChange) {
    for (platform::TBlobStreamMode mode : {platform::bmRead, platform::bmReadWrite}) {
        D().Edit();
        link.changed.clear();
        {
            TQVNBLOBStream s(Doc(), mode);
            EXPECT_EQ(s.Size(), 7);
            // Zero-filled and longer than the content, so the 7 bytes read are followed by a
            // terminator and can be compared as a string.
            char buffer[16] = {};
            EXPECT_EQ(s.Read(buffer, 16), 7);
            EXPECT_EQ(std::string(buffer), "content");
            if (mode == platform::bmReadWrite) {
                EXPECT_EQ(s.Write("x", 0), 0);
            }
            EXPECT_FALSE(s.BLOBStream()->Modified());
        }
        EXPECT_TRUE(link.changed.empty()) << mode;
        // Back to browse, so the second mode starts its own edit from the stored record.
        D().Cancel();
    }
}

// Setting the size to the 7 it already has still marks the content. The second stream then makes
// "content!" of it, steps back to position 3 and cuts there, which leaves "con" for the Post.
TEST_F(DataSetBLOBStream, ResizingAndWritingMarkTheContent) {
    D().Edit();
    {
        TQVNBLOBStream s(Doc(), platform::bmReadWrite);
        s.SetSize(7);
        EXPECT_TRUE(s.BLOBStream()->Modified());
    }
    {
        TQVNBLOBStream s(Doc(), platform::bmReadWrite);
        s.Seek(0, platform::SeekOrigin::End);
        EXPECT_EQ(s.Write("!", 1), 1);
        EXPECT_TRUE(s.BLOBStream()->Modified());
        s.SetPosition(3);
        s.Truncate();
        EXPECT_EQ(s.Size(), 3);
    }
    D().Post();
    EXPECT_EQ(Doc().AsString(), "con");
}

// With no stream from the cursor the object can still be built and used: calls answer 0, SetSize
// passes without an error, and no change notice goes out, so the stored content survives.
TEST_F(DataSetBLOBStream, WithoutAnEngineStreamEverythingAnswersZero) {
    cursor->noStream = true;
    D().Edit();
    link.changed.clear();
    {
        TQVNBLOBStream s(Doc(), platform::bmReadWrite);
        EXPECT_EQ(s.BLOBStream(), nullptr);
        char buffer[4];
        EXPECT_EQ(s.Read(buffer, 4), 0);
        EXPECT_EQ(s.Write("abc", 3), 0);
        EXPECT_EQ(s.Seek(2, platform::SeekOrigin::Beginning), 0);
        EXPECT_EQ(s.Size(), 0);
        s.SetSize(10);
        EXPECT_EQ(s.CompressedSize(), 0);
    }
    EXPECT_TRUE(link.changed.empty());
    cursor->noStream = false;
    D().Cancel();
    EXPECT_EQ(Doc().AsString(), "content");
}

// Here the stream is asked of the dataset and not constructed directly. When the cursor gives
// none, the dataset refreshes once and still returns a usable stream of size 0.
TEST_F(DataSetBLOBStream, ADatasetStreamWithoutAnEngineStreamRefreshesOnce) {
    int refreshes = 0;
    D().BeforeRefresh = [&](platform::DataSet&) { ++refreshes; };
    cursor->noStream = true;
    auto s = D().CreateBlobStream(Doc(), platform::bmRead);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(s->Size(), 0);
    s.reset();
    // With an engine stream nothing is refreshed.
    cursor->noStream = false;
    s = D().CreateBlobStream(Doc(), platform::bmRead);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(s->Size(), 7);
}

TEST_F(DataSetBLOBStream, CompressedSizeOfTheStoredContent) {
    TQVNBLOBStream s(Doc(), platform::bmRead);
    EXPECT_GT(s.CompressedSize(), 0);
}

// The code tells who refused: 10106 comes from the stream's constructor, in either writing mode,
// and 10107 from the dataset's CreateBlobStream, which checks for itself first. Reading stays
// allowed.
TEST_F(DataSetBLOBStream, WritingStreamsOnAReadOnlyDataset) {
    D().SetReadOnly(true);
    EXPECT_EQ(NativeErrorOf([&] { TQVNBLOBStream s(Doc(), platform::bmWrite); }), 10106);
    EXPECT_EQ(NativeErrorOf([&] { TQVNBLOBStream s(Doc(), platform::bmReadWrite); }), 10106);
    EXPECT_EQ(NativeErrorOf([&] { D().CreateBlobStream(Doc(), platform::bmWrite); }), 10107);
    EXPECT_NO_THROW(TQVNBLOBStream s(Doc(), platform::bmRead));
    D().SetReadOnly(false);
    // A stream for reading refuses writes (the cursor's stream says so).
    TQVNBLOBStream s(Doc(), platform::bmRead);
    EXPECT_THROW(s.Write("x", 1), EQVNException);
}

// Both steps of the destructor are made to fail. The handler gets 77777 before 88888, which shows
// that the notice goes out before the close and that its failure does not skip the close.
TEST_F(DataSetBLOBStream, TheDestructorNeverThrows) {
    D().Edit();
    cursor->failClose = true;
    link.raise = true;
    {
        auto s = std::make_unique<TQVNBLOBStream>(Doc(), platform::bmWrite);
        s->WriteBuffer("new", 3);
        EXPECT_NO_THROW(s.reset());
    }
    // The notice's failure and the close's failure both reached the handler.
    EXPECT_EQ(handled, (std::vector<int32_t>{77777, 88888}));
    // Faults off before Cancel, so neither it nor the teardown meets them.
    cursor->failClose = false;
    link.raise = false;
    D().Cancel();
}

}  // namespace

namespace {

// The Post happens while the caller still holds the stream. Freeing the stream afterwards must
// neither free it twice nor disturb the stored "kept".
TEST_F(DataSetBLOBStream, AStreamHeldAcrossThePostIsFreedOnceByItsHolder) {
    D().Edit();
    auto s = D().CreateBlobStream(Doc(), platform::bmWrite);
    s->WriteBuffer("kept", 4);
    D().Post();
    s.reset();
    EXPECT_EQ(Doc().AsString(), "kept");
}

}  // namespace

namespace {

// The field has a fitting name and BLOB type but belongs to no dataset, so the constructor's cast
// to the library's dataset is what fails.
TEST_F(DataSetBLOBStream, AFieldOfAnotherKindOfDatasetIsRefused) {
    platform::Field loose(nullptr, "DOC", platform::ftBlob);
    EXPECT_THROW(TQVNBLOBStream s(loose, platform::bmRead), platform::EInvalidCast);
}

}  // namespace
