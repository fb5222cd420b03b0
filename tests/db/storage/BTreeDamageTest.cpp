// Damaged trees give engine errors, never a crash or a read past a page;
// a tree that kept an empty page (written earlier) still reads in order.
#include <gtest/gtest.h>

#include "BTreeIntFixture.h"

using namespace btreetest;
using storagetest::NativeErrorOf;

namespace {

// Each test builds a small tree by hand, spoils a page, a link or a key in it, and compares the
// engine error codes that follow with the expected ones. CancelChanges at the end of several tests
// also shows that an operation that failed halfway kept no page.
class BTreeDamageTest : public ::testing::Test, public ShapedTree {
protected:
    BTreeDamageTest() : ShapedTree(PagesKind{Store::Test, 64}) { pages->ApplyChanges(0); }

    // Every reading and changing operation on the tree, each on its own.
    std::vector<int32_t> CodesOfAllOperations() {
        // Holds one code for each operation, in call order; 0 stands for an operation that
        // finished without an error.
        std::vector<int32_t> codes;
        TQVNKeyPath path;
        codes.push_back(NativeErrorOf([&] { tree->Check(); }));
        codes.push_back(NativeErrorOf([&] { tree->First(path); }));
        codes.push_back(NativeErrorOf([&] { tree->Last(path); }));
        codes.push_back(NativeErrorOf([&] { tree->FindBy(true, Key(25).data(), scGreaterEqual, path); }));
        codes.push_back(NativeErrorOf([&] { Find(30, 30, 0); }));
        codes.push_back(NativeErrorOf([&] { Insert(35, 35, 0); }));
        codes.push_back(NativeErrorOf([&] { Delete(30, 30, 0); }));
        codes.push_back(NativeErrorOf([&] {
            std::vector<uint8_t> key(5);
            tree->Root()->GetLastKey(0, key.data());
        }));
        // Comes last because an operation after it could meet a tree whose pages are already
        // freed.
        codes.push_back(NativeErrorOf([&] { tree->Root()->FreeAllPages(0, true); }));
        return codes;
    }
};

TEST_F(BTreeDamageTest, StoredHeaderFieldsOutOfRange) {
    struct Case {
        const char* name;
        void (*damage)(TQVNBTreePage&);
    };
    // Fill stores a KeyPrefixSize of 5, so 4 contradicts the tree. A leaf entry takes 11 bytes (5
    // of key, 6 of reference): five need 55 of the page's 64, which leaves too little for the
    // header. IsLeaf and IsRoot are written as raw bytes because a bool cannot carry 2 or 7.
    const Case cases[] = {
        {"EntryCount past the page", [](TQVNBTreePage& p) { p.SetEntryCount(1000); }},
        {"one entry more than fits", [](TQVNBTreePage& p) { p.SetEntryCount(5); }},
        {"KeyPrefixSize not the tree's", [](TQVNBTreePage& p) { p.SetKeyPrefixSize(4); }},
        {"PagePrefixSize past the page", [](TQVNBTreePage& p) { p.SetPagePrefixSize(60000); }},
        {"HasSuffixes makes entries too large", [](TQVNBTreePage& p) { p.SetHasSuffixes(true); }},
        {"IsLeaf neither 0 nor 1", [](TQVNBTreePage& p) { p.PageData()[1] = 2; }},
        {"IsRoot neither 0 nor 1", [](TQVNBTreePage& p) { p.PageData()[0] = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, so damage from the previous one does not carry over. Applying the
        // changes here keeps the sound tree apart from the damage that follows.
        Build(N({L({10, 20}), L({30, 40, 50, 60}), L({70, 80})}));
        pages->ApplyChanges(0);
        int32_t leafNo;
        {
            // The block gives root and leaf back before the damaged page is asked for again.
            TQVNBTreePageRef root = tree->Root();
            // Root entry 1 leads to the middle leaf, 30 to 60, which has sound neighbours on both
            // sides.
            leafNo = ReadUnaligned<int32_t>(root->Controller().GetPReference(1));
            TQVNBTreePageRef leaf = tree->Page(leafNo);
            c.damage(*leaf);
        }
        std::string message;
        // Taking the page is enough to raise the error, before an entry is read. EntryNo is -1
        // because the fault lies in the page's header and not in one entry.
        EXPECT_EQ(NativeErrorOf([&] { tree->Page(leafNo); }, &message), 20028);
        EXPECT_NE(message.find("PageNo=" + std::to_string(leafNo) + " EntryNo=-1"), std::string::npos) << message;
        // 0 is allowed because an operation may finish without touching the middle leaf, as First
        // can in the leaf that holds 10 and 20.
        for (int32_t code : CodesOfAllOperations()) EXPECT_TRUE(code == 20028 || code == 0) << code;
        // Every page went back to the cache.
        EXPECT_NO_THROW(pages->CancelChanges(0));
    }
}

TEST_F(BTreeDamageTest, ChildPointingToItsParentIsCircular) {
    // A root whose only child is the root itself passes the link checks.
    Build(N({L({10, 20, 30})}));
    pages->ApplyChanges(0);
    {
        TQVNBTreePageRef root = tree->Root();
        uint8_t self[4];
        // A node's reference is a bare 4-byte page number, unlike the 6-byte record id in a leaf.
        WriteUnaligned<int32_t>(self, tree->rootNo);
        root->UpdateReference(0, self);
    }
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { tree->Check(); }, &message), 20032);
    EXPECT_NE(message.find("Circular links. PageNo=" + std::to_string(tree->rootNo)), std::string::npos) << message;
    // 0 is not accepted here: the root's single entry leads back to the root, so no descent can
    // reach a leaf.
    for (int32_t code : CodesOfAllOperations()) EXPECT_EQ(code, 20032);
    TQVNKeyPath path;
    // Asked again after the failed Insert, Delete and FreeAllPages, the tree must still report the
    // same error.
    EXPECT_EQ(NativeErrorOf([&] { tree->Last(path); }), 20032);
    EXPECT_NO_THROW(pages->CancelChanges(0));
}

TEST_F(BTreeDamageTest, TreeDeeperThanAPathHolds) {
    Shape deep = L({10, 20});
    // Puts kQVNKeyPathMaxLevels + 2 single-child nodes above the leaf. No link is circular, yet
    // the depth alone must give the same code as a circle.
    for (int i = 0; i < kQVNKeyPathMaxLevels + 2; ++i) deep = N({deep});
    Build(deep);
    TQVNKeyPath path;
    EXPECT_EQ(NativeErrorOf([&] { tree->First(path); }), 20032);
    EXPECT_EQ(NativeErrorOf([&] { tree->Check(); }), 20032);
    // GetFirstKey and FreeAllPages are given no path to fill, so they show that the depth limit
    // holds without one.
    std::vector<uint8_t> key(5);
    EXPECT_EQ(NativeErrorOf([&] { tree->Root()->GetFirstKey(0, key.data()); }), 20032);
    EXPECT_EQ(NativeErrorOf([&] { tree->Root()->FreeAllPages(0, true); }), 20032);
    EXPECT_NO_THROW(pages->CancelChanges(0));
}

TEST_F(BTreeDamageTest, BrokenLevelLinks) {
    Build(N({L({10, 20}), L({30, 40}), L({50, 60})}));
    {
        TQVNBTreePageRef root = tree->Root();
        TQVNBTreePageRef middle = tree->Page(ReadUnaligned<int32_t>(root->Controller().GetPReference(1)));
        // The root still lists a third leaf, so a right link of -1 contradicts it.
        middle->SetRightPageNo(-1);
    }
    EXPECT_EQ(NativeErrorOf([&] { tree->Check(); }), 20034);
    TQVNKeyPath path;
    // The search still succeeds with the link broken. 40 is the last key of its leaf, so Next has
    // to cross to the right and meets the damage.
    ASSERT_TRUE(tree->FindBy(true, Key(40).data(), scEqual, path));
    EXPECT_EQ(NativeErrorOf([&] { tree->Next(path); }), 20070);
    {
        TQVNBTreePageRef root = tree->Root();
        TQVNBTreePageRef middle = tree->Page(ReadUnaligned<int32_t>(root->Controller().GetPReference(2)));
        middle->SetLeftPageNo(-1);
    }
    // The mirror case: 50 is the first key of the last leaf, so Prior has to cross to the left.
    ASSERT_TRUE(tree->FindBy(true, Key(50).data(), scEqual, path));
    EXPECT_EQ(NativeErrorOf([&] { tree->Prior(path); }), 20071);
}

TEST_F(BTreeDamageTest, IntegrityCheckFindsMisorderedKeys) {
    struct Case {
        const char* name;
        Shape shape;
        int32_t entry;  // root entry whose key is replaced, -1 none
        int32_t key;
        int32_t code;
    };
    // Build gives the root the keys 10, 30, 50, 70. Entry 2 set to 25 breaks their order. Entry 1
    // set to 15 keeps it, but the leaf on its left ends at 20. Entry 2 set to 55 keeps it too, but
    // its own leaf starts at 50. In the last case Fill derives the reference from the key, so all
    // entries with key 20 share one reference.
    const Shape four = N({L({10, 20}), L({30, 40}), L({50, 60}), L({70, 80})});
    const std::vector<Case> cases{
        {"leaf entries out of order", N({L({10, 20}), L({40, 30})}), -1, 0, 20028},
        {"node keys out of order", four, 2, 25, 20029},
        {"left child above its separator", four, 1, 15, 20030},
        {"right child below its separator", four, 2, 55, 20031},
        {"equal keys across a separator without rising references",
         N({L({10, 20}), L({20}), L({20, 30}), L({40})}), -1, 0, 20194},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.shape);
        // Only the separator in the root changes; the leaves keep their keys.
        if (c.entry >= 0) tree->Root()->UpdateKey(c.entry, Key(c.key).data());
        EXPECT_EQ(NativeErrorOf([&] { tree->Check(); }), c.code);
    }
}

