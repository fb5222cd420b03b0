#include "db/sql/QVNLexer.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNSpareVectors.h"
#include "db/foundation/QVNStackBuffer.h"
#include "platform/text/Cp932.h"

namespace {

// The token lists the last lexers of this thread left: every statement is
// scanned into new lists. A list grown by a very long script is freed
// rather than kept.
using TSpareTokenLists = TQVNSpareVectors<TToken, 4, 4096>;
// And their lists of commands, kept empty.
using TSpareCommandLists = TQVNSpareVectors<TSQLCommand, 4, 64>;

// The classes of the ASCII characters, by bits, so that the scan's hot
// loops test a character with one load.
// kcEndsName and kcEndsNumber: after a name's (a number's) run of letters,
// digits and '_' (of digits), the character closes the token as it stands;
// any other is taken into it or refused by the scan's general steps.
// kcSign: a token by itself (with '<', '>' and '|', of two characters where
// its second makes one of the pairs).
enum : uint8_t { kcWhite = 1, kcDigit = 2, kcWord = 4, kcEndsName = 8, kcEndsNumber = 16, kcSign = 32 };
constexpr std::array<uint8_t, 128> kCharClasses = [] {
    std::array<uint8_t, 128> a{};
    a[' '] = a['\t'] = a['\r'] = a['\n'] = kcWhite | kcEndsName | kcEndsNumber;
    for (int c = '0'; c <= '9'; ++c) a[static_cast<size_t>(c)] = kcDigit | kcWord;
    for (int c = 'A'; c <= 'Z'; ++c) a[static_cast<size_t>(c)] = a[static_cast<size_t>(c - 'A' + 'a')] = kcWord;
    a['_'] = kcWord;
    for (char c : std::string_view("()<>=,*/:?|;+-")) a[static_cast<size_t>(c)] = kcEndsName | kcEndsNumber;
    a['.'] = kcEndsName;
    for (char c : std::string_view("()<>=,*/|+-")) a[static_cast<size_t>(c)] |= kcSign;
    return a;
}();
bool HasClass(char16_t C, uint8_t Class) { return C < 128 && (kCharClasses[C] & Class) != 0; }

bool IsWhiteSpace(char16_t C) { return HasClass(C, kcWhite); }
bool IsDigit(char16_t C) { return HasClass(C, kcDigit); }
bool IsWordCharacter(char16_t C) { return HasClass(C, kcWord); }
bool IsAsciiLetter(char16_t C) { return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z'); }
bool IsQuote(char16_t C) { return C == u'\'' || C == u'"'; }

char16_t FoldAscii(char16_t C) { return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - (u'a' - u'A')) : C; }

bool SameTextAscii(std::u16string_view A, std::u16string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;
    return true;
}

std::u16string AsciiToText(std::string_view S) { return std::u16string(S.begin(), S.end()); }

}  // namespace

std::string SQLTextToAnsi(std::u16string_view Text) {
    // Names and numbers are nearly always ASCII, which the code page keeps
    // unit for byte: no table and no room for double bytes needed.
    std::string ascii(Text.size(), '\0');
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] >= 0x80) return platform::Utf16ToCp932(Text);
        ascii[i] = static_cast<char>(Text[i]);
    }
    return ascii;
}
std::u16string AnsiToSQLText(std::string_view Text) { return platform::Cp932ToUtf16(Text); }

const char* TokenTypeName(TTokenType TokenType) {
    static const char* const names[] = {
        "tktNone",     "tktString",       "tktQuotedString", "tktBracketedString", "tktInt",
        "tktFloat",    "tktReservedWord", "tktParameter",    "tktLeftParenthesis", "tktRightParenthesis",
        "tktComma",    "tktDot",
    };
    return TokenType <= tktDot ? names[TokenType] : "tktNone";
}

// ---- parameters ----

TQVNSQLParam* TQVNSQLParams::Items(int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {Index}));
    return FParamList[static_cast<size_t>(Index)].get();
}

