#include "db/sql/QVNSQLProcessor.h"

#include <exception>

#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNSpareVectors.h"
#include "db/sql/QVNSQLIndexDDL.h"
#include "db/sql/QVNSQLModify.h"
#include "db/sql/QVNSQLTableDDL.h"
#include "db/sql/QVNSQLTransaction.h"
#include "db/sql/QVNSQLUnion.h"

namespace {

// The one-statement lists the last processors of this thread left: each
// query component's statement is made with a new processor.
using TSpareStatementLists = TQVNSpareVectors<std::unique_ptr<TQVNSQLCommand>, 4, 4>;

std::unique_ptr<TQVNSQLCommand> MakeQueryExpression(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) {
    return std::make_unique<TQVNSQLUnion>(Lexer, Query);
}

template <class T>
std::unique_ptr<TQVNSQLCommand> Make(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) {
    return std::make_unique<T>(Lexer, Query);
}

// Makes the statement object of a command, parsing it from the lexer's
// current token.
using TQVNStatementFactory = std::unique_ptr<TQVNSQLCommand> (*)(TQVNLexer* lexer, TQVNSQLQueryContext* query);

// A statement chosen by its first keyword and, after CREATE, DROP and ALTER,
// by the object keyword after it (rwNone: the first keyword alone decides).
// A row without a factory names a statement the engine cannot run yet.
struct TQVNStatementRow {
    TReservedWord FirstWord;
    TReservedWord ObjectWord;
    TQVNStatementFactory Factory;
    // A query expression: no token may be left over after it.
    bool QueryExpression;
};

// Statements without a factory here get theirs when the engine can run them.
// INSERT and DELETE end where their rows or their SELECT end: the text after
// them is checked like a query's.
const TQVNStatementRow kStatementRows[] = {
    {rwSELECT, rwNone, &MakeQueryExpression, true},
    {rwINSERT, rwNone, &Make<TQVNSQLInsert>, true},
    {rwUPDATE, rwNone, &Make<TQVNSQLUpdate>, false},
    {rwDELETE, rwNone, &Make<TQVNSQLDelete>, true},
    {rwCREATE, rwTABLE, &Make<TQVNDDLCreateTable>, false},
    {rwCREATE, rwUNIQUE, &Make<TQVNDDLCreateIndex>, false},
    {rwCREATE, rwINDEX, &Make<TQVNDDLCreateIndex>, false},
    {rwDROP, rwTABLE, &Make<TQVNDDLDropTable>, false},
    {rwDROP, rwINDEX, &Make<TQVNDDLDropIndex>, false},
    {rwALTER, rwTABLE, &Make<TQVNDDLAlterTable>, false},
    {rwRENAME, rwNone, &Make<TQVNDDLRenameTable>, false},
    {rwTRUNCATE, rwNone, &Make<TQVNDDLTruncateTable>, false},
    {rwSTART, rwNone, &Make<TQVNSQLStartTransaction>, false},
    {rwCOMMIT, rwNone, &Make<TQVNSQLCommit>, false},
    {rwROLLBACK, rwNone, &Make<TQVNSQLRollback>, false},
};

// Keywords that need an object keyword after them, with the codes for a
// wrong one and for none at all.
struct TObjectKeywordRow {
    TReservedWord FirstWord;
    int32_t WrongObjectCode;
    int32_t EndCode;
};

const TQVNStatementRow* FindRow(TReservedWord FirstWord, TReservedWord ObjectWord) {
    for (const TQVNStatementRow& row : kStatementRows)
        if (row.FirstWord == FirstWord && row.ObjectWord == ObjectWord) return &row;
    return nullptr;
}

constexpr TObjectKeywordRow kObjectKeywordRows[] = {
    {rwCREATE, 30147, 30148},
    {rwDROP, 30149, 30150},
    {rwALTER, 30151, 30152},
};

constexpr const char* kSQLTokenExpected = "SQL token expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";

[[noreturn]] void RaiseTokenFound(int32_t Code, const char* Message, const TToken& Token) {
    throw EQVNException(Code, Message, {SQLTextToAnsi(Token.Text), Token.LineNum, Token.ColumnNum});
}

// A row a check refused reaches the dataset as engine error -8, which wraps
// the check's own error; a statement reports that one, with its own native
// code, rather than the wrapper's text under a second code.
[[noreturn]] void RethrowPostCheckCause() {
    try {
        throw;
    } catch (const EQVNEngineError& e) {
        if (e.Cause()) std::rethrow_exception(e.Cause());
        throw;
    }
}

}  // namespace

