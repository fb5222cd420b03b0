// Page layout and tree shape: golden bytes of root leaves and a root split,
// splits at full pages, merges, the root collapse, freeing, key paths, and
// what sessions see of a tree.
#include <gtest/gtest.h>

#include "BTreeIntFixture.h"
#include "db/foundation/QVNScanConditions.h"

using namespace btreetest;
using storagetest::NativeErrorOf;

namespace {

std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Builds the expected 18 bytes in front of the entries: root and leaf flags at 0 and 1, left and
// right sibling at 2 and 6, key size at 12, entry count at 14. Bytes not written here stay zero,
// so the comparison also pins them.
std::vector<uint8_t> Header(uint8_t isRoot, uint8_t isLeaf, int32_t left, int32_t right, uint16_t keySize,
                            uint16_t count) {
    std::vector<uint8_t> h(18, 0);
    h[0] = isRoot;
    h[1] = isLeaf;
    WriteUnaligned<int32_t>(&h[2], left);
    WriteUnaligned<int32_t>(&h[6], right);
    h[10] = 1;
    WriteUnaligned<uint16_t>(&h[12], keySize);
    WriteUnaligned<uint16_t>(&h[14], count);
    return h;
}

// flag 0, the key little-endian, then page and item.
std::vector<uint8_t> LeafEntry(int32_t key, int32_t page, uint16_t item) {
    std::vector<uint8_t> e{0};
    // Shifting the unsigned value keeps -1 well defined and gives four FF bytes. An entry is 1 + 4
    // + 6 = 11 bytes.
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(static_cast<uint32_t>(key) >> (8 * i)));
    const auto id = IdBytes(page, item);
    e.insert(e.end(), id.begin(), id.end());
    return e;
}

class BTreeGoldenTest : public ::testing::TestWithParam<PagesKind>, public IntTreeBase {
protected:
    BTreeGoldenTest() : IntTreeBase(GetParam()) {}
};