void TQVNSQLParams::SetItems(int32_t Index, std::unique_ptr<TQVNSQLParam> Param) {
    if (Index < 0 || Index >= Count())
        throw platform::EListError(platform::Format("List index out of bounds (%d)", {Index}));
    FParamList[static_cast<size_t>(Index)] = std::move(Param);
}

TQVNSQLParam* TQVNSQLParams::AddCreated() {
    FParamList.push_back(std::make_unique<TQVNSQLParam>());
    return FParamList.back().get();
}

TQVNSQLParam* TQVNSQLParams::GetParamByName(std::u16string_view Name) const {
    for (const auto& p : FParamList)
        if (SameTextAscii(p->Name, Name)) return p.get();
    return nullptr;
}

// ---- scanning ----

// One pass over the script. Columns count UTF-16 units; CR does not move the
// column, LF starts the next line.
class TQVNLexer::TScanner {
public:
    TScanner(TQVNLexer& Lexer, const std::u16string& Text) : FLexer(Lexer), FText(Text), FChars(Text.c_str()) {}

    void Run() {
        const size_t n = FText.size();
        while (FPos < n) {
            const char16_t c = FChars[FPos];
            // Between tokens, blanks only move the position, and names and
            // numbers, most of a statement, are taken whole at once.
            if (!FOpen && c < 128) {
                const uint8_t classes = kCharClasses[c];
                if ((classes & kcWord) != 0) {
                    ScanNameOrNumber(c, classes);
                    continue;
                }
                if ((classes & kcWhite) != 0) {
                    Advance(c);
                    continue;
                }
                // A sign, unless it starts a comment.
                if ((classes & kcSign) != 0 && !((c == u'-' && Next() == u'-') || (c == u'/' && Next() == u'*'))) {
                    ScanSign(c);
                    continue;
                }
            }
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
            // The rest of an open name or number is taken in one run: each
            // of its characters would only be appended.
            if (FOpen && ExtendOpenToken()) continue;
            const bool white = IsWhiteSpace(c);
            if (FOpen && white) EndToken();
            if (StartsToken(c, white)) {
                EndToken();
                StartToken(c);
                continue;
            }
            if (FOpen && !white) AppendToOpenToken(c);
            Advance(c);
        }
        EndCommand();
    }

private:
    char16_t Next() const { return FPos + 1 < FText.size() ? FText[FPos + 1] : 0; }

    // Appends the run of letters, digits and '_' after an open name, or of
    // digits after an open number; false when none follows.
    bool ExtendOpenToken() {
        TToken& t = OpenToken();
        const size_t n = FText.size();
        size_t end = FPos;
        if (t.TokenType == tktString) {
            while (end < n && IsWordCharacter(FText[end])) ++end;
        } else if (t.TokenType == tktInt) {
            while (end < n && IsDigit(FText[end])) ++end;
        }
        if (end == FPos) return false;
        t.Text.append(FText, FPos, end - FPos);
        FColumn += static_cast<int32_t>(end - FPos);
        FPos = end;
        return true;
    }

    // Consumes the character at the position.
    void Advance(char16_t C) {
        ++FPos;
        if (C == u'\n') {
            ++FLine;
            FColumn = 1;
        } else if (C != u'\r') {
            ++FColumn;
        }
    }

    TToken& OpenToken() { return FTokens->back(); }

    // A new token of the open command (opened first if need be) at the
    // position; its kind and text are the caller's to set.
    [[gnu::always_inline]] TToken& NewToken() {
        if (!FCommandOpen) [[unlikely]]
            OpenCommand();
        TToken& t = FTokens->emplace_back();
        t.LineNum = FLine;
        t.ColumnNum = FColumn;
        return t;
    }

    [[gnu::noinline]] void OpenCommand() {
        TSpareCommandLists::Take(FLexer.Commands);
        FLexer.Commands.emplace_back();
        FTokens = &FLexer.Commands.back().Tokens;
        TSpareTokenLists::Take(*FTokens);
        FCommandOpen = true;
        FDepth = 0;
    }

