// Page indexes: entries of page number and amount, the room search over the
// two end leaves and the add that follows it, record numbering over pages,
// and their errors.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "BTreeIntFixture.h"

using namespace btreetest;
using storagetest::NativeErrorOf;

namespace {

// Each test gets two empty indexes, one for records and one for BLOBs, on a single page manager of
// the kind under test. Both indexes draw pages from the same store, which matters where a test
// counts the pages left.
class BTreePageIndexTest : public ::testing::TestWithParam<PagesKind> {
protected:
    // The page manager comes first because both indexes are built on its pointer. The new roots
    // are applied at once under the same -2 they were created with, while the tests work under 0,
    // so cancelling there does not take the roots away.
    BTreePageIndexTest() {
        pages = MakePages(GetParam(), folder);
        records = std::make_unique<TQVNBTreeRecordPageIndex>(pages.get());
        blobs = std::make_unique<TQVNBTreeBlobPageIndex>(pages.get());
        records->CreateIndex(-2);
        blobs->CreateIndex(-2);
        pages->ApplyChanges(-2);
    }

    // Walks the index from its first page by feeding each result back as the next starting point.
    // The list stays empty when the first call already returns false.
    std::vector<int32_t> PagesForward() {
        std::vector<int32_t> out;
        int32_t no = -1;
        for (bool more = records->GetFirstRecordPage(0, no); more; more = records->GetNextRecordPage(0, no, no))
            out.push_back(no);
        return out;
    }

    // Members are destroyed from the bottom up, so the indexes go before the page manager whose
    // raw pointer they were given, and the folder goes last. Keep this order.
    storagetest::TempFolder folder;
    std::unique_ptr<TQVNPageManager> pages;
    std::unique_ptr<TQVNBTreeRecordPageIndex> records;
    std::unique_ptr<TQVNBTreeBlobPageIndex> blobs;
};

// Page 7 is added to twice and entered before page 5, so the bytes show both that amounts are
// summed in one entry and that entries are sorted by page number.
TEST_P(BTreePageIndexTest, LeafGoldenBytes) {
    records->SetMaxRecordsOnPage(10);
    records->AddRecord(0, 7, 3);
    records->AddRecord(0, 5, 1);
    records->AddRecord(0, 7, 2);
    TQVNBTreePage wrapper(pages.get(), &records->KeyRef());
    TQVNBTreePageRef root = wrapper.TakeIndexPage(0, records->RootPageNo());
    // The last twelve bytes are the two entries, each a 4-byte page number and a 2-byte amount
    // with the low byte first: page 5 with 1, then page 7 with 3 + 2 = 5.
    const std::vector<uint8_t> want{1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 4, 0, 2, 0, 0, 0,
                                    5, 0, 0,    0,    1,    0,    7,    0,    0,    0,    5, 0};
    EXPECT_EQ(std::vector<uint8_t>(root->PageData(), root->PageData() + want.size()), want);
    EXPECT_EQ(root->EntrySize(), 6);
}

TEST_P(BTreePageIndexTest, RecordCountsAroundMaxRecordsOnPage) {
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> counts;  // page, records
        int32_t found;                                    // -1: none
    };
    // The maximum is 3, so a page with 3 is full. The last case shows the direction of the search:
    // 10 and 11 both have room, but coming from the end 12 is full and 11 is met first.
    const std::vector<Case> cases{
        {{}, -1},
        {{{10, 3}}, -1},
        {{{10, 2}}, 10},
        {{{10, 3}, {11, 3}, {12, 1}}, 12},
        {{{10, 1}, {11, 3}, {12, 3}}, 10},
        {{{10, 2}, {11, 1}, {12, 3}}, 11},
    };
    records->SetMaxRecordsOnPage(3);
    for (const Case& c : cases) {
        // The index is shared by all cases, so it is emptied before each one.
        records->EmptyIndex(0);
        for (const auto& [page, count] : c.counts) records->AddRecord(0, page, count);
        int32_t no = -1;
        EXPECT_EQ(records->FindPageForNewRecord(0, no), c.found != -1);
        if (c.found != -1) {
            EXPECT_EQ(no, c.found);
        }
        records->CheckIntegrity(0);
    }
    records->EmptyIndex(0);
    records->AddRecord(0, 10, 3);
    // The limit also holds in the add itself, not only in the search: 3 + 1 exceeds 3 and is
    // refused with 20106.
    EXPECT_EQ(NativeErrorOf([&] { records->AddRecord(0, 10, 1); }), 20106);
    // The last argument is the number of records still on the page, not the number taken away. Two
    // remain here, so there is room again; the 0 further down removes the entry altogether.
    records->DeleteRecord(0, 10, 2);
    int32_t no = -1;
    ASSERT_TRUE(records->FindPageForNewRecord(0, no));
    EXPECT_EQ(no, 10);
    records->DeleteRecord(0, 10, 0);
    EXPECT_FALSE(records->FindPageForNewRecord(0, no));
    // With the entry gone, asking for its neighbour in either direction or deleting from it is an
    // error with its own number, not a plain false.
    EXPECT_EQ(NativeErrorOf([&] { records->GetNextRecordPage(0, 10, no); }), 20104);
    EXPECT_EQ(NativeErrorOf([&] { records->GetPriorRecordPage(0, 10, no); }), 20105);
    EXPECT_EQ(NativeErrorOf([&] { records->DeleteRecord(0, 10, 1); }), 20111);
}

