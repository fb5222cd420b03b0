// The page cache over a small page manager that keeps its pages in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "StorageTestUtil.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNPage.h"

using storagetest::NativeErrorOf;

namespace {

// Pages of 128 bytes stored in a map; reads of listed numbers fail.
class MemoryPages : public TQVNPageManager {
public:
    explicit MemoryPages(uint16_t headerSize = 40, int32_t capacity = 100) {
        FPageSize = 128;
        FPageHeaderSize = headerSize;
        FPageDataSize = static_cast<uint16_t>(128 - headerSize);
        FCacheCapacity = capacity;
    }

    // Stores a page image: the given type and State, data bytes = fill.
    void Store(int32_t no, uint16_t type, uint8_t fill, int32_t state = 1) {
        std::vector<uint8_t> image(128, fill);
        TQVNDiskPageHeader h;
        h.PageType = type;
        h.State = state;
        WritePageHeader(image.data(), h);
        stored[no] = image;
    }
    uint8_t StoredData(int32_t no) { return stored.at(no)[60]; }

    void InternalAddPage(TQVNPage* p) override {
        if (giveNoNumber) return;
        p->SetPageNo(nextNo++);
        p->AllocPageBuffer();
    }
    void InternalRemovePage(int32_t no) override {
        removedOrder.push_back(no);
        applied.push_back("give back " + std::to_string(no));
        stored.erase(no);
    }
    bool InternalReadPage(TQVNPage* p) override {
        ++reads;
        if (!p->PageBuffer()) p->AllocPageBuffer();
        const auto it = stored.find(p->PageNo());
        if (failReads.count(p->PageNo()) || it == stored.end()) return false;
        std::memcpy(p->PageBuffer(), it->second.data(), 128);
        return true;
    }
    void InternalWritePage(TQVNPage* p) override {
        writeOrder.push_back(p->PageNo());
        applied.push_back("write " + std::to_string(p->PageNo()));
        stored[p->PageNo()].assign(p->PageBuffer(), p->PageBuffer() + 128);
    }
    bool ReadStoredPageState(int32_t no, int32_t& state) override {
        if (!FMultiUser) return false;
        const auto it = stored.find(no);
        state = it == stored.end() ? 0x7FFFFFFF : ReadUnaligned<int32_t>(it->second.data() + 4);
        return true;
    }

    std::map<int32_t, std::vector<uint8_t>> stored;
    std::set<int32_t> failReads;
    std::vector<int32_t> removedOrder, writeOrder;
    std::vector<std::string> applied;  // both, in the order they happened
    int32_t nextNo = 100;
    int reads = 0;
    bool giveNoNumber = false;
};

uint8_t DataOf(const TQVNPage* p) { return p->PageData()[20]; }

void Change(TQVNPage* p, uint8_t fill) {
    std::memset(p->PageData(), fill, static_cast<size_t>(p->PageDataSize()));
    p->SetIsDirty(true);
}

// A manager that keeps the capacity it computed.
struct Measured : TQVNPageManager {
    void InternalAddPage(TQVNPage*) override {}
    void InternalRemovePage(int32_t) override {}
    bool InternalReadPage(TQVNPage*) override { return false; }
    void InternalWritePage(TQVNPage*) override {}
};

TEST(PageCacheTest, CapacityIsOnePagePer64KiBOfFreeMemoryUpTo1000) {
    const int64_t saved = QVNMemoryManager().MaxMemorySize();
    QVNMemoryManager().SetMaxMemorySize(10 * 65536 + 65535);
    Measured limited;
    QVNMemoryManager().SetMaxMemorySize(saved);
    Measured unlimited;
    EXPECT_EQ(limited.CacheCapacity(), 10);
    EXPECT_GT(unlimited.CacheCapacity(), 0);
    EXPECT_LE(unlimited.CacheCapacity(), 1000);
}

TEST(PageCacheTest, InvalidSessionIsRefusedBeforeAnything) {
    MemoryPages m;
    m.Store(1, ptTableRecord, 1);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { m.GetPage(-1, 1, ptTableRecord, false); }, &msg), 20186);
    EXPECT_EQ(msg, "Invalid Session ID - Native error: 20186");
    EXPECT_EQ(m.reads, 0);
    EXPECT_EQ(m.FindSession(-1), nullptr);
}