TEST_P(BTreeGoldenTest, RootLeafOfThreeIntKeys) {
    Insert(0x01020304, 7, 2);
    Insert(-1, 5, 10);
    Insert(0x01020304, 5, 65535);
    std::vector<uint8_t> want = Header(1, 1, -1, -1, 5, 3);
    // The order differs from the insertion order. -1 comes first because keys compare as signed
    // numbers, and the two equal keys are ordered by reference, page before item: (5, 65535)
    // precedes (7, 2).
    for (const auto& e : {LeafEntry(-1, 5, 10), LeafEntry(0x01020304, 5, 65535), LeafEntry(0x01020304, 7, 2)})
        want.insert(want.end(), e.begin(), e.end());
    TQVNBTreePageRef root = tree->Root();
    EXPECT_EQ(root->EntrySize(), 11);
    EXPECT_EQ(root->PageData() - root->PageBuffer(), pages->PageHeaderSize());
    EXPECT_EQ(Bytes(root->PageData(), want.size()), want);
    if (diskPages) {
        root.reset();
        pages->ApplyChanges(0);
        std::vector<uint8_t> stored(want.size());
        // Reads the applied bytes from the file itself, past the page object. The page data starts
        // at offset 40 within the stored page.
        diskPages->ReadPageRegion(stored.data(), tree->rootNo, 40, static_cast<uint16_t>(stored.size()));
        EXPECT_EQ(stored, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BTreeGoldenTest,
                         ::testing::Values(PagesKind{Store::Test, 64}, PagesKind{Store::Disk, 512}),
                         KindName);

// ---------------------------------------------------------------------------
// Small pages: 64 bytes hold 4 leaf entries (11 bytes) or 5 node entries (9).

class BTreeShapeTest : public ::testing::Test, public ShapedTree {
protected:
    // After the 18-byte header 46 bytes remain: 46 / 11 gives 4 leaf entries and 46 / 9 gives 5
    // node entries. The key counts in the tests below depend on these limits.
    BTreeShapeTest() : ShapedTree(PagesKind{Store::Test, 64}) {}
};

TEST_F(BTreeShapeTest, RootSplitGoldenBytes) {
    for (int32_t k : {10, 20, 30, 40}) Insert(k, k, 0);
    EXPECT_TRUE(tree->Root()->IsLeaf()) << "a page holding exactly as many entries as fit is not split";
    // The fifth entry no longer fits, so the root turns into a node over two leaves, {10, 20} and
    // {30, 40, 50}.
    Insert(50, 50, 0);
    TQVNBTreePageRef root = tree->Root();
    ASSERT_FALSE(root->IsLeaf());
    // The root has to stay on its page through a split, because callers find the tree by the
    // number recorded when it was created.
    EXPECT_EQ(root->PageNo(), tree->rootNo);
    const int32_t a = ReadUnaligned<int32_t>(root->Controller().GetPReference(0));
    const int32_t b = ReadUnaligned<int32_t>(root->Controller().GetPReference(1));
    std::vector<uint8_t> want = Header(1, 0, -1, -1, 5, 2);
    for (int32_t child : {a, b}) {
        std::vector<uint8_t> e{0};
        // The leftmost separator is stored as zero, not as the smallest key 10. The second one is
        // the first key of the right leaf, 30.
        const int32_t key = child == a ? 0 : 30;
        for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(key >> (8 * i)));
        for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(child >> (8 * i)));
        want.insert(want.end(), e.begin(), e.end());
    }
    EXPECT_EQ(Bytes(root->PageData(), want.size()), want);
    // The two leaves point at each other, and -1 marks the outer ends of the chain. Neither
    // carries the root flag any more.
    std::vector<uint8_t> wantA = Header(0, 1, -1, b, 5, 2), wantB = Header(0, 1, a, -1, 5, 3);
    for (int32_t k : {10, 20}) {
        const auto e = LeafEntry(k, k, 0);
        wantA.insert(wantA.end(), e.begin(), e.end());
    }
    for (int32_t k : {30, 40, 50}) {
        const auto e = LeafEntry(k, k, 0);
        wantB.insert(wantB.end(), e.begin(), e.end());
    }
    EXPECT_EQ(Bytes(tree->Page(a)->PageData(), wantA.size()), wantA);
    EXPECT_EQ(Bytes(tree->Page(b)->PageData(), wantB.size()), wantB);
}

TEST_F(BTreeShapeTest, SplitOfALowerPageLinksTheNewRightSibling) {
    // 50 splits the root leaf into {10, 20} and {30, 40, 50}. 60 fills the right leaf, and 70
    // splits that one into {30, 40} and {50, 60, 70}, this time below an existing node.
    for (int32_t k = 10; k <= 70; k += 10) Insert(k, k, 0);
    EXPECT_EQ(Leaves(), (std::vector<std::vector<int32_t>>{{10, 20}, {30, 40}, {50, 60, 70}}));
    EXPECT_EQ(NodeKey(1), 30);
    EXPECT_EQ(NodeKey(2), 50);
    tree->Check();
}

