// The conversion matrix between base types and the promotion tables.
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNUtils.h"
#include "db/foundation/QVNVariant.h"
#include "db/foundation/QVNVariantBuffers.h"
#include "platform/text/Cp932.h"
#include "platform/text/Format.h"
#include "platform/text/LocaleText.h"

using platform::FormatSettings;
using platform::TDateTime;

namespace {

// Converters switch on the source's group and not on its exact type, so a new base type works once
// GroupOf maps it, provided it is read like the others of its group.
enum class TGroup { Text8, Text16, Integer, Float, Date, Time, DateTime, Logical, Currency, None };

TGroup GroupOf(TQVNBaseFieldType T) {
    switch (T) {
        case bftChar:
        case bftVarchar:
        case bftClob: return TGroup::Text8;
        case bftWideChar:
        case bftWideVarchar:
        case bftWideClob: return TGroup::Text16;
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32: return TGroup::Integer;
        case bftSingle:
        case bftDouble:
        case bftExtended: return TGroup::Float;
        case bftDate: return TGroup::Date;
        case bftTime: return TGroup::Time;
        case bftDateTime: return TGroup::DateTime;
        case bftLogical: return TGroup::Logical;
        case bftCurrency: return TGroup::Currency;
        // bftBlob ends here with the types not listed. As a source such a type is refused by
        // IsSupportedPair; as a target bftBlob gets through because it is tested there by type,
        // ahead of the group.
        default: return TGroup::None;
    }
}

bool IsTextGroup(TGroup G) { return G == TGroup::Text8 || G == TGroup::Text16; }

// Decides by groups alone whether a conversion is attempted; the value itself may still fail
// later. The converters lean on this: DateTimeFor has no case for Logical or Currency because
// those pairs are refused here.
bool IsSupportedPair(TQVNBaseFieldType Source, TQVNBaseFieldType Dest) {
    const TGroup s = GroupOf(Source);
    const TGroup d = GroupOf(Dest);
    if (s == TGroup::None) return false;
    // Must come before the next line, which would refuse bftBlob because its own group is None.
    // Texts, Clobs included, are the sources a Blob takes.
    if (Dest == bftBlob) return IsTextGroup(s);
    // Clobs belong to the text groups, so as targets they need to be refused by name; as sources
    // they pass.
    if (d == TGroup::None || Dest == bftClob || Dest == bftWideClob) return false;
    const bool dateTarget = d == TGroup::Date || d == TGroup::Time || d == TGroup::DateTime;
    if (s == TGroup::Logical) return !dateTarget && d != TGroup::Currency;
    if (s == TGroup::Currency) return !dateTarget;
    return true;
}

// The source decoded once; each target reads the field of its group.
struct TSource {
    // Kept beside the group because two rules depend on the exact type: which texts may hold SQL
    // date forms (ParseDateText) and which may hold 64-bit integers (IntegerFor).
    TQVNBaseFieldType Type;
    TGroup Group;
    std::string Ansi;
    std::u16string Wide;
    int64_t Int = 0;
    // Serves the Currency group too, as the amount itself and not as ten-thousandths.
    long double Float = 0;
    // A Date source fills just the first half and a Time source just the second; the other half
    // stays 0, which is not a marker for "no value". Look at Group before reading either half.
    TQVNDateTime DateTime{0, 0};
    int16_t Logical = 0;
};

// The type decides how the bytes widen to 64 bits: the byte 0xFF gives -1 as bftSignedInt8 and 255
// as bftUnsignedInt8. The default reads eight bytes, so pass integer types alone.
int64_t ReadInteger(TQVNBaseFieldType T, const void* P) {
    switch (T) {
        case bftSignedInt8: return ReadUnaligned<int8_t>(P);
        case bftSignedInt16: return ReadUnaligned<int16_t>(P);
        case bftSignedInt32: return ReadUnaligned<int32_t>(P);
        case bftUnsignedInt8: return ReadUnaligned<uint8_t>(P);
        case bftUnsignedInt16: return ReadUnaligned<uint16_t>(P);
        case bftUnsignedInt32: return ReadUnaligned<uint32_t>(P);
        default: return ReadUnaligned<int64_t>(P);
    }
}

long double ReadFloat(TQVNBaseFieldType T, const void* P) {
    if (T == bftSingle) return ReadUnaligned<float>(P);
    if (T == bftExtended) return ReadExtended(P);
    return ReadUnaligned<double>(P);
}

// Reads the raw value once into the field of its group. Texts are copied into strings owned by the
// result, so it stays valid after the source buffer and the local fixed-width bytes are gone.
TSource Decode(const void* Source, int32_t Size, TQVNBaseFieldType T) {
    TSource s{T, GroupOf(T), {}, {}};
    // A known size below the type's width is all there is to read.
    const TFixedValueBytes fixed(Source, Size, T);
    const void* p = fixed.Data();
    // A Clob has no terminator: its size is its length.
    const int64_t bound = (T == bftClob || T == bftWideClob) ? std::max(Size, 0) : Size;
    // For a Clob a negative size has become 0 by now, an empty text; for the other texts the size
    // is handed on as it came.
    switch (s.Group) {
        case TGroup::Text8: s.Ansi = AnsiTextOf(p, bound); break;
        case TGroup::Text16: s.Wide = WideTextOf(p, bound); break;
        case TGroup::Integer: s.Int = ReadInteger(T, p); break;
        case TGroup::Float:
        // A Currency value is stored as a double, so it is read as one.
        case TGroup::Currency: s.Float = ReadFloat(T == bftCurrency ? bftDouble : T, p); break;
        case TGroup::Date: s.DateTime.Date = ReadUnaligned<int32_t>(p); break;
        case TGroup::Time: s.DateTime.Time = ReadUnaligned<int32_t>(p); break;
        case TGroup::DateTime: s.DateTime = ReadQVNDateTime(p); break;
        case TGroup::Logical: s.Logical = ReadUnaligned<int16_t>(p); break;
        case TGroup::None: break;
    }
    return s;
}

// Being noreturn, it can close a function that returns a value, after a switch whose cases all
// return. ConvertTypedValue turns the failure into cast error 30051, so this message is not the
// one its caller sees.
[[noreturn]] void Fail() { throw platform::EConvertError("conversion failed"); }

// ---- texts ----

std::string TextOf(const TSource& S) { return S.Group == TGroup::Text16 ? platform::Utf16ToCp932(S.Wide) : S.Ansi; }

// Strips spaces and nothing else: a tab or a line break stays and makes ParseFloat fail.
std::string_view TrimBlanks(std::string_view T) {
    while (!T.empty() && T.front() == ' ') T.remove_prefix(1);
    while (!T.empty() && T.back() == ' ') T.remove_suffix(1);
    return T;
}

// Accepts leading blanks but no trailing ones: " 12" gives 12, "12 " fails. Wide64 lifts the
// 32-bit limit on the result.
int64_t ParseInteger(std::string_view Text, bool Wide64) {
    while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
    // std::from_chars reads a minus sign but not a plus sign, so the plus has to go first.
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    // std::from_chars stops quietly at the first character it can't use, so the end must be
    // compared too: "12.5" would otherwise read as 12. Digits beyond 64 bits come back in ec.
    if (Text.empty() || ec != std::errc() || end != Text.data() + Text.size()) Fail();
    // Signed 32-bit limits hold for unsigned targets too: the text "3000000000" fails for
    // bftUnsignedInt32. Narrower targets get no check of their own, here or in IntegerBytes.
    if (!Wide64 && (v < INT32_MIN || v > INT32_MAX)) Fail();
    return v;
}

// "." whatever the settings: stored texts must read the same everywhere.
long double ParseFloat(std::string_view Text) {
    Text = TrimBlanks(Text);
    const bool negative = !Text.empty() && Text.front() == '-';
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) Text.remove_prefix(1);
    // std::from_chars would also take "inf", "nan" and a minus sign of its own. Asking for a digit
    // or a point first keeps those out, and "+-1" with them.
    if (Text.empty() || !(std::isdigit(static_cast<unsigned char>(Text.front())) || Text.front() == '.')) Fail();
    long double v = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    if (ec != std::errc() || end != Text.data() + Text.size()) Fail();
    // The sign was taken off before parsing, so it is put back here: "-1.5e3" is read as 1500 and
    // returned as -1500.
    return negative ? -v : v;
}

