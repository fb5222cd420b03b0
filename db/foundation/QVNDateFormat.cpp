/*
 * Converts dates to text and back by a mask such as DD.MM.YYYY. Tokenize cuts the mask into typed
 * tokens once, when a formatter is constructed from a mask, and the other methods walk that list.
 * ToString appends one piece per token, while ToDate consumes the input token by token through
 * TDateReader. GetStringMaxSize and GetDataType derive the longest output and the kind of value
 * from the same tokens. The order of the token codes matters, since texts are looked up by code
 * and date and time tokens are told apart by range.
 */
#include "db/foundation/QVNDateFormat.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "db/foundation/QVNException.h"
#include "platform/text/Cp932.h"

using namespace platform;

namespace {

// In code order, dfText excepted.
const char* const kTokenTexts[dfText] = {"YYYY", "YY",  "YEAR", "Q",    "MONTH", "MON", "MM",  "M",  "RM",
                                         "DDD",  "DD",  "DAY",  "DY",   "DW",    "D",   "HH12", "HH24", "HH",
                                         "H12",  "H24", "H",    "NN",   "N",     "SS",  "S",   "AMPM"};

// Computed from the table, so a longer token text added there is tried by Tokenize without another
// change.
const size_t kLongestTokenText = [] {
    size_t n = 0;
    for (const char* t : kTokenTexts) n = std::max(n, std::char_traits<char>::length(t));
    return n;
}();

bool EqualsIgnoringAsciiCase(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        const auto x = static_cast<unsigned char>(A[i]), y = static_cast<unsigned char>(B[i]);
        // Only a to z are folded, so the result does not depend on the locale and bytes above
        // ASCII must match exactly.
        if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y)) return false;
    }
    return true;
}

// A lead byte at the very end counts as one byte, which keeps callers from stepping past the mask.
// Pos must lie inside S.
size_t CharLength(std::string_view S, size_t Pos) {
    return IsCp932LeadByte(static_cast<unsigned char>(S[Pos])) && Pos + 1 < S.size() ? 2 : 1;
}

// Collects literal characters in pending and emits them as one text token when a quote or a token
// letter group begins. Quoted sections become text tokens of their own, and a quote of the other
// kind inside them is ordinary text.
std::vector<TDateFormatToken> Tokenize(std::string_view Mask) {
    std::vector<TDateFormatToken> tokens;
    std::string pending;
    auto flush = [&] {
        if (!pending.empty()) tokens.push_back({dfText, pending});
        pending.clear();
    };
    char quote = 0;
    size_t pos = 0;
    while (pos < Mask.size()) {
        const char c = Mask[pos];
        if (quote) {
            if (c == quote) {
                tokens.push_back({dfText, pending});  // also an empty section
                pending.clear();
                quote = 0;
                ++pos;
            } else {
                const size_t n = CharLength(Mask, pos);
                pending.append(Mask.substr(pos, n));
                pos += n;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            flush();
            quote = c;
            ++pos;
            continue;
        }
        // A double-byte character is literal text as a whole: its trail byte
        // may look like a token letter.
        if (CharLength(Mask, pos) == 2) {
            pending.append(Mask.substr(pos, 2));
            pos += 2;
            continue;
        }
        bool matched = false;
        // Longer texts are tried first, as many tokens begin with a shorter one. For DDMM the
        // candidates are DDMM, DDM and then DD, which matches; starting with one letter would give
        // D twice.
        for (size_t len = std::min(kLongestTokenText, Mask.size() - pos); len >= 1 && !matched; --len) {
            const std::string_view candidate = Mask.substr(pos, len);
            for (int t = 0; t < dfText; ++t)
                if (EqualsIgnoringAsciiCase(candidate, kTokenTexts[t])) {
                    flush();
                    tokens.push_back({static_cast<TDateFormatType>(t), std::string(candidate)});
                    pos += len;
                    matched = true;
                    break;
                }
        }
        if (!matched) pending += Mask[pos++];
    }
    // Emits the text left at the end, including that of a quote that was never closed.
    flush();
    return tokens;
}

// Width is a minimum: 7 with width 2 gives "07", while a longer number is printed in full.
std::string Digits(int Value, int Width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", Width, Value);
    return buf;
}

[[noreturn]] void UnknownType() { throw Exception("Unknown DateFormatType"); }

// Years print in the four places GetStringMaxSize counts for them; a date
// outside the calendar's years 1 to 9999 would need more.
int FourDigitYear(int Year) {
    if (Year < 1 || Year > 9999)
        throw EConvertError("Year " + std::to_string(Year) + " is out of range (1 to 9999)");
    return Year;
}

// The usual longest name, or the settings' longest when that is longer.
template <size_t N>
int64_t LongestName(int64_t Usual, const std::array<std::string, N>& Names) {
    // Sizes are counted in bytes, so names in a double-byte code page take the room they really
    // need.
    for (const std::string& n : Names) Usual = std::max(Usual, static_cast<int64_t>(n.size()));
    return Usual;
}

// Both range checks rest on the enum listing the date tokens up to dfD and the time tokens from
// dfHH12 to dfAMPM. A new code has to go into the right range.
bool IsDateToken(TDateFormatType T) { return T <= dfD; }
bool IsTimeToken(TDateFormatType T) { return T >= dfHH12 && T <= dfAMPM; }

// Reads a text by the tokens without ever reading past its end.
class TDateReader {
public:
    explicit TDateReader(std::string_view Text) : FText(Text) {}

    // Takes exactly Count characters and accepts digits only, so signs and blanks raise an error.
    // The callers ask for at most four, which cannot overflow an int.
    int Number(size_t Count) {
        const std::string_view part = Take(Count);
        int value = 0;
        for (char ch : part) {
            if (ch < '0' || ch > '9') NotAnInteger(part);
            value = value * 10 + (ch - '0');
        }
        return value;
    }
    // One digit, or two when a digit follows the first.
    int ShortNumber() {
        // Looks only at the second character, since Number checks the first. "7/12" yields 7 and
        // "12/5" yields 12, but digits of a following field without a separator are drawn in.
        const bool two = FPos + 1 < FText.size() && FText[FPos + 1] >= '0' && FText[FPos + 1] <= '9';
        return Number(two ? 2 : 1);
    }
    std::string_view Take(size_t Count) {
        // The position is compared with the end first, because the unsigned subtraction would wrap
        // once Skip has moved past it.
        if (FPos >= FText.size() || FText.size() - FPos < Count) NotAnInteger(FText.substr(std::min(FPos, FText.size())));
        const std::string_view part = FText.substr(FPos, Count);
        FPos += Count;
        return part;
    }
    // Does not check the end: literal text missing at the end of the input is accepted, and a
    // later token that needs characters raises the error.
    void Skip(size_t Count) { FPos += Count; }

private:
    [[noreturn]] static void NotAnInteger(std::string_view Part) {
        throw EConvertError("'" + std::string(Part) + "' is not a valid integer value");
    }

    std::string_view FText;
    size_t FPos = 0;
};

}  // namespace

