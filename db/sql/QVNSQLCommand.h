#pragma once
// The base of every SQL statement: the token and name routines all statement
// parsers share, the FROM item, the ORDER BY item, and the base of the
// statements that produce a result.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNLexer.h"
#include "db/sql/QVNSQLQueryContext.h"

class TQVNCursor;
class TQVNDataSet;
class TQVNDatabase;
class TQVNSQLCursorCommand;
class TQVNSQLUnion;

inline constexpr int32_t kQVNErrorCommandEnd = 30161;
inline constexpr int32_t kQVNErrorPseudonymExpected = 30177;
inline constexpr int32_t kQVNErrorTableNameExpected = 30230;
inline constexpr int32_t kQVNErrorMemoryTableNameExpected = 30231;
inline constexpr int32_t kQVNErrorTablePasswordExpected = 30238;
inline constexpr int32_t kQVNErrorColumnListToken = 10406;
inline constexpr int32_t kQVNErrorColumnListName = 10408;
inline constexpr int32_t kQVNErrorFieldListName = 10409;
inline constexpr int32_t kQVNErrorFieldListToken = 10410;
inline constexpr int32_t kQVNErrorOrderByAfterDot = 30186;
inline constexpr int32_t kQVNErrorOrderByName = 30187;
inline constexpr int32_t kQVNErrorOrderByBy = 30188;
inline constexpr int32_t kQVNErrorOrderByAfterComma = 30189;
// A statement the engine cannot run (yet): names its keyword.
inline constexpr int32_t kQVNErrorStatementNotAvailable = 30153;

// Where the names of the statements' own database components come from:
// the prefix followed by a fresh braced GUID, unless a test puts another
// source in (an empty source puts the GUID back).
using TQVNUniqueNameSource = std::function<std::string(const std::string& prefix)>;
void SetQVNUniqueNameSource(TQVNUniqueNameSource Source);

// Names a database component the statement creates for a file of its own.
// A name its session already holds is drawn again until one is free, so a
// statement never fails or takes another component's place by bad luck.
void NameTemporaryDatabase(TQVNDatabase& Database, const std::string& Prefix);

// One ORDER BY item; names are 8-bit text in code page 932.
struct TQVNOrderByItem {
    std::string TableName;
    std::string ColumnName;
    bool Descending = false;

    // Whether the item names a column by its number (an unqualified integer,
    // "-1" excepted, which stays a name); Number is -1 past nine digits.
    bool IsColumnNumber(long long& Number) const;
};

enum TQVNTableType : uint8_t { attTable, attJoinedTable, attSubQuery };

using TQVNNameList = std::vector<std::string>;

// One FROM item; joined items form a tree.
class TQVNTableReference {
public:
    TQVNTableReference();
    TQVNTableReference(const TQVNTableReference&) = delete;
    TQVNTableReference& operator=(const TQVNTableReference&) = delete;
    ~TQVNTableReference();

    // The item becomes a join whose left side is what it was; it keeps the
    // names of its left-most table.
    void MakeJoin(std::unique_ptr<TQVNTableReference> RightNode, TQVNJoinType JType, bool IsNatural,
                  std::unique_ptr<TQVNNameList> Fields, std::unique_ptr<TQVNExpression> OnCondition);
    // Parses a query expression from the lexer's current token.
    void MakeSubQuery(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);

    TQVNTableType TableType = attTable;
    std::string DatabaseName;
    std::string TableName;
    std::string Pseudonym;
    std::string Password;
    bool InMemory = false;
    bool NaturalJoin = false;
    // A joined item named as a whole after its closing parenthesis: the
    // Pseudonym is the join's own, not its left-most table's.
    bool PseudonymNamesJoin = false;
    TQVNJoinType JoinType = ajtCross;
    std::unique_ptr<TQVNTableReference> LeftTable;
    std::unique_ptr<TQVNTableReference> RightTable;
    std::unique_ptr<TQVNNameList> UsingFields;
    std::unique_ptr<TQVNExpression> SearchCondition;
    std::unique_ptr<TQVNSQLUnion> SubQuery;
};

