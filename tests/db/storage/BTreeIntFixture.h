#pragma once
// A tree of signed 32-bit record keys with 6-byte record ids over any page
// manager kind: the header-less test pages, a database file, or the memory
// and temporary storage kinds.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "BTreeTestSupport.h"
#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNMemoryPageManager.h"

namespace btreetest {

enum class Store { Test, Disk, Memory, Temporary };

// The memory and temporary kinds have one page size (4096) and no page
// header; the temporary kind keeps memoryPages pages in memory and the rest
// in its page file.
struct PagesKind {
    Store store;
    uint16_t pageSize;
    int32_t memoryPages = 0;
    bool disk() const { return store == Store::Disk; }
    std::string Name() const {
        static const char* const names[] = {"Test", "Disk", "MemoryEngine", "Temporary"};
        return names[static_cast<int>(store)] + std::to_string(pageSize);
    }
};

// Bounds the engine's free memory while it lives, so that a temporary page
// manager created meanwhile keeps exactly Pages pages in memory. Allocations
// are bounded too: create the manager and let the guard go.
class PageBudgetGuard {
public:
    explicit PageBudgetGuard(int32_t Pages) : saved_(QVNMemoryManager().MaxMemorySize()) {
        // 0 would mean no limit; one byte gives a budget of 0 pages.
        QVNMemoryManager().SetMaxMemorySize(Pages > 0 ? int64_t(Pages) * 4096 * 10 : 1);
    }
    ~PageBudgetGuard() { QVNMemoryManager().SetMaxMemorySize(saved_); }
    PageBudgetGuard(const PageBudgetGuard&) = delete;
    PageBudgetGuard& operator=(const PageBudgetGuard&) = delete;

private:
    int64_t saved_;
};

inline std::unique_ptr<TQVNTemporaryPageManager> MakeTemporaryPages(int32_t memoryPages, bool disableTempFiles) {
    PageBudgetGuard budget(memoryPages);
    return std::make_unique<TQVNTemporaryPageManager>(disableTempFiles);
}

// A new page manager of the kind; a database file goes into folder.
inline std::unique_ptr<TQVNPageManager> MakePages(const PagesKind& kind, const storagetest::TempFolder& folder) {
    switch (kind.store) {
        case Store::Disk: {
            auto disk = std::make_unique<TQVNDiskPageManager>();
            disk->CreateAndOpenDatabase(folder.File("tree.db"), {}, kind.pageSize, 8);
            return disk;
        }
        case Store::Memory: return std::make_unique<TQVNMemoryPageManager>();
        case Store::Temporary: return MakeTemporaryPages(kind.memoryPages, false);
        case Store::Test: break;
    }
    return std::make_unique<TestPages>(kind.pageSize);
}

inline void PrintTo(const PagesKind& kind, std::ostream* os) { *os << kind.Name(); }

inline std::string KindName(const ::testing::TestParamInfo<PagesKind>& info) { return info.param.Name(); }

// One int column "K"; entries are (flag 0 + 4 key bytes, page, item).
class IntTreeBase {
public:
    explicit IntTreeBase(const PagesKind& kind) : table({{"K", bftSignedInt32, 4}}) {
        pages = MakePages(kind, folder);
        if (kind.disk()) diskPages = static_cast<TQVNDiskPageManager*>(pages.get());
        keyRef.Assign(*IndexOver({{"K", false, false, 20}}), &table);
        keyRef.SetReferenceSize(6);
        tree = std::make_unique<Tree>(*pages, keyRef);
        tree->Create();
    }

    static std::vector<uint8_t> Key(int32_t k) {
        std::vector<uint8_t> b(5, 0);
        WriteUnaligned<int32_t>(b.data() + 1, k);
        return b;
    }
    static int32_t KeyOf(const std::vector<uint8_t>& entry) { return ReadUnaligned<int32_t>(entry.data() + 1); }
    static std::pair<int32_t, uint16_t> RefOf(const std::vector<uint8_t>& entry) {
        return {ReadUnaligned<int32_t>(entry.data() + 5), ReadUnaligned<uint16_t>(entry.data() + 9)};
    }
    void Insert(int32_t k, int32_t page, uint16_t item) { tree->Insert(Key(k).data(), IdBytes(page, item).data()); }
    bool Delete(int32_t k, int32_t page, uint16_t item) {
        return tree->Delete(Key(k).data(), IdBytes(page, item).data());
    }
    bool Find(int32_t k, int32_t page, uint16_t item) { return tree->Find(Key(k).data(), IdBytes(page, item).data()); }

