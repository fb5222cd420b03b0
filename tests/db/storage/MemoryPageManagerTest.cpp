// The memory page manager: page numbers and blocks, its stream form byte for
// byte, and loads of broken or lying streams.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNMemoryPageManager.h"
#include "platform/os/Stream.h"

using storagetest::Bytes;
using storagetest::NativeErrorOf;

namespace {

constexpr int32_t kPage = 4096;
// Bytes before the map: six fields.
constexpr size_t kHeaderBytes = 20;

// A page's content: its number and a fill byte, so a page read back under
// another number or from another generation shows.
void Fill(uint8_t* buffer, int32_t no, uint8_t fill) {
    std::memset(buffer, fill, kPage);
    WriteUnaligned<int32_t>(buffer, no);
}

bool HasContent(const uint8_t* buffer, int32_t no, uint8_t fill) {
    std::vector<uint8_t> want(kPage);
    Fill(want.data(), no, fill);
    return std::memcmp(buffer, want.data(), kPage) == 0;
}

int32_t AddFilled(TQVNPageManager& pm, uint8_t fill, int32_t session = 0) {
    TQVNPage* p = pm.AddPage(session, ptTableIndex);
    const int32_t no = p->PageNo();
    Fill(p->PageBuffer(), no, fill);
    pm.PutPage(p);
    return no;
}

void Remove(TQVNPageManager& pm, int32_t no) {
    pm.RemovePage(0, no);
    pm.ApplyChanges(0);
}

Bytes Saved(TQVNPageManager& pm) {
    platform::TMemoryStream s;
    pm.SaveToStream(s);
    return s.Data();
}

void Load(TQVNPageManager& pm, const Bytes& bytes) {
    platform::TMemoryStream s;
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
    pm.LoadFromStream(s);
}

bool PageReadsAs(TQVNPageManager& pm, int32_t no, uint8_t fill) {
    TQVNPage* p = pm.GetPage(0, no, ptAnyPageType, false);
    const bool same = HasContent(p->PageBuffer(), no, fill);
    pm.PutPage(p);
    return same;
}

std::vector<int32_t> InUse(const TQVNMemoryPageManager& pm) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < pm.AllocatedPageMap().Size(); ++i)
        if (pm.AllocatedPageMap().GetBit(i)) numbers.push_back(i);
    return numbers;
}

void ExpectEmpty(TQVNMemoryPageManager& pm) {
    EXPECT_EQ(pm.PageCount(), 0);
    EXPECT_EQ(pm.AllocatedPageCount(), 0);
    EXPECT_EQ(pm.AllocatedPageMap().Size(), 0);
    EXPECT_EQ(pm.GetLastAllocatedPageNo(), 0);
    EXPECT_EQ(pm.AllocateBy(), 50);
}

// Pages 0, 1 and 2 written, then page 1 given back.
void WriteThreeRemoveOne(TQVNPageManager& pm) {
    for (uint8_t fill : {0xA0, 0xA1, 0xA2}) AddFilled(pm, fill);
    pm.ApplyChanges(0);
    Remove(pm, 1);
}

class ThreePagesOneRemoved : public ::testing::Test {
protected:
    ThreePagesOneRemoved() { WriteThreeRemoveOne(pm); }

    TQVNMemoryPageManager pm;
};

// ---------------------------------------------------------------------------
// Numbers and blocks

TEST(MemoryPageManager, NumbersCountAndMapGrowInStepsOfFifty) {
    TQVNMemoryPageManager pm;
    ExpectEmpty(pm);
    EXPECT_EQ(pm.PageSize(), 4096);
    EXPECT_EQ(pm.PageHeaderSize(), 0);
    EXPECT_EQ(pm.PageDataSize(), 4096);
    for (int32_t i = 0; i < 50; ++i) ASSERT_EQ(AddFilled(pm, 1), i);
    EXPECT_EQ(pm.AllocatedPageCount(), 50);
    EXPECT_EQ(AddFilled(pm, 1), 50);
    EXPECT_EQ(pm.AllocatedPageCount(), 100);
    EXPECT_EQ(pm.AllocatedPageMap().Size(), 100);
    EXPECT_EQ(pm.PageCount(), 51);
    EXPECT_EQ(pm.GetLastAllocatedPageNo(), 50);
    pm.ApplyChanges(0);
}

