/*
 * Parses and runs the SQL statements that create, drop, truncate, alter and rename tables.
 * Constructing a command parses it into fields such as the table name, column definitions and
 * index clauses; ExecSQL later turns those fields into calls on a table component. ExecSQL does
 * its work on a local target, which owns that component and, when the statement names a database
 * of its own, a temporary database component as well, so both are gone when the call ends.
 * Failures of the table operation itself are rethrown under the error code of the statement.
 * RENAME TABLE has only its own grammar and runs through the execution code of ALTER TABLE.
 */
#include "db/sql/QVNSQLTableDDL.h"

#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNAlgebra.h"
#include "platform/os/Exception.h"

namespace {

constexpr const char* kBlankCommand = "Blank SQL command";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";

// Runs step; any error it raises becomes code with the error's whole message.
template <class F>
void Wrapped(int32_t Code, const char* Text, F&& Step) {
    try {
        Step();
    } catch (const platform::Exception& e) {
        // Only platform::Exception is translated here; an exception of an unrelated type leaves
        // Wrapped unchanged.
        throw EQVNException(Code, Text, {e.Message()});
    }
}

}  // namespace

TQVNSession* QuerySession(TQVNSQLQueryContext* Query) {
    const std::string name = Query->GetSessionName();
    // Without a session list no name can be resolved, so this is reported as an invalid session
    // name instead of going through a null pointer.
    if (SessionList() == nullptr) throw EQVNException(20002, "Invalid session name '%s'", {name});
    return SessionList()->GetSessionByName(name);
}

// ---- the target ----

TQVNDDLTarget::TQVNDDLTarget() = default;

// The table component goes before the database component it uses.
TQVNDDLTarget::~TQVNDDLTarget() {
    Table.reset();
    Database.reset();
}

// Sets up the table component in one of three ways: taken from Kept, bound to the query's own
// database, or bound to a temporary database component opened on DatabaseFileName. Database stays
// null in the first two.
void TQVNDDLTarget::Prepare(TQVNSQLQueryContext* Query, const std::string& DatabasePrefix,
                            const std::string& DatabaseFileName, const std::string& TableName,
                            const std::string& Password, bool InMemory, TQVNKeptTables* Kept) {
    // The result is dropped on purpose: the call is made for the error it raises, before any
    // component is built.
    QuerySession(Query);
    // Kept tables are looked up under the query's own database name, so a statement that names a
    // database file must not use them. If Take yields nothing, a new component is built below.
    if (Kept && DatabaseFileName.empty()) {
        Table = Kept->Take(Query->GetSessionName(), Query->GetDatabaseName(), TableName,
                           InMemory || Query->GetInMemory());
        if (Table) return;
    }
    Table = std::make_unique<TQVNTable>(nullptr);
    if (!DatabaseFileName.empty()) {
        Database = std::make_unique<TQVNDatabase>(nullptr);
        // The name is checked against the session the component ends in.
        Database->SetSessionName(Query->GetSessionName());
        // This has to come before the table is given its database name further down, because the
        // table finds this component by the name that DatabaseName() returns.
        NameTemporaryDatabase(*Database, DatabasePrefix);
        Database->SetDatabaseFileName(DatabaseFileName);
        Database->SetMultiUser(Query->GetMultiUser());
        Database->SetDisableTempFiles(Query->GetDisableTempFiles());
        Database->SetSilentMode(true);
        Database->SetPassword(Password);
        Table->SetDatabaseName(Database->DatabaseName());
    } else {
        Table->SetDatabaseName(Query->GetDatabaseName());
    }
    Table->SetSessionName(Query->GetSessionName());
    Table->SetTableName(TableName);
    // Either source is enough: a statement marked as in-memory or a query that is in-memory as a
    // whole.
    Table->SetInMemory(InMemory || Query->GetInMemory());
}

// ---- TQVNDDLTableManipulation ----

