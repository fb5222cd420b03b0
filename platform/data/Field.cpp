/*
 * Reads and writes one column's value in the active record, converting between its raw buffer form
 * and text, numbers, booleans, dates and variants. The accessors reduce the data type to a Kind,
 * then convert the bytes or hand on to another accessor, ending in GetData and SetData or, for
 * BLOB types, in BlobBytes and SetBlobBytes. These reach the record through the FieldDataSource.
 * While Validate runs its handler, GetData answers from the pending value instead of the record.
 * The typed getters give zero, false or empty text for null, so callers need IsNull to tell null
 * apart.
 */
#include "platform/data/Field.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/DateTime.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"
#include "platform/text/FormatSettings.h"
#include "platform/text/LocaleText.h"

namespace platform {

// Name, type, size, kind and source stay as constructed; the rest goes back to its initial state.
void Field::ResetForReuse(int32_t fieldNo, bool required) {
    displayLabel_.clear();
    fieldNo_ = fieldNo;
    offset_ = 0;
    required_ = required;
    readOnly_ = false;
    // Set directly rather than through SetLookupDataSet, so the source gets no
    // LookupDataSetChanged call during a reset.
    lookupDataSet_ = nullptr;
    KeyFields.clear();
    LookupKeyFields.clear();
    LookupResultField.clear();
    if (OnValidate) OnValidate = nullptr;
    validating_ = nullptr;
    validatingNull_ = false;
}

namespace {


// Groups data types that share a buffer layout and conversion rules, so the accessors switch over
// a few cases. Types without a group, such as ftBytes and ftVarBytes, are Other, which the typed
// accessors refuse through AccessError.
enum class Kind { Ansi, Wide, Int, Bool, Float, Date, Time, DateTime, TimeStamp, Blob, Memo, WideMemo, Other };

Kind KindOf(TFieldType type) {
    switch (type) {
        case ftString:
        case ftFixedChar:
        case ftGuid: return Kind::Ansi;
        case ftWideString:
        case ftFixedWideChar: return Kind::Wide;
        case ftShortint:
        case ftByte:
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftLongWord:
        case ftLargeint: return Kind::Int;
        case ftBoolean: return Kind::Bool;
        case ftFloat:
        case ftCurrency:
        case ftSingle:
        case ftExtended: return Kind::Float;
        case ftDate: return Kind::Date;
        case ftTime: return Kind::Time;
        case ftDateTime: return Kind::DateTime;
        case ftTimeStamp: return Kind::TimeStamp;
        case ftMemo:
        case ftFmtMemo:
        case ftOraClob: return Kind::Memo;
        case ftWideMemo: return Kind::WideMemo;
        case ftBlob:
        case ftGraphic:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftOraBlob: return Kind::Blob;
        default: return Kind::Other;
    }
}

// Width in bytes and signedness, which together fix both how an integer is read and which values
// it can take.
struct IntForm {
    int width;
    bool isSigned;
};

IntForm IntFormOf(TFieldType type) {
    switch (type) {
        case ftShortint: return {1, true};
        case ftByte: return {1, false};
        case ftSmallint: return {2, true};
        case ftWord: return {2, false};
        case ftLongWord: return {4, false};
        case ftLargeint: return {8, true};
        // Covers ftInteger and ftAutoInc. Callers ask only for types of Kind::Int, so other types
        // do not arrive here.
        default: return {4, true};
    }
}

// Copies with memcpy because p need not be aligned for the wider types. Going through the signed
// type of the same width extends the sign: the byte FF reads as -1 for ftShortint and as 255 for
// ftByte.
int64_t ReadInt(const uint8_t* p, IntForm form) {
    switch (form.width) {
        case 1: return form.isSigned ? int64_t{static_cast<int8_t>(p[0])} : int64_t{p[0]};
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return form.isSigned ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return form.isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
        }
        default: {
            int64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
}

// Two signed bytes give bits = 16 and the range -32768 to 32767; two unsigned bytes give 0 to
// 65535.
bool FitsInt(int64_t v, IntForm form) {
    // Must come first: an 8-byte form holds any int64_t, and the shifts below would overflow for
    // 64 bits.
    if (form.width == 8) return true;
    const int bits = form.width * 8;
    if (form.isSigned) return v >= -(int64_t{1} << (bits - 1)) && v < (int64_t{1} << (bits - 1));
    return v >= 0 && v < (int64_t{1} << bits);
}

// The string must hold at least sizeof(T) bytes, as nothing is checked here. Callers look at
// ReadBuffer's result first, which also sizes the string to the field's DataSize.
template <typename T>
T Load(const std::string& bytes) {
    T v;
    std::memcpy(&v, bytes.data(), sizeof v);
    return v;
}

template <typename T>
std::string Store(T v) {
    std::string bytes(sizeof v, '\0');
    std::memcpy(bytes.data(), &v, sizeof v);
    return bytes;
}

constexpr int32_t kTimeStampSize = kSQLTimeStampSize;

std::string TimeStampBytes(double value) {
    std::string bytes(kTimeStampSize, '\0');
    DateTimeToSQLTimeStamp(value, bytes.data());
    return bytes;
}

double TimeStampValue(const std::string& bytes) { return SQLTimeStampToDateTime(bytes.data()); }

// Accepts blanks around the number, one optional sign and decimal digits that fit 64 signed bits.
// On failure out keeps its old value.
bool ParseInt64(std::string_view text, int64_t& out) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.size();
    while (end > i && text[end - 1] == ' ') --end;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == end) return false;
    // The largest magnitude allowed: the negative side reaches one further, 2^63 against 2^63 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so v cannot wrap. With the positive limit and v =
        // 922337203685477580, a next digit 7 passes, while 8 makes (limit - d) / 10 one smaller
        // than v and is refused.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    // Negating in unsigned arithmetic lets a magnitude of 2^63 become the lowest int64_t without
    // signed overflow.
    out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

bool ParseDouble(std::string_view text, double& out) {
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string s(text);
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    while (end && *end == ' ') ++end;
    // The whole text must be used up, so "12x" fails. The finite test refuses "inf" and "nan",
    // which strtod accepts, and numbers too large for a double. out may have been overwritten even
    // when the result is false.
    return end && *end == '\0' && end != s.c_str() && std::isfinite(out);
}

}  // namespace

// DataSize comes from here, and the buffers of GetData and SetData are measured by it, so a change
// must go together with the accessors' layouts. With Size 10, ftString takes 11 bytes and
// ftWideString 22; the terminator is included.
int32_t FieldBufferSize(TFieldType type, int32_t size) {
    switch (KindOf(type)) {
        case Kind::Ansi: return size + 1;
        case Kind::Wide: return (size + 1) * 2;
        case Kind::Int: return IntFormOf(type).width;
        case Kind::Bool: return 2;
        case Kind::Float: return 8;
        case Kind::Date:
        case Kind::Time: return 4;
        case Kind::DateTime: return 8;
        case Kind::TimeStamp: return kTimeStampSize;
        // ftBytes keeps a trailing zero, since the engine hands its byte
        // strings over with one; ftVarBytes has a 16-bit length first.
        default: return type == ftBytes ? size + 1 : type == ftVarBytes ? size + 2 : 0;
    }
}

bool IsBlobFieldType(TFieldType type) {
    const Kind k = KindOf(type);
    return k == Kind::Blob || k == Kind::Memo || k == Kind::WideMemo;
}

Field::Field(FieldDataSource* source, std::string fieldName, TFieldType dataType, int32_t size, TFieldKind kind)
    : source_(source), fieldName_(std::move(fieldName)), dataType_(dataType), size_(size), kind_(kind) {}

void FieldDataSource::DataConvert(const Field& field, const void* source, void* dest, bool toNative) {
    if (field.DataType() != ftVarBytes) {
        std::memcpy(dest, source, static_cast<size_t>(field.DataSize()));
        return;
    }
    // The field's form has a 16-bit length before the bytes; the dataset
    // keeps the bytes followed by zeros up to Size + 1, as the engine's
    // byte strings are kept.
    const auto size = static_cast<size_t>(std::max(field.Size(), 0));
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(dest);
    if (toNative) {
        // The length prefix has its low byte first and is capped at Size, so a larger prefix
        // cannot lead the copy past the buffers. With Size 4, 02 00 41 42 00 00 becomes 41 42 00
        // 00 00.
        const size_t length = std::min<size_t>(size, static_cast<size_t>(in[0] | (in[1] << 8)));
        std::memcpy(out, in + 2, length);
        std::memset(out + length, 0, size + 1 - length);
        return;
    }
    // The dataset's form carries no length, so the first zero byte marks the end, and without one
    // the length is Size. With Size 4, 41 42 00 00 00 becomes 02 00 41 42 00 00.
    const size_t length = static_cast<size_t>(std::find(in, in + size, 0) - in);
    out[0] = static_cast<uint8_t>(length);
    out[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(out + 2, in, length);
    std::memset(out + 2 + length, 0, size - length);
}

namespace {

// The types whose value a dataset keeps in a form other than the field's.
bool HasNativeForm(TFieldType type) { return type == ftTimeStamp || type == ftVarBytes; }

}  // namespace

void Field::SetLookupDataSet(platform::DataSet* dataSet) {
    // Stored before the source is told, so LookupDataSet() already gives the new one inside
    // LookupDataSetChanged.
    lookupDataSet_ = dataSet;
    if (source_ != nullptr) source_->LookupDataSetChanged(*this);
}

// Returns false for null. A null buffer asks only whether there is a value; otherwise the buffer
// must have room for DataSize() bytes.
bool Field::GetData(void* buffer) const {
    if (validating_ != nullptr || validatingNull_) {
        if (validatingNull_) return false;
        if (buffer == nullptr) return true;
        // The pending value is in the dataset's form.
        if (HasNativeForm(dataType_) && source_ != nullptr)
            source_->DataConvert(*this, validating_, buffer, false);
        else
            std::memcpy(buffer, validating_, static_cast<size_t>(DataSize()));
        return true;
    }
    if (source_ == nullptr) return false;
    // Types without a form of their own go straight through, and so does the mere null test, as it
    // has no bytes to convert.
    if (buffer == nullptr || !HasNativeForm(dataType_)) return source_->GetFieldData(*this, buffer);
    // DataSize() is room enough, because the source's form is never larger than the field's.
    std::vector<uint8_t> native(static_cast<size_t>(DataSize()));
    if (!source_->GetFieldData(*this, native.data())) return false;
    source_->DataConvert(*this, native.data(), buffer, false);
    return true;
}

// A null buffer stores null. Otherwise it holds the value in the field's form, which is converted
// into a scratch copy where the dataset keeps another form, so the caller's bytes stay unchanged.
void Field::SetData(const void* buffer) {
    if (source_ == nullptr) DatabaseError(Format("Field '%s' has no dataset", {DisplayName()}));
    if (buffer == nullptr || !HasNativeForm(dataType_)) {
        source_->SetFieldData(*this, buffer);
        return;
    }
    std::vector<uint8_t> native(static_cast<size_t>(DataSize()));
    source_->DataConvert(*this, buffer, native.data(), true);
    source_->SetFieldData(*this, native.data());
}

// The buffer is in the dataset's form, as GetData converts it for the handler, and must stay valid
// until the handler returns. An exception from the handler passes on to the caller.
void Field::Validate(const void* buffer) {
    if (!OnValidate) return;
    // The handler reads the pending value; restore even when it refuses.
    validating_ = buffer;
    // Null needs its own flag, because a null validating_ already means that no validation is
    // running.
    validatingNull_ = buffer == nullptr;
    struct Restore {
        Field& f;
        ~Restore() {
            f.validating_ = nullptr;
            f.validatingNull_ = false;
        }
    } restore{*this};
    OnValidate(*this);
}

// Does not return, which is why accessors can end their switch with it and give no value. Without
// a source the error carries no owner.
void Field::AccessError(const char* typeName) const {
    DatabaseError(Format("Cannot access field '%s' as type %s", {DisplayName(), typeName}),
                  source_ != nullptr ? source_->FieldOwner() : nullptr);
}

// Returns false for null. The bytes are zeroed first, so whatever the source leaves unwritten
// reads as zero.
bool Field::ReadBuffer(std::string& bytes) const {
    bytes.assign(static_cast<size_t>(DataSize()), '\0');
    return GetData(bytes.data());
}

namespace {

// A field's bytes as ReadBuffer gives them: its data size zero-filled, then
// filled by the dataset, one zero after them. The sizes nearly every field
// has stay on the stack: reading a field of each record of a scan must not
// cost an allocation.
class FieldBytes {
public:
    explicit FieldBytes(const Field& field) {
        const int32_t size = field.DataSize();
        // One byte of local_ is kept for the closing zero: a size of 255 still fits, and 256 goes
        // to the heap.
        if (size >= 0 && size < kLocalSize) {
            std::memset(local_, 0, static_cast<size_t>(size) + 1);
            read_ = field.GetData(local_);
            data_ = local_;
        } else {
            heap_.assign(static_cast<size_t>(size), '\0');
            read_ = field.GetData(heap_.data());
            data_ = heap_.c_str();
        }
    }
    // data_ may point into local_ of this very object, so a copy would point into the original.
    FieldBytes(const FieldBytes&) = delete;
    FieldBytes& operator=(const FieldBytes&) = delete;

    bool Read() const { return read_; }
    const char* Data() const { return data_; }
    template <typename T>
    T Load() const {
        T v;
        std::memcpy(&v, data_, sizeof v);
        return v;
    }

private:
    static constexpr int32_t kLocalSize = 256;
    alignas(8) char local_[kLocalSize];
    std::string heap_;
    const char* data_ = nullptr;
    bool read_ = false;
};

}  // namespace

bool Field::IsNull() const {
    // A BLOB counts as null when it is empty, so the two states are not told apart. The test reads
    // the whole value, which makes it costly for large ones.
    if (IsBlob()) return BlobBytes().empty();
    return !GetData(nullptr);
}

void Field::Clear() {
    if (IsBlob()) {
        SetBlobBytes({});
        return;
    }
    SetData(nullptr);
}

std::string Field::BlobBytes() const {
    if (source_ == nullptr) return {};
    // The source takes a non-const Field for writing as well as reading; the cast serves the read
    // mode, which leaves the field alone.
    auto stream = source_->CreateBlobStream(const_cast<Field&>(*this), bmRead);
    std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
    stream->Seek(0, SeekOrigin::Beginning);
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

void Field::SetBlobBytes(std::string_view bytes) {
    if (source_ == nullptr) DatabaseError(Format("Field '%s' has no dataset", {DisplayName()}));
    auto stream = source_->CreateBlobStream(*this, bmWrite);
    // Drops the old value first, since a shorter new one would otherwise leave its tail behind.
    // With empty bytes the BLOB stays at length zero, which IsNull reports as null.
    stream->SetSize(0);
    if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Takes the whole stream from its start, wherever its position was. The bytes are read completely
// before the field is touched, so a read that throws leaves the old value in place.
void Field::LoadFromStream(TStream& stream) {
    if (!IsBlob()) AccessError("BLOB");
    stream.Seek(0, SeekOrigin::Beginning);
    const int64_t size = stream.GetSize();
    // The stream calls take 32-bit counts, so a larger size is refused before any memory is taken
    // for it.
    if (size > std::numeric_limits<int32_t>::max()) throw EIntOverflow();
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    SetBlobBytes(bytes);
}

// Writes at the stream's current position without rewinding or truncating, so several values can
// follow one another. An empty BLOB writes nothing.
void Field::SaveToStream(TStream& stream) {
    if (!IsBlob()) AccessError("BLOB");
    const std::string bytes = BlobBytes();
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

Variant Field::Value() const {
    // Must come first, because the getters below turn null into zero or empty text.
    if (IsNull()) return Variant::Null();
    switch (KindOf(dataType_)) {
        case Kind::Ansi:
        case Kind::Memo:
        case Kind::Blob: return Variant::FromString(AsString());
        case Kind::Wide:
        case Kind::WideMemo: return Variant::FromUString(AsWideString());
        case Kind::Int:
            // Keeps the variant's integer type matched to the column's width and sign; ftInteger
            // and ftAutoInc take the default.
            switch (dataType_) {
                case ftShortint: return Variant::FromShortInt(static_cast<int8_t>(AsLargeInt()));
                case ftByte: return Variant::FromByte(static_cast<uint8_t>(AsLargeInt()));
                case ftSmallint: return Variant::FromSmallint(static_cast<int16_t>(AsLargeInt()));
                case ftWord: return Variant::FromWord(static_cast<uint16_t>(AsLargeInt()));
                case ftLongWord: return Variant::FromLongWord(static_cast<uint32_t>(AsLargeInt()));
                case ftLargeint: return Variant::FromInt64(AsLargeInt());
                default: return Variant::FromInteger(AsInteger());
            }
        case Kind::Bool: return Variant::FromBoolean(AsBoolean());
        case Kind::Float:
            return dataType_ == ftCurrency ? Variant::FromCurrency(AsCurrency()) : Variant::FromDouble(AsFloat());
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime:
        case Kind::TimeStamp: return Variant::FromDate(AsDateTime());
        default: AccessError("Variant");
    }
}

// Picks the setter by the variant's type, and that setter converts to the field's type. A double
// of 3.7 for an ftInteger field goes to SetAsFloat, is rounded to 4 and stored by SetAsLargeInt.
void Field::SetValue(const Variant& value) {
    const TVarType t = value.Type();
    if (t == varEmpty || t == varNull) return Clear();
    if (t == varOleStr || t == varUString) return SetAsWideString(value.AsWideString());
    if (t >= varString && t <= varString + 31) return SetAsString(value.AsAnsiString());
    switch (t) {
        case varBoolean: return SetAsBoolean(value.AsBoolean());
        case varSingle:
        case varDouble: return SetAsFloat(value.AsDouble());
        case varCurrency: return SetAsCurrency(value.CurrencyTenThousandths());
        case varDate: return SetAsDateTime(value.AsDouble());
        case varShortInt:
        case varByte:
        case varSmallint:
        case varWord:
        case varInteger:
        case varLongWord:
        case varInt64: return SetAsLargeInt(value.AsInt64());
        default: AccessError("Variant");
    }
}

std::string Field::AsString() const {
    const Kind k = KindOf(dataType_);
    // Raw bytes with no conversion, so zero bytes within the value are kept.
    if (k == Kind::Memo || k == Kind::Blob) return BlobBytes();
    // AsWideString reads these two kinds itself and calls back here for the others, so the two
    // methods do not chase each other endlessly. SetAsString and SetAsWideString divide the work
    // the same way.
    if (k == Kind::WideMemo || k == Kind::Wide) return Utf16ToCp932(AsWideString());
    if (k == Kind::Other) AccessError("String");
    // Settles null for the cases below. Currency and the date kinds then read the buffer again
    // through their own getters.
    const FieldBytes bytes(*this);
    if (!bytes.Read()) return {};
    const FormatSettings& fs = JapaneseFormatSettings();
    switch (k) {
        // Ends at the first zero byte, which FieldBytes guarantees to exist even when the value
        // fills the buffer.
        case Kind::Ansi: return std::string(bytes.Data());
        case Kind::Int: return std::to_string(ReadInt(reinterpret_cast<const uint8_t*>(bytes.Data()), IntFormOf(dataType_)));
        case Kind::Bool: return bytes.Load<int16_t>() != 0 ? "True" : "False";
        case Kind::Float:
            return dataType_ == ftCurrency ? CurrToStr(AsCurrency(), fs) : Format("%g", {bytes.Load<double>()}, fs);
        case Kind::Date: return DateToStr(AsDateTime(), fs);
        case Kind::Time: return TimeToStr(AsDateTime(), fs);
        // DateTime and TimeStamp are what remains here.
        default: return DateTimeToStr(AsDateTime(), fs);
    }
}

void Field::SetAsString(std::string_view text) {
    const Kind k = KindOf(dataType_);
    const FormatSettings& fs = JapaneseFormatSettings();
    switch (k) {
        case Kind::Memo:
        case Kind::Blob: return SetBlobBytes(text);
        case Kind::Wide:
        case Kind::WideMemo: return SetAsWideString(Cp932ToUtf16(text));
        case Kind::Ansi: {
            // Empty text becomes null, so an 8-bit string field does not store an empty string
            // through this method.
            if (text.empty()) return SetData(nullptr);
            // Longer text is cut to the field's size, never past its buffer.
            // A short field's bytes are made on the stack: a row of inserts
            // writes one per field.
            const auto dataSize = static_cast<size_t>(DataSize());
            // With Size 10 and 14 bytes of text, 10 are copied and the eleventh byte of the buffer
            // stays zero as the terminator.
            const size_t length = std::min({text.size(), static_cast<size_t>(size_), dataSize});
            constexpr size_t kStackBytes = 256;
            if (dataSize <= kStackBytes) {
                char bytes[kStackBytes];
                std::memcpy(bytes, text.data(), length);
                std::memset(bytes + length, 0, dataSize - length);
                return SetData(bytes);
            }
            std::string bytes(dataSize, '\0');
            std::memcpy(bytes.data(), text.data(), length);
            return SetData(bytes.data());
        }
        default: break;
    }
    // Comes before any parsing, so empty text clears a number, boolean or date instead of raising
    // a conversion error.
    if (text.empty()) return SetData(nullptr);
    switch (k) {
        case Kind::Int: {
            int64_t v;
            if (!ParseInt64(text, v)) throw EConvertError(Format("'%s' is not a valid integer value", {text}));
            return SetAsLargeInt(v);
        }
        case Kind::Bool:
            if (SameName(text, "True")) return SetAsBoolean(true);
            if (SameName(text, "False")) return SetAsBoolean(false);
            throw EConvertError(Format("'%s' is not a valid boolean value", {text}));
        case Kind::Float: {
            // Currency text is parsed into whole ten-thousandths: "1.25" gives 12500, which
            // SetAsCurrency turns back into 1.25 for the buffer.
            if (dataType_ == ftCurrency) {
                int64_t c;
                if (!TryStrToCurr(text, c, fs)) throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
                return SetAsCurrency(c);
            }
            double v;
            if (!ParseDouble(text, v)) throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
            return SetAsFloat(v);
        }
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime:
        case Kind::TimeStamp: {
            TDateTime v = 0;
            // The parser follows the kind, so a date field expects a date alone and a time field a
            // time alone, in the Japanese format settings.
            const bool ok = k == Kind::Date   ? TryStrToDate(text, v, fs)
                            : k == Kind::Time ? TryStrToTime(text, v, fs)
                                              : TryStrToDateTime(text, v, fs);
            if (!ok) throw EConvertError(Format("'%s' is not a valid date and time", {text}));
            return SetAsDateTime(v);
        }
        default: AccessError("String");
    }
}

std::u16string Field::AsWideString() const {
    const Kind k = KindOf(dataType_);
    if (k == Kind::WideMemo) {
        const std::string bytes = BlobBytes();
        // Counts whole 16-bit units; an odd last byte is left out.
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return text;
    }
    if (k != Kind::Wide) return Cp932ToUtf16(AsString());
    std::string bytes;
    if (!ReadBuffer(bytes)) return {};
    std::u16string text;
    // Stops at the first zero unit or at the end of the buffer, whichever comes first.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t c;
        std::memcpy(&c, bytes.data() + i, 2);
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

void Field::SetAsWideString(std::u16string_view text) {
    const Kind k = KindOf(dataType_);
    // Stored as plain 16-bit units without a terminator, since the BLOB's length already gives the
    // text's length.
    if (k == Kind::WideMemo)
        return SetBlobBytes(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    if (k != Kind::Wide) return SetAsString(Utf16ToCp932(text));
    if (text.empty()) return SetData(nullptr);
    std::string bytes(static_cast<size_t>(DataSize()), '\0');
    // Cuts at Size units. With Size 5 the buffer has 12 bytes, so a text of 8 units copies 10 and
    // leaves the last two zero as the terminator.
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), static_cast<size_t>(size_)) * 2);
    SetData(bytes.data());
}

int64_t Field::AsLargeInt() const {
    switch (KindOf(dataType_)) {
        case Kind::Int: {
            const FieldBytes bytes(*this);
            if (!bytes.Read()) return 0;
            return ReadInt(reinterpret_cast<const uint8_t*>(bytes.Data()), IntFormOf(dataType_));
        }
        case Kind::Float: {
            const double v = AsFloat();
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too. The upper bound is 2^63 and excluded, as a double cannot hold 2^63 - 1 exactly.
            if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) throw ERangeError();
            // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
            return std::llround(v);
        }
        case Kind::Ansi:
        case Kind::Wide: {
            const std::string text = AsString();
            int64_t v = 0;
            // A null text field also arrives here as empty text and gives 0.
            if (text.empty()) return 0;
            if (!ParseInt64(text, v)) throw EConvertError(Format("'%s' is not a valid integer value", {text}));
            return v;
        }
        default: AccessError("Integer");
    }
}

// Narrows with a check instead of cutting bits off: an ftLongWord value of 3000000000 raises
// ERangeError, though AsLargeInt returns it.
int32_t Field::AsInteger() const {
    const int64_t v = AsLargeInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) throw ERangeError();
    return static_cast<int32_t>(v);
}

void Field::SetAsLargeInt(int64_t value) {
    switch (KindOf(dataType_)) {
        case Kind::Int: {
            const IntForm form = IntFormOf(dataType_);
            // The test must precede the copy, because a narrow field keeps just the low bytes:
            // 70000 in an ftWord field would otherwise be stored as 4464.
            if (!FitsInt(value, form))
                DatabaseError(Format("%d is not a valid value for field '%s'", {static_cast<long long>(value), DisplayName()}),
                              source_ != nullptr ? source_->FieldOwner() : nullptr);
            // Filled to eight bytes whatever the width, with the value in the leading ones: 300 in
            // a 2-byte field is 2C 01.
            uint8_t bytes[8];
            std::memcpy(bytes, &value, 8);  // little-endian: the low bytes lead
            return SetData(bytes);
        }
        case Kind::Float: return SetAsFloat(static_cast<double>(value));
        case Kind::Ansi:
        case Kind::Wide:
        case Kind::Memo:
        case Kind::WideMemo: return SetAsString(std::to_string(value));
        default: AccessError("Integer");
    }
}

void Field::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

double Field::AsFloat() const {
    switch (KindOf(dataType_)) {
        case Kind::Float: {
            const FieldBytes bytes(*this);
            return bytes.Read() ? bytes.Load<double>() : 0;
        }
        case Kind::Int: return static_cast<double>(AsLargeInt());
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime:
        case Kind::TimeStamp: return AsDateTime();
        case Kind::Ansi:
        case Kind::Wide: {
            const std::string text = AsString();
            double v = 0;
            if (text.empty()) return 0;
            if (!ParseDouble(text, v)) throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
            return v;
        }
        default: AccessError("Float");
    }
}

void Field::SetAsFloat(double value) {
    switch (KindOf(dataType_)) {
        case Kind::Float: {
            // The buffer takes finite values only; infinity and NaN are refused here, before
            // anything is stored.
            if (!std::isfinite(value)) throw EInvalidOp();
            const std::string bytes = Store(value);
            return SetData(bytes.data());
        }
        case Kind::Int:
            if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)) throw ERangeError();
            // The column's own range is checked after rounding, so 255.6 for an ftByte field
            // becomes 256 and is refused.
            return SetAsLargeInt(std::llround(value));
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime:
        case Kind::TimeStamp: return SetAsDateTime(value);
        case Kind::Ansi:
        case Kind::Wide: return SetAsString(Format("%g", {value}));
        default: AccessError("Float");
    }
}

