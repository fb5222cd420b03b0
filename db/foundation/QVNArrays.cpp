/*
 * Implements a growable integer array, a bit array with a running count of its set bits, and a
 * generator of unique names. The integer array keeps up to eight items in the object; Data() picks
 * the inline slots or the heap by whether FHeap is empty, so item code need not care. In the bit
 * array, resizing, setting and loading keep FNonZeroBitCount equal to the set bits below
 * FBitCount, because rank and select rely on it. Bits past the count in the last byte may be set,
 * so counting and growing mask them off.
 */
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

TQVNIntegerArray::TQVNIntegerArray(TQVNIntegerArray&& Other) noexcept
    : FHeap(std::move(Other.FHeap)),
      FItemCount(Other.FItemCount),
      FAllocBy(Other.FAllocBy),
      FDeAllocBy(Other.FDeAllocBy),
      FMaxAllocBy(Other.FMaxAllocBy),
      FAllocItemCount(Other.FAllocItemCount) {
    std::memcpy(FInline, Other.FInline, sizeof FInline);
    // The source must end with an empty FHeap, as that is what sends its Data() back to the inline
    // slots.
    Other.FHeap.clear();
    std::memset(Other.FInline, 0, sizeof Other.FInline);
    Other.FItemCount = Other.FAllocItemCount = 0;
}

TQVNIntegerArray& TQVNIntegerArray::operator=(TQVNIntegerArray&& Other) noexcept {
    // Without this test a self-move would reach the clearing steps below and lose the items.
    if (this == &Other) return *this;
    FHeap = std::move(Other.FHeap);
    std::memcpy(FInline, Other.FInline, sizeof FInline);
    FItemCount = Other.FItemCount;
    FAllocBy = Other.FAllocBy;
    FDeAllocBy = Other.FDeAllocBy;
    FMaxAllocBy = Other.FMaxAllocBy;
    FAllocItemCount = Other.FAllocItemCount;
    Other.FHeap.clear();
    std::memset(Other.FInline, 0, sizeof Other.FInline);
    Other.FItemCount = Other.FAllocItemCount = 0;
    return *this;
}

// FAllocItemCount must already hold the new room. Both callers come here with more than eight
// items wanted, so the new vector is never empty and IsInline() turns false.
void TQVNIntegerArray::MoveToHeap() {
    std::vector<int32_t> heap(static_cast<size_t>(FAllocItemCount));
    // Every inline slot within the room: one written past the count before
    // reads the same from the allocation.
    std::memcpy(heap.data(), FInline, sizeof(int32_t) * static_cast<size_t>(std::min(FAllocItemCount, kInlineItems)));
    FHeap.swap(heap);
}

