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
constexpr TTokenTypes kAttributeEndTokens{tktString,      tktQuotedString,     tktBracketedString,
                                          tktReservedWord, tktRightParenthesis, tktComma};
constexpr const char* kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
constexpr const char* kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
constexpr const char* kIndexKeywordExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kRightParenOrComma = "')' or ',' symbol expected, but '%s' found at line %d, column %d";

// The words a default takes as "the moment of insertion", stored without quotes.
constexpr const char* kTimeDefaults[] = {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"};

bool ToInt64(const std::u16string& text, int64_t& value) {
    const std::string digits = SQLTextToAnsi(text);
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool IsSizedType(TQVNAdvancedFieldType type) {
    switch (type) {
        case aftChar: case aftString: case aftWideChar: case aftWideString: case aftBytes: case aftVarBytes:
            return true;
        default:
            return false;
    }
}

bool IsAutoincType(TQVNAdvancedFieldType type) { return type >= aftAutoInc && type <= aftAutoIncCardinal; }

// The counter type AUTOINC(name, ...) declares; aftUnknown when the name
// gives none.
TQVNAdvancedFieldType AutoincCounterType(TQVNAdvancedFieldType named) {
    switch (named) {
        case aftShortint: return aftAutoIncShortint;
        case aftSmallint: return aftAutoIncSmallint;
        case aftInteger: return aftAutoInc;
        case aftLargeint: return aftAutoIncLargeint;
        case aftByte: return aftAutoIncByte;
        case aftWord: return aftAutoIncWord;
        case aftCardinal: return aftAutoIncCardinal;
        default: return IsAutoincType(named) ? named : aftUnknown;
    }
}

// A double quote inside the text is doubled, so the stored default reads
// back as the one string literal it was.
std::u16string QuotedDefault(const std::u16string& text) {
    std::u16string quoted(1, u'"');
    for (char16_t c : text) {
        quoted += c;
        if (c == u'"') quoted += c;
    }
    quoted += u'"';
    return quoted;
}

std::string JoinNames(const std::vector<TQVNIndexField>& fields, bool (*take)(const TQVNIndexField&)) {
    std::string joined;
    for (const TQVNIndexField& field : fields) {
        if (!take(field)) continue;
        if (!joined.empty()) joined += ',';
        joined += field.FieldName;
    }
    return joined;
}

}  // namespace

// ---- definitions ----

TSQLFieldDef* TSQLFieldDefs::AddCreated() {
    List.push_back(std::make_unique<TSQLFieldDef>());
    return List.back().get();
}

void SQLFieldDefToAdvFieldDef(const TSQLFieldDef& source, TQVNAdvFieldDef& target) {
    target.Name = source.FieldName;
    if (source.newFieldType) target.DataType = source.FieldType;
    if (source.newLength) target.Size = source.Length;
    if (source.newRequired) target.Required = source.Required;
    if (source.newAutoincIncrement) target.AutoincIncrement = source.AutoincIncrement;
    if (source.newAutoincLastValue) target.AutoincInitialValue = source.AutoincLastValue;
    if (source.newAutoincMinValue) target.AutoincMinValue = source.AutoincMinValue;
    if (source.newAutoincMaxValue) target.AutoincMaxValue = source.AutoincMaxValue;
    if (source.newAutoincCycled) target.AutoincCycled = source.AutoincCycled;
    if (source.newBlobBlockSize) target.BLOBBlockSize = source.BlobBlockSize;
    if (source.newBlobCompressionAlgorithm)
        target.BLOBCompressionAlgorithm = ToCompressionAlgorithm(source.BlobCompressionAlgorithm);
    if (source.newBlobCompressionMode) target.BLOBCompressionMode = source.BlobCompressionMode;
    if (source.newDefaultValue) target.DefaultValue().Assign(source.DefaultValue, true);
    if (source.newMinValue) target.MinValue().Assign(source.MinValue, true);
    if (source.newMaxValue) target.MaxValue().Assign(source.MaxValue, true);
}

std::string IndexClauseName(const TQVNIndexClause& clause) {
    if (!clause.IndexName.empty()) return clause.IndexName;
    std::string name = clause.Primary ? "C_PK" : clause.Unique ? "C_Unique" : "i";
    for (const TQVNIndexField& field : clause.IndexFields) name += "$" + field.FieldName;
    return name;
}

void IndexClauseToAdvIndexDef(const TQVNIndexClause& clause, TQVNAdvIndexDef& target) {
    target.Name = IndexClauseName(clause);
    target.Fields = JoinNames(clause.IndexFields, [](const TQVNIndexField&) { return true; });
    target.DescFields = JoinNames(clause.IndexFields, [](const TQVNIndexField& f) { return f.desc; });
    target.CaseInsFields = JoinNames(clause.IndexFields, [](const TQVNIndexField& f) { return f.nocase; });
    target.Options = clause.Primary ? platform::ixPrimary : clause.Unique ? platform::ixUnique : 0;
}

// ---- the definition-list parser ----

void TQVNDDLTableManipulation::ParseDefinitionList() {
    if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(kQVNErrorDefListStart, "(");
    while (Token.TokenType != tktNone && Token.TokenType != tktRightParenthesis) {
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

void TQVNDDLTableManipulation::ParseColumn(TSQLFieldDef& def) {
    if (IsWord(rwIF)) {
        GetNextToken();
        if (!IsWord(rwNOT)) RaiseTokenExpected(kQVNErrorDefIfNot, "NOT");
        GetNextToken();
        if (!IsWord(rwEXISTS)) RaiseTokenExpected(kQVNErrorDefIfExists, "EXISTS");
        def.CreateIfNotExists = true;
        GetNextToken();
    }
    def.FieldName = SQLTextToAnsi(Token.Text);
    ParseType(def);
    bool defaultFromExpression = false;
    while (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
        if (IsWord(rwNOT)) {
            GetNextToken();
            if (!IsWord(rwNULL))
                RaiseTokenFound(kQVNErrorDefNotNull,
                                "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
            def.newRequired = true;
            def.Required = true;
            ExpectAttributeEnd();
        } else if (IsWord(rwNULL)) {
            def.newRequired = true;
            def.Required = false;
            ExpectAttributeEnd();
        } else if (IsWord(rwBLOBBLOCKSIZE)) {
            const int64_t size = ParseInteger();
            if (size < std::numeric_limits<int32_t>::min() || size > std::numeric_limits<int32_t>::max())
                RaiseTokenFound(kQVNErrorDefIntegerRange, kIntegerExpected);
            def.newBlobBlockSize = true;
            def.BlobBlockSize = static_cast<int32_t>(size);
            ExpectAttributeEnd();
        } else if (IsWord(rwBLOBCOMPRESSIONMODE)) {
            const int64_t mode = ParseInteger();
            if (mode < 0 || mode > 255) RaiseTokenFound(kQVNErrorDefIntegerRange, kIntegerExpected);
            def.newBlobCompressionMode = true;
            def.BlobCompressionMode = static_cast<uint8_t>(mode);
            ExpectAttributeEnd();
        } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
            NextTokenRequired();
            def.newBlobCompressionAlgorithm = true;
            def.BlobCompressionAlgorithm = CompressionAlgorithmFromName(SQLTextToAnsi(Token.Text));
            ExpectAttributeEnd();
        } else if (IsWord(rwDEFAULT)) {
            ParseDefault(def, defaultFromExpression);
        } else if (IsWord(rwMINVALUE)) {
            ParseLimit(def.MinValue);
            def.newMinValue = true;
        } else if (IsWord(rwMAXVALUE)) {
            ParseLimit(def.MaxValue);
            def.newMaxValue = true;
        } else if (IsWord(rwNOMINVALUE)) {
            def.MinValue.Clear();
            def.newMinValue = true;
            GetNextToken();
        } else if (IsWord(rwNOMAXVALUE)) {
            def.MaxValue.Clear();
            def.newMaxValue = true;
            GetNextToken();
        } else if (IsWord(rwPRIMARY)) {
            GetNextToken();
            if (IsWord(rwKEY)) GetNextToken();
            AddColumnIndex(def, true);
        } else if (IsWord(rwUNIQUE)) {
            GetNextToken();
            AddColumnIndex(def, false);
        } else {
            // A word the dialect does not know here is passed over.
            ExpectAttributeEnd();
        }
    }
}

void TQVNDDLTableManipulation::ParseType(TSQLFieldDef& def) {
    ExpectNextToken({tktString, tktBracketedString, tktReservedWord}, kQVNErrorDefFieldType,
                    "Field type expected, but '%s' found at line %d, column %d");
    def.FieldType = SQLNameToAdvancedFieldType(SQLTextToAnsi(Token.Text));
    if (def.FieldType == aftUnknown)
        RaiseTokenFound(kQVNErrorDefUnknownType, "Unknown field type '%s' at line %d, column %d");
    def.newFieldType = true;
    if (IsSizedType(def.FieldType)) {
        GetNextToken();
        if (Token.TokenType != tktLeftParenthesis)
            RaiseTokenFound(kQVNErrorDefSizeStart, "'(' symbol expected, but '%s' found at line %d, column %d");
        GetNextToken();
        int64_t length = 0;
        if (Token.TokenType != tktInt || !ToInt64(Token.Text, length) || length > std::numeric_limits<int32_t>::max())
            RaiseTokenFound(kQVNErrorDefSizeValue, "Decimal constant expected, but '%s' found at line %d, column %d");
        def.Length = static_cast<int32_t>(length);
        def.newLength = true;
        GetNextToken();
        if (Token.TokenType != tktRightParenthesis) RaiseTokenFound(kQVNErrorDefSizeEnd, kRightParenOrComma);
        GetNextToken();
    } else if (IsAutoincType(def.FieldType)) {
        GetNextToken();
        if (Token.TokenType == tktLeftParenthesis) ParseAutoincOptions(def);
    } else {
        GetNextToken();
    }
}

void TQVNDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
    auto next = [this] {
        if (!GetNextToken()) RaiseAtToken(kQVNErrorDefAutoincEnd, kUnexpectedEnd);
    };
    while (true) {
        next();
        if (Token.TokenType == tktRightParenthesis) break;
        if (Token.TokenType == tktComma) next();
        if (IsWord(rwINCREMENT)) {
            def.AutoincIncrement = ParseInteger();
            def.newAutoincIncrement = true;
        } else if (IsWord(rwINITIALVALUE) || IsWord(rwSTARTVALUE)) {
            def.AutoincLastValue = ParseInteger();
            def.newAutoincLastValue = true;
        } else if (IsWord(rwMINVALUE)) {
            def.AutoincMinValue = ParseInteger();
            def.newAutoincMinValue = true;
        } else if (IsWord(rwMAXVALUE)) {
            def.AutoincMaxValue = ParseInteger();
            def.newAutoincMaxValue = true;
        } else if (IsWord(rwNOMINVALUE)) {
            def.AutoincMinValue = 0;
            def.newAutoincMinValue = true;
        } else if (IsWord(rwNOMAXVALUE)) {
            def.AutoincMaxValue = std::numeric_limits<int64_t>::max();
            def.newAutoincMaxValue = true;
        } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
            def.AutoincCycled = IsWord(rwCYCLED);
            def.newAutoincCycled = true;
        } else if (def.FieldType == aftAutoInc) {
            const TQVNAdvancedFieldType counter =
                AutoincCounterType(SQLNameToAdvancedFieldType(SQLTextToAnsi(Token.Text)));
            if (counter == aftUnknown)
                RaiseTokenFound(kQVNErrorDefAutoincType, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
            def.FieldType = counter;
        } else {
            RaiseTokenFound(kQVNErrorDefAutoincOption, "Unexpected token '%s' found at line %d, column %d");
        }
    }
    GetNextToken();
}

void TQVNDDLTableManipulation::ParseDefault(TSQLFieldDef& def, bool& defaultFromExpression) {
    GetNextToken();
    std::string word = UpperAscii(SQLTextToAnsi(Token.Text));
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') word = word.substr(1, word.size() - 2);
    for (const char* timeWord : kTimeDefaults) {
        if (word != timeWord) continue;
        def.DefaultValue.Clear();
        def.DefaultValue.SetAsAnsiString(timeWord);
        def.newDefaultValue = true;
        GetNextToken();
        return;
    }
    if (Token.TokenType == tktQuotedString) {
        def.DefaultValue.Clear();
        def.DefaultValue.SetAsWideString(QuotedDefault(Token.Text));
        def.newDefaultValue = true;
        GetNextToken();
        return;
    }
    const TToken start = Token;
    auto raiseParsing = [&start] {
        throw EQVNException(kQVNErrorDefDefaultValue, "Error parsing parameter '%s' at line %d, column %d",
                            {SQLTextToAnsi(start.Text), start.LineNum, start.ColumnNum});
    };
    if (start.TokenType == tktNone) raiseParsing();
    std::unique_ptr<TQVNExpression> expr = NewExpression();
    ParseValue(*expr);
    if (expr->IsEmpty()) raiseParsing();
    if (defaultFromExpression)
        throw EQVNException(kQVNErrorDefDefaultTwice, "default value for column '%s' declared twice", {def.FieldName});
    std::u16string text;
    try {
        const TQVNVariant* value = expr->GetValue(true);
        if (value != nullptr && !value->IsNull()) text = value->AsWideString();
    } catch (const EQVNException&) {
        raiseParsing();
    }
    def.DefaultValue.Clear();
    if (!text.empty()) def.DefaultValue.SetAsWideString(text);
    def.newDefaultValue = true;
    defaultFromExpression = true;
    // "DEFAULT x NULL" empties the default; the NULL then also stands as
    // the column's NULL attribute.
    if (IsWord(rwNULL)) def.DefaultValue.Clear();
}

// A limit in any form the script export writes: a whole number as a 64-bit
// integer, a number with a fraction or an exponent as a double, a quoted
// text (a string, or a date, time or timestamp in the SQL forms) and TRUE or
// FALSE as 8-bit text, which creating the table casts to the column's type.
void TQVNDDLTableManipulation::ParseLimit(TQVNVariant& value) {
    NextTokenRequired();
    std::string text = SQLTextToAnsi(Token.Text);
    // The lexer hands a sign over as a token of its own.
    const bool isSigned = Token.TokenType == tktString && (text == "-" || text == "+");
    if (isSigned) {
        NextTokenRequired();
        text += SQLTextToAnsi(Token.Text);
    }
    value.Clear();
    if (Token.TokenType == tktFloat) {
        const char* first = text.data() + (text.front() == '+' ? 1 : 0);
        const char* last = text.data() + text.size();
        double number = 0;
        const auto [end, ec] = std::from_chars(first, last, number);
        if (ec != std::errc() || end != last || !std::isfinite(number))
            RaiseTokenFound(kQVNErrorInvalidNumericSymbol, "Invalid numeric symbol '%s' at line %d, column %d");
        value.SetAsDouble(number);
    } else if (!isSigned && (Token.TokenType == tktQuotedString || IsWord(rwTRUE) || IsWord(rwFALSE))) {
        value.SetAsAnsiString(SQLTextToAnsi(Token.Text));
    } else {
        value.SetAsAnsiString(text);
        const int64_t limit = value.AsInt64();
        value.Clear();
        value.SetAsInt64(limit);
    }
    GetNextToken();
}

int64_t TQVNDDLTableManipulation::ParseInteger() {
    ExpectNextToken({tktInt}, kQVNErrorDefIntegerExpected, kIntegerExpected);
    int64_t value = 0;
    if (!ToInt64(Token.Text, value)) RaiseTokenFound(kQVNErrorDefIntegerRange, kIntegerExpected);
    return value;
}

void TQVNDDLTableManipulation::NextTokenRequired() {
    if (!GetNextToken()) RaiseAtToken(kQVNErrorCommandEnd, kUnexpectedEnd);
}

void TQVNDDLTableManipulation::ExpectAttributeEnd() {
    ExpectNextToken(kAttributeEndTokens, kQVNErrorDefAttributeEnd, kRightParenOrComma);
}

// A key or index clause ends the definition: a word after it is not passed over.
void TQVNDDLTableManipulation::ExpectDefinitionEnd() {
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
        RaiseTokenFound(kQVNErrorDefAttributeEnd, kRightParenOrComma);
}

void TQVNDDLTableManipulation::AddColumnIndex(const TSQLFieldDef& def, bool primary) {
    TQVNIndexClause clause;
    clause.Primary = primary;
    clause.Unique = !primary;
    clause.IndexFields.push_back({def.FieldName, false, false});
    Indexes.push_back(std::move(clause));
}

void TQVNDDLTableManipulation::ParseTablePrimaryKey() {
    TQVNIndexClause clause;
    clause.Primary = true;
    GetNextToken();
    if (IsWord(rwKEY)) GetNextToken();
    if (Token.TokenType != tktLeftParenthesis) {
        clause.IndexName = TokenName();
        GetNextToken();
    }
    ParseIndexColumns(clause);
    Indexes.push_back(std::move(clause));
}

void TQVNDDLTableManipulation::ParseTableIndex() {
    TQVNIndexClause clause;
    if (IsWord(rwUNIQUE)) {
        clause.Unique = true;
        ExpectNextToken({tktReservedWord}, kQVNErrorIndexKeyword, kIndexKeywordExpected);
        if (!IsWord(rwINDEX)) RaiseTokenFound(kQVNErrorIndexKeywordWord, kIndexKeywordExpected);
    }
    GetNextToken();
    if (Token.TokenType != tktLeftParenthesis) {
        if (!TokenIs(kNameTokens))
            RaiseTokenFound(kQVNErrorIndexName, "index name expected, but '%s' found at line %d, column %d");
        clause.IndexName = TokenName();
        GetNextToken();
    }
    ParseIndexColumns(clause);
    Indexes.push_back(std::move(clause));
}

void TQVNDDLTableManipulation::ParseIndexColumns(TQVNIndexClause& clause) {
    do {
        ExpectNextToken(kNameTokens, kQVNErrorIndexFieldName, kFieldNameExpected);
        TQVNIndexField field{SQLTextToAnsi(Token.Text), false, false};
        while (true) {
            NextTokenRequired();
            if (IsWord(rwASC)) field.desc = false;
            else if (IsWord(rwDESC)) field.desc = true;
            else if (IsWord(rwCASE)) field.nocase = false;
            else if (IsWord(rwNOCASE)) field.nocase = true;
            else break;
        }
        clause.IndexFields.push_back(std::move(field));
        // Anything else after a column would silently change the index.
        ExpectDefinitionEnd();
    } while (Token.TokenType != tktRightParenthesis);
    GetNextToken();
}
