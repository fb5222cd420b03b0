#include "db/foundation/QVNCollation.h"

#include <algorithm>
#include <array>
#include <memory>

#include "db/foundation/QVNCollationTables.h"
#include "platform/text/Cp932.h"

namespace qvn_collation {

namespace {

// Units above every UTF-16 code unit for bytes that have no character.
constexpr char32_t kNoCharBase = 0x300000;

char32_t MapByRanges(char32_t Cp, const CaseRange* Ranges, int Count) {
    for (int i = 0; i < Count; ++i) {
        const CaseRange& r = Ranges[i];
        if (Cp >= r.First && Cp <= r.Last && (Cp - r.First) % static_cast<char32_t>(r.Step) == 0)
            return static_cast<char32_t>(static_cast<int32_t>(Cp) + r.Delta);
    }
    return Cp;
}

// The Basic Multilingual Plane expanded once, for the comparison's hot path.
struct BmpMaps {
    std::array<char16_t, 0x10000> Lower;
    std::array<char16_t, 0x10000> Upper;
    BmpMaps() {
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            const char32_t lo = MapByRanges(cp, kLowerRanges, kLowerRangesCount);
            const char32_t up = MapByRanges(cp, kUpperRanges, kUpperRangesCount);
            // A mapping that would leave the plane would change the length.
            Lower[cp] = static_cast<char16_t>(lo < 0x10000 ? lo : cp);
            Upper[cp] = static_cast<char16_t>(up < 0x10000 ? up : cp);
        }
    }
};

const BmpMaps& Maps() {
    // Never freed, like the memory manager: comparisons may run during
    // static destruction.
    static const BmpMaps* const maps = new BmpMaps();
    return *maps;
}

// Sort key that puts code points in UTF-16 code unit order: supplementary
// characters (surrogates D800-DBFF) before U+E000..U+FFFF; lone surrogates
// next to the pairs they begin; units without a character last.
uint32_t OrderKey(char32_t Unit) {
    if (Unit < 0xD800) return Unit;
    if (Unit < 0xDC00) return 0xD800 + ((Unit - 0xD800) << 10);  // lone high surrogate
    if (Unit < 0xE000) return 0x100000 + ((Unit - 0xDC00) << 10);  // lone low surrogate
    if (Unit < 0x10000) return 0x200000 + Unit;
    if (Unit < 0x110000) return 0xD800 + (Unit - 0x10000);
    return Unit;  // kNoCharBase and above
}

bool IsLower(char32_t Unit) { return FoldUnit(Unit) == Unit; }

// A source of collation units over one text.
struct AnsiSource {
    std::string_view s;
    bool Next(char32_t& Unit) {
        if (s.empty() || s[0] == '\0') return false;
        const AnsiChar c = DecodeAnsiChar(s);
        Unit = c.Unit;
        s.remove_prefix(static_cast<size_t>(c.Length));
        return true;
    }
};

struct WideSource {
    std::u16string_view s;
    bool Next(char32_t& Unit) {
        if (s.empty() || s[0] == u'\0') return false;
        const char16_t hi = s[0];
        if (hi >= 0xD800 && hi < 0xDC00 && s.size() > 1 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            Unit = 0x10000 + ((char32_t(hi) - 0xD800) << 10) + (char32_t(s[1]) - 0xDC00);
            s.remove_prefix(2);
        } else {
            Unit = hi;
            s.remove_prefix(1);
        }
        return true;
    }
};

// Secondary: the case order decided by the units already compared.
template <typename Source>
int Compare(Source A, Source B, bool CaseInsensitive, int Secondary = 0) {
    int secondary = Secondary;
    for (;;) {
        char32_t ua = 0, ub = 0;
        const bool ha = A.Next(ua);
        const bool hb = B.Next(ub);
        if (!ha || !hb) {
            if (ha != hb) return ha ? 1 : -1;
            return CaseInsensitive ? 0 : secondary;
        }
        const uint32_t ka = OrderKey(FoldUnit(ua)), kb = OrderKey(FoldUnit(ub));
        if (ka != kb) return ka < kb ? -1 : 1;
        if (secondary == 0 && ua != ub) {
            const bool la = IsLower(ua), lb = IsLower(ub);
            if (la != lb)
                secondary = la ? -1 : 1;
            else
                secondary = OrderKey(ua) < OrderKey(ub) ? -1 : 1;
        }
    }
}

// An order key as one byte below 0x80 (most text) or as three bytes led
// by 0x80 + its bits above 16 (every key fits 22 bits), so that bytes
// order as keys do and the first byte tells the length. No key is zero:
// a zero ends the primary units, so a shorter text sorts first.
void AppendOrderKey(std::string& Key, uint32_t Value) {
    if (Value < 0x80) {
        Key.push_back(static_cast<char>(Value));
        return;
    }
    Key.push_back(static_cast<char>(0x80 + (Value >> 16)));
    Key.push_back(static_cast<char>((Value >> 8) & 0xFF));
    Key.push_back(static_cast<char>(Value & 0xFF));
}

// The comparison's two levels as bytes: the folded units, a zero end, then
// for a case-sensitive key each unit's tie-break, which only decides
// between texts of equal folded units and therefore of equal length: a
// lower-case unit (its own fold; one per fold) first as 0, any other as 1
// and its own order key.
template <typename Source>
bool AppendSortKey(Source S, bool CaseInsensitive, std::string& Key) {
    const Source start = S;
    char32_t unit = 0;
    while (S.Next(unit)) AppendOrderKey(Key, OrderKey(FoldUnit(unit)));
    Key.push_back(0);
    if (CaseInsensitive) return true;
    S = start;
    while (S.Next(unit)) {
        if (unit >= 0xD800 && unit < 0xE000) return false;
        if (IsLower(unit)) {
            Key.push_back(0);
            continue;
        }
        Key.push_back(1);
        AppendOrderKey(Key, OrderKey(unit));
    }
    return true;
}

template <typename Map>
std::u16string MapWide(std::u16string_view S, Map AMap) {
    std::u16string out(S);
    for (size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000) {
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(out[i + 1]) - 0xDC00);
            const char32_t m = AMap(cp);
            if (m >= 0x10000 && m < 0x110000) {
                out[i] = static_cast<char16_t>(0xD800 + ((m - 0x10000) >> 10));
                out[i + 1] = static_cast<char16_t>(0xDC00 + ((m - 0x10000) & 0x3FF));
            }
            ++i;
        } else {
            out[i] = static_cast<char16_t>(AMap(c));
        }
    }
    return out;
}

}  // namespace

