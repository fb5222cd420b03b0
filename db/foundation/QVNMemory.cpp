#include "db/foundation/QVNMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <new>

#include "db/foundation/QVNException.h"
#include "platform/os/SystemInfo.h"

namespace {

constexpr int kHeaderSize = 9;
constexpr int kGuardSize = 4;
constexpr uint8_t kSignature[4] = {0xAC, 0xCC, 0xCA, 0xAC};
constexpr uint8_t kGuard[4] = {0xCE, 0xAC, 0xCE, 0xAC};

uint8_t* BlockStart(const void* buffer) {
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) - kHeaderSize;
}

bool HasSignature(const void* buffer) { return std::memcmp(BlockStart(buffer) + 5, kSignature, 4) == 0; }

int32_t StoredSize(const void* buffer) {
    const uint8_t* p = BlockStart(buffer);
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

void* TQVNMemoryManager::GetMem(int64_t bufferSize) {
    if (bufferSize == 0) throw EQVNException(30286, "Cannot allocate 0 bytes");
    // The header keeps a 32-bit size: anything else would be read back wrong.
    if (bufferSize < 0 || bufferSize > std::numeric_limits<int32_t>::max())
        throw EQVNException(30015, "GetMem error: %s",
                            {std::string("Invalid block size ") + std::to_string(bufferSize)});
    {
        std::lock_guard<std::mutex> lock(MMLock);
        if (FMaxMemorySize > 0 && FTotalMemAllocated + bufferSize > FMaxMemorySize)
            throw EQVNException(30004, "Memory limit exceeded (Limit = %d bytes)", {static_cast<long long>(FMaxMemorySize)});
        FTotalMemAllocated += bufferSize;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bufferSize) + kHeaderSize + kGuardSize));
    if (!block) {
        std::lock_guard<std::mutex> lock(MMLock);
        FTotalMemAllocated -= bufferSize;
        throw EQVNException(30015, "GetMem error: %s", {"Out of memory"});
    }
    const uint32_t size = static_cast<uint32_t>(bufferSize);
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(size >> (8 * i));
    block[4] = 0;
    std::memcpy(block + 5, kSignature, 4);
    std::memcpy(block + kHeaderSize + bufferSize, kGuard, 4);
    return block + kHeaderSize;
}

void* TQVNMemoryManager::AllocMem(int64_t bufferSize) {
    void* p = GetMem(bufferSize);
    std::memset(p, 0, static_cast<size_t>(bufferSize));
    return p;
}

void TQVNMemoryManager::Release(void* buffer, bool& overrun) {
    if (!HasSignature(buffer)) throw EQVNException(30001, "Invalid pointer");
    const int32_t size = StoredSize(buffer);
    overrun = std::memcmp(static_cast<uint8_t*>(buffer) + size, kGuard, 4) != 0;
    {
        std::lock_guard<std::mutex> lock(MMLock);
        FTotalMemAllocated -= size;
    }
    std::free(BlockStart(buffer));
}

void TQVNMemoryManager::FreeAndNillMem(void*& buffer) {
    if (!buffer) return;
    bool overrun = false;
    try {
        Release(buffer, overrun);
    } catch (const EQVNException&) {
        throw;
    } catch (const std::exception& e) {
        throw EQVNException(30138, "FreeAndNillMem error: %s", {e.what()});
    }
    buffer = nullptr;
    if (overrun) throw EQVNException(30137, "Memory overrun detected");
}

void TQVNMemoryManager::FreeMem(void* buffer) { FreeAndNillMem(buffer); }

void TQVNMemoryManager::ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail) {
    void* fresh = nullptr;
    try {
        if (!buffer) {
            // Nothing to copy: a plain allocation.
            fresh = clearTail ? AllocMem(bufferSize) : GetMem(bufferSize);
            buffer = fresh;
            return;
        }
        if (!HasSignature(buffer)) throw EQVNException(30002, "Invalid pointer");
        const int64_t oldSize = StoredSize(buffer);
        fresh = GetMem(bufferSize);
        std::memcpy(fresh, buffer, static_cast<size_t>(std::min(oldSize, bufferSize)));
        if (clearTail && bufferSize > oldSize)
            std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
        void* old = buffer;
        // The new block is the caller's from here on, whatever freeing the old one reports.
        buffer = fresh;
        FreeAndNillMem(old);
    } catch (const std::exception& e) {
        throw EQVNException(30014, "ReallocMem error: %s", {e.what()});
    }
}

int64_t TQVNMemoryManager::GetMemoryBufferSize(const void* buffer) const {
    if (!buffer) return 0;
    if (!HasSignature(buffer)) throw EQVNException(30005, "Invalid pointer");
    return StoredSize(buffer);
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
    if (FMaxMemorySize > 0) return std::min(FFreeSystemMemorySize, FMaxMemorySize);
    return FFreeSystemMemorySize;
}

int64_t TQVNMemoryManager::TotalMemAllocated() const {
    std::lock_guard<std::mutex> lock(MMLock);
    return FTotalMemAllocated;
}

TQVNMemoryManager& QVNMemoryManager() {
    static TQVNMemoryManager* instance = new TQVNMemoryManager();
    return *instance;
}

void MoveMemoryOverlapped(const void* source, void* dest, int64_t count) {
    if (count > 0) std::memmove(dest, source, static_cast<size_t>(count));
}
