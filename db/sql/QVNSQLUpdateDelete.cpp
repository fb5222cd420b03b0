#include <algorithm>
#include <cctype>
#include <vector>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/sql/QVNSQLModify.h"
#include "db/sql/QVNSQLProcessor.h"
#include "db/sql/QVNSQLSelect.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/os/Sleep.h"

namespace {

constexpr const char* kCommandEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};

std::string Upper(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return Text;
}

TToken MadeToken(TTokenType Type, TReservedWord Word, std::u16string Text, const TToken& At) {
    TToken token;
    token.TokenType = Type;
    token.ReservedWord = Word;
    token.Text = std::move(Text);
    token.LineNum = At.LineNum;
    token.ColumnNum = At.ColumnNum;
    return token;
}

bool IsEquals(const TToken& Token) { return Token.TokenType == tktString && Token.Text == u"="; }

// The live result of the internal SELECT: a table component over the one
// base table. Any other result (a join, a grouping, a derived table) is a
// temporary table, and changing it would change nothing the caller named.
TQVNTable& LiveResult(TQVNSQLSelect& Select, bool ReadOnly) {
    auto* result = dynamic_cast<TQVNTable*>(Select.GetResultDataset());
    if (ReadOnly || result == nullptr || result->Handle() == nullptr)
        throw EQVNException(kQVNErrorResultReadOnly, "Dataset is in read only mode");
    return *result;
}

// A second component on the result's table, positioned by the result's
// bookmarks.
std::unique_ptr<TQVNTable> OpenSecondComponent(TQVNTable& Result) {
    auto table = std::make_unique<TQVNTable>(nullptr);
    table->SetDatabaseName(Result.DatabaseName());
    table->SetSessionName(Result.SessionName());
    table->SetTableName(Result.TableName());
    table->SetInMemory(Result.InMemory());
    table->Open();
    return table;
}

// Holds the in-process latch of the result's table for the statement's run.
class TTableDataLatch {
public:
    explicit TTableDataLatch(TQVNCursor& Cursor) : FCursor(Cursor) { FCursor.LockTableData(); }
    ~TTableDataLatch() { FCursor.UnlockTableData(); }
    TTableDataLatch(const TTableDataLatch&) = delete;
    TTableDataLatch& operator=(const TTableDataLatch&) = delete;

private:
    TQVNCursor& FCursor;
};

// The shared write lock, tried once per round with the latch left during
// the pause; then the exclusive insert lock when it can be had at once.
bool AcquireTableLocks(TQVNCursor& Cursor) {
    const TQVNWaitSettings& waits = QVNWaitSettings();
    for (int32_t attempt = 0; attempt < waits.ModifyTableLockTryCount; ++attempt) {
        if (Cursor.LockTable(ltRW, 1, 0, true)) return Cursor.LockTable(ltXIRW, 1, 0, false);
        Cursor.UnlockTableData();
        platform::SleepMilliseconds(waits.ModifyTableLockDelayMS);
        Cursor.LockTableData();
    }
    throw EQVNException(kQVNErrorModifyTableLocked, "Table is locked");
}

void ReleaseTableLocks(TQVNCursor& Cursor, bool ExclusiveInsert) {
    if (ExclusiveInsert) Cursor.UnlockTable(ltXIRW, false);
    Cursor.UnlockTable(ltRW, false);
}

// After another error: a failure to unlock must not hide it.
void ReleaseTableLocksQuietly(TQVNCursor& Cursor, bool ExclusiveInsert) noexcept {
    try {
        ReleaseTableLocks(Cursor, ExclusiveInsert);
    } catch (...) {
    }
}

}  // namespace

void RunInBatch(TQVNCursor& Cursor, const std::function<void()>& Job) {
    Cursor.BeginBatchUpdate();
    try {
        Job();
        Cursor.EndBatchUpdate();
    } catch (...) {
        // The job's error is the one reported.
        try {
            Cursor.CancelBatchUpdate();
        } catch (...) {
        }
        throw;
    }
}

// ---- TQVNSQLUpdate ----

