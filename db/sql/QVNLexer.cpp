#include "db/sql/QVNLexer.h"

#include <algorithm>
#include <string>

#include "db/foundation/QVNException.h"
#include "platform/text/Cp932.h"

namespace {

bool IsWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsQuote(char16_t c) { return c == u'\'' || c == u'"'; }

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

std::u16string AsciiToText(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::string SQLTextToAnsi(std::u16string_view text) { return platform::Utf16ToCp932(text); }
std::u16string AnsiToSQLText(std::string_view text) { return platform::Cp932ToUtf16(text); }

const char* TokenTypeName(TTokenType tokenType) {
    static const char* const names[] = {
        "tktNone",     "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
        "tktFloat",    "tktReservedWord", "tktParameter",    "tktLeftParenthesis", "tktRightParenthesis",
        "tktComma",    "tktDot",
    };
    return tokenType <= tktDot ? names[tokenType] : "tktNone";
}

bool IsReservedWord(const TToken& token, TReservedWord reservedWord) {
    return token.TokenType == tktReservedWord && (reservedWord == rwNone || token.ReservedWord == reservedWord);
}

// ---- parameters ----

TQVNSQLParam* TQVNSQLParams::Items(int32_t index) const {
    if (index < 0 || index >= Count())
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {index}));
    return FParamList[static_cast<size_t>(index)].get();
}

void TQVNSQLParams::SetItems(int32_t index, std::unique_ptr<TQVNSQLParam> param) {
    if (index < 0 || index >= Count())
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {index}));
    FParamList[static_cast<size_t>(index)] = std::move(param);
}

TQVNSQLParam* TQVNSQLParams::AddCreated() {
    FParamList.push_back(std::make_unique<TQVNSQLParam>());
    return FParamList.back().get();
}

TQVNSQLParam* TQVNSQLParams::GetParamByName(std::u16string_view name) const {
    for (const auto& p : FParamList)
        if (SameTextAscii(p->Name, name)) return p.get();
    return nullptr;
}

// ---- scanning ----

// One pass over the script. Columns count UTF-16 units; CR does not move the
// column, LF starts the next line.
class TQVNLexer::TScanner {
public:
    explicit TScanner(TQVNLexer& lexer) : FLexer(lexer), FText(lexer.FSQL) {}

    void Run() {
        const size_t n = FText.size();
        while (FPos < n) {
            const char16_t c = FText[FPos];
            if (c == u';') {
                Advance(c);
                EndCommand();
                continue;
            }
            if (c == u'-' && Next() == u'-') {
                EndToken();
                ++FLine;
                FColumn = 1;
                while (FPos < n && FText[FPos] != u'\n') ++FPos;
                if (FPos < n) ++FPos;
                continue;
            }
            if (c == u'/' && Next() == u'*') {
                EndToken();
                Advance(FText[FPos]);
                Advance(FText[FPos]);
                while (FPos < n && !(FText[FPos] == u'*' && Next() == u'/')) Advance(FText[FPos]);
                if (FPos < n) {
                    Advance(FText[FPos]);
                    Advance(FText[FPos]);
                }
                continue;
            }
            const bool white = IsWhiteSpace(c);
            if (FOpen && white) EndToken();
            if (StartsToken(c, white)) {
                EndToken();
                StartToken(c);
                continue;
            }
            if (FOpen && !white) AppendToOpenToken(c);
            Advance(c);
            FPrevious = c;
        }
        EndCommand();
    }

private:
    char16_t Next() const { return FPos + 1 < FText.size() ? FText[FPos + 1] : 0; }

    // Consumes the character at the position.
    void Advance(char16_t c) {
        ++FPos;
        if (c == u'\n') {
            ++FLine;
            FColumn = 1;
        } else if (c != u'\r') {
            ++FColumn;
        }
    }

    TToken& OpenToken() { return FLexer.Commands.back().Tokens.back(); }

    bool StartsToken(char16_t c, bool white) {
        if (!FOpen) return !white;
        if (white) return false;
        switch (c) {
            case u'>': case u'<': case u'=': case u'(': case u')': case u',':
            case u'/': case u'*': case u':': case u'?': case u'|':
                return true;
            default:
                break;
        }
        const TTokenType open = OpenToken().TokenType;
        if (c == u'.' && open != tktInt) return true;
        if (open == tktDot && !IsDigit(c) && c != u' ') return true;
        if (open == tktString && (c == u'+' || c == u'-')) return true;
        if (open == tktInt && (c == u'+' || c == u'-') && FPrevious != u'E' && FPrevious != u'e') return true;
        return false;
    }

