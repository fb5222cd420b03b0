#pragma once
// The statements that change rows: INSERT (VALUES rows or a SELECT), UPDATE
// (a SET list or a row subquery) and DELETE, and the one routine both INSERT
// and UPDATE store every new column value through.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainDataSet.h"
#include "db/foundation/QVNTypes.h"
#include "db/sql/QVNSQLCommand.h"

class TQVNCursor;
class TQVNKeptTables;
class TQVNSQLSelect;
class TQVNTable;
class TQVNVariant;
namespace platform {
class Field;
}

inline constexpr int32_t kQVNErrorInsertEnd = 30205;
inline constexpr int32_t kQVNErrorInsertInto = 30206;
inline constexpr int32_t kQVNErrorInsertTableName = 30207;
inline constexpr int32_t kQVNErrorInsertMemoryTableName = 30208;
inline constexpr int32_t kQVNErrorInsertAfterTable = 30209;
inline constexpr int32_t kQVNErrorInsertPassword = 30210;
inline constexpr int32_t kQVNErrorInsertAfterPassword = 30211;
inline constexpr int32_t kQVNErrorInsertColumnSeparator = 30212;
inline constexpr int32_t kQVNErrorInsertSource = 30213;
inline constexpr int32_t kQVNErrorInsertValuesParenthesis = 30214;
inline constexpr int32_t kQVNErrorInsertValuesEnd = 30203;
inline constexpr int32_t kQVNErrorInsertFileTableName = 30493;
inline constexpr int32_t kQVNErrorInsertSelectParenthesis = 20256;
inline constexpr int32_t kQVNErrorInsertColumnName = 2156;
inline constexpr int32_t kQVNErrorInsertValueExpected = 30357;
inline constexpr int32_t kQVNErrorInsertValueCount = 20259;
inline constexpr int32_t kQVNErrorInsertValueUndefined = 30356;
inline constexpr int32_t kQVNErrorInsertTableLocked = 20224;
inline constexpr int32_t kQVNErrorUpdateTableName = 30217;
inline constexpr int32_t kQVNErrorUpdateSet = 30220;
inline constexpr int32_t kQVNErrorUpdateEquals = 30221;
inline constexpr int32_t kQVNErrorUpdateComma = 30222;
inline constexpr int32_t kQVNErrorUpdateAfterComma = 30223;
inline constexpr int32_t kQVNErrorUpdateColumnsEnd = 30494;
inline constexpr int32_t kQVNErrorUpdateRowEquals = 30495;
inline constexpr int32_t kQVNErrorModifyTableLocked = 20223;
// A token after the SET part that is neither WHERE nor the end.
inline constexpr int32_t kQVNErrorUnexpectedTokenInUpdate = 30246;
inline constexpr int32_t kQVNErrorValueIsNull = 30359;
// The dataset's own refusal to change a result that is not a base table.
inline constexpr int32_t kQVNErrorResultReadOnly = 10069;

// Stores value into field by the field's type. Nil raises 30359, NULL clears
// the field; an integer field refuses a value outside its range with the
// conversion's error rather than keep its low bytes.
void AssignVariantToField(TQVNVariant* Value, platform::Field& Field);

// Runs the job's row changes as one batch of the cursor: kept together when
// it succeeds, all taken back when it raises (inside a transaction, back to
// where the statement started, the transaction's earlier changes kept).
void RunInBatch(TQVNCursor& Cursor, const std::function<void()>& Job);

// Whether a run of a prepared INSERT inside a single-user transaction leaves
// its target open, idle, for the next run; tests turn it off to compare with
// a fresh open at every run.
void QVNSetInsertTargetStaysOpen(bool Value);

