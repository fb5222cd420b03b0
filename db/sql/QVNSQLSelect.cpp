/*
 * Reads one SELECT from the lexer's tokens into its select list, FROM items, conditions, groups
 * and order, and copies a parsed single-table SELECT so that it can be run again without parsing.
 * The parsing methods share the lexer's current token: each begins on the first token it reads and
 * leaves the first one it did not use, so the calls must follow the order of the clauses. FROM
 * items are read by calls that recurse through parentheses and joins, and every join becomes a
 * tree of table references. Once all clauses are read, column aliases in the conditions are
 * replaced from the finished select list. Select-list expressions are held by raw pointer, and
 * this class frees them itself.
 */
#include "db/sql/QVNSQLSelect.h"

#include <charconv>

#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "platform/text/Format.h"

namespace {

// Reserved words count as names here, so a test against this set also lets keywords through:
// SELECT, MEMORY and IMMEDIATE have to be tested for separately wherever they carry a meaning.
constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};
constexpr const char* kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";

// Only an item inside parentheses asks for a field name in its message; every other code keeps the
// table wording.
const char* NameErrorMessage(int32_t Code) {
    return Code == kQVNErrorParenthesizedFromItem ? "Field name expected, but '%s' found at line %d, column %d"
                                                  : kTableNameExpected;
}

}  // namespace