// Goes through AsFloat, so it works for whatever kinds AsFloat can read, text and integers
// included.
int64_t Field::AsCurrency() const { return DoubleToCurrency(AsFloat()); }

// 12345 becomes 1.2345, which SetAsFloat then converts to the field's type; an integer field given
// 15000 gets 1.5 and stores 2.
void Field::SetAsCurrency(int64_t tenThousandths) { SetAsFloat(static_cast<double>(tenThousandths) / 10000.0); }

bool Field::AsBoolean() const {
    std::string bytes;
    switch (KindOf(dataType_)) {
        // Any nonzero 16-bit value counts as true, while null gives false.
        case Kind::Bool: return ReadBuffer(bytes) && Load<int16_t>(bytes) != 0;
        case Kind::Ansi:
        case Kind::Wide: {
            const std::string text = AsString();
            if (text.empty()) return false;
            if (SameName(text, "True")) return true;
            if (SameName(text, "False")) return false;
            throw EConvertError(Format("'%s' is not a valid boolean value", {text}));
        }
        default: AccessError("Boolean");
    }
}

void Field::SetAsBoolean(bool value) {
    switch (KindOf(dataType_)) {
        case Kind::Bool: {
            // The variable must be 16 bits wide, to match the two bytes of the Boolean buffer
            // form.
            const int16_t v = value ? 1 : 0;
            return SetData(&v);
        }
        case Kind::Ansi:
        case Kind::Wide: return SetAsString(value ? "True" : "False");
        default: AccessError("Boolean");
    }
}

