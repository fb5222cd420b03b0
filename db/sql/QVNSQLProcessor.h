#pragma once
// Runs the SQL text of one query: splits it into commands, makes one
// statement object per command by its first keyword, runs each at once and
// hands back the result cursor of the last.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNLexer.h"
#include "db/sql/QVNSQLCommand.h"
#include "db/sql/QVNSQLQueryContext.h"

class TQVNCursor;

inline constexpr int32_t kQVNErrorBlankText = 30145;
inline constexpr int32_t kQVNErrorNoFirstToken = 30146;
inline constexpr int32_t kQVNErrorNotAKeyword = 30154;
inline constexpr int32_t kQVNErrorQueryLeftOver = 20260;
// A command's tokens past the end of what it reads.
inline constexpr const char* kQVNQueryLeftOverMessage =
    "End of SQL command expected, but '%s' found at line %d, column %d";
inline constexpr int32_t kQVNErrorRenameEnd = 30353;

class TQVNSQLProcessor {
public:
    explicit TQVNSQLProcessor(TQVNSQLQueryContext* Query);
    TQVNSQLProcessor(const TQVNSQLProcessor&) = delete;
    TQVNSQLProcessor& operator=(const TQVNSQLProcessor&) = delete;
    virtual ~TQVNSQLProcessor();

    // A new text drops what the last run of the old one kept.
    void PrepareStatement(std::u16string SQLText) {
        if (SQLText != FSqlText) FTextChanged = true;
        FSqlText = std::move(SQLText);
    }
    // The last command's cursor on its first record, or null when it has no
    // result. It belongs to the statement and lives until the next run.
    TQVNCursor* OpenQuery();
    void ExecuteQuery() { OpenQuery(); }
    // Stands for the last run's result table as it was made (see
    // TQVNAO::ResultMade): a later run that answers the same token shows the
    // same columns under the same names through the same cursor. Nil when
    // the result is not kept between runs.
    std::shared_ptr<const void> ResultMade() const;
    // No query shows the last run's result any more. A result read in place
    // is a base table the statement holds open, locks included: the
    // statement goes, and the table, closed, serves the next run. A result
    // table of the statement's own holds no base table and stays for the
    // next run to refill.
    void ResultClosed() noexcept;

    bool ReadOnly() const { return FReadOnly; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    int64_t RowsAffected() const { return FRowsAffected; }
    TQVNSQLParams& SQLParams() { return FSQLParams; }
    // The base tables the last runs closed, kept for the next.
    const TQVNKeptTables& KeptTables() const { return FKeptTables; }
    // A query's open brackets the run it makes: the input the statement's
    // last run left open is the statement's again before the open closes
    // every idle table, and after the open it is idle again, or closed when
    // the open failed. Only a bracketed run leaves its input open.
    void TakeBackIdleTables() noexcept;
    void LeaveTablesIdle(bool Opened) noexcept;

    TQVNSQLQueryContext* QVNQuery;
    bool FReadOnly = false;
    bool FRequestLive = false;
    bool FInMemory = false;
    int64_t FRowsAffected = 0;
    // Held in place: a statement makes one lexer a run, and none when a
    // run serves again from the last one's tokens.
    std::optional<TQVNLexer> FLex;
    std::u16string FSqlText;
    TQVNSQLParams FSQLParams;
    // The statement of the command being run, kept after the run; at most one.
    std::vector<std::unique_ptr<TQVNSQLCommand>> Queries;

private:
    // The last command when it has a result; nil otherwise.
    TQVNSQLCursorCommand* LastQuery() const;
    // Again: the last run's command, for the next command to be when it can
    // run again (see TQVNSQLCommand::RunAgain); taken or freed.
    bool TakeNextCommand(std::unique_ptr<TQVNSQLCommand>& Again);

    // Kept across runs of any text: a kept table's lists serve only an open
    // that finds its table's stored definitions unchanged.
    TQVNKeptTables FKeptTables;
    bool FRunBracketed = false;
    bool FTextChanged = false;
    // The last run's tokens serve the next run of the same text, with the
    // parameters' values taken again.
    bool FLexKept = false;
    // This run's text ran through before, its tokens kept.
    bool FTextRanBefore = false;
};