std::string FloatText(long double V, const FormatSettings& Fs) { return platform::Format("%g", {V}, Fs); }

// A currency amount is a whole number of ten-thousandths in 64 bits. Its
// ends are no doubles: the nearest, +-922337203685477.625, lie outside, so
// the range is checked on the rounded ten-thousandths, before they become an
// integer (NaN and infinities fail there too).
bool CheckedTenThousandths(long double V, int64_t& Out) {
    // Rounds to the nearest unit, halves away from zero: 1.23456 becomes 12345.6 and then 12346
    // units, that is 1.2346.
    const long double units = std::round(V * 10000);
    // The upper bound is exclusive because 2^63 itself doesn't fit int64_t, while -2^63 does. On
    // failure Out is left as it was.
    if (!(units >= -0x1p63L && units < 0x1p63L)) return false;
    Out = static_cast<int64_t>(units);
    return true;
}

bool InCurrencyRange(long double V) {
    int64_t units = 0;
    return CheckedTenThousandths(V, units);
}

std::string CurrencyText(long double V, const FormatSettings& Fs) {
    int64_t units = 0;
    // A Currency source can be out of range even here: Decode takes whatever double is stored, and
    // ConvertCell copies Currency to Currency unchecked.
    if (!CheckedTenThousandths(V, units)) Fail();
    return platform::CurrToStr(units, Fs);
}

