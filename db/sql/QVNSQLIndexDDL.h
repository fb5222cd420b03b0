/*
 * Two statement classes share one shape: a constructor taking the lexer and the query context,
 * Parse and ExecSQL overriding the base command, and public fields that describe the index and its
 * table. The create class also carries a uniqueness flag and a list of index fields, while the
 * drop class identifies its index by name alone.
 */
#pragma once
// CREATE [UNIQUE] INDEX and DROP INDEX: add an index to a table or remove
// one, through the table component's own index operations.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sql/QVNSQLColumnDefs.h"
#include "db/sql/QVNSQLCommand.h"

// The codes have gaps (30272 and 30277 are absent) and the last one, 30498, lies far from the
// rest, so none can be derived from another by an offset.
inline constexpr int32_t kQVNErrorCreateIndexKeyword = 30267;
inline constexpr int32_t kQVNErrorCreateIndexKeywordWord = 30268;
inline constexpr int32_t kQVNErrorCreateIndexName = 30269;
inline constexpr int32_t kQVNErrorCreateIndexOn = 30270;
inline constexpr int32_t kQVNErrorCreateIndexOnWord = 30271;
inline constexpr int32_t kQVNErrorCreateIndexColumns = 30273;
inline constexpr int32_t kQVNErrorCreateIndexField = 30274;
inline constexpr int32_t kQVNErrorCreateIndexPassword = 30275;
inline constexpr int32_t kQVNErrorCreateIndexItemEnd = 30276;
inline constexpr int32_t kQVNErrorDropIndexEnd = 30278;
inline constexpr int32_t kQVNErrorDropIndexNameEnd = 30281;
inline constexpr int32_t kQVNErrorDropIndexPassword = 30282;
inline constexpr int32_t kQVNErrorDropIndexTable = 30498;

class TQVNDDLCreateIndex : public TQVNSQLCommand {
public:
    TQVNDDLCreateIndex(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;

    // A new command describes a non-unique index until this is set.
    bool Unique = false;
    std::string IndexName;
    std::string DatabaseFileName;
    std::string TableName;
    std::string TableAlias;
    std::string Password;
    bool InMemory = false;
    // Starts empty and keeps its entries in the order they are added.
    std::vector<TQVNIndexField> QVNIndexFields;

private:
    void ParseItems();
};

class TQVNDDLDropIndex : public TQVNSQLCommand {
public:
    TQVNDDLDropIndex(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;

    std::string IndexName;
    std::string DatabaseFileName;
    std::string TableName;
    std::string TableAlias;
    std::string Password;
    bool InMemory = false;
};