// Parsing happens during construction, so a SELECT made this way either was read in full or does
// not exist.
TQVNSQLSelect::TQVNSQLSelect(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : TQVNSQLCursorCommand(Lexer, Query) {
    try {
        ParseAndKeepToken();
    } catch (...) {
        // The destructor does not run for a statement that failed to parse.
        FreeSelectExpressions();
        throw;
    }
}

TQVNSQLSelect::~TQVNSQLSelect() { FreeSelectExpressions(); }

// Leaves the parts unread, for CopyParsed to fill from another SELECT; the lexer is not moved.
TQVNSQLSelect::TQVNSQLSelect(TQVNLexer* Lexer, TQVNSQLQueryContext* Query, TUnparsed)
    : TQVNSQLCursorCommand(Lexer, Query) {}

// Gives null for a shape the copy does not cover: an INTO table, GROUP BY, HAVING, several FROM
// items, a join or a subquery in FROM. It also gives null when an expression cannot be cloned; the
// half-filled copy is then freed by its own destructor.
std::unique_ptr<TQVNSQLSelect> TQVNSQLSelect::CopyParsed() const {
    if (!IntoTable.empty() || !GroupByFields.Items.empty() || HavingCondition || FromTables.size() != 1)
        return nullptr;
    const TQVNTableReference& from = *FromTables.front();
    if (from.TableType != attTable || from.LeftTable || from.RightTable || from.UsingFields || from.SearchCondition ||
        from.SubQuery)
        return nullptr;
    std::unique_ptr<TQVNSQLSelect> copy(new TQVNSQLSelect(LLex, LQuery, TUnparsed{}));
    if (!CopyParsedInto(*copy)) return nullptr;
    return copy;
}

// Refused while this statement still has an operator tree. Parsed must have passed the shape tests
// of CopyParsed, since they are not made again here. When a clone fails, false comes back with
// this statement partly filled, and it must not be run.
bool TQVNSQLSelect::RefillFromParsed(const TQVNSQLSelect& Parsed) {
    if (RootAO) return false;
    return Parsed.CopyParsedInto(*this);
}

bool TQVNSQLSelect::CopyParsedInto(TQVNSQLSelect& Copy) const {
    // A copy a run consumed keeps its containers: only what the run took
    // over or changed is made again.
    Copy.FreeSelectExpressions();
    // The expressions had to be deleted before this: clearing the list first would lose the only
    // pointers to them.
    Copy.SelectList.clear();
    Copy.SearchCondition.reset();
    Copy.SelectList.reserve(SelectList.size());
    for (const auto& item : SelectList) {
        auto entry = std::make_unique<TQVNSelectListItem>(*item);
        // The member-wise copy points at the source's expression. It is cleared before the entry
        // joins the list, or both statements would delete the same object.
        entry->ValueExpr = nullptr;
        Copy.SelectList.push_back(std::move(entry));
        // A plain column has no expression, only its names, which the entry already holds.
        if (item->ValueExpr == nullptr) continue;
        std::unique_ptr<TQVNExpression> expr = item->ValueExpr->CloneParsed();
        if (!expr) return false;
        Copy.SelectList.back()->ValueExpr = expr.release();
    }
    if (SearchCondition) {
        Copy.SearchCondition = SearchCondition->CloneParsed();
        if (!Copy.SearchCondition) return false;
    }
    const TQVNTableReference& from = *FromTables.front();
    // A table reference left from an earlier fill is used again and its fields overwritten. Join
    // sides, USING, ON and subquery are not copied, because CopyParsed accepts only a plain table.
    if (Copy.FromTables.size() != 1) {
        Copy.FromTables.clear();
        Copy.FromTables.push_back(std::make_unique<TQVNTableReference>());
    }
    TQVNTableReference& table = *Copy.FromTables.front();
    table.DatabaseName = from.DatabaseName;
    table.TableName = from.TableName;
    table.Pseudonym = from.Pseudonym;
    table.Password = from.Password;
    table.InMemory = from.InMemory;
    table.NaturalJoin = from.NaturalJoin;
    table.PseudonymNamesJoin = from.PseudonymNamesJoin;
    table.JoinType = from.JoinType;
    Copy.SetToken(Token());
    Copy.IntoMemory = IntoMemory;
    Copy.OrderByItems = OrderByItems;
    Copy.Distinct = Distinct;
    Copy.TopRowCount = TopRowCount;
    Copy.FirstRowNo = FirstRowNo;
    Copy.AllFields = AllFields;
    Copy.FSubqueryHasNotAppliedConditions = FSubqueryHasNotAppliedConditions;
    Copy.FRowOrderFree = FRowOrderFree;
    Copy.FSelectToken = FSelectToken;
    return true;
}

// Each pointer is cleared after its delete, so a second call does no harm: a refill frees the list
// that the destructor will go through again later.
void TQVNSQLSelect::FreeSelectExpressions() noexcept {
    for (auto& item : SelectList) {
        delete item->ValueExpr;
        item->ValueExpr = nullptr;
    }
}

// FROM is the only clause that must follow the select list. A token that fits no clause is left as
// the current one for the caller to judge.
void TQVNSQLSelect::Parse() {
    if (!GetCurrentToken()) throw EQVNException(kQVNErrorSelectBlank, "Blank SQL command");
    if (!IsWord(rwSELECT))
        RaiseTokenFound(kQVNErrorSelectExpected, "SQL token expected, but '%s' found at line %d, column %d");
    FSelectToken = Token();
    GetNextToken();
    if (IsWord(rwALL)) {
        GetNextToken();
    } else if (IsWord(rwDISTINCT)) {
        Distinct = true;
        GetNextToken();
    }
    // The count comes first, then optionally the first row: TOP 10, 21 sets TopRowCount to 10 and
    // FirstRowNo to 21. DISTINCT or ALL must stand before TOP.
    if (IsWord(rwTOP)) {
        GetNextToken();
        TopRowCount = ParseTopNumber(kQVNErrorTopCount);
        if (Token().TokenType == tktComma) {
            GetNextToken();
            FirstRowNo = ParseTopNumber(kQVNErrorTopFirstRow);
        }
    }
    // A bare star is the whole list: in SELECT *, a FROM t the comma after the star is met where
    // FROM is expected and raises. A qualified star such as t.* is read by ParseSelectItem
    // instead.
    if (Token().TokenType == tktString && Token().Text == u"*") {
        AllFields = true;
        GetNextToken();
    } else {
        while (true) {
            ParseSelectItem();
            if (Token().TokenType != tktComma) break;
            GetNextToken();
        }
    }
    if (IsWord(rwINTO)) ParseInto();
    ParseFrom();
    if (IsWord(rwWHERE)) {
        GetNextToken();
        SearchCondition = NewExpression();
        ParseCondition(*SearchCondition);
    }
    if (IsWord(rwGROUP)) {
        GetNextToken();
        if (!IsWord(rwBY)) RaiseTokenExpected(kQVNErrorGroupBy, "BY");
        GetNextToken();
        ParseFieldList(GroupByFields);
    }
    if (IsWord(rwHAVING)) {
        GetNextToken();
        HavingCondition = NewExpression();
        ParseCondition(*HavingCondition);
    }
    ParseOrderBy();

    // With a bare star the select list is empty, so no alias could occur in a condition.
    if (AllFields) return;
    for (auto& item : FromTables) ReplaceConditionPseudonyms(*item);
    if (SearchCondition) SearchCondition->ReplacePseudonyms(SelectList);
    if (HavingCondition) HavingCondition->ReplacePseudonyms(SelectList);
}

// Takes an integer literal or a parameter that has a value, and steps past it. Every refusal is
// raised before that step, so the error names the offending token.
int32_t TQVNSQLSelect::ParseTopNumber(int32_t Code) {
    constexpr const char* kMessage = "Integer expected, but '%s' found at line %d, column %d";
    int32_t number = 0;
    if (Token().TokenType == tktInt) {
        const std::string text = SQLTextToAnsi(Token().Text);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // Both tests are needed: 3000000000 does not fit 32 bits and sets error, while digits
        // followed by other characters parse without error but stop before the end of the text.
        if (error != std::errc() || end != text.data() + text.size()) RaiseTokenFound(Code, kMessage);
    } else if (Token().TokenType == tktParameter && Token().ParamValue != nullptr) {
        // A value that does not convert is reported as a syntax error at the parameter's place in
        // the text.
        try {
            number = Token().ParamValue->AsInteger();
        } catch (const platform::Exception&) {
            RaiseTokenFound(Code, kMessage);
        }
    } else {
        RaiseTokenFound(Code, kMessage);
    }
    GetNextToken();
    return number;
}

void TQVNSQLSelect::ParseSelectItem() {
    std::unique_ptr<TQVNExpression> expr = NewExpression();
    ParseValue(*expr);
    if (expr->IsEmpty())
        RaiseTokenFound(kQVNErrorSelectItemExpression, "Expression expected, but '%s' found at line %d, column %d");

    // Reserved words are left out so that FROM in SELECT a FROM t is not taken for an alias of a.
    // After AS, a reserved word raises.
    constexpr TTokenTypes kAliasTokens{tktString, tktQuotedString, tktBracketedString};
    std::string alias;
    if (IsWord(rwAS)) {
        GetNextToken();
        if (!TokenIs(kAliasTokens))
            RaiseTokenFound(kQVNErrorSelectItemPseudonym,
                            "Field pseudonym expected, but '%s' found at line %d, column %d");
        alias = TokenName();
        GetNextToken();
    } else if (TokenIs(kAliasTokens)) {
        alias = TokenName();
        GetNextToken();
    }

    auto item = std::make_unique<TQVNSelectListItem>();
    item->IsExpression = !expr->IsField();
    if (!item->IsExpression) {
        std::string table, field;
        expr->GetFieldInfo(table, field);
        const std::string upTable = UpperCaseAnsiText(table);
        const std::string upField = UpperCaseAnsiText(field);
        bool duplicated = false;
        if (field != "*") {
            // Names are compared without case and with their qualifier. In SELECT a, A, t.a the
            // second item repeats the first, but the third does not, as its qualifier differs.
            // Earlier repeats are passed over as expressions, yet a third plain a still matches
            // the first one.
            for (const auto& earlier : SelectList)
                if (!earlier->IsExpression && UpperCaseAnsiText(earlier->TableName) == upTable &&
                    UpperCaseAnsiText(earlier->FieldName) == upField)
                    duplicated = true;
        }
        // The qualifier is kept on a repeated column too, so the next
        // repeat of the same qualified column draws past its alias.
        item->TableName = table;
        // A repeated column is turned into an expression: it keeps its parsed value, leaves
        // FieldName empty and gets a made-up alias when the text gives none. A column named for
        // the first time drops its expression and keeps only its names.
        if (duplicated) {
            item->IsExpression = true;
            item->IsDuplicatedField = true;
            if (alias.empty()) alias = RepeatedColumnAlias(SelectList, field, table);
        } else {
            item->FieldName = field;
            item->AllFields = field == "*";
            expr.reset();
        }
    }
    item->Pseudonym = alias;
    SelectList.push_back(std::move(item));
    // Ownership passes only once the item is in the list; until then expr would free the
    // expression if push_back threw.
    SelectList.back()->ValueExpr = expr.release();
}

// MEMORY and IMMEDIATE are keywords only in that order: IMMEDIATE without MEMORY before it is read
// as the table's name.
void TQVNSQLSelect::ParseInto() {
    ExpectNextToken(kNameTokens, kQVNErrorIntoTableName, kTableNameExpected);
    if (IsWord(rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(kNameTokens, kQVNErrorIntoTableName, kTableNameExpected);
        if (IsWord(rwIMMEDIATE)) {
            IntoImmediate = true;
            ExpectNextToken(kNameTokens, kQVNErrorIntoTableName, kTableNameExpected);
        }
    }
    const std::string name = TokenName();
    GetNextToken();
    // Whether the first name is a database or a table is known only now: db.t gives IntoDatabase
    // db and IntoTable t, while t alone leaves IntoDatabase as it was.
    if (Token().TokenType == tktDot) {
        IntoDatabase = name;
        ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktParameter},
                        kQVNErrorIntoTableAfterDatabase, kTableNameExpected);
        IntoTable = TokenName();
        GetNextToken();
    } else {
        IntoTable = name;
    }
}