TEST(PageCacheTest, PageHeldByAnotherSessionIsRefusedUntilReleased) {
    MemoryPages m;
    m.Store(5, ptTableRecord, 1);
    TQVNPage* a = m.GetPage(1, 5, ptTableRecord, false);
    EXPECT_EQ(m.GetPage(1, 5, ptTableRecord, false), a);  // the same session may nest
    EXPECT_EQ(NativeErrorOf([&] { m.GetPage(2, 5, ptTableRecord, false); }), 20090);
    m.PutPage(a);
    m.PutPage(a);
    TQVNPage* b = m.GetPage(2, 5, ptTableRecord, false);
    EXPECT_EQ(b, a);
    EXPECT_EQ(m.reads, 1);
    m.PutPage(b);
}

struct TypeCase {
    uint16_t stored, requested;
    bool ignoreCRCErrors;
    uint16_t headerSize;
    int32_t error;
};

TEST(PageCacheTest, PageTypeCheckAndNothingCachedFromAFailedCheck) {
    const TypeCase cases[] = {
        {ptTableRecord, ptTableRecord, false, 40, 0}, {ptTableRecord, ptAnyPageType, false, 40, 0},
        {ptTableRecord, ptTableBlob, false, 40, 20153}, {ptTableRecord, ptTableBlob, true, 40, 0},
        {ptTableRecord, ptTableBlob, false, 0, 0},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + (c.ignoreCRCErrors ? " ignore" : "") + " h" +
                     std::to_string(c.headerSize));
        MemoryPages m(c.headerSize);
        m.SetIgnoreCRCErrors(c.ignoreCRCErrors);
        m.Store(4, c.stored, 9);
        TQVNPage* p = nullptr;
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { p = m.GetPage(0, 4, c.requested, false); }, &msg), c.error);
        if (p) {
            m.PutPage(p);
            continue;
        }
        EXPECT_EQ(msg, "Invalid page type. Possible data corruption. Expecting type 11, but found 10 - Native error: 20153");
        EXPECT_EQ(m.SharedPages().Count(), 0);
        p = m.GetPage(0, 4, c.stored, false);
        EXPECT_EQ(m.reads, 2);
        m.PutPage(p);
    }
}

TEST(PageCacheTest, FailedReadLeavesNothingCached) {
    MemoryPages m;
    m.Store(7, ptTableRecord, 3);
    m.failReads.insert(7);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { m.GetPage(0, 7, ptTableRecord, false); }, &msg), 20299);
    EXPECT_EQ(msg, "Error reading database file page. Page No: 7, type 10 - Native error: 20299");
    EXPECT_EQ(m.SharedPages().Count(), 0);
    m.failReads.clear();
    TQVNPage* p = m.GetPage(0, 7, ptTableRecord, false);
    EXPECT_EQ(DataOf(p), 3);
    m.PutPage(p);
}

TEST(PageCacheTest, ChangedPageMovesToItsSessionAndOthersReadTheStoredVersion) {
    MemoryPages m;
    m.Store(3, ptTableRecord, 1);
    TQVNPage* p = m.GetPage(1, 3, ptTableRecord, false);
    Change(p, 2);
    m.PutPage(p);
    EXPECT_EQ(m.SharedPages().Find(3), nullptr);
    EXPECT_EQ(m.FindSession(1)->DirtyPages->Find(3), p);
    TQVNPage* other = m.GetPage(2, 3, ptTableRecord, false);
    EXPECT_EQ(DataOf(other), 1);
    m.PutPage(other);
    TQVNPage* mine = m.GetPage(1, 3, ptTableRecord, false);
    EXPECT_EQ(mine, p);
    m.PutPage(mine);
    // Applying replaces the stale copy session 2 read: one page per number.
    m.ApplyChanges(1);
    EXPECT_EQ(m.SharedPages().Count(), 1);
    TQVNPage* after = m.GetPage(2, 3, ptTableRecord, false);
    EXPECT_EQ(DataOf(after), 2);
    m.PutPage(after);
}

TEST(PageCacheTest, StaleCopyInUseSurvivesTheCommitAndIsFreedByItsLastUser) {
    MemoryPages m;
    m.Store(3, ptTableRecord, 1);
    TQVNPage* p = m.GetPage(1, 3, ptTableRecord, false);
    Change(p, 2);
    m.PutPage(p);
    TQVNPage* held = m.GetPage(2, 3, ptTableRecord, false);
    m.ApplyChanges(1);
    EXPECT_EQ(DataOf(held), 1);  // still a valid page for its holder
    EXPECT_NE(m.SharedPages().Find(3), held);
    m.PutPage(held);
    TQVNPage* fresh = m.GetPage(2, 3, ptTableRecord, false);
    EXPECT_EQ(DataOf(fresh), 2);
    m.PutPage(fresh);
}

