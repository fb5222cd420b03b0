// The built-in functions: one routine per function, recognised by its
// keyword. Once the keyword (and for most its '(') matched, anything
// malformed raises that function's own error; what was built is freed.
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNExprNodeAggregate.h"
#include "db/sql/QVNExprNodeDate.h"
#include "db/sql/QVNExprNodeFunctions.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNSQLQueryContext.h"

namespace {

// Arguments go in as expected text, found text, line, column. The quotes stand in the template, so
// a choice of tokens has to close and reopen them itself: passing ",' or 'IN" prints Token ',' or
// 'IN' expected.
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kArgumentExpected = "Argument expected for function '%s' at line %d, column %d";
// Needs four arguments, the function's name first, so it goes with FoundOnlyNamed; the format
// message below needs three and goes with FoundOnly. Swapping the helpers would shift the values
// against the placeholders.
constexpr const char* kStringArgumentExpected =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";
constexpr const char* kFormatExpected = "Const DateFormat string expected, but '%s' found at line %d, column %d";

// One row per function that takes a single numeric argument. Word selects the row, Operator goes
// into the node, and Name is used for the missing-argument message.
struct TMathFunction {
    TReservedWord Word;
    TQVNDataOperator Operator;
    const char* Name;
};

// Tried in this order; POWER and ROUND have routines of their own.
constexpr TMathFunction kMathFunctions[] = {
    {rwABS, doABS, "ABS"},       {rwACOS, doACOS, "ACOS"}, {rwASIN, doASIN, "ASIN"},    {rwATAN, doATAN, "ATAN"},
    {rwCEIL, doCEIL, "CEIL"},    {rwCOS, doCOS, "COS"},    {rwEXP, doEXP, "EXP"},       {rwFLOOR, doFLOOR, "FLOOR"},
    {rwLOG, doLOG, "LOG"},       {rwRAND, doRAND, "RAND"}, {rwSIGN, doSIGN, "SIGN"},    {rwSIN, doSIN, "SIN"},
    {rwSQR, doSQR, "SQR"},       {rwSQRT, doSQRT, "SQRT"},
};

// The order here has no effect, since the words are just tested for membership. The mode handed on
// is the word's own enum value, so TReservedWord numbering matters to whatever reads the node.
constexpr TReservedWord kRoundModeWords[] = {rwHALFEVEN, rwHALFPOS, rwHALFNEG, rwHALFDOWN, rwHALFUP,
                                             rwRNDNEG,   rwRNDPOS,  rwRNDDOWN, rwRNDUP};

// A CAST size that names a column anywhere in its tree.
constexpr int32_t kQVNErrorCastSizeColumn = 30464;

// Walks the tree with its own stack instead of recursion, so a deeply nested size expression costs
// heap rather than call depth. It stops at the first column found, however deep: in 10 + (2 * c)
// the column c is enough.
bool RefersToColumn(const TQVNExprNode& Root) {
    std::vector<const TQVNExprNode*> pending{&Root};
    while (!pending.empty()) {
        const TQVNExprNode* node = pending.back();
        pending.pop_back();
        if (dynamic_cast<const TQVNExprNodeField*>(node) != nullptr) return true;
        for (const auto& child : node->Children) pending.push_back(child.get());
    }
    return false;
}

}  // namespace

// Reads one function call from the expression's token stream and builds its node. The parser keeps
// no state but the reference to the expression, whose cursor all routines share. A routine is
// entered with its keyword still the current token, steps past it itself, and on success leaves
// the cursor just after the function's last token. Finished arguments stay in unique pointers
// until a node takes them, so a throw half way frees them. Error numbers differ by place, so a new
// check needs its own number rather than a neighbour's.
class TQVNFunctionParser {
public:
    using TNodePtr = std::unique_ptr<TQVNExprNode>;
    explicit TQVNFunctionParser(TQVNExpression& Expr) : E(Expr) {}

