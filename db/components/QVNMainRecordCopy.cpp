// The record copy between two engine tables of the same fields, straight
// from the source cursor's record buffer into one of the destination's.
// The field-by-field copy reads each value through the platform field into
// a variant-like form and writes it back through the destination's field,
// with a record insert and a re-read of the dataset around it. For fields
// of the same type and size that round trip changes only what is written
// below (strings cut at their end, booleans made 0 or 1, currency rounded
// to four places), so the buffer copy does the same to the same bytes and
// hands every record it cannot carry the same way back to the field path.
// Numbers and text are read where the record stores them, their place
// checked once: the field path leaves numbers unchanged, and an Extended
// read through a Double would lose its last bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNMemory.h"

namespace {

enum class TValueKind { Integer, Boolean, Float, Currency, Ansi, Wide };

bool ValueKindOf(platform::TFieldType Type, TValueKind& Kind) {
    switch (Type) {
        case platform::ftSmallint:
        case platform::ftInteger:
        case platform::ftWord:
        case platform::ftAutoInc:
        case platform::ftShortint:
        case platform::ftByte:
        case platform::ftLongWord:
        case platform::ftLargeint: Kind = TValueKind::Integer; return true;
        case platform::ftBoolean: Kind = TValueKind::Boolean; return true;
        case platform::ftFloat:
        case platform::ftSingle:
        case platform::ftExtended: Kind = TValueKind::Float; return true;
        case platform::ftCurrency: Kind = TValueKind::Currency; return true;
        case platform::ftString:
        case platform::ftFixedChar:
        case platform::ftGuid: Kind = TValueKind::Ansi; return true;
        case platform::ftWideString:
        case platform::ftFixedWideChar: Kind = TValueKind::Wide; return true;
        default: return false;
    }
}

// Where a value lies in the two tables' record buffers, for a copy straight
// from one to the other; Bytes 0 where it goes through the cursors instead.
struct TStoredPlace {
    int32_t SourceBit = 0;
    int32_t SourceOffset = 0;
    int32_t Bit = 0;
    int32_t Offset = 0;
    int32_t Bytes = 0;
    TQVNAdvancedFieldType Type = aftUnknown;
};

struct TFieldCopy {
    int32_t FieldNo;
    TValueKind Kind;
    int32_t Size;
    int32_t DataSize;
    // Posting without a value raises in the platform's post: such a record
    // goes the field path, which raises the same.
    bool Required;
    TStoredPlace Stored;
};

bool InLayout(const TQVNFieldDefs& Defs, const TQVNFieldDef& Def) {
    return Def.MemoryOffset >= Defs.NullBitmapSize() && Def.MemoryDataSize > 0 &&
           int64_t{Def.MemoryOffset} + Def.MemoryDataSize <= Defs.GetMemoryRecordBufferSize() &&
           AdvancedFieldTypeToBaseFieldType(Def.AdvancedFieldType) == Def.BaseFieldType;
}

// The table field a visible one shows, when it lies whole in the record.
const TQVNFieldDef* StoredDef(const TQVNCursor& Cursor, int32_t FieldNo) {
    const int32_t Reference = Cursor.FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference;
    if (Reference < 0 || Reference >= Cursor.FFieldDefs.Count()) return nullptr;
    const TQVNFieldDef* Def = Cursor.FFieldDefs.GetFieldDef(Reference);
    return InLayout(Cursor.FFieldDefs, *Def) ? Def : nullptr;
}

// Whether the cursors hand a value of this type over as its stored bytes,
// which the buffer copy then reads in place.
bool StoredAsIs(TValueKind Kind, TQVNAdvancedFieldType Type) {
    switch (Kind) {
        case TValueKind::Integer: return true;
        case TValueKind::Float: return Type == aftDouble || Type == aftSingle || Type == aftExtended;
        case TValueKind::Ansi: return Type == aftChar || Type == aftString || Type == aftGuid;
        case TValueKind::Wide: return Type == aftWideChar || Type == aftWideString;
        default: return false;
    }
}

// A value both records keep in the same form; Bytes 0 where a float's
// width is not the one its type stores.
TStoredPlace StoredPlace(const TQVNCursor& Source, const TQVNCursor& Destination, int32_t FieldNo, TValueKind Kind) {
    TStoredPlace Place;
    const TQVNFieldDef* From = StoredDef(Source, FieldNo);
    const TQVNFieldDef* To = StoredDef(Destination, FieldNo);
    if (!From || !To || From->AdvancedFieldType != To->AdvancedFieldType ||
        From->MemoryDataSize != To->MemoryDataSize || !StoredAsIs(Kind, To->AdvancedFieldType))
        return Place;
    const TQVNAdvancedFieldType Type = To->AdvancedFieldType;
    if (Kind == TValueKind::Float) {
        const int32_t Width = Type == aftSingle ? 4 : Type == aftExtended ? kQVNExtendedSize : 8;
        if (To->MemoryDataSize != Width) return Place;
    }
    Place.SourceBit = Source.FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference;
    Place.SourceOffset = From->MemoryOffset;
    Place.Bit = Destination.FVisibleFieldDefs.GetFieldDef(FieldNo)->FieldNoReference;
    Place.Offset = To->MemoryOffset;
    Place.Bytes = To->MemoryDataSize;
    Place.Type = Type;
    return Place;
}

// What the platform field refuses to read: a float that is not finite.
bool NumberCarries(const TStoredPlace& Number, const uint8_t* Value) {
    switch (Number.Type) {
        case aftSingle: return std::isfinite(ReadUnaligned<float>(Value));
        case aftDouble: return std::isfinite(ReadUnaligned<double>(Value));
        case aftExtended: return std::isfinite(ReadExtended(Value));
        default: return true;
    }
}

// Text fields: the platform reads up to the first zero (or the whole
// buffer), writes at most Size characters and zeroes the rest; empty text
// is no value. Answers False for no value.
template <typename Char>
size_t TextUnits(const uint8_t* Value, size_t Units) {
    size_t Length = 0;
    while (Length < Units && ReadUnaligned<Char>(Value + Length * sizeof(Char)) != 0) ++Length;
    return Length;
}

// Narrow text is the common case, and every record of a copy asks: the
// terminator is found by memchr instead of a step per character.
template <>
size_t TextUnits<char>(const uint8_t* Value, size_t Units) {
    const void* End = std::memchr(Value, 0, Units);
    return End ? static_cast<size_t>(static_cast<const uint8_t*>(End) - Value) : Units;
}

template <typename Char>
bool CutText(uint8_t* Value, int32_t DataSize, int32_t Size) {
    const auto Units = static_cast<size_t>(DataSize) / sizeof(Char);
    size_t Length = TextUnits<Char>(Value, Units);
    Length = std::min(Length, static_cast<size_t>(Size));
    if (Length == 0) return false;
    std::memset(Value + Length * sizeof(Char), 0, static_cast<size_t>(DataSize) - Length * sizeof(Char));
    return true;
}

class TRecordBufferCopier : public TQVNRecordCopier {
public:
    TRecordBufferCopier(TQVNTable& Source, TQVNTable& Destination, std::vector<TFieldCopy> Fields, int32_t ValueSize)
        : FSource(Source),
          FDestination(Destination),
          FFields(std::move(Fields)),
          FBuffer(static_cast<size_t>(Destination.Handle()->FRecordBufferSize)),
          FValue(static_cast<size_t>(ValueSize)) {}

