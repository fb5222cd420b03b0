#include "db/foundation/QVNUtils.h"

#include <vector>

#include "db/foundation/QVNCollation.h"

using namespace platform;

namespace {

enum class TokenKind { AnyRun, AnyOne, Literal, DanglingEscape };

struct PatternToken {
    TokenKind Kind;
    char32_t Unit;
};

// Characters as collation units, up to the length or a zero character.
std::vector<char32_t> AnsiUnits(std::string_view S, std::vector<bool>* SingleByte = nullptr) {
    std::vector<char32_t> units;
    while (!S.empty() && S[0] != '\0') {
        const qvn_collation::AnsiChar c = qvn_collation::DecodeAnsiChar(S);
        units.push_back(c.Unit);
        if (SingleByte) SingleByte->push_back(c.Length == 1);
        S.remove_prefix(static_cast<size_t>(c.Length));
    }
    return units;
}

std::vector<char32_t> WideUnits(std::u16string_view S) {
    std::vector<char32_t> units;
    for (char16_t c : S) {
        if (c == u'\0') break;
        units.push_back(c);
    }
    return units;
}

// '%' and '_' are tested before the escape character, so they never escape.
std::vector<PatternToken> Tokenize(const std::vector<char32_t>& Pattern, const std::vector<bool>* SingleByte,
                                   bool HasEscape, char32_t EscapeUnit) {
    std::vector<PatternToken> tokens;
    for (size_t i = 0; i < Pattern.size(); ++i) {
        const char32_t u = Pattern[i];
        const bool whole = !SingleByte || (*SingleByte)[i];
        if (u == '%' && whole) {
            tokens.push_back({TokenKind::AnyRun, 0});
        } else if (u == '_' && whole) {
            tokens.push_back({TokenKind::AnyOne, 0});
        } else if (HasEscape && u == EscapeUnit && whole) {
            if (i + 1 == Pattern.size()) {
                tokens.push_back({TokenKind::DanglingEscape, 0});
            } else {
                tokens.push_back({TokenKind::Literal, Pattern[++i]});
            }
        } else {
            tokens.push_back({TokenKind::Literal, u});
        }
    }
    return tokens;
}

// M(i, j): text from character i matches tokens from j. Computed from the
// end of the text backwards, one row per text position, with
// S(i, j) = M(i, j) or M(i + 1, j) or ... or M(n - 1, j) for the runs.
bool Match(const std::vector<char32_t>& Text, const std::vector<PatternToken>& Tokens, bool CaseInsensitive) {
    const size_t n = Text.size(), m = Tokens.size();
    auto fold = [CaseInsensitive](char32_t u) { return CaseInsensitive ? qvn_collation::FoldUnit(u) : u; };
    auto restIsOneRun = [&](size_t j) { return j + 1 == m && Tokens[j].Kind == TokenKind::AnyRun; };

    std::vector<char> next(m + 1, 0), cur(m + 1, 0);  // M(i + 1, .) and M(i, .)
    std::vector<char> suffixNext(m + 1, 0), suffixCur(m + 1, 0);  // S(i + 1, .) and S(i, .)
    // Row n: the text is exhausted.
    for (size_t j = 0; j <= m; ++j) next[j] = j < m && restIsOneRun(j) ? 1 : j == m;
    if (n == 0) return next[0];
    for (size_t ii = n; ii-- > 0;) {
        const char32_t t = fold(Text[ii]);
        cur[m] = 0;
        suffixCur[m] = suffixNext[m];
        for (size_t j = m; j-- > 0;) {
            bool r;
            if (restIsOneRun(j)) {
                r = true;
            } else {
                switch (Tokens[j].Kind) {
                    case TokenKind::AnyRun: r = cur[j + 1] || suffixNext[j + 1]; break;
                    case TokenKind::AnyOne: r = next[j + 1]; break;
                    case TokenKind::Literal: r = fold(Tokens[j].Unit) == t && next[j + 1]; break;
                    default: r = false; break;
                }
            }
            cur[j] = r;
            suffixCur[j] = r || suffixNext[j];
        }
        cur[m] = 0;
        suffixCur[m] = 0;
        std::swap(cur, next);
        std::swap(suffixCur, suffixNext);
    }
    return next[0];
}

// Collects ASCII digits from pos and moves past the one character that ends
// them; true when exactly `Digits` were found.
bool DigitGroup(std::string_view Text, size_t& Pos, int Digits, int& Value) {
    int count = 0;
    Value = 0;
    while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9') {
        if (count < 9) Value = Value * 10 + (Text[Pos] - '0');
        ++count;
        ++Pos;
    }
    if (Pos < Text.size()) ++Pos;
    return count == Digits;
}

bool ParseGroups(std::string_view Text, std::initializer_list<int> Lengths, int* Values) {
    size_t pos = 0;
    for (int len : Lengths)
        if (!DigitGroup(Text, pos, len, *Values++)) return false;
    return pos == Text.size();
}

}  // namespace

bool MatchLikePatternAnsi(std::string_view Text, std::string_view Pattern, bool HasEscape, char EscapeChar,
                          bool CaseInsensitive) {
    std::vector<bool> singleByte;
    const std::vector<char32_t> patternUnits = AnsiUnits(Pattern, &singleByte);
    const char escape[1] = {EscapeChar};
    const char32_t escapeUnit = qvn_collation::DecodeAnsiChar(std::string_view(escape, 1)).Unit;
    return Match(AnsiUnits(Text), Tokenize(patternUnits, &singleByte, HasEscape, escapeUnit), CaseInsensitive);
}

bool MatchLikePatternWide(std::u16string_view Text, std::u16string_view Pattern, bool HasEscape,
                          char16_t EscapeChar, bool CaseInsensitive) {
    return Match(WideUnits(Text), Tokenize(WideUnits(Pattern), nullptr, HasEscape, EscapeChar), CaseInsensitive);
}

bool TryParseSQLDate(std::string_view Text, TDateTime& Value) {
    int v[3];
    if (!ParseGroups(Text, {4, 2, 2}, v)) return false;
    Value = EncodeDate(v[0], v[1], v[2]);
    return true;
}

bool TryParseSQLTime(std::string_view Text, TDateTime& Value) {
    int v[3];
    if (!ParseGroups(Text, {2, 2, 2}, v)) return false;
    Value = EncodeTime(v[0], v[1], v[2], 0);
    return true;
}

bool TryParseSQLTimestamp(std::string_view Text, TDateTime& Value) {
    int v[6];
    if (!ParseGroups(Text, {4, 2, 2, 2, 2, 2}, v)) return false;
    Value = ComposeDateTime(EncodeDate(v[0], v[1], v[2]), EncodeTime(v[3], v[4], v[5], 0));
    return true;
}
