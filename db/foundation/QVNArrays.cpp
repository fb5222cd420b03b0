#include "db/foundation/QVNArrays.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "platform/os/Guid.h"

// ---- TQVNIntegerArray ----

TQVNIntegerArray::TQVNIntegerArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : FAllocBy(defaultAllocBy), FDeAllocBy(defaultAllocBy), FMaxAllocBy(maximumAllocBy) {
    SetSize(size);
}

void TQVNIntegerArray::SetSize(int32_t newSize) {
    if (newSize < 0) throw platform::ERangeError();
    if (newSize == 0) {
        FItemCount = FAllocItemCount = 0;
        std::vector<int32_t>().swap(FItems);
        return;
    }
    if (newSize > FAllocItemCount) {
        FAllocBy = std::min(FAllocBy * 2, FMaxAllocBy);
        int64_t capacity = int64_t(FAllocItemCount) + FAllocBy;
        if (capacity < newSize) capacity = newSize;
        FAllocItemCount = static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX));
        FItems.resize(static_cast<size_t>(FAllocItemCount));
    } else if (newSize < FItemCount && FAllocItemCount - newSize > FDeAllocBy) {
        FDeAllocBy = std::min(FDeAllocBy * 2, FMaxAllocBy);
        FAllocItemCount = newSize;
        FItems.resize(static_cast<size_t>(newSize));
        FItems.shrink_to_fit();
    }
    FItemCount = newSize;
}

void TQVNIntegerArray::CheckItemNo(int32_t itemNo) const {
    if (itemNo < 0 || itemNo >= FItemCount) throw platform::ERangeError();
}

int32_t TQVNIntegerArray::Item(int32_t itemNo) const {
    CheckItemNo(itemNo);
    return FItems[static_cast<size_t>(itemNo)];
}

void TQVNIntegerArray::SetItem(int32_t itemNo, int32_t value) {
    CheckItemNo(itemNo);
    FItems[static_cast<size_t>(itemNo)] = value;
}

void TQVNIntegerArray::Append(int32_t value) {
    if (FItemCount == INT32_MAX) throw platform::EIntOverflow();
    SetSize(FItemCount + 1);
    FItems[static_cast<size_t>(FItemCount - 1)] = value;
}

void TQVNIntegerArray::Insert(int32_t itemNo, int32_t value) {
    if (itemNo < 0) throw platform::ERangeError();
    if (itemNo >= FItemCount) {
        Append(value);
        return;
    }
    Append(0);
    std::move_backward(FItems.begin() + itemNo, FItems.begin() + FItemCount - 1, FItems.begin() + FItemCount);
    FItems[static_cast<size_t>(itemNo)] = value;
}

void TQVNIntegerArray::Delete(int32_t itemNo) {
    CheckItemNo(itemNo);
    std::move(FItems.begin() + itemNo + 1, FItems.begin() + FItemCount, FItems.begin() + itemNo);
    --FItemCount;
}

int32_t TQVNIntegerArray::IndexOf(int32_t value) const {
    for (int32_t i = 0; i < FItemCount; ++i)
        if (FItems[static_cast<size_t>(i)] == value) return i;
    return -1;
}

void TQVNIntegerArray::Assign(const TQVNIntegerArray& v) {
    SetSize(v.FItemCount);
    std::copy(v.FItems.begin(), v.FItems.begin() + v.FItemCount, FItems.begin());
}

void TQVNIntegerArray::CopyTo(int32_t* buffer, int32_t itemNo, int32_t iCount) const {
    if (iCount <= 0) return;
    CheckItemNo(itemNo);
    if (iCount > FItemCount - itemNo) throw platform::ERangeError();
    std::memcpy(buffer, FItems.data() + itemNo, sizeof(int32_t) * static_cast<size_t>(iCount));
}

void TQVNIntegerArray::MoveTo(int32_t itemNo, int32_t newItemNo) {
    CheckItemNo(itemNo);
    CheckItemNo(newItemNo);
    const auto first = FItems.begin();
    if (itemNo < newItemNo)
        std::rotate(first + itemNo, first + itemNo + 1, first + newItemNo + 1);
    else
        std::rotate(first + newItemNo, first + itemNo, first + itemNo + 1);
}

// ---- TQVNBitsArray ----

namespace {

int32_t ByteCount(int32_t bitCount) { return static_cast<int32_t>((int64_t(bitCount) + 7) / 8); }

}  // namespace

namespace {

// The number of set bits of each byte value.
constexpr std::array<uint8_t, 256> kBitsInByte = [] {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        for (int v = i; v != 0; v >>= 1) table[static_cast<size_t>(i)] += static_cast<uint8_t>(v & 1);
    return table;
}();

}  // namespace