    bool Accept() override {
        const uint8_t* From = FSource.GetActiveRecordBuffer();
        if (!From) return false;
        TQVNCursor& SourceCursor = *FSource.Handle();
        TQVNCursor& Cursor = *FDestination.Handle();
        uint8_t* To = FBuffer.data();
        FDestination.InitInsertBuffer(To);
        for (const TFieldCopy& Field : FFields) {
            if (Field.Stored.Bytes > 0) {
                const bool Text = Field.Kind == TValueKind::Ansi || Field.Kind == TValueKind::Wide;
                if (!(Text ? CopyStoredText(Field, From, To) : CopyStoredNumber(Field, From, To))) return false;
                continue;
            }
            std::fill(FValue.begin(), FValue.end(), uint8_t{0});
            uint8_t* Value = FValue.data();
            bool HasValue = SourceCursor.GetFieldData(Field.FieldNo, Value, From);
            if (HasValue && !CarryValue(Field, Value, HasValue)) return false;
            Cursor.SetFieldData(Field.FieldNo, HasValue ? Value : nullptr, To);
            if (!HasValue && Field.Required) return false;
        }
        return true;
    }

    void Post() override { FDestination.InsertRecordBuffer(FBuffer.data()); }

    void Cancel() override { FDestination.CancelRecordBuffer(FBuffer.data()); }

private:
    static bool CopyStoredNumber(const TFieldCopy& Field, const uint8_t* From, uint8_t* To) {
        const TStoredPlace& Number = Field.Stored;
        if (GetBufferBit(Number.SourceBit, From)) {
            SetBufferBit(true, Number.Bit, To);
            return !Field.Required;
        }
        const uint8_t* Value = From + Number.SourceOffset;
        if (!NumberCarries(Number, Value)) return false;
        std::memcpy(To + Number.Offset, Value, static_cast<size_t>(Number.Bytes));
        SetBufferBit(false, Number.Bit, To);
        return true;
    }