TQVNDDLTableManipulation::TQVNDDLTableManipulation(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNSQLCommand(Lexer, Query) {}

TQVNDDLTableManipulation::~TQVNDDLTableManipulation() = default;

// Shared last step of the commands' parsing. It peeks past the current token and, if something is
// there, moves onto it first, so that the error reports the text and position of the surplus token
// and not of the last valid one.
void TQVNDDLTableManipulation::Parse() {
    TToken next;
    if (LLex->LookNextToken(next) && next.TokenType != tktNone) {
        GetNextToken();
        RaiseUnexpectedToken();
    }
}

void TQVNDDLTableManipulation::RaiseUnexpectedToken() const {
    RaiseTokenFound(kQVNErrorUnexpectedToken, kUnexpectedToken);
}

void TQVNDDLTableManipulation::ParseTableReference() {
    ParseTableName(DatabaseName, TableName, IntoMemory, Password, TableAlias);
}

void TQVNDDLTableManipulation::OpenTarget(TQVNSQLQueryContext* Query, bool WithColumnDefinitions,
                                         TQVNDDLTarget& Target) {
    // The database name written in the table reference serves as a file name here. When it is
    // empty, Prepare falls back to the query's own database.
    Target.Prepare(Query, "ExternalDb", DatabaseName, TableName, Password, IntoMemory);
    TQVNTable& table = *Target.Table;
    if (!WithColumnDefinitions) return;
    TQVNAdvFieldDefs& advFieldDefs = table.AdvFieldDefs();
    // The parsed columns replace whatever definitions the component holds, so that the table gets
    // exactly the columns of the statement, in their order.
    advFieldDefs.Clear();
    for (const std::unique_ptr<TSQLFieldDef>& def : SQLFieldDefs.List)
        SQLFieldDefToAdvFieldDef(*def, *advFieldDefs.AddFieldDef());
}

// Each clause is added to both the advanced and the restructure definitions, so the same step
// serves CREATE TABLE and ALTER TABLE.
void TQVNDDLTableManipulation::BuildIndexDefs(TQVNTable& Table) {
    Table.GetIndexDefs().Clear();
    for (const TQVNIndexClause& clause : Indexes) {
        IndexClauseToAdvIndexDef(clause, *Table.AdvIndexDefs().AddIndexDef());
        IndexClauseToAdvIndexDef(clause, *Table.RestructureIndexDefs().AddIndexDef());
    }
}

// The table's database is opened just to ask about its transaction. Each OpenDatabase needs its
// CloseDatabase, so the catch block closes it too before passing the error on, and the answer is
// read before the close.
bool TQVNDDLTableManipulation::InTransaction(TQVNDDLTarget& Target) {
    TQVNTable& table = *Target.Table;
    TQVNDatabase* database = table.OpenDatabase();
    bool inTransaction = false;
    try {
        inTransaction = database->InTransaction();
    } catch (...) {
        table.CloseDatabase(database);
        throw;
    }
    table.CloseDatabase(database);
    return inTransaction;
}

// ---- CREATE TABLE ----

TQVNDDLCreateTable::TQVNDDLCreateTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNDDLTableManipulation(Lexer, Query) {
    ParseAndKeepToken();
}

void TQVNDDLCreateTable::Parse() {
    if (!GetNextToken()) throw EQVNException(kQVNErrorCreateTableBlank, kBlankCommand);
    // Once IF is seen, NOT and EXISTS are mandatory, and each has its own error code when missing.
    if (IsWord(rwIF)) {
        GetNextToken();
        if (!IsWord(rwNOT)) RaiseTokenExpected(kQVNErrorCreateIfNot, "NOT");
        GetNextToken();
        if (!IsWord(rwEXISTS)) RaiseTokenExpected(kQVNErrorCreateIfExists, "EXISTS");
        FCreateIfNotExists = true;
        GetNextToken();
    }
    ParseTableReference();
    ParseDefinitionList();
    TQVNDDLTableManipulation::Parse();
}

void TQVNDDLCreateTable::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    TQVNDDLTarget target;
    OpenTarget(Query, true, target);
    if (target.Table->Exists()) {
        // With IF NOT EXISTS an existing table ends the command quietly. Its columns are not
        // compared with those in the statement.
        if (FCreateIfNotExists) return;
        throw EQVNException(kQVNErrorTableExists, "Cannot create table. Table '%s' already exists", {TableName});
    }
    Wrapped(kQVNErrorCreatingTable, "Error creating table: '%s'", [&] {
        BuildIndexDefs(*target.Table);
        target.Table->CreateTable();
    });
}

// ---- DROP TABLE ----

TQVNDDLDropTable::TQVNDDLDropTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNDDLTableManipulation(Lexer, Query) {
    ParseAndKeepToken();
}

void TQVNDDLDropTable::Parse() {
    if (!GetNextToken()) throw EQVNException(kQVNErrorDropTableBlank, kBlankCommand);
    if (IsWord(rwIF)) {
        GetNextToken();
        if (!IsWord(rwEXISTS)) RaiseTokenExpected(kQVNErrorDropIfExists, "EXISTS");
        GetNextToken();
    }
    ParseTableReference();
    TQVNDDLTableManipulation::Parse();
}