    // Null means that no function of this group starts here, and the cursor is then where it was,
    // so the caller can try another reading. A function that is recognised but malformed throws
    // instead; CAST alone can also back out with null after its keyword matched.
    TNodePtr Parse(TQVNExpression::TFunctionGroup Group) {
        // Every function starts with its reserved word: a column name, a
        // number or a parenthesis is none, whatever the group.
        if (E.Token().TokenType != tktReservedWord) return nullptr;
        switch (Group) {
            case TQVNExpression::fgPrimary:
                // Aggregate looks at the keyword again to pick its operator, so the cursor must
                // not move before the call. This list and that choice have to change together: a
                // further word admitted here alone would be built as SUM.
                if (E.IsWord(rwCOUNT) || E.IsWord(rwSUM) || E.IsWord(rwAVG) || E.IsWord(rwMIN) || E.IsWord(rwMAX))
                    return Aggregate();
                if (E.IsWord(rwCOALESCE)) return Coalesce();
                if (E.IsWord(rwCASE)) return Case();
                if (E.IsWord(rwCAST)) return Cast();
                return nullptr;
            case TQVNExpression::fgNumeric:
                if (E.IsWord(rwPOS) || E.IsWord(rwPOSITION)) return Pos();
                if (E.IsWord(rwEXTRACT)) return Extract();
                if (E.IsWord(rwLENGTH)) return Length();
                if (E.IsWord(rwLAST_AUTOINC)) return LastAutoinc();
                // ROWNUM is a bare word: one token is consumed and no parenthesis is looked for.
                // The four name arguments of the system node stay empty, as it refers to no table
                // or column.
                if (E.IsWord(rwROWNUM)) {
                    E.Next();
                    return std::make_unique<TQVNExprNodeSystem>(doROWNUM, "", "", "", "", false);
                }
                if (E.IsWord(rwPOWER)) return Power();
                if (E.IsWord(rwROUND)) return Round();
                for (const TMathFunction& f : kMathFunctions)
                    if (E.IsWord(f.Word)) return Math(f);
                return nullptr;
            case TQVNExpression::fgString:
                if (E.IsWord(rwUPPER)) return CaseOrTrim(doUPPER, "UPPER");
                if (E.IsWord(rwLOWER)) return CaseOrTrim(doLOWER, "LOWER");
                if (E.IsWord(rwTRIM)) return CaseOrTrim(doTRIM, "TRIM");
                if (E.IsWord(rwLTRIM)) return CaseOrTrim(doLTRIM, "LTRIM");
                if (E.IsWord(rwRTRIM)) return CaseOrTrim(doRTRIM, "RTRIM");
                if (E.IsWord(rwSUBSTRING)) return Substring();
                if (E.IsWord(rwTOSTRING)) return ToString();
                return nullptr;
            case TQVNExpression::fgDateTime:
                // Three spellings end in the same operator, so the node no longer tells which one
                // was written.
                if (E.IsWord(rwNOW) || E.IsWord(rwSYSDATE) || E.IsWord(rwCURRENT_TIMESTAMP)) return Clock(doSYSDATE);
                if (E.IsWord(rwCURRENT_TIME)) return Clock(doCURRENT_TIME);
                if (E.IsWord(rwCURRENT_DATE)) return Clock(doCURRENT_DATE);
                if (E.IsWord(rwTODATE)) return ToDate();
                return nullptr;
            case TQVNExpression::fgValue:
                if (E.IsWord(rwMIMETOBIN)) return MimeToBin();
                return nullptr;
        }
        return nullptr;
    }

private:
    TQVNExpression& E;

    bool IsLeft() const { return E.Token().TokenType == tktLeftParenthesis; }
    bool IsRight() const { return E.Token().TokenType == tktRightParenthesis; }
    bool IsComma() const { return E.Token().TokenType == tktComma; }

    // Reports the current token as the one found, so it must be called before the cursor moves
    // past the offending token.
    [[noreturn]] void Expected(int32_t Code, const char* AExpected) const {
        throw EQVNException(Code, kTokenExpected,
                            {AExpected, SQLTextToAnsi(E.Token().Text), E.Token().LineNum, E.Token().ColumnNum});
    }
    [[noreturn]] void ArgumentExpected(int32_t Code, const std::string& Name) const {
        throw EQVNException(Code, kArgumentExpected, {Name, E.Token().LineNum, E.Token().ColumnNum});
    }
    [[noreturn]] void FoundOnly(int32_t Code, const char* Message) const {
        throw EQVNException(Code, Message, {SQLTextToAnsi(E.Token().Text), E.Token().LineNum, E.Token().ColumnNum});
    }
    // Checks and then steps over the parenthesis, so the next parse call starts on the first token
    // inside. The code comes from the caller because the message does not name the function.
    void ExpectLeft(int32_t Code) {
        if (!IsLeft()) Expected(Code, "(");
        E.Next();
    }
    void ExpectRight(int32_t Code) {
        if (!IsRight()) Expected(Code, ")");
        E.Next();
    }