TDateFormater::TDateFormater(const std::string& DateFormat, const FormatSettings& Settings)
    : FDateFormat(Tokenize(DateFormat)), FSettings(Settings) {}

// Takes the tokens as they are. A type outside the known codes is noticed only when ToString or
// GetStringMaxSize meets it.
TDateFormater::TDateFormater(std::vector<TDateFormatToken> ATokens, const FormatSettings& Settings)
    : FDateFormat(std::move(ATokens)), FSettings(Settings) {}

std::string TDateFormater::ToString(TDateTime DateTime) const {
    static const char* const kRoman[12] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};
    const DateTimeParts p = DecodeDateTime(DateTime);
    const int dayOfWeek = DayOfWeek(DateTime);  // 1 = Sunday
    std::string out;
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR: out += Digits(FourDigitYear(p.Year), 4); break;
            case dfYY: out += Digits(FourDigitYear(p.Year) % 100, 2); break;
            // Months 1 to 3 give 1, and month 8 gives 7 / 3 + 1 = 3.
            case dfQ: out += std::to_string((p.Month - 1) / 3 + 1); break;
            case dfMONTH: out += FSettings.LongMonthNames[p.Month - 1]; break;
            case dfMON: out += FSettings.ShortMonthNames[p.Month - 1]; break;
            case dfMM: out += Digits(p.Month, 2); break;
            case dfM: out += std::to_string(p.Month); break;
            case dfRM: out += kRoman[p.Month - 1]; break;
            case dfDDD: out += FSettings.ShortDayNames[dayOfWeek - 1]; break;
            case dfDD: out += Digits(p.Day, 2); break;
            case dfDAY: out += FSettings.LongDayNames[dayOfWeek - 1]; break;
            case dfDY:
                // The day of the year, counted from 1: 1 March gives 60, or 61 in a leap year.
                out += std::to_string(DateToDayNumber(p.Year, p.Month, p.Day) - DateToDayNumber(p.Year, 1, 1) + 1);
                break;
            // Turns the count that begins with Sunday as 1 into one that begins with Monday:
            // Monday is (2 + 5) % 7 + 1 = 1 and Sunday is (1 + 5) % 7 + 1 = 7.
            case dfDW: out += std::to_string((dayOfWeek + 5) % 7 + 1); break;
            case dfD: out += std::to_string(p.Day); break;
            case dfHH12:
            case dfHH: out += Digits(p.Hour % 12, 2); break;
            case dfHH24: out += Digits(p.Hour, 2); break;
            case dfH12:
            case dfH: out += std::to_string(p.Hour % 12); break;
            case dfH24: out += std::to_string(p.Hour); break;
            case dfNN: out += Digits(p.Minute, 2); break;
            case dfN: out += std::to_string(p.Minute); break;
            case dfSS: out += Digits(p.Second, 2); break;
            case dfS: out += std::to_string(p.Second); break;
            case dfAMPM: out += p.Hour > 11 ? "PM" : "AM"; break;
            case dfText: out += t.Text; break;
            default: UnknownType();
        }
    }
    return out;
}