void TQVNDDLDropTable::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    TQVNDDLTarget target;
    OpenTarget(Query, false, target);
    TQVNTable& table = *target.Table;
    Wrapped(kQVNErrorDroppingTable, "Error dropping table: '%s'", [&] {
        // A database that cannot be opened (a wrong password, say) shows no
        // tables at all: that must not pass for a table already gone.
        if (!table.InMemory()) table.CloseDatabase(table.OpenDatabase());
        if (table.Exists()) table.DeleteTable();
    });
}

// ---- TRUNCATE TABLE ----

TQVNDDLTruncateTable::TQVNDDLTruncateTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNDDLTableManipulation(Lexer, Query) {
    ParseAndKeepToken();
}

void TQVNDDLTruncateTable::Parse() {
    if (!GetNextToken()) throw EQVNException(kQVNErrorTruncateBlank, kBlankCommand);
    // The word TABLE is optional: "TRUNCATE t" and "TRUNCATE TABLE t" parse alike.
    if (IsWord(rwTABLE)) GetNextToken();
    ParseTableReference();
    TQVNDDLTableManipulation::Parse();
}

void TQVNDDLTruncateTable::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    TQVNDDLTarget target;
    OpenTarget(Query, false, target);
    Wrapped(kQVNErrorTruncatingTable, "Error truncating table: '%s'", [&] {
        // Emptying drops the indexes' contents and restarts the counters at
        // once, which no rollback could give back.
        if (InTransaction(target))
            throw EQVNException(kQVNErrorEmptyTableInTransaction,
                                "Cannot perform 'EmptyTable' operation on a database in transaction");
        target.Table->EmptyTable();
    });
}

// ---- ALTER TABLE ----

TQVNDDLAlterTable::TQVNDDLAlterTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNDDLTableManipulation(Lexer, Query) {
    ParseAndKeepToken();
}

// Leaves parsing to the derived constructor. While a base constructor runs, a virtual call still
// lands in the base class, so parsing here would apply the ALTER grammar to a RENAME TABLE
// command.
TQVNDDLAlterTable::TQVNDDLAlterTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query, TNoParse)
    : TQVNDDLTableManipulation(Lexer, Query) {}

