// Statement savepoints inside a session's pending page changes, over the disk
// and memory page managers, and the (table, state) stamps that decide when a
// cached page of a multi-user file is trusted without a look at the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNMemoryPageManager.h"

using storagetest::Bytes;
using storagetest::NativeErrorOf;
using storagetest::ReadAll;
using storagetest::TempFolder;

namespace {

// ---------------------------------------------------------------------------
// Storage kinds under test

class Store {
public:
    virtual ~Store() = default;
    virtual TQVNPageManager& Pages() = 0;
    // Drops the manager and opens the storage again as the next user would
    // (nothing pending survives).
    virtual void Reopen() = 0;
    // Whether the storage counts the number as in use.
    virtual bool IsAllocated(int32_t PageNo) = 0;
    // The file's bytes, where there is a file.
    virtual Bytes FileBytes() { return {}; }
};

class DiskStore : public Store {
public:
    DiskStore() : path_(folder_.File("statement.qvn")) {
        pages_ = std::make_unique<TQVNDiskPageManager>();
        pages_->CreateAndOpenDatabase(path_, TQVNPassword{}, 4096, 8);
    }
    TQVNPageManager& Pages() override { return *pages_; }
    void Reopen() override {
        pages_ = std::make_unique<TQVNDiskPageManager>();
        bool readOnly = false, repairNeeded = false, multiUser = false;
        pages_->OpenDatabase(path_, TQVNPassword{}, readOnly, repairNeeded, false, multiUser);
        EXPECT_FALSE(repairNeeded);
    }
    bool IsAllocated(int32_t PageNo) override { return pages_->FreeSpaceManager()->GetPageUsageFromPFS(PageNo); }
    Bytes FileBytes() override { return ReadAll(path_); }

private:
    TempFolder folder_;
    std::string path_;
    std::unique_ptr<TQVNDiskPageManager> pages_;
};

class MemoryStore : public Store {
public:
    MemoryStore() : pages_(std::make_unique<TQVNMemoryPageManager>()) {}
    TQVNPageManager& Pages() override { return *pages_; }
    // The blocks are the storage: the same manager is the next user.
    void Reopen() override {}
    bool IsAllocated(int32_t PageNo) override { return pages_->IsPageInUse(PageNo); }

private:
    std::unique_ptr<TQVNMemoryPageManager> pages_;
};

class TemporaryStore : public Store {
public:
    TemporaryStore() : pages_(std::make_unique<TQVNTemporaryPageManager>(false)) {}
    TQVNPageManager& Pages() override { return *pages_; }
    void Reopen() override {}
    bool IsAllocated(int32_t PageNo) override { return pages_->IsPageInUse(PageNo); }

private:
    std::unique_ptr<TQVNTemporaryPageManager> pages_;
};

// ---------------------------------------------------------------------------
// Page helpers

void Fill(TQVNPageManager& m, int32_t session, int32_t no, uint8_t value) {
    TQVNPage* p = m.GetPage(session, no, ptAnyPageType, false);
    std::memset(p->PageData(), value, static_cast<size_t>(p->PageDataSize()));
    p->SetIsDirty(true);
    m.PutPage(p);
}

int32_t Add(TQVNPageManager& m, int32_t session, uint8_t value) {
    TQVNPage* p = m.AddPage(session, ptTableRecord);
    std::memset(p->PageData(), value, static_cast<size_t>(p->PageDataSize()));
    const int32_t no = p->PageNo();
    m.PutPage(p);
    return no;
}

// The data byte every data byte of the page holds as the session sees it;
// -1 when they differ.
int Content(TQVNPageManager& m, int32_t session, int32_t no) {
    TQVNPage* p = m.GetPage(session, no, ptAnyPageType, false);
    const uint8_t first = p->PageData()[0];
    int result = first;
    for (int32_t i = 1; i < p->PageDataSize(); ++i)
        if (p->PageData()[i] != first) result = -1;
    m.PutPage(p);
    return result;
}

std::vector<int32_t> Numbers(const TQVNIntegerArray& a) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < a.ItemCount(); ++i) v.push_back(a.Item(i));
    return v;
}

// A session's pending changes: dirty page images and both number lists.
struct Pending {
    std::map<int32_t, Bytes> Dirty;
    std::vector<int32_t> Added, Removed;
    bool operator==(const Pending&) const = default;
};

Pending PendingOf(const TQVNPageManager& m, int32_t session) {
    Pending r;
    const TQVNSessionPageInfo* s = m.FindSession(session);
    if (!s) return r;
    for (int32_t i = 0; i < s->DirtyPages->Count(); ++i) {
        const TQVNPage* p = s->DirtyPages->Item(i);
        EXPECT_TRUE(p->IsDirty());
        r.Dirty[p->PageNo()] = Bytes(p->PageBuffer(), p->PageBuffer() + m.PageSize());
    }
    r.Added = Numbers(*s->AddedPageNumbers);
    r.Removed = Numbers(*s->RemovedPageNumbers);
    return r;
}