TQVNBitsArray::TQVNBitsArray() = default;

TQVNBitsArray::~TQVNBitsArray() {
    try {
        QVNMemoryManager().FreeAndNillMem(FBits);
    } catch (...) {
        FBits = nullptr;
    }
}

void TQVNBitsArray::RaiseInvalidBit(int32_t code, int32_t bitNo, int32_t count) {
    throw EQVNException(code, "Invalid bit no = %d, number of bits = %d", {bitNo, count});
}

int32_t TQVNBitsArray::CountBits(int32_t bitCount) const {
    const int32_t whole = bitCount / 8;
    int32_t n = 0;
    for (int32_t i = 0; i < whole; ++i) n += kBitsInByte[FBits[i]];
    if (bitCount % 8) n += kBitsInByte[FBits[whole] & ((1u << (bitCount % 8)) - 1)];
    return n;
}

void TQVNBitsArray::SetSize(int32_t value) {
    if (value < 0) throw platform::ERangeError();
    if (value == 0) {
        QVNMemoryManager().FreeAndNillMem(FBits);
        FBitCount = FNonZeroBitCount = 0;
        FByteCapacity = 0;
        return;
    }
    const int32_t bytes = ByteCount(value);
    if (!FBits) {
        FBits = static_cast<uint8_t*>(QVNMemoryManager().AllocMem(bytes));
        FByteCapacity = bytes;
    } else {
        // Padding bits of the old last byte (SetAllBits sets them) must not
        // become set bits that nobody counted.
        if (value > FBitCount && FBitCount % 8)
            FBits[FBitCount / 8] &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
        const int32_t used = ByteCount(FBitCount);
        if (bytes > FByteCapacity) {
            // A bitmap filled in order grows a bit at a time, and a
            // reallocation copies the block: half as much again each time
            // keeps the copies linear.
            const int32_t capacity = static_cast<int32_t>(
                std::min<int64_t>(std::max<int64_t>(bytes, int64_t{FByteCapacity} * 3 / 2), ByteCount(INT32_MAX)));
            void* p = FBits;
            QVNMemoryManager().ReallocMemAndClearTail(p, capacity);
            FBits = static_cast<uint8_t*>(p);
            FByteCapacity = capacity;
        } else if (bytes < used) {
            // The bytes past the last one in use stay clear for a later growth.
            std::memset(FBits + bytes, 0, static_cast<size_t>(used - bytes));
        }
    }
    const bool shrinks = value < FBitCount;
    FBitCount = value;
    if (shrinks) FNonZeroBitCount = CountBits(value);
}

bool TQVNBitsArray::GetBit(int32_t bitNo) const {
    if (bitNo < 0 || bitNo >= FBitCount) RaiseInvalidBit(10394, bitNo, FBitCount);
    return GetBufferBit(bitNo, FBits);
}

void TQVNBitsArray::SetBit(int32_t bitNo, bool value) {
    if (bitNo < 0 || bitNo >= FBitCount) RaiseInvalidBit(10395, bitNo, FBitCount);
    if (GetBufferBit(bitNo, FBits) == value) return;
    SetBufferBit(value, bitNo, FBits);
    FNonZeroBitCount += value ? 1 : -1;
}

void TQVNBitsArray::SetAllBits() {
    if (FBits) std::memset(FBits, 0xFF, static_cast<size_t>(ByteCount(FBitCount)));
    FNonZeroBitCount = FBitCount;
}

bool TQVNBitsArray::FindBit(bool value, int32_t& bitNo) const {
    for (int32_t i = 0; i < FBitCount; ++i)
        if (GetBufferBit(i, FBits) == value) {
            bitNo = i;
            return true;
        }
    return false;
}

bool TQVNBitsArray::Find(bool restart, bool goForward, int32_t curBitNo, int32_t& foundBitNo) const {
    const int32_t step = goForward ? 1 : -1;
    int64_t i = restart ? (goForward ? 0 : int64_t(FBitCount) - 1) : int64_t(curBitNo) + step;
    // A sparse bitmap (the rows of an index range among a whole table) is
    // mostly clear bytes: those are passed whole.
    while (i >= 0 && i < FBitCount) {
        const uint8_t byte = FBits[i / 8];
        if (byte == 0) {
            i = goForward ? (i / 8 + 1) * 8 : (i / 8) * 8 - 1;
            continue;
        }
        if ((byte >> (i % 8)) & 1) {
            foundBitNo = static_cast<int32_t>(i);
            return true;
        }
        i += step;
    }
    return false;
}

