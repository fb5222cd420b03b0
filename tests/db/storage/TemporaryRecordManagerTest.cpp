// The temporary table's record store: 48-bit record ids, the memory budget
// and the spill file behind it (created with the first spilled record, gone
// after Empty), every record read back by number in any order, navigation,
// and the spill file's failures by their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNMemoryRecordManager.h"
#include "support/FaultFileSystem.h"

using storagetest::NativeErrorOf;
using storagetest::TempDirScope;
using testsupport::FaultFileSystem;
using testsupport::FileOp;

namespace {

constexpr int32_t kRecordSize = 64;
constexpr int32_t kMaxInteger = std::numeric_limits<int32_t>::max();

std::vector<uint8_t> Record(int64_t n, int32_t size = kRecordSize) {
    std::vector<uint8_t> r(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(n * 13 + i * 5 + (n >> 8) + 1);
    return r;
}

// A store whose memory budget holds maxCached records: the engine memory
// manager is bounded while the store takes its budget.
std::unique_ptr<TQVNTemporaryRecordManager> MakeStore(int32_t maxCached, bool disableTempFiles = false,
                                                      int32_t allocBy = 1000, int32_t recordsPerPage = 10,
                                                      int32_t size = kRecordSize) {
    auto& mm = QVNMemoryManager();
    const int64_t saved = mm.MaxMemorySize();
    mm.SetMaxMemorySize(int64_t(maxCached) * 10 * size + 5 * size);
    std::unique_ptr<TQVNTemporaryRecordManager> rm;
    try {
        rm = std::make_unique<TQVNTemporaryRecordManager>(size, recordsPerPage, allocBy, disableTempFiles);
    } catch (...) {
        mm.SetMaxMemorySize(saved);
        throw;
    }
    mm.SetMaxMemorySize(saved);
    EXPECT_EQ(rm->MaxCachedRecordCount(), maxCached);
    return rm;
}

void AddRecords(TQVNTemporaryRecordManager& rm, int64_t from, int64_t to) {
    for (int64_t n = from; n < to; ++n) {
        const auto r = Record(n, rm.RecordBufferSize());
        TQVNPageItemID id;
        ASSERT_TRUE(rm.AddRecord(0, r.data(), id)) << "record " << n;
        ASSERT_EQ(TQVNTemporaryRecordManager::RecordNumberOf(id), n);
    }
}

struct Answer {
    TQVNGetRecordResult result;
    int64_t number;
    bool first, last;
    std::vector<uint8_t> bytes;
};

Answer Navigate(TQVNTemporaryRecordManager& rm, TQVNGetRecordMode mode, int64_t from, bool first = false,
                bool last = false) {
    Answer a;
    a.bytes.assign(static_cast<size_t>(rm.RecordBufferSize()), 0);
    TQVNNavigationInfo nav;
    nav.GetRecordMode = mode;
    nav.RecordID = TQVNTemporaryRecordManager::RecordIDOf(from);
    nav.RecordBuffer = a.bytes.data();
    nav.FirstPosition = first;
    nav.LastPosition = last;
    rm.GetRecordBuffer(0, nav);
    a.result = nav.GetRecordResult;
    a.number = TQVNTemporaryRecordManager::RecordNumberOf(nav.RecordID);
    a.first = nav.FirstPosition;
    a.last = nav.LastPosition;
    return a;
}

// Every record, forward from before the first, backward from after the
// last, and at random by number, holds what was added under its number.
void ExpectAllRecords(TQVNTemporaryRecordManager& rm, uint32_t seed) {
    const int64_t count = rm.RecordCount();
    const int32_t size = rm.RecordBufferSize();
    std::vector<int64_t> seen;
    Answer a = Navigate(rm, grmNext, 0, true);
    while (a.result == grrOK) {
        ASSERT_EQ(a.bytes, Record(a.number, size)) << "forward, record " << a.number;
        seen.push_back(a.number);
        ASSERT_LE(static_cast<int64_t>(seen.size()), count);
        a = Navigate(rm, grmNext, a.number);
    }
    EXPECT_EQ(a.result, grrEOF);
    std::vector<int64_t> all(static_cast<size_t>(count));
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(seen, all);

    seen.clear();
    a = Navigate(rm, grmPrior, 0, false, true);
    while (a.result == grrOK) {
        ASSERT_EQ(a.bytes, Record(a.number, size)) << "backward, record " << a.number;
        seen.push_back(a.number);
        ASSERT_LE(static_cast<int64_t>(seen.size()), count);
        a = Navigate(rm, grmPrior, a.number);
    }
    EXPECT_EQ(a.result, grrBOF);
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, all);

    std::mt19937 rng(seed);
    std::shuffle(all.begin(), all.end(), rng);
    for (int64_t n : all) {
        a = Navigate(rm, grmCurrent, n);
        ASSERT_EQ(a.result, grrOK) << "record " << n;
        ASSERT_EQ(a.number, n);
        ASSERT_EQ(a.bytes, Record(n, size)) << "at random, record " << n;
    }
}

uint32_t Seed() {
    const char* text = std::getenv("QVN_STORAGE_SEED");
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

class DesignModeScope {
public:
    explicit DesignModeScope(bool value) : FSaved(IsDesignMode()) { SetIsDesignMode(value); }
    ~DesignModeScope() { SetIsDesignMode(FSaved); }

private:
    bool FSaved;
};

// ---- building the store ----

TEST(TemporaryRecordManagerCreate, ErrorsByCode) {
    struct Case {
        const char* name;
        int32_t size;
        bool designMode;
        int32_t code;
        const char* message;
    } cases[] = {
        {"record size 0", 0, false, 10124, "Invalid record size = 0"},
        {"record size 0 in design mode", 0, true, 10124, "Invalid record size = 0"},
        {"negative record size", -3, false, 10124, "Invalid record size = -3"},
        {"one byte", 1, false, 0, ""},
    };
    TempDirScope tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesignModeScope designMode(c.designMode);
        std::string message;
        EXPECT_EQ(NativeErrorOf([&] { TQVNTemporaryRecordManager rm(c.size, 10, 1000, false); }, &message), c.code);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_TRUE(tmp.Files().empty());
}

TEST(TemporaryRecordManagerCreate, AWriteBufferOfAtLeastOneRecord) {
    for (int32_t perPage : {0, -4, 1, 10}) {
        TQVNTemporaryRecordManager rm(kRecordSize, perPage, 1000, false);
        EXPECT_EQ(rm.RecordsPerPage(), std::max(perPage, 1));
        EXPECT_EQ(rm.RecordCount(), 0);
        EXPECT_EQ(rm.CachedRecordCount(), 0);
        EXPECT_EQ(rm.AllocatedRecordCount(), 0);
        EXPECT_TRUE(rm.SpillFileName().empty());
    }
}

TEST(TemporaryRecordManagerCreate, TheBudgetIsATenthOfTheFreeMemoryIn64Bits) {
    struct Case {
        int64_t freeMemory;
        int32_t size;
        int32_t expected;
    } cases[] = {
        {50000, 1000, 5},
        {59999, 1000, 5},
        {9999, 1000, 0},
        {0, 10, 0},
        {-1, 10, 0},
        // A tenth of 1 TB in one-byte records passes the largest Integer.
        {1'000'000'000'000, 1, kMaxInteger},
        // The cache is one allocator block: the budget stops at its largest size.
        {1'000'000'000'000, 1000, kMaxInteger / 1000},
        {int64_t(kMaxInteger) * 10, 1, kMaxInteger},
        {std::numeric_limits<int64_t>::max(), 7, kMaxInteger / 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.freeMemory) + " free, record size " + std::to_string(c.size));
        EXPECT_EQ(TQVNTemporaryRecordManager::MaxCachedRecordCountFor(c.freeMemory, c.size), c.expected);
    }
}

TEST(TemporaryRecordManagerCreate, SpillFilePositionsAre64Bit) {
    struct Case {
        int64_t number;
        int32_t maxCached;
        int32_t size;
        int64_t offset;
    } cases[] = {
        {5, 5, 64, 0},
        {6, 5, 64, 64},
        {3'000'005, 5, 1000, 3'000'000'000},
        {int64_t(kMaxInteger) + 10, 10, 4096, int64_t(kMaxInteger) * 4096},
        {(int64_t(1) << 48) - 1, 0, 4096, ((int64_t(1) << 48) - 1) * 4096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TQVNTemporaryRecordManager::SpillFileOffset(c.number, c.maxCached, c.size), c.offset)
            << "record " << c.number;
}

// ---- record ids ----

TEST(TemporaryRecordManagerIDs, RecordNumbersAre48BitInTheSixBytesOfAnID) {
    struct Case {
        int64_t number;
        int32_t pageNo;
        uint16_t itemNo;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 0},
        {0x7FFFFFFF, 0x7FFFFFFF, 0},
        {0xFFFFFFFF, -1, 0},
        {0x100000000, 0, 1},
        {0x123456789AB, 0x456789AB, 0x123},
        {(int64_t(1) << 48) - 1, -1, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const TQVNPageItemID id = TQVNTemporaryRecordManager::RecordIDOf(c.number);
        EXPECT_EQ(id.PageNo, c.pageNo);
        EXPECT_EQ(id.ItemNo, c.itemNo);
        EXPECT_EQ(TQVNTemporaryRecordManager::RecordNumberOf(id), c.number);
    }
}

TEST(TemporaryRecordManagerIDs, CompareRecordIDComparesThe48BitNumbers) {
    TQVNTemporaryRecordManager rm(kRecordSize, 10, 1000, false);
    auto id = TQVNTemporaryRecordManager::RecordIDOf;
    EXPECT_EQ(rm.CompareRecordID(id(7), id(7)), 0);
    EXPECT_EQ(rm.CompareRecordID(id(8), id(7)), 1);
    EXPECT_EQ(rm.CompareRecordID(id(7), id(8)), -1);
    // PageNo read as a signed number would order these the other way.
    EXPECT_EQ(rm.CompareRecordID(id(0xFFFFFFFF), id(0x7FFFFFFF)), 1);
    EXPECT_EQ(rm.CompareRecordID(id(0x100000000), id(0xFFFFFFFF)), 1);
    EXPECT_EQ(rm.CompareRecordID(id(0x1FFFFFFFF), id(0x200000000)), -1);
}

TEST(TemporaryRecordManagerIDs, ApproximateRecordNumbersAreExact) {
    TempDirScope tmp;
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 8);
    auto id = TQVNTemporaryRecordManager::RecordIDOf;
    EXPECT_EQ(rm->GetApproximateRecNo(0, id(0)), 1);
    EXPECT_EQ(rm->GetApproximateRecNo(0, id(6)), 7);
    EXPECT_EQ(rm->GetApproximateRecNo(0, id(7)), 8);
    EXPECT_EQ(rm->GetApproximateRecNo(0, id(8)), -1);
    EXPECT_EQ(rm->GetApproximateRecNo(0, id(0x100000000)), -1);
}

// ---- memory and spill file ----

TEST(TemporaryRecordManagerSpill, EveryRecordReadsBackWhereverItLives) {
    const uint32_t seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QVN_STORAGE_SEED repeats the run)");
    for (int32_t allocBy : {1000, 2})
        for (int64_t count : {1, 5, 6, 7, 100}) {
            SCOPED_TRACE(std::to_string(count) + " records, cache grown by " + std::to_string(allocBy));
            TempDirScope tmp;
            auto rm = MakeStore(5, false, allocBy);
            AddRecords(*rm, 0, count);
            EXPECT_EQ(rm->RecordCount(), count);
            EXPECT_EQ(rm->CachedRecordCount(), std::min<int64_t>(count, 5));
            EXPECT_LE(rm->AllocatedRecordCount(), 5);
            EXPECT_EQ(tmp.Files().size(), count > 5 ? 1u : 0u);
            ExpectAllRecords(*rm, seed);
            if (count > 5) {
                // Once read, nothing waits: the file holds exactly the spilled records.
                EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(rm->SpillFileName())),
                          (count - 5) * kRecordSize);
            }
        }
}