    // Text is cut where the field path cuts it, in a zeroed copy as wide
    // as the field's.
    bool CopyStoredText(const TFieldCopy& Field, const uint8_t* From, uint8_t* To) {
        const TStoredPlace& Place = Field.Stored;
        bool HasValue = !GetBufferBit(Place.SourceBit, From);
        if (HasValue) {
            std::fill(FValue.begin(), FValue.end(), uint8_t{0});
            uint8_t* Value = FValue.data();
            std::memcpy(Value, From + Place.SourceOffset, static_cast<size_t>(Place.Bytes));
            HasValue = Field.Kind == TValueKind::Ansi ? CutText<char>(Value, Field.DataSize, Field.Size)
                                                      : CutText<char16_t>(Value, Field.DataSize, Field.Size);
        }
        if (HasValue) std::memcpy(To + Place.Offset, FValue.data(), static_cast<size_t>(Place.Bytes));
        SetBufferBit(!HasValue, Place.Bit, To);
        return HasValue || !Field.Required;
    }

    // What the platform field's read and write make of the value; False
    // when they would raise, so the field path logs it as it always has.
    static bool CarryValue(const TFieldCopy& Field, uint8_t* Value, bool& HasValue) {
        switch (Field.Kind) {
            case TValueKind::Integer: return true;
            case TValueKind::Boolean: WriteUnaligned<int16_t>(Value, ReadUnaligned<int16_t>(Value) != 0 ? 1 : 0); return true;
            case TValueKind::Float: return std::isfinite(ReadUnaligned<double>(Value));
            case TValueKind::Currency: {
                const double Scaled = ReadUnaligned<double>(Value) * 10000.0;
                if (!(Scaled >= -9.2233720368547758e18 && Scaled < 9.2233720368547758e18)) return false;
                WriteUnaligned<double>(Value, static_cast<double>(std::llround(Scaled)) / 10000.0);
                return true;
            }
            case TValueKind::Ansi: HasValue = CutText<char>(Value, Field.DataSize, Field.Size); return true;
            case TValueKind::Wide: HasValue = CutText<char16_t>(Value, Field.DataSize, Field.Size); return true;
        }
        return false;
    }

    TQVNTable& FSource;
    TQVNTable& FDestination;
    const std::vector<TFieldCopy> FFields;
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FValue;
};

}  // namespace

std::unique_ptr<TQVNRecordCopier> MakeRecordBufferCopier(TQVNTable& Source, TQVNTable& Destination) {
    TQVNCursor* SourceCursor = Source.Handle();
    TQVNCursor* Cursor = Destination.Handle();
    if (!SourceCursor || !Cursor || !Destination.Active() || !Destination.CanModify()) return nullptr;
    const platform::FieldDefs& Defs = Source.GetFieldDefs();
    const int32_t Count = Defs.Count();
    if (Source.FieldCount() != Count || Destination.FieldCount() != Count ||
        SourceCursor->FVisibleFieldDefs.Count() != Count || Cursor->FVisibleFieldDefs.Count() != Count)
        return nullptr;
    std::vector<TFieldCopy> Fields;
    int32_t ValueSize = 8;
    for (int32_t d = 0; d < Count; ++d) {
        platform::Field& From = Source.Fields(d);
        platform::Field& To = Destination.Fields(d);
        TValueKind Kind;
        if (From.FieldName() != Defs.Items(d).Name || Destination.FindField(From.FieldName()) != &To ||
            From.FieldNo() != d + 1 || To.FieldNo() != d + 1 || From.Calculated() || To.Calculated() ||
            From.DataType() != To.DataType() || From.Size() != To.Size() || To.OnValidate ||
            !ValueKindOf(To.DataType(), Kind))
            return nullptr;
        const TQVNFieldDef& SourceDef = *SourceCursor->FVisibleFieldDefs.GetFieldDef(d);
        const TQVNFieldDef& Def = *Cursor->FVisibleFieldDefs.GetFieldDef(d);
        if (SourceDef.AdvancedFieldType != Def.AdvancedFieldType || SourceDef.MemoryDataSize != Def.MemoryDataSize)
            return nullptr;
        Fields.push_back({d, Kind, To.Size(), To.DataSize(), To.Required() && !To.ReadOnly(),
                          StoredPlace(*SourceCursor, *Cursor, d, Kind)});
        ValueSize = std::max({ValueSize, To.DataSize(), Def.MemoryDataSize});
    }
    return std::make_unique<TRecordBufferCopier>(Source, Destination, std::move(Fields), ValueSize);
}