// Room grows by a step that doubles up to FMaxAllocBy. With the defaults 10 and 100, the first
// growth reserves 20, the next makes it 60, then 140, then 240. Shrinking gives room back once
// more than FDeAllocBy items would lie unused.
void TQVNIntegerArray::SetSize(int32_t NewSize) {
    if (NewSize < 0) throw platform::ERangeError();
    if (NewSize == 0) {
        // Without reserved room nothing was ever written.
        if (FAllocItemCount == 0) return;
        FItemCount = FAllocItemCount = 0;
        std::vector<int32_t>().swap(FHeap);
        std::memset(FInline, 0, sizeof FInline);
        return;
    }
    if (NewSize > FAllocItemCount) {
        FAllocBy = std::min(FAllocBy * 2, FMaxAllocBy);
        int64_t capacity = int64_t(FAllocItemCount) + FAllocBy;
        // A jump larger than the step, or a step of zero or less, gets exactly the size asked for.
        if (capacity < NewSize) capacity = NewSize;
        FAllocItemCount = static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX));
        // An inline array that still fits eight slots stays inline although more room is now on
        // record; the allocation waits until a ninth item needs it.
        if (!IsInline())
            FHeap.resize(static_cast<size_t>(FAllocItemCount));
        else if (NewSize > kInlineItems)
            MoveToHeap();
    } else if (NewSize < FItemCount && FAllocItemCount - NewSize > FDeAllocBy) {
        // Each cut doubles the slack tolerated next time, so an array whose size swings is
        // reallocated less and less often.
        FDeAllocBy = std::min(FDeAllocBy * 2, FMaxAllocBy);
        FAllocItemCount = NewSize;
        // The room cut to the count: nothing past it is kept.
        if (IsInline()) {
            // A later growth within the object must find zeros here, as it would in a fresh
            // allocation.
            std::memset(FInline + NewSize, 0, sizeof(int32_t) * static_cast<size_t>(kInlineItems - NewSize));
        } else if (NewSize <= kInlineItems) {
            // Back to the inline slots: the items are copied out before the swap releases the
            // heap.
            std::memcpy(FInline, FHeap.data(), sizeof(int32_t) * static_cast<size_t>(NewSize));
            std::memset(FInline + NewSize, 0, sizeof(int32_t) * static_cast<size_t>(kInlineItems - NewSize));
            std::vector<int32_t>().swap(FHeap);
        } else {
            FHeap.resize(static_cast<size_t>(NewSize));
            FHeap.shrink_to_fit();
        }
    } else if (IsInline() && NewSize > kInlineItems) {
        // Within the reserved room but past the inline slots.
        MoveToHeap();
    }
    FItemCount = NewSize;
}

void TQVNIntegerArray::RaiseItemNo() { throw platform::ERangeError(); }


void TQVNIntegerArray::SetItem(int32_t ItemNo, int32_t Value) {
    // The check compares as unsigned, so a negative number fails as well: -1 becomes 4294967295.
    CheckItemNo(ItemNo);
    Data()[ItemNo] = Value;
}

// The slow path of Append, taken when the room is used up or when the ninth item no longer fits
// inline. With 8 items and room for 20, SetSize(9) leaves the room at 20 and moves the items to
// the heap.
void TQVNIntegerArray::AppendGrowing(int32_t Value) {
    if (FItemCount == INT32_MAX) throw platform::EIntOverflow();
    SetSize(FItemCount + 1);
    Data()[FItemCount - 1] = Value;
}

void TQVNIntegerArray::Insert(int32_t ItemNo, int32_t Value) {
    if (ItemNo < 0) throw platform::ERangeError();
    if (ItemNo >= FItemCount) {
        Append(Value);
        return;
    }
    // Opens one slot at the end. This may move the items to the heap, so Data() is asked for only
    // afterwards.
    Append(0);
    int32_t* items = Data();
    // Copies from the end because the ranges overlap. Inserting at 1 into 1, 2, 3 gives 1, 2, 2, 3
    // before the new value overwrites slot 1.
    std::move_backward(items + ItemNo, items + FItemCount - 1, items + FItemCount);
    items[ItemNo] = Value;
}

// Closes the gap and lowers the count, but gives no room back; that is left to SetSize. The slot
// just past the new count keeps its old value.
void TQVNIntegerArray::Delete(int32_t ItemNo) {
    CheckItemNo(ItemNo);
    int32_t* items = Data();
    std::move(items + ItemNo + 1, items + FItemCount, items + ItemNo);
    --FItemCount;
}

// Takes over the items alone. The growth steps remain this array's own, whereas operator= copies
// them too.
void TQVNIntegerArray::Assign(const TQVNIntegerArray& V) {
    if (this == &V) return;
    SetSize(V.FItemCount);
    std::copy(V.Data(), V.Data() + V.FItemCount, Data());
}

void TQVNIntegerArray::CopyTo(int32_t* Buffer, int32_t ItemNo, int32_t ICount) const {
    // Nothing to copy returns before the check, so ItemNo may then be out of range.
    if (ICount <= 0) return;
    CheckItemNo(ItemNo);
    // Written as a subtraction because ItemNo + ICount could overflow.
    if (ICount > FItemCount - ItemNo) throw platform::ERangeError();
    std::memcpy(Buffer, Data() + ItemNo, sizeof(int32_t) * static_cast<size_t>(ICount));
}