void TQVNSQLSelect::ParseFrom() {
    if (!IsWord(rwFROM)) RaiseTokenExpected(kQVNErrorFromExpected, "FROM");
    constexpr TTokenTypes kItemStart{tktString,    tktQuotedString, tktBracketedString,
                                     tktReservedWord, tktParameter, tktLeftParenthesis};
    // The first item and those after a comma report a missing name under different codes.
    int32_t code = kQVNErrorFromTableName;
    ExpectNextToken(kItemStart, code, kTableNameExpected);
    while (true) {
        std::unique_ptr<TQVNTableReference> item = ParseFromItem(code);
        if (!item) RaiseTokenFound(code, kTableNameExpected);
        FromTables.push_back(std::move(item));
        if (Token().TokenType != tktComma) return;
        code = kQVNErrorFromNextTableName;
        ExpectNextToken(kItemStart, code, kTableNameExpected);
    }
}

// Null means that no item starts at the current token; the error is left to the caller, which
// knows the code that fits the place.
std::unique_ptr<TQVNTableReference> TQVNSQLSelect::ParseFromItem(int32_t NameErrorCode) {
    std::unique_ptr<TQVNTableReference> item = ParseTablePrimary(NameErrorCode);
    if (item) ParseJoins(*item);
    return item;
}