TQVNSQLUpdate::TQVNSQLUpdate(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : TQVNSQLCommand(Lexer, Query) { ParseAndKeepToken(); }

TQVNSQLUpdate::~TQVNSQLUpdate() {
    // The SELECT refers to the tokens and values of its own lexer.
    InternalSelecter.reset();
    FSelectLexer.reset();
}

// Only the table's own name qualifies a column, never its alias.
std::string TQVNSQLUpdate::ParseColumn() {
    std::string column = SQLTextToAnsi(Token().Text);
    GetNextToken();
    if (Upper(column) == Upper(TableName) && Token().TokenType == tktDot) {
        GetNextToken();
        column = SQLTextToAnsi(Token().Text);
        GetNextToken();
    }
    return column;
}

void TQVNSQLUpdate::Parse() {
    GetNextToken();
    if (!TokenIs(kNameTokens))
        RaiseTokenFound(kQVNErrorUpdateTableName, "Table name expected, but '%s' found at line %d, column %d");
    const TToken tableToken = Token();
    ParseTableName(DatabaseFileName, TableName, IntoMemory, Password, FTablePseudonym);
    if (!IsWord(rwSET)) RaiseTokenExpected(kQVNErrorUpdateSet, "SET");
    GetNextToken();
    if (Token().TokenType == tktLeftParenthesis) {
        IsFieldValuesSubquery = true;
        while (true) {
            GetNextToken();
            FieldNames.push_back(ParseColumn());
            if (Token().TokenType == tktRightParenthesis) break;
            if (Token().TokenType != tktComma) RaiseTokenExpected(kQVNErrorUpdateColumnsEnd, ")");
        }
        GetNextToken();
        if (!IsEquals(Token())) RaiseTokenExpected(kQVNErrorUpdateRowEquals, "=");
        // Nothing after "=": the error stands at the command's last token.
        if (!GetNextToken()) RaiseAtToken(kQVNErrorRowSubqueryEndFound, kCommandEnd);
        FieldValuesSubqueryExpr = NewExpression();
        FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, LLex);
        GetCurrentToken();
    } else {
        while (true) {
            FieldNames.push_back(ParseColumn());
            if (!IsEquals(Token())) RaiseTokenExpected(kQVNErrorUpdateEquals, "=");
            GetNextToken();
            std::unique_ptr<TQVNExpression> expr = NewExpression();
            ParseValue(*expr);
            FieldValues.push_back(std::move(expr));
            const bool atEnd = Token().TokenType == tktNone && Token().Text.empty();
            if (atEnd || IsWord(rwWHERE)) break;
            if (Token().TokenType != tktComma) RaiseTokenExpected(kQVNErrorUpdateComma, ",");
            if (!GetNextToken()) RaiseAtToken(kQVNErrorUpdateAfterComma, kCommandEnd);
        }
    }
    if (!IsWord(rwWHERE) && !(Token().TokenType == tktNone && Token().Text.empty()))
        RaiseTokenFound(kQVNErrorUnexpectedTokenInUpdate, "Unexpected token '%s' found at line %d, column %d");
    BuildSelect(tableToken);
}

// The internal SELECT is a command of its own: the table reference as
// written, then the WHERE clause's tokens, which take their parameter
// values along.
void TQVNSQLUpdate::BuildSelect(const TToken& At) {
    FSelectLexer = std::make_unique<TQVNLexer>(std::u16string(), nullptr, false);
    TQVNLexer& lexer = *FSelectLexer;
    lexer.AddCommand();
    lexer.AddToken(MadeToken(tktReservedWord, rwSELECT, u"select", At));
    lexer.AddToken(MadeToken(tktString, rwNone, u"*", At));
    lexer.AddToken(MadeToken(tktReservedWord, rwFROM, u"from", At));
    if (IntoMemory) lexer.AddToken(MadeToken(tktReservedWord, rwMEMORY, u"MEMORY", At));
    if (!DatabaseFileName.empty()) {
        lexer.AddToken(MadeToken(tktQuotedString, rwNone, AnsiToSQLText(DatabaseFileName), At));
        lexer.AddToken(MadeToken(tktDot, rwNone, u".", At));
    }
    lexer.AddToken(MadeToken(tktBracketedString, rwNone, AnsiToSQLText(TableName), At));
    if (!FTablePseudonym.empty())
        lexer.AddToken(MadeToken(tktBracketedString, rwNone, AnsiToSQLText(FTablePseudonym), At));
    if (!Password.empty()) {
        lexer.AddToken(MadeToken(tktReservedWord, rwPASSWORD, u"PASSWORD", At));
        lexer.AddToken(MadeToken(tktQuotedString, rwNone, AnsiToSQLText(Password), At));
    }
    if (IsWord(rwWHERE)) {
        TSQLCommand& command = LLex->RewriteCurrentCommand();
        for (int32_t i = LLex->GetCurrentTokenNo(); i < command.NumTokens; ++i) {
            TToken& token = command.Tokens[static_cast<size_t>(i)];
            std::unique_ptr<TQVNVariant> value = LLex->ReleaseParamValue(token.ParamValue);
            if (value) {
                lexer.AddToken(token, std::move(value));
                token.ParamValue = nullptr;
            } else {
                lexer.AddToken(token);
            }
        }
        LLex->SetCurrentTokenNo(command.NumTokens);
    }
    lexer.SetCurrentTokenNo(0);
    InternalSelecter = std::make_unique<TQVNSQLSelect>(FSelectLexer.get(), LQuery);
    // What the condition left unread is an error, as after a DELETE's: cut
    // short where it stopped parsing, "WHERE id % 7 = 1" would change every
    // row.
    TToken leftOver;
    if (lexer.GetCurrentToken(leftOver))
        throw EQVNException(kQVNErrorQueryLeftOver, kQVNQueryLeftOverMessage,
                            {SQLTextToAnsi(leftOver.Text), leftOver.LineNum, leftOver.ColumnNum});
}