// Wherever the last record lies (the cache, the write buffer, or already the
// spill file), taking it back lets the next record take its number, and
// every other record reads back unchanged.
TEST(TemporaryRecordManagerSpill, TheLastRecordTakenBackIsReplacedByTheNext) {
    const struct {
        const char* where;
        int64_t count;
        bool readFirst;  // a read writes the waiting record out
    } cases[] = {{"cache", 3, false}, {"write buffer", 8, false}, {"spill file", 8, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        TempDirScope tmp;
        auto rm = MakeStore(5);
        AddRecords(*rm, 0, c.count);
        if (c.readFirst) {
            ASSERT_EQ(Navigate(*rm, grmCurrent, c.count - 1).result, grrOK);
        }
        rm->TakeBackLastRecord();
        EXPECT_EQ(rm->RecordCount(), c.count - 1);
        EXPECT_EQ(Navigate(*rm, grmCurrent, c.count - 1).result, grrError);
        const auto replacement = Record(1000, kRecordSize);
        TQVNPageItemID id;
        ASSERT_TRUE(rm->AddRecord(0, replacement.data(), id));
        EXPECT_EQ(TQVNTemporaryRecordManager::RecordNumberOf(id), c.count - 1);
        AddRecords(*rm, c.count, c.count + 3);
        for (int64_t n = 0; n < c.count + 3; ++n) {
            const Answer a = Navigate(*rm, grmCurrent, n);
            ASSERT_EQ(a.result, grrOK) << n;
            EXPECT_EQ(a.bytes, n == c.count - 1 ? replacement : Record(n)) << n;
        }
    }
}

TEST(TemporaryRecordManagerSpill, AddsAndReadsInterleaved) {
    TempDirScope tmp;
    auto rm = MakeStore(5, false, 2, 1);
    for (int64_t n = 0; n < 30; ++n) {
        AddRecords(*rm, n, n + 1);
        for (int64_t k : {n, n / 2, int64_t(0)}) {
            const Answer a = Navigate(*rm, grmCurrent, k);
            ASSERT_EQ(a.result, grrOK);
            ASSERT_EQ(a.bytes, Record(k)) << "record " << k << " after " << n + 1;
        }
    }
}

TEST(TemporaryRecordManagerSpill, ARecordLargerThanTheBudgetSpillsFromTheFirst) {
    TempDirScope tmp;
    auto rm = MakeStore(0, false, 1000, 1);
    AddRecords(*rm, 0, 3);
    EXPECT_EQ(rm->CachedRecordCount(), 0);
    EXPECT_EQ(tmp.Files().size(), 1u);
    ExpectAllRecords(*rm, 1);
}

TEST(TemporaryRecordManagerSpill, TheSpillFileLivesFromTheFirstSpilledRecordUntilEmpty) {
    TempDirScope tmp;
    {
        auto rm = MakeStore(5);
        AddRecords(*rm, 0, 5);
        EXPECT_TRUE(tmp.Files().empty());
        AddRecords(*rm, 5, 6);
        ASSERT_EQ(tmp.Files().size(), 1u);
        EXPECT_EQ(tmp.Files()[0], rm->SpillFileName());
        EXPECT_EQ(std::filesystem::path(rm->SpillFileName()).parent_path(), std::filesystem::path(tmp.Path()));

        const int32_t state = rm->TableState();
        rm->Empty(-2);
        EXPECT_TRUE(tmp.Files().empty());
        EXPECT_TRUE(rm->SpillFileName().empty());
        EXPECT_EQ(rm->RecordCount(), 0);
        EXPECT_EQ(rm->CachedRecordCount(), 0);
        // The five-record cache is within the first growth step and stays.
        EXPECT_EQ(rm->AllocatedRecordCount(), 5);
        EXPECT_NE(rm->TableState(), state);
        EXPECT_EQ(Navigate(*rm, grmNext, 0, true).result, grrEOF);

        // Numbers start again at 0; the budget stays what it was.
        AddRecords(*rm, 0, 9);
        EXPECT_EQ(tmp.Files().size(), 1u);
        ExpectAllRecords(*rm, 2);
    }
    EXPECT_TRUE(tmp.Files().empty());
}

// A store emptied and refilled with a few records (a statement's result on
// every run) keeps its first block; a larger cache goes with Empty, and
// whatever is kept goes with the store.
TEST(TemporaryRecordManagerSpill, EmptyKeepsOnlyAFirstStepCache) {
    struct Case {
        int32_t allocBy;
        int64_t records;
        int32_t keptAfterEmpty;
    };
    for (const Case& c : {Case{4, 1, 4}, Case{4, 4, 4}, Case{4, 5, 0}, Case{4, 40, 0}, Case{0, 1, 1},
                          Case{0, 2, 0}}) {
        SCOPED_TRACE(std::to_string(c.records) + " records, cache grown by " + std::to_string(c.allocBy));
        TempDirScope tmp;
        const int64_t before = QVNMemoryManager().TotalMemAllocated();
        {
            auto rm = MakeStore(100, true, c.allocBy);
            for (int fill = 0; fill < 3; ++fill) {
                AddRecords(*rm, 0, c.records);
                ExpectAllRecords(*rm, static_cast<uint32_t>(fill));
                rm->Empty(-2);
                EXPECT_EQ(rm->RecordCount(), 0);
                EXPECT_EQ(rm->AllocatedRecordCount(), c.keptAfterEmpty);
                EXPECT_EQ(Navigate(*rm, grmNext, 0, true).result, grrEOF);
                EXPECT_EQ(Navigate(*rm, grmPrior, 0, false, true).result, grrEOF);
            }
            // A refill within the kept block asks for no memory.
            const int64_t emptied = QVNMemoryManager().TotalMemAllocated();
            if (c.keptAfterEmpty > 0) {
                AddRecords(*rm, 0, std::min<int64_t>(c.records, c.keptAfterEmpty));
                EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), emptied);
                ExpectAllRecords(*rm, 7);
            }
        }
        EXPECT_EQ(QVNMemoryManager().TotalMemAllocated(), before);
    }
}

