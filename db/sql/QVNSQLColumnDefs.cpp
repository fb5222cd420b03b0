/*
 * Turns the parenthesised definition list of a table statement into column and index records, and
 * copies those records into the table component's definitions. ParseDefinitionList hands each
 * entry to the column, primary key or index parser; they share one current token and leave it on
 * the comma or closing parenthesis that ends the entry, which the loop relies on to go on or stop.
 * Columns collect in SQLFieldDefs and key or index clauses in Indexes, whether written as entries
 * of their own or as column attributes. A column attribute is stored together with a flag, and the
 * copying step transfers only flagged ones.
 */
#include "db/sql/QVNSQLColumnDefs.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNSQLTableDDL.h"

namespace {

constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
// What may follow a complete attribute: the first word of another one, or the comma or parenthesis
// that ends the column. Numbers are absent, so "NOT NULL 5" is refused at the 5.
constexpr TTokenTypes kAttributeEndTokens{tktString,      tktQuotedString,     tktBracketedString,
                                          tktReservedWord, tktRightParenthesis, tktComma};
constexpr const char* kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
constexpr const char* kIndexKeywordExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kRightParenOrComma = "')' or ',' symbol expected, but '%s' found at line %d, column %d";

// The words a default takes as "the moment of insertion", stored without quotes.
constexpr const char* kTimeDefaults[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"};

// The whole text has to be a number within 64 bits: "12x" fails because the conversion stops
// before the end, 9223372036854775808 because it is one too large. from_chars takes a leading
// minus but neither a plus nor blanks.
bool ToInt64(const std::u16string& Text, int64_t& Value) {
    const std::string digits = SQLTextToAnsi(Text);
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, Value);
    return result.ec == std::errc() && result.ptr == end;
}

// Works byte by byte and may therefore also change the second byte of a double-byte character. The
// result serves only for comparison with ASCII words and is not stored.
std::string UpperAscii(std::string Text) {
    for (char& c : Text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

// The types that must be declared with a length in parentheses. After other types ParseType reads
// no length, so "INTEGER(5)" ends in an error at the 5.
bool IsSizedType(TQVNAdvancedFieldType Type) {
    switch (Type) {
        case aftChar: case aftString: case aftWideChar: case aftWideString: case aftBytes: case aftVarBytes:
            return true;
        default:
            return false;
    }
}

// A range test: it holds only while the counter types stand next to each other in the enumeration,
// from aftAutoInc to aftAutoIncCardinal.
bool IsAutoincType(TQVNAdvancedFieldType Type) { return Type >= aftAutoInc && Type <= aftAutoIncCardinal; }

// The counter type AUTOINC(name, ...) declares; aftUnknown when the name
// gives none.
TQVNAdvancedFieldType AutoincCounterType(TQVNAdvancedFieldType Named) {
    switch (Named) {
        case aftShortint: return aftAutoIncShortint;
        case aftSmallint: return aftAutoIncSmallint;
        case aftInteger: return aftAutoInc;
        case aftLargeint: return aftAutoIncLargeint;
        case aftByte: return aftAutoIncByte;
        case aftWord: return aftAutoIncWord;
        case aftCardinal: return aftAutoIncCardinal;
        default: return IsAutoincType(Named) ? Named : aftUnknown;
    }
}

// A double quote inside the text is doubled, so the stored default reads
// back as the one string literal it was.
std::u16string QuotedDefault(const std::u16string& Text) {
    // The three characters a"b become the six characters "a""b": one quote at each end and the
    // inner one twice.
    std::u16string quoted(1, u'"');
    for (char16_t c : Text) {
        quoted += c;
        if (c == u'"') quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// Keeps the order of the clause and gives an empty string when Take accepts no field. Take is a
// plain function pointer, so a lambda passed here cannot capture anything.
std::string JoinNames(const std::vector<TQVNIndexField>& Fields, bool (*Take)(const TQVNIndexField&)) {
    std::string joined;
    for (const TQVNIndexField& field : Fields) {
        if (!Take(field)) continue;
        if (!joined.empty()) joined += ',';
        joined += field.FieldName;
    }
    return joined;
}

}  // namespace

// ---- definitions ----

TSQLFieldDef* TSQLFieldDefs::AddCreated() {
    // The list holds pointers, so the returned record stays in place while the list grows. It is
    // entered before it is parsed, so an error halfway leaves a partly filled record behind.
    List.push_back(std::make_unique<TSQLFieldDef>());
    return List.back().get();
}

// The name has no flag and is copied unconditionally. The other attributes need theirs because
// false, 0 and an empty value are things a statement can state, not signs that it was silent.
void SQLFieldDefToAdvFieldDef(const TSQLFieldDef& Source, TQVNAdvFieldDef& Target) {
    Target.Name = Source.FieldName;
    if (Source.newFieldType) Target.DataType = Source.FieldType;
    if (Source.newLength) Target.Size = Source.Length;
    if (Source.newRequired) Target.Required = Source.Required;
    if (Source.newAutoincIncrement) Target.AutoincIncrement = Source.AutoincIncrement;
    // The start value changes its name on the way: INITIALVALUE or STARTVALUE is parsed into
    // AutoincLastValue and arrives as the initial value.
    if (Source.newAutoincLastValue) Target.AutoincInitialValue = Source.AutoincLastValue;
    if (Source.newAutoincMinValue) Target.AutoincMinValue = Source.AutoincMinValue;
    if (Source.newAutoincMaxValue) Target.AutoincMaxValue = Source.AutoincMaxValue;
    if (Source.newAutoincCycled) Target.AutoincCycled = Source.AutoincCycled;
    if (Source.newBlobBlockSize) Target.BLOBBlockSize = Source.BlobBlockSize;
    if (Source.newBlobCompressionAlgorithm)
        Target.BLOBCompressionAlgorithm = ToCompressionAlgorithm(Source.BlobCompressionAlgorithm);
    if (Source.newBlobCompressionMode) Target.BLOBCompressionMode = Source.BlobCompressionMode;
    // A flagged value is handed over even when it is empty, which is how NOMINVALUE, NOMAXVALUE or
    // an emptied default reaches the target.
    if (Source.newDefaultValue) Target.DefaultValue().Assign(Source.DefaultValue, true);
    if (Source.newMinValue) Target.MinValue().Assign(Source.MinValue, true);
    if (Source.newMaxValue) Target.MaxValue().Assign(Source.MaxValue, true);
}

std::string IndexClauseName(const TQVNIndexClause& Clause) {
    if (!Clause.IndexName.empty()) return Clause.IndexName;
    // Primary is tested before Unique. An unnamed unique index on A and B becomes "C_Unique$A$B",
    // an unnamed primary key on ID "C_PK$ID".
    std::string name = Clause.Primary ? "C_PK" : Clause.Unique ? "C_Unique" : "i";
    for (const TQVNIndexField& field : Clause.IndexFields) name += "$" + field.FieldName;
    return name;
}

// The descending and case-insensitive lists are subsets of the full one: "A DESC, B NOCASE" gives
// Fields "A,B", DescFields "A" and CaseInsFields "B".
void IndexClauseToAdvIndexDef(const TQVNIndexClause& Clause, TQVNAdvIndexDef& Target) {
    Target.Name = IndexClauseName(Clause);
    Target.Fields = JoinNames(Clause.IndexFields, [](const TQVNIndexField&) { return true; });
    Target.DescFields = JoinNames(Clause.IndexFields, [](const TQVNIndexField& f) { return f.desc; });
    Target.CaseInsFields = JoinNames(Clause.IndexFields, [](const TQVNIndexField& f) { return f.nocase; });
    Target.Options = Clause.Primary ? platform::ixPrimary : Clause.Unique ? platform::ixUnique : 0;
}

// ---- the definition-list parser ----

void TQVNDDLTableManipulation::ParseDefinitionList() {
    // The caller must already stand on the opening parenthesis. On return the closing one is still
    // the current token, so stepping past it is left to the caller.
    if (Token().TokenType != tktLeftParenthesis) RaiseTokenExpected(kQVNErrorDefListStart, "(");
    while (Token().TokenType != tktNone && Token().TokenType != tktRightParenthesis) {
        // Steps over the opening parenthesis or the comma that ended the previous entry. An empty
        // list "()" and a trailing comma as in "(A INTEGER,)" fail here, since a closing
        // parenthesis is no name.
        ExpectNextToken(kNameTokens, kQVNErrorDefFieldName, kFieldNameExpected);
        if (IsWord(rwPRIMARY)) {
            ParseTablePrimaryKey();
            ExpectDefinitionEnd();
        } else if (IsWord(rwUNIQUE) || IsWord(rwINDEX)) {
            ParseTableIndex();
            ExpectDefinitionEnd();
        } else {
            ParseColumn(*SQLFieldDefs.AddCreated());
        }
    }
}

// Starts on the first word of the entry. After name and type the attributes may come in any order,
// and a repeated NOT NULL, NULL or limit simply overwrites the earlier one.
void TQVNDDLTableManipulation::ParseColumn(TSQLFieldDef& Def) {
    if (IsWord(rwIF)) {
        GetNextToken();
        if (!IsWord(rwNOT)) RaiseTokenExpected(kQVNErrorDefIfNot, "NOT");
        GetNextToken();
        if (!IsWord(rwEXISTS)) RaiseTokenExpected(kQVNErrorDefIfExists, "EXISTS");
        Def.CreateIfNotExists = true;
        GetNextToken();
    }
    Def.FieldName = SQLTextToAnsi(Token().Text);
    ParseType(Def);
    // Lives for the whole column, so that ParseDefault can recognise a second expression default
    // among the attributes.
    bool defaultFromExpression = false;
    while (Token().TokenType != tktRightParenthesis && Token().TokenType != tktComma) {
        if (IsWord(rwNOT)) {
            GetNextToken();
            if (!IsWord(rwNULL))
                RaiseTokenFound(kQVNErrorDefNotNull,
                                "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
            Def.newRequired = true;
            Def.Required = true;
            ExpectAttributeEnd();
        } else if (IsWord(rwNULL)) {
            // An explicit NULL is flagged with Required false, so a MODIFY can lift an earlier NOT
            // NULL; leaving the attribute out would keep it.
            Def.newRequired = true;
            Def.Required = false;
            ExpectAttributeEnd();
        } else if (IsWord(rwBLOBBLOCKSIZE)) {
            const int64_t size = ParseInteger();
            // Checked in 64 bits before narrowing: 3000000000 passes ParseInteger but does not fit
            // the 32-bit field. The number is still the current token, so the error can quote it.
            if (size < std::numeric_limits<int32_t>::min() || size > std::numeric_limits<int32_t>::max())
                RaiseTokenFound(kQVNErrorDefIntegerRange, kIntegerExpected);
            Def.newBlobBlockSize = true;
            Def.BlobBlockSize = static_cast<int32_t>(size);
            ExpectAttributeEnd();
        } else if (IsWord(rwBLOBCOMPRESSIONMODE)) {
            const int64_t mode = ParseInteger();
            // The mode is kept in one byte, where 256 would turn into 0.
            if (mode < 0 || mode > 255) RaiseTokenFound(kQVNErrorDefIntegerRange, kIntegerExpected);
            Def.newBlobCompressionMode = true;
            Def.BlobCompressionMode = static_cast<uint8_t>(mode);
            ExpectAttributeEnd();
        } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
            NextTokenRequired();
            Def.newBlobCompressionAlgorithm = true;
            Def.BlobCompressionAlgorithm = CompressionAlgorithmFromName(SQLTextToAnsi(Token().Text));
            ExpectAttributeEnd();
        } else if (IsWord(rwDEFAULT)) {
            // ParseDefault and ParseLimit move past their value themselves. An ExpectAttributeEnd
            // after them would swallow the first word of the next attribute.
            ParseDefault(Def, defaultFromExpression);
        } else if (IsWord(rwMINVALUE)) {
            ParseLimit(Def.MinValue);
            Def.newMinValue = true;
        } else if (IsWord(rwMAXVALUE)) {
            ParseLimit(Def.MaxValue);
            Def.newMaxValue = true;
        } else if (IsWord(rwNOMINVALUE)) {
            // An empty limit with its flag set means "remove the limit", which differs from a
            // limit that was not mentioned.
            Def.MinValue.Clear();
            Def.newMinValue = true;
            GetNextToken();
        } else if (IsWord(rwNOMAXVALUE)) {
            Def.MaxValue.Clear();
            Def.newMaxValue = true;
            GetNextToken();
        } else if (IsWord(rwPRIMARY)) {
            // KEY may be left out. AddColumnIndex copies the column name, so the name has to be
            // read before the attributes.
            GetNextToken();
            if (IsWord(rwKEY)) GetNextToken();
            AddColumnIndex(Def, true);
        } else if (IsWord(rwUNIQUE)) {
            GetNextToken();
            AddColumnIndex(Def, false);
        } else {
            // A word the dialect does not know here is passed over.
            ExpectAttributeEnd();
        }
    }
}

// Reads the type together with its length or counter options and leaves the current token on
// whatever follows. A quoted string is not accepted as a type name.
void TQVNDDLTableManipulation::ParseType(TSQLFieldDef& Def) {
    ExpectNextToken({tktString, tktBracketedString, tktReservedWord}, kQVNErrorDefFieldType,
                    "Field type expected, but '%s' found at line %d, column %d");
    Def.FieldType = SQLNameToAdvancedFieldType(SQLTextToAnsi(Token().Text));
    if (Def.FieldType == aftUnknown)
        RaiseTokenFound(kQVNErrorDefUnknownType, "Unknown field type '%s' at line %d, column %d");
    Def.newFieldType = true;
    if (IsSizedType(Def.FieldType)) {
        GetNextToken();
        if (Token().TokenType != tktLeftParenthesis)
            RaiseTokenFound(kQVNErrorDefSizeStart, "'(' symbol expected, but '%s' found at line %d, column %d");
        GetNextToken();
        int64_t length = 0;
        // The order of the tests matters: the length is compared only after ToInt64 has filled it.
        // The limit 2147483647 keeps the narrowing below exact, and a negative length fails at
        // once because the sign is a token of its own.
        if (Token().TokenType != tktInt || !ToInt64(Token().Text, length) || length > std::numeric_limits<int32_t>::max())
            RaiseTokenFound(kQVNErrorDefSizeValue, "Decimal constant expected, but '%s' found at line %d, column %d");
        Def.Length = static_cast<int32_t>(length);
        Def.newLength = true;
        GetNextToken();
        if (Token().TokenType != tktRightParenthesis) RaiseTokenFound(kQVNErrorDefSizeEnd, kRightParenOrComma);
        GetNextToken();
    } else if (IsAutoincType(Def.FieldType)) {
        GetNextToken();
        // The options are optional: without a parenthesis the type stays as named and no counter
        // attribute is flagged.
        if (Token().TokenType == tktLeftParenthesis) ParseAutoincOptions(Def);
    } else {
        GetNextToken();
    }
}

// Starts on the opening parenthesis and ends just after the closing one. For "(SMALLINT, INCREMENT
// 2, NOCYCLED)" after AUTOINC, the first pass turns the field type into the small counter, the
// second skips the comma and stores 2, the third skips the comma and stores cycled as false.
// Commas between options may be missing.
void TQVNDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
    auto next = [this] {
        // Raising here is what ends the endless loop when the command stops before the closing
        // parenthesis.
        if (!GetNextToken()) RaiseAtToken(kQVNErrorDefAutoincEnd, kUnexpectedEnd);
    };
    while (true) {
        next();
        if (Token().TokenType == tktRightParenthesis) break;
        if (Token().TokenType == tktComma) next();
        if (IsWord(rwINCREMENT)) {
            Def.AutoincIncrement = ParseInteger();
            Def.newAutoincIncrement = true;
        } else if (IsWord(rwINITIALVALUE) || IsWord(rwSTARTVALUE)) {
            Def.AutoincLastValue = ParseInteger();
            Def.newAutoincLastValue = true;
        } else if (IsWord(rwMINVALUE)) {
            Def.AutoincMinValue = ParseInteger();
            Def.newAutoincMinValue = true;
        } else if (IsWord(rwMAXVALUE)) {
            Def.AutoincMaxValue = ParseInteger();
            Def.newAutoincMaxValue = true;
        } else if (IsWord(rwNOMINVALUE)) {
            // Counter limits are plain integers with no empty state, so "no limit" is written as a
            // number, 0 here and the largest 64-bit integer for the maximum. The column limits of
            // ParseColumn clear a variant instead.
            Def.AutoincMinValue = 0;
            Def.newAutoincMinValue = true;
        } else if (IsWord(rwNOMAXVALUE)) {
            Def.AutoincMaxValue = std::numeric_limits<int64_t>::max();
            Def.newAutoincMaxValue = true;
        } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
            Def.AutoincCycled = IsWord(rwCYCLED);
            Def.newAutoincCycled = true;
        } else if (Def.FieldType == aftAutoInc) {
            // Tried after the option words, and only while the type is still plain aftAutoInc.
            // Once a name has selected another counter type, a second type name is reported as an
            // unexpected token.
            const TQVNAdvancedFieldType counter =
                AutoincCounterType(SQLNameToAdvancedFieldType(SQLTextToAnsi(Token().Text)));
            if (counter == aftUnknown)
                RaiseTokenFound(kQVNErrorDefAutoincType, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
            Def.FieldType = counter;
        } else {
            RaiseTokenFound(kQVNErrorDefAutoincOption, "Unexpected token '%s' found at line %d, column %d");
        }
    }
    GetNextToken();
}

// Tries three forms in turn: a time word, a quoted text, then an expression. Time words come first
// so that now and 'Now' both store NOW in the table's own spelling; tested later, the quoted one
// would be kept as ordinary text.
void TQVNDDLTableManipulation::ParseDefault(TSQLFieldDef& Def, bool& DefaultFromExpression) {
    GetNextToken();
    std::string word = UpperAscii(SQLTextToAnsi(Token().Text));
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') word = word.substr(1, word.size() - 2);
    for (const char* timeWord : kTimeDefaults) {
        if (word != timeWord) continue;
        Def.DefaultValue.Clear();
        Def.DefaultValue.SetAsAnsiString(timeWord);
        Def.newDefaultValue = true;
        GetNextToken();
        return;
    }
    if (Token().TokenType == tktQuotedString) {
        Def.DefaultValue.Clear();
        Def.DefaultValue.SetAsWideString(QuotedDefault(Token().Text));
        Def.newDefaultValue = true;
        GetNextToken();
        return;
    }
    // A copy, because parsing the expression moves the current token on, while errors have to name
    // the place where the default began.
    const TToken start = Token();
    auto raiseParsing = [&start] {
        throw EQVNException(kQVNErrorDefDefaultValue, "Error parsing parameter '%s' at line %d, column %d",
                            {SQLTextToAnsi(start.Text), start.LineNum, start.ColumnNum});
    };
    if (start.TokenType == tktNone) raiseParsing();
    std::unique_ptr<TQVNExpression> expr = NewExpression();
    ParseValue(*expr);
    if (expr->IsEmpty()) raiseParsing();
    // Only expression defaults come this far; the time words and quoted texts have already
    // returned and neither test nor set the flag.
    if (DefaultFromExpression)
        throw EQVNException(kQVNErrorDefDefaultTwice, "default value for column '%s' declared twice", {Def.FieldName});
    std::u16string text;
    try {
        // The expression is evaluated now, while the statement is parsed, and only the resulting
        // text is kept: the default is a fixed value, not a formula worked out for each row.
        const TQVNVariant* value = expr->GetValue(true);
        if (value != nullptr && !value->IsNull()) text = value->AsWideString();
    } catch (const EQVNException&) {
        // Whatever went wrong in the evaluation is reported as a bad default at its first token;
        // the original error is dropped.
        raiseParsing();
    }
    Def.DefaultValue.Clear();
    // A null or empty result leaves the default empty but still flagged, so a MODIFY passes that
    // emptiness on.
    if (!text.empty()) Def.DefaultValue.SetAsWideString(text);
    Def.newDefaultValue = true;
    DefaultFromExpression = true;
    // "DEFAULT x NULL" empties the default; the NULL then also stands as
    // the column's NULL attribute.
    if (IsWord(rwNULL)) Def.DefaultValue.Clear();
}

// A limit in any form the script export writes: a whole number as a 64-bit
// integer, a number with a fraction or an exponent as a double, a quoted
// text (a string, or a date, time or timestamp in the SQL forms) and TRUE or
// FALSE as 8-bit text, which creating the table casts to the column's type.
void TQVNDDLTableManipulation::ParseLimit(TQVNVariant& Value) {
    NextTokenRequired();
    std::string text = SQLTextToAnsi(Token().Text);
    // The lexer hands a sign over as a token of its own.
    const bool isSigned = Token().TokenType == tktString && (text == "-" || text == "+");
    // The sign is glued to the token after it: "-" and "12" become "-12", and the type of the
    // second token then decides how the text is read.
    if (isSigned) {
        NextTokenRequired();
        text += SQLTextToAnsi(Token().Text);
    }
    Value.Clear();
    if (Token().TokenType == tktFloat) {
        // from_chars accepts a minus but not a plus, so "+1.5" is read from its second character.
        const char* first = text.data() + (text.front() == '+' ? 1 : 0);
        const char* last = text.data() + text.size();
        double number = 0;
        const auto [end, ec] = std::from_chars(first, last, number);
        // A number beyond the range of a double, such as 1e999, is refused, and so is text left
        // over after the number.
        if (ec != std::errc() || end != last || !std::isfinite(number))
            RaiseTokenFound(kQVNErrorInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d");
        Value.SetAsDouble(number);
    } else if (!isSigned && (Token().TokenType == tktQuotedString || IsWord(rwTRUE) || IsWord(rwFALSE))) {
        Value.SetAsAnsiString(SQLTextToAnsi(Token().Text));
    } else {
        // The variant's own text conversion produces the number, with the sign already part of the
        // text. The text is then replaced, so that the limit is held as an integer.
        Value.SetAsAnsiString(text);
        const int64_t limit = Value.AsInt64();
        Value.Clear();
        Value.SetAsInt64(limit);
    }
    GetNextToken();
}

// Leaves the number as the current token, so callers can quote it in an error and have to move on
// themselves. Only an unsigned integer token is accepted; a separate sign token raises the error.
int64_t TQVNDDLTableManipulation::ParseInteger() {
    ExpectNextToken({tktInt}, kQVNErrorDefIntegerExpected, kIntegerExpected);
    int64_t value = 0;
    if (!ToInt64(Token().Text, value)) RaiseTokenFound(kQVNErrorDefIntegerRange, kIntegerExpected);
    return value;
}

// For places where the command cannot end yet; plain GetNextToken reports the end only through its
// result.
void TQVNDDLTableManipulation::NextTokenRequired() {
    if (!GetNextToken()) RaiseAtToken(kQVNErrorCommandEnd, kUnexpectedEnd);
}

void TQVNDDLTableManipulation::ExpectAttributeEnd() {
    // Has to be called while the last token of the attribute is still current, because it steps
    // first and checks afterwards.
    ExpectNextToken(kAttributeEndTokens, kQVNErrorDefAttributeEnd, kRightParenOrComma);
}

// A key or index clause ends the definition: a word after it is not passed over.
void TQVNDDLTableManipulation::ExpectDefinitionEnd() {
    if (Token().TokenType != tktComma && Token().TokenType != tktRightParenthesis)
        RaiseTokenFound(kQVNErrorDefAttributeEnd, kRightParenOrComma);
}

// Makes a column's PRIMARY KEY or UNIQUE the same thing as an unnamed clause over that one column,
// ascending and case-sensitive. Its name comes later from IndexClauseName.
void TQVNDDLTableManipulation::AddColumnIndex(const TSQLFieldDef& Def, bool Primary) {
    TQVNIndexClause clause;
    clause.Primary = Primary;
    clause.Unique = !Primary;
    clause.IndexFields.push_back({Def.FieldName, false, false});
    Indexes.push_back(std::move(clause));
}

// Both KEY and a name are optional: "PRIMARY KEY pk (A, B)" and "PRIMARY (A)" both parse. The
// clause joins Indexes only once its columns are complete, so an error adds nothing.
void TQVNDDLTableManipulation::ParseTablePrimaryKey() {
    TQVNIndexClause clause;
    clause.Primary = true;
    GetNextToken();
    if (IsWord(rwKEY)) GetNextToken();
    if (Token().TokenType != tktLeftParenthesis) {
        clause.IndexName = TokenName();
        GetNextToken();
    }
    ParseIndexColumns(clause);
    Indexes.push_back(std::move(clause));
}

// Whether the entry starts with UNIQUE INDEX or with INDEX alone, the current token is INDEX when
// the branch is done, and the common code steps on from there.
void TQVNDDLTableManipulation::ParseTableIndex() {
    TQVNIndexClause clause;
    if (IsWord(rwUNIQUE)) {
        clause.Unique = true;
        ExpectNextToken({tktReservedWord}, kQVNErrorIndexKeyword, kIndexKeywordExpected);
        if (!IsWord(rwINDEX)) RaiseTokenFound(kQVNErrorIndexKeywordWord, kIndexKeywordExpected);
    }
    GetNextToken();
    if (Token().TokenType != tktLeftParenthesis) {
        if (!TokenIs(kNameTokens))
            RaiseTokenFound(kQVNErrorIndexName, "index name expected, but '%s' found at line %d, column %d");
        clause.IndexName = TokenName();
        GetNextToken();
    }
    ParseIndexColumns(clause);
    Indexes.push_back(std::move(clause));
}

// Starts on the opening parenthesis and ends after the closing one. The test stands at the bottom,
// so at least one column is required.
void TQVNDDLTableManipulation::ParseIndexColumns(TQVNIndexClause& Clause) {
    do {
        ExpectNextToken(kNameTokens, kQVNErrorIndexFieldName, kFieldNameExpected);
        TQVNIndexField field{SQLTextToAnsi(Token().Text), false, false};
        // The modifiers may come in any order and the last of a pair wins: "A DESC ASC" is
        // ascending. The first other token ends the column, and the end of the command raises an
        // error.
        while (true) {
            NextTokenRequired();
            if (IsWord(rwASC)) field.desc = false;
            else if (IsWord(rwDESC)) field.desc = true;
            else if (IsWord(rwCASE)) field.nocase = false;
            else if (IsWord(rwNOCASE)) field.nocase = true;
            else break;
        }
        Clause.IndexFields.push_back(std::move(field));
        // Anything else after a column would silently change the index.
        ExpectDefinitionEnd();
    } while (Token().TokenType != tktRightParenthesis);
    GetNextToken();
}
