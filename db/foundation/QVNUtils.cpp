#include "db/foundation/QVNUtils.h"

#include <vector>

#include "db/foundation/QVNCollation.h"

using namespace platform;

namespace {

using TTokenKind = TQVNLikePattern::TTokenKind;
using TToken = TQVNLikePattern::TToken;

// Characters as collation units, up to the length or a zero character.
void AnsiUnits(std::string_view S, std::vector<char32_t>& Units, std::vector<bool>* SingleByte = nullptr) {
    Units.clear();
    if (SingleByte) SingleByte->clear();
    while (!S.empty() && S[0] != '\0') {
        const qvn_collation::AnsiChar c = qvn_collation::DecodeAnsiChar(S);
        Units.push_back(c.Unit);
        if (SingleByte) SingleByte->push_back(c.Length == 1);
        S.remove_prefix(static_cast<size_t>(c.Length));
    }
}

void WideUnits(std::u16string_view S, std::vector<char32_t>& Units) {
    Units.clear();
    for (char16_t c : S) {
        if (c == u'\0') break;
        Units.push_back(c);
    }
}

// '%' and '_' are tested before the escape character, so they never escape.
void Tokenize(const std::vector<char32_t>& Pattern, const std::vector<bool>* SingleByte, bool HasEscape,
              char32_t EscapeUnit, std::vector<TToken>& Tokens) {
    Tokens.clear();
    auto literal = [&](char32_t u) { Tokens.push_back({TTokenKind::Literal, u, qvn_collation::FoldUnit(u)}); };
    for (size_t i = 0; i < Pattern.size(); ++i) {
        const char32_t u = Pattern[i];
        const bool whole = !SingleByte || (*SingleByte)[i];
        if (u == '%' && whole) {
            Tokens.push_back({TTokenKind::AnyRun, 0, 0});
        } else if (u == '_' && whole) {
            Tokens.push_back({TTokenKind::AnyOne, 0, 0});
        } else if (HasEscape && u == EscapeUnit && whole) {
            if (i + 1 == Pattern.size()) {
                Tokens.push_back({TTokenKind::DanglingEscape, 0, 0});
            } else {
                literal(Pattern[++i]);
            }
        } else {
            literal(u);
        }
    }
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

void TQVNLikePattern::SetAnsi(std::string_view Pattern, bool HasEscape, char EscapeChar) {
    const char escape[1] = {EscapeChar};
    const char32_t escapeUnit = qvn_collation::DecodeAnsiChar(std::string_view(escape, 1)).Unit;
    if (FForm == 1 && FHasEscape == HasEscape && (!HasEscape || FEscape == escapeUnit) && FAnsiSource == Pattern)
        return;
    FForm = 0;
    FAnsiSource.assign(Pattern);
    AnsiUnits(Pattern, FPatternUnits, &FSingleByte);
    Tokenize(FPatternUnits, &FSingleByte, HasEscape, escapeUnit, FTokens);
    FHasEscape = HasEscape;
    FEscape = escapeUnit;
    FForm = 1;
}

void TQVNLikePattern::SetWide(std::u16string_view Pattern, bool HasEscape, char16_t EscapeChar) {
    if (FForm == 2 && FHasEscape == HasEscape && (!HasEscape || FEscape == EscapeChar) && FWideSource == Pattern)
        return;
    FForm = 0;
    FWideSource.assign(Pattern);
    WideUnits(Pattern, FPatternUnits);
    Tokenize(FPatternUnits, nullptr, HasEscape, EscapeChar, FTokens);
    FHasEscape = HasEscape;
    FEscape = EscapeChar;
    FForm = 2;
}

bool TQVNLikePattern::MatchAnsi(std::string_view Text, bool CaseInsensitive) {
    AnsiUnits(Text, FText);
    return Match(CaseInsensitive);
}

bool TQVNLikePattern::MatchWide(std::u16string_view Text, bool CaseInsensitive) {
    WideUnits(Text, FText);
    return Match(CaseInsensitive);
}

// M(i, j): text from character i matches tokens from j. Computed from the
// end of the text backwards, one row per text position, with
// S(i, j) = M(i, j) or M(i + 1, j) or ... or M(n - 1, j) for the runs.
bool TQVNLikePattern::Match(bool CaseInsensitive) {
    const std::vector<char32_t>& text = FText;
    const std::vector<TToken>& tokens = FTokens;
    const size_t n = text.size(), m = tokens.size();
    auto fold = [CaseInsensitive](char32_t u) { return CaseInsensitive ? qvn_collation::FoldUnit(u) : u; };
    auto restIsOneRun = [&](size_t j) { return j + 1 == m && tokens[j].Kind == TTokenKind::AnyRun; };

    // M(i + 1, .), M(i, .), S(i + 1, .) and S(i, .), side by side.
    FRows.assign(4 * (m + 1), 0);
    char* next = FRows.data();
    char* cur = next + (m + 1);
    char* suffixNext = cur + (m + 1);
    char* suffixCur = suffixNext + (m + 1);
    // Row n: the text is exhausted.
    for (size_t j = 0; j <= m; ++j) next[j] = j < m && restIsOneRun(j) ? 1 : j == m;
    if (n == 0) return next[0];
    for (size_t ii = n; ii-- > 0;) {
        const char32_t t = fold(text[ii]);
        cur[m] = 0;
        suffixCur[m] = suffixNext[m];
        for (size_t j = m; j-- > 0;) {
            bool r;
            if (restIsOneRun(j)) {
                r = true;
            } else {
                switch (tokens[j].Kind) {
                    case TTokenKind::AnyRun: r = cur[j + 1] || suffixNext[j + 1]; break;
                    case TTokenKind::AnyOne: r = next[j + 1]; break;
                    case TTokenKind::Literal:
                        r = (CaseInsensitive ? tokens[j].Folded : tokens[j].Unit) == t && next[j + 1];
                        break;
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

bool MatchLikePatternAnsi(std::string_view Text, std::string_view Pattern, bool HasEscape, char EscapeChar,
                          bool CaseInsensitive) {
    TQVNLikePattern pattern;
    pattern.SetAnsi(Pattern, HasEscape, EscapeChar);
    return pattern.MatchAnsi(Text, CaseInsensitive);
}

bool MatchLikePatternWide(std::u16string_view Text, std::u16string_view Pattern, bool HasEscape,
                          char16_t EscapeChar, bool CaseInsensitive) {
    TQVNLikePattern pattern;
    pattern.SetWide(Pattern, HasEscape, EscapeChar);
    return pattern.MatchWide(Text, CaseInsensitive);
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