TEST(PageCacheTest, AddedPageReplacesAStaleCopyOfItsNumber) {
    MemoryPages m;
    m.Store(100, ptTableRecord, 1);  // a page another user freed since we read it
    m.PutPage(m.GetPage(1, 100, ptTableRecord, false));
    TQVNPage* held = m.GetPage(2, 100, ptTableRecord, false);
    TQVNPage* added = m.AddPage(1, ptTableBlob);
    ASSERT_EQ(added->PageNo(), 100);
    EXPECT_EQ(m.SharedPages().Find(100), nullptr);
    EXPECT_EQ(DataOf(held), 1);  // its holder still has a valid page
    m.PutPage(held);
    Change(added, 4);
    m.PutPage(added);
    m.ApplyChanges(1);
    TQVNPage* p = m.GetPage(2, 100, ptTableBlob, false);
    EXPECT_EQ(DataOf(p), 4);
    m.PutPage(p);
}

// Removed pages are given back only after every page is written: a commit
// cut in between leaves pages nobody uses, never a freed page that a
// written-before record still names.
TEST(PageCacheTest, ApplyWritesInPageOrderThenGivesBackNumbersInOrder) {
    MemoryPages m(40, 2);
    for (int32_t no : {10, 11, 12, 13}) m.Store(no, ptTableRecord, 1);
    for (int32_t no : {13, 10, 12}) {
        TQVNPage* p = m.GetPage(1, no, ptTableRecord, false);
        Change(p, 5);
        m.PutPage(p);
    }
    m.RemovePage(1, 11);
    m.RemovePage(1, 12);
    m.ApplyChanges(1);
    EXPECT_EQ(m.removedOrder, (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(m.writeOrder, (std::vector<int32_t>{10, 13}));
    EXPECT_EQ(m.applied, (std::vector<std::string>{"write 10", "write 13", "give back 11", "give back 12"}));
    EXPECT_EQ(m.SharedPages().Count(), 2);
    EXPECT_FALSE(m.SharedPages().Find(10)->IsDirty());
    EXPECT_TRUE(m.FindSession(1)->DirtyPages->Count() == 0);
    EXPECT_EQ(m.FindSession(1)->RemovedPageNumbers->ItemCount(), 0);
}

TEST(PageCacheTest, CleanPagesAreKeptOnlyWhileBelowCapacity) {
    MemoryPages m(40, 2);
    for (int32_t no : {1, 2, 3}) {
        TQVNPage* p = m.AddPage(0, ptTableRecord);
        Change(p, static_cast<uint8_t>(no));
        m.PutPage(p);
    }
    m.ApplyChanges(0);
    EXPECT_EQ(m.writeOrder, (std::vector<int32_t>{100, 101, 102}));
    EXPECT_EQ(m.SharedPages().Count(), 2);
    EXPECT_EQ(m.SharedPages().Find(102), nullptr);
}

TEST(PageCacheTest, EvictionFreesTheOldestPagesNotInUse) {
    MemoryPages m(40, 3);
    for (int32_t no = 0; no < 6; ++no) m.Store(no, ptTableRecord, static_cast<uint8_t>(no));
    const auto touch = [&](int32_t no) { m.PutPage(m.GetPage(0, no, ptTableRecord, false)); };
    touch(0);
    touch(1);
    touch(2);
    touch(0);  // 1 is now the oldest
    touch(3);
    EXPECT_EQ(m.SharedPages().Count(), 3);
    EXPECT_EQ(m.SharedPages().Find(1), nullptr);
    TQVNPage* held = m.GetPage(0, 2, ptTableRecord, false);  // oldest, but in use
    touch(4);
    EXPECT_EQ(m.SharedPages().Find(2), held);
    EXPECT_EQ(m.SharedPages().Find(0), nullptr);
    EXPECT_EQ(m.SharedPages().Count(), 3);
    // Everything in use: the cache grows past its capacity instead.
    TQVNPage* a = m.GetPage(0, 3, ptTableRecord, false);
    TQVNPage* b = m.GetPage(0, 4, ptTableRecord, false);
    TQVNPage* c = m.GetPage(0, 5, ptTableRecord, false);
    EXPECT_EQ(m.SharedPages().Count(), 4);
    m.PutPage(c);
    EXPECT_EQ(m.SharedPages().Count(), 3);
    EXPECT_EQ(m.SharedPages().Find(5), nullptr);  // the only page free to go
    m.PutPage(a);
    m.PutPage(b);
    m.PutPage(held);
}

// Changed pages past the cache go to a spill file in a folder of its own.
class SpillingPages : public MemoryPages {
public:
    SpillingPages() : MemoryPages(40, 1) {}
    std::string SpillFolder() const override { return std::filesystem::path(folder.File("x")).parent_path(); }

private:
    storagetest::TempFolder folder;
};

// A statement rollback can empty the session's changed pages in memory while
// earlier changes wait in its spill file: a take must still find those, not
// read the stored page or fail.
TEST(PageCacheTest, ChangesLeftOnlyInTheSpillFileAreStillTheSessionsPages) {
    SpillingPages m;
    for (int32_t no : {1, 2, 3}) m.Store(no, ptTableRecord, static_cast<uint8_t>(no));
    for (int32_t no : {1, 2}) {
        TQVNPage* p = m.GetPage(0, no, ptTableRecord, false);
        Change(p, static_cast<uint8_t>(10 + no));
        m.PutPage(p);
    }
    m.BeginStatement(0);
    TQVNPage* p = m.GetPage(0, 3, ptTableRecord, false);
    // The first take past the cache's room spills the oldest change.
    ASSERT_TRUE(m.FindSession(0)->Spilled);
    EXPECT_EQ(m.FindSession(0)->Spilled->Count(), 1);
    Change(p, 13);
    m.PutPage(p);
    m.PutPage(m.GetPage(0, 3, ptTableRecord, false));
    m.RollbackStatement(0);
    const TQVNSessionPageInfo* session = m.FindSession(0);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->DirtyPages->Count(), 0);
    ASSERT_TRUE(session->Spilled);
    ASSERT_EQ(session->Spilled->Count(), 2);
    const int readsBefore = m.reads;
    for (int32_t no : {1, 2, 3}) {
        p = m.GetPage(0, no, ptTableRecord, false);
        EXPECT_EQ(DataOf(p), no == 3 ? 3 : 10 + no) << no;
        m.PutPage(p);
    }
    m.ApplyChanges(0);
    EXPECT_EQ(m.StoredData(1), 11);
    EXPECT_EQ(m.StoredData(2), 12);
    EXPECT_EQ(m.StoredData(3), 3);
    EXPECT_LE(m.reads - readsBefore, 1);  // only page 3 may be read again
}

// A long mixed run under a small cache against a plain model of the policy:
// every read gives the stored bytes of its number, and the cache keeps
// exactly the most recently released pages that fit, skipping held ones.
TEST(PageCacheTest, SmallCacheKeepsTheMostRecentlyReleasedPagesAndReadsRightBytes) {
    constexpr int32_t kPages = 40, kCapacity = 7;
    MemoryPages m(40, kCapacity);
    for (int32_t no = 0; no < kPages; ++no) m.Store(no, ptTableRecord, static_cast<uint8_t>(no));
    std::vector<int32_t> model;  // cached numbers, oldest first
    std::map<int32_t, TQVNPage*> held;
    const auto touchModel = [&](int32_t no) {
        std::erase(model, no);
        model.push_back(no);
    };
    const auto evictModel = [&] {
        for (size_t i = 0; i < model.size() && static_cast<int32_t>(model.size()) > kCapacity;)
            if (held.count(model[i]))
                ++i;
            else
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    };
    std::mt19937 random(35);
    for (int step = 0; step < 3000; ++step) {
        const int32_t no = static_cast<int32_t>(random() % kPages);
        const auto choice = random() % 10;
        if (choice < 7 || held.count(no)) {
            TQVNPage* page = m.GetPage(0, no, ptTableRecord, false);
            ASSERT_EQ(DataOf(page), static_cast<uint8_t>(m.StoredData(no))) << "page " << no << " step " << step;
            if (std::find(model.begin(), model.end(), no) == model.end()) model.push_back(no);
            if (held.count(no)) {
                m.PutPage(page);  // a second hold given back: the page stays held
                evictModel();
            } else {
                m.PutPage(page);
                touchModel(no);
                evictModel();
            }
        } else if (choice < 9 && held.size() < 3) {
            held[no] = m.GetPage(0, no, ptTableRecord, false);
            if (std::find(model.begin(), model.end(), no) == model.end()) model.push_back(no);
        } else if (!held.empty()) {
            auto it = held.begin();
            std::advance(it, static_cast<long>(random() % held.size()));
            const int32_t released = it->first;
            m.PutPage(it->second);
            held.erase(it);
            touchModel(released);
            evictModel();
        }
        std::vector<int32_t> cached;
        for (int32_t i = 0; i < m.SharedPages().Count(); ++i) cached.push_back(m.SharedPages().Item(i)->PageNo());
        std::vector<int32_t> expected = model;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(cached, expected) << "step " << step;
    }
    for (auto& [no, page] : held) m.PutPage(page);
}

// Page objects leaving the cache are kept and given out again: whichever
// way a page left, the next page read or added carries nothing of it (no
// bytes, no dirty mark, no trust stamp of a session, no enlarged buffer).
struct LeaveCase {
    const char* name;
    std::function<void(MemoryPages&)> leave;
};

TEST(PageCacheTest, PagesReusedAfterLeavingTheCacheStartAsNewPages) {
    // Every page read is stamped for session 0 and marked unencrypted; one
    // buffer is enlarged past a page.
    const auto read = [](MemoryPages& m, int32_t no) {
        TQVNPage* p = m.GetPage(0, no, ptTableRecord, false);
        p->SetTableState(0, 7, 9);
        p->SetEncryptionEnabled(false);
        if (no == 6) p->EnlargePageBuffer(256);
        m.PutPage(p);
    };
    const std::vector<LeaveCase> cases = {
        {"evicted clean",
         [&](MemoryPages& m) {
             for (int32_t no : {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3}) read(m, no);
         }},
        {"written past the capacity",
         [](MemoryPages& m) {
             for (int i = 0; i < 6; ++i) {
                 TQVNPage* p = m.AddPage(0, ptTableRecord);
                 Change(p, 0xAB);
                 p->SetEncryptionEnabled(false);
                 m.PutPage(p);
             }
             m.ApplyChanges(0);
         }},
        {"cancelled",
         [&](MemoryPages& m) {
             for (int32_t no = 0; no < 4; ++no) {
                 read(m, no);
                 TQVNPage* p = m.GetPage(0, no, ptTableRecord, false);
                 Change(p, 0xCD);
                 m.PutPage(p);
             }
             m.CancelChanges(0);
         }},
        {"dropped by a statement rollback",
         [](MemoryPages& m) {
             m.BeginStatement(0);
             for (int i = 0; i < 4; ++i) {
                 TQVNPage* p = m.AddPage(0, ptTableRecord);
                 Change(p, 0xEF);
                 p->SetTableState(0, 7, 9);
                 m.PutPage(p);
             }
             m.RollbackStatement(0);
         }},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPages m(40, 2);
        for (int32_t no = 0; no < 10; ++no) m.Store(no, ptTableRecord, static_cast<uint8_t>(0x10 + no));
        c.leave(m);

        for (int32_t no : {9, 8, 7}) {
            TQVNPage* p = m.GetPage(1, no, ptTableRecord, false);
            EXPECT_EQ(DataOf(p), 0x10 + no);
            EXPECT_FALSE(p->IsDirty());
            EXPECT_TRUE(p->EncryptionEnabled());
            EXPECT_EQ(QVNMemoryManager().GetMemoryBufferSize(p->PageBuffer()), 128);
            int32_t table = 0, state = 0;
            EXPECT_FALSE(p->GetTableState(0, table, state)) << "page " << no;
            m.PutPage(p);
        }

        for (int i = 0; i < 3; ++i) {
            TQVNPage* added = m.AddPage(1, ptTableBlob);
            EXPECT_TRUE(added->IsDirty());
            EXPECT_EQ(added->UseCount(), 1);
            EXPECT_TRUE(added->EncryptionEnabled());
            EXPECT_EQ(QVNMemoryManager().GetMemoryBufferSize(added->PageBuffer()), 128);
            TQVNDiskPageHeader expected;
            expected.PageType = ptTableBlob;
            expected.State = added->State();
            std::vector<uint8_t> header(40);
            WritePageHeader(header.data(), expected);
            EXPECT_TRUE(std::equal(header.begin(), header.end(), added->PageBuffer()));
            EXPECT_TRUE(std::all_of(added->PageData(), added->PageData() + added->PageDataSize(),
                                    [](uint8_t b) { return b == 0; }));
            m.PutPage(added);
        }
        m.CancelChanges(1);
    }
}

TEST(PageCacheTest, CancelGivesBackAddedNumbersButNotReleasedOnes) {
    MemoryPages m;
    m.Store(8, ptTableRecord, 1);
    TQVNPage* added = m.AddPage(4, ptTableBlob);
    EXPECT_EQ(added->PageNo(), 100);
    EXPECT_TRUE(added->IsDirty());
    EXPECT_EQ(added->UseCount(), 1);
    EXPECT_EQ(added->PageType(), ptTableBlob);
    EXPECT_GE(added->State(), 0);
    EXPECT_LT(added->State(), 0x3FFFFFFF);
    m.PutPage(added);
    m.RemovePage(4, 8);
    m.CancelChanges(4);
    EXPECT_EQ(m.removedOrder, (std::vector<int32_t>{100}));
    EXPECT_EQ(m.stored.count(8), 1u);
    EXPECT_EQ(m.FindSession(4)->DirtyPages->Count(), 0);
    EXPECT_EQ(m.FindSession(4)->RemovedPageNumbers->ItemCount(), 0);
    m.ApplyChanges(4);
    EXPECT_EQ(m.removedOrder.size(), 1u);
}

TEST(PageCacheTest, ErrorsOfAddApplyCancelAndFree) {
    MemoryPages m;
    m.giveNoNumber = true;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { m.AddPage(0, ptTableRecord); }, &msg), 20064);
    EXPECT_EQ(msg, "Invalid page number - Native error: 20064");
    m.giveNoNumber = false;
    m.Store(1, ptTableRecord, 1);
    TQVNPage* shared = m.GetPage(0, 1, ptTableRecord, false);
    EXPECT_EQ(NativeErrorOf([&] { m.ApplyChanges(0); }), 20152);
    m.PutPage(shared);
    TQVNPage* added = m.AddPage(0, ptTableRecord);
    EXPECT_EQ(NativeErrorOf([&] { m.ApplyChanges(0); }), 20086);
    EXPECT_EQ(NativeErrorOf([&] { m.CancelChanges(0); }), 20088);
    m.PutPage(added);
    EXPECT_EQ(NativeErrorOf([&] { m.Free(); }, &msg), 20097);
    EXPECT_EQ(msg, "Cannot free non-commited pages - Native error: 20097");
    m.CancelChanges(0);
    EXPECT_EQ(NativeErrorOf([&] { m.Free(); }), 0);
}