// Null values become an empty text. For a Time that means 0, so midnight gives an empty text as
// well; a DateTime is empty just when both halves are null, and one with a time but no date is
// still formatted.
std::string DateTimeText(const TSource& S, const FormatSettings& Fs) {
    const TQVNDateTime& dt = S.DateTime;
    switch (S.Group) {
        case TGroup::Date: return dt.Date == kQVNNullDate ? "" : platform::DateToStr(QVNDateToDateTime(dt.Date), Fs);
        case TGroup::Time: return dt.Time == 0 ? "" : platform::TimeToStr(QVNTimeToDateTime(dt.Time), Fs);
        default:
            return dt.Date == kQVNNullDate && dt.Time == 0 ? ""
                                                           : platform::DateTimeToStr(QVNDateTimeToDateTime(dt), Fs);
    }
}

// The one place where a source becomes 8-bit text; WideTextFor builds on it for sources that are
// not UTF-16. The default case stands for the three date groups.
std::string AnsiTextFor(const TSource& S, const FormatSettings& Fs) {
    switch (S.Group) {
        case TGroup::Text8:
        case TGroup::Text16: return TextOf(S);
        case TGroup::Integer: return std::to_string(S.Int);
        case TGroup::Float: return FloatText(S.Float, Fs);
        case TGroup::Currency: return CurrencyText(S.Float, Fs);
        case TGroup::Logical: return S.Logical != 0 ? "True" : "False";
        default: return DateTimeText(S, Fs);
    }
}

// ---- numbers ----

// Trunc into the 64-bit range; NaN, infinities and values beyond it fail.
int64_t TruncChecked(long double V) {
    // Cuts toward zero: 2.7 gives 2 and -2.7 gives -2. The test below is written as a negated "in
    // range" because a NaN compares false with everything and so fails.
    const long double t = std::trunc(V);
    if (!(t >= -0x1p63L && t < 0x1p63L)) Fail();
    return static_cast<int64_t>(t);
}

// Days plus the fraction of a day: day 10 with 21600000 ms (six hours) gives 10.25. A null date
// counts as day 0, so that a bare time yields its fraction alone.
long double FloatOfDateTime(const TQVNDateTime& Dt) {
    return (Dt.Date == kQVNNullDate ? 0.0L : Dt.Date) + static_cast<long double>(Dt.Time) / platform::kMSecsPerDay;
}

// Yields 64 bits for every integer target; IntegerBytes then cuts to the width. Dates give their
// day number, times their milliseconds, and a DateTime its day with the time dropped.
int64_t IntegerFor(const TSource& S, TQVNBaseFieldType Dest) {
    switch (S.Group) {
        case TGroup::Text8:
        case TGroup::Text16:
            // Only 8-bit and UTF-16 strings parse 64-bit texts; Clobs always 32-bit.
            return ParseInteger(TextOf(S), Dest == bftSignedInt64 && S.Type != bftClob && S.Type != bftWideClob);
        case TGroup::Integer: return S.Int;
        case TGroup::Float:
        case TGroup::Currency: return TruncChecked(S.Float);
        case TGroup::Date: return S.DateTime.Date;
        case TGroup::Time: return S.DateTime.Time;
        case TGroup::DateTime: return S.DateTime.Date;
        case TGroup::Logical: return S.Logical != 0 ? 1 : 0;
        case TGroup::None: break;
    }
    // Reached just for group None, which IsSupportedPair has already refused.
    Fail();
}

// A Date or Time gives its raw stored number; a DateTime goes through FloatOfDateTime to hold both
// halves. CurrencyFor uses this too, for sources other than texts and DateTimes.
long double FloatFor(const TSource& S) {
    switch (S.Group) {
        case TGroup::Text8:
        case TGroup::Text16: return ParseFloat(TextOf(S));
        case TGroup::Integer: return static_cast<long double>(S.Int);
        case TGroup::Float:
        case TGroup::Currency: return S.Float;
        case TGroup::Date: return S.DateTime.Date;
        case TGroup::Time: return S.DateTime.Time;
        case TGroup::DateTime: return FloatOfDateTime(S.DateTime);
        case TGroup::Logical: return S.Logical != 0 ? 1 : 0;
        case TGroup::None: break;
    }
    Fail();
}