// Each case builds a tree, removes one key and compares the leaves that result. A page merges when
// its remaining entries fit into a neighbour, four entries to a leaf. In the first case {30} joins
// {10, 20}; in the second the left leaf is full, so {60} goes right; in the third both sums are 1
// + 4 = 5, so the page stays. An emptied page goes away even between full neighbours. In the fifth
// case {100} moves to {50, 60} under the other parent, which leaves three leaves for one node.
TEST_F(BTreeShapeTest, MergesAndTheirKeyFixUps) {
    struct Case {
        const char* name;
        Shape shape;
        int32_t remove;
        std::vector<std::vector<int32_t>> leaves;
    };
    const std::vector<Case> cases{
        {"merge into left", N({L({10, 20}), L({30, 40}), L({50, 60, 70, 80})}), 40, {{10, 20, 30}, {50, 60, 70, 80}}},
        {"merge into right", N({L({10, 20, 30, 40}), L({50, 60}), L({70, 80})}), 50, {{10, 20, 30, 40}, {60, 70, 80}}},
        {"neither fits", N({L({10, 20, 30, 40}), L({50, 60}), L({70, 80, 90, 95})}), 50,
         {{10, 20, 30, 40}, {60}, {70, 80, 90, 95}}},
        {"emptied page between full neighbours", N({L({10, 20, 30, 40}), L({50}), L({70, 80, 90, 95})}), 50,
         {{10, 20, 30, 40}, {70, 80, 90, 95}}},
        {"across parents, then the parents merge and the root collapses",
         N({N({L({10, 20, 30, 40}), L({50, 60})}), N({L({90, 100}), L({110, 120, 130, 140})})}), 90,
         {{10, 20, 30, 40}, {50, 60, 100}, {110, 120, 130, 140}}},
        {"root collapse to a leaf", N({L({10, 20}), L({30, 40})}), 10, {{20, 30, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.shape);
        pages->ApplyChanges(0);
        tree->Check();
        ASSERT_TRUE(Remove(c.remove));
        pages->ApplyChanges(0);
        EXPECT_EQ(Leaves(), c.leaves);
        tree->Check();
        TQVNKeyPath path;
        std::vector<int32_t> walked;
        // Steps through the tree entry by entry, so the order seen by a reader is checked as well
        // as the leaf contents.
        for (bool more = tree->First(path); more; more = tree->Next(path)) walked.push_back(KeyOf(tree->EntryAt(path)));
        std::vector<int32_t> all;
        for (const auto& leaf : c.leaves) all.insert(all.end(), leaf.begin(), leaf.end());
        EXPECT_EQ(walked, all);
        // These lookups start at the root and go down by separators, so they fail if a merge left
        // a wrong key in a parent, even where the walk above succeeds.
        for (int32_t k : all) EXPECT_TRUE(Find(k, k, 0)) << k;
        // Pages: the root plus one per leaf and node still in the tree.
        int32_t live = 0;
        // An image is empty until its page is written and again once it is removed, so this count
        // is right only after the ApplyChanges above.
        for (const auto& image : Mem().images) live += !image.empty();
        // A tree of one leaf has no separate node, since the root is that leaf. With three leaves
        // at depth 2 the expected total is 3 + 1 = 4.
        const int32_t nodes = c.leaves.size() > 1 ? (tree->Depth() == 3 ? 3 : 1) : 1;
        EXPECT_EQ(live, static_cast<int32_t>(c.leaves.size()) + (c.leaves.size() > 1 ? nodes : 0));
        // Start the next case from an empty root leaf.
        TQVNBTreePageRef root = tree->Root();
        // Passing true keeps the root page itself, so the tree's root number stays valid for the
        // next case.
        root->FreeAllPages(0, true);
        root->InitAsRoot();
        root->SetIsDirty(true);
        root.reset();
        pages->ApplyChanges(0);
    }
}

TEST_F(BTreeShapeTest, MergeIntoTheRightSetsTheSeparatorToTheMergedKey) {
    // The left leaf is full, so after the removal {60} can go only to {70, 80}.
    Build(N({L({10, 20, 30, 40}), L({50, 60}), L({70, 80})}));
    ASSERT_TRUE(Remove(50));
    // The right page now starts with the merged page's entries: its
    // separator becomes the merged page's.
    EXPECT_EQ(NodeKey(1), 50);
    // With 70 as the separator, a search for 60 would go down into the leaf ending at 40 and miss
    // the entry.
    EXPECT_TRUE(Find(60, 60, 0));
}

TEST_F(BTreeShapeTest, DeletingEverythingLeavesAnEmptyRootLeafOnItsPage) {
    // 61 is prime, so k * 7 % 61 visits 1 to 60 once each in a scattered order. Sixty entries at
    // four per leaf need at least 15 leaves, and at five children per node at least 3 nodes below
    // the root, hence the depth of 3 or more.
    for (int32_t k = 1; k <= 60; ++k) Insert(k * 7 % 61, k, 0);
    EXPECT_GE(tree->Depth(), 3);
    for (int32_t k = 1; k <= 60; ++k) ASSERT_TRUE(Delete(k * 7 % 61, k, 0)) << k;
    // Key 7 with reference (1, 0) was the first entry deleted, so deleting it again reports false
    // instead of raising an error.
    EXPECT_FALSE(Delete(7, 1, 0));
    pages->ApplyChanges(0);
    TQVNBTreePageRef root = tree->Root();
    EXPECT_TRUE(root->IsLeaf());
    EXPECT_TRUE(root->IsRoot());
    EXPECT_EQ(root->EntryCount(), 0);
    EXPECT_EQ(root->PageNo(), tree->rootNo);
    EXPECT_EQ(Mem().LivePages(), 1);
    TQVNKeyPath path;
    // On an empty tree the position calls return false, both for the first entry and for a search
    // by condition.
    EXPECT_FALSE(tree->First(path));
    EXPECT_FALSE(tree->FindBy(true, Key(1).data(), scGreaterEqual, path));
}

TEST_F(BTreeShapeTest, NodeEntryOperationsOnALeafAreRefused) {
    // The root of a new tree is a leaf. Node entries refer to a child by a four-byte page number,
    // so both node operations must raise their own error here.
    TQVNBTreePageRef root = tree->Root();
    TQVNKeyPath path;
    uint8_t ref[4] = {};
    EXPECT_EQ(NativeErrorOf([&] { root->InsertNodeEntry(0, Key(1).data(), ref, path); }), 20020);
    EXPECT_EQ(NativeErrorOf([&] { root->DeleteNodeEntry(0, path, true); }), 20024);
}

TEST_F(BTreeShapeTest, KeyTooLargeForThePageIsRefused) {
    // A page must have room for its header and two leaf entries, or a split could not help.
    TestPages small(40);  // 18 + 2 x (5 + 6) = 40 fits exactly; 39 does not
    Tree fits(small, keyRef);
    EXPECT_NO_THROW(fits.Create());
    TestPages tiny(39);
    Tree refused(tiny, keyRef);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { refused.Create(); }, &message), 20028);
    EXPECT_NE(message.find("Index key too large for page. KeySize=5, PageDataSize=39"), std::string::npos);
    // Drops what the failed Create left pending, so that the page made by hand below starts from a
    // clean page manager.
    tiny.CancelChanges(0);
    // A tree opened from storage is refused at its first insertion.
    {
        // Create would refuse this page size, so the root is put together field by field to stand
        // in for a tree that already exists.
        TQVNBTreePage w(&tiny, &keyRef);
        TQVNBTreePageRef root = w.TakeNewIndexPage(0);
        root->SetIsRoot(true);
        root->SetIsLeaf(true);
        root->SetKeyPrefixSize(5);
        root->SetIsDirty(true);
        refused.rootNo = root->PageNo();
    }
    EXPECT_EQ(NativeErrorOf([&] { refused.Insert(Key(1).data(), IdBytes(1, 0).data()); }), 20028);
    // At the limit every split leaves pages within the page size.
    for (int32_t k : {5, 1, 9, 3, 7, 2, 8, 4, 6, 0}) fits.Insert(Key(k).data(), IdBytes(k, 0).data());
    small.ApplyChanges(0);
    fits.Check();
}