AnsiChar DecodeAnsiChar(std::string_view S) {
    const auto b = static_cast<unsigned char>(S[0]);
    if (b < 0x80) return {b, 1};
    if (!platform::IsCp932LeadByte(b)) {
        const char16_t u = kCp932SingleByte[b - 0x80];
        return {u ? char32_t(u) : kNoCharBase + b, 1};
    }
    if (S.size() < 2 || S[1] == '\0') return {kNoCharBase + b, 1};
    const auto t = static_cast<unsigned char>(S[1]);
    const int leadIndex = b <= 0x9F ? b - 0x81 : b - 0xE0 + 31;
    const char16_t u = t >= 0x40 && t <= 0xFC ? kCp932DoubleByte[leadIndex][t - 0x40] : 0;
    return {u ? char32_t(u) : kNoCharBase + (char32_t(b) << 8 | t), 2};
}

char32_t LowerCodePoint(char32_t Cp) {
    if (Cp < 0x10000) return Maps().Lower[Cp];
    const char32_t m = MapByRanges(Cp, kLowerRanges, kLowerRangesCount);
    return m >= 0x10000 ? m : Cp;
}

char32_t UpperCodePoint(char32_t Cp) {
    if (Cp < 0x10000) return Maps().Upper[Cp];
    const char32_t m = MapByRanges(Cp, kUpperRanges, kUpperRangesCount);
    return m >= 0x10000 ? m : Cp;
}

char32_t FoldUnit(char32_t Unit) {
    if (Unit < 0x80) return Unit >= 'A' && Unit <= 'Z' ? Unit + 32 : Unit;
    return Unit < 0x110000 ? LowerCodePoint(Unit) : Unit;
}

}  // namespace qvn_collation