    void AppendToOpenToken(char16_t c) {
        TToken& t = OpenToken();
        if (t.TokenType == tktInt || t.TokenType == tktFloat) {
            if (!IsDigit(c) && c != u'.' && c != u'E' && c != u'e' && c != u'+' && c != u'-')
                throw EQVNException(kQVNErrorInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
                                    {SQLTextToAnsi(std::u16string_view(&c, 1)), FLine, FColumn});
        } else if (t.TokenType == tktDot && IsDigit(c)) {
            t.TokenType = tktInt;
        }
        t.Text.push_back(c);
    }

    void StartToken(char16_t c) {
        if (!FCommandOpen) {
            FLexer.Commands.emplace_back();
            FCommandOpen = true;
            FDepth = 0;
        }
        TSQLCommand& command = FLexer.Commands.back();
        command.Tokens.emplace_back();
        command.NumTokens = static_cast<int32_t>(command.Tokens.size());
        TToken& t = command.Tokens.back();
        t.Text.assign(1, c);
        t.LineNum = FLine;
        t.ColumnNum = FColumn;
        FOpen = true;
        FBackQuoted = false;

        const char16_t next = Next();
        if (IsQuote(c) || c == u'`' || c == u'[' || (c == u':' && (IsQuote(next) || next == u'['))) {
            ScanQuoted(t, c);
            return;
        }
        Advance(c);
        FPrevious = c;
        switch (c) {
            case u'(':
                t.TokenType = tktLeftParenthesis;
                ++FDepth;
                FLastOpenLine = t.LineNum;
                FLastOpenColumn = t.ColumnNum;
                EndToken();
                return;
            case u')':
                t.TokenType = tktRightParenthesis;
                --FDepth;
                FLastCloseLine = t.LineNum;
                FLastCloseColumn = t.ColumnNum;
                EndToken();
                return;
            case u'.':
                t.TokenType = tktDot;
                return;
            case u',':
                t.TokenType = tktComma;
                EndToken();
                return;
            default:
                break;
        }
        t.TokenType = IsDigit(c) ? tktInt : tktString;
        switch (c) {
            case u'-': case u'+': case u'*': case u'/': case u'=':
                EndToken();
                return;
            case u'|': case u'<': case u'>': {
                const char16_t second = FPos < FText.size() ? FText[FPos] : 0;
                if ((c == u'|' && second == u'|') || (c == u'<' && (second == u'=' || second == u'>')) ||
                    (c == u'>' && second == u'=')) {
                    t.Text.push_back(second);
                    Advance(second);
                    FPrevious = second;
                }
                EndToken();
                return;
            }
            default:
                return;
        }
    }

    // c opens the quoted token t, or is the ':' before its opener.
    void ScanQuoted(TToken& t, char16_t c) {
        if (c == u':') {
            Advance(c);
            c = FText[FPos];
            t.TokenType = tktString;
            t.Text = u":";
        } else {
            t.TokenType = c == u'[' ? tktBracketedString : c == u'`' ? tktString : tktQuotedString;
            t.Text.clear();
            FBackQuoted = c == u'`';
        }
        const char16_t closer = c == u'[' ? u']' : c;
        FQuoteOpen = true;
        FQuoteLine = t.LineNum;
        FQuoteColumn = t.ColumnNum;
        Advance(c);
        const size_t n = FText.size();
        while (FPos < n) {
            char16_t ch = FText[FPos];
            if (c == u'`' && ch == u'\\') {
                Advance(ch);
                if (FPos >= n) break;
                ch = FText[FPos];
            } else if (ch == closer) {
                if (Next() == closer) {
                    t.Text.push_back(closer);
                    Advance(ch);
                    Advance(ch);
                    continue;
                }
                FQuoteOpen = false;
                Advance(ch);
                FPrevious = ch;
                EndToken();
                return;
            }
            t.Text.push_back(ch);
            Advance(ch);
        }
    }