    // A name or number starts at the position (C, of the classes given, is
    // its first character) and no token is open. Its run of letters, digits
    // and '_' (of digits for a number) is found first, so its text is made
    // once at its size; the token is closed at once unless a character
    // follows that the general steps take into it, or refuse.
    [[gnu::always_inline]] void ScanNameOrNumber(char16_t C, uint8_t Classes) {
        TToken& t = NewToken();
        const bool number = (Classes & kcDigit) != 0;
        const size_t start = FPos;
        size_t end = start + 1;
        // The text ends in a NUL, which has no class: a run stops there. A
        // name's units are keyed for the reserved words as they go by.
        uint64_t key = ReservedWordKeyByte(C);
        if (number) {
            while (IsDigit(FChars[end])) ++end;
        } else {
            for (char16_t c; IsWordCharacter(c = FChars[end]); ++end) key = (key << 8) | ReservedWordKeyByte(c);
        }
        const size_t length = end - start;
        t.TokenType = number ? tktInt : tktString;
        t.Text.append(FChars + start, length);
        FColumn += static_cast<int32_t>(length);
        FPos = end;
        if (end < FText.size() && !HasClass(FChars[end], number ? kcEndsNumber : kcEndsName)) {
            FOpen = true;
            FBackQuoted = false;
            return;
        }
        // Digits only make an integer, and a name that starts with a letter
        // may be a reserved word.
        if (number || !IsAsciiLetter(C)) return;
        const int word = FindReservedWordByKey(key, FChars + start, length);
        if (word >= 1) {
            t.TokenType = tktReservedWord;
            t.ReservedWord = static_cast<TReservedWord>(word);
        }
    }

    bool StartsToken(char16_t C, bool White) {
        if (!FOpen) return !White;
        if (White) return false;
        switch (C) {
            case u'>': case u'<': case u'=': case u'(': case u')': case u',':
            case u'/': case u'*': case u':': case u'?': case u'|':
                return true;
            default:
                break;
        }
        const TTokenType open = OpenToken().TokenType;
        if (C == u'.' && open != tktInt) return true;
        if (open == tktDot && !IsDigit(C) && C != u' ') return true;
        if (open == tktString && (C == u'+' || C == u'-')) return true;
        // An open number's sign follows its exponent's E or starts the next token.
        if (open == tktInt && (C == u'+' || C == u'-')) {
            const char16_t last = OpenToken().Text.back();
            if (last != u'E' && last != u'e') return true;
        }
        return false;
    }

    void AppendToOpenToken(char16_t C) {
        TToken& t = OpenToken();
        if (t.TokenType == tktInt || t.TokenType == tktFloat) {
            if (!IsDigit(C) && C != u'.' && C != u'E' && C != u'e' && C != u'+' && C != u'-')
                throw EQVNException(kQVNErrorInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d",
                                    {SQLTextToAnsi(std::u16string_view(&C, 1)), FLine, FColumn});
        } else if (t.TokenType == tktDot && IsDigit(C)) {
            t.TokenType = tktInt;
        }
        t.Text.push_back(C);
    }

    // A sign C (kcSign) at the position starts no comment and no token is
    // open: its token is made and closed.
    void ScanSign(char16_t C) {
        TToken& t = NewToken();
        t.Text.push_back(C);
        ++FPos;
        ++FColumn;
        switch (C) {
            case u'(':
                t.TokenType = tktLeftParenthesis;
                ++FDepth;
                FLastOpenLine = t.LineNum;
                FLastOpenColumn = t.ColumnNum;
                return;
            case u')':
                t.TokenType = tktRightParenthesis;
                --FDepth;
                FLastCloseLine = t.LineNum;
                FLastCloseColumn = t.ColumnNum;
                return;
            case u',':
                t.TokenType = tktComma;
                return;
            case u'|': case u'<': case u'>': {
                t.TokenType = tktString;
                const char16_t second = FChars[FPos];
                if ((C == u'|' && second == u'|') || (C == u'<' && (second == u'=' || second == u'>')) ||
                    (C == u'>' && second == u'=')) {
                    t.Text.push_back(second);
                    ++FPos;
                    ++FColumn;
                }
                return;
            }
            default:
                t.TokenType = tktString;
                return;
        }
    }

