#pragma once
// START TRANSACTION, COMMIT [FLUSH] and ROLLBACK: the script's control of the
// transaction of the database its query is attached to.
#include <cstdint>

#include "db/sql/QVNSQLCommand.h"

inline constexpr int32_t kQVNErrorStartEnd = 30459;
inline constexpr int32_t kQVNErrorStartTransactionWord = 30460;

class TQVNDatabase;

class TQVNSQLTransactionCommand : public TQVNSQLCommand {
public:
    using TQVNSQLCommand::TQVNSQLCommand;

protected:
    // Runs step on the query's database component, held open for it.
    template <class F>
    void OnDatabase(TQVNSQLQueryContext* query, F&& step);
};

class TQVNSQLStartTransaction : public TQVNSQLTransactionCommand {
public:
    TQVNSQLStartTransaction(TQVNLexer* lexer, TQVNSQLQueryContext* query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* query, bool isRoot, bool requestLive, bool& readOnly, TQVNAO* parentQueryAO,
                 TQVNCursor* parentCursor) override;
};

class TQVNSQLCommit : public TQVNSQLTransactionCommand {
public:
    TQVNSQLCommit(TQVNLexer* lexer, TQVNSQLQueryContext* query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* query, bool isRoot, bool requestLive, bool& readOnly, TQVNAO* parentQueryAO,
                 TQVNCursor* parentCursor) override;

    bool FFlush = false;
};

class TQVNSQLRollback : public TQVNSQLTransactionCommand {
public:
    TQVNSQLRollback(TQVNLexer* lexer, TQVNSQLQueryContext* query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* query, bool isRoot, bool requestLive, bool& readOnly, TQVNAO* parentQueryAO,
                 TQVNCursor* parentCursor) override;
};
