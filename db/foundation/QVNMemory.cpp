#include "db/foundation/QVNMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <new>

#include "db/foundation/QVNException.h"
#include "platform/os/SystemInfo.h"

namespace {

// The byte total is a plain field updated only through atomic_ref.
static_assert(alignof(int64_t) >= std::atomic_ref<int64_t>::required_alignment);

constexpr int kHeaderSize = 9;
constexpr int kGuardSize = 4;
constexpr uint8_t kSignature[4] = {0xAC, 0xCC, 0xCA, 0xAC};
constexpr uint8_t kGuard[4] = {0xCE, 0xAC, 0xCE, 0xAC};

uint8_t* BlockStart(const void* Buffer) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(Buffer)) - kHeaderSize;
}

bool HasSignature(const void* Buffer) { return std::memcmp(BlockStart(Buffer) + 5, kSignature, 4) == 0; }

int32_t StoredSize(const void* Buffer) {
    const uint8_t* p = BlockStart(Buffer);
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

void* TQVNMemoryManager::GetMem(int64_t BufferSize) {
    if (BufferSize == 0) throw EQVNException(30286, "Cannot allocate 0 bytes");
    // The header keeps a 32-bit size: anything else would be read back wrong.
    if (BufferSize < 0 || BufferSize > std::numeric_limits<int32_t>::max())
        throw EQVNException(30015, "GetMem error: %s",
                            {std::string("Invalid block size ") + std::to_string(BufferSize)});
    // Every record buffer of every run passes here: the total is kept by a
    // compare-and-swap rather than the lock, and a block is only counted if
    // the limit, read at that moment, holds it.
    {
        const std::atomic_ref<int64_t> total(FTotalMemAllocated);
        int64_t now = total.load(std::memory_order_relaxed);
        do {
            const int64_t limit = FMaxMemorySize.load(std::memory_order_relaxed);
            if (limit > 0 && now + BufferSize > limit)
                throw EQVNException(30004, "Memory limit exceeded (Limit = %d bytes)", {static_cast<long long>(limit)});
        } while (!total.compare_exchange_weak(now, now + BufferSize, std::memory_order_relaxed));
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(BufferSize) + kHeaderSize + kGuardSize));
    if (!block) {
        std::atomic_ref<int64_t>(FTotalMemAllocated).fetch_sub(BufferSize, std::memory_order_relaxed);
        throw EQVNException(30015, "GetMem error: %s", {"Out of memory"});
    }
    const uint32_t size = static_cast<uint32_t>(BufferSize);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(size >> (8 * i));
    block[4] = 0;
    std::memcpy(block + 5, kSignature, 4);
    std::memcpy(block + kHeaderSize + BufferSize, kGuard, 4);
    return block + kHeaderSize;
}

void* TQVNMemoryManager::AllocMem(int64_t BufferSize) {
    void* p = GetMem(BufferSize);
    std::memset(p, 0, static_cast<size_t>(BufferSize));
    return p;
}

void TQVNMemoryManager::Release(void* Buffer, bool& Overrun) {
    if (!HasSignature(Buffer)) throw EQVNException(30001, "Invalid pointer");
    const int32_t size = StoredSize(Buffer);
    Overrun = std::memcmp(static_cast<uint8_t*>(Buffer) + size, kGuard, 4) != 0;
    std::atomic_ref<int64_t>(FTotalMemAllocated).fetch_sub(size, std::memory_order_relaxed);
    std::free(BlockStart(Buffer));
}

void TQVNMemoryManager::FreeAndNillMem(void*& Buffer) {
    if (!Buffer) return;
    bool overrun = false;
    try {
        Release(Buffer, overrun);
    } catch (const EQVNException&) {
        throw;
    } catch (const std::exception& e) {
        throw EQVNException(30138, "FreeAndNillMem error: %s", {e.what()});
    }
    Buffer = nullptr;
    if (overrun) throw EQVNException(30137, "Memory overrun detected");
}

void TQVNMemoryManager::FreeMem(void* Buffer) { FreeAndNillMem(Buffer); }

void TQVNMemoryManager::ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail) {
    void* fresh = nullptr;
    try {
        if (!Buffer) {
            // Nothing to copy: a plain allocation.
            fresh = ClearTail ? AllocMem(BufferSize) : GetMem(BufferSize);
            Buffer = fresh;
            return;
        }
        if (!HasSignature(Buffer)) throw EQVNException(30002, "Invalid pointer");
        const int64_t oldSize = StoredSize(Buffer);
        fresh = GetMem(BufferSize);
        std::memcpy(fresh, Buffer, static_cast<size_t>(std::min(oldSize, BufferSize)));
        if (ClearTail && BufferSize > oldSize)
            std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, static_cast<size_t>(BufferSize - oldSize));
        void* old = Buffer;
        // The new block is the caller's from here on, whatever freeing the old one reports.
        Buffer = fresh;
        FreeAndNillMem(old);
    } catch (const std::exception& e) {
        throw EQVNException(30014, "ReallocMem error: %s", {e.what()});
    }
}

int64_t TQVNMemoryManager::GetMemoryBufferSize(const void* Buffer) const {
    if (!Buffer) return 0;
    if (!HasSignature(Buffer)) throw EQVNException(30005, "Invalid pointer");
    return StoredSize(Buffer);
}

int64_t TQVNMemoryManager::GetFreeMemorySize() {
    // Every table and query result sizes its cache from this figure, and
    // reading it means opening and parsing a system file: a figure read within
    // the last second serves, as free memory moves far more slowly than
    // statements run.
    constexpr int64_t kFreshForMS = 1000;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count() +
                        1;
    std::lock_guard<std::mutex> lock(MMLock);
    if (FFreeSystemMemoryReadAtMS == 0 || now - FFreeSystemMemoryReadAtMS >= kFreshForMS) {
        FFreeSystemMemorySize = platform::AvailablePhysicalMemory();
        FFreeSystemMemoryReadAtMS = now;
    }
    if (FMaxMemorySize > 0) return std::min(FFreeSystemMemorySize, FMaxMemorySize.load());
    return FFreeSystemMemorySize;
}

int64_t TQVNMemoryManager::TotalMemAllocated() const {
    return std::atomic_ref<int64_t>(const_cast<int64_t&>(FTotalMemAllocated)).load(std::memory_order_relaxed);
}

TQVNMemoryManager& QVNMemoryManager() {
    static TQVNMemoryManager* instance = new TQVNMemoryManager();
    return *instance;
}

void MoveMemoryOverlapped(const void* Source, void* Dest, int64_t Count) {
    if (Count > 0) std::memmove(Dest, Source, static_cast<size_t>(Count));
}