void TQVNSQLUpdate::CheckValueNames() {
    TQVNAO* row = InternalSelecter->RootAO.get();
    if (!row) return;
    auto check = [&](TQVNExpression& value, const std::string& column) {
        if (value.CanBeAssigned(row, nullptr, nullptr, false)) return;
        // Bound the way a select list is, the value meets the SELECT's own
        // error while its subqueries are built.
        value.AssignAO(row, nullptr, nullptr);
        value.GetValue(true);
        throw EQVNException(kQVNErrorFieldNotFound, "Field '%s' not found", {column});
    };
    if (IsFieldValuesSubquery) {
        if (FieldValuesSubqueryExpr) check(*FieldValuesSubqueryExpr, FieldNames.empty() ? "" : FieldNames[0]);
        return;
    }
    for (size_t i = 0; i < FieldValues.size() && i < FieldNames.size(); ++i) check(*FieldValues[i], FieldNames[i]);
}

// Changes the rows whose bookmarks were taken before the first change, so
// a row that moves ahead of the walk along an index is not met again.
void TQVNSQLUpdate::UpdateRows(TQVNTable& Target, const std::vector<platform::Field*>& Columns,
                               const std::vector<platform::TBookmark>& Rows) {
    TQVNCursor* cursor = Target.Handle();
    // The values' columns are found once; a row then only moves their
    // reads to the record buffer the edit of that row fills.
    if (!IsFieldValuesSubquery)
        for (size_t i = 0; i < FieldNames.size(); ++i) FieldValues[i]->AssignCursor(cursor, nullptr, nullptr);
    for (const platform::TBookmark& bookmark : Rows) {
        Target.GotoBookmark(bookmark);
        Target.Edit();
        try {
            if (IsFieldValuesSubquery) {
                FieldValuesSubqueryExpr->AssignCursor(cursor, nullptr, nullptr);
                FieldValuesSubqueryExpr->ResetSubqueryFieldValues();
                for (size_t i = 0; i < FieldNames.size(); ++i)
                    AssignVariantToField(FieldValuesSubqueryExpr->GetSubqueryFieldValue(static_cast<int32_t>(i)),
                                         *Columns[i]);
            } else {
                for (size_t i = 0; i < FieldNames.size(); ++i) {
                    FieldValues[i]->AssignCursorBuffer(cursor->FCurrentRecordBuffer, false);
                    AssignVariantToField(FieldValues[i]->GetValue(true), *Columns[i]);
                }
            }
            Target.PostWithoutReread();
        } catch (...) {
            Target.Cancel();
            throw;
        }
        ++RowsAffected;
    }
}