// The stored double must itself lie in the currency range, so that every
// Currency a conversion makes converts on (to text, for one): the largest
// amounts round to the double 922337203685477.625, which lies beyond it.
double CurrencyFor(const TSource& S, const FormatSettings& Fs) {
    int64_t units = 0;
    double result = 0;
    switch (S.Group) {
        case TGroup::Text8:
        case TGroup::Text16:
            // Texts are read by the settings here, unlike in ParseFloat, and arrive as whole
            // ten-thousandths.
            if (!platform::TryStrToCurr(TextOf(S), units, Fs)) Fail();
            result = static_cast<double>(units) / 10000.0;
            break;
        case TGroup::DateTime:
            // Through the currency type: rounded to four decimals, inside its range.
            if (!CheckedTenThousandths(FloatOfDateTime(S.DateTime), units)) Fail();
            result = static_cast<double>(units) / 10000.0;
            break;
        // These values are checked for range but not rounded to four decimals: the double 0.123456
        // is stored as it is.
        default: {
            const long double v = FloatFor(S);
            if (!InCurrencyRange(v)) Fail();
            result = static_cast<double>(v);
            break;
        }
    }
    // Narrowing can push an amount out of range: 922337203685477.5807 is 2^63 - 1 units and passes
    // as such, but becomes the double 922337203685477.625, whose 9223372036854776250 units lie
    // above the limit.
    if (!InCurrencyRange(result)) Fail();
    return result;
}

// A text that is neither "1" nor "true" in some letter case is false and not an error: "yes", "2",
// " 1" and the empty text all give false.
bool LogicalFor(const TSource& S) {
    switch (S.Group) {
        case TGroup::Text8:
        case TGroup::Text16: {
            std::string t = TextOf(S);
            // Folds byte by byte, which may change the second byte of a CP932 character. That does
            // no harm, as the result is just compared with two ASCII words.
            for (char& c : t)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            return t == "1" || t == "TRUE";
        }
        case TGroup::Integer: return S.Int != 0;
        case TGroup::Float:
        case TGroup::Currency: return S.Float != 0;
        case TGroup::Date: return S.DateTime.Date != kQVNNullDate;
        case TGroup::Time: return S.DateTime.Time != 0;
        case TGroup::DateTime: return !(S.DateTime.Date == kQVNNullDate && S.DateTime.Time == 0);
        case TGroup::Logical: return S.Logical != 0;
        case TGroup::None: break;
    }
    Fail();
}

// ---- dates ----

TDateTime ParseDateText(const TSource& S, TQVNBaseFieldType Dest, const FormatSettings& Fs) {
    const std::string text = TextOf(S);
    TDateTime v = 0;
    // Only 8-bit strings know the SQL forms; the rest go by the settings alone.
    const bool sqlForms = S.Type == bftChar || S.Type == bftVarchar;
    // SQL forms are tried before the settings, so a text that fits both is read as SQL. A failed
    // attempt moves on to the next one, and Fail is reached when none fits.
    if (Dest == bftTime) {
        if ((sqlForms && TryParseSQLTime(text, v)) || platform::TryStrToTime(text, v, Fs)) return v;
    } else {
        // For bftDate a full timestamp is accepted too; DateTimeFor then keeps the date.
        if (sqlForms && (TryParseSQLTimestamp(text, v) || TryParseSQLDate(text, v))) return v;
        if (Dest == bftDate ? platform::TryStrToDate(text, v, Fs) : platform::TryStrToDateTime(text, v, Fs)) return v;
    }
    Fail();
}

