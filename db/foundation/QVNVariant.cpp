/*
 * Keeps one typed database value as a run of bytes, converts it between types and writes it to and
 * reads it from streams. The bytes lie in the slot inside the object, in a block from the memory
 * manager, or in a lender's buffer, which FIsDataLinked marks. Setters first try to reuse the
 * buffer at hand, and a value that already has a type keeps it: incoming data is converted to that
 * type. Getters convert into scratch memory and leave the value as it was, while Cast changes the
 * stored type itself. FPData, FDataSize, FDataType, FIsNull and FIsDataLinked describe one state,
 * so a helper that sets some of them relies on its caller for the rest.
 */
#include "db/foundation/QVNVariant.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNStreams.h"
#include "db/foundation/QVNVariantBuffers.h"
#include "platform/text/Cp932.h"

using platform::TDateTime;

// ---- shared helpers ----

std::string_view AnsiTextOf(const void* Buffer, int64_t Size) {
    // A null buffer reads as an empty text, whatever the size says.
    if (!Buffer) return {};
    const char* p = static_cast<const char*>(Buffer);
    // A negative size means the text is ended by its zero byte alone. Otherwise the size is a hard
    // bound, since a borrowed or loaded buffer may hold no terminator.
    const size_t limit = Size < 0 ? std::strlen(p) : static_cast<size_t>(Size);
    const void* zero = std::memchr(p, 0, limit);
    return {p, zero ? static_cast<size_t>(static_cast<const char*>(zero) - p) : limit};
}

std::u16string WideTextOf(const void* Buffer, int64_t Size) {
    std::u16string out;
    if (!Buffer) return out;
    const uint8_t* p = static_cast<const uint8_t*>(Buffer);
    // An odd last byte is dropped, so 5 bytes give 2 units. With a negative size the zero unit is
    // the one thing that stops the loop, so the buffer must hold one.
    const int64_t units = Size < 0 ? std::numeric_limits<int64_t>::max() : Size / 2;
    for (int64_t i = 0; i < units; ++i) {
        // The buffer is plain bytes and may start at an odd address, so each unit is read without
        // assuming alignment.
        const char16_t c = ReadUnaligned<char16_t>(p + 2 * i);
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

TQVNBlockOwner::~TQVNBlockOwner() { Reset(nullptr); }

// Frees the block held so far and takes over the new one, which must come from the same memory
// manager. The destructor is this call with no new block.
void TQVNBlockOwner::Reset(void* Block) {
    // An overrun report cannot be raised from here; the block is gone either way.
    try {
        QVNMemoryManager().FreeAndNillMem(FBlock);
    } catch (const std::exception&) {
        FBlock = nullptr;
    }
    FBlock = Block;
}

void RaiseCastError(int32_t Code, TQVNBaseFieldType SourceType, TQVNBaseFieldType DestType) {
    throw EQVNException(Code, "Cannot cast from '%s' to '%s'",
                        {BaseFieldTypeToSQLName(SourceType), BaseFieldTypeToSQLName(DestType)});
}

// Gives a value at the full width of its type. A buffer that is too short is copied into FPadded
// with zeros behind it: the bytes 34 12 for a 4-byte type become 34 12 00 00. In that case the
// data lies inside this object and is gone when the object is.
TFixedValueBytes::TFixedValueBytes(const void* Buffer, int32_t Size, TQVNBaseFieldType T) : FData(Buffer) {
    static_assert(sizeof FPadded == kQVNExtendedSize);
    const int32_t width = FixedValueSize(T);
    if (!Buffer || Size < 0 || Size >= width) return;
    std::memset(FPadded, 0, sizeof FPadded);
    std::memcpy(FPadded, Buffer, static_cast<size_t>(Size));
    FData = FPadded;
}

// ---- Extended ----

void WriteExtended(void* Dest, long double Value) {
    // The ten bytes are a 64-bit mantissa with its leading 1 stored, then a word of sign and
    // 15-bit exponent, low bytes first. They are built by arithmetic because the size and layout
    // of long double differ between platforms. Zero keeps both fields 0 and takes just its sign.
    uint64_t mantissa = 0;
    uint16_t exponent = 0;
    const bool negative = std::signbit(Value);
    const long double magnitude = std::fabs(Value);
    if (std::isnan(Value)) {
        exponent = 0x7FFF;
        mantissa = 0xC000000000000000ull;
    } else if (std::isinf(Value)) {
        exponent = 0x7FFF;
        mantissa = 0x8000000000000000ull;
    } else if (magnitude != 0) {
        int e = 0;
        const long double m = std::frexp(magnitude, &e);  // magnitude = m * 2^e, m in [0.5, 1)
        // frexp puts m below 1 while the format counts from 1.0, hence the e - 1. For -2.5, m is
        // 0.625 and e is 2, so the exponent is 16384 and the mantissa 0xA000000000000000; with the
        // sign the top word is 0xC000.
        const int biased = e - 1 + 16383;
        if (biased > 0) {
            exponent = static_cast<uint16_t>(biased);
            // Since m is at least 0.5 and below 1, the product is at least 2^63 and below 2^64: it
            // fits the 64 bits and has its top bit set.
            mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
        } else {
            // Denormal: exponent field 0, value = mantissa * 2^(1 - 16383 - 63).
            mantissa = static_cast<uint64_t>(std::ldexp(magnitude, 16382 + 63));
        }
    }
    uint8_t* p = static_cast<uint8_t*>(Dest);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(mantissa >> (8 * i));
    const uint16_t top = static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0));
    p[8] = static_cast<uint8_t>(top);
    p[9] = static_cast<uint8_t>(top >> 8);
}