// Apply refuses while the session still holds a shared page: every hold
// counts, and another session's holds do not stop it.
TEST(PageCacheTest, ApplyWaitsForEveryHoldOfTheSessionsSharedPages) {
    MemoryPages m;
    m.Store(1, ptTableRecord, 1);
    m.Store(2, ptTableRecord, 1);
    TQVNPage* first = m.GetPage(0, 1, ptTableRecord, false);
    TQVNPage* again = m.GetPage(0, 1, ptTableRecord, false);
    TQVNPage* other = m.GetPage(0, 2, ptTableRecord, false);
    m.PutPage(other);
    m.PutPage(again);
    EXPECT_EQ(NativeErrorOf([&] { m.ApplyChanges(0); }), 20152) << "page 1 is still held once";
    m.PutPage(first);
    EXPECT_EQ(NativeErrorOf([&] { m.ApplyChanges(0); }), 0);

    TQVNPage* held = m.GetPage(1, 2, ptTableRecord, false);
    EXPECT_EQ(NativeErrorOf([&] { m.ApplyChanges(0); }), 0);
    EXPECT_EQ(NativeErrorOf([&] { m.ApplyChanges(1); }), 20152);
    m.PutPage(held);
    EXPECT_EQ(NativeErrorOf([&] { m.ApplyChanges(1); }), 0);
}

