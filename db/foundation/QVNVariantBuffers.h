#pragma once
// What the typed value's files share: bounded readers of string buffers,
// an owner for temporary engine blocks, and the conversion errors.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/foundation/QVNTypes.h"

// The text of an 8-bit string buffer: up to its first zero byte or size
// bytes, whichever comes first; size -1 when unknown.
std::string_view AnsiTextOf(const void* Buffer, int64_t Size);
// The same for UTF-16, size in bytes; units are read unaligned.
std::u16string WideTextOf(const void* Buffer, int64_t Size);

// An engine block freed when the owner ends, unless released.
class TQVNBlockOwner {
public:
    explicit TQVNBlockOwner(void* Block = nullptr) : FBlock(Block) {}
    ~TQVNBlockOwner();
    TQVNBlockOwner(const TQVNBlockOwner&) = delete;
    TQVNBlockOwner& operator=(const TQVNBlockOwner&) = delete;
    void* Get() const { return FBlock; }
    void Reset(void* Block);
    void* Release() {
        void* p = FBlock;
        FBlock = nullptr;
        return p;
    }

private:
    void* FBlock;
};

// 30051 / 30052 "Cannot cast from '%s' to '%s'" with the SQL names.
[[noreturn]] void RaiseCastError(int32_t Code, TQVNBaseFieldType SourceType, TQVNBaseFieldType DestType);

// A fixed-size value read within its buffer. A buffer shorter than its type
// (a borrowed record cell, SetData with a small size) gives the bytes it has
// and zeros after them, as the getters read it, never bytes past its end;
// size -1 (unknown) trusts the type's width. Other types pass through.
class TFixedValueBytes {
public:
    TFixedValueBytes(const void* Buffer, int32_t Size, TQVNBaseFieldType T);
    TFixedValueBytes(const TFixedValueBytes&) = delete;
    TFixedValueBytes& operator=(const TFixedValueBytes&) = delete;
    const void* Data() const { return FData; }

private:
    uint8_t FPadded[10];  // the widest fixed type, Extended
    const void* FData;
};

// The conversion of ConvertTypedValue between the integer and floating
// types (Currency, dates and times aside), written into Dest (at least
// FixedValueSize(DestType) bytes) without an engine block. False when the
// pair is not one of these or the value does not fit: the general
// conversion then decides, and raises as it always did.
bool ConvertNumberInPlace(const void* Source, int32_t SourceSize, TQVNBaseFieldType SourceType,
                          TQVNBaseFieldType DestType, uint8_t* Dest);