TEST(TemporaryRecordManagerSpill, DisabledTempFilesKeepEverythingInMemory) {
    TempDirScope tmp;
    auto rm = MakeStore(5, true, 3);
    EXPECT_TRUE(rm->DisableTempFiles());
    AddRecords(*rm, 0, 100);
    EXPECT_TRUE(tmp.Files().empty());
    EXPECT_EQ(rm->CachedRecordCount(), 100);
    EXPECT_GE(rm->AllocatedRecordCount(), 100);
    ExpectAllRecords(*rm, 3);
}

TEST(TemporaryRecordManagerSpill, AddsDoNotChangeTheTableState) {
    TempDirScope tmp;
    auto rm = MakeStore(5);
    const int32_t state = rm->TableState();
    AddRecords(*rm, 0, 8);
    EXPECT_EQ(rm->TableState(), state);
}

TEST(TemporaryRecordManagerSpill, UpdateAndDeleteAnswerFalseAndChangeNothing) {
    TempDirScope tmp;
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 8);
    const auto r = Record(99);
    for (int64_t n : {0, 4, 5, 7}) {
        TQVNPageItemID id = TQVNTemporaryRecordManager::RecordIDOf(n);
        EXPECT_FALSE(rm->UpdateRecord(0, r.data(), id));
        EXPECT_FALSE(rm->DeleteRecord(0, id));
        EXPECT_EQ(TQVNTemporaryRecordManager::RecordNumberOf(id), n);
    }
    EXPECT_EQ(rm->RecordCount(), 8);
    ExpectAllRecords(*rm, 4);
}