// A multi-user cache whose pages are checked against their stored State.
class SynchronizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m.SetMultiUser(true);
        m.Store(4, ptTableRecord, 1, 50);
        m.PutPage(m.GetPage(0, 4, ptTableRecord, true));
        ASSERT_EQ(m.reads, 1);
    }
    MemoryPages m;
};

TEST_F(SynchronizeTest, UnchangedStampKeepsTheCachedPage) {
    TQVNPage* p = m.GetPage(0, 4, ptTableRecord, true);
    EXPECT_EQ(m.reads, 1);
    m.PutPage(p);
}

TEST_F(SynchronizeTest, ChangedStampReadsThePageAgain) {
    m.Store(4, ptTableRecord, 2, 51);
    TQVNPage* p = m.GetPage(0, 4, ptTableRecord, true);
    EXPECT_EQ(m.reads, 2);
    EXPECT_EQ(DataOf(p), 2);
    m.PutPage(p);
    m.Store(4, ptTableRecord, 3, 52);
    p = m.GetPage(0, 4, ptTableRecord, false);  // not allowed to synchronise
    EXPECT_EQ(DataOf(p), 2);
    m.PutPage(p);
}

TEST_F(SynchronizeTest, UnreadableStampKeepsThePageWithThatStamp) {
    m.stored.erase(4);
    TQVNPage* p = m.GetPage(0, 4, ptTableRecord, true);
    EXPECT_EQ(m.reads, 1);
    EXPECT_EQ(p->State(), 0x7FFFFFFF);
    m.PutPage(p);
}