// Every statement class parses in its constructor: the most derived class
// calls Parse as its constructor's last step, so parse errors raise out of
// construction.
class TQVNSQLCommand {
public:
    TQVNSQLCommand(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    TQVNSQLCommand(const TQVNSQLCommand&) = delete;
    TQVNSQLCommand& operator=(const TQVNSQLCommand&) = delete;
    virtual ~TQVNSQLCommand();

    virtual void Parse() = 0;
    virtual void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly,
                         TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) = 0;
    virtual TQVNCursor* GetResultCursor();
    virtual TQVNDataSet* GetResultDataset();
    // The command as one with a result, nil for any other: asked on every run.
    virtual TQVNSQLCursorCommand* AsCursorCommand() { return nullptr; }
    // Whether the command, once run through, may serve the next run of the
    // same text (see RunAgain); any other is freed before the text restarts.
    virtual bool CanRunAgain() const;
    // Lexer, restarted on the same text, is at this command again: the
    // command takes the parameters' new values into what it parsed when that
    // stands for what parsing again would give, and answers true; false: the
    // command is to be made anew.
    virtual bool RunAgain(TQVNLexer& Lexer);
    // Called once the command is parsed as a whole text's only command,
    // before its first run: a command that runs again keeps here what that
    // run would consume.
    virtual void PrepareToRunAgain() {}

    // At the end of the command Token is tktNone with an empty text, at the
    // place of the command's last token.
    bool GetCurrentToken();
    // Asked at nearly every token: inline.
    bool GetNextToken() {
        if (const TToken* t = LLex->StepToken()) {
            FToken = t;
            return true;
        }
        MarkEnd();
        return false;
    }
    // Code -1: answer false at the end instead of raising, and take any token.
    bool ExpectNextToken(TTokenTypes TokenTypes, int32_t NativeErrorCode, const std::string& ErrorMsg);
    bool CheckPseudonym(std::string& Pseudonym);
    void ParseTableName(std::string& DatabaseName, std::string& TableName, bool& InMemory, std::string& Password,
                        std::string& Pseudonym);
    void ParseColumnNameList(std::unique_ptr<TQVNNameList>& List);
    void ParseFieldList(TQVNFields& Fields);

    TQVNLexer* LLex;
    // The current token. While the command steps through its text this is
    // the lexer's own token, looked at in place; at the end of the command,
    // and once the command is parsed (the lexer may go or scan again), it is
    // the command's own copy.
    const TToken& Token() const { return *FToken; }
    // Token becomes the command's own copy of Value.
    void SetToken(const TToken& Value);
    TQVNSQLQueryContext* LQuery;
    int32_t RowsAffected = 0;
    bool IntoMemory = false;

protected:
    // A tktString counts only when it is a word, never an operator.
    bool TokenIs(TTokenTypes TokenTypes) const;
    bool IsWord(TReservedWord Word) const { return IsReservedWord(*FToken, Word); }
    // The token's name: its text, or a parameter's value as 8-bit text.
    std::string TokenName() const;
    // Reads a table name and steps past it. A parameter value beginning with
    // a double quote is the database file in quotes, one separator and the
    // table; a value cut short raises code with message.
    void ReadTableNameToken(std::string& DatabaseName, std::string& TableName, int32_t Code, const char* Message);
    std::unique_ptr<TQVNExpression> NewExpression() const;
    void ParseValue(TQVNExpression& Expr);
    void ParseCondition(TQVNExpression& Expr);

    [[noreturn]] void RaiseAtToken(int32_t Code, const std::string& Message) const;
    [[noreturn]] void RaiseTokenFound(int32_t Code, const std::string& Message) const;
    [[noreturn]] void RaiseTokenExpected(int32_t Code, const std::string& Expected) const;

    // Every constructor parses through here: Token is then kept as the
    // command's own copy.
    void ParseAndKeepToken() {
        Parse();
        SetToken(*FToken);
    }

private:
    void MarkEnd();

    TToken FOwnToken;
    const TToken* FToken = &FOwnToken;
};

// Same type, nullness and bytes.
bool SameVariant(const TQVNVariant& A, const TQVNVariant& B);