TEST(TemporaryRecordManagerSpill, SoakManyRecordsThroughASmallBudget) {
    const int64_t count = storagetest::SoakRounds(2000, 200000);
    TempDirScope tmp;
    auto rm = MakeStore(100, false, 7, 10, 24);
    AddRecords(*rm, 0, count);
    EXPECT_EQ(rm->CachedRecordCount(), 100);
    ExpectAllRecords(*rm, Seed());
}

// ---- navigation ----

TEST(TemporaryRecordManagerNavigation, AnswersByModeAndPosition) {
    struct Case {
        const char* name;
        bool first, last;
        TQVNGetRecordMode mode;
        int64_t from;
        TQVNGetRecordResult result;
        int64_t number;  // the number written back
    } cases[] = {
        {"next from before the first", true, false, grmNext, 4, grrOK, 0},
        {"prior from before the first", true, false, grmPrior, 4, grrBOF, 4},
        {"current before the first", true, false, grmCurrent, 4, grrError, 4},
        {"prior from after the last", false, true, grmPrior, 2, grrOK, 6},
        {"next from after the last", false, true, grmNext, 2, grrEOF, 2},
        {"current after the last", false, true, grmCurrent, 2, grrError, 2},
        {"current in memory", false, false, grmCurrent, 3, grrOK, 3},
        {"current spilled", false, false, grmCurrent, 6, grrOK, 6},
        {"current beyond the last", false, false, grmCurrent, 7, grrError, 7},
        {"current far beyond", false, false, grmCurrent, 0x100000000, grrError, 0x100000000},
        {"next into the spill file", false, false, grmNext, 4, grrOK, 5},
        {"next from the last", false, false, grmNext, 6, grrEOF, 6},
        {"next from beyond", false, false, grmNext, 100, grrEOF, 100},
        {"prior out of the spill file", false, false, grmPrior, 5, grrOK, 4},
        {"prior from the first", false, false, grmPrior, 0, grrBOF, 0},
        {"prior from beyond the last", false, false, grmPrior, 100, grrError, 99},
        {"prior from just beyond the last", false, false, grmPrior, 7, grrOK, 6},
    };
    TempDirScope tmp;
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = Navigate(*rm, c.mode, c.from, c.first, c.last);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.number, c.number);
        if (c.result == grrOK) {
            EXPECT_EQ(a.bytes, Record(c.number));
            EXPECT_FALSE(a.first);
            EXPECT_FALSE(a.last);
        } else {
            EXPECT_EQ(a.first, c.first);
            EXPECT_EQ(a.last, c.last);
        }
    }
}