long double ReadExtended(const void* Source) {
    const uint8_t* p = static_cast<const uint8_t*>(Source);
    uint64_t mantissa = 0;
    // Put together byte by byte, so the result does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) mantissa |= static_cast<uint64_t>(p[i]) << (8 * i);
    const uint16_t top = static_cast<uint16_t>(p[8] | p[9] << 8);
    const bool negative = (top & 0x8000) != 0;
    const int exponent = top & 0x7FFF;
    long double v;
    // The shift drops the stored leading 1. If nothing else is set the value is infinity, as with
    // 0x8000000000000000; with any other bit set, as in 0xC000000000000000, it is a NaN. Other
    // values are the mantissa scaled by the exponent, where a field of 0 counts as 1 because
    // denormals share the scale of the smallest normal numbers. 0xA000000000000000 with exponent
    // 16384 is scaled by 2^-62 and gives 2.5.
    if (exponent == 0x7FFF)
        v = (mantissa << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                 : std::numeric_limits<long double>::quiet_NaN();
    else
        v = std::ldexp(static_cast<long double>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
    return negative ? -v : v;
}

// ---- life cycle and raw access ----

void TQVNVariant::FreeOwnBuffer() noexcept {
    // A borrowed buffer belongs to its lender; an own one goes back, never raising.
    if (!FIsDataLinked && FPData && FPData != FSlot) TQVNBlockOwner release(FPData);
    // Size, type and NULL flag still describe the old bytes here, so the caller has to set them
    // for whatever it stores next.
    FPData = nullptr;
}

// Tells whether bytes about to be stored lie in the buffer this value would give up. A borrowed
// buffer answers false, because dropping it does not free it.
bool TQVNVariant::InOwnBuffer(const void* Bytes) const {
    if (!FPData || FIsDataLinked) return false;
    // Compared as integers, since ordering pointers into different objects is not defined in C++.
    // The end is exclusive: the byte just past the buffer is not inside.
    const auto at = reinterpret_cast<uintptr_t>(Bytes), start = reinterpret_cast<uintptr_t>(FPData);
    return at >= start && at < start + static_cast<uintptr_t>(FDataSize);
}

void* TQVNVariant::CopyOfBytes(const void* Bytes, int32_t Size) {
    // The new block belongs to the caller, who must hand it to this value or free it.
    void* copy = QVNMemoryManager().GetMem(Size);
    std::memcpy(copy, Bytes, static_cast<size_t>(Size));
    return copy;
}

namespace {

// Moves Size bytes, from sizeof(T) to twice that, as a head and a tail
// that may overlap; both are read before either is written.
template <typename T>
void MoveHeadAndTail(uint8_t* Dest, const uint8_t* Source, size_t Size) {
    // With 11 bytes and an 8-byte T the head is bytes 0 to 7 and the tail bytes 3 to 10. The
    // shared bytes are written twice with the same content.
    T head, tail;
    std::memcpy(&head, Source, sizeof(T));
    std::memcpy(&tail, Source + Size - sizeof(T), sizeof(T));
    std::memcpy(Dest, &head, sizeof(T));
    std::memcpy(Dest + Size - sizeof(T), &tail, sizeof(T));
}

// Moves up to 32 bytes, which may overlap, with a few fixed-size moves: all
// are read before any is written. A value set at every row is that small,
// and the library's copy costs more than the move (on some processors it
// also leaves the vector unit in a state that slows later floating point).
void MoveSmall(void* Dest, const void* Source, int32_t Size) {
    auto* d = static_cast<uint8_t*>(Dest);
    const auto* s = static_cast<const uint8_t*>(Source);
    const auto n = static_cast<size_t>(Size);
    if (n >= 16) {
        // With 20 bytes these are bytes 0 to 7, 8 to 15, 4 to 11 and 12 to 19. At 32 the four
        // pieces just meet, so a larger size would leave a gap in the middle.
        uint64_t a, b, c, e;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + 8, 8);
        std::memcpy(&c, s + n - 16, 8);
        std::memcpy(&e, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + 8, &b, 8);
        std::memcpy(d + n - 16, &c, 8);
        std::memcpy(d + n - 8, &e, 8);
    } else if (n >= 8) {
        MoveHeadAndTail<uint64_t>(d, s, n);
    } else if (n >= 4) {
        MoveHeadAndTail<uint32_t>(d, s, n);
    } else if (n > 0) {
        // First, middle and last cover every size below 4: 3 bytes use indexes 0, 1 and 2, 2 bytes
        // use 0, 1 and 1, and 1 byte uses 0 three times.
        const uint8_t a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}

}  // namespace

// Stores a copy without asking the memory manager for a block, either over an own buffer of
// exactly this size or in the slot. On false nothing has changed and the caller has to allocate.
// On true the type and the NULL flag are still the old ones, and the caller must set them.
bool TQVNVariant::TryStoreOwnBytes(const void* Bytes, int32_t Size) {
    // The size has to match exactly because FDataSize is also what gives a text its length. Source
    // and target may overlap, and both moves allow for that.
    if (FPData && !FIsDataLinked && FDataSize == Size) {
        if (Size <= kSlotSize)
            MoveSmall(FPData, Bytes, Size);
        else
            std::memmove(FPData, Bytes, static_cast<size_t>(Size));
        return true;
    }
    // The slot is not memory from the manager, so it is passed over when the manager has a limit,
    // and the value then goes through GetMem.
    if (Size <= 0 || Size > kSlotSize || QVNMemoryManager().HasLimit()) return false;
    // The bytes may lie in the block freed below.
    uint8_t bytes[kSlotSize];
    // MoveSmall covers at most 32 bytes, so kSlotSize must not grow beyond that without changing
    // it.
    MoveSmall(bytes, Bytes, Size);
    FreeOwnBuffer();
    MoveSmall(FSlot, bytes, Size);
    FPData = FSlot;
    FIsDataLinked = false;
    FDataSize = Size;
    return true;
}

// Only the flag changes. The buffer, its size and the type stay, so the next value of the same
// size can be written into the same buffer. The type passed in is not used.
void TQVNVariant::SetNull(TQVNBaseFieldType) { FIsNull = true; }

// Takes over a block from the memory manager and frees the old one first. The new block must
// therefore not be the one FPData still points to.
void TQVNVariant::TakeOwnBuffer(void* Buffer, int32_t Size, TQVNBaseFieldType ADataType) {
    FreeOwnBuffer();
    FPData = static_cast<uint8_t*>(Buffer);
    FDataSize = Size;
    FDataType = ADataType;
    FIsDataLinked = false;
    FIsNull = false;
}

// Changes the type and does not raise for a value that cannot be converted: such a value is
// dropped and the result is NULL of the new type. Cast, by contrast, lets the error through.
void TQVNVariant::SetDataType(TQVNBaseFieldType BaseType) {
    if (IsNull()) {
        // A NULL value may still hold the buffer of an earlier value, whose size belongs to the
        // old type, so it goes along with that type.
        if (FPData)
            Clear(BaseType);
        else
            FDataType = BaseType;
        return;
    }
    try {
        Cast(BaseType);
    } catch (const std::exception&) {
        Clear(BaseType);
    }
}

// With CopyDataFlag the value gets bytes of its own. Without it, it points at the source's bytes,
// which may be the slot inside the source object, so the source must stay in place and unchanged
// while this value is in use.
void TQVNVariant::Assign(const TQVNVariant& Source, bool CopyDataFlag) {
    if (&Source == this) return;
    // A value assigned at every row keeps its own block when the size holds
    // (the source may be borrowed from that very block).
    if (CopyDataFlag && !Source.IsNull() && TryStoreOwnBytes(Source.FPData, Source.FDataSize)) {
        FDataType = Source.FDataType;
        FIsNull = false;
        return;
    }
    // Bytes that lie in the block about to go are copied before it goes.
    void* copy = nullptr;
    if (CopyDataFlag && !Source.IsNull() && InOwnBuffer(Source.FPData)) copy = CopyOfBytes(Source.FPData, Source.FDataSize);
    Clear(Source.FDataType);
    if (!Source.IsNull()) {
        if (CopyDataFlag) {
            // Allocated after the old value has gone, so if the manager refuses, this value is
            // left NULL with the source's type.
            if (!copy) copy = CopyOfBytes(Source.FPData, Source.FDataSize);
            FPData = static_cast<uint8_t*>(copy);
        } else {
            FPData = Source.FPData;
        }
    }
    FDataSize = Source.FDataSize;
    FIsNull = Source.FIsNull;
    FIsDataLinked = !CopyDataFlag;
}

void TQVNVariant::SetDataInBlock(const void* Buffer, int32_t Size, TQVNBaseFieldType ADataType, bool CopyDataFlag) {
    if (!CopyDataFlag) {
        Clear(ADataType);
        // The const_cast does not open the lender's bytes to writing: TryStoreOwnBytes, SetFixed
        // and Cast check FIsDataLinked before they write to or resize a buffer in place.
        FPData = static_cast<uint8_t*>(const_cast<void*>(Buffer));
    } else if (!TryStoreOwnBytes(Buffer, Size)) {
        // Clear may free the block the bytes lie in, so in that case the copy is made first.
        // Otherwise the old block is freed before the new one is asked for, and the two are not
        // held at once.
        void* copy = InOwnBuffer(Buffer) ? CopyOfBytes(Buffer, Size) : nullptr;
        Clear(ADataType);
        FPData = static_cast<uint8_t*>(copy ? copy : CopyOfBytes(Buffer, Size));
    }
    FDataType = ADataType;
    FDataSize = Size;
    FIsNull = false;
    FIsDataLinked = !CopyDataFlag;
}

bool TQVNVariant::CopyDataToAddress(void* Buffer, int32_t MaxSize) const {
    if (IsNull()) return false;
    // -1 stands for a target without a stated size. The check comes before the one for empty text,
    // so a target of 0 bytes raises even for a text that holds just its terminator.
    if (MaxSize != -1 && MaxSize < FDataSize) throw EQVNException(20056, "Buffer size exceeded");
    if (IsStringDataType() && FDataSize <= 1) return false;
    std::memcpy(Buffer, FPData, static_cast<size_t>(FDataSize));
    return true;
}

int32_t TQVNVariant::StrLen() const {
    if (IsNull() || !IsStringDataType()) return -1;
    // Derived from the size without looking at the text: 6 bytes give 5 for 8-bit text, 12 bytes
    // give 5 for wide text. For 8-bit text this counts bytes, so a double-byte character counts as
    // 2.
    return IsWideStringDataType() ? FDataSize / 2 - 1 : FDataSize - 1;
}

void TQVNVariant::TryToReduceWideStringToAnsiString() {
    if (!IsWideStringDataType()) return;
    const std::u16string wide = AsWideString();
    std::string ansi;
    // The text is turned into CP932 and back, and the change is made only if the same text
    // returns. A character that CP932 would replace by a similar one thus keeps the value wide.
    if (!platform::TryUtf16ToCp932(wide, ansi) || platform::Cp932ToUtf16(ansi) != wide) return;
    // The type has to be forgotten first. With a wide type still set, SetAsAnsiString would
    // convert the text straight back to it.
    Clear(bftUnknown);
    SetAsAnsiString(ansi);
}

void TQVNVariant::Cast(TQVNBaseFieldType NewDataType) {
    if (FDataType == NewDataType) return;
    if (IsNull()) {
        // There are no bytes to convert, so a NULL value takes the new type and stays NULL.
        Clear(NewDataType);
        return;
    }
    if (FDataType == bftClob && NewDataType == bftVarchar) {
        // The text gains its terminator; a borrowed buffer is never resized.
        void* text = FPData;
        // The slot is part of this object and not a block of the manager, so like a borrowed
        // buffer it is copied to a new block.
        if (FIsDataLinked || FPData == FSlot) {
            void* copy = QVNMemoryManager().GetMem(int64_t{FDataSize} + 1);
            std::memcpy(copy, FPData, static_cast<size_t>(FDataSize));
            text = copy;
        } else {
            QVNMemoryManager().ReallocMem(text, int64_t{FDataSize} + 1);
            // The old block now lives on as text. If FPData still pointed to it, TakeOwnBuffer
            // would free a block that has been resized or moved.
            FPData = nullptr;
        }
        // The size of a bftVarchar value counts its terminator, that of a bftClob value does not:
        // 5 bytes of text become 6.
        static_cast<uint8_t*>(text)[FDataSize] = 0;
        TakeOwnBuffer(text, FDataSize + 1, NewDataType);
        return;
    }
    // The result goes to a separate buffer because the source bytes are still being read, and they
    // may be the very ones it replaces.
    uint8_t number[kQVNExtendedSize];
    if (ConvertNumberInPlace(FPData, FDataSize, FDataType, NewDataType, number)) {
        const int32_t size = FixedValueSize(NewDataType);
        if (!TryStoreOwnBytes(number, size)) {
            TakeOwnBuffer(QVNMemoryManager().GetMem(size), size, NewDataType);
            // FPData is the new block by now, as TakeOwnBuffer has just set it.
            std::memcpy(FPData, number, static_cast<size_t>(size));
        }
        FDataType = NewDataType;
        return;
    }
    int32_t size = 0;
    // Yields a new block that the value then owns. If the conversion raises, nothing has been
    // touched yet and the old value with its type remains.
    void* converted = ConvertTypedValue(FPData, FDataSize, FDataType, NewDataType, size);
    TakeOwnBuffer(converted, size, NewDataType);
}

// ---- accessors ----

void TQVNVariant::SetTypedBytes(TQVNBaseFieldType T, const void* Bytes, int32_t Size) {
    // An empty text is stored as NULL without a buffer.
    const bool emptyText = IsStringBaseFieldType(T) && Size <= (IsWideStringBaseFieldType(T) ? 2 : 1);
    // A value without a type adopts that of the data, and one with a type keeps it. Direct storing
    // is thus open to these two cases, and all others are converted below.
    if ((FDataType == T || FDataType == bftUnknown) && !emptyText && TryStoreOwnBytes(Bytes, Size)) {
        FDataType = T;
        FIsNull = false;
        return;
    }
    // The value is NULL from here until TakeOwnBuffer runs, so it stays NULL, with its type, if
    // the allocation or the conversion raises.
    Clear(FDataType);
    if (FDataType == bftUnknown) FDataType = T;
    if (emptyText) return;
    if (FDataType == T) {
        void* copy = QVNMemoryManager().GetMem(Size);
        std::memcpy(copy, Bytes, static_cast<size_t>(Size));
        TakeOwnBuffer(copy, Size, T);
        return;
    }
    int32_t convertedSize = 0;
    // This is where the type the value already has wins: an integer set on a bftVarchar value is
    // stored as text.
    void* converted = ConvertTypedValue(Bytes, Size, T, FDataType, convertedSize);
    TakeOwnBuffer(converted, convertedSize, FDataType);
}

// Out must have room for the full width of T. A NULL value raises here, which is how the
// fixed-size getters report it.
void TQVNVariant::GetFixedBytes(TQVNBaseFieldType T, void* Out) const {
    if (IsNull()) throw EQVNException(30016, "Value is Null");
    const int32_t size = FixedValueSize(T);
    if (FDataType == T && FDataSize >= size) {
        std::memcpy(Out, FPData, static_cast<size_t>(size));
        return;
    }
    // A conversion may deliver fewer bytes than the type has, and the ones it does not write must
    // read as zero.
    std::memset(Out, 0, static_cast<size_t>(size));
    if (FDataType == T) {
        // A borrowed buffer may be shorter than the type; never read past it.
        std::memcpy(Out, TFixedValueBytes(FPData, FDataSize, T).Data(), static_cast<size_t>(size));
        return;
    }
    if (ConvertNumberInPlace(FPData, FDataSize, FDataType, T, static_cast<uint8_t*>(Out))) return;
    int32_t convertedSize = 0;
    // The owner frees the converted block at the end of the scope, after its bytes have been
    // copied out.
    TQVNBlockOwner converted(ConvertTypedValue(FPData, FDataSize, FDataType, T, convertedSize));
    std::memcpy(Out, converted.Get(), static_cast<size_t>(std::min(size, convertedSize)));
}

namespace {

// Relies on the order of the enumeration: every type from bftSignedInt8 to bftUnsignedInt32 has to
// be an integer.
bool IsIntegerBaseFieldType(TQVNBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftUnsignedInt32; }

// The value of an integer of a base type at its full width, and whether
// the type is one and the bytes hold its width.
bool ReadWholeInteger(TQVNBaseFieldType Type, const void* Data, int32_t Size, int64_t& Value) {
    if (!IsIntegerBaseFieldType(Type) || Size < FixedValueSize(Type)) return false;
    switch (Type) {
        case bftSignedInt8: Value = ReadUnaligned<int8_t>(Data); break;
        case bftSignedInt16: Value = ReadUnaligned<int16_t>(Data); break;
        case bftSignedInt32: Value = ReadUnaligned<int32_t>(Data); break;
        case bftSignedInt64: Value = ReadUnaligned<int64_t>(Data); break;
        case bftUnsignedInt8: Value = ReadUnaligned<uint8_t>(Data); break;
        case bftUnsignedInt16: Value = ReadUnaligned<uint16_t>(Data); break;
        // After the range test above only bftUnsignedInt32 is left. A type added inside that range
        // needs a case of its own, or it would be read as 4 unsigned bytes.
        default: Value = ReadUnaligned<uint32_t>(Data); break;
    }
    return true;
}

}  // namespace

template <typename T>
T TQVNVariant::GetFixed(TQVNBaseFieldType AT) const {
    // A value of the very type at its full width, read as GetFixedBytes
    // reads it: the answer of every evaluated condition and sum.
    if (FDataType == AT && !IsNull() && FDataSize >= static_cast<int32_t>(sizeof(T))) return ReadUnaligned<T>(FPData);
    // An integer read as another: the conversion writes the value's low
    // bytes, which is the cast (a join key of INTEGER read as a large one).
    if constexpr (std::is_integral_v<T>) {
        // Every integer type here fits into 64 signed bits, so the value is read without loss and
        // cut just once, at the end: 300 read as an unsigned byte gives 44, and -1 read as an
        // unsigned 32-bit number gives 4294967295.
        int64_t value = 0;
        // AT is tested as well as T, because dates, times and logicals are also read through
        // integral types and take the general conversion.
        if (!IsNull() && FPData && IsIntegerBaseFieldType(AT) && FixedValueSize(AT) == static_cast<int32_t>(sizeof(T)) &&
            ReadWholeInteger(FDataType, FPData, FDataSize, value))
            return static_cast<T>(value);
    }
    // A NULL value passes both shortcuts by and raises in GetFixedBytes.
    uint8_t bytes[kQVNExtendedSize];
    GetFixedBytes(AT, bytes);
    return ReadUnaligned<T>(bytes);
}

template <typename T>
void TQVNVariant::SetFixed(TQVNBaseFieldType AT, T Value) {
    static_assert(sizeof(T) <= kQVNExtendedSize);
    // The own buffer of that type and size takes the new bytes, as
    // SetTypedBytes would store them, without its checks at every row.
    if (FDataType == AT && FPData && !FIsDataLinked && FDataSize == static_cast<int32_t>(sizeof(T))) {
        // The buffer may be a former NULL value's, as SetNull keeps it; writing the bytes and
        // resetting the flag is enough to bring the value back.
        WriteUnaligned<T>(FPData, Value);
        FIsNull = false;
        return;
    }
    // A value with no buffer yet (a constant the parse makes) takes the
    // bytes into its slot, where SetTypedBytes would put them.
    if (!FPData && (FDataType == AT || FDataType == bftUnknown) && !QVNMemoryManager().HasLimit()) {
        WriteUnaligned<T>(FSlot, Value);
        FPData = FSlot;
        FDataSize = static_cast<int32_t>(sizeof(T));
        FDataType = AT;
        FIsDataLinked = false;
        FIsNull = false;
        return;
    }
    // Left for this call are values of another type, which are converted, borrowed buffers, and a
    // manager with a limit. An integer set on a bftSignedInt64 value ends up as 8 bytes.
    SetTypedBytes(AT, &Value, sizeof(T));
}

int8_t TQVNVariant::AsShortint() const { return GetFixed<int8_t>(bftSignedInt8); }
void TQVNVariant::SetAsShortint(int8_t Value) { SetFixed(bftSignedInt8, Value); }
int16_t TQVNVariant::AsSmallint() const { return GetFixed<int16_t>(bftSignedInt16); }
void TQVNVariant::SetAsSmallint(int16_t Value) { SetFixed(bftSignedInt16, Value); }
int32_t TQVNVariant::AsInteger() const { return GetFixed<int32_t>(bftSignedInt32); }
void TQVNVariant::SetAsInteger(int32_t Value) { SetFixed(bftSignedInt32, Value); }
int64_t TQVNVariant::AsInt64() const { return GetFixed<int64_t>(bftSignedInt64); }
void TQVNVariant::SetAsInt64(int64_t Value) { SetFixed(bftSignedInt64, Value); }
uint8_t TQVNVariant::AsByte() const { return GetFixed<uint8_t>(bftUnsignedInt8); }
void TQVNVariant::SetAsByte(uint8_t Value) { SetFixed(bftUnsignedInt8, Value); }
uint16_t TQVNVariant::AsWord() const { return GetFixed<uint16_t>(bftUnsignedInt16); }
void TQVNVariant::SetAsWord(uint16_t Value) { SetFixed(bftUnsignedInt16, Value); }
uint32_t TQVNVariant::AsCardinal() const { return GetFixed<uint32_t>(bftUnsignedInt32); }
void TQVNVariant::SetAsCardinal(uint32_t Value) { SetFixed(bftUnsignedInt32, Value); }
float TQVNVariant::AsSingle() const { return GetFixed<float>(bftSingle); }
void TQVNVariant::SetAsSingle(float Value) { SetFixed(bftSingle, Value); }
double TQVNVariant::AsDouble() const { return GetFixed<double>(bftDouble); }
void TQVNVariant::SetAsDouble(double Value) { SetFixed(bftDouble, Value); }
int32_t TQVNVariant::AsQVNDate() const { return GetFixed<int32_t>(bftDate); }
void TQVNVariant::SetAsQVNDate(int32_t Value) { SetFixed(bftDate, Value); }
int32_t TQVNVariant::AsQVNTime() const { return GetFixed<int32_t>(bftTime); }
void TQVNVariant::SetAsQVNTime(int32_t Value) { SetFixed(bftTime, Value); }
double TQVNVariant::AsCurrency() const { return GetFixed<double>(bftCurrency); }
void TQVNVariant::SetAsCurrency(double Value) { SetFixed(bftCurrency, Value); }
// Any nonzero word counts as true, not just the -1 that SetAsLogicalStored writes.
bool TQVNVariant::AsLogicalConverted() const { return GetFixed<int16_t>(bftLogical) != 0; }
// The template argument is spelled out because -1 and 0 are of type int: deduced from them, T
// would have 4 bytes instead of the 2 that AsLogicalConverted reads.
void TQVNVariant::SetAsLogicalStored(bool Value) { SetFixed<int16_t>(bftLogical, Value ? -1 : 0); }

long double TQVNVariant::AsExtended() const {
    uint8_t bytes[kQVNExtendedSize];
    // Read as the ten stored bytes and decoded afterwards. GetFixed cannot be used, since long
    // double may have another size and layout in memory.
    GetFixedBytes(bftExtended, bytes);
    return ReadExtended(bytes);
}

void TQVNVariant::SetAsExtended(long double Value) {
    uint8_t bytes[kQVNExtendedSize];
    WriteExtended(bytes, Value);
    SetTypedBytes(bftExtended, bytes, kQVNExtendedSize);
}

TQVNDateTime TQVNVariant::AsQVNDateTime() const {
    uint8_t bytes[kQVNDateTimeSize];
    GetFixedBytes(bftDateTime, bytes);
    return ReadQVNDateTime(bytes);
}

void TQVNVariant::SetAsQVNDateTime(const TQVNDateTime& Value) {
    uint8_t bytes[kQVNDateTimeSize];
    WriteQVNDateTime(bytes, Value);
    SetTypedBytes(bftDateTime, bytes, kQVNDateTimeSize);
}

// The TDateTime accessors are conversions on top of the stored date, time and timestamp forms, so
// they share their rules for NULL and for values of another type.
TDateTime TQVNVariant::AsTDate() const { return QVNDateToDateTime(AsQVNDate()); }
void TQVNVariant::SetAsTDate(TDateTime Value) { SetAsQVNDate(DateTimeToQVNDate(Value)); }
TDateTime TQVNVariant::AsTTime() const { return QVNTimeToDateTime(AsQVNTime()); }
void TQVNVariant::SetAsTTime(TDateTime Value) { SetAsQVNTime(DateTimeToQVNTime(Value)); }
TDateTime TQVNVariant::AsTDateTime() const { return QVNDateTimeToDateTime(AsQVNDateTime()); }
void TQVNVariant::SetAsTDateTime(TDateTime Value) { SetAsQVNDateTime(DateTimeToQVNDateTime(Value)); }

std::string TQVNVariant::AsAnsiString() const {
    if (IsNull()) return {};
    if (FDataType == bftChar || FDataType == bftVarchar) return std::string(AnsiTextOf(FPData, FDataSize));
    int32_t size = 0;
    // The text is copied out before the owner frees the converted block.
    TQVNBlockOwner converted(ConvertTypedValue(FPData, FDataSize, FDataType, bftVarchar, size));
    return std::string(AnsiTextOf(converted.Get(), size));
}

// Avoids a copy for 8-bit text: the view then points into this value and holds only until the
// value changes. For other types the text is put into Copy, which has to outlive the view.
std::string_view TQVNVariant::AnsiTextView(std::string& Copy) const {
    if (IsNull()) return {};
    if (FDataType == bftChar || FDataType == bftVarchar) return AnsiTextOf(FPData, FDataSize);
    Copy = AsAnsiString();
    return Copy;
}

void TQVNVariant::SetAsAnsiString(std::string_view Value) {
    // The text ends at its first zero byte, so a view of "ab", a zero and "cd" is stored as "ab".
    const std::string_view view = AnsiTextOf(Value.data(), static_cast<int64_t>(Value.size()));
    // A text for a value with no buffer yet cannot lie in it: its bytes and
    // terminator go straight where SetTypedBytes would store a copy.
    if (!FPData && !view.empty() && (FDataType == bftVarchar || FDataType == bftUnknown)) {
        const int32_t size = static_cast<int32_t>(view.size() + 1);
        uint8_t* dest = FSlot;
        if (size > kSlotSize || QVNMemoryManager().HasLimit()) {
            // As SetTypedBytes leaves it should the allocator refuse.
            Clear(bftVarchar);
            // FPData is set further down, after the block exists. Should the allocation raise, it
            // does not point to anything half made.
            dest = static_cast<uint8_t*>(QVNMemoryManager().GetMem(size));
        }
        std::memcpy(dest, view.data(), view.size());
        dest[view.size()] = 0;
        FPData = dest;
        FDataSize = size;
        FDataType = bftVarchar;
        FIsDataLinked = false;
        FIsNull = false;
        return;
    }
    // The view need not have a zero byte behind it, and it may lie in this value's own buffer. The
    // string provides the terminator and keeps the text alive while that buffer is replaced.
    const std::string text(view);
    SetTypedBytes(bftVarchar, text.c_str(), static_cast<int32_t>(text.size() + 1));
}

std::u16string TQVNVariant::AsWideString() const {
    if (IsNull()) return {};
    if (IsWideStringDataType()) return WideTextOf(FPData, FDataSize);
    int32_t size = 0;
    TQVNBlockOwner converted(ConvertTypedValue(FPData, FDataSize, FDataType, bftWideVarchar, size));
    return WideTextOf(converted.Get(), size);
}

void TQVNVariant::SetAsWideString(std::u16string_view Value) {
    // find gives the largest size_t when there is no zero unit, and min turns that into the full
    // length.
    const std::u16string text(Value.substr(0, std::min(Value.find(u'\0'), Value.size())));
    // The size is in bytes and includes the terminator: "ab" takes 6.
    SetTypedBytes(bftWideVarchar, text.c_str(), static_cast<int32_t>((text.size() + 1) * 2));
}

platform::Variant TQVNVariant::AsVariant() const {
    using platform::Variant;
    // NULL is answered first because the getters for numbers and dates below raise on it.
    if (IsNull()) return Variant::Null();
    switch (FDataType) {
        case bftChar:
        case bftVarchar: return Variant::FromString(AsAnsiString());
        case bftWideChar:
        case bftWideVarchar: return Variant::FromOleStr(AsWideString());
        case bftSignedInt8: return Variant::FromShortInt(AsShortint());
        case bftSignedInt16: return Variant::FromSmallint(AsSmallint());
        case bftSignedInt32: return Variant::FromInteger(AsInteger());
        case bftSignedInt64: return Variant::FromInt64(AsInt64());
        case bftUnsignedInt8: return Variant::FromByte(AsByte());
        case bftUnsignedInt16: return Variant::FromWord(AsWord());
        case bftUnsignedInt32: return Variant::FromLongWord(AsCardinal());
        case bftSingle:
        case bftDouble:
        case bftExtended:
        // All four types pass through double, so a bftExtended value loses the digits that a
        // double cannot hold.
        case bftCurrency: return Variant::FromDouble(AsDouble());
        case bftDate: return Variant::FromDate(AsTDate());
        case bftTime: return Variant::FromDate(AsTTime());
        case bftDateTime: return Variant::FromDate(AsTDateTime());
        case bftLogical: return Variant::FromBoolean(AsLogical());
        case bftBlob:
            return Variant::FromString(
                std::string(reinterpret_cast<const char*>(FPData), static_cast<size_t>(std::max(FDataSize - 1, 0))));
        default: break;
    }
    // Reached by the types without a case above, such as bftUnknown and the text blobs.
    throw EQVNException(30114, "Unsupported Variant Type %s", {BaseFieldTypeToSQLName(FDataType)});
}

// Picks the setter for the variant's type. The setter converts in turn if this value already has
// another type, so the stored type can differ from the one the variant had.
void TQVNVariant::SetAsVariant(const platform::Variant& Value) {
    using namespace platform;
    const TVarType type = Value.Type();
    switch (type) {
        case varEmpty:
        // The type this value had is kept, and so is its buffer.
        case varNull: SetNull(); return;
        case varSmallint: SetAsSmallint(static_cast<int16_t>(Value.AsInt64())); return;
        case varInteger: SetAsInteger(static_cast<int32_t>(Value.AsInt64())); return;
        case varSingle: SetAsSingle(static_cast<float>(Value.AsDouble())); return;
        case varDouble: SetAsDouble(Value.AsDouble()); return;
        case varCurrency: SetAsCurrency(Value.AsDouble()); return;
        case varDate: SetAsTDateTime(Value.AsDouble()); return;
        case varOleStr: SetAsWideString(Value.AsWideString()); return;
        case varBoolean: SetAsBoolean(Value.AsBoolean()); return;
        case varShortInt: SetAsShortint(static_cast<int8_t>(Value.AsInt64())); return;
        case varByte: SetAsByte(static_cast<uint8_t>(Value.AsInt64())); return;
        case varWord: SetAsWord(static_cast<uint16_t>(Value.AsInt64())); return;
        case varLongWord: SetAsCardinal(static_cast<uint32_t>(Value.AsInt64())); return;
        case varInt64: SetAsInt64(Value.AsInt64()); return;
        default: break;
    }
    if (type == varUString) {
        SetAsWideString(Value.AsWideString());
        return;
    }
    // The 32 type codes that start at varString are all taken as 8-bit text.
    if (type >= varString && type <= varString + 31) {
        SetAsAnsiString(Value.AsAnsiString());
        return;
    }
    throw EQVNException(30113, "Unsupported Variant Type %s", {std::to_string(type)});
}

// ---- stream format ----

void TQVNVariant::SaveToStream(platform::TStream& Stream) const {
    // The form is a type byte, a NULL byte, and for other values a 4-byte size and the bytes
    // themselves. A NULL value takes 2 bytes, a 32-bit integer 10. Each field has its own error
    // code, so a failed write tells how far it came.
    const uint8_t type = FDataType;
    CheckedStreamWrite(&type, 1, Stream, 10179);
    const uint8_t isNull = FIsNull ? 255 : 0;
    CheckedStreamWrite(&isNull, 1, Stream, 10180);
    if (FIsNull) return;
    // A non-NULL flag without a buffer (a loaded empty value) has no bytes.
    const int32_t dataSize = FPData ? FDataSize : 0;
    uint8_t size[4];
    // Written from the lowest byte up on every machine, as LoadFromStream puts it together: 300
    // becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) size[i] = static_cast<uint8_t>(static_cast<uint32_t>(dataSize) >> (8 * i));
    CheckedStreamWrite(size, 4, Stream, 10181);
    if (dataSize > 0) CheckedStreamWrite(FPData, dataSize, Stream, 10182);
}

namespace {

// Reports a field that could be read but holds an impossible value, under the code that field also
// uses for a failed read. The position is that of the field's start, noted before reading it.
[[noreturn]] void RaiseBadField(int32_t Code, int64_t Position, platform::TStream& Stream, int64_t Asked,
                                int64_t Got) {
    throw EQVNException(Code,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {static_cast<long long>(Position), static_cast<long long>(Stream.GetSize()),
                         static_cast<long long>(Asked), static_cast<long long>(Got)});
}

}  // namespace

void TQVNVariant::LoadFromStream(platform::TStream& Stream) {
    // The old value goes first and the new one is set only after everything has been read. A
    // stream that fails in between leaves an untyped NULL behind.
    Clear(bftUnknown);
    const int64_t typePosition = Stream.Position();
    uint8_t type = 0;
    CheckedStreamRead(&type, 1, Stream, 10183);
    // Checked before the cast, so that no value outside the enumeration reaches the functions that
    // take a type.
    if (type >= kBaseFieldTypeCount) RaiseBadField(10183, typePosition, Stream, 1, 1);
    const auto dataType = static_cast<TQVNBaseFieldType>(type);
    uint8_t isNull = 0;
    CheckedStreamRead(&isNull, 1, Stream, 10184);
    // Any nonzero byte means NULL, although SaveToStream writes 255.
    if (isNull != 0) {
        FDataType = dataType;
        return;
    }
    const int64_t sizePosition = Stream.Position();
    uint8_t sizeBytes[4];
    CheckedStreamRead(sizeBytes, 4, Stream, 10185);
    const auto size = static_cast<int32_t>(uint32_t(sizeBytes[0]) | uint32_t(sizeBytes[1]) << 8 |
                                           uint32_t(sizeBytes[2]) << 16 | uint32_t(sizeBytes[3]) << 24);
    // Checked before anything is allocated: the size comes from outside.
    const int64_t streamSize = Stream.GetSize();
    // -1 stands for a stream that cannot tell its size. The size field is then not compared with
    // what is left, and a short stream shows up when the data is read.
    const int64_t left = streamSize >= 0 ? std::max<int64_t>(streamSize - Stream.Position(), 0) : -1;
    const int32_t fixedSize = FixedValueSize(dataType);
    const bool wide = IsWideStringBaseFieldType(dataType) || dataType == bftWideClob;
    // A fixed type must have exactly its width, wide text a whole number of 2-byte units, and no
    // value more bytes than the stream has left. The getters build on these sizes; a size of 7 for
    // wide text, for example, is refused.
    if (size < 0 || (left >= 0 && size > left) || (fixedSize != 0 && size != fixedSize) || (wide && size % 2 != 0))
        RaiseBadField(10185, sizePosition, Stream, size, left >= 0 ? left : 4);
    // The owner frees the block if reading the data raises. A size of 0 needs no block and gives a
    // value that is not NULL but has no buffer, which SaveToStream writes with size 0 again.
    TQVNBlockOwner data(size > 0 ? QVNMemoryManager().GetMem(size) : nullptr);
    if (size > 0) CheckedStreamRead(data.Get(), size, Stream, 10186);
    FDataType = dataType;
    FDataSize = size;
    // Release passes the block on without freeing it. Nothing after this line can raise, so the
    // block always has exactly one owner.
    FPData = static_cast<uint8_t*>(data.Release());
    FIsNull = false;
}