// ---------------------------------------------------------------------------
// Freeing over a database file

class BTreeDiskTest : public ::testing::Test, public IntTreeBase {
protected:
    // Applying here gives the tests a tree that is already stored, so a later cancel has a stored
    // state to return to.
    BTreeDiskTest() : IntTreeBase(PagesKind{Store::Disk, 512}) { pages->ApplyChanges(0); }

    // Collects the page numbers reachable from the root, using a stack instead of recursion. A
    // node's references are child page numbers and are followed; a leaf's references are record
    // ids and must not be.
    std::set<int32_t> TreePages() {
        std::set<int32_t> out;
        std::vector<int32_t> todo{tree->rootNo};
        while (!todo.empty()) {
            TQVNBTreePageRef p = tree->Page(todo.back());
            todo.pop_back();
            out.insert(p->PageNo());
            if (!p->IsLeaf())
                for (int32_t i = 0; i < p->EntryCount(); ++i)
                    todo.push_back(ReadUnaligned<int32_t>(p->Controller().GetPReference(i)));
        }
        return out;
    }
};

TEST_F(BTreeDiskTest, FreeAllPagesGivesPagesBackToTheFreeSpace) {
    for (bool keepRoot : {true, false}) {
        SCOPED_TRACE(keepRoot);
        if (!keepRoot) {
            // The second pass needs a root of its own: Create takes a new page and moves rootNo to
            // it.
            tree->Create();
            pages->ApplyChanges(0);
        }
        for (int32_t k = 0; k < 300; ++k) Insert(k, k, 1);
        pages->ApplyChanges(0);
        // The page numbers are gathered before the freeing, since afterwards the tree no longer
        // leads to them.
        const std::set<int32_t> used = TreePages();
        // 300 entries of 11 bytes make 3300 bytes, which need at least seven pages of 512, so the
        // freeing has to go below the root.
        ASSERT_GT(used.size(), 5u);
        tree->Root()->FreeAllPages(0, keepRoot);
        pages->ApplyChanges(0);
        // A freed page must read as unused in the allocation map. The one exception is the root in
        // the pass that keeps it.
        for (int32_t no : used)
            EXPECT_EQ(diskPages->FreeSpaceManager()->GetPageUsageFromPFS(no), keepRoot && no == tree->rootNo) << no;
    }
}

