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
    // Inline: operators and expressions make several empty ones for every
    // statement.
    explicit TQVNIntegerArray(int32_t Size = 0, int32_t DefaultAllocBy = 10, int32_t MaximumAllocBy = 100)
        : FAllocBy(DefaultAllocBy), FDeAllocBy(DefaultAllocBy), FMaxAllocBy(MaximumAllocBy) {
        if (Size != 0) SetSize(Size);
    }
    TQVNIntegerArray(const TQVNIntegerArray&) = default;
    TQVNIntegerArray& operator=(const TQVNIntegerArray&) = default;
    // The source is left empty.
    TQVNIntegerArray(TQVNIntegerArray&& Other) noexcept;
    TQVNIntegerArray& operator=(TQVNIntegerArray&& Other) noexcept;
    ~TQVNIntegerArray() = default;

    void SetSize(int32_t NewSize);
    // Inline: an operator tree's column lists are built by appends on every
    // run, most of a few items, into room already there or the first room
    // of an array kept in the object.
    void Append(int32_t Value) {
        if (FItemCount < FAllocItemCount) {
            if (FItemCount < kInlineItems || !IsInline()) {
                Data()[FItemCount++] = Value;
                return;
            }
        } else if (FItemCount == 0) {
            // The first room SetSize would reserve; an empty array without
            // room holds its items in the object.
            const int32_t by = FAllocBy <= 0 ? 0 : FAllocBy > FMaxAllocBy / 2 ? FMaxAllocBy : FAllocBy * 2;
            if (by > 0) {
                FAllocBy = by;
                FAllocItemCount = by;
                FInline[0] = Value;
                FItemCount = 1;
                return;
            }
        }
        AppendGrowing(Value);
    }
    // An ItemNo at or beyond the count appends.
    void Insert(int32_t ItemNo, int32_t Value);
    void Delete(int32_t ItemNo);
    bool IsValueExists(int32_t Value) const { return IndexOf(Value) >= 0; }
    int32_t IndexOf(int32_t Value) const {
        const int32_t* items = Data();
        for (int32_t i = 0; i < FItemCount; ++i)
            if (items[i] == Value) return i;
        return -1;
    }
    void Assign(const TQVNIntegerArray& V);
    void CopyTo(int32_t* Buffer, int32_t ItemNo, int32_t ICount) const;
    void MoveTo(int32_t ItemNo, int32_t NewItemNo);

    // Item numbers outside 0 .. ItemCount - 1 raise the platform's range error.
    // Inline: column lists are read an item at a time while names resolve.
    int32_t Item(int32_t ItemNo) const {
        CheckItemNo(ItemNo);
        return Data()[ItemNo];
    }
    void SetItem(int32_t ItemNo, int32_t Value);

    int32_t ItemCount() const { return FItemCount; }
    // The room the growth steps have reserved, whether or not the items
    // still fit in the object itself.
    int32_t AllocItemCount() const { return FAllocItemCount; }
    int32_t AllocBy() const { return FAllocBy; }
    int32_t DeAllocBy() const { return FDeAllocBy; }
    int32_t MaxAllocBy() const { return FMaxAllocBy; }

private:
    // Most arrays (the column numbers a name resolves to, a key's columns)
    // hold a few items: those stay in the object, without an allocation.
    static constexpr int32_t kInlineItems = 8;

    void CheckItemNo(int32_t ItemNo) const {
        if (static_cast<uint32_t>(ItemNo) >= static_cast<uint32_t>(FItemCount)) RaiseItemNo();
    }
    [[noreturn]] static void RaiseItemNo();
    void AppendGrowing(int32_t Value);
    bool IsInline() const { return FHeap.empty(); }
    int32_t* Data() { return IsInline() ? FInline : FHeap.data(); }
    const int32_t* Data() const { return IsInline() ? FInline : FHeap.data(); }
    // Moves the items to an allocation of the reserved room.
    void MoveToHeap();

    // While FHeap is empty the items live in FInline, and the slots past the
    // count read as the reserved room would (zero where never written).
    // Otherwise FHeap.size() == FAllocItemCount.
    int32_t FInline[kInlineItems] = {};
    std::vector<int32_t> FHeap;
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
    void SetSize(int32_t Value);
    int32_t NonZeroBitCount() const { return FNonZeroBitCount; }
    const uint8_t* Bits() const { return FBits; }

    bool GetBit(int32_t BitNo) const;
    void SetBit(int32_t BitNo, bool Value);
    void SetAllBits();
    bool FindBit(bool Value, int32_t& BitNo) const;
    bool Find(bool Restart, bool GoForward, int32_t CurBitNo, int32_t& FoundBitNo) const;
    // Select: the bit number of the set bit at 0-based position BitPosition.
    int32_t GetBitNoByBitPosition(int32_t BitPosition) const;
    // Rank: set bits among 0 .. BitNo, minus one.
    int32_t GetBitPositionByBitNo(int32_t BitNo) const;

    void SaveToStream(platform::TStream& Stream) const;
    void LoadFromStream(platform::TStream& Stream);

private:
    int32_t CountBits(int32_t BitCount) const;
    [[noreturn]] static void RaiseInvalidBit(int32_t Code, int32_t BitNo, int32_t Count);

    uint8_t* FBits = nullptr;
    int32_t FBitCount = 0;
    // Bytes allocated; those past the last one in use are clear.
    int32_t FByteCapacity = 0;
    int32_t FNonZeroBitCount = 0;
};

// An owning list of definitions or session objects.
template <typename T>
using TQVNSortedStringPtrArray = std::vector<std::unique_ptr<T>>;

// Inline: every column read of every row asks for its NULL bit.
inline bool GetBufferBit(int32_t BitNo, const void* Buffer) {
    return (static_cast<const uint8_t*>(Buffer)[BitNo / 8] >> (BitNo % 8)) & 1;
}
inline void SetBufferBit(bool Value, int32_t BitNo, void* Buffer) {
    uint8_t& b = static_cast<uint8_t*>(Buffer)[BitNo / 8];
    const auto mask = static_cast<uint8_t>(1u << (BitNo % 8));
    b = Value ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}
// prefix + a new GUID's braced text (38 characters).
std::string MakeUniqueName(const std::string& Prefix);