    // COUNT is first tried as COUNT(*), which has no argument to parse and gets its own operator.
    // Any other form goes back to the keyword and takes the path shared with SUM, AVG, MIN and
    // MAX.
    TNodePtr Aggregate() {
        const int32_t start = E.Position();
        if (E.IsWord(rwCOUNT)) {
            E.Next();
            if (IsLeft()) {
                E.Next();
                if (E.IsOperator(u"*")) {
                    E.Next();
                    // Once the star is read there is no way back to the general form: COUNT(* + 1)
                    // fails here with 30073.
                    ExpectRight(30073);
                    return std::make_unique<TQVNExprNodeAggregated>(doCOUNTALL);
                }
            }
            // The cursor may already be past '(' here. For COUNT(x) it stands on x, and without
            // going back the operator choice below would not see COUNT and would fall through to
            // SUM.
            E.Restore(start);
        }
        TQVNDataOperator op = E.IsWord(rwCOUNT) ? doCOUNT
                              : E.IsWord(rwAVG) ? doAVG
                              : E.IsWord(rwMAX) ? doMAX
                              : E.IsWord(rwMIN) ? doMIN
                                                : doSUM;
        E.Next();
        bool distinct = false;
        // DISTINCT is looked for between the keyword and the parenthesis, as in SUM DISTINCT (x),
        // so this test has to come before '(' is required.
        if (E.IsWord(rwDISTINCT)) {
            distinct = true;
            E.Next();
        }
        ExpectLeft(30074);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr argument = E.ParseValueExpression();
        if (!argument) ArgumentExpected(30102, DataOperatorToText(op));
        ExpectRight(30075);
        return std::make_unique<TQVNExprNodeAggregated>(op, distinct, argument.release());
    }

    // More lenient at the start than the other routines: without '(' or without a readable operand
    // the cursor returns to the keyword and null is returned. From the type name on, anything
    // wrong raises an error.
    TNodePtr Cast() {
        const int32_t start = E.Position();
        E.Next();
        if (!IsLeft()) {
            E.Restore(start);
            return nullptr;
        }
        E.Next();
        TQVNExpression::TNestingGuard guard(E);
        // NULL is tried before a general expression. In CAST(NULL AS INTEGER) the literal is read,
        // AS is skipped unchecked, and INTEGER is the current token when the type is looked up.
        TNodePtr operand = E.ParseNullLiteral();
        if (operand) {
            // After NULL the separator is taken whatever it is.
            E.Next();
        } else {
            operand = E.ParseValueExpression();
            if (!operand) {
                E.Restore(start);
                return nullptr;
            }
            // The separator is optional after an ordinary operand. If neither a comma nor AS is
            // there, the current token is itself taken as the type name and has to pass the type
            // check below.
            if (IsComma() || E.IsWord(rwAS)) E.Next();
        }
        // Only the token's text counts, not its type. The error prints the name of the type the
        // lookup gave, which need not be the text that was written, and carries no position.
        const TQVNAdvancedFieldType type = SQLNameToAdvancedFieldType(SQLTextToAnsi(E.Token().Text));
        if (!IsConvertibleAdvancedFieldType(type))
            throw EQVNException(30077, "Cannot convert an expression to specified type: '%s'",
                                {AdvancedFieldTypeToSQLName(type)});
        E.Next();
        // Stays null when no size is given, and the node receives that null. In CAST(x AS
        // VARCHAR(10)) the size takes the first ')' and the CAST itself the second, which is why
        // ')' is required twice.
        TNodePtr size;
        if (IsLeft()) {
            E.Next();
            // A copy, because the column check runs after the size and its ')' have been consumed;
            // by then the current token would give the wrong line and column.
            const TToken sizeStart = E.Token();
            size = E.ParseNumericValueExpression();
            ExpectRight(30465);
            // The size fixes the result's width before any row is read, when
            // a column has no value yet.
            if (size && RefersToColumn(*size))
                throw EQVNException(kQVNErrorCastSizeColumn,
                                    "Constant expression expected for the size of CAST at line %d, column %d",
                                    {sizeStart.LineNum, sizeStart.ColumnNum});
        }
        ExpectRight(30076);
        return std::make_unique<TQVNExprNodeCast>(operand.release(), type, size.release());
    }

