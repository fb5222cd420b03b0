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

// The tokens as Match walks them: a run of '%' is one '%', except at the
// end, where two or more ask for at least one more character ("_%"): the
// rules let a '%' that is not last stop only before a character, while
// the last one takes whatever is left, even nothing.
void FoldRuns(std::vector<TToken>& Tokens) {
    size_t out = 0;
    for (size_t i = 0; i < Tokens.size();) {
        if (Tokens[i].Kind != TTokenKind::AnyRun) {
            Tokens[out++] = Tokens[i++];
            continue;
        }
        size_t end = i;
        while (end < Tokens.size() && Tokens[end].Kind == TTokenKind::AnyRun) ++end;
        if (end == Tokens.size() && end - i >= 2) Tokens[out++] = {TTokenKind::AnyOne, 0, 0};
        Tokens[out++] = {TTokenKind::AnyRun, 0, 0};
        i = end;
    }
    Tokens.resize(out);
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
    FoldRuns(FTokens);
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
    FoldRuns(FTokens);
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

// Left to right, going back only to the last '%' seen: once a later '%'
// matched, no earlier one needs to take another length, since the later
// one can take over any text the earlier one would have left. Linear for
// the usual patterns, never worse than text length times pattern length.
bool TQVNLikePattern::Match(bool CaseInsensitive) {
    const std::vector<char32_t>& text = FText;
    const std::vector<TToken>& tokens = FTokens;
    const size_t n = text.size(), m = tokens.size();
    size_t i = 0, j = 0;
    size_t runToken = m, runText = 0;  // the last '%' and where its text ends so far
    while (i < n) {
        if (j < m) {
            const TToken& token = tokens[j];
            if (token.Kind == TTokenKind::AnyRun) {
                runToken = j++;
                runText = i;
                continue;
            }
            bool same = token.Kind == TTokenKind::AnyOne;
            if (token.Kind == TTokenKind::Literal)
                same = CaseInsensitive ? token.Folded == qvn_collation::FoldUnit(text[i]) : token.Unit == text[i];
            if (same) {
                ++i;
                ++j;
                continue;
            }
        }
        if (runToken == m) return false;
        // The last '%' takes one character more.
        j = runToken + 1;
        i = ++runText;
    }
    while (j < m && tokens[j].Kind == TTokenKind::AnyRun) ++j;
    return j == m;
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
