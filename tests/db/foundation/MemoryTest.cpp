#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "FoundationTestUtil.h"
#include "db/foundation/QVNMemory.h"
#include "platform/os/SystemInfo.h"

namespace {

TEST(MemoryManager, AllocatesCountsAndFrees) {
    TQVNMemoryManager mm;
    EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(0); }), 30286);
    void* p = mm.AllocMem(5);
    EXPECT_EQ(mm.TotalMemAllocated(), 5);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 5);
    const uint8_t zeros[5] = {};
    EXPECT_EQ(std::memcmp(p, zeros, 5), 0);
    // The header precedes the user bytes without padding.
    const uint8_t header[9] = {5, 0, 0, 0, 0, 0xAC, 0xCC, 0xCA, 0xAC};
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(p) - 9, header, 9), 0);
    const uint8_t guard[4] = {0xCE, 0xAC, 0xCE, 0xAC};
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(p) + 5, guard, 4), 0);
    mm.FreeAndNillMem(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
    EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
    mm.FreeAndNillMem(p);  // nil: nothing happens
}

TEST(MemoryManager, OverrunIsReportedAfterTheBlockIsReleased) {
    TQVNMemoryManager mm;
    void* keep = mm.GetMem(3);
    void* p = mm.GetMem(16);
    static_cast<uint8_t*>(p)[16] = 0;  // one byte past the end
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { mm.FreeAndNillMem(p); }, &msg), 30137);
    EXPECT_EQ(msg, "Memory overrun detected - Native error: 30137");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), 3);
    mm.FreeMem(keep);
}

TEST(MemoryManager, ForeignPointersAreRefused) {
    TQVNMemoryManager mm;
    auto* own = static_cast<uint8_t*>(mm.AllocMem(64));
    void* foreign = own + 20;  // inside an own block, so the check reads valid memory
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { mm.FreeAndNillMem(foreign); }, &msg), 30001);
    EXPECT_EQ(msg, "Invalid pointer - Native error: 30001");
    EXPECT_EQ(foreign, own + 20);
    EXPECT_EQ(NativeErrorOf([&] { mm.GetMemoryBufferSize(foreign); }), 30005);
    EXPECT_EQ(NativeErrorOf([&] { mm.ReallocMem(foreign, 8); }, &msg), 30014);
    EXPECT_EQ(msg, "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
    EXPECT_EQ(mm.TotalMemAllocated(), 64);
    mm.FreeMem(own);
}

TEST(MemoryManager, ReallocKeepsContentsAndClearsTheTailOnRequest) {
    TQVNMemoryManager mm;
    void* p = mm.GetMem(4);
    std::memcpy(p, "\x01\x02\x03\x04", 4);
    mm.ReallocMemAndClearTail(p, 8);
    EXPECT_EQ(std::memcmp(p, "\x01\x02\x03\x04\0\0\0\0", 8), 0);
    mm.ReallocMem(p, 2);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 2);
    EXPECT_EQ(std::memcmp(p, "\x01\x02", 2), 0);
    EXPECT_EQ(mm.TotalMemAllocated(), 2);
    mm.FreeMem(p);
}

TEST(MemoryManager, ReallocWithAnOverrunOldBlockKeepsTheNewBlock) {
    TQVNMemoryManager mm;
    void* p = mm.GetMem(4);
    std::memcpy(p, "abcd", 4);
    static_cast<uint8_t*>(p)[4] = 'X';
    void* old = p;
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { mm.ReallocMem(p, 10); }, &msg), 30014);
    EXPECT_EQ(msg, "ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: 30014");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, old);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 10);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    EXPECT_EQ(mm.TotalMemAllocated(), 10);
    mm.FreeMem(p);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, SizesBeyondTheHeaderFieldAreHeapFailures) {
    TQVNMemoryManager mm;
    for (int64_t size : {int64_t(-1), int64_t(INT32_MAX) + 1, int64_t(1) << 40}) {
        std::string msg;
        EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(size); }, &msg), 30015) << size;
        EXPECT_EQ(msg.rfind("GetMem error: ", 0), 0u) << msg;
        EXPECT_EQ(mm.TotalMemAllocated(), 0);
    }
}