// Takes one item out and puts it back at NewItemNo, shifting those between by one. For a, b, c, d,
// moving 0 to 2 gives b, c, a, d, and moving 2 to 0 gives c, a, b, d.
void TQVNIntegerArray::MoveTo(int32_t ItemNo, int32_t NewItemNo) {
    CheckItemNo(ItemNo);
    CheckItemNo(NewItemNo);
    int32_t* first = Data();
    if (ItemNo < NewItemNo)
        std::rotate(first + ItemNo, first + ItemNo + 1, first + NewItemNo + 1);
    else
        std::rotate(first + NewItemNo, first + ItemNo, first + ItemNo + 1);
}

// ---- TQVNBitsArray ----

namespace {

// Rounds up, so 9 bits take 2 bytes. The 64-bit sum keeps the addition from overflowing near
// INT32_MAX.
int32_t ByteCount(int32_t BitCount) { return static_cast<int32_t>((int64_t(BitCount) + 7) / 8); }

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
    // An exception leaving a destructor would end the process, so it is swallowed and the pointer
    // dropped.
    try {
        QVNMemoryManager().FreeAndNillMem(FBits);
    } catch (...) {
        FBits = nullptr;
    }
}

void TQVNBitsArray::RaiseInvalidBit(int32_t Code, int32_t BitNo, int32_t Count) {
    throw EQVNException(Code, "Invalid bit no = %d, number of bits = %d", {BitNo, Count});
}

// Counts set bits among the first BitCount, which must not exceed the bits held. For 11 it looks
// up byte 0 whole and masks byte 1 with 7.
int32_t TQVNBitsArray::CountBits(int32_t BitCount) const {
    const int32_t whole = BitCount / 8;
    int32_t n = 0;
    for (int32_t i = 0; i < whole; ++i) n += kBitsInByte[FBits[i]];
    if (BitCount % 8) n += kBitsInByte[FBits[whole] & ((1u << (BitCount % 8)) - 1)];
    return n;
}

