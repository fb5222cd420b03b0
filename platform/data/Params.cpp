#include "platform/data/Params.h"

#include <array>

#include "platform/data/Component.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "platform/os/Exception.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"

namespace platform {

namespace {

bool IsNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || IsCp932LeadByte(c);
}

// Bytes of the character at i: two for a CP932 lead byte with a valid
// trail byte, so a quote or colon after a stray lead byte still counts.
size_t CharLength(std::string_view s, size_t i) {
    if (!IsCp932LeadByte(static_cast<unsigned char>(s[i])) || i + 1 >= s.size()) return 1;
    const auto t = static_cast<unsigned char>(s[i + 1]);
    return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC) ? 2 : 1;
}

// The bytes that end a run copied as it is: a quote or a colon. One load
// a byte, as the run is most of the text.
constexpr std::array<bool, 256> kStopBytes = [] {
    std::array<bool, 256> a{};
    a['\''] = a['"'] = a[':'] = true;
    return a;
}();
bool IsStopByte(unsigned char c) { return kStopBytes[c]; }

}  // namespace

void Param::Set(TFieldType type, Variant value) {
    if (dataType_ == ftUnknown) dataType_ = type;
    value_ = std::move(value);
    bound_ = true;
}

void Param::Clear() { value_ = Variant::Null(); }

void Param::SetValue(const Variant& value) { Set(dataType_, value); }

std::string Param::AsString() const {
    if (IsNull()) return {};
    const TVarType t = value_.Type();
    if (t == varOleStr || t == varUString) return Utf16ToCp932(value_.AsWideString());
    if (t >= varString && t <= varString + 31) return value_.AsAnsiString();
    if (t == varBoolean) return value_.AsBoolean() ? "True" : "False";
    if (t == varDouble || t == varSingle || t == varDate || t == varCurrency) return Format("%g", {value_.AsDouble()});
    return std::to_string(value_.AsInt64());
}

std::u16string Param::AsWideString() const {
    const TVarType t = value_.Type();
    if (t == varOleStr || t == varUString) return value_.AsWideString();
    return Cp932ToUtf16(AsString());
}

int64_t Param::AsLargeInt() const {
    if (IsNull()) return 0;
    const TVarType t = value_.Type();
    if (t == varDouble || t == varSingle || t == varDate || t == varCurrency) return static_cast<int64_t>(value_.AsDouble());
    if ((t >= varString && t <= varString + 31) || t == varOleStr || t == varUString) {
        const std::string text = AsString();
        size_t used = 0;
        try {
            const long long v = std::stoll(text, &used);
            if (used == text.size()) return v;
        } catch (const std::exception&) {
        }
        throw EConvertError(Format("'%s' is not a valid integer value", {text}));
    }
    return value_.AsInt64();
}

int32_t Param::AsInteger() const {
    const int64_t v = AsLargeInt();
    if (v < INT32_MIN || v > INT32_MAX) throw ERangeError();
    return static_cast<int32_t>(v);
}

double Param::AsFloat() const {
    if (IsNull()) return 0;
    const TVarType t = value_.Type();
    if (t == varDouble || t == varSingle || t == varDate || t == varCurrency) return value_.AsDouble();
    return static_cast<double>(AsLargeInt());
}

int64_t Param::AsCurrency() const {
    if (value_.Type() == varCurrency) return value_.CurrencyTenThousandths();
    // Rounded as a field reads a currency; a number no currency holds is
    // refused rather than cast out of the integer's range.
    return DoubleToCurrency(AsFloat());
}

bool Param::AsBoolean() const { return !IsNull() && value_.AsBoolean(); }
double Param::AsDateTime() const { return AsFloat(); }

void Param::SetAsString(std::string value) { Set(ftString, Variant::FromString(std::move(value))); }
void Param::SetAsWideString(std::u16string value) { Set(ftWideString, Variant::FromUString(std::move(value))); }
void Param::SetAsInteger(int32_t value) { Set(ftInteger, Variant::FromInteger(value)); }
void Param::SetAsLargeInt(int64_t value) { Set(ftLargeint, Variant::FromInt64(value)); }
void Param::SetAsFloat(double value) { Set(ftFloat, Variant::FromDouble(value)); }
void Param::SetAsCurrency(int64_t value) { Set(ftCurrency, Variant::FromCurrency(value)); }
void Param::SetAsBoolean(bool value) { Set(ftBoolean, Variant::FromBoolean(value)); }
void Param::SetAsDateTime(double value) { Set(ftDateTime, Variant::FromDate(value)); }
void Param::SetAsBlob(std::string bytes) { Set(ftBlob, Variant::FromString(std::move(bytes))); }
void Param::SetAsMemo(std::string text) { Set(ftMemo, Variant::FromString(std::move(text))); }
void Param::SetAsWideMemo(std::u16string text) { Set(ftWideMemo, Variant::FromUString(std::move(text))); }

void Param::AssignField(const Field& field) {
    name_ = field.FieldName();
    dataType_ = field.DataType();
    value_ = field.Value();
    bound_ = true;
}

void Param::Assign(const Param& other) {
    if (&other == this) return;
    name_ = other.name_;
    dataType_ = other.dataType_;
    value_ = other.value_;
    bound_ = other.bound_;
}

Param& Params::Add(const std::string& name, TFieldType dataType) {
    items_.push_back(std::make_unique<Param>(name, dataType));
    return *items_.back();
}

Param& Params::Items(int index) {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
    return *items_[static_cast<size_t>(index)];
}

const Param& Params::Items(int index) const { return const_cast<Params*>(this)->Items(index); }

Param* Params::FindParam(std::string_view name) {
    for (auto& p : items_)
        if (SameName(p->Name(), name)) return p.get();
    return nullptr;
}

Param& Params::ParamByName(std::string_view name) {
    Param* p = FindParam(name);
    if (p == nullptr) DatabaseError(Format("Parameter '%s' not found", {name}), owner_);
    return *p;
}

void Params::Assign(const Params& other) {
    if (&other == this) return;
    items_.clear();
    for (auto& p : other.items_) Add(p->Name()).Assign(*p);
}

void Params::AssignValues(const Params& other) {
    for (auto& p : other.items_)
        if (Param* mine = FindParam(p->Name())) mine->Assign(*p);
}

std::string Params::ParseSQL(std::string_view sql, bool create) {
    // Without a colon there is no marker, and every other byte is copied
    // as it stands: most statements name no parameter.
    if (sql.find(':') == std::string_view::npos) return std::string(sql);
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // Quoted text, to the matching quote or the end of the text.
            // No trail byte is a quote or colon, so the byte search stops
            // where a walk by characters would.
            size_t j = sql.find(c, i + 1);
            if (j == std::string_view::npos) j = sql.size();
            const size_t end = j < sql.size() ? j + 1 : sql.size();
            out.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == ':' && i + 1 < sql.size() && IsNameByte(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            while (j < sql.size() && IsNameByte(static_cast<unsigned char>(sql[j]))) j += CharLength(sql, j);
            const std::string name(sql.substr(i + 1, j - i - 1));
            if (create && FindParam(name) == nullptr) Add(name);
            out += '?';
            i = j;
            continue;
        }
        // Up to the next quote or colon that starts a character, copied at
        // once: a byte at a time, the copy was most of the work. No trail
        // byte is either, so the search goes by bytes.
        size_t j = i + 1;
        while (j < sql.size() && !IsStopByte(static_cast<unsigned char>(sql[j]))) ++j;
        out.append(sql.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace platform