// Returns days with the time of day as the fraction. Null gives 0, which is also a valid date
// value.
double Field::AsDateTime() const {
    std::string bytes;
    switch (KindOf(dataType_)) {
        // The buffer counts days from another origin, and kDateDelta is the distance: a stored day
        // equal to kDateDelta reads as 0.
        case Kind::Date: return ReadBuffer(bytes) ? static_cast<double>(Load<int32_t>(bytes)) - kDateDelta : 0;
        // 21600000 milliseconds, six hours, reads as 0.25.
        case Kind::Time: return ReadBuffer(bytes) ? Load<int32_t>(bytes) / static_cast<double>(kMSecsPerDay) : 0;
        case Kind::DateTime: return ReadBuffer(bytes) ? Load<double>(bytes) / kMSecsPerDay - kDateDelta : 0;
        case Kind::TimeStamp: return ReadBuffer(bytes) ? TimeStampValue(bytes) : 0;
        case Kind::Ansi:
        case Kind::Wide: {
            const std::string text = AsString();
            TDateTime v = 0;
            if (text.empty()) return 0;
            if (!TryStrToDateTime(text, v, JapaneseFormatSettings()))
                throw EConvertError(Format("'%s' is not a valid date and time", {text}));
            return v;
        }
        default: AccessError("DateTime");
    }
}

