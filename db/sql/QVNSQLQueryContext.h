#pragma once
// What the SQL processor and its statements read of the query they run for:
// where its tables live, the settings of its database component and its
// parameter list. The query component implements it; engine tests implement
// it over a local session.
#include <string>

namespace platform {
class Params;
}

class TQVNKeptTables;

class TQVNSQLQueryContext {
public:
    TQVNSQLQueryContext() = default;
    TQVNSQLQueryContext(const TQVNSQLQueryContext&) = delete;
    TQVNSQLQueryContext& operator=(const TQVNSQLQueryContext&) = delete;
    virtual ~TQVNSQLQueryContext() = default;

    // Read several times a run: given in place, not copied.
    virtual const std::string& GetSessionName() const = 0;
    virtual const std::string& GetDatabaseName() const = 0;
    // The query's tables live in memory ("MEMORY") rather than in its database.
    virtual bool GetInMemory() const = 0;

    // Settings of the query's database component; false when it has none.
    virtual bool HasDatabaseComponent() const = 0;
    virtual bool GetMultiUser() const = 0;
    virtual bool GetDisableTempFiles() const = 0;
    virtual bool GetSilentMode() const = 0;
    // Copies into a table are made without dialogs: the caller forces the
    // silent mode on and restores it.
    virtual void SetSilentMode(bool SilentMode) = 0;

    // The query's own parameters; null when it has none.
    virtual const platform::Params* GetParamList() const = 0;

    // Where the base tables of the statement being run go when it is done
    // with them, for its next runs; null outside a run.
    TQVNKeptTables* KeptTables() const { return FKeptTables; }
    void SetKeptTables(TQVNKeptTables* Value) { FKeptTables = Value; }

private:
    TQVNKeptTables* FKeptTables = nullptr;
};
