#include "platform/text/LocaleText.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace platform {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Padded(int value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over text being parsed.
struct Scanner {
    std::string_view text;
    size_t pos = 0;

    void SkipBlanks() {
        while (pos < text.size() && text[pos] == ' ') ++pos;
    }
    bool AtEnd() const { return pos >= text.size(); }
    bool Take(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Up to 9 digits; digits counts them.
    bool Number(int& value, int& digits) {
        value = 0;
        digits = 0;
        while (pos < text.size() && IsDigit(text[pos])) {
            if (digits == 9) return false;
            value = value * 10 + (text[pos++] - '0');
            ++digits;
        }
        return digits > 0;
    }
    bool TakeWord(std::string_view word) {
        if (word.empty() || text.size() - pos < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (Lower(text[pos + i]) != Lower(word[i])) return false;
        pos += word.size();
        return true;
    }
};

// The order in which year, month and day appear in the short date format.
std::string DateOrder(const FormatSettings& fs) {
    std::string order;
    char quote = 0;
    for (char c : fs.ShortDateFormat) {
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        const char l = Lower(c);
        if ((l == 'y' || l == 'm' || l == 'd') && order.find(l) == std::string::npos) order.push_back(l);
    }
    return order.size() == 3 ? order : "ymd";
}

bool ScanDate(Scanner& s, TDateTime& value, const FormatSettings& fs) {
    const std::string order = DateOrder(fs);
    int parts[3];
    int digits[3];
    s.SkipBlanks();
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !s.Take(fs.DateSeparator)) return false;
        if (!s.Number(parts[i], digits[i])) return false;
    }
    int year = 0, month = 0, day = 0;
    for (int i = 0; i < 3; ++i) {
        if (order[i] == 'y') {
            year = parts[i];
            if (digits[i] <= 2) year += year < 50 ? 2000 : 1900;
        } else if (order[i] == 'm') {
            month = parts[i];
        } else {
            day = parts[i];
        }
    }
    return TryEncodeDate(year, month, day, value);
}

bool ScanTime(Scanner& s, TDateTime& value, const FormatSettings& fs) {
    int hour, minute, second = 0, msec = 0, digits;
    s.SkipBlanks();
    if (!s.Number(hour, digits) || !s.Take(fs.TimeSeparator) || !s.Number(minute, digits)) return false;
    if (s.Take(fs.TimeSeparator)) {
        if (!s.Number(second, digits)) return false;
        if (s.Take(fs.DecimalSeparator) && !s.Number(msec, digits)) return false;
    }
    s.SkipBlanks();
    const bool pm = s.TakeWord(fs.TimePMString) || s.TakeWord("PM");
    const bool am = !pm && (s.TakeWord(fs.TimeAMString) || s.TakeWord("AM"));
    if (am || pm) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (pm ? 12 : 0);
    }
    return TryEncodeTime(hour, minute, second, msec, value);
}

bool ScanWhole(std::string_view text, bool (*scan)(Scanner&, TDateTime&, const FormatSettings&),
               TDateTime& value, const FormatSettings& fs) {
    Scanner s{text};
    TDateTime v;
    if (!scan(s, v, fs)) return false;
    s.SkipBlanks();
    if (!s.AtEnd()) return false;
    value = v;
    return true;
}

}  // namespace