TEST_F(ThreePagesOneRemoved, TheLowestFreeNumberIsReusedAndItsBlockKept) {
    EXPECT_EQ(pm.PageCount(), 2);
    EXPECT_EQ(InUse(pm), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(pm.GetLastAllocatedPageNo(), 2);
    TQVNPage* p = pm.AddPage(0, ptTableIndex);
    EXPECT_EQ(p->PageNo(), 1);
    // The block is not cleared when its number comes back.
    EXPECT_TRUE(HasContent(p->PageBuffer(), 1, 0xA1));
    pm.PutPage(p);
    EXPECT_EQ(AddFilled(pm, 0xA3), 3);
    EXPECT_EQ(pm.GetLastAllocatedPageNo(), 3);
    pm.ApplyChanges(0);
}

TEST_F(ThreePagesOneRemoved, PagesWorkOnTheStoredBlockAndOwnBuffersAreCopiedBack) {
    TQVNPage* p = pm.GetPage(0, 0, ptAnyPageType, false);
    EXPECT_FALSE(p->OwnBuffer());
    uint8_t* block = p->PageBuffer();
    // An enlarged page holds a buffer of its own until it is written.
    p->EnlargePageBuffer(kPage + 100);
    EXPECT_TRUE(p->OwnBuffer());
    Fill(p->PageBuffer(), 0, 0xB0);
    EXPECT_TRUE(HasContent(block, 0, 0xA0));
    p->SetIsDirty(true);
    pm.PutPage(p);
    pm.ApplyChanges(0);
    EXPECT_TRUE(HasContent(block, 0, 0xB0));
    // A fresh manager loaded from the stream sees the written page.
    TQVNMemoryPageManager copy;
    Load(copy, Saved(pm));
    EXPECT_TRUE(PageReadsAs(copy, 0, 0xB0));
}

TEST_F(ThreePagesOneRemoved, BookkeepingOutOfStepIsRefused) {
    // A number never handed out and one given back cannot be read.
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 1, ptAnyPageType, false); }), 10392);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 7, ptAnyPageType, false); }), 10392);
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 4000, ptAnyPageType, false); }), 10392);
    // Session 1 changes page 2 while session 0 gives it back first.
    TQVNPage* p = pm.GetPage(1, 2, ptAnyPageType, false);
    p->SetIsDirty(true);
    pm.PutPage(p);
    Remove(pm, 2);
    EXPECT_EQ(NativeErrorOf([&] { pm.ApplyChanges(1); }), 10393);
    pm.CancelChanges(1);
    // Giving back a number not in use changes nothing.
    EXPECT_EQ(pm.PageCount(), 1);
    pm.InternalRemovePage(2);
    pm.InternalRemovePage(1);
    pm.InternalRemovePage(-1);
    pm.InternalRemovePage(1000);
    EXPECT_EQ(pm.PageCount(), 1);
    EXPECT_EQ(InUse(pm), (std::vector<int32_t>{0}));
}

// ---------------------------------------------------------------------------
// Stream form

