#pragma once
// The statements that create, drop, empty, alter and rename tables. Each
// acts through a table component's structure operations and never touches
// the storage engine itself.
#include <cstdint>
#include <memory>
#include <string>

#include "db/sql/QVNSQLColumnDefs.h"
#include "db/sql/QVNSQLCommand.h"

class TQVNTable;
class TQVNDatabase;
class TQVNKeptTables;
class TQVNSession;

inline constexpr int32_t kQVNErrorUnexpectedToken = 30246;
inline constexpr int32_t kQVNErrorCreateTableBlank = 30249;
inline constexpr int32_t kQVNErrorDropTableBlank = 30251;
inline constexpr int32_t kQVNErrorTruncateBlank = 30490;
inline constexpr int32_t kQVNErrorAlterTableBlank = 30261;
inline constexpr int32_t kQVNErrorRenameTableBlank = 30354;
inline constexpr int32_t kQVNErrorCreateIfNot = 30486;
inline constexpr int32_t kQVNErrorCreateIfExists = 30487;
inline constexpr int32_t kQVNErrorDropIfExists = 30485;
inline constexpr int32_t kQVNErrorRenameColumnTo = 30352;
inline constexpr int32_t kQVNErrorRenameTableTo = 30355;
inline constexpr int32_t kQVNErrorAlterActionWord = 30252;
inline constexpr int32_t kQVNErrorAlterActionToken = 30253;
inline constexpr int32_t kQVNErrorTableExists = 30247;
inline constexpr int32_t kQVNErrorCreatingTable = 30248;
inline constexpr int32_t kQVNErrorDroppingTable = 30250;
inline constexpr int32_t kQVNErrorTruncatingTable = 30491;
inline constexpr int32_t kQVNErrorAlterFieldExists = 30351;
inline constexpr int32_t kQVNErrorAlterFieldNotFound = 30259;
inline constexpr int32_t kQVNErrorRestructure = 30347;
inline constexpr int32_t kQVNErrorAlteringTable = 30265;
// Emptying a table is a structure operation a transaction cannot undo.
inline constexpr int32_t kQVNErrorEmptyTableInTransaction = 20180;

// The session a statement's query names; 20002 when there is none, also
// before the component layer has started.
TQVNSession* QuerySession(TQVNSQLQueryContext* Query);

enum TAlterType : uint8_t { atAdd = 0, atDrop = 1, atModify = 2, atRenameColumn = 3, atRenameTable = 4 };

// The table component a statement acts through, with the temporary database
// component of a table named in another file; both freed together.
struct TQVNDDLTarget {
    TQVNDDLTarget();
    TQVNDDLTarget(const TQVNDDLTarget&) = delete;
    TQVNDDLTarget& operator=(const TQVNDDLTarget&) = delete;
    ~TQVNDDLTarget();

    // Sets up the table component for TableName in the query's database, or
    // in a temporary silent database component (named DatabasePrefix and a
    // new GUID) over the file DatabaseFileName opened with password. A table
    // of the query's database comes from Kept when a component of it is kept
    // there.
    void Prepare(TQVNSQLQueryContext* Query, const std::string& DatabasePrefix, const std::string& DatabaseFileName,
                 const std::string& TableName, const std::string& Password, bool InMemory,
                 TQVNKeptTables* Kept = nullptr);

    std::unique_ptr<TQVNDatabase> Database;
    std::unique_ptr<TQVNTable> Table;
};

class TQVNDDLTableManipulation : public TQVNSQLCommand {
public:
    TQVNDDLTableManipulation(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    ~TQVNDDLTableManipulation() override;

    // A token after the current one is refused.
    void Parse() override;

    std::string Password;
    std::string DatabaseName;
    std::string TableName;
    std::string TableAlias;
    TSQLFieldDefs SQLFieldDefs;
    TQVNIndexClauses Indexes;

protected:
    void ParseTableReference();
    // "( definition {, definition} )": columns into SQLFieldDefs, key and
    // index clauses into Indexes; ends on the closing parenthesis.
    void ParseDefinitionList();
    // With column definitions, the table component's advanced field
    // definitions are the parsed columns.
    void OpenTarget(TQVNSQLQueryContext* Query, bool WithColumnDefinitions, TQVNDDLTarget& Target);
    // The table component's index definitions become Indexes.
    void BuildIndexDefs(TQVNTable& Table);
    // Whether the query's session holds a transaction.
    bool InTransaction(TQVNDDLTarget& Target);
    [[noreturn]] void RaiseUnexpectedToken() const;

private:
    void NextTokenRequired();
    int64_t ParseInteger();
    void ParseColumn(TSQLFieldDef& Def);
    void ParseType(TSQLFieldDef& Def);
    void ParseAutoincOptions(TSQLFieldDef& Def);
    void ParseDefault(TSQLFieldDef& Def, bool& DefaultFromExpression);
    void ParseLimit(TQVNVariant& Value);
    void ParseTablePrimaryKey();
    void ParseTableIndex();
    void ParseIndexColumns(TQVNIndexClause& Clause);
    void AddColumnIndex(const TSQLFieldDef& Def, bool Primary);
    void ExpectAttributeEnd();
    void ExpectDefinitionEnd();
};

class TQVNDDLCreateTable : public TQVNDDLTableManipulation {
public:
    TQVNDDLCreateTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;

    bool FCreateIfNotExists = false;
};

class TQVNDDLDropTable : public TQVNDDLTableManipulation {
public:
    TQVNDDLDropTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;
};

class TQVNDDLTruncateTable : public TQVNDDLTableManipulation {
public:
    TQVNDDLTruncateTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;
};

class TQVNDDLAlterTable : public TQVNDDLTableManipulation {
public:
    TQVNDDLAlterTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;

    TAlterType AlterType = atAdd;
    TQVNNameList DropColumnNamesList;
    TQVNNameList RenameColumnOldNamesList;
    TQVNNameList RenameColumnNewNamesList;
    std::string NewTableName;

protected:
    // Parses nothing: RENAME TABLE has its own grammar.
    struct TNoParse {};
    TQVNDDLAlterTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query, TNoParse);

private:
    void ParseDropList();
    void Alter(TQVNDDLTarget& Target);
};

// RENAME [TABLE] t TO u: runs as ALTER TABLE t RENAME TO u.
class TQVNDDLRenameTable : public TQVNDDLAlterTable {
public:
    TQVNDDLRenameTable(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
};