class TQVNSQLInsert : public TQVNSQLCommand {
public:
    TQVNSQLInsert(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    ~TQVNSQLInsert() override;

    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;
    // VALUES rows whose every value is one parameter or one literal run
    // again with the parameters' new values while each parameter keeps the
    // type, and the non-NULL value, it had when they were parsed.
    bool CanRunAgain() const override { return FValuesRunAgain && !InternalSelecter; }
    bool RunAgain(TQVNLexer& Lexer) override;

    std::string TableName;
    std::string DatabaseFileName;
    std::string Password;
    std::vector<std::string> FieldNames;
    std::vector<std::vector<std::unique_ptr<TQVNExpression>>> FieldValues;
    // Where each VALUES row starts, for errors about the row as a whole.
    std::vector<TToken> RowTokens;
    std::unique_ptr<TQVNSQLSelect> InternalSelecter;
    TToken SelectToken;

private:
    // A VALUES item of one token, and what its parsed constant is set from
    // for another run: the parameter's token, or the literal's parsed value.
    struct TOneTokenValue {
        TQVNVariant* Constant = nullptr;
        int32_t ParamTokenNo = -1;
        TQVNBaseFieldType ParamType = bftUnknown;
        std::unique_ptr<TQVNVariant> Literal;
    };

    void ParseSelect();
    void ParseColumnList();
    void ParseValues();
    // Notes the item just parsed from Start (token StartNo) as Expr; any
    // other kind of item leaves the rows to be parsed again at every run.
    void NoteOneTokenValue(const TToken& Start, int32_t StartNo, TQVNExpression& Expr);
    // Fields holds the target's field for each column as far as earlier
    // rows looked them up; it starts empty for a target opened anew.
    void InsertValues(TQVNTable& Target, std::vector<platform::Field*>& Fields);
    void InsertSelected(TQVNSQLQueryContext* Query, bool IsRoot, bool& ReadOnly, TQVNTable& Target);
    std::unique_ptr<TQVNTable> FillWorkTable(TQVNSQLQueryContext* Query, TQVNTable& Result);
    static void DropWorkTable(TQVNTable& Work) noexcept;
    void CopyRows(TQVNTable& Work, TQVNTable& Target);

    // The target the last run left open inside its transaction, idle until
    // the next run takes it back; closed in place by anything else that
    // uses the engine meanwhile (see TQVNIdleTable).
    struct TIdleTarget final : TQVNIdleTable {
        ~TIdleTarget();
        void CloseIdle() noexcept override;
        std::unique_ptr<TQVNTable> Table;
        // Table's fields the runs looked up, by column: they stay valid only
        // while Table stays open from one run to the next.
        std::vector<platform::Field*> Fields;
    };
    // The target the last run left open when it still serves this run as
    // one opened now would; otherwise it goes back closed to Kept.
    std::unique_ptr<TQVNTable> TakeOpenTarget(TQVNSQLQueryContext* Query, TQVNKeptTables* Kept);
    // Leaves Target open for the next run where nothing but this statement
    // can use its table before the transaction ends.
    bool LeaveTargetOpen(std::unique_ptr<TQVNTable>& Target);

    std::vector<TOneTokenValue> FOneTokenValues;
    // Every VALUES item is noted in FOneTokenValues.
    bool FValuesRunAgain = false;
    TIdleTarget FIdle;
};

class TQVNSQLUpdate : public TQVNSQLCommand {
public:
    TQVNSQLUpdate(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    ~TQVNSQLUpdate() override;

    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;

    std::string DatabaseFileName;
    std::string TableName;
    std::string Password;
    std::string FTablePseudonym;
    std::vector<std::string> FieldNames;
    std::vector<std::unique_ptr<TQVNExpression>> FieldValues;
    bool IsFieldValuesSubquery = false;
    std::unique_ptr<TQVNExpression> FieldValuesSubqueryExpr;
    std::unique_ptr<TQVNLexer> FSelectLexer;
    std::unique_ptr<TQVNSQLSelect> InternalSelecter;

private:
    std::string ParseColumn();
    void BuildSelect(const TToken& At);
    // The new values name the updated row's columns as a select list names
    // its table's: a qualifier the table does not answer to raises the
    // error a SELECT gives, instead of the row's column of that name.
    void CheckValueNames();
    // Columns holds the target's field for each of FieldNames, looked up once.
    void UpdateRows(TQVNTable& Target, const std::vector<platform::Field*>& Columns,
                    const std::vector<std::vector<uint8_t>>& Rows);
};

class TQVNSQLDelete : public TQVNSQLCommand {
public:
    TQVNSQLDelete(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    ~TQVNSQLDelete() override;

    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;

    std::unique_ptr<TQVNSQLSelect> InternalSelecter;
};