TEST(TemporaryRecordManagerNavigation, AnEmptyStoreAnswersEOFInEveryMode) {
    TQVNTemporaryRecordManager rm(kRecordSize, 10, 1000, false);
    for (TQVNGetRecordMode mode : {grmCurrent, grmNext, grmPrior})
        for (bool first : {false, true}) EXPECT_EQ(Navigate(rm, mode, 0, first, !first).result, grrEOF);
}

TEST(TemporaryRecordManagerNavigation, AFoundRecordNeedsABuffer) {
    TempDirScope tmp;
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 7);
    for (int64_t n : {2, 6}) {
        TQVNNavigationInfo nav;
        nav.GetRecordMode = grmCurrent;
        nav.RecordID = TQVNTemporaryRecordManager::RecordIDOf(n);
        EXPECT_EQ(NativeErrorOf([&] { rm->GetRecordBuffer(0, nav); }), 10127) << "record " << n;
    }
}

// ---- spill file failures ----

class TemporaryRecordManagerFaults : public ::testing::Test {
protected:
    TempDirScope tmp;
    FaultFileSystem files;
};

TEST_F(TemporaryRecordManagerFaults, ASpillFileCutBehindTheStoreGives10130) {
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 8);
    ExpectAllRecords(*rm, 5);
    std::filesystem::resize_file(rm->SpillFileName(), 2 * kRecordSize + 10);
    std::string message;
    TQVNNavigationInfo nav;
    std::vector<uint8_t> buffer(kRecordSize);
    nav.RecordBuffer = buffer.data();
    nav.RecordID = TQVNTemporaryRecordManager::RecordIDOf(7);
    EXPECT_EQ(NativeErrorOf([&] { rm->GetRecordBuffer(0, nav); }, &message), 10130);
    EXPECT_NE(message.find("Cannot read from stream. Position = 128, Stream size = 138, Block size = 64, "
                           "Bytes Read = 10"),
              std::string::npos)
        << message;
    // What is still there reads as before.
    for (int64_t n : {0, 4, 5, 6}) EXPECT_EQ(Navigate(*rm, grmCurrent, n).bytes, Record(n));
}