TEST_F(ThreePagesOneRemoved, SavedThenLoadedGivesTheSamePagesNumbersAndFreeMap) {
    const Bytes saved = Saved(pm);
    TQVNMemoryPageManager copy;
    Load(copy, saved);
    EXPECT_EQ(copy.PageCount(), 2);
    EXPECT_EQ(copy.AllocatedPageCount(), 50);
    EXPECT_EQ(copy.GetLastAllocatedPageNo(), 2);
    EXPECT_EQ(copy.AllocateBy(), 50);
    EXPECT_EQ(InUse(copy), InUse(pm));
    EXPECT_TRUE(PageReadsAs(copy, 0, 0xA0));
    EXPECT_TRUE(PageReadsAs(copy, 2, 0xA2));
    EXPECT_EQ(NativeErrorOf([&] { copy.GetPage(0, 1, ptAnyPageType, false); }), 10392);
    EXPECT_EQ(Saved(copy), saved);
    // Both hand out the same numbers next.
    EXPECT_EQ(AddFilled(copy, 0xC0), 1);
    EXPECT_EQ(AddFilled(copy, 0xC0), 3);
    copy.ApplyChanges(0);
}

TEST_F(ThreePagesOneRemoved, GoldenBytes) {
    const Bytes saved = Saved(pm);
    const Bytes head{
        50, 0, 0, 0,           // allocated pages
        2, 0, 0, 0,            // last page number handed out
        50, 0, 0, 0,           // growth step
        0x00, 0x10,            // page size 4096
        0, 0,                  // page header size
        2, 0, 0, 0,            // pages in use
        50, 0, 0, 0,           // map: bits
        2, 0, 0, 0,            //      bits set
        0x05, 0, 0, 0, 0, 0, 0  //     pages 0 and 2
    };
    ASSERT_EQ(saved.size(), head.size() + 50 * kPage);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + static_cast<long>(head.size())), head);
    // Every block follows, the given-back one as it was left.
    Bytes pages(50 * kPage, 0);
    for (int32_t no = 0; no < 3; ++no) Fill(pages.data() + no * kPage, no, static_cast<uint8_t>(0xA0 + no));
    EXPECT_TRUE(Bytes(saved.begin() + static_cast<long>(head.size()), saved.end()) == pages);
}

TEST(MemoryPageManager, AnEmptyManagerSavesAndLoads) {
    TQVNMemoryPageManager pm;
    const Bytes saved = Saved(pm);
    EXPECT_EQ(saved, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    TQVNMemoryPageManager copy;
    Load(copy, saved);
    ExpectEmpty(copy);
    EXPECT_EQ(AddFilled(copy, 1), 0);
    copy.ApplyChanges(0);
}

// The field a byte of the three-page stream belongs to: its read code.
int32_t CodeOfCutAt(size_t length) {
    if (length < 4) return 10369;
    if (length < 8) return 10370;
    if (length < 12) return 10371;
    if (length < 14) return 10372;
    if (length < 16) return 10373;
    if (length < 20) return 10374;
    if (length < 24) return 10401;  // the map's own codes
    if (length < 28) return 10426;
    if (length < 35) return 10402;
    return 10375;
}

TEST_F(ThreePagesOneRemoved, AStreamCutAnywhereGivesItsFieldsCodeAndLeavesTheManagerEmpty) {
    const Bytes saved = Saved(pm);
    std::vector<size_t> cuts;
    for (size_t n = 0; n <= 35 + 4; ++n) cuts.push_back(n);
    for (size_t n : {35 + kPage - 1, 35 + kPage, 35 + 2 * kPage + 17}) cuts.push_back(n);
    cuts.push_back(saved.size() - 1);
    for (size_t n : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        TQVNMemoryPageManager copy;
        AddFilled(copy, 1);
        copy.ApplyChanges(0);
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { Load(copy, Bytes(saved.begin(), saved.begin() + static_cast<long>(n))); },
                                &message),
                  CodeOfCutAt(n));
        EXPECT_NE(message.find("Cannot read from stream"), std::string::npos) << message;
        ExpectEmpty(copy);
        Load(copy, saved);
        EXPECT_TRUE(PageReadsAs(copy, 2, 0xA2));
    }
}

struct BadField {
    const char* what;
    size_t at;      // byte offset in the three-page stream
    int64_t value;  // written over the field
    int width;      // bytes: 1, 2 or 4
    int32_t code;
};