TEST_F(BTreeDiskTest, AppliedTreeIsSeenByANewPageManagerOnTheFile) {
    // 37 and 200 share no factor, so k * 37 % 200 yields each key from 0 to 199 once, out of
    // order. The walk at the end can therefore compare keys with a plain counter.
    for (int32_t k = 0; k < 200; ++k) Insert(k * 37 % 200, k, 2);
    pages->ApplyChanges(0);
    // The root number is all that is carried over to the reopened tree, so it is copied before the
    // tree is destroyed.
    const int32_t rootNo = tree->rootNo;
    tree.reset();
    diskPages->CloseDatabase();
    TQVNDiskPageManager other;
    bool readOnly = false, repair = false, multiUser = false;
    other.OpenDatabase(folder.File("tree.db"), {}, readOnly, repair, false, multiUser);
    Tree reopened(other, keyRef);
    // Setting the number takes the place of Create, which would start a new empty tree.
    reopened.rootNo = rootNo;
    reopened.Check();
    for (int32_t k = 0; k < 200; ++k) EXPECT_TRUE(reopened.Find(Key(k * 37 % 200).data(), IdBytes(k, 2).data()));
    TQVNKeyPath path;
    int32_t n = 0;
    for (bool more = reopened.First(path); more; more = reopened.Next(path))
        EXPECT_EQ(KeyOf(reopened.EntryAt(path)), n++);
    EXPECT_EQ(n, 200);
}

TEST_F(BTreeDiskTest, CancelAfterRootSplitsGivesBackAddedPagesAndKeepsTheStoredTree) {
    // Ten entries take 110 bytes and fit in one page, so the applied state is a root that is still
    // a leaf. The inserts after the apply turn it into a node.
    for (int32_t k = 0; k < 10; ++k) Insert(k, k, 0);
    pages->ApplyChanges(0);
    for (int32_t k = 10; k < 400; ++k) Insert(k, k, 0);
    // Must be read before the cancel; the restored root leaf no longer leads to the added pages.
    const std::set<int32_t> grown = TreePages();
    ASSERT_GT(grown.size(), 3u);
    pages->CancelChanges(0);
    for (int32_t no : grown)
        if (no != tree->rootNo) {
            EXPECT_FALSE(diskPages->FreeSpaceManager()->GetPageUsageFromPFS(no)) << no;
        }
    TQVNBTreePageRef root = tree->Root();
    EXPECT_TRUE(root->IsLeaf());
    // The root page is shared by the stored and the grown tree, so it must return to its old
    // contents and not be freed.
    EXPECT_EQ(root->EntryCount(), 10);
    root.reset();
    tree->Check();
}

