/*
 * Runs the statements that start, commit and roll back a transaction on the database the query
 * names. The constructors parse their own statement, and ExecSQL later hands OnDatabase a short
 * step holding the one database call. OnDatabase looks the component up in the query's session, or
 * opens one and closes it again after the step. Parsing leaves nothing for execution except the
 * FFlush flag of COMMIT.
 */
#include "db/sql/QVNSQLTransaction.h"

#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNSQLTableDDL.h"

// The query's own database component receives the call as it is, so a
// closed one refuses; a name no component has gets a database for the call.
template <class F>
void TQVNSQLTransactionCommand::OnDatabase(TQVNSQLQueryContext* Query, F&& Step) {
    TQVNSession* session = QuerySession(Query);
    if (TQVNDatabase* database = session->FindDatabase(Query->GetDatabaseName())) {
        Step(*database);
        return;
    }
    TQVNDatabase* database = session->OpenDatabase(Query->GetDatabaseName());
    try {
        Step(*database);
    } catch (...) {
        // Both exits close the component opened here, and the rethrow passes the step's error on;
        // a component found above is not closed.
        session->CloseDatabase(database);
        throw;
    }
    session->CloseDatabase(database);
}

// ---- START TRANSACTION ----

TQVNSQLStartTransaction::TQVNSQLStartTransaction(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNSQLTransactionCommand(Lexer, Query) {
    ParseAndKeepToken();
}

void TQVNSQLStartTransaction::Parse() {
    // A bare START fails with 30459, START followed by another word with 30460.
    if (!GetNextToken())
        RaiseAtToken(kQVNErrorStartEnd, "Unexpected end of SQL command found at line %d, column %d");
    if (!IsWord(rwTRANSACTION)) RaiseTokenExpected(kQVNErrorStartTransactionWord, "TRANSACTION");
}

void TQVNSQLStartTransaction::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    OnDatabase(Query, [](TQVNDatabase& database) { database.StartTransaction(); });
}

// ---- COMMIT ----

TQVNSQLCommit::TQVNSQLCommit(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : TQVNSQLTransactionCommand(Lexer, Query) {
    ParseAndKeepToken();
}

void TQVNSQLCommit::Parse() {
    // Cleared first so that parsing again cannot keep an earlier FLUSH; the loop then reads to the
    // command's end, so the word counts wherever it stands.
    FFlush = false;
    while (GetNextToken())
        if (IsWord(rwFLUSH)) FFlush = true;
}

void TQVNSQLCommit::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    OnDatabase(Query, [this](TQVNDatabase& database) { database.Commit(FFlush); });
}

// ---- ROLLBACK ----

TQVNSQLRollback::TQVNSQLRollback(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNSQLTransactionCommand(Lexer, Query) {
    ParseAndKeepToken();
}

// There are no savepoints: "ROLLBACK TO ..." must not roll back everything.
void TQVNSQLRollback::Parse() {
    // A plain ROLLBACK passes because GetNextToken returns false before the word is tested.
    if (GetNextToken() && IsWord(rwTO))
        RaiseTokenFound(kQVNErrorUnexpectedToken, "Unexpected token '%s' found at line %d, column %d");
}

void TQVNSQLRollback::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    OnDatabase(Query, [](TQVNDatabase& database) { database.Rollback(); });
}