    void EndToken() {
        if (!FOpen) return;
        FOpen = false;
        TToken& t = OpenToken();
        if (t.TokenType == tktInt) {
            if (t.Text.find_first_of(u".Ee") != std::u16string::npos) t.TokenType = tktFloat;
            return;
        }
        if (t.TokenType != tktString) return;
        if (!FLexer.FNoParams && !t.Text.empty() && (t.Text[0] == u':' || t.Text[0] == u'?')) {
            ResolveParameter(t);
            return;
        }
        if (FBackQuoted) return;
        const int word = FindReservedWord(std::u16string_view(t.Text));
        if (word >= 1) {
            t.TokenType = tktReservedWord;
            t.ReservedWord = static_cast<TReservedWord>(word);
        }
    }

    void ResolveParameter(TToken& t) {
        t.TokenType = tktParameter;
        const TQVNVariant* value = nullptr;
        std::u16string missingName;
        if (t.Text[0] == u':') {
            t.Text.erase(0, 1);
            if (FLexer.FSQLParams) value = FLexer.FSQLParams->GetParamByName(t.Text);
            missingName = t.Text;
        } else if (FLexer.FSQLParams) {
            // A '?' beyond the list is a parameter without a value, never a read past the list.
            if (FPositional < FLexer.FSQLParams->Count()) value = FLexer.FSQLParams->Items(FPositional);
            ++FPositional;
            t.Text = u"Param" + AsciiToText(std::to_string(FPositional));
            missingName = t.Text;
        } else {
            ++FPositional;
            t.Text = u"Param" + AsciiToText(std::to_string(FPositional));
        }
        if (!value)
            throw EQVNException(kQVNErrorParamValueNotFound, "Value for parameter '%s' not found",
                                {SQLTextToAnsi(missingName)});
        auto copy = std::make_unique<TQVNVariant>(value->DataType());
        copy->Assign(*value, true);
        t.ParamValue = copy.get();
        FLexer.FParamValues.push_back(std::move(copy));
    }

    void EndCommand() {
        EndToken();
        if (!FCommandOpen) return;
        FCommandOpen = false;
        TSQLCommand& command = FLexer.Commands.back();
        command.NumTokens = static_cast<int32_t>(command.Tokens.size());
        FLexer.NumCommands = static_cast<int32_t>(FLexer.Commands.size());
        if (FDepth > 0)
            throw EQVNException(kQVNErrorMissingRightParenthesis, "Missing symbol ')' at line %d, column %d",
                                {FLastOpenLine, FLastOpenColumn});
        if (FDepth < 0)
            throw EQVNException(kQVNErrorUnexpectedRightParenthesis, "Unexpected symbol ')' found at line %d, column %d",
                                {FLastCloseLine, FLastCloseColumn});
        FPrevious = u' ';
        if (FQuoteOpen)
            throw EQVNException(kQVNErrorUnterminatedString, "Unterminated string at line %d, column %d",
                                {FQuoteLine, FQuoteColumn});
    }

    TQVNLexer& FLexer;
    const std::u16string& FText;
    size_t FPos = 0;
    int32_t FLine = 1;
    int32_t FColumn = 1;
    bool FCommandOpen = false;
    bool FOpen = false;
    bool FBackQuoted = false;
    int32_t FDepth = 0;
    int32_t FLastOpenLine = 0, FLastOpenColumn = 0;
    int32_t FLastCloseLine = 0, FLastCloseColumn = 0;
    bool FQuoteOpen = false;
    int32_t FQuoteLine = 0, FQuoteColumn = 0;
    char16_t FPrevious = u' ';
    int32_t FPositional = 0;
};

// ---- the lexer ----

TQVNLexer::TQVNLexer(std::u16string sqlScript, const TQVNSQLParams* sqlParams, bool noParams)
    : FSQL(std::move(sqlScript)), FSQLParams(sqlParams), FNoParams(noParams) {
    TScanner(*this).Run();
    NumCommands = static_cast<int32_t>(Commands.size());
    CurrentCommandNo = -1;
    for (auto& c : Commands) c.CurrentTokenNo = 0;
}

TSQLCommand* TQVNLexer::CurrentCommand() {
    if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
    return &Commands[static_cast<size_t>(CurrentCommandNo)];
}

const TSQLCommand* TQVNLexer::CurrentCommand() const {
    if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
    return &Commands[static_cast<size_t>(CurrentCommandNo)];
}

bool TQVNLexer::GetNextCommand() {
    if (CurrentCommandNo < NumCommands) ++CurrentCommandNo;
    return CurrentCommandNo < NumCommands;
}

