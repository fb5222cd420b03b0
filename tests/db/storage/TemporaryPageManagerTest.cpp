// The temporary page manager: pages below the memory budget in memory, the
// rest in a temporary page file at 64-bit positions; a B-tree across both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "BTreeIntFixture.h"
#include "StorageTestUtil.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNMemoryPageManager.h"
#include "platform/os/Stream.h"
#include "support/FaultFileSystem.h"

using btreetest::MakeTemporaryPages;
using storagetest::Bytes;
using storagetest::NativeErrorOf;

namespace {

constexpr int32_t kPage = 4096;

// The page number goes in after the memset because it overwrites the first four bytes of the fill.
// It makes two pages with the same fill differ, so a page read from the wrong position is noticed.
void Fill(uint8_t* buffer, int32_t no, uint8_t fill) {
    std::memset(buffer, fill, kPage);
    WriteUnaligned<int32_t>(buffer, no);
}

// Rebuilds the expected page with Fill and compares all 4096 bytes, so a page that was only partly
// written or read counts as different.
bool HasContent(const uint8_t* buffer, int32_t no, uint8_t fill) {
    std::vector<uint8_t> want(kPage);
    Fill(want.data(), no, fill);
    return std::memcmp(buffer, want.data(), kPage) == 0;
}

// Adds a page for session 0 and returns the number the manager chose, so callers can check the
// numbering. The content is written without SetIsDirty, as the page is new. The page stays a
// pending change of session 0 until ApplyChanges(0).
int32_t AddFilled(TQVNPageManager& pm, uint8_t fill) {
    TQVNPage* p = pm.AddPage(0, ptTableIndex);
    const int32_t no = p->PageNo();
    Fill(p->PageBuffer(), no, fill);
    pm.PutPage(p);
    return no;
}

// Fetches and puts back the page within the call, so no page stays held between checks and later
// reads have to find it again.
bool PageReadsAs(TQVNPageManager& pm, int32_t no, uint8_t fill) {
    TQVNPage* p = pm.GetPage(0, no, ptAnyPageType, false);
    const bool same = HasContent(p->PageBuffer(), no, fill);
    pm.PutPage(p);
    return same;
}

// ApplyChanges(0) applies everything session 0 has pending, not just this removal, so pages added
// earlier and not yet applied go through with it.
void Remove(TQVNPageManager& pm, int32_t no) {
    pm.RemovePage(0, no);
    pm.ApplyChanges(0);
}

// Points the system's temporary folder ($TMPDIR) at a folder while it lives.
class TempDirAt {
public:
    explicit TempDirAt(const std::string& dir) {
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        // had_ keeps an unset variable apart from one set to an empty string, so the destructor
        // can restore either state.
        if (const char* old = std::getenv("TMPDIR")) saved_ = old, had_ = true;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirAt() {
        if (had_)
            ::setenv("TMPDIR", saved_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // A copy would restore the variable a second time, at a moment when another folder may be in
    // force.
    TempDirAt(const TempDirAt&) = delete;
    TempDirAt& operator=(const TempDirAt&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// Every test's page file goes to a folder of its own.
class TemporaryPages : public ::testing::Test {
protected:
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Needs an open page file: PageFile() is null until the first file page is added.
    std::string PathOf(const TQVNTemporaryPageManager& pm) const { return pm.PageFile()->FileName(); }

    // The order of these four members matters: the folder must exist before tmpdir points TMPDIR
    // at it, and on destruction tmpdir restores the variable before folder is destroyed.
    storagetest::TempFolder folder;
    const std::string dir = folder.File("tmp");
    const bool made = std::filesystem::create_directory(dir);
    TempDirAt tmpdir{dir};
};

TEST_F(TemporaryPages, PagesBelowTheBudgetStayInMemoryAndTheRestGoToThePageFile) {
    auto pm = MakeTemporaryPages(3, false);
    EXPECT_EQ(pm->MaxMemoryPageCount(), 3);
    EXPECT_EQ(pm->PageSize(), 4096);
    EXPECT_EQ(pm->PageHeaderSize(), 0);
    // Numbers are handed out from 0 upwards, so with a budget of 3 the pages 0, 1 and 2 fill the
    // memory side exactly and no file is opened yet.
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(AddFilled(*pm, static_cast<uint8_t>(0x10 + i)), i);
    EXPECT_EQ(pm->PageFile(), nullptr);
    EXPECT_TRUE(Files().empty());
    // The fourth page opens the page file, grown ahead to half as much again.
    ASSERT_EQ(AddFilled(*pm, 0x13), 3);
    ASSERT_NE(pm->PageFile(), nullptr);
    EXPECT_EQ(std::filesystem::file_size(PathOf(*pm)), 4u * kPage * 3 / 2);
    // The first growth left room for 4 x 3 / 2 = 6 pages. Pages 4 and 5 fit in it, and the seventh
    // page, number 6, makes the file grow again to 7 x 4096 x 3 / 2 = 43008 bytes.
    for (int32_t i = 4; i < 7; ++i) ASSERT_EQ(AddFilled(*pm, static_cast<uint8_t>(0x10 + i)), i);
    EXPECT_EQ(std::filesystem::file_size(PathOf(*pm)), 7u * kPage * 3 / 2);
    pm->ApplyChanges(0);
    EXPECT_EQ(pm->PageCount(), 7);
    EXPECT_EQ(pm->AllocatedPageCount(), 7);

    // File pages lie at number x 4096; memory pages leave their place empty.
    const Bytes file = storagetest::ReadAll(PathOf(*pm));
    for (int32_t no = 0; no < 7; ++no) {
        SCOPED_TRACE(no);
        EXPECT_EQ(pm->IsFilePage(no), no >= 3);
        const uint8_t* at = file.data() + no * kPage;
        if (no >= 3)
            EXPECT_TRUE(HasContent(at, no, static_cast<uint8_t>(0x10 + no)));
        else
            EXPECT_TRUE(std::all_of(at, at + kPage, [](uint8_t b) { return b == 0; }));
    }
    // The cache holds few pages under this budget: every page is read back
    // from where it is kept.
    for (int round = 0; round < 2; ++round)
        for (int32_t no = 0; no < 7; ++no) EXPECT_TRUE(PageReadsAs(*pm, no, static_cast<uint8_t>(0x10 + no))) << no;
    EXPECT_EQ(Files(), std::vector<std::string>{std::filesystem::path(PathOf(*pm)).filename().string()});
    // A search with rfind at position 0 can only match at the start, so this tests the prefix of
    // the file name.
    EXPECT_EQ(Files()[0].rfind("QVN", 0), 0u);
}

TEST_F(TemporaryPages, FilePageNumbersAreNeverReusedMemoryOnesAreBelowTheBudget) {
    {
        // Three pages stay within the budget of 5, so all are memory pages and the freed number 1
        // is handed out again.
        auto pm = MakeTemporaryPages(5, false);
        for (int i = 0; i < 3; ++i) AddFilled(*pm, 1);
        pm->ApplyChanges(0);
        Remove(*pm, 1);
        EXPECT_EQ(AddFilled(*pm, 2), 1);
        pm->ApplyChanges(0);
    }
    // With a budget of 2, pages 0 and 1 are in memory and 2 to 4 in the file. After 1 and 3 are
    // removed the next numbers are 5 and 6: once numbering has passed the budget, the freed memory
    // number 1 isn't taken up either.
    auto pm = MakeTemporaryPages(2, false);
    for (int i = 0; i < 5; ++i) AddFilled(*pm, static_cast<uint8_t>(i));
    pm->ApplyChanges(0);
    Remove(*pm, 1);
    Remove(*pm, 3);
    EXPECT_EQ(pm->PageCount(), 3);
    EXPECT_EQ(AddFilled(*pm, 5), 5);
    EXPECT_EQ(AddFilled(*pm, 6), 6);
    pm->ApplyChanges(0);
    EXPECT_EQ(pm->PageCount(), 5);
    EXPECT_TRUE(PageReadsAs(*pm, 4, 4));
    EXPECT_TRUE(PageReadsAs(*pm, 6, 6));
    EXPECT_TRUE(PageReadsAs(*pm, 0, 0));
}

TEST_F(TemporaryPages, GivenBackPagesAreRefusedOnBothSides) {
    auto pm = MakeTemporaryPages(2, false);
    for (int i = 0; i < 5; ++i) AddFilled(*pm, static_cast<uint8_t>(i));
    pm->ApplyChanges(0);
    // Page 0 is a memory page and page 3 a file page, so both sides must give the same errors.
    for (int32_t no : {0, 3}) {
        SCOPED_TRACE(no);
        // Session 1 changes the page while session 0 gives it back first.
        TQVNPage* p = pm->GetPage(1, no, ptAnyPageType, false);
        // The bytes stay as they were; the dirty mark alone gives session 1 a change to apply,
        // which then fails with 10397 because the page is gone.
        p->SetIsDirty(true);
        pm->PutPage(p);
        Remove(*pm, no);
        EXPECT_EQ(NativeErrorOf([&] { pm->ApplyChanges(1); }), 10397);
        // Drops session 1's refused change, so that it isn't still pending in the next round.
        pm->CancelChanges(1);
        EXPECT_EQ(NativeErrorOf([&] { pm->GetPage(0, no, ptAnyPageType, false); }), 10396);
    }
    // Pages 0 to 4 were added, so 5 is the first number never given out. It and a negative number
    // get the same error as a removed page.
    EXPECT_EQ(NativeErrorOf([&] { pm->GetPage(0, 5, ptAnyPageType, false); }), 10396);
    EXPECT_EQ(NativeErrorOf([&] { pm->GetPage(0, -3, ptAnyPageType, false); }), 10396);
    // Giving back a number not in use changes nothing.
    pm->InternalRemovePage(3);
    pm->InternalRemovePage(0);
    pm->InternalRemovePage(99);
    EXPECT_EQ(pm->PageCount(), 3);
    EXPECT_TRUE(PageReadsAs(*pm, 4, 4));
}

// The memory pages' own manager is made only at the first memory page: a
// manager that never had one refuses page numbers as any other does, and
// then takes pages of either kind.
TEST_F(TemporaryPages, AManagerWithoutPagesYetRefusesNumbersAndThenTakesPages) {
    struct Case {
        int32_t budget;
        bool disableTempFiles;
    };
    // The four pages added below fall differently in each case: two in memory and two in the file,
    // all four in the file, and all four in memory although the budget is 2.
    for (const Case c : {Case{2, false}, Case{0, false}, Case{2, true}}) {
        SCOPED_TRACE(std::to_string(c.budget) + (c.disableTempFiles ? " in memory only" : ""));
        auto pm = MakeTemporaryPages(c.budget, c.disableTempFiles);
        for (int32_t no : {0, 1, 5}) {
            EXPECT_EQ(NativeErrorOf([&] { pm->GetPage(0, no, ptAnyPageType, false); }), 10396) << no;
            pm->InternalRemovePage(no);
        }
        EXPECT_EQ(pm->PageCount(), 0);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(AddFilled(*pm, static_cast<uint8_t>(0x20 + i)), i);
        pm->ApplyChanges(0);
        EXPECT_EQ(pm->PageCount(), 4);
        for (int32_t no = 0; no < 4; ++no) EXPECT_TRUE(PageReadsAs(*pm, no, static_cast<uint8_t>(0x20 + no))) << no;
        Remove(*pm, 0);
        EXPECT_EQ(NativeErrorOf([&] { pm->GetPage(0, 0, ptAnyPageType, false); }), 10396);
        EXPECT_TRUE(PageReadsAs(*pm, 3, 0x23));
    }
}

TEST_F(TemporaryPages, ThePageFileIsGoneOnceTheManagerIsFreed) {
    auto pm = MakeTemporaryPages(0, false);
    EXPECT_EQ(AddFilled(*pm, 1), 0);
    EXPECT_TRUE(pm->IsFilePage(0));
    pm->ApplyChanges(0);
    const std::string path = PathOf(*pm);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir));
    EXPECT_EQ(Files().size(), 1u);
    pm.reset();
    EXPECT_TRUE(Files().empty());
}

TEST_F(TemporaryPages, APageFileThatCannotBeMadeAddsNoPage) {
    auto pm = MakeTemporaryPages(1, false);
    EXPECT_EQ(AddFilled(*pm, 1), 0);
    {
        // The manager was made while TMPDIR was valid, yet adding the page fails: the folder is
        // looked up when the page file is opened. The end of this block restores the fixture's
        // folder.
        TempDirAt missing(folder.File("missing"));
        EXPECT_ANY_THROW(pm->AddPage(0, ptTableIndex));
    }
    EXPECT_EQ(pm->PageCount(), 1);
    EXPECT_EQ(pm->AllocatedPageCount(), 1);
    EXPECT_EQ(pm->PageFile(), nullptr);
    // The failed attempt used up no number, so the retry gets 1 and opens the file.
    EXPECT_EQ(AddFilled(*pm, 2), 1);
    pm->ApplyChanges(0);
    EXPECT_TRUE(PageReadsAs(*pm, 1, 2));
}

TEST_F(TemporaryPages, AFailedPageFileWriteOrReadCanBeRetried) {
    // Declared before the manager so that it outlives it, including the manager's own file work on
    // destruction.
    testsupport::FaultFileSystem files;
    // No budget and no cache: every page is a file page read from the file.
    auto pm = MakeTemporaryPages(0, false);
    EXPECT_EQ(pm->CacheCapacity(), 0);
    AddFilled(*pm, 0x51);
    AddFilled(*pm, 0x52);
    // The disk fills up during the second page's write.
    files.Short(testsupport::FileOp::Write, 2, 100);
    EXPECT_THROW(pm->ApplyChanges(0), platform::EWriteError);
    files.ClearRules();
    // Both pages are still pending after the failed write, so the same call can simply be repeated
    // without adding them again.
    pm->ApplyChanges(0);
    files.Short(testsupport::FileOp::Read, 1, 10);
    // With a cache capacity of 0 this has to read the file. The later read of page 1 shows that
    // the failed one left no half-filled page behind.
    EXPECT_THROW(pm->GetPage(0, 1, ptAnyPageType, false), platform::EReadError);
    files.ClearRules();
    EXPECT_TRUE(PageReadsAs(*pm, 0, 0x51));
    EXPECT_TRUE(PageReadsAs(*pm, 1, 0x52));
}

TEST_F(TemporaryPages, DisabledTempFilesKeepEveryPageInMemory) {
    auto pm = MakeTemporaryPages(0, true);
    EXPECT_EQ(pm->MaxMemoryPageCount(), 0);
    for (int32_t i = 0; i < 120; ++i) {
        ASSERT_EQ(AddFilled(*pm, static_cast<uint8_t>(i)), i);
        ASSERT_FALSE(pm->IsFilePage(i));
    }
    pm->ApplyChanges(0);
    EXPECT_EQ(pm->PageFile(), nullptr);
    EXPECT_TRUE(Files().empty());
    for (int32_t no = 0; no < 120; ++no) ASSERT_TRUE(PageReadsAs(*pm, no, static_cast<uint8_t>(no))) << no;
    Remove(*pm, 7);
    EXPECT_EQ(NativeErrorOf([&] { pm->GetPage(0, 7, ptAnyPageType, false); }), 10396);
    // Number 7 is reused even though 120 pages exceed the budget of 0, because here every page is
    // a memory page.
    EXPECT_EQ(AddFilled(*pm, 0xEE), 7);
    pm->ApplyChanges(0);
    EXPECT_TRUE(PageReadsAs(*pm, 7, 0xEE));
    EXPECT_EQ(pm->PageCount(), 120);
}

struct FileOffset {
    int32_t pageNo;
    int64_t offset;
};

// GoogleTest finds this overload by argument lookup and uses it to show the parameter; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const FileOffset& f, std::ostream* os) { *os << "page " << f.pageNo; }

class PageFilePosition : public ::testing::TestWithParam<FileOffset> {};

TEST_P(PageFilePosition, IsComputedIn64Bits) {
    EXPECT_EQ(TQVNTemporaryPageManager::PageFileOffset(GetParam().pageNo), GetParam().offset);
}

// Page 524287 has the last offset that fits in 32 signed bits; 524288 x 4096 is exactly 2^31, the
// first that doesn't.
INSTANTIATE_TEST_SUITE_P(Pages, PageFilePosition,
                         ::testing::Values(FileOffset{0, 0}, FileOffset{1, 4096}, FileOffset{524287, 2147479552},
                                           FileOffset{524288, 2147483648LL}, FileOffset{600000, 2457600000LL},
                                           FileOffset{std::numeric_limits<int32_t>::max(), 8796093018112LL}));

TEST(TemporaryPageBudget, FileGrowthAndTheMemoryBudgetAre64Bit) {
    EXPECT_EQ(TQVNTemporaryPageManager::PageFileGrowSize(4), 24576);
    EXPECT_EQ(TQVNTemporaryPageManager::PageFileGrowSize(600001), 3686406144LL);
    EXPECT_EQ(TQVNTemporaryPageManager::PageFileGrowSize(std::numeric_limits<int32_t>::max()), 13194139527168LL);
    EXPECT_EQ(TQVNTemporaryPageManager::MemoryPageBudget(0), 0);
    EXPECT_EQ(TQVNTemporaryPageManager::MemoryPageBudget(-4096), 0);
    // The budget is a tenth of the free bytes in whole pages, rounded down: 163839 / 40960 gives
    // 3, one byte short of 4.
    EXPECT_EQ(TQVNTemporaryPageManager::MemoryPageBudget(10 * 4096 * 3 + 40959), 3);
    // 100 GB free: more pages than 2 GB of free memory would give.
    EXPECT_EQ(TQVNTemporaryPageManager::MemoryPageBudget(100LL << 30), 2621440);
    // A tenth of this in pages is far beyond 32 bits, so the result is capped at the largest page
    // number type value instead of wrapping.
    EXPECT_EQ(TQVNTemporaryPageManager::MemoryPageBudget(std::numeric_limits<int64_t>::max()),
              std::numeric_limits<int32_t>::max());
}

// A B-tree whose pages lie on both sides of the budget.
class TemporaryPagesTree : public TemporaryPages {
protected:
    btreetest::IntTreeBase tree{btreetest::PagesKind{btreetest::Store::Temporary, 4096, 4}};
    // The cast is unchecked and holds only because tree is built with Store::Temporary.
    TQVNTemporaryPageManager& Pages() { return static_cast<TQVNTemporaryPageManager&>(*tree.pages); }

    std::vector<int32_t> Walk() {
        std::vector<int32_t> keys;
        TQVNKeyPath path;
        for (bool more = tree.tree->First(path); more; more = tree.tree->Next(path))
            keys.push_back(btreetest::IntTreeBase::KeyOf(tree.tree->EntryAt(path)));
        return keys;
    }
    // The structure is checked first, then the order by a full walk, then each key by its own
    // search. A failed ASSERT leaves only this helper, so the calling test goes on.
    void Check(const std::vector<int32_t>& keys) {
        ASSERT_NO_THROW(tree.tree->Check());
        std::vector<int32_t> sorted(keys);
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(Walk(), sorted);
        for (int32_t k : keys) ASSERT_TRUE(tree.Find(k, k, 0)) << k;
    }
};

TEST_F(TemporaryPagesTree, GrowsShrinksAndGrowsAcrossMemoryAndFilePages) {
    // A fixed seed keeps the insertion order the same from run to run.
    std::mt19937 rng(20261212);
    std::vector<int32_t> keys(6000);
    std::iota(keys.begin(), keys.end(), -3000);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int32_t k : keys) tree.Insert(k, k, 0);
    tree.pages->ApplyChanges(0);
    Check(keys);
    EXPECT_GE(tree.tree->Depth(), 2);
    const int32_t grown = Pages().AllocatedPageCount();
    EXPECT_GT(grown, Pages().MaxMemoryPageCount() + 4);
    ASSERT_NE(Pages().PageFile(), nullptr);

    // Shrink: given-back file pages stay given back.
    for (size_t i = 0; i < 5000; ++i) ASSERT_TRUE(tree.Delete(keys[i], keys[i], 0)) << keys[i];
    keys.erase(keys.begin(), keys.begin() + 5000);
    tree.pages->ApplyChanges(0);
    Check(keys);
    EXPECT_LT(Pages().PageCount(), grown);
    // AllocatedPageCount counts the numbers handed out so far and doesn't fall with removals,
    // while PageCount counts the pages in use.
    EXPECT_EQ(Pages().AllocatedPageCount(), grown);

    // Grow again: new pages are numbered after every earlier one.
    for (int32_t k = 10000; k < 14000; ++k) {
        tree.Insert(k, k, 0);
        keys.push_back(k);
    }
    tree.pages->ApplyChanges(0);
    Check(keys);
    EXPECT_GT(Pages().AllocatedPageCount(), grown);
    // Numbers from grown on exceed the memory budget, as checked above, so each new page must be a
    // file page.
    for (int32_t no = grown; no < Pages().AllocatedPageCount(); ++no) EXPECT_TRUE(Pages().IsFilePage(no));
}

}  // namespace