void PrintTo(const BadField& f, std::ostream* os) { *os << f.what; }

class MemoryPageStreamField : public ::testing::TestWithParam<BadField> {};

TEST_P(MemoryPageStreamField, OutOfRangeGivesItsReadCodeAndAnEmptyManager) {
    TQVNMemoryPageManager source;
    WriteThreeRemoveOne(source);
    Bytes bytes = Saved(source);
    const BadField& f = GetParam();
    if (f.width == 2)
        storagetest::Put<uint16_t>(bytes, f.at, static_cast<uint16_t>(f.value));
    else if (f.width == 4)
        storagetest::Put<int32_t>(bytes, f.at, static_cast<int32_t>(f.value));
    else
        bytes[f.at] = static_cast<uint8_t>(f.value);
    TQVNMemoryPageManager pm;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { Load(pm, bytes); }, &message), f.code);
    EXPECT_NE(message.find("Cannot read from stream"), std::string::npos) << message;
    ExpectEmpty(pm);
    EXPECT_EQ(AddFilled(pm, 1), 0);
    pm.ApplyChanges(0);
}

// Offsets: 0 allocated pages, 4 last number, 8 growth step, 12 page size,
// 14 header size, 16 pages in use, 20 map bits, 24 map bits set, 28 map bytes.
INSTANTIATE_TEST_SUITE_P(
    Fields, MemoryPageStreamField,
    ::testing::Values(BadField{"AllocatedNegative", 0, -1, 4, 10369},
                      BadField{"AllocatedAboveTheMap", 0, 51, 4, 10369},
                      BadField{"AllocatedBelowTheMap", 0, 49, 4, 10369},
                      BadField{"AllocatedHuge", 0, 0x7FFFFFFF, 4, 10369},
                      BadField{"LastNegative", 4, -1, 4, 10370},
                      BadField{"LastBeyondTheMap", 4, 50, 4, 10370},
                      BadField{"LastBelowAPageInUse", 4, 1, 4, 10370},
                      BadField{"StepZero", 8, 0, 4, 10371},
                      BadField{"StepNegative", 8, -50, 4, 10371},
                      BadField{"StepHuge", 8, 0x7FFFFFFF, 4, 10371},
                      BadField{"StepAboveTheLargestGrowth", 8, 1025, 4, 10371},
                      BadField{"PageSize512", 12, 512, 2, 10372},
                      BadField{"PageSizeZero", 12, 0, 2, 10372},
                      BadField{"HeaderSize40", 14, 40, 2, 10373},
                      BadField{"PagesInUseNegative", 16, -1, 4, 10374},
                      BadField{"PagesInUseAboveAllocated", 16, 51, 4, 10374},
                      BadField{"PagesInUseNotTheMapsCount", 16, 3, 4, 10374},
                      BadField{"MapBitsNegative", 20, -1, 4, 10401},
                      BadField{"MapBitsFewer", 20, 49, 4, 10369},
                      BadField{"MapMarksAnotherPage", 28, 0x07, 1, 10374},
                      BadField{"MapMarksAPageAfterTheLast", 28, 0x0D, 1, 10370}),
    [](const ::testing::TestParamInfo<BadField>& info) { return std::string(info.param.what); });