    // Serves both POS and POSITION, and either keyword takes either separator: POS(a, b) and
    // POSITION(a IN b) build the same node. The sought text comes first, the searched text second,
    // and messages say POS in both cases.
    TNodePtr Pos() {
        E.Next();
        ExpectLeft(30078);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr sought = E.ParseStringValueExpression();
        if (!sought) ArgumentExpected(30079, "POS");
        if (!IsComma() && !E.IsWord(rwIN)) Expected(30080, ",' or 'IN");
        E.Next();
        TNodePtr searched = E.ParseStringValueExpression();
        if (!searched) ArgumentExpected(30081, "POS");
        ExpectRight(30082);
        return std::make_unique<TQVNExprNodeStringFunction>(doPOS, sought.release(), searched.release(), true, false);
    }

    TNodePtr Extract() {
        E.Next();
        ExpectLeft(20277);
        TQVNExpression::TNestingGuard guard(E);
        constexpr const char* kFields = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
        // Two codes separate the mistakes: a token that is no reserved word, as in EXTRACT(5 FROM
        // d), gives 20278, while a reserved word that is no date part, as in EXTRACT(FROM d),
        // gives 20279.
        if (E.Token().TokenType != tktReservedWord) Expected(20278, kFields);
        TQVNDateTimeExtractField field;
        if (E.IsWord(rwYEAR))
            field = dtefYear;
        else if (E.IsWord(rwMONTH))
            field = dtefMonth;
        else if (E.IsWord(rwDAY))
            field = dtefDay;
        else if (E.IsWord(rwHOUR))
            field = dtefHour;
        else if (E.IsWord(rwMINUTE))
            field = dtefMinute;
        else if (E.IsWord(rwSECOND))
            field = dtefSecond;
        else
            Expected(20279, kFields);
        E.Next();
        if (!E.IsWord(rwFROM)) Expected(20280, "FROM");
        E.Next();
        // The source is read as a primary, not as a full value expression like the arguments
        // elsewhere. Whatever token the primary stops at must be ')', or 20282 is raised.
        TNodePtr source = E.ParsePrimary();
        if (!source) ArgumentExpected(20281, "EXTRACT (... FROM ...)");
        ExpectRight(20282);
        return std::make_unique<TQVNExprNodeDateFunction>(doEXTRACT, field, source.release());
    }

    TNodePtr Length() {
        E.Next();
        ExpectLeft(30083);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr argument = E.ParseStringValueExpression();
        if (!argument) ArgumentExpected(30085, "LENGTH");
        ExpectRight(30084);
        return std::make_unique<TQVNExprNodeStringFunction>(doLENGTH, argument.release(), true, false);
    }

    // Takes a table, an optional MEMORY, a comma and a column. Since the first token is a name
    // whatever it is, LASTAUTOINC(MEMORY, c) asks for a table called MEMORY; the word works as a
    // switch only after the table name.
    TNodePtr LastAutoinc() {
        E.Next();
        ExpectLeft(30086);
        // The names are the tokens' texts whatever their types.
        const std::string table = SQLTextToAnsi(E.Token().Text);
        E.Next();
        // The expression may have no query context. Session and database names are then empty and
        // the table counts as in memory only if MEMORY says so.
        const TQVNSQLQueryContext* query = E.LQueryContext;
        // The query supplies the default and MEMORY can only turn it on; there is no word to turn
        // it off for a query that is in memory.
        bool inMemory = query != nullptr && query->GetInMemory();
        if (E.IsWord(rwMEMORY)) {
            inMemory = true;
            E.Next();
        }
        if (!IsComma()) Expected(30334, ",");
        E.Next();
        const std::string column = SQLTextToAnsi(E.Token().Text);
        E.Next();
        ExpectRight(30089);
        return std::make_unique<TQVNExprNodeSystem>(doLASTAUTOINC,
                                                    query != nullptr ? query->GetSessionName() : std::string(),
                                                    query != nullptr ? query->GetDatabaseName() : std::string(),
                                                    table, column, inMemory);
    }