int QVNCompareAnsiText(std::string_view A, std::string_view B, bool CaseInsensitive) {
    // Most text starts with ASCII, whose bytes are whole characters and
    // their own units, folded by arithmetic; the rest goes unit by unit.
    const size_t count = std::min(A.size(), B.size());
    int secondary = 0;
    size_t i = 0;
    for (; i < count; ++i) {
        const auto a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
        if (a == 0 || b == 0 || a >= 0x80 || b >= 0x80) break;
        if (a == b) continue;
        const unsigned foldedA = static_cast<unsigned>(a - 'A') < 26u ? a + 32u : a;
        const unsigned foldedB = static_cast<unsigned>(b - 'A') < 26u ? b + 32u : b;
        if (foldedA != foldedB) return foldedA < foldedB ? -1 : 1;
        // The same letter in two cases: lower case first.
        if (secondary == 0) secondary = foldedA == a ? -1 : 1;
    }
    return qvn_collation::Compare(qvn_collation::AnsiSource{A.substr(i)}, qvn_collation::AnsiSource{B.substr(i)},
                                  CaseInsensitive, secondary);
}

int QVNCompareAnsiNames(std::string_view A, std::string_view B) {
    return A == B ? 0 : QVNCompareAnsiText(A, B, true);
}

int QVNCompareWideText(std::u16string_view A, std::u16string_view B, bool CaseInsensitive) {
    return qvn_collation::Compare(qvn_collation::WideSource{A}, qvn_collation::WideSource{B}, CaseInsensitive);
}

bool QVNAppendAnsiTextSortKey(std::string_view S, bool CaseInsensitive, std::string& Key) {
    // A text of ASCII alone (to its end or terminator), the usual case, has
    // each byte as its own unit: the folded byte is its one-byte order key,
    // and its tie-break is 0 for a unit that is its own fold, else 1 and the
    // byte. Any other byte sends the whole text the long way.
    size_t n = 0;
    while (n < S.size()) {
        const auto b = static_cast<unsigned char>(S[n]);
        if (b == 0) break;
        if (b >= 0x80) return QVNAppendAnsiTextSortKeyByUnits(S, CaseInsensitive, Key);
        ++n;
    }
    const size_t start = Key.size();
    Key.resize(start + n + 1 + (CaseInsensitive ? 0 : 2 * n));
    char* out = Key.data() + start;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(S[i]);
        *out++ = static_cast<char>(static_cast<unsigned>(b - 'A') < 26u ? b + 32u : b);
    }
    *out++ = 0;
    if (CaseInsensitive) return true;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(S[i]);
        if (static_cast<unsigned>(b - 'A') < 26u) {
            *out++ = 1;
            *out++ = static_cast<char>(b);
        } else {
            *out++ = 0;
        }
    }
    Key.resize(static_cast<size_t>(out - Key.data()));
    return true;
}

bool QVNAppendAnsiTextSortKeyByUnits(std::string_view S, bool CaseInsensitive, std::string& Key) {
    return qvn_collation::AppendSortKey(qvn_collation::AnsiSource{S}, CaseInsensitive, Key);
}

bool QVNAppendWideTextSortKey(std::u16string_view S, bool CaseInsensitive, std::string& Key) {
    return qvn_collation::AppendSortKey(qvn_collation::WideSource{S}, CaseInsensitive, Key);
}

std::u16string UpperCaseWideText(std::u16string_view S) { return qvn_collation::MapWide(S, qvn_collation::UpperCodePoint); }

std::u16string LowerCaseWideText(std::u16string_view S) { return qvn_collation::MapWide(S, qvn_collation::LowerCodePoint); }

bool SameUpperCaseAnsiText(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    // Names are mostly asked for as they were given: one compare of the
    // bytes settles it.
    if (A == B) return true;
    // While the texts agree they step over double-byte characters alike: a
    // lead byte only matches itself, and its trail byte (which may be a
    // letter) is compared as it is.
    bool trail = false;
    for (size_t i = 0; i < A.size(); ++i) {
        const auto a = static_cast<unsigned char>(A[i]);
        const auto b = static_cast<unsigned char>(B[i]);
        if (trail) {
            trail = false;
            if (a != b) return false;
        } else if (a == b) {
            trail = platform::IsCp932LeadByte(a);
        } else {
            const auto folded = static_cast<unsigned char>(a | 0x20);
            if (folded != (b | 0x20) || folded < 'a' || folded > 'z') return false;
        }
    }
    return true;
}

std::string UpperCaseAnsiText(std::string_view S) {
    std::string out(S);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (platform::IsCp932LeadByte(b))
            ++i;
        else if (b >= 'a' && b <= 'z')
            out[i] = static_cast<char>(b - 32);
    }
    return out;
}