void Field::SetAsDateTime(double value) {
    // Ahead of the switch, so text fields do not get infinity or NaN formatted as a date either.
    if (!std::isfinite(value)) throw EInvalidOp();
    std::string bytes;
    switch (KindOf(dataType_)) {
        case Kind::Date: {
            // Drops the time of day. The stored day numbers start at 1, so earlier dates raise
            // ERangeError, as do days beyond 32 bits.
            const double day = std::trunc(value) + kDateDelta;
            if (day < 1 || day > std::numeric_limits<int32_t>::max()) throw ERangeError();
            bytes = Store(static_cast<int32_t>(day));
            break;
        }
        case Kind::Time: {
            // Drops the days and takes the fraction without its sign, so -1.25 and 1.25 both store
            // six hours.
            double frac = std::fabs(value - std::trunc(value));
            // Rounding can reach a full day: 0.999999999 gives 86400000, which the remainder turns
            // into 0, midnight, keeping the value below one day.
            bytes = Store(static_cast<int32_t>(std::llround(frac * kMSecsPerDay) % 86400000));
            break;
        }
        // The reverse of the reading in AsDateTime: shift to the buffer's origin first, then scale
        // to milliseconds.
        case Kind::DateTime: bytes = Store((value + kDateDelta) * kMSecsPerDay); break;
        case Kind::TimeStamp: bytes = TimeStampBytes(value); break;
        case Kind::Ansi:
        case Kind::Wide: return SetAsString(DateTimeToStr(value, JapaneseFormatSettings()));
        default: AccessError("DateTime");
    }
    SetData(bytes.data());
}

}  // namespace platform