    // One routine for the whole table, so its functions share three error codes and only the
    // missing-argument message names the function. The argument is required for all of them, RAND
    // included.
    TNodePtr Math(const TMathFunction& F) {
        E.Next();
        ExpectLeft(20261);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr argument = E.ParseNumericValueExpression();
        if (!argument) ArgumentExpected(20262, F.Name);
        ExpectRight(20263);
        return std::make_unique<TQVNExprNodeArithmetic>(F.Operator, argument.release(), true, false);
    }

    // The base becomes the first operand and the exponent the second. The codes do not follow
    // reading order: 20267 is the missing comma, 20266 the missing ')' at the end.
    TNodePtr Power() {
        E.Next();
        ExpectLeft(20264);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr base = E.ParseNumericValueExpression();
        if (!base) ArgumentExpected(20265, "POWER");
        if (!IsComma())
            throw EQVNException(20267, "comma (\",\") expected but not found at line %d, column %d",
                                {E.Token().LineNum, E.Token().ColumnNum});
        E.Next();
        TNodePtr exponent = E.ParseNumericValueExpression();
        if (!exponent) ArgumentExpected(20268, "POWER");
        ExpectRight(20266);
        return std::make_unique<TQVNExprNodeArithmetic>(doPOWER, base.release(), exponent.release(), true, false);
    }

    // The number of children tells the form: ROUND(v) has one, ROUND(v, 2) two, ROUND(v, 2,
    // HALFUP) three. A mode can follow only after digits, so the second child is always the digits
    // and the third always the mode.
    TNodePtr Round() {
        E.Next();
        ExpectLeft(30502);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr value = E.ParseNumericValueExpression();
        if (!value) ArgumentExpected(30503, "ROUND");
        // Built before the optional arguments are read so that they can be added as they come. The
        // unique pointer frees the node and its children if a later argument fails.
        auto node = std::make_unique<TQVNExprNodeArithmetic>(doROUND, value.release(), true, false);
        if (IsComma()) {
            E.Next();
            TNodePtr digits = E.ParseNumericValueExpression();
            if (!digits) ArgumentExpected(30504, "ROUND");
            node->AddChild(digits.release());
            if (IsComma()) {
                E.Next();
                // Only the rounding-mode words: any other word has no mode.
                bool known = false;
                for (TReservedWord word : kRoundModeWords) known = known || E.IsWord(word);
                if (!known) ArgumentExpected(30505, "ROUND");
                auto mode = std::make_unique<TQVNExprNodeConst>();
                // The mode travels as an integer constant holding the reserved word's enum value.
                // It is read from the current token, so the cursor may move on only afterwards.
                mode->Value.SetAsInteger(static_cast<int32_t>(E.Token().ReservedWord));
                node->AddChild(mode.release());
                E.Next();
            }
        }
        ExpectRight(30506);
        return node;
    }

    // UPPER, LOWER and the three trims differ only in operator and name, and share their codes.
    // The parenthesis is checked before the argument, so text that cannot be read as a string
    // reports the missing ')' with 30091, and 30092 is left for an argument that is absent
    // altogether.
    TNodePtr CaseOrTrim(TQVNDataOperator Op, const char* Name) {
        E.Next();
        ExpectLeft(30090);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr argument = E.ParseStringValueExpression();
        ExpectRight(30091);
        if (!argument) FoundOnlyNamed(30092, kStringArgumentExpected, Name);
        return std::make_unique<TQVNExprNodeStringFunction>(Op, argument.release(), true, false);
    }

