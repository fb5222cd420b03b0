#pragma once
// The SQL lexer: splits a script into commands of typed tokens in one pass,
// recognises reserved words and resolves `:name` and `?` parameters from a
// typed parameter list. Every SQL parser reads its tokens from here.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/foundation/QVNConst.h"
#include "db/foundation/QVNVariant.h"

inline constexpr int32_t kQVNErrorMissingRightParenthesis = 30059;
inline constexpr int32_t kQVNErrorUnexpectedRightParenthesis = 30060;
inline constexpr int32_t kQVNErrorUnterminatedString = 30061;
inline constexpr int32_t kQVNErrorInvalidNumericSymbol = 30062;
inline constexpr int32_t kQVNErrorParamValueNotFound = 30358;

enum TTokenType : uint8_t {
    tktNone,
    tktString,
    tktQuotedString,
    tktBracketedString,
    tktInt,
    tktFloat,
    tktReservedWord,
    tktParameter,
    tktLeftParenthesis,
    tktRightParenthesis,
    tktComma,
    tktDot,
};

class TTokenTypes {
public:
    constexpr TTokenTypes() = default;
    constexpr TTokenTypes(std::initializer_list<TTokenType> Types) {
        for (TTokenType t : Types) FBits = static_cast<uint16_t>(FBits | (1u << t));
    }
    constexpr bool Contains(TTokenType T) const { return (FBits >> T) & 1u; }

private:
    uint16_t FBits = 0;
};

// A value record: copies share the parameter value, which the lexer owns.
struct TToken {
    TTokenType TokenType = tktNone;
    TReservedWord ReservedWord = rwNone;
    std::u16string Text;
    TQVNVariant* ParamValue = nullptr;
    int32_t LineNum = 0;
    int32_t ColumnNum = 0;
};

struct TSQLCommand {
    std::vector<TToken> Tokens;
    int32_t NumTokens = 0;
    int32_t CurrentTokenNo = 0;
};

class TQVNSQLParam : public TQVNVariant {
public:
    TQVNSQLParam() : TQVNVariant(bftUnknown) {}
    std::u16string Name;
};

class TQVNSQLParams {
public:
    TQVNSQLParams() = default;
    TQVNSQLParams(const TQVNSQLParams&) = delete;
    TQVNSQLParams& operator=(const TQVNSQLParams&) = delete;
    TQVNSQLParams(TQVNSQLParams&&) = default;
    TQVNSQLParams& operator=(TQVNSQLParams&&) = default;

    int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
    // EListError outside 0 .. Count - 1.
    TQVNSQLParam* Items(int32_t Index) const;
    // Frees the parameter stored at index and keeps the new one.
    void SetItems(int32_t Index, std::unique_ptr<TQVNSQLParam> Param);
    TQVNSQLParam* AddCreated();
    void Clear() { FParamList.clear(); }
    // Names compare ignoring the case of a-z only; nullptr when absent.
    TQVNSQLParam* GetParamByName(std::u16string_view Name) const;

private:
    std::vector<std::unique_ptr<TQVNSQLParam>> FParamList;
};

class TQVNLexer {
public:
    // Tokenizes the whole script; errors raise from here. The script is
    // only read here (the tokens own their texts: no copy of it is kept);
    // SQLParams is borrowed, read here and by Restart.
    TQVNLexer(const std::u16string& SQLScript, const TQVNSQLParams* SQLParams, bool NoParams);
    TQVNLexer(const TQVNLexer&) = delete;
    TQVNLexer& operator=(const TQVNLexer&) = delete;
    // Hands the command and token lists' room on to the next lexer of the thread.
    ~TQVNLexer();

    bool GetNextCommand();
    bool GetCurrentToken(TToken& Token) const;
    // At the end: tktNone with an empty text, position left as it was.
    bool LookNextToken(TToken& Token) const;
    // Advances even at the end of the command.
    bool GetNextToken(TToken& Token);
    int32_t GetCurrentTokenNo() const;
    bool SetCurrentTokenNo(int32_t TokenNo, TToken& Token);
    bool SetCurrentTokenNo(int32_t TokenNo);
    bool GetNextSpecifiedToken(TToken& Token, TTokenTypes TokenTypes);
    // Borrowed tokens, for a parser that steps and backtracks a lot: they
    // stay valid while no token is added to or rewritten in the command.
    // The current command's token TokenNo; nullptr outside the command.
    const TToken* TokenAt(int32_t TokenNo) const;
    // Advances as GetNextToken does and answers the token it reaches.
    const TToken* StepToken();

    // For statements that build a token stream of their own on a lexer over
    // an empty script.
    void AddCommand();
    // The copy refers to the token's value, which stays owned where it is.
    void AddToken(const TToken& Token);
    // The lexer takes ownership of OwnValue, which the copy refers to.
    void AddToken(const TToken& Token, std::unique_ptr<TQVNVariant> OwnValue);
    // Hands over a parameter value this lexer owns (nullptr when it owns none
    // such), so another lexer can take it with AddToken.
    std::unique_ptr<TQVNVariant> ReleaseParamValue(const TQVNVariant* Value);
    // The current command, for a statement that rewrites its tokens.
    TSQLCommand& RewriteCurrentCommand();