TQVNSQLProcessor::TQVNSQLProcessor(TQVNSQLQueryContext* Query)
    : QVNQuery(Query) {}

// The statement goes first: its result may refer to the lexer's values. A
// result component a refill left unused, and the base tables the runs
// closed, serve the session's next statements.
TQVNSQLProcessor::~TQVNSQLProcessor() {
    Queries.clear();
    TSpareStatementLists::GiveBack(Queries);
    if (FKeptTables.HasBlank()) QVNKeepBlankResult(FKeptTables);
    QVNKeepBaseTables(FKeptTables);
}

TQVNCursor* TQVNSQLProcessor::OpenQuery() {
    return WithEngineErrors([&]() -> TQVNCursor* {
        // Base tables of this run's statements open from, and go back to,
        // the processor's kept ones; none after the run.
        struct TKeptTablesInUse {
            TQVNSQLQueryContext* Query;
            TQVNKeptTables& Kept;
            bool Bracketed;
            ~TKeptTablesInUse() {
                Query->SetKeptTables(nullptr);
                Kept.SetMayKeepOpen(false);
                if (!Bracketed) Kept.CloseOpen();
            }
        } inUse{QVNQuery, FKeptTables, FRunBracketed};
        QVNQuery->SetKeptTables(&FKeptTables);
        FRowsAffected = 0;
        // The last run's result table may serve this run's first query; one
        // no query takes goes at the end of the run.
        TQVNSQLCursorCommand* const last = FTextChanged ? nullptr : LastQuery();
        TQVNKeptResult kept = last ? last->TakeResultTable() : TQVNKeptResult();
        const bool rescan = FTextChanged || !FLexKept;
        FTextRanBefore = !rescan;
        FTextChanged = false;
        FLexKept = false;
        // The last run's command may serve again where the text is one
        // command scanned as before.
        std::unique_ptr<TQVNSQLCommand> again;
        if (!rescan && FLex->NumCommands == 1 && !Queries.empty() && Queries.back()->CanRunAgain())
            again = std::move(Queries.back());
        Queries.clear();
        if (rescan) {
            FLex.reset();
            FLex.emplace(FSqlText, &FSQLParams, false);
        } else {
            FLex->Restart();
        }
        while (TakeNextCommand(again)) {
            TQVNSQLCommand& statement = *Queries.back();
            TQVNSQLCursorCommand* query = statement.AsCursorCommand();
            if (query) query->OfferResultTable(std::move(kept));
            // Nothing but the next run of the same statement can follow
            // before the bracket's end holds the input idle.
            FKeptTables.SetMayKeepOpen(FRunBracketed && query && FLex->NumCommands == 1 && statement.CanRunAgain());
            // A statement without a result has nothing to show once it ran,
            // or failed: it goes at once with every table its run opened, so
            // none stays held from other processes until the next run. One
            // that may run again holds no table between runs.
            try {
                statement.ExecSQL(QVNQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
            } catch (...) {
                if (!query) Queries.clear();
                RethrowPostCheckCause();
            }
            FRowsAffected += statement.RowsAffected;
            if (!query && !statement.CanRunAgain()) Queries.clear();
        }
        // Only a run that went through whole leaves the tokens for the next:
        // a failed one scans its text again, as a first run would.
        FLexKept = FLex->TokensAsScanned();
        if (Queries.empty()) return nullptr;
        TQVNCursor* cursor = Queries.back()->GetResultCursor();
        if (cursor != nullptr) cursor->InternalFirst();
        return cursor;
    });
}

void TQVNSQLProcessor::TakeBackIdleTables() noexcept {
    FKeptTables.TakeBackOpen();
    FRunBracketed = true;
}

void TQVNSQLProcessor::LeaveTablesIdle(bool Opened) noexcept {
    FRunBracketed = false;
    if (Opened)
        FKeptTables.HoldOpenIdle();
    else
        FKeptTables.CloseOpen();
}

TQVNSQLCursorCommand* TQVNSQLProcessor::LastQuery() const {
    return Queries.empty() ? nullptr : Queries.back()->AsCursorCommand();
}

std::shared_ptr<const void> TQVNSQLProcessor::ResultMade() const {
    const TQVNSQLCursorCommand* query = LastQuery();
    return query && query->RootAO ? query->RootAO->ResultMade() : nullptr;
}

void TQVNSQLProcessor::ResultClosed() noexcept {
    TQVNSQLCursorCommand* query = LastQuery();
    if (query == nullptr || !query->RootAO || !query->RootAO->FIsAOTable) return;
    // Shown no more, the table goes back closed as any input's does.
    query->RootAO->FIsRootAO = false;
    Queries.clear();
}

bool TQVNSQLProcessor::TakeNextCommand(std::unique_ptr<TQVNSQLCommand>& Again) {
    if (FLex->NumCommands == 0) throw EQVNException(kQVNErrorBlankText, "Blank SQL command");
    if (!FLex->GetNextCommand()) return false;
    Queries.clear();
    if (Again && Again->RunAgain(*FLex)) {
        Queries.push_back(std::move(Again));
        QVNCloseIdleTables();
        return true;
    }
    Again.reset();
    FKeptTables.CloseOpen();
    QVNCloseIdleTables();
    // The first token is looked at in place: the lexer's tokens stay as
    // they are until the statement's parse below.
    const TToken* firstToken = FLex->TokenAt(FLex->GetCurrentTokenNo());
    if (!firstToken) throw EQVNException(kQVNErrorNoFirstToken, "Blank SQL command");
    const TToken& first = *firstToken;

    const TQVNStatementRow* row = nullptr;
    if (first.TokenType == tktLeftParenthesis) {
        row = FindRow(rwSELECT, rwNone);
    } else if (first.TokenType != tktReservedWord) {
        RaiseTokenFound(kQVNErrorNotAKeyword, kSQLTokenExpected, first);
    } else {
        TReservedWord objectWord = rwNone;
        for (const TObjectKeywordRow& keyword : kObjectKeywordRows) {
            if (keyword.FirstWord != first.ReservedWord) continue;
            const TToken* second = FLex->StepToken();
            if (!second) throw EQVNException(keyword.EndCode, kUnexpectedEnd, {first.LineNum, first.ColumnNum});
            objectWord = second->TokenType == tktReservedWord ? second->ReservedWord : rwNone;
            if (FindRow(first.ReservedWord, objectWord) == nullptr)
                RaiseTokenFound(keyword.WrongObjectCode,
                                "Object type keyword expected, but '%s' found at line %d, column %d", *second);
        }
        if (first.ReservedWord == rwRENAME) {
            const TToken* second = FLex->StepToken();
            if (!second) throw EQVNException(kQVNErrorRenameEnd, kUnexpectedEnd, {first.LineNum, first.ColumnNum});
            if (IsReservedWord(*second, rwTABLE)) FLex->StepToken();
        }
        row = FindRow(first.ReservedWord, objectWord);
        if (row == nullptr) RaiseTokenFound(kQVNErrorStatementNotAvailable, kSQLTokenExpected, first);
    }
    if (row->Factory == nullptr) RaiseTokenFound(kQVNErrorStatementNotAvailable, kSQLTokenExpected, first);

    if (Queries.capacity() == 0) TSpareStatementLists::Take(Queries);
    Queries.push_back(row->Factory(&*FLex, QVNQuery));
    if (row->QueryExpression) {
        if (const TToken* leftOver = FLex->TokenAt(FLex->GetCurrentTokenNo()))
            RaiseTokenFound(kQVNErrorQueryLeftOver, kQVNQueryLeftOverMessage, *leftOver);
    }
    // What a command keeps to run again costs a copy of its parse: a text
    // with parameters is made to run again, any other keeps it once it does.
    if (FLex->NumCommands == 1 && (FTextRanBefore || FLex->CurrentCommandHasParameters())) Queries.back()->PrepareToRunAgain();
    return true;
}