void TQVNDDLAlterTable::Parse() {
    if (!GetNextToken()) throw EQVNException(kQVNErrorAlterTableBlank, kBlankCommand);
    ParseTableReference();
    if (IsWord(rwADD)) {
        AlterType = atAdd;
    } else if (IsWord(rwDROP)) {
        AlterType = atDrop;
    } else if (IsWord(rwMODIFY)) {
        AlterType = atModify;
    } else if (IsWord(rwRENAME)) {
        // The token after RENAME decides the case: "RENAME TO t2" renames the table, while "RENAME
        // a TO b" and "RENAME COLUMN a TO b" rename a column.
        GetNextToken();
        if (IsWord(rwTO)) {
            AlterType = atRenameTable;
        } else {
            AlterType = atRenameColumn;
            if (IsWord(rwCOLUMN)) GetNextToken();
        }
    } else {
        // The text is the same in both cases; only the error code tells a misplaced reserved word
        // from another kind of token.
        RaiseTokenFound(Token().TokenType == tktReservedWord ? kQVNErrorAlterActionWord : kQVNErrorAlterActionToken,
                        "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
    }
    switch (AlterType) {
        case atAdd:
        case atModify:
            GetNextToken();
            ParseDefinitionList();
            break;
        case atDrop:
            GetNextToken();
            ParseDropList();
            break;
        case atRenameColumn:
            // Old and new names go into two parallel lists, which Alter pairs by index, so both
            // must always grow together.
            RenameColumnOldNamesList.push_back(SQLTextToAnsi(Token().Text));
            GetNextToken();
            if (!IsWord(rwTO)) RaiseTokenExpected(kQVNErrorRenameColumnTo, "TO");
            GetNextToken();
            RenameColumnNewNamesList.push_back(SQLTextToAnsi(Token().Text));
            break;
        case atRenameTable:
            GetNextToken();
            NewTableName = TokenName();
            break;
    }
    // One ALTER does one thing: a second clause would otherwise be dropped
    // without a word.
    TQVNDDLTableManipulation::Parse();
}

// Accepts "DROP a, b", "DROP COLUMN a" and "DROP (a, b)". In the last form parsing stops on the
// closing parenthesis, and the caller's final check then looks for anything after it.
void TQVNDDLAlterTable::ParseDropList() {
    const bool parenthesised = Token().TokenType == tktLeftParenthesis;
    if (parenthesised || IsWord(rwCOLUMN)) GetNextToken();
    std::unique_ptr<TQVNNameList> names = std::make_unique<TQVNNameList>();
    ParseColumnNameList(names);
    DropColumnNamesList = std::move(*names);
    if (parenthesised) {
        // A list cut short, as in "DROP (a, b", gets the end-of-command error, since there is no
        // token to quote.
        if (Token().TokenType == tktNone)
            RaiseAtToken(kQVNErrorCommandEnd, "Unexpected end of SQL command found at line %d, column %d");
        if (Token().TokenType != tktRightParenthesis) RaiseUnexpectedToken();
        return;
    }
    // Without parentheses the list is the end of the command.
    if (Token().TokenType != tktNone) RaiseUnexpectedToken();
}

void TQVNDDLAlterTable::ExecSQL(TQVNSQLQueryContext* Query, bool, bool, bool&, TQVNAO*, TQVNCursor*) {
    TQVNDDLTarget target;
    Wrapped(kQVNErrorAlteringTable, "Error altering table: '%s'", [&] {
        // No column definitions are loaded into the table here: Alter merges them into the
        // restructure definitions instead. Unlike in the other commands, opening the target is
        // inside Wrapped, so its errors are also reported as ALTER errors.
        OpenTarget(Query, false, target);
        Alter(target);
    });
}

void TQVNDDLAlterTable::Alter(TQVNDDLTarget& Target) {
    TQVNTable& table = *Target.Table;
    // The table is opened and closed before its restructure definitions are fetched. The cases
    // below look up existing fields in them, so they have to describe the table as it stands.
    table.Open();
    table.Close();
    TQVNAdvFieldDefs& fieldDefs = table.RestructureFieldDefs();
    switch (AlterType) {
        case atAdd:
            for (const std::unique_ptr<TSQLFieldDef>& def : SQLFieldDefs.List) {
                if (fieldDefs.Find(def->FieldName) != nullptr) {
                    // ADD with this flag skips a column that is already there and goes on with the
                    // rest of the list.
                    if (def->CreateIfNotExists) continue;
                    throw EQVNException(kQVNErrorAlterFieldExists, "Field by name '%s' already exists",
                                        {def->FieldName});
                }
                SQLFieldDefToAdvFieldDef(*def, *fieldDefs.AddFieldDef());
            }
            BuildIndexDefs(table);
            break;
        case atModify:
            for (const std::unique_ptr<TSQLFieldDef>& def : SQLFieldDefs.List) {
                TQVNAdvFieldDef* existing = fieldDefs.Find(def->FieldName);
                if (existing == nullptr)
                    throw EQVNException(kQVNErrorAlterFieldNotFound, "Field '%s' not found", {def->FieldName});
                // The definition found is overwritten in place, where ADD appends a new one.
                SQLFieldDefToAdvFieldDef(*def, *existing);
            }
            BuildIndexDefs(table);
            break;
        case atDrop:
            for (const std::string& name : DropColumnNamesList) fieldDefs.DeleteFieldDef(name);
            break;
        case atRenameColumn:
            for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
                table.RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
            // Both renames take effect through their own call, so they return before the
            // restructure that the other cases need.
            return;
        case atRenameTable:
            table.RenameTable(NewTableName);
            return;
    }
    std::string log;
    // ADD, MODIFY and DROP have only edited definitions so far; this call applies them to the
    // table in one go. A false result is turned into an exception carrying the log.
    if (!table.RestructureTable(log))
        throw EQVNException(kQVNErrorRestructure, "Restructure table error: '%s'", {log});
}

// ---- RENAME TABLE ----

TQVNDDLRenameTable::TQVNDDLRenameTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query)
    : TQVNDDLAlterTable(Lexer, Query, TNoParse{}) {
    ParseAndKeepToken();
}

void TQVNDDLRenameTable::Parse() {
    // Starts from the current token, where the other commands here advance first, so the lexer
    // must already stand on the table name.
    if (!GetCurrentToken()) throw EQVNException(kQVNErrorRenameTableBlank, kBlankCommand);
    AlterType = atRenameTable;
    ParseTableReference();
    if (!IsWord(rwTO)) RaiseTokenExpected(kQVNErrorRenameTableTo, "TO");
    GetNextToken();
    NewTableName = TokenName();
    TQVNDDLTableManipulation::Parse();
}