    // Whether the tokens are still those the scan made: none added, none
    // rewritten and no value taken away, so the lexer can serve another
    // run of the same script through Restart.
    bool TokensAsScanned() const { return FTokensAsScanned; }
    // Whether the current command holds a parameter token.
    bool CurrentCommandHasParameters() const;
    // Takes the parameters' values again from the list the lexer was made
    // with, as a new scan of the same script would (with the same error for
    // a missing one), and goes back to before the first command.
    void Restart();

    // A debugging dump; lines end in CR LF. generate does not change it.
    std::u16string Test(bool Generate, bool ShowDetails) const;

    int32_t NumCommands = 0;
    std::vector<TSQLCommand> Commands;
    int32_t CurrentCommandNo = -1;
    // How deep the parsers of the current command are nested; every parser
    // of the command counts into it so one limit bounds them all.
    int32_t NestingDepth = 0;

private:
    class TScanner;
    // Where a parameter token's value comes from: its name (the token's
    // text) or, for a '?', its place in the list.
    struct TParamSource {
        size_t Command = 0;
        size_t Token = 0;
        int32_t Position = -1;
        std::u16string MissingName;
    };
    TSQLCommand* CurrentCommand();
    const TSQLCommand* CurrentCommand() const;
    std::unique_ptr<TQVNVariant> ParamValueOf(const TParamSource& Source) const;
    void Rewind();

    const TQVNSQLParams* FSQLParams;
    bool FNoParams;
    bool FTokensAsScanned = true;
    std::vector<TParamSource> FParamSources;
    std::vector<std::unique_ptr<TQVNVariant>> FParamValues;
};

// The grammars ask for the current token and its number at nearly every
// step: these stay inline.
inline TSQLCommand* TQVNLexer::CurrentCommand() {
    if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
    return &Commands[static_cast<size_t>(CurrentCommandNo)];
}

inline const TSQLCommand* TQVNLexer::CurrentCommand() const {
    if (CurrentCommandNo < 0 || CurrentCommandNo >= NumCommands) return nullptr;
    return &Commands[static_cast<size_t>(CurrentCommandNo)];
}

inline bool TQVNLexer::GetCurrentToken(TToken& Token) const {
    const TSQLCommand* c = CurrentCommand();
    if (c && c->CurrentTokenNo >= 0 && c->CurrentTokenNo < c->NumTokens) {
        Token = c->Tokens[static_cast<size_t>(c->CurrentTokenNo)];
        return true;
    }
    Token.TokenType = tktNone;
    return false;
}

inline const TToken* TQVNLexer::TokenAt(int32_t TokenNo) const {
    const TSQLCommand* c = CurrentCommand();
    if (c && TokenNo >= 0 && TokenNo < c->NumTokens) return &c->Tokens[static_cast<size_t>(TokenNo)];
    return nullptr;
}

inline const TToken* TQVNLexer::StepToken() {
    TSQLCommand* c = CurrentCommand();
    if (!c) return nullptr;
    if (c->CurrentTokenNo < INT32_MAX) ++c->CurrentTokenNo;
    return c->CurrentTokenNo >= 0 && c->CurrentTokenNo < c->NumTokens
               ? &c->Tokens[static_cast<size_t>(c->CurrentTokenNo)]
               : nullptr;
}

inline bool TQVNLexer::SetCurrentTokenNo(int32_t TokenNo) {
    TSQLCommand* c = CurrentCommand();
    if (!c) return false;
    c->CurrentTokenNo = TokenNo;
    return TokenNo < c->NumTokens;
}

inline int32_t TQVNLexer::GetCurrentTokenNo() const {
    const TSQLCommand* c = CurrentCommand();
    return c ? c->CurrentTokenNo : 0;
}

// Asked for nearly every token a parse looks at: kept inline.
inline bool IsReservedWord(const TToken& Token, TReservedWord ReservedWord) {
    return Token.TokenType == tktReservedWord && (ReservedWord == rwNone || Token.ReservedWord == ReservedWord);
}

const char* TokenTypeName(TTokenType TokenType);

// Puts the lexer back where it was, whatever happens in between: the
// enclosing parse, or the processor's walk over the commands, goes on
// from there.
class TLexerPositionGuard {
public:
    explicit TLexerPositionGuard(TQVNLexer* Lexer)
        : FLexer(Lexer), FCommandNo(Lexer->CurrentCommandNo), FTokenNo(Lexer->GetCurrentTokenNo()) {}
    ~TLexerPositionGuard() {
        FLexer->CurrentCommandNo = FCommandNo;
        FLexer->SetCurrentTokenNo(FTokenNo);
    }
    TLexerPositionGuard(const TLexerPositionGuard&) = delete;
    TLexerPositionGuard& operator=(const TLexerPositionGuard&) = delete;

private:
    TQVNLexer* FLexer;
    int32_t FCommandNo;
    int32_t FTokenNo;
};

// Token texts and names meet the 8-bit names of the definitions and the
// messages through these (code page 932).
std::string SQLTextToAnsi(std::u16string_view Text);
std::u16string AnsiToSQLText(std::string_view Text);