TEST(MemoryManager, LimitIsEnforcedWithTheLimitInTheText) {
    TQVNMemoryManager mm(100);
    void* p = mm.GetMem(90);
    std::string msg;
    EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(20); }, &msg), 30004);
    EXPECT_EQ(msg, "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
    void* q = nullptr;
    EXPECT_EQ(NativeErrorOf([&] { q = mm.GetMem(10); }), 0);
    // Realloc counts the new block while the old one is still held.
    EXPECT_EQ(NativeErrorOf([&] { mm.ReallocMem(q, 11); }), 30014);
    EXPECT_EQ(mm.GetMemoryBufferSize(q), 10);
    EXPECT_EQ(mm.TotalMemAllocated(), 100);
    mm.FreeMem(q);
    mm.FreeMem(p);
}

TEST(MemoryManager, ConcurrentAllocationsNeverExceedTheLimit) {
    constexpr int64_t kLimit = 4096;
    TQVNMemoryManager mm(kLimit);
    std::atomic<int64_t> peak{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<void*> held;
            for (int i = 0; i < 4000; ++i) {
                try {
                    held.push_back(mm.GetMem(64 + (i + t) % 256));
                } catch (const EQVNException& e) {
                    EXPECT_EQ(e.NativeError, 30004);
                }
                int64_t seen = mm.TotalMemAllocated();
                int64_t prev = peak.load();
                while (seen > prev && !peak.compare_exchange_weak(prev, seen)) {
                }
                if (held.size() > 4 || (i % 3 == 0 && !held.empty())) {
                    mm.FreeMem(held.back());
                    held.pop_back();
                }
            }
            for (void* p : held) mm.FreeMem(p);
        });
    for (auto& th : threads) th.join();
    EXPECT_LE(peak.load(), kLimit);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// A limit that holds one block only: threads racing for it must never hold
// two at once, whatever the interleaving of the limit's check and the count.
TEST(MemoryManager, ALimitForOneBlockGivesItToOneThreadAtATime) {
    constexpr int64_t kBlock = 600;
    TQVNMemoryManager mm(1000);
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int64_t> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                void* p = nullptr;
                try {
                    p = mm.GetMem(kBlock);
                } catch (const EQVNException& e) {
                    EXPECT_EQ(e.NativeError, 30004);
                    continue;
                }
                const int now = holders.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                granted.fetch_add(1);
                holders.fetch_sub(1);
                mm.FreeMem(p);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_GT(granted.load(), 0);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, FreeMemoryIsTheSmallerOfPhysicalAndLimit) {
    TQVNMemoryManager unlimited;
    const int64_t physical = unlimited.GetFreeMemorySize();
    EXPECT_GT(physical, 0);
    TQVNMemoryManager limited(1000);
    EXPECT_EQ(limited.GetFreeMemorySize(), 1000);
}

TEST(MemoryManager, GlobalInstanceAndOverlappedMoves) {
    void* p = QVNMemoryManager().AllocMem(10);
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 10; ++i) b[i] = static_cast<uint8_t>(i);
    MoveMemoryOverlapped(b, b + 2, 8);
    const uint8_t up[10] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(std::memcmp(b, up, 10), 0);
    MoveMemoryOverlapped(b + 2, b, 8);
    const uint8_t down[10] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7};
    EXPECT_EQ(std::memcmp(b, down, 10), 0);
    // Typed access to unaligned engine buffers.
    WriteUnaligned<int64_t>(b + 1, -2);
    EXPECT_EQ(ReadUnaligned<int64_t>(b + 1), -2);
    QVNMemoryManager().FreeMem(p);
}

}  // namespace

namespace {

TEST(FreePhysicalMemory, ReadsTheKernelsMemAvailableFigure) {
    EXPECT_EQ(platform::ParseMemAvailable("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    2048 kB\n"),
              2048 * 1024);
    EXPECT_EQ(platform::ParseMemAvailable("MemTotal: 1 kB\n"), 0);
    EXPECT_EQ(platform::ParseMemAvailable("MemAvailable: lots\n"), 0);
    EXPECT_GT(platform::AvailablePhysicalMemory(), 0);
}

}  // namespace