// Counts one level of nesting on the command's lexer, against the same
// limit as the expression grammar, so nested queries and parenthesised FROM
// items cannot exhaust the stack.
class TQVNSQLNestingGuard {
public:
    TQVNSQLNestingGuard(TQVNLexer* Lexer, const TToken& Token);
    ~TQVNSQLNestingGuard() { --FLexer->NestingDepth; }
    TQVNSQLNestingGuard(const TQVNSQLNestingGuard&) = delete;
    TQVNSQLNestingGuard& operator=(const TQVNSQLNestingGuard&) = delete;

private:
    TQVNLexer* FLexer;
};

// The base of the statements that produce a result.
class TQVNSQLCursorCommand : public TQVNSQLCommand {
public:
    TQVNSQLCursorCommand(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    ~TQVNSQLCursorCommand() override;

    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;
    TQVNCursor* GetResultCursor() override;
    TQVNDataSet* GetResultDataset() override;
    TQVNSQLCursorCommand* AsCursorCommand() override { return this; }
    virtual bool AllConditionsApplied() = 0;
    virtual std::unique_ptr<TQVNAO> BuildAOTree(TQVNSQLQueryContext* Query, bool RequestLive,
                                                TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor,
                                                bool AllowNotAppliedConditions) = 0;

    bool ParseOrderBy();
    // Asks ao to deliver its rows in the ORDER BY order.
    void ApplyOrderBy(TQVNAO* AO);
    // Opens the tree's base tables and takes their shared locks, retrying
    // while another session holds them; false when it gave up.
    bool OpenAndLockTables();
    // The same statement parsed anew from its text, for a second operator
    // tree; nil where this kind of statement is not parsed again.
    virtual std::unique_ptr<TQVNSQLCursorCommand> ParseAgain() { return nullptr; }
    int32_t OrderByItemsCount() const { return static_cast<int32_t>(OrderByItems.size()); }
    // The result table of the last run of the same text, offered to this
    // run's operator tree (see TQVNAO::OfferResultTable); only a statement
    // offered one keeps its own for the next run.
    void OfferResultTable(TQVNKeptResult Kept) noexcept {
        FOfferedResult = std::move(Kept);
        FKeepsResult = true;
    }
    // This run's result table when the next run may refill it.
    TQVNKeptResult TakeResultTable() noexcept;

    TQVNSQLQueryContext* ResultDataset = nullptr;
    std::string IntoDatabase;
    std::string IntoTable;
    bool IntoImmediate = false;
    std::vector<TQVNOrderByItem> OrderByItems;
    std::unique_ptr<TQVNAO> RootAO;

protected:
    // The operator tree goes before the statement it may have been built from.
    void FreeTree() noexcept {
        RootAO.reset();
        FBuiltFrom.reset();
    }
    // The statement's runs may learn a lookup plan (see TQVNLookupPlan).
    void EnableLookup() { FLookup = std::make_unique<TQVNLookupPlan>(); }
    // Whether the next run may read through the learnt plan, its
    // parameters' values taken from Tokens; the last run's tree stays.
    bool ArmLookup(const std::vector<TToken>& Tokens);
    // A run that was armed but reads through the tree after all makes the
    // statement ready for it first.
    virtual void ReadyForTree() {}

private:
    std::unique_ptr<TQVNLookupPlan> FLookup;
    bool FLookupArmed = false;
    // One run through the plan; false, with nothing changed that the tree's
    // run would see, where the plan does not hold.
    bool RunLookup(TQVNSQLQueryContext* Query, bool& ReadOnly);
    // After a run through the tree: the plan it noted, while its table stays
    // open in Query's kept tables.
    void FinishLearning(TQVNSQLQueryContext* Query) noexcept;
    TQVNKeptResult FOfferedResult;
    bool FKeepsResult = false;
    // The statement parsed again that this run's tree was built from; it
    // lives as long as the tree (see BuildAgainUnderLocks).
    std::unique_ptr<TQVNSQLCursorCommand> FBuiltFrom;
    // A tree whose operators read shared tables while it was built is built
    // again under the locks the first one took: every read is then of the
    // moment the statement holds its tables.
    void BuildAgainUnderLocks(TQVNSQLQueryContext* Query, bool RequestLive, TQVNAO* ParentQueryAO,
                              TQVNCursor* ParentCursor);
    // Copies the result into the INTO table where the tree did not write it.
    void CopyIntoTable(TQVNSQLQueryContext* Query);
};