// Just the half that Dest needs is meaningful: ConvertCell reads Date for bftDate, Time for
// bftTime and both for bftDateTime. Some cases leave a by-product in the other half, so don't rely
// on it.
TQVNDateTime DateTimeFor(const TSource& S, TQVNBaseFieldType Dest, const FormatSettings& Fs) {
    constexpr int64_t kDay = platform::kMSecsPerDay;
    switch (S.Group) {
        case TGroup::Text8:
        case TGroup::Text16: {
            const TDateTime v = ParseDateText(S, Dest, Fs);
            if (Dest == bftDate) return {DateTimeToQVNDate(v), 0};
            if (Dest == bftTime) return {0, DateTimeToQVNTime(v)};
            return DateTimeToQVNDateTime(v);
        }
        case TGroup::Integer:
            // The number is the day, or the milliseconds for bftTime. The casts through uint32_t
            // keep the low 32 bits: 4294967297 becomes 1.
            return {static_cast<int32_t>(static_cast<uint32_t>(S.Int)),
                    Dest == bftTime ? static_cast<int32_t>(static_cast<uint32_t>(S.Int)) : 0};
        case TGroup::Float: {
            const int64_t whole = TruncChecked(S.Float);
            // For a time the whole part counts as milliseconds, wrapped at one day: 86400001.9
            // gives 1.
            if (Dest == bftTime) return {0, static_cast<int32_t>(static_cast<uint32_t>(whole % kDay))};
            // For dates the whole part is the day and the fraction the time of day: 1.75 gives day
            // 1 and 0.75 * 86400000 = 64800000 ms.
            const int64_t ms = TruncChecked((S.Float - std::trunc(S.Float)) * kDay);
            return {static_cast<int32_t>(static_cast<uint32_t>(whole)), static_cast<int32_t>(ms)};
        }
        case TGroup::Date:
            // Going to a time, the day number is reused as milliseconds: day 738000 becomes 738000
            // ms, or 00:12:18.
            return {S.DateTime.Date, Dest == bftTime ? static_cast<int32_t>(S.DateTime.Date % kDay) : 0};
        case TGroup::Time:
            // A DateTime gets a null date beside the time; a Date gets the milliseconds as its day
            // number.
            return {Dest == bftDateTime ? kQVNNullDate : S.DateTime.Time, S.DateTime.Time};
        case TGroup::DateTime: return S.DateTime;
        default: break;
    }
    Fail();
}

// ---- targets ----

std::vector<uint8_t> Bytes(const void* P, size_t N) {
    const auto* b = static_cast<const uint8_t*>(P);
    return {b, b + N};
}

// The extra byte is the terminator that c_str() guarantees, so "AB" takes three bytes and an empty
// text one.
std::vector<uint8_t> AnsiBytes(const std::string& Text) { return Bytes(Text.c_str(), Text.size() + 1); }

std::vector<uint8_t> WideBytes(const std::u16string& Text) {
    // Zero-filled with one unit to spare, which remains as the terminator: "AB" takes six bytes.
    std::vector<uint8_t> out((Text.size() + 1) * 2, 0);
    for (size_t i = 0; i < Text.size(); ++i) WriteUnaligned<char16_t>(out.data() + 2 * i, Text[i]);
    return out;
}

std::u16string WideTextFor(const TSource& S, const FormatSettings& Fs) {
    // UTF-16 sources skip the way through CP932, which would lose characters that code page lacks.
    return S.Group == TGroup::Text16 ? S.Wide : platform::Cp932ToUtf16(AnsiTextFor(S, Fs));
}

// The size of the result is the size of T, so the argument must have exactly the target's stored
// type.
template <typename T>
std::vector<uint8_t> ValueBytes(T V) {
    return Bytes(&V, sizeof V);
}

// NaN and infinities pass to every float target. A finite 1e39 fails for bftSingle, whose largest
// value is about 3.4e38, but fits bftDouble.
std::vector<uint8_t> FloatBytes(long double V, TQVNBaseFieldType Dest) {
    // A finite value beyond the target's range is an overflow, not an infinity.
    if (Dest == bftSingle) {
        if (std::isfinite(V) && std::fabs(V) > FLT_MAX) Fail();
        return ValueBytes(static_cast<float>(V));
    }
    if (Dest == bftDouble) {
        if (std::isfinite(V) && std::fabs(V) > DBL_MAX) Fail();
        return ValueBytes(static_cast<double>(V));
    }
    std::vector<uint8_t> out(kQVNExtendedSize);
    WriteExtended(out.data(), V);
    return out;
}

std::vector<uint8_t> IntegerBytes(int64_t V, TQVNBaseFieldType Dest) {
    // Low bytes of the target width, no range check.
    const auto u = static_cast<uint64_t>(V);
    std::vector<uint8_t> out(static_cast<size_t>(GetBaseFieldTypeBufferSize(Dest, 0)));
    // Lowest byte first. Bits above the width are dropped: 300 into bftUnsignedInt8 leaves 44, and
    // -1 into bftUnsignedInt32 leaves 4294967295.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
    return out;
}