TEST_F(TemporaryRecordManagerFaults, AShortReadGives10130) {
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 7);
    files.Short(FileOp::Read, 1, 10);
    TQVNNavigationInfo nav;
    std::vector<uint8_t> buffer(kRecordSize);
    nav.RecordBuffer = buffer.data();
    nav.RecordID = TQVNTemporaryRecordManager::RecordIDOf(6);
    EXPECT_EQ(NativeErrorOf([&] { rm->GetRecordBuffer(0, nav); }), 10130);
    files.ClearRules();
    ExpectAllRecords(*rm, 6);
}

TEST_F(TemporaryRecordManagerFaults, AShortWriteRefusesTheAddAndLosesNothing) {
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 6);  // the sixth waits in the write buffer
    files.Short(FileOp::Write, 1, 5);
    const auto r = Record(6);
    TQVNPageItemID id;
    EXPECT_FALSE(rm->AddRecord(0, r.data(), id));
    EXPECT_EQ(rm->RecordCount(), 6);
    files.ClearRules();
    AddRecords(*rm, 6, 9);
    ExpectAllRecords(*rm, 7);
}

TEST_F(TemporaryRecordManagerFaults, AFailedWriteOutFailsTheRead) {
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 6);
    files.Fail(FileOp::Write, 1, ENOSPC);
    TQVNNavigationInfo nav;
    std::vector<uint8_t> buffer(kRecordSize);
    nav.RecordBuffer = buffer.data();
    nav.RecordID = TQVNTemporaryRecordManager::RecordIDOf(5);
    EXPECT_EQ(NativeErrorOf([&] { rm->GetRecordBuffer(0, nav); }), 10125);
    // Memory records need no file.
    EXPECT_EQ(Navigate(*rm, grmCurrent, 4).result, grrOK);
    EXPECT_EQ(Navigate(*rm, grmCurrent, 5).bytes, Record(5));
}

TEST_F(TemporaryRecordManagerFaults, ASpillFileThatCannotBeOpenedRefusesTheAdd) {
    auto rm = MakeStore(5);
    AddRecords(*rm, 0, 5);
    files.Fail(FileOp::Open, 1, EACCES);
    const auto r = Record(5);
    TQVNPageItemID id;
    EXPECT_FALSE(rm->AddRecord(0, r.data(), id));
    EXPECT_EQ(rm->RecordCount(), 5);
    EXPECT_TRUE(tmp.Files().empty());
    AddRecords(*rm, 5, 8);
    ExpectAllRecords(*rm, 8);
}

}  // namespace