TEST_P(BTreePageIndexTest, RoomSearchLooksOnlyAtTheEndLeaves) {
    records->SetMaxRecordsOnPage(5);
    // 2000 entries of 6 bytes need 12000 bytes, more than one leaf at either page size, so there
    // are middle leaves for the search to pass over.
    for (int32_t page = 1000; page < 3000; ++page) records->AddRecord(0, page, 5);
    pages->ApplyChanges(0);
    records->DeleteRecord(0, 2000, 4);  // a middle leaf: never offered
    int32_t no = -1;
    EXPECT_FALSE(records->FindPageForNewRecord(0, no));
    // Page 1001 is in the first leaf, which is searched once the last leaf turns out to have no
    // room.
    records->DeleteRecord(0, 1001, 4);
    ASSERT_TRUE(records->FindPageForNewRecord(0, no));
    EXPECT_EQ(no, 1001);
    // Now 1001, 2997 and 2998 all have room. The last leaf wins over the first, and within it the
    // page nearest the end.
    records->DeleteRecord(0, 2998, 1);
    records->DeleteRecord(0, 2997, 1);
    ASSERT_TRUE(records->FindPageForNewRecord(0, no));
    EXPECT_EQ(no, 2998) << "the last leaf is searched backwards first";
    const std::vector<int32_t> forward = PagesForward();
    ASSERT_EQ(forward.size(), 2000u);
    EXPECT_EQ(forward.front(), 1000);
    EXPECT_EQ(forward.back(), 2999);
    int32_t prior = -1;
    ASSERT_TRUE(records->GetPriorRecordPage(0, 2000, prior));
    EXPECT_EQ(prior, 1999);
    // Page 1000 is listed but has nothing before it, which gives false. The error is kept for a
    // starting page that is not in the index.
    EXPECT_FALSE(records->GetPriorRecordPage(0, 1000, prior));
    records->CheckIntegrity(0);
}

TEST_P(BTreePageIndexTest, RecordNumbersOverPages) {
    records->SetMaxRecordsOnPage(10);
    records->AddRecord(0, 9, 1);
    records->AddRecord(0, 3, 2);
    records->AddRecord(0, 5, 4);
    // Record numbers run from 0 through the pages in page order, not in the order of the adds:
    // page 3 holds 0 and 1, page 5 holds 2 to 5 and page 9 holds 6. Number 5 is therefore 5 - 2 =
    // 3 on page 5.
    const std::vector<std::tuple<int64_t, int32_t, int32_t>> table{
        {0, 3, 0}, {1, 3, 1}, {2, 5, 0}, {5, 5, 3}, {6, 9, 0}};
    for (const auto& [recNo, page, onPage] : table) {
        int32_t p = -1, n = -1;
        records->GetRecordByRecNo(0, recNo, p, n);
        EXPECT_EQ(p, page);
        EXPECT_EQ(n, onPage);
        // Turning the page and position back into a number must give the starting number, so the
        // two directions are checked against each other.
        int64_t back = -1;
        records->GetRecNoByRecord(0, page, onPage, back);
        EXPECT_EQ(back, recNo);
    }
    int32_t p, n;
    std::string message;
    // Seven records have the numbers 0 to 6, so 7 is the first one refused. In the other direction
    // page 4 fails because it is not listed, although it lies between pages that are.
    EXPECT_EQ(NativeErrorOf([&] { records->GetRecordByRecNo(0, 7, p, n); }, &message), 20113);
    EXPECT_NE(message.find("Cannot set RecNo greater than RecordCount"), std::string::npos);
    int64_t r;
    EXPECT_EQ(NativeErrorOf([&] { records->GetRecNoByRecord(0, 4, 0, r); }), 20114);
    // Validate compares the sum of all amounts, 2 + 4 + 1 = 7, with the count it is given, and
    // names both numbers when they differ.
    EXPECT_NO_THROW(records->Validate(0, 7));
    EXPECT_EQ(NativeErrorOf([&] { records->Validate(0, 8); }, &message), 20292);
    EXPECT_NE(message.find("RecordPageIndex.RecordCount=7, MostUpdated.RecordCount=8"), std::string::npos) << message;
}