    storagetest::TempFolder folder;
    FixtureTable table;
    std::unique_ptr<TQVNPageManager> pages;
    TQVNDiskPageManager* diskPages = nullptr;
    TQVNRecordKeyRef keyRef;
    std::unique_ptr<Tree> tree;
};

// A tree that tests shape page by page, for exact merge cases and damage.
class ShapedTree : public IntTreeBase {
public:
    explicit ShapedTree(const PagesKind& kind) : IntTreeBase(kind) {}

    TestPages& Mem() { return static_cast<TestPages&>(*pages); }

    struct Shape {
        std::vector<int32_t> keys;  // a leaf's keys
        std::vector<Shape> children;  // a node's children
    };
    static Shape L(std::vector<int32_t> keys) { return Shape{std::move(keys), {}}; }
    static Shape N(std::vector<Shape> children) { return Shape{{}, std::move(children)}; }

    // Replaces the tree by the given shape, root at its page; levels are
    // linked across parents, node keys are the children's first keys.
    void Build(const Shape& root) {
        std::vector<std::vector<TQVNBTreePage*>> levels;
        std::vector<TQVNBTreePageRef> held;
        TQVNBTreePageRef r = tree->Root();
        Fill(*r, root, 0, levels, held);
        for (auto& level : levels)
            for (size_t i = 0; i < level.size(); ++i) {
                level[i]->SetLeftPageNo(i ? level[i - 1]->PageNo() : -1);
                level[i]->SetRightPageNo(i + 1 < level.size() ? level[i + 1]->PageNo() : -1);
            }
        r->SetIsRoot(true);
        r->SetLeftPageNo(-1);
        r->SetRightPageNo(-1);
    }
    int32_t Fill(TQVNBTreePage& page, const Shape& shape, size_t depth, std::vector<std::vector<TQVNBTreePage*>>& levels,
                 std::vector<TQVNBTreePageRef>& held) {
        page.SetHasKeys(true);
        page.SetKeyPrefixSize(5);
        page.SetIsDirty(true);
        if (levels.size() <= depth) levels.resize(depth + 1);
        levels[depth].push_back(&page);
        if (shape.children.empty()) {
            page.SetIsLeaf(true);
            page.SetEntryCount(static_cast<int32_t>(shape.keys.size()));
            for (size_t i = 0; i < shape.keys.size(); ++i) {
                page.UpdateKey(static_cast<int32_t>(i), Key(shape.keys[i]).data());
                page.UpdateReference(static_cast<int32_t>(i), IdBytes(shape.keys[i], 0).data());
            }
            if (shape.keys.empty()) return lastLeafKey_;
            lastLeafKey_ = shape.keys.back();
            return shape.keys[0];
        }
        page.SetIsLeaf(false);
        page.SetEntryCount(static_cast<int32_t>(shape.children.size()));
        int32_t first = 0;
        for (size_t i = 0; i < shape.children.size(); ++i) {
            held.push_back(tree->Page(NewPage()));
            TQVNBTreePage& child = *held.back();
            uint8_t no[4];
            WriteUnaligned<int32_t>(no, child.PageNo());
            const int32_t childFirst = Fill(child, shape.children[i], depth + 1, levels, held);
            page.UpdateKey(static_cast<int32_t>(i), Key(childFirst).data());
            page.UpdateReference(static_cast<int32_t>(i), no);
            if (i == 0) first = childFirst;
        }
        return first;
    }
    int32_t NewPage() {
        TQVNBTreePage w(pages.get(), &keyRef);
        TQVNBTreePageRef p = w.TakeNewIndexPage(0);
        p->SetKeyPrefixSize(5);
        return p->PageNo();
    }

    // Leaf contents along the leaf level, left to right.
    std::vector<std::vector<int32_t>> Leaves() {
        TQVNBTreePageRef page = tree->Root();
        while (!page->IsLeaf()) page = tree->Page(ReadUnaligned<int32_t>(page->Controller().GetPReference(0)));
        std::vector<std::vector<int32_t>> out;
        int32_t previous = -1;
        for (;;) {
            EXPECT_EQ(page->LeftPageNo(), previous);
            std::vector<int32_t> keys;
            for (int32_t i = 0; i < page->EntryCount(); ++i)
                keys.push_back(ReadUnaligned<int32_t>(page->Controller().GetPKey(i) + 1));
            out.push_back(keys);
            previous = page->PageNo();
            const int32_t next = page->RightPageNo();
            if (next == -1) break;
            page = tree->Page(next);
        }
        return out;
    }
    int32_t NodeKey(int32_t entry) {
        TQVNBTreePageRef root = tree->Root();
        return ReadUnaligned<int32_t>(root->Controller().GetPKey(entry) + 1);
    }
    bool Remove(int32_t k) { return Delete(k, k, 0); }

private:
    // An empty leaf's separator: the last key on its left.
    int32_t lastLeafKey_ = 0;
};


}  // namespace btreetest