// Expects a pair that IsSupportedPair has accepted. Each result has the target's full stored size,
// with the terminator for texts.
std::vector<uint8_t> ConvertCell(const TSource& S, TQVNBaseFieldType Dest, const FormatSettings& Fs) {
    switch (Dest) {
        case bftChar:
        case bftVarchar: return AnsiBytes(AnsiTextFor(S, Fs));
        case bftWideChar:
        case bftWideVarchar: return WideBytes(WideTextFor(S, Fs));
        // A Blob keeps the text in the encoding it came in, terminator included.
        case bftBlob: return S.Group == TGroup::Text16 ? WideBytes(S.Wide) : AnsiBytes(S.Ansi);
        case bftSingle:
        case bftDouble:
        case bftExtended: return FloatBytes(FloatFor(S), Dest);
        case bftCurrency:
            // Copies the amount as stored, without the range check that CurrencyFor makes for
            // other sources.
            if (S.Group == TGroup::Currency) return ValueBytes(static_cast<double>(S.Float));
            return ValueBytes(CurrencyFor(S, Fs));
        case bftLogical:
            // Keeps the stored number: a Logical holding 1 stays 1, while true from other sources
            // is written as -1.
            if (S.Group == TGroup::Logical) return ValueBytes(S.Logical);
            // The type must be spelled out: the conditional yields an int, which would write four
            // bytes instead of two.
            return ValueBytes<int16_t>(LogicalFor(S) ? -1 : 0);
        case bftDate: return ValueBytes(DateTimeFor(S, Dest, Fs).Date);
        case bftTime: return ValueBytes(DateTimeFor(S, Dest, Fs).Time);
        case bftDateTime: {
            std::vector<uint8_t> out(kQVNDateTimeSize);
            WriteQVNDateTime(out.data(), DateTimeFor(S, Dest, Fs));
            return out;
        }
        // Just the integer types are left here, since IsSupportedPair refuses Clob targets and
        // types without a group.
        default: return IntegerBytes(IntegerFor(S, Dest), Dest);
    }
}

// Moves the finished bytes into a block from QVNMemoryManager that the caller owns. A failed
// allocation is reported as 30052, the code also used for unsupported pairs.
void* NewBlock(const std::vector<uint8_t>& Bytes, TQVNBaseFieldType SourceType, TQVNBaseFieldType DestType) {
    void* block = nullptr;
    try {
        block = QVNMemoryManager().GetMem(static_cast<int64_t>(Bytes.size()));
    } catch (const std::exception&) {
        RaiseCastError(30052, SourceType, DestType);
    }
    std::memcpy(block, Bytes.data(), Bytes.size());
    return block;
}

}  // namespace

// A short cut for plain numbers that writes straight into Dest, which must have room for DestType,
// and allocates no result block. False means that nothing was written and the value has to go
// through ConvertTypedValue, which converts it or raises the error.
bool ConvertNumberInPlace(const void* Source, int32_t SourceSize, TQVNBaseFieldType SourceType,
                          TQVNBaseFieldType DestType, uint8_t* Dest) {
    const TGroup source = GroupOf(SourceType);
    const TGroup dest = GroupOf(DestType);
    if (!Source || (source != TGroup::Integer && source != TGroup::Float)) return false;
    if (dest != TGroup::Integer && dest != TGroup::Float) return false;
    // Floats into integers truncate with a range check: the general path.
    if (source == TGroup::Float && dest == TGroup::Integer) return false;
    const TFixedValueBytes fixed(Source, SourceSize, SourceType);
    const void* p = fixed.Data();
    if (dest == TGroup::Integer) {
        const auto u = static_cast<uint64_t>(ReadInteger(SourceType, p));
        const int32_t width = GetBaseFieldTypeBufferSize(DestType, 0);
        // The same cut to the low bytes as in IntegerBytes; change both together, or a value would
        // convert differently depending on the path.
        for (int32_t i = 0; i < width; ++i) Dest[i] = static_cast<uint8_t>(u >> (8 * i));
        return true;
    }
    const long double v = source == TGroup::Integer ? static_cast<long double>(ReadInteger(SourceType, p))
                                                    : ReadFloat(SourceType, p);
    if (DestType == bftExtended) {
        WriteExtended(Dest, v);
        return true;
    }
    const long double limit = DestType == bftSingle ? FLT_MAX : DBL_MAX;
    // An overflow is handed back and not raised here. The limits match FloatBytes, so the general
    // path then fails with 30051.
    if (std::isfinite(v) && std::fabs(v) > limit) return false;
    if (DestType == bftSingle)
        WriteUnaligned(Dest, static_cast<float>(v));
    else
        WriteUnaligned(Dest, static_cast<double>(v));
    return true;
}

void* ConvertTypedValue(const void* Source, int32_t SourceSize, TQVNBaseFieldType SourceType,
                        TQVNBaseFieldType DestType, int32_t& DestSize, const FormatSettings& Settings) {
    // Stands before the try, as does NewBlock after it, so that error 30052 isn't caught and
    // replaced by 30051.
    if (!IsSupportedPair(SourceType, DestType)) RaiseCastError(30052, SourceType, DestType);
    std::vector<uint8_t> bytes;
    try {
        // A null source counts as a failed conversion; it doesn't give a null result.
        if (!Source) Fail();
        bytes = ConvertCell(Decode(Source, SourceSize, SourceType), DestType, Settings);
    } catch (const std::exception&) {
        RaiseCastError(30051, SourceType, DestType);
    }
    void* block = NewBlock(bytes, SourceType, DestType);
    // Set on success alone, and it counts the terminator: the integer 42 converted to bftVarchar
    // gives 3.
    DestSize = static_cast<int32_t>(bytes.size());
    return block;
}