std::string FormatDateTimeText(std::string_view format, TDateTime value, const FormatSettings& fs) {
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    bool afterHour = false;
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '\'' || c == '"') {
            const size_t end = format.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? format.size() : end;
            out.append(format.substr(i + 1, stop - i - 1));
            i = stop + 1;
            continue;
        }
        const char l = Lower(c);
        size_t n = 1;
        while (i + n < format.size() && Lower(format[i + n]) == l) ++n;
        const int width = n >= 2 ? 2 : 1;
        switch (l) {
            case 'y': out += n <= 2 ? Padded(p.Year % 100, 2) : Padded(p.Year, 4); break;
            case 'm':
                if (afterHour)
                    out += Padded(p.Minute, width);
                else if (n <= 2)
                    out += Padded(p.Month, width);
                else
                    out += n == 3 ? fs.ShortMonthNames[p.Month - 1] : fs.LongMonthNames[p.Month - 1];
                break;
            case 'd':
                if (n <= 2)
                    out += Padded(p.Day, width);
                else
                    out += n == 3 ? fs.ShortDayNames[DayOfWeek(value) - 1] : fs.LongDayNames[DayOfWeek(value) - 1];
                break;
            case 'h': out += Padded(p.Hour, width); break;
            case 'n': out += Padded(p.Minute, width); break;
            case 's': out += Padded(p.Second, width); break;
            case 'z': out += Padded(p.MSec, n >= 3 ? 3 : 1); break;
            case '/': out.append(n, fs.DateSeparator); break;
            case ':': out.append(n, fs.TimeSeparator); break;
            default: out.append(format.substr(i, n)); break;
        }
        if (std::string_view("ymdhnsz").find(l) != std::string_view::npos) afterHour = l == 'h';
        i += n;
    }
    return out;
}

std::string DateToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTimeText(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTimeText(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const FormatSettings& fs) {
    std::string out = DateToStr(value, fs);
    if (value - std::trunc(value) != 0) out += ' ' + TimeToStr(value, fs);
    return out;
}

bool TryStrToDate(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    return ScanWhole(text, ScanDate, value, fs);
}

bool TryStrToTime(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    return ScanWhole(text, ScanTime, value, fs);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const FormatSettings& fs) {
    Scanner s{text};
    TDateTime date;
    if (ScanDate(s, date, fs)) {
        s.SkipBlanks();
        if (s.AtEnd()) {
            value = date;
            return true;
        }
        TDateTime time;
        if (!ScanWhole(text.substr(s.pos), ScanTime, time, fs)) return false;
        value = ComposeDateTime(date, time);
        return true;
    }
    return TryStrToTime(text, value, fs);
}

std::string CurrToStr(int64_t tenThousandths, const FormatSettings& fs) {
    const bool negative = tenThousandths < 0;
    // Magnitude in unsigned arithmetic: the minimum has no positive twin.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(tenThousandths) : static_cast<uint64_t>(tenThousandths);
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 10000);
    std::string frac = Padded(static_cast<int>(magnitude % 10000), 4);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) out += fs.DecimalSeparator + frac;
    return out;
}

bool TryStrToCurr(std::string_view text, int64_t& tenThousandths, const FormatSettings& fs) {
    Scanner s{text};
    s.SkipBlanks();
    const bool negative = s.Take('-');
    if (!negative) s.Take('+');
    // Enough digits for the range; a longer text is out of range anyway.
    constexpr int kMaxDigits = 19;
    uint64_t whole = 0;
    int wholeDigits = 0;
    while (!s.AtEnd() && IsDigit(s.text[s.pos])) {
        if (++wholeDigits > kMaxDigits) return false;
        whole = whole * 10 + static_cast<uint64_t>(s.text[s.pos++] - '0');
    }
    uint64_t frac = 0;
    int fracDigits = 0;
    bool roundUp = false;
    if (s.Take(fs.DecimalSeparator)) {
        while (!s.AtEnd() && IsDigit(s.text[s.pos])) {
            const int d = s.text[s.pos++] - '0';
            if (fracDigits < 4)
                frac = frac * 10 + static_cast<uint64_t>(d);
            else if (fracDigits == 4)
                roundUp = d >= 5;
            ++fracDigits;
        }
    }
    if (wholeDigits == 0 && fracDigits == 0) return false;
    s.SkipBlanks();
    if (!s.AtEnd()) return false;
    for (int i = fracDigits; i < 4; ++i) frac *= 10;
    constexpr uint64_t kMaxMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (whole > kMaxMagnitude / 10000) return false;
    const uint64_t magnitude = whole * 10000 + frac + (roundUp ? 1 : 0);
    if (magnitude > kMaxMagnitude) return false;
    tenThousandths = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace platform