// ---------------------------------------------------------------------------
// Savepoint behaviour, the same for every kind

enum class Kind { Disk, Memory, Temporary };
const char* NameOf(Kind k) { return k == Kind::Disk ? "Disk" : k == Kind::Memory ? "Memory" : "Temporary"; }
void PrintTo(Kind k, std::ostream* os) { *os << NameOf(k); }

class PageStatementTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        switch (GetParam()) {
            case Kind::Disk: store = std::make_unique<DiskStore>(); break;
            case Kind::Memory: store = std::make_unique<MemoryStore>(); break;
            case Kind::Temporary: store = std::make_unique<TemporaryStore>(); break;
        }
        for (int i = 0; i < 5; ++i) committed.push_back(Add(m(), 0, static_cast<uint8_t>(0x10 + i)));
        m().ApplyChanges(0);
    }
    TQVNPageManager& m() { return store->Pages(); }
    int32_t P(int i) const { return committed[static_cast<size_t>(i)]; }

    // Session 1 before its statement: P0 changed, N1 added, P3 released;
    // session 2 has P4 changed.
    void PendingWork() {
        Fill(m(), 1, P(0), 0xA0);
        n1 = Add(m(), 1, 0xA1);
        m().RemovePage(1, P(3));
        Fill(m(), 2, P(4), 0xB0);
    }
    // Every kind of change inside the statement: a dirty page changed again
    // (P0, N1), a clean one dirtied (P1), a page added (N2), a clean one
    // released (P2) and a dirty one released (P0).
    void StatementWork() {
        Fill(m(), 1, P(0), 0xC0);
        Fill(m(), 1, P(1), 0xC1);
        n2 = Add(m(), 1, 0xC2);
        m().RemovePage(1, P(2));
        Fill(m(), 1, n1, 0xC3);
        m().RemovePage(1, P(0));
    }

    std::unique_ptr<Store> store;
    std::vector<int32_t> committed;
    int32_t n1 = -1, n2 = -1;
};

TEST_P(PageStatementTest, RollbackLeavesThePendingChangesExactlyAsBeforeTheStatement) {
    PendingWork();
    const Pending before = PendingOf(m(), 1);
    const Pending other = PendingOf(m(), 2);
    ASSERT_EQ(before.Dirty.size(), 2u);

    m().BeginStatement(1);
    EXPECT_TRUE(m().InStatement(1));
    StatementWork();
    ASSERT_NE(PendingOf(m(), 1), before);
    m().RollbackStatement(1);

    EXPECT_FALSE(m().InStatement(1));
    EXPECT_EQ(PendingOf(m(), 1), before);
    EXPECT_EQ(PendingOf(m(), 2), other);
    EXPECT_FALSE(store->IsAllocated(n2));  // given back at once
    // The session and others read the state before the statement.
    EXPECT_EQ(Content(m(), 1, P(1)), 0x11);
    EXPECT_EQ(Content(m(), 3, P(1)), 0x11);
    EXPECT_EQ(Content(m(), 3, P(2)), 0x12);

    m().ApplyChanges(1);
    store->Reopen();
    EXPECT_EQ(Content(m(), 9, P(0)), 0xA0);
    EXPECT_EQ(Content(m(), 9, P(1)), 0x11);
    EXPECT_EQ(Content(m(), 9, P(2)), 0x12);
    EXPECT_EQ(Content(m(), 9, n1), 0xA1);
    EXPECT_TRUE(store->IsAllocated(P(2)));
    EXPECT_TRUE(store->IsAllocated(n1));
    EXPECT_FALSE(store->IsAllocated(P(3)));
    EXPECT_FALSE(store->IsAllocated(n2));
}

TEST_P(PageStatementTest, EndStatementKeepsTheStatementsChanges) {
    PendingWork();
    m().BeginStatement(1);
    StatementWork();
    const Pending during = PendingOf(m(), 1);
    m().EndStatement(1);
    EXPECT_FALSE(m().InStatement(1));
    EXPECT_EQ(PendingOf(m(), 1), during);

    m().ApplyChanges(1);
    store->Reopen();
    EXPECT_EQ(Content(m(), 9, P(1)), 0xC1);
    EXPECT_EQ(Content(m(), 9, n1), 0xC3);
    EXPECT_EQ(Content(m(), 9, n2), 0xC2);
    for (const int32_t gone : {P(0), P(2), P(3)}) EXPECT_FALSE(store->IsAllocated(gone)) << gone;
    EXPECT_TRUE(store->IsAllocated(n2));
}

