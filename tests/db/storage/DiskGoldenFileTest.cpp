// New database files against checked-in images, byte for byte. The random
// parts (the start State of a new page, the control block of an encrypted
// file) are compared masked; the images keep their real bytes, so each one is
// also a database that this build must go on opening.
//
// QVN_UPDATE_GOLDEN=1 rewrites the images from the running build instead of
// comparing (only after checking the new bytes by hand).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "StorageTestUtil.h"
#include "db/foundation/QVNCompression.h"
#include "db/storage/QVNDiskEngine.h"
#include "platform/os/Random.h"
#include "support/BuildPaths.h"

using storagetest::NativeErrorOf;
using storagetest::TempFolder;
using storagetest::Bytes;
using storagetest::ReadAll;
using storagetest::WriteAll;

namespace {

constexpr uint16_t kPageSize = 4096;
constexpr uint16_t kExtent = 8;
constexpr size_t kFirstPage = 380;
// Page 2's State: a random start, + 1 for its first write.
constexpr size_t kPage2State = kFirstPage + 2 * kPageSize + 4;
// The control block and its CRC in the crypto header.
constexpr size_t kControlBlock = 80;
constexpr size_t kControlBlockAndCRC = 256 + 4;

std::string FixturePath(const std::string& name) { return qvn::test::SourceDir() + "/tests/fixtures/storage/" + name; }

// Text that shows in a hex dump and repeats across cipher blocks.
Bytes PagePattern(size_t size) {
    const char text[] = "golden page data ";
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(text[i % (sizeof text - 1)]);
    return b;
}

struct Mask {
    size_t at, size;
};

struct GoldenCase {
    const char* file;
    TQVNPassword password;
    bool addFirstPage;
    std::vector<Mask> masks;
};

const GoldenCase kCases[] = {
    {"new-4096x8.db", {}, false, {}},
    {"first-page-4096x8.db", {}, true, {{kPage2State, 4}}},
    {"first-page-4096x8-rijndael128.db",
     {"golden", craRijndael_128},
     true,
     {{kControlBlock, kControlBlockAndCRC}, {kPage2State, 4}}},
};

void CreateLikeTheFixture(const std::string& path, const GoldenCase& c) {
    platform::SeedRandom(20260101);
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, c.password, kPageSize, kExtent);
    if (!c.addFirstPage) return;
    TQVNPage* p = pm.AddPage(0, ptTableRecord);
    const Bytes pattern = PagePattern(static_cast<size_t>(p->PageDataSize()));
    std::memcpy(p->PageData(), pattern.data(), pattern.size());
    pm.PutPage(p);
    pm.ApplyChanges(0);
}

Bytes Masked(Bytes b, const std::vector<Mask>& masks) {
    for (const Mask& m : masks)
        if (m.at + m.size <= b.size()) std::memset(b.data() + m.at, 0, m.size);
    return b;
}

// The first differing offset, for a readable failure.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return "first difference at byte " + std::to_string(i);
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

TEST(DiskGoldenFileTest, NewFilesMatchTheCheckedInImages) {
    const bool update = std::getenv("QVN_UPDATE_GOLDEN") != nullptr;
    for (const GoldenCase& c : kCases) {
        SCOPED_TRACE(c.file);
        TempFolder folder;
        const std::string path = folder.File("golden.db");
        CreateLikeTheFixture(path, c);
        const Bytes made = ReadAll(path);
        if (update) {
            std::filesystem::create_directories(std::filesystem::path(FixturePath(c.file)).parent_path());
            WriteAll(FixturePath(c.file), made);
            continue;
        }
        const Bytes golden = ReadAll(FixturePath(c.file));
        ASSERT_FALSE(golden.empty()) << "missing " << FixturePath(c.file);
        const Bytes a = Masked(made, c.masks), b = Masked(golden, c.masks);
        EXPECT_TRUE(a == b) << FirstDifference(a, b);
        // What the masks hide still has its form.
        if (c.addFirstPage) {
            int32_t state;
            std::memcpy(&state, made.data() + kPage2State, 4);
            EXPECT_GE(state, 1);
            EXPECT_LE(state, 0x3FFFFFFF);
        }
        if (!c.password.Password.empty()) {
            Bytes control(made.begin() + kControlBlock, made.begin() + kControlBlock + 256);
            ASSERT_TRUE(DecryptBuffer(c.password.CryptoAlgorithm, control.data(), 256, c.password.Password));
            uint32_t crc;
            std::memcpy(&crc, made.data() + kControlBlock + 256, 4);
            EXPECT_EQ(crc, CalculateCRC32(0, control.data(), 256));
            for (uint8_t v : control) EXPECT_LE(v, 254);
        }
    }
    if (update) GTEST_SKIP() << "images rewritten";
}

