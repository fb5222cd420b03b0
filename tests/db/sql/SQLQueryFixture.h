#pragma once
// A query context for statement tests: the names and settings a query
// component would hand the processor, held as plain fields.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/foundation/QVNException.h"
#include "db/sql/QVNSQLQueryContext.h"
#include "db/sql/QVNSQLUnion.h"

namespace sqltest {

class TestQueryContext : public TQVNSQLQueryContext {
public:
    const std::string& GetSessionName() const override { return SessionName; }
    const std::string& GetDatabaseName() const override { return DatabaseName; }
    bool GetInMemory() const override { return InMemory; }
    bool HasDatabaseComponent() const override { return true; }
    bool GetMultiUser() const override { return false; }
    bool GetDisableTempFiles() const override { return false; }
    bool GetSilentMode() const override { return SilentMode; }
    void SetSilentMode(bool silentMode) override { SilentMode = silentMode; }
    const platform::Params* GetParamList() const override { return nullptr; }

    std::string SessionName = "Default";
    std::string DatabaseName = "TESTDB";
    bool InMemory = false;
    bool SilentMode = false;
};

struct Failure {
    int32_t Code = 0;
    std::string Message;  // without the native-error suffix
};

inline Failure FailureOf(const EQVNException& e) {
    const std::string message = e.Message();
    return {e.NativeError, message.substr(0, message.find(" - Native error"))};
}

// One query parsed the way the processor parses it, with the lexer kept for
// as long as the statement lives.
struct ParsedQuery {
    std::unique_ptr<TQVNLexer> Lexer;
    std::unique_ptr<TQVNSQLUnion> Query;

    TQVNSQLSelect& Select() const { return *Query->FRootNode->SelectCommand; }
};

inline ParsedQuery Parse(TQVNSQLQueryContext& context, const std::string& sql, const TQVNSQLParams* params = nullptr) {
    ParsedQuery parsed;
    parsed.Lexer = std::make_unique<TQVNLexer>(AnsiToSQLText(sql), params, false);
    EXPECT_TRUE(parsed.Lexer->GetNextCommand()) << sql;
    parsed.Query = std::make_unique<TQVNSQLUnion>(parsed.Lexer.get(), &context);
    return parsed;
}

}  // namespace sqltest