TEST_P(PageStatementTest, StatementsFollowOneAnotherAndEachUndoesOnlyItsOwnWork) {
    // The first statement's work becomes part of what the next one keeps.
    m().BeginStatement(1);
    Fill(m(), 1, P(1), 0xD1);
    const int32_t kept = Add(m(), 1, 0xD2);
    m().EndStatement(1);
    const Pending afterFirst = PendingOf(m(), 1);

    m().BeginStatement(1);
    Fill(m(), 1, P(1), 0xE1);
    Fill(m(), 1, kept, 0xE2);
    Add(m(), 1, 0xE3);
    m().RollbackStatement(1);
    EXPECT_EQ(PendingOf(m(), 1), afterFirst);

    // A statement that changed nothing rolls back to the same.
    m().BeginStatement(1);
    m().RollbackStatement(1);
    EXPECT_EQ(PendingOf(m(), 1), afterFirst);

    m().ApplyChanges(1);
    store->Reopen();
    EXPECT_EQ(Content(m(), 9, P(1)), 0xD1);
    EXPECT_EQ(Content(m(), 9, kept), 0xD2);
}

// Statement after statement over the same dirty pages, ending some and
// rolling back others: each rollback gives back the bytes its own statement
// began with, never an image kept from an earlier statement.
TEST_P(PageStatementTest, LongRunOfStatementsRestoresEachStatementsOwnImages) {
    for (int i = 0; i < 4; ++i) Fill(m(), 1, P(i), static_cast<uint8_t>(0x30 + i));
    std::vector<int> expected = {0x30, 0x31, 0x32, 0x33};
    for (int round = 0; round < 40; ++round) {
        m().BeginStatement(1);
        const auto value = static_cast<uint8_t>(0x40 + round);
        const int first = round % 4, second = (round * 3 + 1) % 4;
        Fill(m(), 1, P(first), value);
        Fill(m(), 1, P(second), static_cast<uint8_t>(value + 0x40));
        if (round % 3 == 2) {
            m().RollbackStatement(1);
        } else {
            m().EndStatement(1);
            expected[static_cast<size_t>(first)] = value;
            expected[static_cast<size_t>(second)] = value + 0x40;
        }
        for (int i = 0; i < 4; ++i) ASSERT_EQ(Content(m(), 1, P(i)), expected[static_cast<size_t>(i)]) << round << " " << i;
    }
    m().ApplyChanges(1);
    store->Reopen();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Content(m(), 9, P(i)), expected[static_cast<size_t>(i)]) << i;
}

TEST_P(PageStatementTest, PagesReadButNotChangedInTheStatementStayAsTheyAre) {
    Fill(m(), 1, P(0), 0xA0);
    m().BeginStatement(1);
    EXPECT_EQ(Content(m(), 1, P(0)), 0xA0);
    EXPECT_EQ(Content(m(), 1, P(1)), 0x11);
    m().RollbackStatement(1);
    EXPECT_EQ(Content(m(), 1, P(0)), 0xA0);
    EXPECT_EQ(Content(m(), 1, P(1)), 0x11);
    EXPECT_EQ(PendingOf(m(), 1).Dirty.size(), 1u);
}

TEST_P(PageStatementTest, APageChangedAndThenEnlargedGetsItsStoredBytesBack) {
    // The B-tree changes a page and then enlarges its buffer to hold one
    // entry too many: a memory page's block already holds the first change.
    m().BeginStatement(1);
    TQVNPage* p = m().GetPage(1, P(1), ptAnyPageType, false);
    std::memset(p->PageData(), 0xC1, static_cast<size_t>(p->PageDataSize()));
    p->EnlargePageBuffer(m().PageSize() + 64);
    std::memset(p->PageData(), 0xC2, 16);
    p->SetIsDirty(true);
    m().PutPage(p);
    m().RollbackStatement(1);
    EXPECT_EQ(Content(m(), 1, P(1)), 0x11);
    EXPECT_EQ(Content(m(), 3, P(1)), 0x11);
}

