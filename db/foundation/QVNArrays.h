#pragma once
// Small containers shared by the storage and SQL layers: a growable integer
// array, a bit array with rank, select and a stream form, bit access on raw
// buffers and generated unique names.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"

class TQVNIntegerArray {
public:
    explicit TQVNIntegerArray(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 100);

    void SetSize(int32_t newSize);
    void Append(int32_t value);
    // An ItemNo at or beyond the count appends.
    void Insert(int32_t itemNo, int32_t value);
    void Delete(int32_t itemNo);
    bool IsValueExists(int32_t value) const { return IndexOf(value) >= 0; }
    int32_t IndexOf(int32_t value) const;
    void Assign(const TQVNIntegerArray& v);
    void CopyTo(int32_t* buffer, int32_t itemNo, int32_t iCount) const;
    void MoveTo(int32_t itemNo, int32_t newItemNo);

    // Item numbers outside 0 .. ItemCount - 1 raise the platform's range error.
    int32_t Item(int32_t itemNo) const;
    void SetItem(int32_t itemNo, int32_t value);

    int32_t ItemCount() const { return FItemCount; }
    int32_t AllocItemCount() const { return FAllocItemCount; }
    int32_t AllocBy() const { return FAllocBy; }
    int32_t DeAllocBy() const { return FDeAllocBy; }
    int32_t MaxAllocBy() const { return FMaxAllocBy; }

private:
    void CheckItemNo(int32_t itemNo) const;

    std::vector<int32_t> FItems;  // size == capacity
    int32_t FItemCount = 0;
    int32_t FAllocBy;
    int32_t FDeAllocBy;
    int32_t FMaxAllocBy;
    int32_t FAllocItemCount = 0;
};

// Bit n lives in byte n div 8 at bit n mod 8, least significant bit first.
class TQVNBitsArray {
public:
    TQVNBitsArray();
    TQVNBitsArray(const TQVNBitsArray&) = delete;
    TQVNBitsArray& operator=(const TQVNBitsArray&) = delete;
    ~TQVNBitsArray();

    int32_t Size() const { return FBitCount; }
    void SetSize(int32_t value);
    int32_t NonZeroBitCount() const { return FNonZeroBitCount; }
    const uint8_t* Bits() const { return FBits; }

    bool GetBit(int32_t bitNo) const;
    void SetBit(int32_t bitNo, bool value);
    void SetAllBits();
    bool FindBit(bool value, int32_t& bitNo) const;
    bool Find(bool restart, bool goForward, int32_t curBitNo, int32_t& foundBitNo) const;
    // Select: the bit number of the set bit at 0-based position bitPosition.
    int32_t GetBitNoByBitPosition(int32_t bitPosition) const;
    // Rank: set bits among 0 .. bitNo, minus one.
    int32_t GetBitPositionByBitNo(int32_t bitNo) const;

    void SaveToStream(platform::TStream& stream) const;
    void LoadFromStream(platform::TStream& stream);

private:
    int32_t CountBits(int32_t bitCount) const;
    [[noreturn]] static void RaiseInvalidBit(int32_t code, int32_t bitNo, int32_t count);

    uint8_t* FBits = nullptr;
    int32_t FBitCount = 0;
    // Bytes allocated; those past the last one in use are clear.
    int32_t FByteCapacity = 0;
    int32_t FNonZeroBitCount = 0;
};

// An owning list of definitions or session objects.
template <typename T>
using TQVNSortedStringPtrArray = std::vector<std::unique_ptr<T>>;

bool GetBufferBit(int32_t bitNo, const void* buffer);
void SetBufferBit(bool value, int32_t bitNo, void* buffer);
// prefix + a new GUID's braced text (38 characters).
std::string MakeUniqueName(const std::string& prefix);
