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
    void OnDatabase(TQVNSQLQueryContext* Query, F&& Step);
};

class TQVNSQLStartTransaction : public TQVNSQLTransactionCommand {
public:
    TQVNSQLStartTransaction(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;
};

class TQVNSQLCommit : public TQVNSQLTransactionCommand {
public:
    TQVNSQLCommit(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;

    bool FFlush = false;
};

class TQVNSQLRollback : public TQVNSQLTransactionCommand {
public:
    TQVNSQLRollback(TQVNLexer* Lexer, TQVNSQLQueryContext* Query);
    void Parse() override;
    void ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool RequestLive, bool& ReadOnly, TQVNAO* ParentQueryAO,
                 TQVNCursor* ParentCursor) override;
};