TEST_P(PageStatementTest, CallsOutOfTurnAreProgrammingErrorsAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(TQVNPageManager&)> prepare;
        std::function<void(TQVNPageManager&)> call;
    };
    const auto none = [](TQVNPageManager&) {};
    const auto begin = [](TQVNPageManager& m) { m.BeginStatement(1); };
    const std::vector<Case> cases = {
        {"begin while one is open", begin, [](TQVNPageManager& m) { m.BeginStatement(1); }},
        {"rollback without begin", none, [](TQVNPageManager& m) { m.RollbackStatement(1); }},
        {"end without begin", none, [](TQVNPageManager& m) { m.EndStatement(1); }},
        {"end of another session's statement", begin, [](TQVNPageManager& m) { m.EndStatement(2); }},
        {"commit inside a statement", begin, [](TQVNPageManager& m) { m.ApplyChanges(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(m(), 1, P(0), 0xA0);
        c.prepare(m());
        const bool open = m().InStatement(1);
        const Pending before = PendingOf(m(), 1);
        const Bytes file = store->FileBytes();
        EXPECT_THROW(c.call(m()), std::logic_error);
        EXPECT_EQ(m().InStatement(1), open);
        EXPECT_EQ(PendingOf(m(), 1), before);
        EXPECT_EQ(store->FileBytes(), file);  // not even the commit mark
        if (open) m().EndStatement(1);
        m().CancelChanges(1);
    }
}

TEST_P(PageStatementTest, CancelClosesTheStatementWithEverythingElse) {
    Fill(m(), 1, P(0), 0xA0);
    m().BeginStatement(1);
    const int32_t added = Add(m(), 1, 0xC2);
    m().CancelChanges(1);
    EXPECT_FALSE(m().InStatement(1));
    EXPECT_THROW(m().RollbackStatement(1), std::logic_error);
    EXPECT_FALSE(store->IsAllocated(added));
    EXPECT_EQ(PendingOf(m(), 1), Pending{});
    m().BeginStatement(1);  // a new one may begin
    m().EndStatement(1);
}

TEST_P(PageStatementTest, APageHeldByTheSessionBlocksBeginAndRollbackUntilPutBack) {
    TQVNPage* held = m().GetPage(1, P(0), ptAnyPageType, false);
    EXPECT_EQ(NativeErrorOf([&] { m().BeginStatement(1); }), 20152);
    EXPECT_FALSE(m().InStatement(1));
    m().BeginStatement(2);  // another session's page does not count
    m().EndStatement(2);
    m().PutPage(held);

    m().BeginStatement(1);
    TQVNPage* p = m().GetPage(1, P(1), ptAnyPageType, false);
    std::memset(p->PageData(), 0xC1, static_cast<size_t>(p->PageDataSize()));
    p->SetIsDirty(true);
    EXPECT_EQ(NativeErrorOf([&] { m().RollbackStatement(1); }), 20152);
    EXPECT_TRUE(m().InStatement(1));
    m().PutPage(p);
    m().RollbackStatement(1);
    EXPECT_EQ(Content(m(), 1, P(1)), 0x11);
    EXPECT_EQ(PendingOf(m(), 1), Pending{});
}

// A change of the page's data through a take that only reads, announced
// first as the B-tree and the record pages do.
template <typename F>
void ChangeThroughReadingTake(TQVNPageManager& m, int32_t session, int32_t no, F&& Change) {
    TQVNPage* p = nullptr;
    {
        TQVNPageManager::TReadingTakes reading(m);
        p = m.GetPage(session, no, ptAnyPageType, false);
    }
    Change(p);
    p->SetIsDirty(true);
    m.PutPage(p);
}

// Length bytes at Offset set to Value.
void RangeFill(TQVNPageManager& m, int32_t session, int32_t no, int32_t offset, int32_t length, uint8_t value) {
    ChangeThroughReadingTake(m, session, no, [&](TQVNPage* p) {
        m.PrepareRangeChange(p, p->PageData() + offset, static_cast<size_t>(length));
        std::memset(p->PageData() + offset, value, static_cast<size_t>(length));
    });
}

// Changes announced by their byte ranges are undone as exactly as whole
// page images: overlapping ranges, a range followed by a whole take of the
// same page and more ranges, ranges on pages clean before the statement or
// added in it, and more range bytes than a statement keeps.
TEST_P(PageStatementTest, RangeChangesRollBackToTheBytesTheStatementBeganWith) {
    struct Case {
        const char* name;
        std::function<void()> work;
    };
    const std::vector<Case> cases = {
        {"one range on a dirty page", [this] { RangeFill(m(), 1, P(0), 100, 8, 0xC0); }},
        {"overlapping ranges, newest last",
         [this] {
             RangeFill(m(), 1, P(0), 100, 50, 0xC0);
             RangeFill(m(), 1, P(0), 120, 50, 0xC1);
             RangeFill(m(), 1, P(0), 90, 20, 0xC2);
         }},
        {"a range, a whole take, another range",
         [this] {
             RangeFill(m(), 1, P(0), 10, 30, 0xC0);
             Fill(m(), 1, P(0), 0xC1);
             RangeFill(m(), 1, P(0), 20, 30, 0xC2);
         }},
        {"two ranges of a page, a whole take, two more",
         [this] {
             RangeFill(m(), 1, P(0), 10, 30, 0xC0);
             RangeFill(m(), 1, P(0), 200, 2, 0xC1);
             Fill(m(), 1, P(0), 0xC2);
             RangeFill(m(), 1, P(0), 20, 30, 0xC3);
             RangeFill(m(), 1, P(0), 200, 2, 0xC4);
         }},
        {"runs of ranges on two pages in turn",
         [this] {
             RangeFill(m(), 1, P(0), 10, 30, 0xC0);
             RangeFill(m(), 1, P(0), 200, 2, 0xC1);
             RangeFill(m(), 1, n1, 10, 30, 0xC2);
             RangeFill(m(), 1, P(0), 20, 30, 0xC3);
             RangeFill(m(), 1, n1, 200, 2, 0xC4);
             RangeFill(m(), 1, P(0), 200, 2, 0xC5);
         }},
        {"a range on a page clean before",
         [this] {
             RangeFill(m(), 1, P(1), 0, 16, 0xC0);
             RangeFill(m(), 1, P(1), 8, 16, 0xC1);
         }},
        {"a range on a page added in the statement",
         [this] {
             const int32_t added = Add(m(), 1, 0xC0);
             RangeFill(m(), 1, added, 4, 4, 0xC1);
         }},
        // The added page is undone whole; the others still need their
        // ranges, before and after it joined.
        {"ranges on dirty pages around a page added in the statement",
         [this] {
             RangeFill(m(), 1, P(0), 40, 8, 0xC0);
             const int32_t added = Add(m(), 1, 0xC1);
             RangeFill(m(), 1, added, 4, 4, 0xC2);
             RangeFill(m(), 1, n1, 60, 12, 0xC3);
             RangeFill(m(), 1, P(0), 44, 8, 0xC4);
         }},
        {"ranges on a dirty page after a whole take of another",
         [this] {
             Fill(m(), 1, n1, 0xC0);
             RangeFill(m(), 1, P(0), 300, 6, 0xC1);
             RangeFill(m(), 1, n1, 300, 6, 0xC2);
         }},
        {"the whole page as one range", [this] {
             RangeFill(m(), 1, n1, 0, m().PageDataSize(), 0xC0);
         }},
        {"more range bytes than a statement keeps",
         [this] {
             for (int i = 0; i < 40; ++i)
                 RangeFill(m(), 1, i % 2 == 0 ? P(0) : n1, (i * 97) % 2000, 1500,
                           static_cast<uint8_t>(0x50 + i));
         }},
    };
    PendingWork();
    const Pending before = PendingOf(m(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m().BeginStatement(1);
        c.work();
        const Pending during = PendingOf(m(), 1);
        ASSERT_NE(during, before);
        m().RollbackStatement(1);
        EXPECT_EQ(PendingOf(m(), 1), before);
        EXPECT_EQ(Content(m(), 3, P(1)), 0x11) << "others read the stored page";
    }
    m().ApplyChanges(1);
    store->Reopen();
    EXPECT_EQ(Content(m(), 9, P(0)), 0xA0);
    EXPECT_EQ(Content(m(), 9, P(1)), 0x11);
    EXPECT_EQ(Content(m(), 9, n1), 0xA1);
}

// Each statement's ranges start afresh: the same ranges saved by the
// statement before, then again around a whole take, roll back to what this
// statement began with.
TEST_P(PageStatementTest, TheSameRangesInTheNextStatementRollBackToItsStart) {
    PendingWork();
    m().BeginStatement(1);
    RangeFill(m(), 1, P(0), 100, 8, 0xC0);
    RangeFill(m(), 1, P(0), 300, 2, 0xC1);
    m().EndStatement(1);
    const Pending kept = PendingOf(m(), 1);

    m().BeginStatement(1);
    RangeFill(m(), 1, P(0), 100, 8, 0xC2);
    RangeFill(m(), 1, P(0), 300, 2, 0xC3);
    m().EndStatement(1);
    const Pending second = PendingOf(m(), 1);
    ASSERT_NE(second, kept);

    m().BeginStatement(1);
    Fill(m(), 1, P(0), 0xC4);
    RangeFill(m(), 1, P(0), 100, 8, 0xC5);
    RangeFill(m(), 1, P(0), 300, 2, 0xC6);
    m().RollbackStatement(1);
    EXPECT_EQ(PendingOf(m(), 1), second);

    m().BeginStatement(1);
    RangeFill(m(), 1, P(0), 300, 2, 0xC7);
    RangeFill(m(), 1, P(0), 100, 8, 0xC8);
    m().RollbackStatement(1);
    EXPECT_EQ(PendingOf(m(), 1), second);
}

// Data bytes that differ from their neighbours, so that bytes moved by a
// few places show.
void Pattern(TQVNPageManager& m, int32_t session, int32_t no, uint8_t seed) {
    TQVNPage* p = m.GetPage(session, no, ptAnyPageType, false);
    for (int32_t i = 0; i < p->PageDataSize(); ++i) p->PageData()[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    p->SetIsDirty(true);
    m.PutPage(p);
}

// An entry of Shift bytes inserted at Offset in front of the Length - Shift
// bytes of entries there, announced as a B-tree leaf announces its inserts.
void ShiftInsert(TQVNPageManager& m, int32_t session, int32_t no, int32_t offset, int32_t length, int32_t shift,
                 uint8_t value) {
    ChangeThroughReadingTake(m, session, no, [&](TQVNPage* p) {
        uint8_t* at = p->PageData() + offset;
        m.PrepareShiftUp(p, at, static_cast<size_t>(length), static_cast<size_t>(shift));
        if (length > shift) std::memmove(at + shift, at, static_cast<size_t>(length - shift));
        std::memset(at, value, static_cast<size_t>(std::min(shift, length)));
    });
}

// The entry of Shift bytes at Offset deleted, announced as a B-tree leaf
// announces its deletes: the entries behind it, up to and with the last,
// move down over it; the range announced ends before the last slot, which
// keeps its bytes.
void ShiftDelete(TQVNPageManager& m, int32_t session, int32_t no, int32_t offset, int32_t length, int32_t shift) {
    ChangeThroughReadingTake(m, session, no, [&](TQVNPage* p) {
        uint8_t* at = p->PageData() + offset;
        m.PrepareShiftDown(p, at, static_cast<size_t>(length), static_cast<size_t>(shift));
        std::memmove(at, at + shift, static_cast<size_t>(length));
    });
}

// Inserts that save only the bytes they push off the end are undone as
// exactly as saved bytes: alone, at the same place again and again, mixed
// with plain ranges and a whole take of the page, on a page clean before
// the statement, a shift no shorter than its range, and more shifted bytes
// than a statement keeps as ranges.
TEST_P(PageStatementTest, ShiftedEntriesRollBackToTheBytesTheStatementBeganWith) {
    struct Case {
        const char* name;
        std::function<void()> work;
    };
    const std::vector<Case> cases = {
        {"one insert", [this] { ShiftInsert(m(), 1, P(0), 40, 400, 9, 0xC0); }},
        {"inserts at the front, one after another",
         [this] {
             for (int i = 0; i < 30; ++i) ShiftInsert(m(), 1, P(0), 40, 400 + 9 * i, 9, static_cast<uint8_t>(0xC0 + i));
         }},
        {"inserts at places moving up and down",
         [this] {
             for (int i = 0; i < 30; ++i)
                 ShiftInsert(m(), 1, P(0), 40 + 9 * ((i * 7) % 13), 300, 9, static_cast<uint8_t>(0xC0 + i));
         }},
        {"an insert, a range over it, another insert",
         [this] {
             ShiftInsert(m(), 1, P(0), 100, 500, 12, 0xC0);
             RangeFill(m(), 1, P(0), 90, 30, 0xC1);
             ShiftInsert(m(), 1, P(0), 80, 500, 12, 0xC2);
         }},
        {"an insert, a whole take, another insert",
         [this] {
             ShiftInsert(m(), 1, P(0), 100, 500, 12, 0xC0);
             Fill(m(), 1, P(0), 0xC1);
             ShiftInsert(m(), 1, P(0), 100, 500, 12, 0xC2);
         }},
        {"an insert on a page clean before", [this] { ShiftInsert(m(), 1, P(1), 0, 600, 10, 0xC0); }},
        {"a shift no shorter than its range", [this] { ShiftInsert(m(), 1, P(0), 64, 8, 8, 0xC0); }},
        {"more shifted bytes than a statement keeps",
         [this] {
             for (int i = 0; i < 40; ++i)
                 ShiftInsert(m(), 1, i % 2 == 0 ? P(0) : n1, (i * 97) % 2000, 1500, 9, static_cast<uint8_t>(0x50 + i));
         }},
        // Deletes save only the entry they move the others over.
        {"one delete", [this] { ShiftDelete(m(), 1, P(0), 40, 400, 9); }},
        {"deletes at the front, one after another",
         [this] {
             for (int i = 0; i < 30; ++i) ShiftDelete(m(), 1, P(0), 40, 400 - 9 * i, 9);
         }},
        {"deletes at places moving up and down",
         [this] {
             for (int i = 0; i < 30; ++i) ShiftDelete(m(), 1, P(0), 40 + 9 * ((i * 7) % 13), 300, 9);
         }},
        {"inserts and deletes at one place, as an update moves an entry",
         [this] {
             for (int i = 0; i < 20; ++i) {
                 ShiftDelete(m(), 1, P(0), 60 + 9 * (i % 5), 450, 9);
                 ShiftInsert(m(), 1, P(0), 60 + 9 * ((i * 3) % 5), 450, 9, static_cast<uint8_t>(0xC0 + i));
             }
         }},
        {"a delete, a range over it, another delete",
         [this] {
             ShiftDelete(m(), 1, P(0), 100, 500, 12);
             RangeFill(m(), 1, P(0), 90, 30, 0xC1);
             ShiftDelete(m(), 1, P(0), 80, 500, 12);
         }},
        {"a delete, a whole take, another delete",
         [this] {
             ShiftDelete(m(), 1, P(0), 100, 500, 12);
             Fill(m(), 1, P(0), 0xC1);
             ShiftDelete(m(), 1, P(0), 100, 500, 12);
         }},
        {"a delete on a page clean before", [this] { ShiftDelete(m(), 1, P(1), 0, 600, 10); }},
        {"a delete of the entry before the last, its shift its whole range",
         [this] { ShiftDelete(m(), 1, P(0), 64, 8, 8); }},
        {"more bytes moved down than a statement keeps",
         [this] {
             for (int i = 0; i < 40; ++i) ShiftDelete(m(), 1, i % 2 == 0 ? P(0) : n1, (i * 97) % 2000, 1500, 9);
         }},
    };
    PendingWork();
    Pattern(m(), 1, P(0), 3);
    Pattern(m(), 1, n1, 5);
    const Pending before = PendingOf(m(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m().BeginStatement(1);
        c.work();
        ASSERT_NE(PendingOf(m(), 1), before);
        m().RollbackStatement(1);
        EXPECT_EQ(PendingOf(m(), 1), before);
        EXPECT_EQ(Content(m(), 3, P(1)), 0x11) << "others read the stored page";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PageStatementTest, ::testing::Values(Kind::Disk, Kind::Memory, Kind::Temporary),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(NameOf(i.param)); });

// A manager whose storage refuses the next numbers given back.
template <class TPages>
class RefusingPages : public TPages {
public:
    void InternalRemovePage(int32_t PageNo) override {
        if (refuse > 0) {
            --refuse;
            throw EQVNException(20064, "Invalid page number");
        }
        givenBack.push_back(PageNo);
        TPages::InternalRemovePage(PageNo);
    }
    int refuse = 0;
    std::vector<int32_t> givenBack;
};
using RefusingMemoryPages = RefusingPages<TQVNMemoryPageManager>;

TEST(PageStatementRetry, AFailedRollbackStaysOpenAndARetryGivesEachNumberBackOnce) {
    RefusingMemoryPages m;
    const int32_t base = Add(m, 0, 0x10);
    m.ApplyChanges(0);
    Fill(m, 1, base, 0xA0);
    const Pending before = PendingOf(m, 1);

    m.BeginStatement(1);
    Fill(m, 1, base, 0xC0);
    const int32_t a = Add(m, 1, 0xC1);
    const int32_t b = Add(m, 1, 0xC2);
    m.refuse = 1;
    EXPECT_EQ(NativeErrorOf([&] { m.RollbackStatement(1); }), 20064);
    EXPECT_TRUE(m.InStatement(1));
    m.RollbackStatement(1);
    EXPECT_FALSE(m.InStatement(1));
    EXPECT_EQ(PendingOf(m, 1), before);
    EXPECT_EQ(m.givenBack, (std::vector<int32_t>{b, a}));
    EXPECT_FALSE(m.IsPageInUse(a));
    EXPECT_FALSE(m.IsPageInUse(b));
}

// A rollback repeated after a failure puts back the bytes of inserts that
// saved only what they pushed off the end, not moved twice.
TEST(PageStatementRetry, ARetryPutsShiftedEntriesBackOnce) {
    // Disk pages keep buffers of their own, which ranges are saved for.
    TempFolder folder;
    RefusingPages<TQVNDiskPageManager> m;
    m.CreateAndOpenDatabase(folder.File("retry.qvn"), TQVNPassword{}, 4096, 8);
    const int32_t base = Add(m, 0, 0x10);
    m.ApplyChanges(0);
    Pattern(m, 1, base, 7);
    const Pending before = PendingOf(m, 1);

    m.BeginStatement(1);
    ShiftInsert(m, 1, base, 200, 900, 11, 0xC0);
    ShiftInsert(m, 1, base, 150, 900, 11, 0xC1);
    Add(m, 1, 0xC2);
    m.refuse = 1;
    EXPECT_EQ(NativeErrorOf([&] { m.RollbackStatement(1); }), 20064);
    m.RollbackStatement(1);
    EXPECT_FALSE(m.InStatement(1));
    EXPECT_EQ(PendingOf(m, 1), before);
}

// The same for deletes that saved only the entry they moved the others
// over: a retry moves nothing down twice.
TEST(PageStatementRetry, ARetryPutsEntriesMovedDownBackOnce) {
    TempFolder folder;
    RefusingPages<TQVNDiskPageManager> m;
    m.CreateAndOpenDatabase(folder.File("retry.qvn"), TQVNPassword{}, 4096, 8);
    const int32_t base = Add(m, 0, 0x10);
    m.ApplyChanges(0);
    Pattern(m, 1, base, 7);
    const Pending before = PendingOf(m, 1);

    m.BeginStatement(1);
    ShiftDelete(m, 1, base, 200, 900, 11);
    ShiftInsert(m, 1, base, 150, 900, 11, 0xC1);
    ShiftDelete(m, 1, base, 150, 900, 11);
    Add(m, 1, 0xC2);
    m.refuse = 1;
    EXPECT_EQ(NativeErrorOf([&] { m.RollbackStatement(1); }), 20064);
    m.RollbackStatement(1);
    EXPECT_FALSE(m.InStatement(1));
    EXPECT_EQ(PendingOf(m, 1), before);
}

// ---------------------------------------------------------------------------
// (table, state) stamps

// Counts the reads of pages and of stored page stamps.
class CountingDiskPages : public TQVNDiskPageManager {
public:
    bool InternalReadPage(TQVNPage* aPage) override {
        ++pageReads;
        return TQVNDiskPageManager::InternalReadPage(aPage);
    }
    bool ReadStoredPageState(int32_t PageNo, int32_t& State) override {
        ++stampReads;
        return TQVNDiskPageManager::ReadStoredPageState(PageNo, State);
    }
    int pageReads = 0;
    int stampReads = 0;
};

class TableStateStampTest : public ::testing::Test {
protected:
    static constexpr int32_t kSession = 1;

    void SetUp() override {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, TQVNPassword{}, 4096, 8);
        page = Add(pm, 0, 'a');
        pm.ApplyChanges(0);
        pm.CloseDatabase();
        Open(reader);
    }
    void Open(TQVNDiskPageManager& pm) {
        bool readOnly = false, repairNeeded = false, multiUser = true;
        pm.OpenDatabase(path, TQVNPassword{}, readOnly, repairNeeded, false, multiUser);
    }
    // The session reads a table under a shared lock after loading its
    // most-updated values, which showed the given state.
    void BeginWork(int32_t table, int32_t state) {
        TQVNDiskTablePagesCacheManager& c = reader.TablePagesCacheManager();
        c.TableIsSLocked(kSession, table);
        c.SetIsMostUpdatedLoaded(kSession, table, state);
        c.BeginWorkWithTable(kSession, table);
    }
    void EndWork(int32_t table) {
        TQVNDiskTablePagesCacheManager& c = reader.TablePagesCacheManager();
        c.EndWorkWithTable(kSession, table);
        c.TableIsSUnlocked(kSession, table);
    }
    // The page's first data byte, taken with synchronising allowed.
    char Read() {
        TQVNPage* p = reader.GetPage(kSession, page, ptTableRecord, true);
        const char c = static_cast<char>(p->PageData()[0]);
        reader.PutPage(p);
        return c;
    }

    TempFolder folder;
    std::string path = folder.File("stamps.qvn");
    CountingDiskPages reader;
    int32_t page = -1;
};

TEST_F(TableStateStampTest, APageIsTrustedOnlyWhenBothTableAndStateMatch) {
    struct Case {
        const char* name;
        int32_t table, state;  // -1: no work state
        bool trusted;
    };
    const Case cases[] = {
        {"same table, same state", 1, 7, true},
        {"another table, same state", 2, 7, false},
        {"same table, another state", 1, 8, false},
        {"no table being read", -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader.stampReads = 0;
        BeginWork(1, 7);
        Read();
        EndWork(1);
        const int stampsBefore = reader.stampReads;
        if (c.table >= 0) BeginWork(c.table, c.state);
        Read();
        if (c.table >= 0) EndWork(c.table);
        EXPECT_EQ(reader.stampReads - stampsBefore, c.trusted ? 0 : 1);
    }
}

TEST_F(TableStateStampTest, APageStampedForOneTableIsCheckedAgainWhenAnotherTableWithTheSameStateIsRead) {
    BeginWork(1, 7);
    EXPECT_EQ(Read(), 'a');
    EndWork(1);
    const int readsBefore = reader.pageReads;

    // Another user of the file rewrites the page (say, the number went to
    // table 2 after table 1 released it).
    {
        TQVNDiskPageManager writer;
        Open(writer);
        Fill(writer, 0, page, 'b');
        writer.ApplyChanges(0);
    }

    BeginWork(2, 7);
    EXPECT_EQ(Read(), 'b');
    EXPECT_EQ(reader.pageReads - readsBefore, 1);
    const int stampsAfter = reader.stampReads;
    EXPECT_EQ(Read(), 'b');  // now stamped for table 2: trusted
    EXPECT_EQ(reader.stampReads, stampsAfter);
    EndWork(2);

    // And the stamp of table 2 does not make it trusted for table 1.
    BeginWork(1, 7);
    Read();
    EXPECT_EQ(reader.stampReads, stampsAfter + 1);
    EndWork(1);
}

TEST(TablePagesCacheWork, TheWorkStateNamesTheTableBegunLast) {
    TQVNDiskTablePagesCacheManager c;
    for (const int32_t table : {4, 9}) {
        c.TableIsSLocked(1, table);
        c.SetIsMostUpdatedLoaded(1, table, 3);
        c.BeginWorkWithTable(1, table);
    }
    int32_t table = 0, state = 0;
    ASSERT_TRUE(c.GetWorkTableState(1, table, state));
    EXPECT_EQ(table, 9);
    EXPECT_EQ(state, 3);
    c.EndWorkWithTable(1, 9);
    ASSERT_TRUE(c.GetWorkTableState(1, table, state));
    EXPECT_EQ(table, 4);
}

}  // namespace