// ---------------------------------------------------------------------------
// Key paths

TEST(BTreeKeyPathTest, CompareAndItsErrors) {
    TQVNKeyPath a, b;
    // The arguments are page number, entry number and the page's entry count, from the root level
    // down.
    a.AddItem(3, 1, 4);
    a.AddItem(9, 2, 5);
    b.Assign(a);
    EXPECT_EQ(a.Compare(a), 0);
    EXPECT_EQ(a.Compare(b), 0);
    // The pages agree on both levels, so the last level decides: entry 2 against 4 gives -1.
    b.Items[1].EntryNo = 4;
    EXPECT_EQ(a.Compare(b), -1);
    EXPECT_EQ(b.Compare(a), 1);
    b.Items[1] = {10, 0, 3};
    b.Items[0].EntryNo = 2;
    EXPECT_EQ(a.Compare(b), -1) << "levels below the first difference may be other pages";
    // The top levels now name different pages, 3 and 4, so the paths have no common root and no
    // order.
    b.Items[0] = {4, 1, 4};
    EXPECT_EQ(NativeErrorOf([&] { a.Compare(b); }), 20052);
    // The top pages still differ, yet the error is now the one for unequal depth, so the level
    // count is checked first.
    b.DeleteLastItem();
    EXPECT_EQ(NativeErrorOf([&] { a.Compare(b); }), 20051);
    EXPECT_TRUE(a.PageExists(9));
    // The 4 in path a is an entry count, not a page number, and must not match.
    EXPECT_FALSE(a.PageExists(4));
}

TEST(BTreeKeyPathTest, ThirtyTwoLevelsAtMost) {
    TQVNKeyPath path;
    for (int i = 0; i < kQVNKeyPathMaxLevels; ++i) path.AddItem(i, 0, 1);
    std::string message;
    // A full path means the descent has gone deeper than a real tree could, so the next level is
    // reported as a loop in the page links.
    EXPECT_EQ(NativeErrorOf([&] { path.AddItem(99, 7, 8); }, &message), 20032);
    EXPECT_NE(message.find("Circular links. PageNo=99 EntryNo=7"), std::string::npos);
    // Thirty-two levels with entry numbers close to 65535 are far beyond 64 bits, so the number
    // must raise an overflow and not wrap.
    for (int i = 0; i < kQVNKeyPathMaxLevels; ++i) path.Items[i].EntryNo = 65534;
    EXPECT_THROW(path.GetBitmapRecNoByIndexPosition(65535), platform::EIntOverflow);
}

TEST(BTreeKeyPathTest, PositionCacheOwnsItsKeyPath) {
    TQVNIndexPositionCache cache;
    ASSERT_NE(cache.Position, nullptr);
    EXPECT_EQ(cache.Position->Count, 0);
    cache.Position->AddItem(4, 2, 9);
    TQVNKeyPath copy;
    copy.Assign(*cache.Position);
    EXPECT_EQ(copy.Compare(*cache.Position), 0);
}

TEST(BTreeKeyPathTest, BitmapNumbersBelowOneGiveAnEmptyPath) {
    TQVNKeyPath path;
    // The path starts with an item to show that the call clears old contents as well.
    path.AddItem(1, 1, 2);
    path.FillItemsByBitmapRecNo(0, 10);
    EXPECT_EQ(path.Count, 0);
    path.FillItemsByBitmapRecNo(-5, 10);
    EXPECT_EQ(path.Count, 0);
}

class BTreePathOnTreeTest : public ::testing::TestWithParam<PagesKind>, public IntTreeBase {
protected:
    BTreePathOnTreeTest() : IntTreeBase(GetParam()) {}
};

