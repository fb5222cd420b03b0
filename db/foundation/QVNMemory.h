#pragma once
// The engine's allocator: guarded blocks with a byte total and an optional
// limit, and the helpers for typed access to engine buffers. User bytes start
// 9 bytes into a heap block and are not aligned, so every typed read or write
// goes through ReadUnaligned / WriteUnaligned.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

class TQVNMemoryManager {
public:
    TQVNMemoryManager() = default;
    explicit TQVNMemoryManager(int64_t AMaxMemorySize) : FMaxMemorySize(AMaxMemorySize) {}
    TQVNMemoryManager(const TQVNMemoryManager&) = delete;
    TQVNMemoryManager& operator=(const TQVNMemoryManager&) = delete;

    void* GetMem(int64_t BufferSize);
    void* AllocMem(int64_t BufferSize);
    // Freeing nil does nothing.
    void FreeAndNillMem(void*& Buffer);
    void FreeMem(void* Buffer);
    template <typename T>
    void FreeAndNillMem(T*& Buffer) {
        void* p = Buffer;
        try {
            FreeAndNillMem(p);
        } catch (...) {
            Buffer = static_cast<T*>(p);
            throw;
        }
        Buffer = nullptr;
    }
    void ReallocMem(void*& Buffer, int64_t BufferSize, bool ClearTail = false);
    void ReallocMemAndClearTail(void*& Buffer, int64_t BufferSize) { ReallocMem(Buffer, BufferSize, true); }
    int64_t GetMemoryBufferSize(const void* Buffer) const;
    // min(available physical memory, limit) when a limit is set.
    int64_t GetFreeMemorySize();

    int64_t MaxMemorySize() const { return FMaxMemorySize; }
    // Read without the lock by values deciding whether they may keep small
    // bytes outside the allocator, which only an unlimited engine allows.
    bool HasLimit() const { return FMaxMemorySize.load(std::memory_order_relaxed) > 0; }
    // 0 = no limit. Lets a caller (and a test) bound the one shared instance.
    void SetMaxMemorySize(int64_t Value) {
        std::lock_guard<std::mutex> lock(MMLock);
        FMaxMemorySize = Value;
    }
    int64_t TotalMemAllocated() const;

private:
    void Release(void* Buffer, bool& Overrun);

    std::atomic<int64_t> FMaxMemorySize = 0;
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
void MoveMemoryOverlapped(const void* Source, void* Dest, int64_t Count);

template <typename T>
T ReadUnaligned(const void* P) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, P, sizeof v);
    return v;
}

template <typename T>
void WriteUnaligned(void* P, T V) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(P, &V, sizeof V);
}