// Growing keeps the old bits and their count. Shrinking keeps the allocation; only size 0 frees
// it.
void TQVNBitsArray::SetSize(int32_t Value) {
    if (Value < 0) throw platform::ERangeError();
    if (Value == 0) {
        QVNMemoryManager().FreeAndNillMem(FBits);
        FBitCount = FNonZeroBitCount = 0;
        FByteCapacity = 0;
        return;
    }
    const int32_t bytes = ByteCount(Value);
    if (!FBits) {
        FBits = static_cast<uint8_t*>(QVNMemoryManager().AllocMem(bytes));
        FByteCapacity = bytes;
    } else {
        // Padding bits of the old last byte (SetAllBits sets them) must not
        // become set bits that nobody counted.
        if (Value > FBitCount && FBitCount % 8)
            FBits[FBitCount / 8] &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
        const int32_t used = ByteCount(FBitCount);
        // With 100 bytes held, a need of 101 allocates 150, while a need of 200 allocates 200.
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
    // Must be worked out before FBitCount changes. Growth adds clear bits and leaves the count
    // right, but a cut may drop set ones, so the rest are recounted.
    const bool shrinks = Value < FBitCount;
    FBitCount = Value;
    if (shrinks) FNonZeroBitCount = CountBits(Value);
}

bool TQVNBitsArray::GetBit(int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseInvalidBit(10394, BitNo, FBitCount);
    return GetBufferBit(BitNo, FBits);
}

void TQVNBitsArray::SetBit(int32_t BitNo, bool Value) {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseInvalidBit(10395, BitNo, FBitCount);
    // An unchanged bit must not move the count.
    if (GetBufferBit(BitNo, FBits) == Value) return;
    SetBufferBit(Value, BitNo, FBits);
    FNonZeroBitCount += Value ? 1 : -1;
}

void TQVNBitsArray::SetAllBits() {
    // Whole bytes are filled: for 10 bits this sets 16, while the count below becomes 10.
    if (FBits) std::memset(FBits, 0xFF, static_cast<size_t>(ByteCount(FBitCount)));
    FNonZeroBitCount = FBitCount;
}

// Finds the lowest bit equal to Value, which may be false, whereas Find looks for set bits only.
// BitNo is left alone on failure.
bool TQVNBitsArray::FindBit(bool Value, int32_t& BitNo) const {
    for (int32_t i = 0; i < FBitCount; ++i)
        if (GetBufferBit(i, FBits) == Value) {
            BitNo = i;
            return true;
        }
    return false;
}

// Without Restart the search begins next to CurBitNo, so passing the last bit found walks through
// the set bits in either direction.
bool TQVNBitsArray::Find(bool Restart, bool GoForward, int32_t CurBitNo, int32_t& FoundBitNo) const {
    const int32_t step = GoForward ? 1 : -1;
    int64_t i = Restart ? (GoForward ? 0 : int64_t(FBitCount) - 1) : int64_t(CurBitNo) + step;
    // A sparse bitmap (the rows of an index range among a whole table) is
    // mostly clear bytes: those are passed whole.
    while (i >= 0 && i < FBitCount) {
        const uint8_t byte = FBits[i / 8];
        if (byte == 0) {
            // From bit 10 in a clear byte, the search goes on at 16 forward or 7 backward.
            i = GoForward ? (i / 8 + 1) * 8 : (i / 8) * 8 - 1;
            continue;
        }
        if ((byte >> (i % 8)) & 1) {
            FoundBitNo = static_cast<int32_t>(i);
            return true;
        }
        i += step;
    }
    return false;
}

int32_t TQVNBitsArray::GetBitNoByBitPosition(int32_t BitPosition) const {
    if (BitPosition < 0 || BitPosition >= FNonZeroBitCount) RaiseInvalidBit(10428, BitPosition, FNonZeroBitCount);
    if (FNonZeroBitCount == FBitCount) return BitPosition;
    const int32_t whole = FBitCount / 8;
    int32_t seen = 0;
    // Passes whole bytes while the wanted bit lies beyond them. For bytes 0x03, 0x00, 0x10 and
    // position 2, it stops at byte 2 with two bits seen, and the scan below returns bit 20.
    int32_t byteNo = 0;
    while (byteNo < whole && seen + kBitsInByte[FBits[byteNo]] <= BitPosition) seen += kBitsInByte[FBits[byteNo++]];
    const int32_t lastBit = std::min<int64_t>(int64_t(byteNo) * 8 + 8, FBitCount);
    for (int32_t bit = byteNo * 8; bit < lastBit; ++bit)
        if (GetBufferBit(bit, FBits) && seen++ == BitPosition) return bit;
    // Unreachable while NonZeroBitCount matches the bits.
    RaiseInvalidBit(10428, BitPosition, FNonZeroBitCount);
}

int32_t TQVNBitsArray::GetBitPositionByBitNo(int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseInvalidBit(10429, BitNo, FBitCount);
    if (FNonZeroBitCount == FBitCount) return BitNo;
    // With bits 1 and 4 set, bit 4 gives 1, the clear bit 3 gives 0, and bit 0 gives -1.
    return CountBits(BitNo + 1) - 1;
}

// Writes the bit count, the set-bit count and then the bytes in use; each write has its own error
// code. LoadFromStream reads the same order.
void TQVNBitsArray::SaveToStream(platform::TStream& Stream) const {
    uint8_t header[8];
    WriteUnaligned<int32_t>(header, FBitCount);
    WriteUnaligned<int32_t>(header + 4, FNonZeroBitCount);
    CheckedStreamWrite(header, 4, Stream, 10398);
    CheckedStreamWrite(header + 4, 4, Stream, 10427);
    if (FBitCount > 0) {
        if (!FBits) throw EQVNException(10399, "Nil pointer occured");
        CheckedStreamWrite(FBits, ByteCount(FBitCount), Stream, 10400);
    }
}

// The header and the remaining length are checked before SetSize(0), so a stream refused there
// leaves the old bits in place.
void TQVNBitsArray::LoadFromStream(platform::TStream& Stream) {
    auto raiseRead = [&Stream](int32_t code, int64_t position, int32_t asked, int64_t got) {
        throw EQVNException(code,
                            "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                            {static_cast<long long>(position), static_cast<long long>(Stream.GetSize()), asked,
                             static_cast<long long>(got)});
    };
    uint8_t field[4];
    const int64_t countPosition = Stream.Position();
    CheckedStreamRead(field, 4, Stream, 10401);
    const int32_t bitCount = ReadUnaligned<int32_t>(field);
    if (bitCount < 0) raiseRead(10401, countPosition, 4, 4);
    CheckedStreamRead(field, 4, Stream, 10426);  // the stored count is recounted below
    const int32_t bytes = ByteCount(bitCount);
    const int64_t bitsPosition = Stream.Position();
    const int64_t size = Stream.GetSize();
    // A short stream is refused before its claimed size is allocated. A negative stream size skips
    // this test and leaves it to the read.
    if (bytes > 0 && size >= 0 && size - bitsPosition < bytes)
        raiseRead(10402, bitsPosition, bytes, std::max<int64_t>(0, size - bitsPosition));
    SetSize(0);
    if (bitCount == 0) return;
    SetSize(bitCount);
    CheckedStreamRead(FBits, bytes, Stream, 10402);
    FNonZeroBitCount = CountBits(bitCount);
}