TEST_F(SynchronizeTest, FailedReReadDropsThePage) {
    m.Store(4, ptTableRecord, 2, 51);
    m.failReads.insert(4);
    EXPECT_EQ(NativeErrorOf([&] { m.GetPage(0, 4, ptTableRecord, true); }), 20299);
    EXPECT_EQ(m.SharedPages().Count(), 0);
    m.failReads.clear();
    TQVNPage* p = m.GetPage(0, 4, ptTableRecord, true);
    EXPECT_EQ(DataOf(p), 2);
    m.PutPage(p);
}

TEST_F(SynchronizeTest, AnotherSessionsUnsavedChangesAreNotOverwritten) {
    TQVNPage* mine = m.GetPage(1, 4, ptTableRecord, false);
    Change(mine, 7);
    m.Store(4, ptTableRecord, 2, 51);  // another process wrote the page
    EXPECT_EQ(NativeErrorOf([&] { m.GetPage(2, 4, ptTableRecord, true); }), 20090);
    EXPECT_EQ(DataOf(mine), 7);
    EXPECT_EQ(m.reads, 1);
    m.PutPage(mine);
    m.CancelChanges(1);
}

// ---------------------------------------------------------------------------
// A session's kept page

// Every event that must see the cache as if the kept page had been put
// back: afterwards nothing is in use, and the event itself raised nothing.
TEST(KeptPageTest, EveryOtherTakeAndEveryCommitPointHandsTheKeptPageBack) {
    struct Case {
        const char* name;
        std::function<void(MemoryPages&)> event;
    };
    const std::vector<Case> cases = {
        {"another session takes it", [](MemoryPages& m) { m.PutPage(m.GetPage(2, 5, ptTableRecord, false)); }},
        {"its own session takes it", [](MemoryPages& m) { m.PutPage(m.GetPage(1, 5, ptTableRecord, false)); }},
        {"its session applies", [](MemoryPages& m) { m.ApplyChanges(1); }},
        {"its session cancels", [](MemoryPages& m) { m.CancelChanges(1); }},
        {"its session opens a statement",
         [](MemoryPages& m) {
             m.BeginStatement(1);
             m.EndStatement(1);
         }},
        {"its session keeps another page",
         [](MemoryPages& m) {
             m.KeepPage(m.GetPage(1, 6, ptTableRecord, false));
             m.HandBackKeptPage(1);
         }},
        {"its cursor closes", [](MemoryPages& m) { m.HandBackKeptPage(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPages m;
        m.Store(5, ptTableRecord, 1);
        m.Store(6, ptTableRecord, 2);
        m.KeepPage(m.GetPage(1, 5, ptTableRecord, false));
        EXPECT_NO_THROW(c.event(m));
        EXPECT_EQ(m.PagesInUse(), 0);
    }
}

TEST(KeptPageTest, StatementRollbackHandsBackAndRestoresTheKeptPage) {
    MemoryPages m;
    m.Store(5, ptTableRecord, 1);
    TQVNPage* p = m.GetPage(1, 5, ptTableRecord, false);
    Change(p, 7);
    m.PutPage(p);
    m.BeginStatement(1);
    p = m.GetPage(1, 5, ptTableRecord, false);
    Change(p, 8);
    m.KeepPage(p);
    EXPECT_NO_THROW(m.RollbackStatement(1));
    EXPECT_EQ(m.PagesInUse(), 0);
    p = m.TakeKeptPage(1, 5, ptTableRecord, false);
    EXPECT_EQ(DataOf(p), 7);
    m.PutPage(p);
}

TEST(KeptPageTest, TakingTheKeptPageReadsNothingAndAnotherNumberHandsItBack) {
    MemoryPages m;
    m.Store(5, ptTableRecord, 1);
    m.Store(6, ptTableRecord, 2);
    TQVNPage* p = m.GetPage(1, 5, ptTableRecord, false);
    m.KeepPage(p);
    EXPECT_EQ(m.TakeKeptPage(1, 5, ptTableRecord, false), p);
    EXPECT_EQ(m.reads, 1);
    EXPECT_EQ(p->UseCount(), 1);
    m.KeepPage(p);
    // Another session keeps a page of its own beside it.
    TQVNPage* other = m.GetPage(2, 6, ptTableRecord, false);
    m.KeepPage(other);
    TQVNPage* six = m.TakeKeptPage(1, 6, ptTableRecord, false);
    EXPECT_EQ(six, other);
    EXPECT_EQ(p->UseCount(), 0);
    EXPECT_EQ(DataOf(six), 2);
    m.PutPage(six);
    EXPECT_EQ(m.PagesInUse(), 0);
}

// A page kept by one session while another commits a newer copy of it: the
// kept copy leaves the cache and the next take reads the new bytes.
TEST(KeptPageTest, AKeptCopyReplacedByAnotherSessionsCommitIsNotTakenAgain) {
    MemoryPages m;
    m.Store(5, ptTableRecord, 1);
    TQVNPage* writer = m.GetPage(2, 5, ptTableRecord, false);
    Change(writer, 9);
    m.PutPage(writer);
    TQVNPage* stale = m.GetPage(1, 5, ptTableRecord, false);
    EXPECT_EQ(DataOf(stale), 1);
    m.KeepPage(stale);
    m.ApplyChanges(2);
    TQVNPage* fresh = m.TakeKeptPage(1, 5, ptTableRecord, false);
    EXPECT_EQ(DataOf(fresh), 9);
    m.PutPage(fresh);
    EXPECT_EQ(m.PagesInUse(), 0);
}

// A change the keeping session makes to its kept page reaches its dirty
// pages and the commit as any change does.
TEST(KeptPageTest, TheKeepingSessionsOwnChangeIsAppliedAtItsCommit) {
    MemoryPages m;
    m.Store(5, ptTableRecord, 1);
    m.KeepPage(m.GetPage(1, 5, ptTableRecord, false));
    TQVNPage* p = m.GetPage(1, 5, ptTableRecord, false);
    EXPECT_EQ(p->UseCount(), 1);
    Change(p, 4);
    m.PutPage(p);
    EXPECT_TRUE(m.HasChanges(1));
    m.ApplyChanges(1);
    EXPECT_EQ(m.StoredData(5), 4);
}

// Every spill hands the kept page back first, the one that opens the spill
// file and each later one: a changed page kept past its read goes back to
// the session's changes, and nothing but the take is in use.
TEST(KeptPageTest, EverySpillHandsBackTheKeptChangedPage) {
    SpillingPages m;  // room for one changed page
    for (int32_t no : {1, 2, 3, 4}) m.Store(no, ptTableRecord, static_cast<uint8_t>(no));
    const auto change = [&](int32_t no) {
        TQVNPage* p = m.GetPage(0, no, ptTableRecord, false);
        Change(p, static_cast<uint8_t>(10 + no));
        m.PutPage(p);
    };
    // Page 3 is only read; taking it with two changes in memory spills one.
    const auto spillAtTakeOfThree = [&] {
        TQVNPage* p = m.GetPage(0, 3, ptTableRecord, false);
        EXPECT_EQ(m.PagesInUse(), 1);
        m.PutPage(p);
    };
    change(1);
    m.KeepPage(m.GetPage(0, 1, ptTableRecord, false));
    change(2);
    spillAtTakeOfThree();
    ASSERT_TRUE(m.FindSession(0)->Spilled);
    EXPECT_EQ(m.FindSession(0)->Spilled->Count(), 1);
    m.KeepPage(m.GetPage(0, 1, ptTableRecord, false));
    change(4);
    spillAtTakeOfThree();
    EXPECT_EQ(m.FindSession(0)->Spilled->Count(), 2);
    m.ApplyChanges(0);
    for (int32_t no : {1, 2, 4}) EXPECT_EQ(m.StoredData(no), 10 + no) << no;
    EXPECT_EQ(m.StoredData(3), 3);
    EXPECT_EQ(m.PagesInUse(), 0);
}

TEST(KeptPageTest, MultiUserPagesAreNeverKept) {
    MemoryPages m;
    m.SetMultiUser(true);
    m.Store(5, ptTableRecord, 1);
    m.KeepPage(m.GetPage(1, 5, ptTableRecord, false));
    EXPECT_EQ(m.PagesInUse(), 0);
    m.PutPage(m.TakeKeptPage(1, 5, ptTableRecord, false));
    EXPECT_EQ(m.reads, 1);
}

}  // namespace