    // No token is open.
    void StartToken(char16_t C) {
        if (C < 128 && (kCharClasses[C] & kcWord) != 0) {
            ScanNameOrNumber(C, kCharClasses[C]);
            return;
        }
        TToken& t = NewToken();
        FOpen = true;
        FBackQuoted = false;
        t.Text.push_back(C);

        const char16_t next = Next();
        if (IsQuote(C) || C == u'`' || C == u'[' || (C == u':' && (IsQuote(next) || next == u'['))) {
            ScanQuoted(t, C);
            return;
        }
        Advance(C);
        switch (C) {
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
        // Digits start their number above: the rest are signs and names.
        t.TokenType = tktString;
        switch (C) {
            case u'-': case u'+': case u'*': case u'/': case u'=':
                EndToken();
                return;
            case u'|': case u'<': case u'>': {
                const char16_t second = FPos < FText.size() ? FText[FPos] : 0;
                if ((C == u'|' && second == u'|') || (C == u'<' && (second == u'=' || second == u'>')) ||
                    (C == u'>' && second == u'=')) {
                    t.Text.push_back(second);
                    Advance(second);
                }
                EndToken();
                return;
            }
            default:
                break;
        }
        // The rest of a name or number, and the blank that ends it, are
        // taken now: nothing else could be done with them first.
        ExtendOpenToken();
        if (FPos < FText.size() && IsWhiteSpace(FText[FPos])) EndToken();
    }

    // c opens the quoted token t, or is the ':' before its opener.
    void ScanQuoted(TToken& T, char16_t C) {
        if (C == u':') {
            Advance(C);
            C = FText[FPos];
            T.TokenType = tktString;
            T.Text = u":";
        } else {
            T.TokenType = C == u'[' ? tktBracketedString : C == u'`' ? tktString : tktQuotedString;
            T.Text.clear();
            FBackQuoted = C == u'`';
        }
        const char16_t closer = C == u'[' ? u']' : C;
        FQuoteOpen = true;
        FQuoteLine = T.LineNum;
        FQuoteColumn = T.ColumnNum;
        Advance(C);
        const size_t n = FText.size();
        while (FPos < n) {
            char16_t ch = FText[FPos];
            if (C == u'`' && ch == u'\\') {
                Advance(ch);
                if (FPos >= n) break;
                ch = FText[FPos];
            } else if (ch == closer) {
                if (Next() == closer) {
                    T.Text.push_back(closer);
                    Advance(ch);
                    Advance(ch);
                    continue;
                }
                FQuoteOpen = false;
                Advance(ch);
                EndToken();
                return;
            }
            T.Text.push_back(ch);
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
        // Every reserved word starts with a letter: an operator or other
        // sign needs no lookup.
        if (FBackQuoted || !IsAsciiLetter(t.Text[0])) return;
        MarkReservedWord(t);
    }

    static void MarkReservedWord(TToken& T) {
        const int word = FindReservedWord(std::u16string_view(T.Text));
        if (word >= 1) {
            T.TokenType = tktReservedWord;
            T.ReservedWord = static_cast<TReservedWord>(word);
        }
    }

    void ResolveParameter(TToken& T) {
        T.TokenType = tktParameter;
        TParamSource source;
        source.Command = FLexer.Commands.size() - 1;
        source.Token = FLexer.Commands.back().Tokens.size() - 1;
        if (T.Text[0] == u':') {
            T.Text.erase(0, 1);
            source.MissingName = T.Text;
        } else {
            source.Position = FPositional++;
            T.Text = u"Param" + AsciiToText(std::to_string(FPositional));
            if (FLexer.FSQLParams) source.MissingName = T.Text;
        }
        FLexer.FParamSources.push_back(source);
        std::unique_ptr<TQVNVariant> value = FLexer.ParamValueOf(source);
        T.ParamValue = value.get();
        FLexer.FParamValues.push_back(std::move(value));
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
        if (FQuoteOpen)
            throw EQVNException(kQVNErrorUnterminatedString, "Unterminated string at line %d, column %d",
                                {FQuoteLine, FQuoteColumn});
    }

    TQVNLexer& FLexer;
    const std::u16string& FText;
    // FText's characters, ended by a NUL.
    const char16_t* const FChars;
    std::vector<TToken>* FTokens = nullptr;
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
    int32_t FPositional = 0;
};

// ---- the lexer ----

namespace {

// The parameter a token's value comes from: by its name (the token's text)
// or, for a '?', by its place in the list; 30358 when there is none.
template <class TSource>
const TQVNVariant& SourceValue(const TQVNSQLParams* Params, const std::vector<TSQLCommand>& Commands,
                               const TSource& Source) {
    const TQVNVariant* value = nullptr;
    if (Params) {
        if (Source.Position < 0)
            value = Params->GetParamByName(Commands[Source.Command].Tokens[Source.Token].Text);
        // A '?' beyond the list is a parameter without a value, never a read past the list.
        else if (Source.Position < Params->Count())
            value = Params->Items(Source.Position);
    }
    if (!value)
        throw EQVNException(kQVNErrorParamValueNotFound, "Value for parameter '%s' not found",
                            {SQLTextToAnsi(Source.MissingName)});
    return *value;
}

}  // namespace

TQVNLexer::TQVNLexer(const std::u16string& SQLScript, const TQVNSQLParams* SQLParams, bool NoParams)
    : FSQLParams(SQLParams), FNoParams(NoParams) {
    TScanner(*this, SQLScript).Run();
    NumCommands = static_cast<int32_t>(Commands.size());
    Rewind();
}

TQVNLexer::~TQVNLexer() {
    for (TSQLCommand& command : Commands) TSpareTokenLists::GiveBack(command.Tokens);
    TSpareCommandLists::GiveBack(Commands);
}

std::unique_ptr<TQVNVariant> TQVNLexer::ParamValueOf(const TParamSource& Source) const {
    const TQVNVariant& value = SourceValue(FSQLParams, Commands, Source);
    auto copy = std::make_unique<TQVNVariant>(value.DataType());
    copy->Assign(value, true);
    return copy;
}

void TQVNLexer::Restart() {
    // Every value is found before any token's value changes: a missing one
    // leaves the tokens as they were. Each is looked up by name once per run
    // (a statement's few fit on the stack).
    const size_t count = FParamSources.size();
    TQVNStackBuffer<const TQVNVariant*, 16> room(count);
    const TQVNVariant** const found = room.Data();
    for (size_t i = 0; i < count; ++i) found[i] = &SourceValue(FSQLParams, Commands, FParamSources[i]);
    // Each token's value is taken over in place, as a new copy would hold
    // it: the parameter's type and bytes, a NULL kept typed.
    for (size_t i = 0; i < count; ++i) {
        const TQVNVariant& source = *found[i];
        std::unique_ptr<TQVNVariant>& value = FParamValues[i];
        if (!value) value = std::make_unique<TQVNVariant>(source.DataType());
        value->Assign(source, true);
        Commands[FParamSources[i].Command].Tokens[FParamSources[i].Token].ParamValue = value.get();
    }
    Rewind();
}

void TQVNLexer::Rewind() {
    CurrentCommandNo = -1;
    NestingDepth = 0;
    for (auto& c : Commands) c.CurrentTokenNo = 0;
}

bool TQVNLexer::CurrentCommandHasParameters() const {
    const TSQLCommand* command = CurrentCommand();
    if (!command) return false;
    // As scanned, the parameter tokens are those the scan resolved: most
    // statements have none, and their tokens need no walk.
    if (FTokensAsScanned) {
        const size_t commandNo = static_cast<size_t>(CurrentCommandNo);
        return std::any_of(FParamSources.begin(), FParamSources.end(),
                           [commandNo](const TParamSource& source) { return source.Command == commandNo; });
    }
    return std::any_of(command->Tokens.begin(), command->Tokens.end(),
                       [](const TToken& token) { return token.TokenType == tktParameter; });
}

TSQLCommand& TQVNLexer::RewriteCurrentCommand() {
    FTokensAsScanned = false;
    return *CurrentCommand();
}

bool TQVNLexer::GetNextCommand() {
    if (CurrentCommandNo < NumCommands) ++CurrentCommandNo;
    return CurrentCommandNo < NumCommands;
}

bool TQVNLexer::LookNextToken(TToken& Token) const {
    const TSQLCommand* c = CurrentCommand();
    if (c && c->CurrentTokenNo >= -1 && int64_t{c->CurrentTokenNo} + 1 < c->NumTokens) {
        Token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo + 1)];
        return true;
    }
    Token.TokenType = tktNone;
    Token.Text.clear();
    return false;
}