std::unique_ptr<TQVNTableReference> TQVNSQLSelect::ParseTablePrimary(int32_t NameErrorCode) {
    if (Token().TokenType == tktLeftParenthesis) {
        TQVNSQLNestingGuard guard(LLex, Token());
        GetNextToken();
        std::unique_ptr<TQVNTableReference> inner = ParseFromItem(kQVNErrorParenthesizedFromItem);
        if (!inner)
            RaiseTokenFound(kQVNErrorParenthesizedFromItem, NameErrorMessage(kQVNErrorParenthesizedFromItem));
        if (Token().TokenType == tktRightParenthesis) GetNextToken();
        std::string alias;
        CheckPseudonym(alias);
        inner->Pseudonym = alias;
        // In (a JOIN b ON a.x = b.x) j the alias stands for the joined result, which has to be
        // told apart from an alias of one table.
        inner->PseudonymNamesJoin = inner->TableType == attJoinedTable && !alias.empty();
        return inner;
    }
    if (!TokenIs(kNameTokens)) return nullptr;

    auto item = std::make_unique<TQVNTableReference>();
    // In FROM (SELECT ...) s the parenthesis branch above comes first and reaches this point by
    // recursion; it also reads the closing parenthesis and the alias s.
    if (IsWord(rwSELECT)) {
        item->MakeSubQuery(LLex, LQuery);
        // The subquery has moved the shared lexer, so this statement's own token is out of date
        // until it is read again.
        GetCurrentToken();
        return item;
    }
    if (IsWord(rwMEMORY)) {
        item->InMemory = true;
        GetNextToken();
        if (!TokenIs(kNameTokens)) RaiseTokenFound(NameErrorCode, NameErrorMessage(NameErrorCode));
    } else {
        // Without the word MEMORY the query's setting decides, and without a query the table is
        // not in memory.
        item->InMemory = LQuery != nullptr && LQuery->GetInMemory();
    }
    ReadTableNameToken(item->DatabaseName, item->TableName, NameErrorCode, NameErrorMessage(NameErrorCode));
    if (Token().TokenType == tktDot) {
        // The name before the dot was read as a table name and turns out to be the database.
        item->DatabaseName = item->TableName;
        GetNextToken();
        if (!TokenIs(kNameTokens)) RaiseTokenFound(NameErrorCode, NameErrorMessage(NameErrorCode));
        item->TableName = TokenName();
        GetNextToken();
    }
    CheckPseudonym(item->Pseudonym);
    if (IsWord(rwPASSWORD)) {
        GetNextToken();
        if (!TokenIs({tktQuotedString, tktParameter}))
            RaiseTokenFound(kQVNErrorFromPassword,
                            "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                            "column %d");
        item->Password = TokenName();
        GetNextToken();
    }
    return item;
}

// Each turn joins Item, as built so far, to the next table, so a JOIN b ON x JOIN c ON y gives (a,
// b), then c. The right side reads its own joins first: in a JOIN b JOIN c ON y ON x, b and c are
// joined on y before a is joined on x. For the same reason a CROSS JOIN b CROSS JOIN c pairs b
// with c first.
void TQVNSQLSelect::ParseJoins(TQVNTableReference& Item) {
    constexpr TTokenTypes kWordTokens{tktReservedWord};
    while (true) {
        TQVNJoinType joinType = ajtInner;
        bool natural = false;
        bool joinWord = false;
        if (IsWord(rwCROSS)) {
            joinType = ajtCross;
            joinWord = true;
            ExpectNextToken(kWordTokens, kQVNErrorAfterCross, kUnexpectedToken);
        } else {
            if (IsWord(rwNATURAL)) {
                natural = true;
                joinWord = true;
                ExpectNextToken(kWordTokens, kQVNErrorAfterCross + 1, kUnexpectedToken);
            }
            struct TJoinWord {
                TReservedWord Word;
                TQVNJoinType Type;
                int32_t Code;
                bool MayBeOuter;
            };
            static constexpr TJoinWord kJoinWords[] = {
                {rwINNER, ajtInner, kQVNErrorAfterCross + 2, false},
                {rwLEFT, ajtLeftOuter, kQVNErrorAfterCross + 3, true},
                {rwRIGHT, ajtRightOuter, kQVNErrorAfterCross + 4, true},
                {rwFULL, ajtFullOuter, kQVNErrorAfterCross + 5, true},
            };
            for (const TJoinWord& w : kJoinWords) {
                if (!IsWord(w.Word)) continue;
                joinType = w.Type;
                joinWord = true;
                ExpectNextToken(kWordTokens, w.Code, kUnexpectedToken);
                // OUTER is optional and changes nothing in the join type. After INNER it is not
                // accepted, and the test for JOIN below raises.
                if (w.MayBeOuter && IsWord(rwOUTER))
                    ExpectNextToken(kWordTokens, kQVNErrorAfterOuter, kUnexpectedToken);
                break;
            }
        }
        if (!IsWord(rwJOIN)) {
            // A join word without JOIN is an unfinished join; with no such word the chain has
            // simply ended. JOIN alone is an inner join.
            if (joinWord) RaiseTokenExpected(kQVNErrorJoinExpected, "JOIN");
            return;
        }
        std::unique_ptr<TQVNTableReference> right;
        {
            // The guard covers only the recursion into the right side and is gone before ON is
            // read, so a flat chain of joins does not add up its levels.
            TQVNSQLNestingGuard guard(LLex, Token());
            GetNextToken();
            right = ParseFromItem(kQVNErrorJoinTableName);
        }
        if (!right) RaiseTokenFound(kQVNErrorJoinTableName, kTableNameExpected);
        std::unique_ptr<TQVNExpression> on;
        std::unique_ptr<TQVNNameList> usingFields;
        if (IsWord(rwON)) {
            GetNextToken();
            on = NewExpression();
            ParseCondition(*on);
        } else if (IsWord(rwUSING)) {
            GetNextToken();
            if (Token().TokenType != tktLeftParenthesis) RaiseTokenExpected(kQVNErrorUsingParenthesis, "(");
            GetNextToken();
            ParseColumnNameList(usingFields);
            if (Token().TokenType == tktRightParenthesis) GetNextToken();
        }
        // A join with neither ON nor USING passes both as null; no error is raised for it here.
        Item.MakeJoin(std::move(right), joinType, natural, std::move(usingFields), std::move(on));
    }
}

void TQVNSQLSelect::ReplaceConditionPseudonyms(TQVNTableReference& Item) {
    // Most items are one table: nothing to walk.
    if (!Item.LeftTable && !Item.RightTable) {
        if (Item.SearchCondition) Item.SearchCondition->ReplacePseudonyms(SelectList);
        return;
    }
    // Chains of joins nest as deep as they are long: walk without recursion.
    std::vector<TQVNTableReference*> pending{&Item};
    // The order of the visits does not matter, as each node's condition is rewritten on its own.
    // Subqueries in FROM are not entered.
    while (!pending.empty()) {
        TQVNTableReference* node = pending.back();
        pending.pop_back();
        if (node->SearchCondition) node->SearchCondition->ReplacePseudonyms(SelectList);
        if (node->LeftTable) pending.push_back(node->LeftTable.get());
        if (node->RightTable) pending.push_back(node->RightTable.get());
    }
}

// A condition counts as applied when it is absent or has become empty, so whatever part is left in
// WHERE or HAVING makes this false, as does the flag for subqueries.
bool TQVNSQLSelect::AllConditionsApplied() {
    return !FSubqueryHasNotAppliedConditions && (!SearchCondition || SearchCondition->IsEmpty()) &&
           (!HavingCondition || HavingCondition->IsEmpty());
}
