// A cipher that fails while a page is coded. The cipher routines fail only
// when keying a cipher cannot get memory, so the tests make exactly one
// allocation fail, on this thread, inside the page read or write, after
// evicting the keyed cipher the database uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "StorageTestUtil.h"
#include "db/storage/QVNDiskEngine.h"

using storagetest::NativeErrorOf;
using storagetest::TempFolder;
using storagetest::Bytes;
using storagetest::ReadAll;

namespace {

thread_local int tFailingAllocations = 0;

}  // namespace

// The program's allocation functions, unchanged unless a test on this thread
// asks for failures. Array forms and aligned forms keep their defaults, which
// pair with these or with their own. Not inlined: the compiler would then see
// free() of what operator new returned.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (tFailingAllocations > 0) {
        --tFailingAllocations;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

const TQVNPassword kPassword{"cipher failure", craTwofish_256};
constexpr int64_t kPage2 = 380 + 2 * 4096;

// Keyed ciphers are kept for a bounded number of passwords: keying enough
// others drops the database's, so its next use keys (allocates) again.
void EvictKeyedCiphers() {
    static int next = 0;
    uint8_t block[16] = {};
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(EncryptBuffer(craTwofish_256, block, sizeof block, "evict " + std::to_string(next++)));
}

// Fails the first allocation of the next page write or read when armed.
class FailingCipherPageManager : public TQVNDiskPageManager {
public:
    void InternalWritePage(TQVNPage* aPage) override {
        Arm(aPage);
        Disarm guard;
        TQVNDiskPageManager::InternalWritePage(aPage);
    }
    bool InternalReadPage(TQVNPage* aPage) override {
        // The page buffer is not the allocation meant to fail.
        if (!aPage->PageBuffer()) aPage->AllocPageBuffer();
        Arm(aPage);
        Disarm guard;
        return TQVNDiskPageManager::InternalReadPage(aPage);
    }
    bool SessionHasChanges(int32_t SessionID) const { return HasChanges(SessionID); }
    bool armed = false;
    bool consumed = false;

private:
    struct Disarm {
        ~Disarm() { tFailingAllocations = 0; }
    };
    // Only for the data page: PFS and EAM pages are never coded.
    void Arm(const TQVNPage* page) {
        if (!armed || page->PageNo() < 2) return;
        armed = false;
        EvictKeyedCiphers();
        tFailingAllocations = 1;
        consumed = true;
    }
};

class DiskCipherFailureTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string path = folder.File("cipher.db");

    // Page 2 holds 'A's, committed.
    void CreateWithOnePage() {
        TQVNDiskPageManager pm;
        pm.CreateAndOpenDatabase(path, kPassword, 4096, 8);
        TQVNPage* p = pm.AddPage(0, ptTableRecord);
        std::memset(p->PageData(), 'A', static_cast<size_t>(p->PageDataSize()));
        pm.PutPage(p);
        pm.ApplyChanges(0);
    }

    int32_t Open(TQVNDiskPageManager& pm) {
        bool readOnly = false, repair = false, multiUser = false;
        return NativeErrorOf([&] { pm.OpenDatabase(path, kPassword, readOnly, repair, false, multiUser); });
    }
};

TEST_F(DiskCipherFailureTest, FailedEncryptionRaisesBeforeThePageIsWrittenAndTheCommitCanBeRetried) {
    CreateWithOnePage();
    FailingCipherPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    // One good commit first: later writes need no new write buffer.
    TQVNPage* p = pm.GetPage(0, 2, ptTableRecord, false);
    p->SetIsDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    p = pm.GetPage(0, 2, ptTableRecord, false);
    std::memset(p->PageData(), 'B', static_cast<size_t>(p->PageDataSize()));
    p->SetIsDirty(true);
    pm.PutPage(p);
    const Bytes before = ReadAll(path);
    pm.armed = true;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { pm.ApplyChanges(0); }, &msg), 10469);
    ASSERT_TRUE(pm.consumed);
    EXPECT_EQ(msg, "Cannot encrypt page. PageNo: 2 - Native error: 10469");
    // Not a byte of the page's data reached the file, plain or half coded
    // (taking the commit back gave the page a new stamp).
    const Bytes after = ReadAll(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + kPage2 + 40, before.begin() + kPage2 + 4096, after.begin() + kPage2 + 40));
    // The commit was taken back at once: no commit is under way.
    EXPECT_EQ(after[42], 2);
    // The page is still a dirty, plain page of the session: the retry writes it.
    ASSERT_TRUE(pm.SessionHasChanges(0));
    pm.ApplyChanges(0);
    EXPECT_EQ(ReadAll(path)[42], 2);
    const Bytes file = ReadAll(path);
    const std::string stored(file.begin() + kPage2 + 40, file.begin() + kPage2 + 4096);
    EXPECT_EQ(stored.find("BBBB"), std::string::npos);
    TQVNDiskPageManager reader;
    ASSERT_EQ(Open(reader), 0);
    TQVNPage* back = reader.GetPage(0, 2, ptTableRecord, false);
    EXPECT_EQ(back->PageData()[0], 'B');
    EXPECT_EQ(back->PageData()[4055], 'B');
    reader.PutPage(back);
}

TEST_F(DiskCipherFailureTest, FailedDecryptionIsACRCFailureAndKeepsNothing) {
    CreateWithOnePage();
    FailingCipherPageManager pm;
    ASSERT_EQ(Open(pm), 0);
    pm.armed = true;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 2, ptTableRecord, false); }, &msg), 30446);
    ASSERT_TRUE(pm.consumed);
    EXPECT_EQ(msg, "Decrypt page error. Check CRC failed. PageNo: 2 - Native error: 30446");
    EXPECT_EQ(pm.SharedPages().Count(), 0);
    TQVNPage* p = pm.GetPage(0, 2, ptTableRecord, false);
    EXPECT_EQ(p->PageData()[0], 'A');
    pm.PutPage(p);
}

}  // namespace