bool TQVNLexer::GetNextToken(TToken& Token) {
    const bool found = LookNextToken(Token);
    if (TSQLCommand* c = CurrentCommand(); c && c->CurrentTokenNo < INT32_MAX) ++c->CurrentTokenNo;
    return found;
}

bool TQVNLexer::SetCurrentTokenNo(int32_t TokenNo, TToken& Token) {
    if (TSQLCommand* c = CurrentCommand()) c->CurrentTokenNo = TokenNo;
    return GetCurrentToken(Token);
}

bool TQVNLexer::GetNextSpecifiedToken(TToken& Token, TTokenTypes TokenTypes) {
    while (LookNextToken(Token)) {
        ++CurrentCommand()->CurrentTokenNo;
        if (TokenTypes.Contains(Token.TokenType)) return true;
    }
    return false;
}

void TQVNLexer::AddCommand() {
    FTokensAsScanned = false;
    Commands.emplace_back();
    NumCommands = static_cast<int32_t>(Commands.size());
    CurrentCommandNo = NumCommands - 1;
}

void TQVNLexer::AddToken(const TToken& Token) {
    FTokensAsScanned = false;
    if (!CurrentCommand()) AddCommand();
    TSQLCommand& c = *CurrentCommand();
    c.Tokens.push_back(Token);
    c.NumTokens = static_cast<int32_t>(c.Tokens.size());
    c.CurrentTokenNo = c.NumTokens - 1;
}