TEST(MemoryPageManager, PagesCountedBeyondTheStreamAreRefusedBeforeAllocating) {
    // A valid head and map claiming 1,000,000 pages, and no page bytes.
    TQVNMemoryPageManager pm;
    Bytes bytes(kHeaderBytes);
    storagetest::Put<int32_t>(bytes, 0, 1000000);
    storagetest::Put<int32_t>(bytes, 4, 0);
    storagetest::Put<int32_t>(bytes, 8, 50);
    storagetest::Put<uint16_t>(bytes, 12, 4096);
    storagetest::Put<uint16_t>(bytes, 14, 0);
    storagetest::Put<int32_t>(bytes, 16, 1);
    Bytes map(8 + 125000, 0);
    storagetest::Put<int32_t>(map, 0, 1000000);
    storagetest::Put<int32_t>(map, 4, 1);
    map[8] = 1;
    bytes.insert(bytes.end(), map.begin(), map.end());
    const int64_t allocatedBefore = QVNMemoryManager().TotalMemAllocated();
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { Load(pm, bytes); }, &message), 10375);
    EXPECT_NE(message.find("Block size = 4096000000"), std::string::npos) << message;
    EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), allocatedBefore);
    ExpectEmpty(pm);
}

TEST(MemoryPageManager, TheStoredGrowthStepIsKept) {
    // Three pages, the middle one free, growing one page at a time.
    Bytes bytes(kHeaderBytes);
    storagetest::Put<int32_t>(bytes, 0, 3);
    storagetest::Put<int32_t>(bytes, 4, 2);
    storagetest::Put<int32_t>(bytes, 8, 1);
    storagetest::Put<uint16_t>(bytes, 12, 4096);
    storagetest::Put<int32_t>(bytes, 16, 2);
    for (uint8_t b : {3, 0, 0, 0, 2, 0, 0, 0, 0x05}) bytes.push_back(b);
    for (int32_t no = 0; no < 3; ++no) {
        Bytes page(kPage);
        Fill(page.data(), no, 0xE0);
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    TQVNMemoryPageManager pm;
    Load(pm, bytes);
    EXPECT_EQ(pm.AllocateBy(), 1);
    EXPECT_TRUE(PageReadsAs(pm, 2, 0xE0));
    EXPECT_EQ(AddFilled(pm, 1), 1);
    EXPECT_EQ(AddFilled(pm, 1), 3);
    EXPECT_EQ(pm.AllocatedPageCount(), 4);
    pm.ApplyChanges(0);
    EXPECT_EQ(Saved(pm).size(), kHeaderBytes + 8 + 1 + 4 * kPage);
}

TEST_F(ThreePagesOneRemoved, ALoadReplacesCachedPagesAndWaitsForPendingWork) {
    TQVNMemoryPageManager other;
    for (uint8_t fill : {0xD0, 0xD1}) AddFilled(other, fill);
    other.ApplyChanges(0);
    const Bytes otherBytes = Saved(other);
    // Page 0 is cached; after the load it reads the new content.
    EXPECT_TRUE(PageReadsAs(pm, 0, 0xA0));
    // Refused while a page is in use or a session has work to apply; nothing
    // changes then.
    TQVNPage* held = pm.GetPage(0, 0, ptAnyPageType, false);
    EXPECT_EQ(NativeErrorOf([&] { Load(pm, otherBytes); }), 20152);
    pm.PutPage(held);
    pm.RemovePage(3, 2);
    EXPECT_EQ(NativeErrorOf([&] { Load(pm, otherBytes); }), 20097);
    pm.CancelChanges(3);
    EXPECT_EQ(pm.PageCount(), 2);
    EXPECT_TRUE(PageReadsAs(pm, 2, 0xA2));
    // Also a page still held after it was given back.
    held = pm.GetPage(1, 2, ptAnyPageType, false);
    Remove(pm, 2);
    EXPECT_EQ(NativeErrorOf([&] { Load(pm, otherBytes); }), 20152);
    EXPECT_TRUE(HasContent(held->PageBuffer(), 2, 0xA2));
    pm.PutPage(held);
    Load(pm, otherBytes);
    EXPECT_TRUE(PageReadsAs(pm, 0, 0xD0));
    EXPECT_TRUE(PageReadsAs(pm, 1, 0xD1));
    EXPECT_EQ(NativeErrorOf([&] { pm.GetPage(0, 2, ptAnyPageType, false); }), 10392);
}

}  // namespace
