#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNLexer.h"
#include "tests/db/sql/FreshThreadFixture.h"
#include "platform/text/Cp932.h"

namespace {

std::u16string U(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }
std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

const char* ShortType(TTokenType t) {
    static const char* const names[] = {"none", "str", "quo", "brk", "int", "flt",
                                        "rw",   "par", "(",   ")",   ",",   "."};
    return names[t];
}

// One line per script: `kind'text'@line:col` per token, commands separated by " ; ".
std::string Describe(const TQVNLexer& lexer) {
    std::string out;
    for (int32_t c = 0; c < lexer.NumCommands; ++c) {
        const TSQLCommand& command = lexer.Commands[static_cast<size_t>(c)];
        EXPECT_EQ(command.NumTokens, static_cast<int32_t>(command.Tokens.size()));
        if (c > 0) out += " ;";
        for (const TToken& t : command.Tokens) {
            if (!out.empty()) out += ' ';
            out += ShortType(t.TokenType);
            if (t.TokenType == tktReservedWord) out += std::string(":") + kReservedWords[t.ReservedWord];
            else EXPECT_EQ(t.ReservedWord, rwNone) << U8(t.Text);
            out += "'" + U8(t.Text) + "'@" + std::to_string(t.LineNum) + ":" + std::to_string(t.ColumnNum);
        }
    }
    return out;
}

std::string Lex(const std::string& script, bool noParams = true) {
    TQVNLexer lexer(U(script), nullptr, noParams);
    return Describe(lexer);
}

TEST(Lexer, ScriptsSplitIntoTypedTokensWithPositions) {
    struct Case {
        const char* script;
        const char* tokens;
    } cases[] = {
        {"", ""},
        {"  \t\r\n -- only a comment\n /* and a block */ ;; ;", ""},
        {"SELECT 1;;SELECT 2;", "rw:SELECT'SELECT'@1:1 int'1'@1:8 ; rw:SELECT'SELECT'@1:11 int'2'@1:18"},
        {" ;a", "str'a'@1:3"},
        {"a<>b", "str'a'@1:1 str'<>'@1:2 str'b'@1:4"},
        {"a=>b", "str'a'@1:1 str'='@1:2 str'>'@1:3 str'b'@1:4"},
        {"a||b", "str'a'@1:1 str'||'@1:2 str'b'@1:4"},
        {"a<=b>=c=<d", "str'a'@1:1 str'<='@1:2 str'b'@1:4 str'>='@1:5 str'c'@1:7 str'='@1:8 str'<'@1:9 str'd'@1:10"},
        // '!' is no break: it sticks to a word before it, and != is two tokens.
        {"a != b", "str'a'@1:1 str'!'@1:3 str'='@1:4 str'b'@1:6"},
        {"a|b", "str'a'@1:1 str'|'@1:2 str'b'@1:3"},
        {"1e+5", "flt'1e+5'@1:1"},
        {"1E-2-3", "flt'1E-2'@1:1 str'-'@1:5 int'3'@1:6"},
        {"1+5", "int'1'@1:1 str'+'@1:2 int'5'@1:3"},
        {"x-1", "str'x'@1:1 str'-'@1:2 int'1'@1:3"},
        {"x=-1", "str'x'@1:1 str'='@1:2 str'-'@1:3 int'1'@1:4"},
        {"1.5 .5 .5e3", "flt'1.5'@1:1 flt'.5'@1:5 flt'.5e3'@1:8"},
        {"1.2.3", "flt'1.2.3'@1:1"},
        {"t.col", "str't'@1:1 .'.'@1:2 str'col'@1:3"},
        {"t. col", "str't'@1:1 .'.'@1:2 str'col'@1:4"},
        {"a*b/c", "str'a'@1:1 str'*'@1:2 str'b'@1:3 str'/'@1:4 str'c'@1:5"},
        {"f(a,b)", "str'f'@1:1 ('('@1:2 str'a'@1:3 ,','@1:4 str'b'@1:5 )')'@1:6"},
        {"NOW()", "rw:NOW'NOW'@1:1 ('('@1:4 )')'@1:5"},
        {"'it''s' [my table] \"a\"\"b\"", "quo'it's'@1:1 brk'my table'@1:9 quo'a\"b'@1:20"},
        {"[a]]b] 'x;y' ''", "brk'a]b'@1:1 quo'x;y'@1:8 quo''@1:14"},
        {"`se\\`l\\\\ect` `a``b`", "str'se`l\\ect'@1:1 str'a`b'@1:14"},
        // Quotes inside a word open nothing.
        {"it's a[1]", "str'it's'@1:1 str'a[1]'@1:6"},
        {"select SeLeCt `select` absolute ABSOLUTE [select] \"select\"",
         "rw:SELECT'select'@1:1 rw:SELECT'SeLeCt'@1:8 str'select'@1:15 str'absolute'@1:24 str'ABSOLUTE'@1:33 "
         "brk'select'@1:42 quo'select'@1:51"},
        {"a-- comment\nb", "str'a'@1:1 str'b'@2:1"},
        {"a -- comment without an end", "str'a'@1:1"},
        {"a--x\r\nb", "str'a'@1:1 str'b'@2:1"},
        {"a\r\nb\r\n  c", "str'a'@1:1 str'b'@2:1 str'c'@3:3"},
        {"a\n\nb", "str'a'@1:1 str'b'@3:1"},
        {"a /* x\ny */ b", "str'a'@1:1 str'b'@2:6"},
        {"x/**/y", "str'x'@1:1 str'y'@1:6"},
        {"a /* never closed ( '", "str'a'@1:1"},
        {"'a\nb' c", "quo'a\nb'@1:1 str'c'@2:4"},
        {"\tx", "str'x'@1:2"},
        {"表1.名前 = 'ω☃'", "str'表1'@1:1 .'.'@1:3 str'名前'@1:4 str'='@1:7 quo'ω☃'@1:9"},
        {"\xF0\x9F\x98\x80x", "str'\xF0\x9F\x98\x80x'@1:1"},
        {"a ) (", "str'a'@1:1 )')'@1:3 ('('@1:5"},
        {"SELECT a FROM t WHERE b IN (1, 2)",
         "rw:SELECT'SELECT'@1:1 str'a'@1:8 rw:FROM'FROM'@1:10 str't'@1:15 rw:WHERE'WHERE'@1:17 str'b'@1:23 "
         "rw:IN'IN'@1:25 ('('@1:28 int'1'@1:29 ,','@1:30 int'2'@1:32 )')'@1:33"},
        {"END-EXEC end_exec lastautoinc", "rw:END'END'@1:1 str'-'@1:4 rw:EXEC'EXEC'@1:5 str'end_exec'@1:10 "
                                          "rw:LASTAUTOINC'lastautoinc'@1:19"},
        {":x ? :'y z'", "str':x'@1:1 str'?'@1:4 str':y z'@1:6"},
        // Runs of letters, digits and '_' inside a word or of digits inside
        // a number, up to whatever ends them.
        {"abc_12X+34567-x9", "str'abc_12X'@1:1 str'+'@1:8 int'34567'@1:9 str'-'@1:14 str'x9'@1:15"},
        {"Table_1.Col_22>=123456789012345678901234567890", "str'Table_1'@1:1 .'.'@1:8 str'Col_22'@1:9 str'>='@1:15 int'123456789012345678901234567890'@1:17"},
        {"12345.678E+90 12345e5", "flt'12345.678E+90'@1:1 flt'12345e5'@1:15"},
        {"$a1 #b2 @c3 a$1 b#2", "str'$a1'@1:1 str'#b2'@1:5 str'@c3'@1:9 str'a$1'@1:13 str'b#2'@1:17"},
        {":param_1=:p2||name3", "str':param_1'@1:1 str'='@1:9 str':p2'@1:10 str'||'@1:13 str'name3'@1:15"},
        {"x1.5 y22.z_3", "str'x1'@1:1 flt'.5'@1:3 str'y22'@1:6 .'.'@1:9 str'z_3'@1:10"},
        {"colé1 a\t99\nb77", "str'colé1'@1:1 str'a'@1:7 int'99'@1:9 str'b77'@2:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Lex(c.script), c.tokens);
    }
}

// A name or number is closed by the character after it when that one is a
// blank, a sign or the end; any other character joins it (or, in a number,
// is refused), and the rest is read on from there.
TEST(Lexer, NamesAndNumbersEndWhereTheCharacterAfterThemSays) {
    struct Case {
        const char* script;
        const char* tokens;
    } cases[] = {
        {"ab", "str'ab'@1:1"},
        {"42", "int'42'@1:1"},
        {"ab:cd", "str'ab'@1:1 str':cd'@1:3"},
        {"ab?cd", "str'ab'@1:1 str'?cd'@1:3"},
        {"42?", "int'42'@1:1 str'?'@1:3"},
        {"(ab)", "('('@1:1 str'ab'@1:2 )')'@1:4"},
        {"(42)", "('('@1:1 int'42'@1:2 )')'@1:4"},
        {"a.b.c", "str'a'@1:1 .'.'@1:2 str'b'@1:3 .'.'@1:4 str'c'@1:5"},
        {"42.", "flt'42.'@1:1"},
        {"42;7", "int'42'@1:1 ; int'7'@1:4"},
        {"ab;cd", "str'ab'@1:1 ; str'cd'@1:4"},
        {"ab--x\ncd", "str'ab'@1:1 str'cd'@2:1"},
        {"42/*x*/7", "int'42'@1:1 int'7'@1:8"},
        {"ab/cd*ef", "str'ab'@1:1 str'/'@1:3 str'cd'@1:4 str'*'@1:6 str'ef'@1:7"},
        {"ab!cd!", "str'ab!cd!'@1:1"},
        {"ab'cd'", "str'ab'cd''@1:1"},
        {"ab\"cd\" ab[cd]", "str'ab\"cd\"'@1:1 str'ab[cd]'@1:8"},
        {"FROM#", "str'FROM#'@1:1"},
        {"FROMÃ©", "str'FROMÃ©'@1:1"},
        {"FROM(x)", "rw:FROM'FROM'@1:1 ('('@1:5 str'x'@1:6 )')'@1:7"},
        {"from.x", "rw:FROM'from'@1:1 .'.'@1:5 str'x'@1:6"},
        {"1e5+x", "flt'1e5'@1:1 str'+'@1:4 str'x'@1:5"},
        {"x+1e-5", "str'x'@1:1 str'+'@1:2 flt'1e-5'@1:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Lex(c.script), c.tokens);
    }
    // A NUL inside the script is no blank: it joins the name before it.
    TQVNLexer lexer(std::u16string(u"ab\0cd ef", 8), nullptr, true);
    ASSERT_EQ(lexer.NumCommands, 1);
    ASSERT_EQ(lexer.Commands[0].NumTokens, 2);
    EXPECT_EQ(lexer.Commands[0].Tokens[0].Text, std::u16string(u"ab\0cd", 5));
    EXPECT_EQ(lexer.Commands[0].Tokens[1].ColumnNum, 7);
}

struct ErrorCase {
    const char* script;
    int32_t code;
    const char* message;
};

void ExpectLexError(const ErrorCase& c, const TQVNSQLParams* params) {
    SCOPED_TRACE(c.script);
    try {
        TQVNLexer lexer(U(c.script), params, false);
        ADD_FAILURE() << "no error, tokens: " << Describe(lexer);
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, c.code);
        EXPECT_EQ(e.Message(), std::string(c.message) + " - Native error: " + std::to_string(c.code));
    }
}

TEST(Lexer, ErrorsNameTheirPlace) {
    const ErrorCase cases[] = {
        {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
        {"1.5x", 30062, "Invalid numeric symbol 'x' at line 1, column 4"},
        {"1\r\n2e3q", 30062, "Invalid numeric symbol 'q' at line 2, column 4"},
        {"12'a'", 30062, "Invalid numeric symbol ''' at line 1, column 3"},
        {"1表", 30062, "Invalid numeric symbol '\x95\x5C' at line 1, column 2"},
        {".5a", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
        {"123456789a", 30062, "Invalid numeric symbol 'a' at line 1, column 10"},
        {"x 12345e5x1", 30062, "Invalid numeric symbol 'x' at line 1, column 10"},
        {"abc\n  98765_", 30062, "Invalid numeric symbol '_' at line 2, column 8"},
        {"SELECT (1", 30059, "Missing symbol ')' at line 1, column 8"},
        // The last '(' is named, not the unmatched one.
        {"a (b (c) d", 30059, "Missing symbol ')' at line 1, column 6"},
        {"a)", 30060, "Unexpected symbol ')' found at line 1, column 2"},
        {"a; b)", 30060, "Unexpected symbol ')' found at line 1, column 5"},
        {"(a))\n)", 30060, "Unexpected symbol ')' found at line 2, column 1"},
        {"select 'abc", 30061, "Unterminated string at line 1, column 8"},
        {"x\n  \"abc\n", 30061, "Unterminated string at line 2, column 3"},
        {"[abc", 30061, "Unterminated string at line 1, column 1"},
        {"`abc\\`", 30061, "Unterminated string at line 1, column 1"},
        // The parenthesis checks come before the open quote.
        {"(a 'b", 30059, "Missing symbol ')' at line 1, column 1"},
        {"SELECT 1; SELECT (", 30059, "Missing symbol ')' at line 1, column 18"},
        {":p", 30358, "Value for parameter 'p' not found"},
        {"?", 30358, "Value for parameter '' not found"},
    };
    for (const auto& c : cases) ExpectLexError(c, nullptr);
}

std::unique_ptr<TQVNSQLParams> IntParams(std::initializer_list<std::pair<const char*, int32_t>> values) {
    auto params = std::make_unique<TQVNSQLParams>();
    for (const auto& [name, value] : values) {
        TQVNSQLParam* p = params->AddCreated();
        p->Name = U(name);
        p->SetAsInteger(value);
    }
    return params;
}

// Lexers that follow one another on a thread hand their token lists on:
// each script must come out as it does from a thread's first lexer, whatever
// was scanned before it, errors included.
std::string LexOutcome(const std::string& script) {
    return freshthread::OutcomeOrError([&] { return Lex(script, false); });
}

TEST(Lexer, HandedOnTokenListsKeepNothingOfTheScriptBefore) {
    std::string longScript = "SELECT a FROM t WHERE a IN (0";
    for (int i = 1; i < 3000; ++i) longScript += ", " + std::to_string(i);
    longScript += ")";
    std::string manyCommands;
    for (int i = 0; i < 40; ++i) manyCommands += "UPDATE t SET a = " + std::to_string(i) + " WHERE b = 'x';\n";
    const std::vector<std::string> scripts = {
        "SELECT * FROM t",
        "SELECT \"quoted name\", [bracketed name], `back`, 'text ''quote''' FROM t -- comment\nWHERE a >= 1.5e3",
        "SELECT a FROM t; DELETE FROM u WHERE x <> 2; INSERT INTO v VALUES (1, 'a')",
        // CP932 text whose trail byte is a backslash, in a name and a constant.
        "SELECT \xe8\xa1\xa8 FROM t WHERE c = '\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88'",
        longScript,
        manyCommands,
        "SELECT a FROM t WHERE b = :missing",
        "SELECT 'unterminated FROM t",
        "SELECT (a FROM t",
        "SELECT 1e5x FROM t",
        "SELECT a, b, c FROM t WHERE (a + 1) * 2 > 3 AND b LIKE 'ab%' OR c IS NULL",
    };
    const std::vector<std::string> fresh = freshthread::ExpectSameAsOnAFreshThread(scripts, LexOutcome);
    EXPECT_EQ(fresh[0], "rw:SELECT'SELECT'@1:1 str'*'@1:8 rw:FROM'FROM'@1:10 str't'@1:15");
    EXPECT_EQ(fresh[7], "error 30061 Unterminated string at line 1, column 8");
}

// Token text reaches names and messages as the code page gives it: plain
// ASCII, a NUL inside, characters the code page holds in two bytes, and
// ones it lacks, alone or after ASCII.
TEST(Lexer, TokenTextBecomesAnsiAsTheCodePageGivesIt) {
    const std::u16string texts[] = {
        u"",
        u"NAME_1",
        std::u16string(u"a\0b", 3),
        u"\x7f",
        u"\x80",
        u"\uFF21",
        u"abc\uFF21",
        u"\u8868\u793A",
        u"caf\u00E9",
        u"\U0001F600x",
        u"A rather long name past any inline room of a string",
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text.begin(), text.end())));
        EXPECT_EQ(SQLTextToAnsi(text), platform::Utf16ToCp932(text));
    }
    EXPECT_EQ(SQLTextToAnsi(u"\uFF21"), "\x82\x60");
    EXPECT_EQ(SQLTextToAnsi(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
}

TEST(LexerParameters, MissingValuesRaiseNamingTheParameter) {
    const auto params = IntParams({{"q", 1}, {"α", 2}});
    const ErrorCase cases[] = {
        {"a = :p", 30358, "Value for parameter 'p' not found"},
        {"a = :\"my param\"", 30358, "Value for parameter 'my param' not found"},
        // Case folds a-z only.
        {"a = :Α", 30358, "Value for parameter '\x83\x9F' not found"},
        // A '?' beyond the list is a parameter without a value.
        {"a = ?, ?, ?", 30358, "Value for parameter 'Param3' not found"},
        {"a = ?; b = ?; c = ?", 30358, "Value for parameter 'Param3' not found"},
    };
    for (const auto& c : cases) ExpectLexError(c, params.get());
    const TQVNSQLParams empty;
    ExpectLexError({"?", 30358, "Value for parameter 'Param1' not found"}, &empty);
}

TEST(LexerParameters, NamedParametersTakeACopyOfTheirValue) {
    auto params = IntParams({{"Name", 7}, {"my param", 8}, {"other", 9}});
    TQVNSQLParam* nullParam = params->AddCreated();
    nullParam->Name = u"n";
    nullParam->Clear(bftSignedInt32);
    TQVNSQLParam* date = params->AddCreated();
    date->Name = u"d";
    date->SetAsTDate(45000);
    TQVNSQLParam* flag = params->AddCreated();
    flag->Name = u"b";
    flag->SetAsBoolean(true);

    TQVNLexer lexer(u"a = :NAME and b = :\"my param\" or c in (:'Other', :[name]) x :n :d :b", params.get(), false);
    params->Items(0)->SetAsInteger(70);  // the tokens keep the value they were made with
    EXPECT_EQ(Describe(lexer),
              "str'a'@1:1 str'='@1:3 par'NAME'@1:5 rw:AND'and'@1:11 str'b'@1:15 str'='@1:17 par'my param'@1:19 "
              "rw:OR'or'@1:31 str'c'@1:34 rw:IN'in'@1:36 ('('@1:39 par'Other'@1:40 ,','@1:48 par'name'@1:50 "
              ")')'@1:57 str'x'@1:59 par'n'@1:61 par'd'@1:64 par'b'@1:67");
    const auto& tokens = lexer.Commands[0].Tokens;
    EXPECT_EQ(tokens[2].Text, u"NAME");
    EXPECT_EQ(tokens[2].ParamValue->AsInteger(), 7);
    EXPECT_EQ(tokens[6].ParamValue->AsInteger(), 8);
    EXPECT_EQ(tokens[11].ParamValue->AsInteger(), 9);
    EXPECT_EQ(tokens[13].ParamValue->AsInteger(), 7);
    EXPECT_NE(tokens[13].ParamValue, tokens[2].ParamValue);
    EXPECT_TRUE(tokens[16].ParamValue->IsNull());
    EXPECT_EQ(tokens[16].ParamValue->DataType(), bftSignedInt32);
    EXPECT_EQ(tokens[17].ParamValue->DataType(), date->DataType());
    EXPECT_EQ(tokens[17].ParamValue->AsTDate(), 45000);
    EXPECT_EQ(tokens[18].ParamValue->DataType(), flag->DataType());
    EXPECT_TRUE(tokens[18].ParamValue->AsBoolean());
    for (const TToken& t : tokens) EXPECT_EQ(t.ParamValue != nullptr, t.TokenType == tktParameter) << U8(t.Text);
}

TEST(LexerParameters, PositionalParametersCountAcrossCommands) {
    const auto params = IntParams({{"", 10}, {"", 20}, {"", 30}});
    TQVNLexer lexer(u"SELECT ?, ? FROM t; SELECT ?", params.get(), false);
    ASSERT_EQ(lexer.NumCommands, 2);
    const auto& first = lexer.Commands[0].Tokens;
    const auto& second = lexer.Commands[1].Tokens;
    EXPECT_EQ(first[1].Text, u"Param1");
    EXPECT_EQ(first[1].ParamValue->AsInteger(), 10);
    EXPECT_EQ(first[3].Text, u"Param2");
    EXPECT_EQ(first[3].ParamValue->AsInteger(), 20);
    EXPECT_EQ(second[1].Text, u"Param3");
    EXPECT_EQ(second[1].ParamValue->AsInteger(), 30);
    EXPECT_EQ(second[1].TokenType, tktParameter);
}

TEST(LexerParameters, ListLookupIgnoresAsciiCaseOnly) {
    TQVNSQLParams params;
    params.AddCreated()->Name = u"Abc";
    params.AddCreated()->Name = u"ABC";
    params.AddCreated()->Name = u"α";
    EXPECT_EQ(params.GetParamByName(u"aBC"), params.Items(0));
    EXPECT_EQ(params.GetParamByName(u"α"), params.Items(2));
    EXPECT_EQ(params.GetParamByName(u"Α"), nullptr);
    EXPECT_EQ(params.GetParamByName(u"Ab"), nullptr);
    EXPECT_THROW(params.Items(3), platform::EListError);
    EXPECT_THROW(params.Items(-1), platform::EListError);
    auto replacement = std::make_unique<TQVNSQLParam>();
    replacement->Name = u"z";
    params.SetItems(1, std::move(replacement));
    EXPECT_EQ(params.GetParamByName(u"Z"), params.Items(1));
    EXPECT_EQ(params.Count(), 3);
    params.Clear();
    EXPECT_EQ(params.Count(), 0);
}

TEST(LexerParameters, MovedValuesOutliveTheLexerTheyCameFrom) {
    const auto params = IntParams({{"v", 5}});
    auto target = std::make_unique<TQVNLexer>(u"", nullptr, false);
    target->AddCommand();
    {
        TQVNLexer source(u"a = :v", params.get(), false);
        ASSERT_TRUE(source.GetNextCommand());
        TToken token;
        ASSERT_TRUE(source.SetCurrentTokenNo(2, token));
        target->AddToken(token, source.ReleaseParamValue(token.ParamValue));
        EXPECT_EQ(source.ReleaseParamValue(token.ParamValue), nullptr);
        EXPECT_EQ(source.ReleaseParamValue(nullptr), nullptr);
    }
    TToken moved;
    ASSERT_TRUE(target->GetCurrentToken(moved));
    EXPECT_EQ(moved.ParamValue->AsInteger(), 5);
    // A plain AddToken refers to the value without owning it.
    TToken copy = moved;
    target->AddToken(copy);
    EXPECT_EQ(target->Commands[0].NumTokens, 2);
    EXPECT_EQ(target->Commands[0].Tokens[1].ParamValue, moved.ParamValue);
    target.reset();
}

// A lexer kept for another run of its script takes every parameter's value
// again, by name or place, as a new scan would, and starts again before the
// first command; a value missing at the restart fails as the scan would and
// leaves the tokens with their last values.
TEST(LexerParameters, RestartTakesTheValuesAgain) {
    // A '?' takes the list's item at its count of '?'s, a name its item.
    auto params = IntParams({{"", 1}, {"", 2}, {"b", 3}});
    TQVNLexer lexer(u"SELECT ?, :b FROM t; SELECT ?", params.get(), false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TToken token;
    ASSERT_TRUE(lexer.GetNextToken(token));
    ++lexer.NestingDepth;

    // New values of other types, as a query binds them: new parameters.
    auto one = std::make_unique<TQVNSQLParam>();
    one->SetAsWideString(u"one");
    params->SetItems(0, std::move(one));
    auto real = std::make_unique<TQVNSQLParam>();
    real->SetAsDouble(3.5);
    params->SetItems(1, std::move(real));
    auto nullText = std::make_unique<TQVNSQLParam>();
    nullText->Name = u"b";
    nullText->Clear(bftVarchar);
    params->SetItems(2, std::move(nullText));
    lexer.Restart();
    EXPECT_TRUE(lexer.TokensAsScanned());
    EXPECT_EQ(lexer.NestingDepth, 0);
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_TRUE(lexer.GetCurrentToken(token));
    EXPECT_EQ(token.Text, u"SELECT");
    const auto& first = lexer.Commands[0].Tokens;
    EXPECT_EQ(first[1].ParamValue->AsWideString(), u"one");
    EXPECT_TRUE(first[3].ParamValue->IsNull());
    EXPECT_EQ(first[3].ParamValue->DataType(), bftVarchar);
    EXPECT_EQ(lexer.Commands[1].Tokens[1].ParamValue->AsDouble(), 3.5);
    EXPECT_EQ(lexer.Commands[1].Tokens[1].Text, u"Param2");
    // The tokens took copies: the list may change again.
    params->Items(0)->SetAsWideString(u"nine");
    EXPECT_EQ(first[1].ParamValue->AsWideString(), u"one");

    // The named value gone: the first missing one in the text is named, as
    // in a new scan.
    auto fewer = IntParams({{"", 4}, {"", 5}});
    *params = std::move(*fewer);
    try {
        lexer.Restart();
        FAIL() << "no error";
    } catch (const EQVNException& e) {
        EXPECT_EQ(e.NativeError, 30358);
        EXPECT_EQ(e.Message(), "Value for parameter 'b' not found - Native error: 30358");
    }
    EXPECT_EQ(first[1].ParamValue->AsWideString(), u"one");
    EXPECT_EQ(lexer.Commands[1].Tokens[1].ParamValue->AsDouble(), 3.5);
    EXPECT_THROW(TQVNLexer(u"SELECT ?, :b FROM t; SELECT ?", params.get(), false), EQVNException);
}

// However many parameters a statement has (a few, or more than fit the
// restart's room on the stack), each token takes its own parameter's new
// value: the k-th '?' the list's k-th item, a name its item wherever it is in
// the list. One missing value leaves every token as it was.
TEST(LexerParameters, RestartOfManyParametersTakesEachOwnValue) {
    for (int count : {1, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        // Even places are '?'s, odd places :pN; the list holds the '?'s'
        // values first, then the named ones in reverse order.
        auto makeList = [count](int base) {
            auto list = std::make_unique<TQVNSQLParams>();
            for (int i = 0; i < count; i += 2) list->AddCreated()->SetAsInteger(base + i);
            for (int i = count % 2 ? count - 2 : count - 1; i > 0; i -= 2) {
                TQVNSQLParam* p = list->AddCreated();
                p->Name = U(("p" + std::to_string(i)).c_str());
                p->SetAsInteger(base + i);
            }
            return list;
        };
        std::u16string sql = u"SELECT ";
        for (int i = 0; i < count; ++i)
            sql += (i > 0 ? u", " : u"") + (i % 2 ? U((":p" + std::to_string(i)).c_str()) : std::u16string(u"?"));
        auto params = makeList(0);
        TQVNLexer lexer(sql, params.get(), false);
        const auto& tokens = lexer.Commands[0].Tokens;
        for (int i = 0; i < count; ++i) ASSERT_EQ(tokens[static_cast<size_t>(1 + 2 * i)].ParamValue->AsInteger(), i);

        *params = std::move(*makeList(1000));
        lexer.Restart();
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(tokens[static_cast<size_t>(1 + 2 * i)].ParamValue->AsInteger(), 1000 + i) << i;

        // The list's last item gone (the first name, or the only '?').
        auto shorter = makeList(2000);
        auto fewer = std::make_unique<TQVNSQLParams>();
        for (int i = 0; i + 1 < shorter->Count(); ++i) {
            TQVNSQLParam* p = fewer->AddCreated();
            p->Name = shorter->Items(i)->Name;
            p->SetAsInteger(shorter->Items(i)->AsInteger());
        }
        *params = std::move(*fewer);
        EXPECT_THROW(lexer.Restart(), EQVNException);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(tokens[static_cast<size_t>(1 + 2 * i)].ParamValue->AsInteger(), 1000 + i) << i;
    }
}

// Whether a command holds a parameter decides whether its statement keeps
// a copy of its parse: each command answers for itself, and a command whose
// tokens were added or rewritten answers by what they are now.
TEST(LexerParameters, EachCommandTellsWhetherItHoldsAParameter) {
    const auto params = IntParams({{"v", 5}});
    TQVNLexer lexer(u"SELECT 1; SELECT a FROM t WHERE a = :v; SELECT ?; SELECT ':v'", params.get(), false);
    EXPECT_FALSE(lexer.CurrentCommandHasParameters());  // before the first command
    std::vector<bool> answers;
    while (lexer.GetNextCommand()) answers.push_back(lexer.CurrentCommandHasParameters());
    EXPECT_EQ(answers, (std::vector<bool>{false, true, true, false}));
    EXPECT_FALSE(lexer.CurrentCommandHasParameters());  // past the last

    TQVNLexer noParams(u"SELECT :v", nullptr, true);
    ASSERT_TRUE(noParams.GetNextCommand());
    EXPECT_FALSE(noParams.CurrentCommandHasParameters());

    TQVNLexer added(u"", nullptr, false);
    TToken word;
    word.TokenType = tktString;
    word.Text = u"x";
    added.AddToken(word);
    EXPECT_FALSE(added.CurrentCommandHasParameters());
    TToken parameter;
    parameter.TokenType = tktParameter;
    parameter.Text = u"v";
    added.AddToken(parameter, std::make_unique<TQVNVariant>());
    EXPECT_TRUE(added.CurrentCommandHasParameters());

    TQVNLexer rewritten(u"SELECT :v", params.get(), false);
    ASSERT_TRUE(rewritten.GetNextCommand());
    rewritten.RewriteCurrentCommand().Tokens[1].TokenType = tktString;
    EXPECT_FALSE(rewritten.CurrentCommandHasParameters());
}

// A statement that rewrites or adds tokens or takes a value away leaves a
// lexer that must scan again before another run.
TEST(LexerParameters, RewrittenTokensAreNoLongerAsScanned) {
    const auto params = IntParams({{"v", 5}});
    TQVNLexer rewritten(u"DELETE FROM t WHERE a = :v", params.get(), false);
    EXPECT_TRUE(rewritten.TokensAsScanned());
    ASSERT_TRUE(rewritten.GetNextCommand());
    rewritten.RewriteCurrentCommand();
    EXPECT_FALSE(rewritten.TokensAsScanned());

    TQVNLexer released(u"a = :v", params.get(), false);
    ASSERT_TRUE(released.GetNextCommand());
    EXPECT_EQ(released.ReleaseParamValue(nullptr), nullptr);
    EXPECT_TRUE(released.TokensAsScanned());
    EXPECT_NE(released.ReleaseParamValue(released.Commands[0].Tokens[2].ParamValue), nullptr);
    EXPECT_FALSE(released.TokensAsScanned());

    TQVNLexer added(u"", nullptr, false);
    EXPECT_TRUE(added.TokensAsScanned());
    added.AddCommand();
    EXPECT_FALSE(added.TokensAsScanned());
}

TEST(LexerNavigation, TokensAreReadByMovingThroughTheCurrentCommand) {
    TQVNLexer lexer(u"SELECT a, b FROM t;\nDELETE FROM t", nullptr, false);
    TToken token;
    EXPECT_FALSE(lexer.GetCurrentToken(token));  // before the first command
    EXPECT_EQ(token.TokenType, tktNone);
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_TRUE(lexer.GetCurrentToken(token));
    EXPECT_TRUE(IsReservedWord(token, rwSELECT));
    EXPECT_TRUE(IsReservedWord(token, rwNone));
    EXPECT_FALSE(IsReservedWord(token, rwFROM));
    ASSERT_TRUE(lexer.LookNextToken(token));
    EXPECT_EQ(token.Text, u"a");
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
    ASSERT_TRUE(lexer.GetNextSpecifiedToken(token, {tktReservedWord}));
    EXPECT_TRUE(IsReservedWord(token, rwFROM));
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 4);
    ASSERT_TRUE(lexer.GetNextToken(token));
    EXPECT_EQ(token.Text, u"t");
    // At the end: no token, the text emptied, the position of the last token kept.
    EXPECT_FALSE(lexer.LookNextToken(token));
    EXPECT_EQ(token.TokenType, tktNone);
    EXPECT_TRUE(token.Text.empty());
    EXPECT_EQ(token.LineNum, 1);
    EXPECT_EQ(token.ColumnNum, 18);
    EXPECT_FALSE(lexer.GetNextToken(token));
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 6);  // advanced anyway
    EXPECT_FALSE(lexer.GetCurrentToken(token));
    EXPECT_FALSE(lexer.GetNextSpecifiedToken(token, {tktString}));
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 6);
    ASSERT_TRUE(lexer.SetCurrentTokenNo(2, token));
    EXPECT_EQ(token.TokenType, tktComma);
    EXPECT_TRUE(lexer.SetCurrentTokenNo(5));
    EXPECT_FALSE(lexer.SetCurrentTokenNo(6));
    EXPECT_FALSE(lexer.SetCurrentTokenNo(INT32_MAX, token));
    EXPECT_FALSE(lexer.LookNextToken(token));
    EXPECT_FALSE(lexer.SetCurrentTokenNo(-5, token));
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_TRUE(lexer.GetCurrentToken(token));
    EXPECT_TRUE(IsReservedWord(token, rwDELETE));
    EXPECT_EQ(token.LineNum, 2);
    EXPECT_FALSE(lexer.GetNextCommand());
    EXPECT_FALSE(lexer.GetNextCommand());
    EXPECT_FALSE(lexer.GetCurrentToken(token));
    EXPECT_FALSE(lexer.GetNextToken(token));
}

TEST(LexerNavigation, AddedTokensBuildACommandOfTheirOwn) {
    TQVNLexer lexer(u"", nullptr, false);
    EXPECT_EQ(lexer.NumCommands, 0);
    TToken word;
    word.TokenType = tktString;
    word.Text = u"x";
    lexer.AddToken(word);  // opens a command when there is none
    lexer.AddToken(word);
    lexer.AddCommand();
    lexer.AddToken(word);
    EXPECT_EQ(lexer.NumCommands, 2);
    EXPECT_EQ(lexer.CurrentCommandNo, 1);
    EXPECT_EQ(lexer.Commands[0].NumTokens, 2);
    EXPECT_EQ(lexer.Commands[0].CurrentTokenNo, 1);
    EXPECT_EQ(lexer.Commands[1].NumTokens, 1);
}

TEST(LexerDump, ShowsEveryTokenWithItsDetails) {
    const auto params = IntParams({{"p", 1}});
    TQVNLexer lexer(u"select [x]\n, 1.5 ;:p", params.get(), false);
    const std::u16string expected =
        u"Number of commands: 2\r\n"
        u"Command #1:\r\n"
        u"select\r\nType = tktReservedWord\r\nReservedWord = SELECT\r\nLine = 1\r\nColumn = 1\r\n\r\n"
        u"x\r\nType = tktBracketedString\r\nReservedWord = None\r\nLine = 1\r\nColumn = 8\r\n\r\n"
        u",\r\nType = tktComma\r\nReservedWord = None\r\nLine = 2\r\nColumn = 1\r\n\r\n"
        u"1.5\r\nType = tktFloat\r\nReservedWord = None\r\nLine = 2\r\nColumn = 3\r\n\r\n"
        u"\r\nCommand #2:\r\n"
        u"p\r\nType = tktParameter\r\nReservedWord = None\r\nLine = 2\r\nColumn = 8\r\n\r\n";
    EXPECT_EQ(U8(lexer.Test(true, true)), U8(expected));
    EXPECT_EQ(lexer.Test(false, true), lexer.Test(true, true));
    EXPECT_EQ(U8(lexer.Test(false, false)), "Number of commands: 2\r\nCommand #1:\r\nselect\r\nx\r\n,\r\n1.5\r\n\r\n"
                                             "Command #2:\r\np\r\n");
    EXPECT_EQ(U8(TQVNLexer(u"", nullptr, false).Test(true, true)), "Number of commands: 0");
}

// Every reserved word the lexer can meet as one name is read as that word,
// whatever its case; signs and names that only contain a word are text.
TEST(LexerNames, EveryReservedWordIsReadAsItselfAndSignsAsText) {
    for (int i = 1; i < kReservedWordCount; ++i) {
        const std::string word = kReservedWords[i];
        // A '-' always ends a name: such a word never stands as one token.
        if (word.find('-') != std::string::npos) continue;
        std::string lower = word;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        for (const std::string& text : {word, lower}) {
            TQVNLexer lexer(U(text), nullptr, true);
            ASSERT_EQ(lexer.NumCommands, 1) << text;
            ASSERT_EQ(lexer.Commands[0].NumTokens, 1) << text;
            const TToken& t = lexer.Commands[0].Tokens[0];
            EXPECT_EQ(t.TokenType, tktReservedWord) << text;
            EXPECT_EQ(t.ReservedWord, static_cast<TReservedWord>(i)) << text;
        }
    }
    EXPECT_EQ(Lex("= <> <= >= < > + - * / || _select select_ $select"),
              "str'='@1:1 str'<>'@1:3 str'<='@1:6 str'>='@1:9 str'<'@1:12 str'>'@1:14 str'+'@1:16 str'-'@1:18 "
              "str'*'@1:20 str'/'@1:22 str'||'@1:24 str'_select'@1:27 str'select_'@1:35 str'$select'@1:43");
}

TEST(LexerNames, ReservedWordsInUtf16AndNamesInTheAnsiCodePage) {
    for (int i = 0; i < kReservedWordCount; ++i) {
        const std::u16string w = AnsiToSQLText(kReservedWords[i]);
        EXPECT_EQ(FindReservedWord(std::u16string_view(w)), i) << kReservedWords[i];
        std::u16string lower = w;
        for (auto& ch : lower)
            if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
        EXPECT_EQ(FindReservedWord(std::u16string_view(lower)), i) << kReservedWords[i];
    }
    EXPECT_EQ(FindReservedWord(std::u16string_view(u"ＳＥＬＥＣＴ")), -1);
    EXPECT_EQ(FindReservedWord(std::u16string_view(u"selectı")), -1);
    EXPECT_EQ(FindReservedWord(std::u16string_view(u"BLOBCOMPRESSIONALGORITHMS")), -1);
    EXPECT_EQ(FindReservedWord(std::u16string_view(u"")), -1);
    EXPECT_EQ(FindReservedWord(std::u16string_view(u"SEL\0ECT", 7)), -1);
    EXPECT_EQ(SQLTextToAnsi(u"表"), "\x95\x5C");
    EXPECT_EQ(AnsiToSQLText("\x95\x5C"), u"表");
    EXPECT_EQ(SQLTextToAnsi(u"☃"), "?");
}

// The UTF-16 lookup packs a word's characters into fixed-width keys: near
// misses of every word (one character short or long, one character changed,
// a NUL or a unit outside ASCII in any place, at the lengths where the
// packing changes) must agree with the plain 8-bit lookup.
TEST(LexerNames, NearMissesOfReservedWordsAgreeWithThe8BitLookup) {
    auto expected = [](const std::u16string& w) {
        for (char16_t ch : w)
            if (ch == 0 || ch >= 0x80) return -1;
        return FindReservedWord(std::string_view(std::string(w.begin(), w.end())));
    };
    std::vector<std::u16string> words;
    for (int i = 0; i < kReservedWordCount; ++i) {
        const std::u16string w = AnsiToSQLText(kReservedWords[i]);
        words.push_back(w.substr(0, w.size() - 1));
        words.push_back(w + u"X");
        words.push_back(u"X" + w);
        words.push_back(w + u"_");
        for (size_t k = 0; k < w.size(); ++k) {
            for (char16_t ch : {u'\0', u'\x80', u'\x00C1', u'\x0141', u'Z', u'_', u'-', u'a', u'\x7F'}) {
                std::u16string v = w;
                v[k] = ch;
                words.push_back(v);
            }
        }
    }
    for (const char16_t* w : {u"ABCDEFGH", u"ABCDEFGHI", u"ABCDEFGHIJKLMNOP", u"ABCDEFGHIJKLMNOPQ", u"CHARACTER_LENGTH",
                              u"current_timestamp", u"CURRENT_TIMESTAMQ", u"BlobCompressionMode", u"end-exec",
                              u"END_EXEC", u"ENDEXEC", u"IN\x0100", u"\x0100IN"})
        words.push_back(w);
    for (const std::u16string& w : words) {
        const int want = expected(w);
        EXPECT_EQ(FindReservedWord(std::u16string_view(w)), want) << SQLTextToAnsi(w);
    }
}

// The lexer keys a name for the reserved words while it scans it: every
// word and its near misses, in any case and closed by any character that
// ends a name, must come out as the lookup of its whole text says.
TEST(LexerNames, NamesKeyedWhileScannedAgreeWithTheLookup) {
    std::vector<std::u16string> names;
    for (int i = 0; i < kReservedWordCount; ++i) {
        const std::u16string w = AnsiToSQLText(kReservedWords[i]);
        if (w.find(u'-') != std::u16string::npos) continue;
        std::u16string lower = w, mixed = w;
        for (size_t k = 0; k < w.size(); ++k) {
            if (w[k] >= u'A' && w[k] <= u'Z') lower[k] = static_cast<char16_t>(w[k] + 32);
            if (k % 2 == 1) mixed[k] = lower[k];
        }
        for (const std::u16string& v : {w, lower, mixed, w.substr(1), w.substr(0, w.size() - 1), w + u"S", u"S" + w})
            if (!v.empty() && v[0] != u'_' && !(v[0] >= u'0' && v[0] <= u'9')) names.push_back(v);
        // A changed unit in the first part of a long word, which its key leaves out.
        if (w.size() > 8) {
            std::u16string v = w;
            v[0] = v[0] == u'Q' ? u'X' : u'Q';
            names.push_back(v);
        }
    }
    for (const std::u16string& name : names) {
        const int word = FindReservedWord(std::u16string_view(name));
        for (const char16_t* end : {u"", u" ", u"\n", u"(", u")", u",", u".", u";", u"+", u"-", u"=", u"*", u"/", u"<",
                                    u">", u"|", u":", u"?"}) {
            // Parentheses stay paired: the name closed by ')' is the second token.
            const std::u16string closer = end;
            const bool inParentheses = closer == u")";
            const std::u16string script = closer.empty()    ? name
                                          : inParentheses   ? u"(" + name + u")"
                                          : closer == u"(" ? name + u"(x)"
                                                            : name + closer + u"x";
            TQVNLexer lexer(script, nullptr, true);
            ASSERT_GE(lexer.NumCommands, 1);
            ASSERT_GE(lexer.Commands[0].NumTokens, inParentheses ? 2 : 1);
            const TToken& t = lexer.Commands[0].Tokens[inParentheses ? 1 : 0];
            SCOPED_TRACE(U8(name + end));
            EXPECT_EQ(t.Text, name);
            EXPECT_EQ(t.TokenType, word >= 1 ? tktReservedWord : tktString);
            EXPECT_EQ(t.ReservedWord, word >= 1 ? static_cast<TReservedWord>(word) : rwNone);
        }
    }
}

}  // namespace