TEST_F(BTreeDamageTest, EmptyLeavesKeptByAnOlderTreeArePassedOver) {
    // Empty leaves stand at both ends and in the middle. Fill gives an empty leaf the last key on
    // its left as separator, so the root keys are 0, 10, 20, 30, 30.
    Build(N({L({}), L({10, 20}), L({}), L({30}), L({})}));
    TQVNKeyPath path;
    std::vector<int32_t> forward, backward;
    for (bool more = tree->First(path); more; more = tree->Next(path)) forward.push_back(KeyOf(tree->EntryAt(path)));
    for (bool more = tree->Last(path); more; more = tree->Prior(path)) backward.push_back(KeyOf(tree->EntryAt(path)));
    EXPECT_EQ(forward, (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(backward, (std::vector<int32_t>{30, 20, 10}));
    // 21 falls in the range of the empty third leaf, from 20 up to 30, so the answer lies in the
    // leaf to its right; for 29 and scLower it lies to the left.
    ASSERT_TRUE(tree->FindBy(true, Key(21).data(), scGreater, path));
    EXPECT_EQ(KeyOf(tree->EntryAt(path)), 30);
    ASSERT_TRUE(tree->FindBy(false, Key(29).data(), scLower, path));
    EXPECT_EQ(KeyOf(tree->EntryAt(path)), 20);
}

TEST(BTreeDamageDiskTest, ChildPageOfAnotherType) {
    storagetest::TempFolder folder;
    FixtureTable table({{"K", bftSignedInt32, 4}});
    TQVNRecordKeyRef keyRef;
    keyRef.Assign(*IndexOver({{"K", false, false, 20}}), &table);
    keyRef.SetReferenceSize(6);
    int32_t rootNo;
    {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(folder.File("t.db"), {}, 512, 8);
        Tree tree(pm, keyRef);
        tree.Create();
        // 100 entries of 11 bytes exceed a 512-byte page, so the root becomes a node with child
        // references to replace.
        for (int32_t k = 0; k < 100; ++k) tree.Insert(IntTreeBase::Key(k).data(), IdBytes(k, 0).data());
        rootNo = tree.rootNo;
        TQVNBTreePageRef root = tree.Root();
        TQVNPage* other = pm.AddPage(0, ptTableRecord);
        uint8_t no[4];
        WriteUnaligned<int32_t>(no, other->PageNo());
        pm.PutPage(other);
        root->UpdateReference(0, no);
        // Marks the root as changed so that ApplyChanges writes the new reference to the file.
        root->SetIsDirty(true);
        root.reset();
        pm.ApplyChanges(0);
        pm.CloseDatabase();
    }
    // A second manager reads the pages from the file, not from the first one's cache.
    TQVNDiskPageManager pm;
    bool readOnly = false, repair = false, multiUser = false;
    pm.OpenDatabase(folder.File("t.db"), {}, readOnly, repair, false, multiUser);
    Tree tree(pm, keyRef);
    tree.rootNo = rootNo;
    TQVNKeyPath path;
    // First descends through root entry 0, the one that now leads to the table page.
    EXPECT_EQ(NativeErrorOf([&] { tree.First(path); }), 20153);
    EXPECT_EQ(NativeErrorOf([&] { tree.Check(); }), 20153);
}

TEST(BTreeDamageKeyTest, StringPartWithoutTerminatorIsReadOnlyWithinItsPart) {
    FixtureTable table({{"S", bftChar, 8}});
    TQVNRecordKeyRef keyRef;
    keyRef.Assign(*IndexOver({{"S", false, false, 20}}), &table);
    // One flag byte and 8 letters: bytes 0 to 8 are the key, and bytes 9 and 10 lie behind it.
    ASSERT_EQ(keyRef.ShortKeySize(), 9);
    // The same 8 letters filling the part, followed by different bytes.
    std::vector<uint8_t> a{0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'X', 'X'};
    std::vector<uint8_t> b{0, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'Y', 0};
    // The arrays differ first at byte 9 (X against Y), so a result of 0 shows that the comparison
    // stopped at the part's end.
    EXPECT_EQ(keyRef.CompareShortKeys(a.data(), b.data(), false, 0, nullptr, nullptr), 0);
    b[8] = 'I';
    EXPECT_EQ(keyRef.CompareShortKeys(a.data(), b.data(), false, 0, nullptr, nullptr), -1);
    // Exactly a key's bytes on the heap: a read past the part would show.
    std::vector<uint8_t> c(a.begin(), a.begin() + 9), d(b.begin(), b.begin() + 9);
    EXPECT_EQ(keyRef.CompareShortKeys(d.data(), c.data(), true, 0, nullptr, nullptr), 1);
}

}  // namespace