// Reads the fields in mask order, and when two tokens set the same field the later one wins.
// Fields that no token sets keep their zeros.
TDateTime TDateFormater::ToDate(const std::string& Text) const {
    TDateReader r(Text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR: year = r.Number(4); break;
            case dfYY: {
                const int yy = r.Number(2);
                // Two digits cover 1930 to 2029: 29 becomes 2029 and 30 becomes 1930.
                year = yy < 30 ? 2000 + yy : 1900 + yy;
                break;
            }
            // A quarter stands for its first month, so 3 gives month 7.
            case dfQ: month = (r.Number(1) - 1) * 3 + 1; break;
            case dfMM: month = r.Number(2); break;
            case dfDD: day = r.Number(2); break;
            case dfHH24: hour = r.Number(2); break;
            case dfNN: minute = r.Number(2); break;
            case dfSS: second = r.Number(2); break;
            case dfM: month = r.ShortNumber(); break;
            case dfD: day = r.ShortNumber(); break;
            case dfHH12:
            case dfHH:
            case dfH12:
            case dfH24:
            case dfH: hour = r.ShortNumber(); break;
            case dfN: minute = r.ShortNumber(); break;
            case dfS: second = r.ShortNumber(); break;
            case dfAMPM: {
                std::string word(r.Take(2));
                for (char& ch : word)
                    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
                // The hour must have been read already, because an hour token after this one would
                // overwrite the sum. ToString writes noon as hour 0 with PM, and adding 12
                // restores it.
                if (word == "PM")
                    hour += 12;
                else if (word != "AM")
                    throw EQVNException(30129, "AM/PM word expected, but '%s' found", {word});
                break;
            }
            // Literal text is passed over by its length and not compared, so "2024/05" is also
            // read by the mask YYYY-MM.
            default: r.Skip(t.Text.size()); break;
        }
    }
    // A year, month or day still at zero makes the whole date zero, so a mask with time tokens
    // only yields a bare time of day.
    const TDateTime date = year == 0 || month == 0 || day == 0 ? 0.0 : EncodeDate(year, month, day);
    return ComposeDateTime(date, EncodeTime(hour, minute, second, 0));
}

// Adds the longest output of each token in bytes, so it must be kept in step with ToString. A day
// of the year needs 3 places and a Roman month up to 4, for VIII.
int32_t TDateFormater::GetStringMaxSize() const {
    int64_t size = 0;
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR:
            case dfRM: size += 4; break;
            case dfQ: size += 1; break;
            case dfMONTH: size += LongestName(9, FSettings.LongMonthNames); break;
            case dfMON: size += LongestName(3, FSettings.ShortMonthNames); break;
            case dfDDD: size += LongestName(3, FSettings.ShortDayNames); break;
            case dfDY: size += 3; break;
            case dfDAY: size += LongestName(12, FSettings.LongDayNames); break;
            case dfText: size += static_cast<int64_t>(t.Text.size()); break;
            case dfYY:
            case dfMM:
            case dfM:
            case dfDD:
            case dfDW:
            case dfD:
            case dfHH12:
            case dfHH24:
            case dfHH:
            case dfH12:
            case dfH24:
            case dfH:
            case dfNN:
            case dfN:
            case dfSS:
            case dfS:
            case dfAMPM: size += 2; break;
            default: UnknownType();
        }
        // Checked after every token while the sum is still 64 bits wide, so the cast at the end
        // loses nothing.
        if (size > INT32_MAX) throw EIntOverflow();
    }
    return static_cast<int32_t>(size);
}

// A mask with both kinds of token, or with neither, counts as date and time.
TQVNAdvancedFieldType TDateFormater::GetDataType() const {
    const bool hasDate = std::any_of(FDateFormat.begin(), FDateFormat.end(),
                                     [](const TDateFormatToken& t) { return IsDateToken(t.TokenType); });
    const bool hasTime = std::any_of(FDateFormat.begin(), FDateFormat.end(),
                                     [](const TDateFormatToken& t) { return IsTimeToken(t.TokenType); });
    if (hasTime && !hasDate) return aftTime;
    if (hasDate && !hasTime) return aftDate;
    return aftDateTime;
}

std::string TDateFormater::DebugGetTotenList() const {
    std::string out;
    int n = 0;
    for (const TDateFormatToken& t : FDateFormat) {
        out += std::to_string(++n) + " <df";
        // The table has no entry for dfText, so that code needs its own word. A first token YYYY
        // prints as 1 <dfYYYY> = 'YYYY'.
        out += t.TokenType < dfText ? kTokenTexts[t.TokenType] : "Text";
        out += "> = '" + t.Text + "'\r\n";
    }
    return out;
}