TEST(DiskGoldenFileTest, CheckedInImagesOpenAndReadBack) {
    for (const GoldenCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const Bytes golden = ReadAll(FixturePath(c.file));
        ASSERT_FALSE(golden.empty()) << "missing " << FixturePath(c.file);
        TempFolder folder;
        const std::string path = folder.File("golden.db");
        WriteAll(path, golden);
        TQVNDiskPageManager pm;
        bool readOnly = false, repair = false, multiUser = false;
        ASSERT_EQ(NativeErrorOf([&] { pm.OpenDatabase(path, c.password, readOnly, repair, false, multiUser); }), 0);
        EXPECT_FALSE(repair);
        EXPECT_EQ(pm.DBHeader()->PageSize, kPageSize);
        EXPECT_EQ(pm.DBHeader()->PageCountInExtent, kExtent);
        EXPECT_EQ(pm.Encrypted(), !c.password.Password.empty());
        if (c.addFirstPage) {
            EXPECT_EQ(pm.GetPageCount(), 6);
            EXPECT_TRUE(pm.FreeSpaceManager()->GetPageUsageFromPFS(2));
            EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(3));
            TQVNPage* p = pm.GetPage(0, 2, ptTableRecord, false);
            const Bytes data(p->PageData(), p->PageData() + p->PageDataSize());
            EXPECT_TRUE(data == PagePattern(data.size()));
            pm.PutPage(p);
            // Allocation goes on where the image left off.
            TQVNPage* next = pm.AddPage(0, ptTableRecord);
            EXPECT_EQ(next->PageNo(), 3);
            pm.PutPage(next);
            pm.ApplyChanges(0);
        } else {
            EXPECT_EQ(pm.GetPageCount(), 0);
            EXPECT_EQ(pm.GetNextObjectID(0, 0), 1);
        }
        if (!c.password.Password.empty()) {
            TQVNDiskPageManager other;
            bool ro = false, rep = false, multi = false;
            EXPECT_EQ(NativeErrorOf([&] {
                          other.OpenDatabase(path, {"not golden", c.password.CryptoAlgorithm}, ro, rep, false, multi);
                      }),
                      30445);
        }
    }
}

// The encrypted image stores page 2's data as cipher text only; the plain
// images store it as it is, under a header with no CRC.
TEST(DiskGoldenFileTest, EncryptedImageHoldsNoPlainPageData) {
    const Bytes plain = ReadAll(FixturePath("first-page-4096x8.db"));
    const Bytes encrypted = ReadAll(FixturePath("first-page-4096x8-rijndael128.db"));
    ASSERT_EQ(plain.size(), kFirstPage + 6 * kPageSize);
    ASSERT_EQ(encrypted.size(), plain.size());
    const size_t page2 = kFirstPage + 2 * kPageSize;
    const Bytes pattern = PagePattern(kPageSize - 40);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), plain.begin() + page2 + 40));
    const std::string text(encrypted.begin() + page2 + 40, encrypted.begin() + page2 + kPageSize);
    EXPECT_EQ(text.find("golden"), std::string::npos);
    EXPECT_EQ(text.find("page data"), std::string::npos);
    uint32_t crc;
    std::memcpy(&crc, encrypted.data() + page2 + 14, 4);
    EXPECT_EQ(crc, CalculateCRC32(0, pattern.data(), static_cast<int32_t>(pattern.size())));
    EXPECT_EQ(encrypted[page2 + 20], craRijndael_128);
    std::memcpy(&crc, plain.data() + page2 + 14, 4);
    EXPECT_EQ(crc, 0u);
    // PFS and EAM pages are never encrypted: both files hold the same ones.
    EXPECT_TRUE(std::equal(plain.begin() + kFirstPage, plain.begin() + page2, encrypted.begin() + kFirstPage));
}

}  // namespace