TEST_P(BTreePageIndexTest, PagesBeyondANumberListedOrNot) {
    // Enough pages for several leaves: the search crosses leaf boundaries.
    records->SetMaxRecordsOnPage(100);
    // Only even pages are listed, so every odd number tests a gap. The amounts run from 1 to 7,
    // which would show an amount read from a neighbouring entry.
    for (int32_t page = 2; page <= 600; page += 2) records->AddRecord(0, page, page % 7 + 1);
    records->CheckIntegrity(0);
    for (int32_t n = -1; n <= 602; ++n) {
        SCOPED_TRACE(n);
        int32_t found = -1;
        // The next even number strictly above n: 7 gives 8 and 8 gives 10. Anything below 2 gives
        // the first page, and from 600 on nothing is left.
        const int32_t above = n < 2 ? 2 : n / 2 * 2 + 2;
        EXPECT_EQ(records->FindRecordPageAbove(0, n, found), above <= 600);
        if (above <= 600) {
            EXPECT_EQ(found, above);
        }
        // The nearest even number strictly below n: 9 gives 8 and 8 gives 6. For n up to 2 there
        // is no such page, and the result must be false.
        const int32_t below = (n - 1) / 2 * 2;
        EXPECT_EQ(records->FindRecordPageBelow(0, n, found), below >= 2 && n > 2);
        if (below >= 2 && n > 2) {
            EXPECT_EQ(found, below);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> listed;
    records->ForEachRecordPage(0, [&](int32_t page, int32_t count) { listed.emplace_back(page, count); });
    ASSERT_EQ(listed.size(), 300u);
    for (size_t i = 0; i < listed.size(); ++i) {
        const int32_t page = int32_t(i + 1) * 2;
        EXPECT_EQ(listed[i], std::make_pair(page, page % 7 + 1));
    }
}

// Placing a record searches the index once: the add goes to the entry the
// room search found, unless something in between may have moved it; the add
// then searches for itself.
TEST_P(BTreePageIndexTest, AnAddUsesTheRoomFoundForItOnlyWhileNothingMovedIt) {
    using Counts = std::map<int32_t, int32_t>;
    // Reads the whole index into a map from page to amount, so that a comparison also catches an
    // add that changed some other entry.
    const auto listed = [&] {
        Counts counts;
        records->ForEachRecordPage(0, [&](int32_t page, int32_t count) { counts[page] = count; });
        return counts;
    };
    struct Case {
        const char* name;
        std::function<void()> between;
    };
    // Each step disturbs the found place in its own way: an entry before it shifts its position, a
    // new last page changes the end of the index, and the last three take away the entry for page
    // 700 or changes made around it.
    const Case cases[] = {
        {"nothing", [] {}},
        {"a page entered before it", [&] { records->AddRecord(0, 1, 2); }},
        {"a new last page", [&] { records->AddRecord(0, 5000, 1); }},
        {"its page emptied", [&] { records->DeleteRecord(0, 700, 0); }},
        {"the changes cancelled", [&] { pages->CancelChanges(0); }},
        {"the index emptied", [&] { records->EmptyIndex(0); }},
    };
    records->SetMaxRecordsOnPage(5);
    // The add is handed the leaf the search left held, as a record's
    // placement does, or takes it again; a held leaf that no longer holds
    // the entry must not be written. Cancelling and emptying need no page
    // held: a placement never holds one across them.
    for (const bool held : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = c.name;
            if (held && (name == "the changes cancelled" || name == "the index emptied")) continue;
            SCOPED_TRACE(name + (held ? ", leaf held" : ""));
            records->EmptyIndex(0);
            // All 300 of these pages are full, which leaves 700, with 3 of 5, as the only page the
            // search can offer.
            for (int32_t page = 2; page <= 600; page += 2) records->AddRecord(0, page, 5);
            records->AddRecord(0, 700, 3);
            // Applying here and adding page 800 afterwards gives CancelChanges something to undo:
            // 800 disappears and 700 stays.
            pages->ApplyChanges(0);
            records->AddRecord(0, 800, 5);
            int32_t no = -1;
            TQVNBTreePageRef leaf;
            // Passing an address makes the search leave the leaf it found held there; a null
            // pointer asks for the page number only.
            ASSERT_TRUE(records->FindPageForNewRecord(0, no, held ? &leaf : nullptr));
            ASSERT_EQ(no, 700);
            ASSERT_EQ(leaf != nullptr, held);
            c.between();
            // Taken after the step, so it already contains what the step did. If page 700 is gone,
            // the map starts it at 0 and the add is expected to enter it anew with 1.
            Counts expected = listed();
            expected[700] += 1;
            // Moving the leaf hands the hold over to the add, so the test itself no longer holds
            // the page when the integrity check runs.
            records->AddRecord(0, 700, 1, std::move(leaf));
            EXPECT_EQ(listed(), expected);
            records->CheckIntegrity(0);
            pages->ApplyChanges(0);
        }
    }
}

// The room search only reads: inside a transaction, a statement of
// placements that fill pages and enter new ones rolls back to exactly the
// index it began with.
TEST_P(BTreePageIndexTest, AStatementOfPlacementsRollsBackToTheIndexItBeganWith) {
    records->SetMaxRecordsOnPage(4);
    // For even pages page % 4 is 0 or 2, so the amounts are 1 and 3, and every page starts out
    // with room below the maximum of 4.
    for (int32_t page = 2; page <= 400; page += 2) records->AddRecord(0, page, page % 4 + 1);
    std::vector<std::pair<int32_t, int32_t>> before;
    records->ForEachRecordPage(0, [&](int32_t page, int32_t count) { before.emplace_back(page, count); });
    // The 200 entries above have not been applied yet. Rolling back must undo the statement's
    // placements and still keep those earlier changes.
    pages->BeginStatement(0);
    for (int32_t n = 0; n < 300; ++n) {
        int32_t no = -1;
        TQVNBTreePageRef leaf;
        // Every other placement carries the found leaf to its add.
        if (!records->FindPageForNewRecord(0, no, n % 2 ? &leaf : nullptr)) no = 1001 + n;
        records->AddRecord(0, no, 1, std::move(leaf));
    }
    pages->RollbackStatement(0);
    std::vector<std::pair<int32_t, int32_t>> after;
    records->ForEachRecordPage(0, [&](int32_t page, int32_t count) { after.emplace_back(page, count); });
    EXPECT_EQ(after, before);
    records->CheckIntegrity(0);
}

// A run of placements remembers the last leaf between searches. Every
// search of the index that remembers is checked against an index opened
// afresh over the same tree, across what can move the last leaf: splits,
// pages emptied and entered, statements rolled back, changes cancelled and
// applied, the index emptied.
TEST_P(BTreePageIndexTest, APlacementRunFindsWhatAFreshSearchFinds) {
    constexpr int32_t kMax = 4;
    records->SetMaxRecordsOnPage(kMax);
    // Starts at 10 to leave lower numbers free for the step that enters page 5 before the first.
    // It only ever rises, even over a rollback, so each new page has a number not used before.
    int32_t nextPage = 10;
    // A new index object on the same root has no earlier search to remember, so its answer depends
    // on the tree alone. It needs the same maximum set, or it would judge room differently.
    const auto fresh = [&](int32_t& no) {
        TQVNBTreeRecordPageIndex other(pages.get());
        other.OpenIndex(records->RootPageNo());
        other.SetMaxRecordsOnPage(kMax);
        return other.FindPageForNewRecord(0, no);
    };
    // Both searches run before the add, so they see the same tree. Only the index under test then
    // places the row. At 4 rows to a page, 600 rows fill 150 new pages, 10 to 159.
    const auto place = [&](int rows) {
        for (int n = 0; n < rows; ++n) {
            int32_t want = -1, got = -1;
            const bool wantFound = fresh(want);
            const bool found = records->FindPageForNewRecord(0, got);
            ASSERT_EQ(found, wantFound) << "row " << n;
            if (found) {
                ASSERT_EQ(got, want) << "row " << n;
            }
            records->AddRecord(0, found ? got : nextPage++, 1);
        }
    };
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The order matters, since each step works on what the earlier ones left behind. Once page
    // 1000000 is entered, for example, later new pages no longer go to the very end, because their
    // numbers are lower.
    const Step steps[] = {
        {"a run that splits leaves", [&] { place(600); }},
        {"room made in the first leaf", [&] { records->DeleteRecord(0, 10, 1); }},
        {"room made in the last leaf", [&] { records->DeleteRecord(0, nextPage - 2, 2); }},
        {"the last page emptied", [&] { records->DeleteRecord(0, nextPage - 1, 0); }},
        {"a page entered before the first", [&] { records->AddRecord(0, 5, 1); }},
        {"a page entered after every other", [&] { records->AddRecord(0, 1000000, 1); }},
        {"changes applied", [&] { pages->ApplyChanges(0); }},
        {"a statement that split, rolled back",
         [&] {
             // The remembered leaf may belong to a split that the rollback undoes, and the
             // placements that follow would show it if the index still relied on that leaf.
             pages->BeginStatement(0);
             place(200);
             pages->RollbackStatement(0);
         }},
        {"a statement that split, ended",
         [&] {
             pages->BeginStatement(0);
             place(200);
             pages->EndStatement(0);
         }},
        {"changes cancelled", [&] { pages->CancelChanges(0); }},
        {"the index emptied", [&] { records->EmptyIndex(0); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        // Thirty rows after every step use the memory right after it may have gone stale, and also
        // fill pages so that the next step meets a changed end of the index.
        place(30);
        records->CheckIntegrity(0);
    }
}

TEST_P(BTreePageIndexTest, BlobRoomAndAmounts) {
    const int32_t data = pages->PageDataSize();
    int32_t no = -1;
    EXPECT_FALSE(blobs->FindPageForNewBlob(0, 10, no));
    // Here the amount comes before the page: 100 bytes on page 20. Record adds take the page
    // first.
    blobs->AddBlob(0, 100, 20);
    // A BLOB fits only while used plus new stays below the page data size less 2. With a data size
    // of 500 and 100 used, 397 bytes would fit and 398 would not.
    ASSERT_TRUE(blobs->FindPageForNewBlob(0, data - 2 - 100 - 1, no));
    EXPECT_EQ(no, 20);
    EXPECT_FALSE(blobs->FindPageForNewBlob(0, data - 2 - 100, no));
    EXPECT_EQ(NativeErrorOf([&] { blobs->AddBlob(0, data, 20); }), 20106);
    EXPECT_EQ(blobs->GetBlobPageAllocatedSpace(0, 20), 100);
    // A page that is not listed reports -1, which keeps it apart from any amount actually stored.
    EXPECT_EQ(blobs->GetBlobPageAllocatedSpace(0, 21), -1);
    // Taking more than the page holds would wrap the amount: refused.
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { blobs->DeleteBlob(0, 101, 20); }, &message), 20112);
    EXPECT_NE(message.find("Index error: page is empty"), std::string::npos);
    EXPECT_EQ(blobs->GetBlobPageAllocatedSpace(0, 20), 100);
    // Unlike DeleteRecord, this takes the amount to remove and not the amount that stays: 100 - 40
    // leaves 60. Removing those 60 reaches zero, and the entry goes with them.
    blobs->DeleteBlob(0, 40, 20);
    EXPECT_EQ(blobs->GetBlobPageAllocatedSpace(0, 20), 60);
    blobs->DeleteBlob(0, 60, 20);
    EXPECT_EQ(blobs->GetBlobPageAllocatedSpace(0, 20), -1);
    EXPECT_EQ(NativeErrorOf([&] { blobs->DeleteBlob(0, 1, 20); }), 20111);
    // An amount beyond 16 bits is never stored.
    EXPECT_THROW(blobs->AddBlob(0, 70000, 21), platform::EIntOverflow);
    EXPECT_EQ(blobs->GetBlobPageAllocatedSpace(0, 21), -1);
    // The maximum is raised beyond 16 bits so that the page limit does not step in first. What
    // stops 65535 + 1 is then the width of the stored amount.
    records->SetMaxRecordsOnPage(100000);
    records->AddRecord(0, 30, 65535);
    EXPECT_THROW(records->AddRecord(0, 30, 1), platform::EIntOverflow);
    // The failed add must leave the entry as it was, so the total is still 65535.
    EXPECT_NO_THROW(records->Validate(0, 65535));
}

// An index object with neither CreateIndex nor OpenIndex called has root -1, and each operation
// must refuse with an error. The room search gives the same 20116 as the last-page call, in line
// with a search that begins at the last leaf.
TEST_P(BTreePageIndexTest, IndexWithoutTree) {
    TQVNBTreeRecordPageIndex none(pages.get());
    int32_t no;
    EXPECT_EQ(none.RootPageNo(), -1);
    EXPECT_EQ(NativeErrorOf([&] { none.GetFirstRecordPage(0, no); }), 20115);
    EXPECT_EQ(NativeErrorOf([&] { none.GetLastRecordPage(0, no); }), 20116);
    EXPECT_EQ(NativeErrorOf([&] { none.FindPageForNewRecord(0, no); }), 20116);
    EXPECT_EQ(NativeErrorOf([&] { none.GetNextRecordPage(0, 1, no); }), 20117);
    EXPECT_EQ(NativeErrorOf([&] { none.AddRecord(0, 1, 1); }), 20118);
    EXPECT_EQ(NativeErrorOf([&] { none.DeleteRecord(0, 1, 0); }), 20110);
}

TEST_P(BTreePageIndexTest, DropAndEmptyGiveBackPages) {
    records->SetMaxRecordsOnPage(1);
    for (int32_t page = 0; page < 600; ++page) records->AddRecord(0, page * 3, 1);
    pages->ApplyChanges(0);
    const int32_t root = records->RootPageNo();
    // Emptying keeps the root under its old number, so a root number stored elsewhere stays valid
    // and the index can be filled again at once. Dropping gives up the root as well.
    records->EmptyIndex(0);
    pages->ApplyChanges(0);
    EXPECT_EQ(records->RootPageNo(), root);
    EXPECT_TRUE(PagesForward().empty());
    records->AddRecord(0, 4, 1);
    EXPECT_EQ(PagesForward(), std::vector<int32_t>{4});
    records->DropIndex(0);
    pages->ApplyChanges(0);
    EXPECT_EQ(records->RootPageNo(), -1);
    // Only the BLOB index's root is left.
    if (GetParam().store == Store::Test) {
        // The cast relies on the test parameter: only the Test store is a TestPages. The count is
        // taken after ApplyChanges, when the dropped pages have been given back.
        EXPECT_EQ(static_cast<TestPages&>(*pages).LivePages(), 1);
    }
    if (GetParam().store == Store::Memory) {
        EXPECT_EQ(pages->PageCount(), 1);
    }
}

TEST_P(BTreePageIndexTest, BrokenLinkBetweenLeaves) {
    records->SetMaxRecordsOnPage(1);
    // Enough one-record pages for more than one leaf at any page size.
    const int32_t count = 300 * GetParam().pageSize / 512;
    for (int32_t page = 0; page < count; ++page) records->AddRecord(0, page, 1);
    int32_t first = -1;
    ASSERT_TRUE(records->GetFirstRecordPage(0, first));
    TQVNBTreePage wrapper(pages.get(), &records->KeyRef());
    TQVNKeyPath path;
    {
        // The path runs from the root down, so its last item names the first leaf. The inner block
        // lets go of the root page before that leaf is taken and changed.
        TQVNBTreePageRef root = wrapper.TakeIndexPage(0, records->RootPageNo());
        ASSERT_TRUE(root->GetFirstPosition(0, path));
    }
    const TQVNKeyPathItem leaf = path.Items[path.Count - 1];
    int32_t lastOnLeaf = -1;
    {
        TQVNBTreePageRef page = wrapper.TakeIndexPage(0, leaf.PageNo);
        // Cuts the first leaf off from its right neighbour while the node above still lists the
        // others. Marking the page dirty records it as changed.
        page->SetRightPageNo(-1);
        page->SetIsDirty(true);
        lastOnLeaf = ReadUnaligned<int32_t>(page->Controller().GetPKey(page->EntryCount() - 1));
    }
    int32_t next;
    // The last entry on the cut leaf is not the last in the index, so the step to the next page
    // has to follow the link and fails on it. The integrity check finds the same break without
    // being told where it is.
    EXPECT_EQ(NativeErrorOf([&] { records->GetNextRecordPage(0, lastOnLeaf, next); }), 20100);
    EXPECT_EQ(NativeErrorOf([&] { records->CheckIntegrity(0); }), 20034);
}

// The page indexes decide which page a new record or BLOB goes to, and
// their leaves split as they always did: an overflowing leaf keeps half its
// entries and hands none to a neighbour with room. Pages listed in order
// leave every leaf behind the growing one exactly half full.
TEST_P(BTreePageIndexTest, PageIndexLeavesSplitInHalvesWhateverRoomTheirNeighboursHave) {
    struct Case {
        const char* name;
        bool blobs;
        bool descending;
    };
    const Case cases[] = {
        {"record pages going up", false, false},
        {"record pages going down", false, true},
        {"BLOB pages going up", true, false},
        {"BLOB pages going down", true, true},
    };
    records->SetMaxRecordsOnPage(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast gives both branches one type, so the rest of the loop can treat the record and
        // BLOB indexes alike.
        TQVNBTreePageIndex& index = c.blobs ? static_cast<TQVNBTreePageIndex&>(*blobs) : *records;
        index.EmptyIndex(0);
        TQVNBTreePage wrapper(pages.get(), &index.KeyRef());
        // An entry in either index takes 6 bytes, a 4-byte page number and a 2-byte amount.
        const int32_t perLeaf = (pages->PageDataSize() - TQVNBTreePage::kHeaderSize) / 6;
        // Enough for several leaves and a node split at any page size.
        const int32_t count = perLeaf * 60;
        for (int32_t n = 0; n < count; ++n) {
            // Going down counts from count to 1 and going up from 1 to count, so the same pages
            // are listed and only the end that grows differs.
            const int32_t page = c.descending ? count - n : n + 1;
            if (c.blobs)
                blobs->AddBlob(0, 10, page);
            else
                records->AddRecord(0, page, 1);
        }
        index.CheckIntegrity(0);
        std::vector<int32_t> counts;
        {
            // Following the first reference of every node leads to the leftmost leaf; the right
            // links then visit all the leaves in order until -1.
            TQVNBTreePageRef page = wrapper.TakeIndexPage(0, index.RootPageNo());
            while (!page->IsLeaf()) page = wrapper.TakeIndexPage(0, ReadUnaligned<int32_t>(page->Controller().GetPReference(0)));
            for (;;) {
                counts.push_back(page->EntryCount());
                const int32_t right = page->RightPageNo();
                if (right == -1) break;
                page = wrapper.TakeIndexPage(0, right);
            }
        }
        ASSERT_GT(counts.size(), 3u);
        // A leaf splits when one entry more than perLeaf arrives. With perLeaf 82 the 83 entries
        // part into 41 and 42: pages going up leave the left 41 behind, pages going down leave the
        // right 42.
        const int32_t half = (perLeaf + 1) / 2;
        // The leaf the pages go to keeps the rest.
        if (c.descending) counts.erase(counts.begin());
        else counts.pop_back();
        for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], c.descending ? perLeaf + 1 - half : half) << i;
    }
    blobs->EmptyIndex(0);
    records->EmptyIndex(0);
}

// Two page sizes are in use, so a test that needs several leaves must either derive its number of
// entries from the page size or choose one large enough for 4096 bytes.
INSTANTIATE_TEST_SUITE_P(Kinds, BTreePageIndexTest,
                         ::testing::Values(PagesKind{Store::Test, 512}, PagesKind{Store::Disk, 512},
                                           PagesKind{Store::Memory, 4096}),
                         KindName);

}  // namespace