void TQVNSQLUpdate::ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool, bool& ReadOnly, TQVNAO*, TQVNCursor*) {
    RowsAffected = 0;
    bool resultReadOnly = false;
    InternalSelecter->ExecSQL(Query, IsRoot, true, resultReadOnly, nullptr, nullptr);
    CheckValueNames();
    ReadOnly = resultReadOnly;
    TQVNTable& result = LiveResult(*InternalSelecter, resultReadOnly);
    std::unique_ptr<TQVNTable> target = OpenSecondComponent(result);
    // A column the table lacks fails the statement whether or not a row
    // matches, with the error a changed row would meet.
    std::vector<platform::Field*> columns;
    columns.reserve(FieldNames.size());
    for (const std::string& name : FieldNames) columns.push_back(&target->FieldByName(name));
    TQVNCursor& resultCursor = *result.Handle();
    TQVNCursor& targetCursor = *target->Handle();
    TTableDataLatch latch(resultCursor);
    for (const std::unique_ptr<TQVNExpression>& value : FieldValues) value->AssignCursor(&targetCursor, nullptr, nullptr);

    std::vector<platform::TBookmark> rows;
    result.First();
    while (!result.Eof()) {
        rows.push_back(result.GetBookmark());
        result.Next();
    }
    if (resultCursor.InTransaction()) {
        RunInBatch(targetCursor, [&] { UpdateRows(*target, columns, rows); });
        return;
    }
    // Only a disk table's batch can be dropped; there a failed pass leaves
    // nothing behind and is tried again. Elsewhere the rows changed before
    // the failure stay changed, so a second pass would change them twice.
    const bool repeatable = !result.InMemory();
    const TQVNWaitSettings& waits = QVNWaitSettings();
    for (int32_t pass = 1;; ++pass) {
        RowsAffected = 0;
        const bool exclusiveInsert = AcquireTableLocks(resultCursor);
        try {
            RunInBatch(targetCursor, [&] { UpdateRows(*target, columns, rows); });
        } catch (...) {
            ReleaseTableLocksQuietly(resultCursor, exclusiveInsert);
            if (!repeatable || pass >= waits.UpdatePassCount) throw;
            platform::SleepMilliseconds(waits.UpdatePassDelayMS);
            continue;
        }
        ReleaseTableLocks(resultCursor, exclusiveInsert);
        return;
    }
}

// ---- TQVNSQLDelete ----

TQVNSQLDelete::TQVNSQLDelete(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : TQVNSQLCommand(Lexer, Query) { ParseAndKeepToken(); }

TQVNSQLDelete::~TQVNSQLDelete() = default;

// DELETE FROM ... reads as SELECT * FROM ...: one token more at the front,
// the first two become SELECT and *.
void TQVNSQLDelete::Parse() {
    TSQLCommand& command = LLex->RewriteCurrentCommand();
    const TToken at = command.Tokens.front();
    command.Tokens.insert(command.Tokens.begin(), MadeToken(tktReservedWord, rwSELECT, u"select", at));
    command.Tokens[1] = MadeToken(tktString, rwNone, u"*", at);
    command.NumTokens = static_cast<int32_t>(command.Tokens.size());
    LLex->SetCurrentTokenNo(0);
    InternalSelecter = std::make_unique<TQVNSQLSelect>(LLex, LQuery);
}

void TQVNSQLDelete::ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool, bool& ReadOnly, TQVNAO*, TQVNCursor*) {
    RowsAffected = 0;
    bool resultReadOnly = false;
    InternalSelecter->ExecSQL(Query, IsRoot, true, resultReadOnly, nullptr, nullptr);
    ReadOnly = resultReadOnly;
    TQVNTable& result = LiveResult(*InternalSelecter, resultReadOnly);
    TQVNCursor& resultCursor = *result.Handle();
    // A result that shows its rows through a visibility bitmap deletes them
    // itself; otherwise a second component deletes them by bookmark.
    const bool throughResult = resultCursor.FRecordBitmap != nullptr && resultCursor.FRecordBitmap->Active();
    std::unique_ptr<TQVNTable> target;
    if (!throughResult) target = OpenSecondComponent(result);
    TTableDataLatch latch(resultCursor);
    const bool inTransaction = resultCursor.InTransaction();
    const bool exclusiveInsert = inTransaction ? false : AcquireTableLocks(resultCursor);
    RunWithFinish(
        [&] {
            // The second component deletes by the bookmarks taken before the
            // first deletion: a result read along an index range would otherwise
            // look for its next row again after every deletion.
            std::vector<platform::TBookmark> rows;
            result.First();
            if (!throughResult)
                for (; !result.Eof(); result.Next()) rows.push_back(result.GetBookmark());
            RunInBatch(throughResult ? resultCursor : *target->Handle(), [&] {
                if (throughResult) {
                    for (; !result.Eof(); ++RowsAffected) result.Delete();
                    return;
                }
                for (const platform::TBookmark& bookmark : rows) {
                    target->GotoBookmark(bookmark);
                    target->DeleteWithoutReread();
                    ++RowsAffected;
                }
            });
        },
        [&] {
            if (!inTransaction) ReleaseTableLocks(resultCursor, exclusiveInsert);
        });
}