int32_t TQVNBitsArray::GetBitNoByBitPosition(int32_t bitPosition) const {
    if (bitPosition < 0 || bitPosition >= FNonZeroBitCount) RaiseInvalidBit(10428, bitPosition, FNonZeroBitCount);
    if (FNonZeroBitCount == FBitCount) return bitPosition;
    const int32_t whole = FBitCount / 8;
    int32_t seen = 0;
    int32_t byteNo = 0;
    while (byteNo < whole && seen + kBitsInByte[FBits[byteNo]] <= bitPosition) seen += kBitsInByte[FBits[byteNo++]];
    const int32_t lastBit = std::min<int64_t>(int64_t(byteNo) * 8 + 8, FBitCount);
    for (int32_t bit = byteNo * 8; bit < lastBit; ++bit)
        if (GetBufferBit(bit, FBits) && seen++ == bitPosition) return bit;
    // Unreachable while NonZeroBitCount matches the bits.
    RaiseInvalidBit(10428, bitPosition, FNonZeroBitCount);
}

int32_t TQVNBitsArray::GetBitPositionByBitNo(int32_t bitNo) const {
    if (bitNo < 0 || bitNo >= FBitCount) RaiseInvalidBit(10429, bitNo, FBitCount);
    if (FNonZeroBitCount == FBitCount) return bitNo;
    return CountBits(bitNo + 1) - 1;
}

void TQVNBitsArray::SaveToStream(platform::TStream& stream) const {
    uint8_t header[8];
    WriteUnaligned<int32_t>(header, FBitCount);
    WriteUnaligned<int32_t>(header + 4, FNonZeroBitCount);
    CheckedStreamWrite(header, 4, stream, 10398);
    CheckedStreamWrite(header + 4, 4, stream, 10427);
    if (FBitCount > 0) {
        if (!FBits) throw EQVNException(10399, "Nil pointer occured");
        CheckedStreamWrite(FBits, ByteCount(FBitCount), stream, 10400);
    }
}

void TQVNBitsArray::LoadFromStream(platform::TStream& stream) {
    auto raiseRead = [&stream](int32_t code, int64_t position, int32_t asked, int64_t got) {
        throw EQVNException(code,
                            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                            {static_cast<long long>(position), static_cast<long long>(stream.GetSize()), asked,
                             static_cast<long long>(got)});
    };
    uint8_t field[4];
    const int64_t countPosition = stream.Position();
    CheckedStreamRead(field, 4, stream, 10401);
    const int32_t bitCount = ReadUnaligned<int32_t>(field);
    if (bitCount < 0) raiseRead(10401, countPosition, 4, 4);
    CheckedStreamRead(field, 4, stream, 10426);  // the stored count is recounted below
    const int32_t bytes = ByteCount(bitCount);
    const int64_t bitsPosition = stream.Position();
    const int64_t size = stream.GetSize();
    if (bytes > 0 && size >= 0 && size - bitsPosition < bytes)
        raiseRead(10402, bitsPosition, bytes, std::max<int64_t>(0, size - bitsPosition));
    SetSize(0);
    if (bitCount == 0) return;
    SetSize(bitCount);
    CheckedStreamRead(FBits, bytes, stream, 10402);
    FNonZeroBitCount = CountBits(bitCount);
}

// ---- free routines ----

bool GetBufferBit(int32_t bitNo, const void* buffer) {
    return (static_cast<const uint8_t*>(buffer)[bitNo / 8] >> (bitNo % 8)) & 1;
}

void SetBufferBit(bool value, int32_t bitNo, void* buffer) {
    uint8_t& b = static_cast<uint8_t*>(buffer)[bitNo / 8];
    const uint8_t mask = static_cast<uint8_t>(1u << (bitNo % 8));
    b = value ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

namespace {

// Names are asked for at every statement run: one random GUID per process,
// made again in a forked child, with a counter in its last eight bytes,
// instead of a system call each time.
struct TUniqueNameBase {
    platform::Guid Base = platform::NewGuid();
    std::atomic<uint64_t> Next{0};

    TUniqueNameBase() {
        pthread_atfork(nullptr, nullptr, [] {
            TUniqueNameBase& Self = UniqueNameBase();
            Self.Base = platform::NewGuid();
            Self.Next.store(0);
        });
    }

    static TUniqueNameBase& UniqueNameBase() {
        static TUniqueNameBase Instance;
        return Instance;
    }
};

}  // namespace

std::string MakeUniqueName(const std::string& prefix) {
    TUniqueNameBase& Source = TUniqueNameBase::UniqueNameBase();
    platform::Guid Name = Source.Base;
    const uint64_t Count = Source.Next.fetch_add(1, std::memory_order_relaxed);
    for (size_t i = 0; i < Name.D4.size(); ++i) Name.D4[i] ^= static_cast<uint8_t>(Count >> (8 * i));
    return prefix + platform::GuidToString(Name);
}