TEST_P(BTreePathOnTreeTest, PositionsNumbersAndSteps) {
    Insert(5, 1, 0);
    Insert(6, 1, 1);
    Insert(7, 1, 2);
    TQVNKeyPath path;
    ASSERT_TRUE(tree->First(path));
    EXPECT_EQ(path.GetApproxRecNoInPercents(), 0.0);
    ASSERT_TRUE(tree->Last(path));
    // The last of three entries has number 2, giving 2 / 3: the share counts the entries before
    // the position, so the last one does not reach 1.
    EXPECT_DOUBLE_EQ(path.GetApproxRecNoInPercents(), 2.0 / 3.0);
    TQVNKeyPath before;
    before.Assign(path);
    EXPECT_FALSE(tree->Next(path));
    // A step that finds no further entry leaves the path where it was.
    EXPECT_EQ(path.Compare(before), 0);
    TQVNKeyPath empty;
    EXPECT_EQ(NativeErrorOf([&] { tree->Next(empty); }), 20069);

    // The tree now has 595 entries, or 6545 bytes, which is too much for one page even in the
    // 4096-byte variant.
    for (int32_t k = 8; k < 600; ++k) Insert(k, k, 0);
    pages->ApplyChanges(0);
    ASSERT_GE(tree->Depth(), 2);
    // An upper bound for entries on either kind of page, as it leaves the header out: with 128
    // bytes it is 14, while a node holds 12 and a leaf 10. Both conversions must use the same
    // bound to agree.
    const int32_t maxEntries = pages->PageDataSize() / (keyRef.ShortKeySize() + 4);
    TQVNKeyPath previous;
    int64_t previousNo = 0;
    bool crossedLeaf = false;
    for (bool more = tree->First(path); more; more = tree->Next(path)) {
        const int64_t no = path.GetBitmapRecNoByIndexPosition(maxEntries);
        TQVNKeyPath back;
        back.FillItemsByBitmapRecNo(no, maxEntries);
        ASSERT_EQ(back.Count, path.Count);
        // The number carries entry numbers but no page numbers, so only those are compared.
        for (int32_t i = 0; i < path.Count; ++i) ASSERT_EQ(back.Items[i].EntryNo, path.Items[i].EntryNo);
        // Zero can mark the first round because position numbers start at one.
        if (previousNo != 0) {
            ASSERT_LT(previousNo, no);
            ASSERT_EQ(previous.Compare(path), -1);
            crossedLeaf |= previous.Items[previous.Count - 1].PageNo != path.Items[path.Count - 1].PageNo;
            if (previous.Items[previous.Count - 1].PageNo != path.Items[path.Count - 1].PageNo) {
                // Stepping into the next leaf has to land on its first entry, or entries would be
                // skipped.
                ASSERT_EQ(path.Items[path.Count - 1].EntryNo, 0);
            }
        }
        previous.Assign(path);
        previousNo = no;
    }
    // Guards the loop above: without a change of leaf its check for the first entry would not have
    // run.
    EXPECT_TRUE(crossedLeaf);
    // A right link missing in the middle of the leaf level.
    ASSERT_TRUE(tree->First(path));
    {
        TQVNBTreePageRef leaf = tree->Page(path.Items[path.Count - 1].PageNo);
        leaf->SetRightPageNo(-1);
        leaf->SetIsDirty(true);
    }
    // From the leaf's last entry the next step depends on the right link, which was just cut.
    path.Items[path.Count - 1].EntryNo = path.Items[path.Count - 1].EntryCount - 1;
    TQVNKeyPath kept;
    kept.Assign(path);
    EXPECT_EQ(NativeErrorOf([&] { tree->Next(path); }), 20070);
    // The path also survives a step that fails with an error.
    EXPECT_EQ(path.Compare(kept), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BTreePathOnTreeTest,
                         ::testing::Values(PagesKind{Store::Test, 128}, PagesKind{Store::Disk, 512},
                                           PagesKind{Store::Memory, 4096}),
                         KindName);

}  // namespace