// For callers that don't need the size; the block is theirs just the same.
void* ConvertTypedValue(const void* Source, int32_t SourceSize, TQVNBaseFieldType SourceType,
                        TQVNBaseFieldType DestType, const FormatSettings& Settings) {
    int32_t destSize = 0;
    return ConvertTypedValue(Source, SourceSize, SourceType, DestType, destSize, Settings);
}

// What Value points to depends on BaseType: a std::u16string for wide texts, a std::string for the
// other texts, and otherwise the raw value in its full width.
void CopyTypedValueToNewMemory(TQVNBaseFieldType BaseType, const void* Value, void*& Buffer, int32_t& Size) {
    Buffer = nullptr;
    std::vector<uint8_t> bytes;
    if (IsWideStringBaseFieldType(BaseType)) {
        const auto& text = *static_cast<const std::u16string*>(Value);
        // Cuts at the first null character. Without one, find returns npos and min picks the whole
        // length.
        bytes = WideBytes(text.substr(0, std::min(text.find(u'\0'), text.size())));
    } else if (IsStringBaseFieldType(BaseType)) {
        const auto& text = *static_cast<const std::string*>(Value);
        bytes = AnsiBytes(std::string(AnsiTextOf(text.data(), static_cast<int64_t>(text.size()))));
    } else {
        bytes = Bytes(Value, static_cast<size_t>(GetBaseFieldTypeBufferSize(BaseType, 0)));
    }
    try {
        Buffer = QVNMemoryManager().GetMem(static_cast<int64_t>(bytes.size()));
    } catch (const std::exception&) {
        // Unlike NewBlock this raises nothing: Buffer stays null and Size keeps its old value, so
        // callers must test Buffer.
        return;
    }
    Size = static_cast<int32_t>(bytes.size());
    std::memcpy(Buffer, bytes.data(), bytes.size());
}

// ---- promotion ----