    [[noreturn]] void FoundOnlyNamed(int32_t Code, const char* Message, const char* Name) const {
        throw EQVNException(Code, Message, {Name, SQLTextToAnsi(E.Token().Text), E.Token().LineNum, E.Token().ColumnNum});
    }

    // Takes SUBSTRING(t, 2, 3) as well as SUBSTRING(t FROM 2 FOR 3), and the two styles may be
    // mixed, as each separator is tested on its own. The length is a third child that exists only
    // when it was written.
    TNodePtr Substring() {
        E.Next();
        ExpectLeft(30098);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr text = E.ParseStringValueExpression();
        if (!text) ArgumentExpected(30099, "SUBSTRING");
        if (!IsComma() && !E.IsWord(rwFROM)) Expected(30100, ",' or 'from");
        E.Next();
        TNodePtr startNode = E.ParseNumericValueExpression();
        if (!startNode) ArgumentExpected(30101, "SUBSTRING");
        auto node = std::make_unique<TQVNExprNodeStringFunction>(doSUBSTRING, text.release(), startNode.release(),
                                                                 true, false);
        if (!IsRight() && !IsComma() && !E.IsWord(rwFOR)) Expected(30103, ")' or ',' or 'FOR");
        if (!IsRight()) {
            E.Next();
            // A separator right before ')' means no length.
            if (!IsRight()) {
                TNodePtr length = E.ParseNumericValueExpression();
                // Without a readable length nothing is added and no error is raised here; the
                // token that stopped the parse then fails the check for ')' with 30104.
                if (length) node->AddChild(length.release());
            }
        }
        ExpectRight(30104);
        return node;
    }

    TNodePtr ToString() {
        E.Next();
        ExpectLeft(30093);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr value = E.ParseValueExpression();
        if (!value) ArgumentExpected(30094, "TOSTRING");
        if (!IsComma() && !E.IsWord(rwFROM)) Expected(30095, ",");
        E.Next();
        // The format has to be a literal because the node stores it as a plain string, not as a
        // child to be evaluated for each row. A column or a concatenation is refused here.
        if (E.Token().TokenType != tktQuotedString) FoundOnly(30096, kFormatExpected);
        const std::string format = SQLTextToAnsi(E.Token().Text);
        E.Next();
        ExpectRight(30097);
        return std::make_unique<TQVNExprNodeDateFunction>(doTOSTRING, value.release(), format);
    }

    // The clock functions consume their keyword and nothing else. A '(' written after NOW stays
    // the current token for the caller to deal with.
    TNodePtr Clock(TQVNDataOperator Op) {
        E.Next();
        return std::make_unique<TQVNExprNodeDateFunction>(Op);
    }

    // The reverse of ToString: here the first argument must be a string expression, and a comma is
    // the one separator accepted. The format is a literal for the same reason.
    TNodePtr ToDate() {
        E.Next();
        ExpectLeft(30105);
        TQVNExpression::TNestingGuard guard(E);
        TNodePtr text = E.ParseStringValueExpression();
        if (!text) ArgumentExpected(30107, "ToDate");
        if (!IsComma()) Expected(30108, ",");
        E.Next();
        if (E.Token().TokenType != tktQuotedString) FoundOnly(30109, kFormatExpected);
        const std::string format = SQLTextToAnsi(E.Token().Text);
        E.Next();
        ExpectRight(30106);
        return std::make_unique<TQVNExprNodeDateFunction>(doTODATE, text.release(), format);
    }

    TNodePtr Coalesce() {
        E.Next();
        ExpectLeft(20275);
        TQVNExpression::TNestingGuard guard(E);
        std::vector<TNodePtr> arguments;
        // Ends only at ')' or by throwing: a token that starts no argument, the end of the text
        // included, cannot keep it running.
        while (!IsRight()) {
            TNodePtr argument = E.ParseValueExpression();
            // A gap in the list (two commas, a stray token) is no argument.
            if (!argument) Expected(20275, ")");
            arguments.push_back(std::move(argument));
            // The comma is passed over when present and ')' is tested next, so COALESCE(a, b,)
            // yields two arguments.
            if (IsComma()) E.Next();
        }
        if (arguments.empty())
            throw EQVNException(20276, "COALESCE arguments are missing at line %d, column %d",
                                {E.Token().LineNum, E.Token().ColumnNum});
        // No check is needed, as the loop above leaves only with ')' current.
        E.Next();
        TQVNExprNodeArray nodes;
        // Ownership is given up only after the whole list has been read, so an error in a later
        // argument still frees the earlier ones.
        for (TNodePtr& argument : arguments) nodes.push_back(argument.release());
        return TNodePtr(TQVNExprNodeCase::CreateCoalesce(nodes));
    }

