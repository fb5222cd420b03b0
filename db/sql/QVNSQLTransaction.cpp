#include "db/sql/QVNSQLTransaction.h"

#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNSQLTableDDL.h"

// The query's own database component receives the call as it is, so a
// closed one refuses; a name no component has gets a database for the call.
template <class F>
void TQVNSQLTransactionCommand::OnDatabase(TQVNSQLQueryContext* query, F&& step) {
    TQVNSession* session = QuerySession(query);
    if (TQVNDatabase* database = session->FindDatabase(query->GetDatabaseName())) {
        step(*database);
        return;
    }
    TQVNDatabase* database = session->OpenDatabase(query->GetDatabaseName());
    try {
        step(*database);
    } catch (...) {
        session->CloseDatabase(database);
        throw;
    }
    session->CloseDatabase(database);
}

// ---- START TRANSACTION ----

TQVNSQLStartTransaction::TQVNSQLStartTransaction(TQVNLexer* lexer, TQVNSQLQueryContext* query)
    : TQVNSQLTransactionCommand(lexer, query) {
    Parse();
}

void TQVNSQLStartTransaction::Parse() {
    if (!GetNextToken())
        RaiseAtToken(kQVNErrorStartEnd, "Unexpected end of SQL command found at line %d, column %d");
    if (!IsWord(rwTRANSACTION)) RaiseTokenExpected(kQVNErrorStartTransactionWord, "TRANSACTION");
}

void TQVNSQLStartTransaction::ExecSQL(TQVNSQLQueryContext* query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    OnDatabase(query, [](TQVNDatabase& database) { database.StartTransaction(); });
}

// ---- COMMIT ----

TQVNSQLCommit::TQVNSQLCommit(TQVNLexer* lexer, TQVNSQLQueryContext* query) : TQVNSQLTransactionCommand(lexer, query) {
    Parse();
}

void TQVNSQLCommit::Parse() {
    FFlush = false;
    while (GetNextToken())
        if (IsWord(rwFLUSH)) FFlush = true;
}

void TQVNSQLCommit::ExecSQL(TQVNSQLQueryContext* query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    OnDatabase(query, [this](TQVNDatabase& database) { database.Commit(FFlush); });
}

// ---- ROLLBACK ----

TQVNSQLRollback::TQVNSQLRollback(TQVNLexer* lexer, TQVNSQLQueryContext* query)
    : TQVNSQLTransactionCommand(lexer, query) {
    Parse();
}

// There are no savepoints: "ROLLBACK TO ..." must not roll back everything.
void TQVNSQLRollback::Parse() {
    if (GetNextToken() && IsWord(rwTO))
        RaiseTokenFound(kQVNErrorUnexpectedToken, "Unexpected token '%s' found at line %d, column %d");
}

void TQVNSQLRollback::ExecSQL(TQVNSQLQueryContext* query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    OnDatabase(query, [](TQVNDatabase& database) { database.Rollback(); });
}