namespace {

// Rows: the first type, columns: the second, both bftChar .. bftCurrency
// without bftBlob (the codes 1 to 22); 0 where the pair does not combine.
constexpr uint8_t kCh = bftChar, kWCh = bftWideChar, kV = bftVarchar, kWV = bftWideVarchar, kI8 = bftSignedInt8,
                  kI16 = bftSignedInt16, kI32 = bftSignedInt32, kI64 = bftSignedInt64, kU8 = bftUnsignedInt8,
                  kU16 = bftUnsignedInt16, kU32 = bftUnsignedInt32, kS = bftSingle, kD = bftDouble,
                  kE = bftExtended, kDt = bftDate, kT = bftTime, kDT = bftDateTime, kCy = bftCurrency,
                  kL = bftLogical, kNo = bftUnknown;

// The order is that of the rows and columns of kCommon. A type added or moved here needs the same
// change in both directions of the table.
constexpr TQVNBaseFieldType kTableTypes[21] = {
    bftChar,          bftWideChar,      bftVarchar, bftWideVarchar, bftSignedInt8, bftSignedInt16, bftSignedInt32,
    bftSignedInt64,   bftUnsignedInt8,  bftUnsignedInt16, bftUnsignedInt32, bftSingle, bftDouble, bftExtended,
    bftDate,          bftTime,          bftDateTime, bftClob, bftWideClob, bftLogical, bftCurrency};

// Not symmetric, so the order of the operands counts: bftSignedInt8 with bftUnsignedInt16 gives
// bftUnsignedInt16, the reverse gives bftSignedInt32. Some pairs yield a third type: a Date with a
// Time gives bftDateTime.
constexpr uint8_t kCommon[21][21] = {
    {kCh, kWCh, kV, kWV, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kCh, kWCh, kCh, kCh},
    {kWCh, kWCh, kWCh, kWV, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh, kWCh,
     kWCh, kWCh},
    {kV, kWCh, kV, kWV, kV, kV, kV, kV, kV, kV, kV, kV, kV, kV, kV, kV, kV, kV, kWV, kV, kV},
    {kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV, kWV},
    {kCh, kWCh, kV, kWV, kI8, kI16, kI32, kI64, kI16, kU16, kU32, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kI8, kCy},
    {kCh, kWCh, kV, kWV, kI16, kI16, kI32, kI64, kI16, kU16, kU32, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kI16, kCy},
    {kCh, kWCh, kV, kWV, kI32, kI32, kI32, kI64, kI32, kI32, kI64, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kI32, kCy},
    {kCh, kWCh, kV, kWV, kI64, kI64, kI64, kI64, kI64, kI64, kI64, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kI64, kCy},
    {kCh, kWCh, kV, kWV, kI16, kI16, kI32, kI64, kU8, kU16, kU32, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kU8, kCy},
    {kCh, kWCh, kV, kWV, kI32, kI32, kI32, kI64, kU16, kU16, kU32, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kU16, kCy},
    {kCh, kWCh, kV, kWV, kI64, kI64, kI64, kI64, kU32, kU32, kU32, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kU32, kCy},
    {kCh, kWCh, kV, kWV, kS, kS, kS, kS, kS, kS, kS, kS, kD, kE, kDt, kT, kDT, kNo, kNo, kS, kCy},
    {kCh, kWCh, kV, kWV, kD, kD, kD, kD, kD, kD, kD, kD, kD, kE, kDt, kT, kDT, kNo, kNo, kD, kCy},
    {kCh, kWCh, kV, kWV, kE, kE, kE, kE, kE, kE, kE, kE, kE, kE, kDt, kT, kDT, kNo, kNo, kE, kCy},
    {kCh, kWCh, kV, kWV, kDt, kDt, kDt, kDt, kDt, kDt, kDt, kDt, kDt, kDt, kDt, kDT, kDT, kNo, kNo, kNo, kNo},
    {kCh, kWCh, kV, kWV, kT, kT, kT, kT, kT, kT, kT, kT, kT, kT, kDT, kT, kDT, kNo, kNo, kNo, kNo},
    {kCh, kWCh, kV, kWV, kDT, kDT, kDT, kDT, kDT, kDT, kDT, kDT, kDT, kDT, kDT, kDT, kDT, kNo, kNo, kNo, kNo},
    {kCh, kWCh, kV, kWV, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kCh, kWCh, kNo, kNo},
    {kWCh, kWCh, kWV, kWV, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo, kWCh, kWCh, kNo, kNo},
    {kCh, kWCh, kV, kWV, kI8, kI16, kI32, kI64, kU8, kU16, kU32, kS, kD, kE, kNo, kNo, kNo, kNo, kNo, kL, kNo},
    {kCh, kWCh, kV, kWV, kCy, kCy, kCy, kCy, kCy, kCy, kCy, kS, kD, kE, kNo, kNo, kNo, kNo, kNo, kNo, kCy},
};

// Each type's row in the table, -1 for those outside it: looked up at every
// mixed comparison and arithmetic step, so by the type's code.
struct TTableIndexes {
    std::array<int8_t, 256> Row{};
    constexpr TTableIndexes() {
        for (int8_t& row : Row) row = -1;
        // Types missing from kTableTypes, bftBlob among them, keep the -1 set above.
        for (int i = 0; i < 21; ++i) Row[kTableTypes[i]] = static_cast<int8_t>(i);
    }
};
constexpr TTableIndexes kTableIndexes;

int TableIndex(TQVNBaseFieldType T) { return kTableIndexes.Row[T]; }

}  // namespace

TQVNBaseFieldType GetCommonBaseFieldType(TQVNBaseFieldType First, TQVNBaseFieldType Second, bool PreferDateTime) {
    const int row = TableIndex(First);
    const int column = TableIndex(Second);
    // Must come before the table is read, as -1 would index outside it.
    if (row < 0 || column < 0) return bftUnknown;
    // Lets the date side win against a string in either order: bftVarchar with bftDate gives
    // bftDate here, where the table says bftVarchar. Other pairs go on to the table.
    if (PreferDateTime) {
        if (IsStringBaseFieldType(First) && IsDateTimeBaseFieldType(Second)) return Second;
        if (IsDateTimeBaseFieldType(First) && IsStringBaseFieldType(Second)) return First;
    }
    return static_cast<TQVNBaseFieldType>(kCommon[row][column]);
}

TQVNAdvancedFieldType GetCommonAdvancedFieldType(TQVNAdvancedFieldType First, TQVNAdvancedFieldType Second,
                                                 bool PreferDateTime) {
    const TQVNBaseFieldType firstBase = AdvancedFieldTypeToBaseFieldType(First);
    const TQVNBaseFieldType secondBase = AdvancedFieldTypeToBaseFieldType(Second);
    const TQVNBaseFieldType common = GetCommonBaseFieldType(firstBase, secondBase, PreferDateTime);
    // An operand that already has the common base type is returned with its own advanced type, the
    // first one if both do. Mapping back from the base type is left for results that match
    // neither, such as a Date with a Time.
    if (firstBase == common) return First;
    if (secondBase == common) return Second;
    return BaseFieldTypeToAdvancedFieldType(common);
}