    // CASE has no parentheses of its own; END closes it, so a nested CASE consumes its own END
    // before the outer one goes on. Conditions and results are added in turn, which keeps the
    // first WHEN paired with the first THEN, the second with the second, and so on.
    TNodePtr Case() {
        E.Next();
        TQVNExpression::TNestingGuard guard(E);
        std::unique_ptr<TQVNExprNodeCase> node;
        // The word after CASE decides the form: WHEN starts a searched CASE with full conditions,
        // anything else is the input of a simple CASE whose WHEN parts are values. The flag is
        // kept because the ELSE and END errors have different codes for the two forms.
        const bool searched = E.IsWord(rwWHEN);
        if (searched) {
            node.reset(TQVNExprNodeCase::CreateSearchedCase());
            while (E.IsWord(rwWHEN)) {
                E.Next();
                TNodePtr condition = E.ParseSearchCondition();
                if (!condition)
                    FoundOnly(30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d");
                node->AddWhenExpression(condition.release());
                if (!E.IsWord(rwTHEN)) Expected(30475, "THEN");
                E.Next();
                TNodePtr result = E.ParseValueExpression();
                if (!result)
                    FoundOnly(30476, "When Expression for CASE function expected, but '%s' found at line %d, column %d");
                node->AddResultExpression(result.release());
            }
        } else {
            TNodePtr input = E.ParseValueExpression();
            if (!input)
                FoundOnly(30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d");
            node.reset(TQVNExprNodeCase::CreateSimpleCase(input.release()));
            // A simple CASE needs at least one WHEN, and the loop alone would accept none. The
            // searched form needs no such test, since seeing WHEN is what selected it.
            if (!E.IsWord(rwWHEN)) Expected(30468, "WHEN");
            while (E.IsWord(rwWHEN)) {
                E.Next();
                TNodePtr when = E.ParseValueExpression();
                if (!when)
                    FoundOnly(30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d");
                node->AddWhenExpression(when.release());
                if (!E.IsWord(rwTHEN)) Expected(30470, "THEN");
                E.Next();
                TNodePtr result = E.ParseValueExpression();
                if (!result)
                    FoundOnly(30469, "When Expression for CASE function expected, but '%s' found at line %d, column %d");
                node->AddResultExpression(result.release());
            }
        }
        // ELSE is optional. Without it the node is simply given no else result.
        if (E.IsWord(rwELSE)) {
            E.Next();
            TNodePtr elseResult = E.ParseValueExpression();
            if (!elseResult)
                FoundOnly(searched ? 30477 : 30471,
                          "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d");
            node->SetElseResultExpression(elseResult.release());
        }
        if (!E.IsWord(rwEND)) Expected(searched ? 30478 : 30472, "END");
        E.Next();
        return node;
    }

    // Accepts a quoted literal only, so no nested expression is parsed. The text is stored as
    // written and not decoded here, so malformed content is not noticed at this point.
    TNodePtr MimeToBin() {
        E.Next();
        ExpectLeft(30479);
        if (E.Token().TokenType != tktQuotedString) FoundOnlyNamed(30480, kStringArgumentExpected, "MimeToBin()");
        auto text = std::make_unique<TQVNExprNodeConst>();
        text->Value.SetAsAnsiString(SQLTextToAnsi(E.Token().Text));
        E.Next();
        ExpectRight(30481);
        return std::make_unique<TQVNExprNodeBlob>(doMIMETOBIN, text.release());
    }
};

// A new parser for each call costs nothing that must be kept: the position lives in the
// expression, and the parser is gone before the node is used.
TQVNExpression::TNodePtr TQVNExpression::ParseFunctionAt(TFunctionGroup Group) {
    return TQVNFunctionParser(*this).Parse(Group);
}