void TQVNLexer::AddToken(const TToken& Token, std::unique_ptr<TQVNVariant> OwnValue) {
    TToken copy = Token;
    copy.ParamValue = OwnValue.get();
    AddToken(copy);
    if (OwnValue) FParamValues.push_back(std::move(OwnValue));
}

std::unique_ptr<TQVNVariant> TQVNLexer::ReleaseParamValue(const TQVNVariant* Value) {
    const auto it = std::find_if(FParamValues.begin(), FParamValues.end(),
                                 [Value](const std::unique_ptr<TQVNVariant>& v) { return v.get() == Value; });
    if (!Value || it == FParamValues.end()) return nullptr;
    FTokensAsScanned = false;
    std::unique_ptr<TQVNVariant> released = std::move(*it);
    FParamValues.erase(it);
    return released;
}

std::u16string TQVNLexer::Test(bool /*generate*/, bool ShowDetails) const {
    const std::u16string crlf = u"\r\n";
    std::u16string out = u"Number of commands: " + AsciiToText(std::to_string(NumCommands));
    for (int32_t i = 0; i < NumCommands; ++i) {
        const TSQLCommand& c = Commands[static_cast<size_t>(i)];
        out += crlf + u"Command #" + AsciiToText(std::to_string(i + 1)) + u":" + crlf;
        for (int32_t j = 0; j < c.NumTokens; ++j) {
            const TToken& t = c.Tokens[static_cast<size_t>(j)];
            out += t.Text + crlf;
            if (!ShowDetails) continue;
            out += u"Type = " + AsciiToText(TokenTypeName(t.TokenType)) + crlf;
            out += t.ReservedWord == rwNone ? std::u16string(u"ReservedWord = None")
                                            : u"ReservedWord = " + AsciiToText(kReservedWords[t.ReservedWord]);
            out += crlf + u"Line = " + AsciiToText(std::to_string(t.LineNum)) + crlf;
            out += u"Column = " + AsciiToText(std::to_string(t.ColumnNum)) + crlf + crlf;
        }
    }
    return out;
}
