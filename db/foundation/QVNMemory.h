#pragma once
// The engine's allocator: guarded blocks with a byte total and an optional
// limit, and the helpers for typed access to engine buffers. User bytes start
// 9 bytes into a heap block and are not aligned, so every typed read or write
// goes through ReadUnaligned / WriteUnaligned.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

class TQVNMemoryManager {
public:
    TQVNMemoryManager() = default;
    explicit TQVNMemoryManager(int64_t maxMemorySize) : FMaxMemorySize(maxMemorySize) {}
    TQVNMemoryManager(const TQVNMemoryManager&) = delete;
    TQVNMemoryManager& operator=(const TQVNMemoryManager&) = delete;

    void* GetMem(int64_t bufferSize);
    void* AllocMem(int64_t bufferSize);
    // Freeing nil does nothing.
    void FreeAndNillMem(void*& buffer);
    void FreeMem(void* buffer);
    template <typename T>
    void FreeAndNillMem(T*& buffer) {
        void* p = buffer;
        try {
            FreeAndNillMem(p);
        } catch (...) {
            buffer = static_cast<T*>(p);
            throw;
        }
        buffer = nullptr;
    }
    void ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail = false);
    void ReallocMemAndClearTail(void*& buffer, int64_t bufferSize) { ReallocMem(buffer, bufferSize, true); }
    int64_t GetMemoryBufferSize(const void* buffer) const;
    // min(available physical memory, limit) when a limit is set.
    int64_t GetFreeMemorySize();

    int64_t MaxMemorySize() const { return FMaxMemorySize; }
    // 0 = no limit. Lets a caller (and a test) bound the one shared instance.
    void SetMaxMemorySize(int64_t value) {
        std::lock_guard<std::mutex> lock(MMLock);
        FMaxMemorySize = value;
    }
    int64_t TotalMemAllocated() const;

private:
    void Release(void* buffer, bool& overrun);

    int64_t FMaxMemorySize = 0;
    int64_t FTotalMemAllocated = 0;
    int64_t FFreeSystemMemorySize = 0;
    // When the system's figure was last read; zero before the first read.
    int64_t FFreeSystemMemoryReadAtMS = 0;
    mutable std::mutex MMLock;
};

// The one process-wide instance. It is never destroyed, so engine objects
// with static lifetime may free their blocks during process exit.
TQVNMemoryManager& QVNMemoryManager();

// Copies count bytes; the ranges may overlap.
void MoveMemoryOverlapped(const void* source, void* dest, int64_t count);

template <typename T>
T ReadUnaligned(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void WriteUnaligned(void* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}
