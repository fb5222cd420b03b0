// Any script, read as UTF-16 and as CP932 text, with and without a parameter
// list, gives commands of tokens or the engine's error; walking the result
// and dumping it must hold together.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNLexer.h"

namespace {

TQVNSQLParams MakeParams() {
    TQVNSQLParams params;
    const char16_t* names[] = {u"p", u"my param", u"", u"x"};
    int32_t value = 1;
    for (const char16_t* name : names) {
        TQVNSQLParam* param = params.AddCreated();
        param->Name = name;
        param->SetAsInteger(value++);
    }
    params.AddCreated()->Name = u"n";  // a NULL value
    return params;
}

void Walk(TQVNLexer& lexer) {
    const std::u16string dump = lexer.Test(true, true);
    if (dump.empty()) __builtin_trap();
    TToken token;
    while (lexer.GetNextCommand()) {
        const TSQLCommand& command = lexer.Commands[static_cast<size_t>(lexer.CurrentCommandNo)];
        if (command.NumTokens <= 0) __builtin_trap();  // empty commands do not exist
        for (const TToken& t : command.Tokens) {
            if (t.LineNum < 1 || t.ColumnNum < 1) __builtin_trap();
            if ((t.ParamValue != nullptr) != (t.TokenType == tktParameter)) __builtin_trap();
            if (t.TokenType == tktParameter) (void)t.ParamValue->IsNull();
        }
        while (lexer.GetNextToken(token)) {
        }
        lexer.SetCurrentTokenNo(0, token);
        lexer.GetNextSpecifiedToken(token, {tktReservedWord, tktParameter});
    }
}

// Moves every parameter value into a lexer of its own, as a statement that
// builds its own token stream does, and reads them after the source is gone.
void MoveParameters(std::unique_ptr<TQVNLexer> source) {
    TQVNLexer target(u"", nullptr, false);
    target.AddCommand();
    for (const TSQLCommand& command : source->Commands)
        for (const TToken& t : command.Tokens)
            if (t.TokenType == tktParameter) target.AddToken(t, source->ReleaseParamValue(t.ParamValue));
    source.reset();
    for (const TToken& t : target.Commands[0].Tokens)
        if (!t.ParamValue) __builtin_trap();
        else (void)t.ParamValue->IsNull();
}

void Lex(const std::u16string& script, const TQVNSQLParams* params, bool noParams) {
    try {
        auto lexer = std::make_unique<TQVNLexer>(script, params, noParams);
        Walk(*lexer);
        MoveParameters(std::move(lexer));
    } catch (const EQVNException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string wide(size / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::u16string decoded = AnsiToSQLText(bytes);
    static const TQVNSQLParams params = MakeParams();
    for (const std::u16string* script : {static_cast<const std::u16string*>(&wide), &decoded}) {
        Lex(*script, nullptr, false);
        Lex(*script, nullptr, true);
        Lex(*script, &params, false);
    }
    return 0;
}