bool TQVNLexer::GetCurrentToken(TToken& token) const {
    const TSQLCommand* c = CurrentCommand();
    if (c && c->CurrentTokenNo >= 0 && c->CurrentTokenNo < c->NumTokens) {
        token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo)];
        return true;
    }
    token.TokenType = tktNone;
    return false;
}

bool TQVNLexer::LookNextToken(TToken& token) const {
    const TSQLCommand* c = CurrentCommand();
    if (c && c->CurrentTokenNo >= -1 && int64_t{c->CurrentTokenNo} + 1 < c->NumTokens) {
        token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo + 1)];
        return true;
    }
    token.TokenType = tktNone;
    token.Text.clear();
    return false;
}

bool TQVNLexer::GetNextToken(TToken& token) {
    const bool found = LookNextToken(token);
    if (TSQLCommand* c = CurrentCommand(); c && c->CurrentTokenNo < INT32_MAX) ++c->CurrentTokenNo;
    return found;
}

int32_t TQVNLexer::GetCurrentTokenNo() const {
    const TSQLCommand* c = CurrentCommand();
    return c ? c->CurrentTokenNo : 0;
}

bool TQVNLexer::SetCurrentTokenNo(int32_t tokenNo, TToken& token) {
    if (TSQLCommand* c = CurrentCommand()) c->CurrentTokenNo = tokenNo;
    return GetCurrentToken(token);
}

bool TQVNLexer::SetCurrentTokenNo(int32_t tokenNo) {
    TSQLCommand* c = CurrentCommand();
    if (!c) return false;
    c->CurrentTokenNo = tokenNo;
    return tokenNo < c->NumTokens;
}

bool TQVNLexer::GetNextSpecifiedToken(TToken& token, TTokenTypes tokenTypes) {
    while (LookNextToken(token)) {
        ++CurrentCommand()->CurrentTokenNo;
        if (tokenTypes.Contains(token.TokenType)) return true;
    }
    return false;
}

void TQVNLexer::AddCommand() {
    Commands.emplace_back();
    NumCommands = static_cast<int32_t>(Commands.size());
    CurrentCommandNo = NumCommands - 1;
}

void TQVNLexer::AddToken(const TToken& token) {
    if (!CurrentCommand()) AddCommand();
    TSQLCommand& c = *CurrentCommand();
    c.Tokens.push_back(token);
    c.NumTokens = static_cast<int32_t>(c.Tokens.size());
    c.CurrentTokenNo = c.NumTokens - 1;
}

void TQVNLexer::AddToken(const TToken& token, std::unique_ptr<TQVNVariant> ownValue) {
    TToken copy = token;
    copy.ParamValue = ownValue.get();
    AddToken(copy);
    if (ownValue) FParamValues.push_back(std::move(ownValue));
}

std::unique_ptr<TQVNVariant> TQVNLexer::ReleaseParamValue(const TQVNVariant* value) {
    const auto it = std::find_if(FParamValues.begin(), FParamValues.end(),
                                 [value](const std::unique_ptr<TQVNVariant>& v) { return v.get() == value; });
    if (!value || it == FParamValues.end()) return nullptr;
    std::unique_ptr<TQVNVariant> released = std::move(*it);
    FParamValues.erase(it);
    return released;
}

std::u16string TQVNLexer::Test(bool /*generate*/, bool showDetails) const {
    const std::u16string crlf = u"\r\n";
    std::u16string out = u"Number of commands: " + AsciiToText(std::to_string(NumCommands));
    for (int32_t i = 0; i < NumCommands; ++i) {
        const TSQLCommand& c = Commands[static_cast<size_t>(i)];
        out += crlf + u"Command #" + AsciiToText(std::to_string(i + 1)) + u":" + crlf;
        for (int32_t j = 0; j < c.NumTokens; ++j) {
            const TToken& t = c.Tokens[static_cast<size_t>(j)];
            out += t.Text + crlf;
            if (!showDetails) continue;
            out += u"Type = " + AsciiToText(TokenTypeName(t.TokenType)) + crlf;
            out += t.ReservedWord == rwNone ? std::u16string(u"ReservedWord = None")
                                            : u"ReservedWord = " + AsciiToText(kReservedWords[t.ReservedWord]);
            out += crlf + u"Line = " + AsciiToText(std::to_string(t.LineNum)) + crlf;
            out += u"Column = " + AsciiToText(std::to_string(t.ColumnNum)) + crlf + crlf;
        }
    }
    return out;
}