// ---- free routines ----

namespace {

// Names are asked for at every statement run: one random GUID per process,
// made again in a forked child, with a counter in its last eight bytes,
// instead of a system call each time. Its text is kept: a name is that text
// with the digits of those bytes written over.
struct TUniqueNameBase {
    platform::Guid Base = platform::NewGuid();
    std::string Text = platform::GuidToString(Base);
    std::atomic<uint64_t> Next{0};

    TUniqueNameBase() {
        // Registered once, since the only instance is the static below. Without it, parent and
        // child would hand out the same names after a fork.
        pthread_atfork(nullptr, nullptr, [] {
            TUniqueNameBase& Self = UniqueNameBase();
            Self.Base = platform::NewGuid();
            Self.Text = platform::GuidToString(Self.Base);
            Self.Next.store(0);
        });
    }

    static TUniqueNameBase& UniqueNameBase() {
        static TUniqueNameBase Instance;
        return Instance;
    }
};

}  // namespace

std::string MakeUniqueName(const std::string& Prefix) {
    TUniqueNameBase& Source = TUniqueNameBase::UniqueNameBase();
    // Distinct counts are all that is needed, so relaxed ordering is enough.
    const uint64_t Count = Source.Next.fetch_add(1, std::memory_order_relaxed);
    std::string name;
    name.reserve(Prefix.size() + Source.Text.size());
    name += Prefix;
    name += Source.Text;
    // "{XXXXXXXX-XXXX-XXXX-" comes first; the last eight bytes follow, two
    // digits each, a dash after the second.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The brace, 8 + 4 + 4 digits and three dashes make 20 characters to step over.
    char* digit = name.data() + Prefix.size() + 20;
    for (size_t i = 0; i < Source.Base.D4.size(); ++i) {
        if (i == 2) ++digit;
        // XOR with fixed bytes is one-to-one, so different counts give different names. Count 1
        // turns a first byte of A0 into A1.
        const auto byte = static_cast<uint8_t>(Source.Base.D4[i] ^ static_cast<uint8_t>(Count >> (8 * i)));
        *digit++ = kDigits[byte >> 4];
        *digit++ = kDigits[byte & 0xF];
    }
    return name;
}
