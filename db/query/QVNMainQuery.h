#pragma once
// The query component: an SQL text with named parameters, run by the engine's
// SQL processor. A statement with a result opens as a dataset over the
// processor's result cursor; any other runs through ExecSQL. Parameters can
// follow the current record of a master dataset.
// Thread safety: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/components/QVNMainDataSet.h"
#include "db/sql/QVNSQLQueryContext.h"
#include "platform/data/DataLink.h"
#include "platform/data/Params.h"

class TQVNQuery;
class TQVNSQLProcessor;

// The query's link to its master's data source.
class TQVNQueryDataLink : public platform::DetailDataLink {
public:
    explicit TQVNQueryDataLink(TQVNQuery* Query) : FQuery(Query) {}
    platform::DataSet* DetailDataSet() const override;

protected:
    void ActiveChanged() override;
    void RecordChanged(const platform::Field* Field) override;
    void CheckBrowseMode() override;

private:
    TQVNQuery* FQuery;
};

class TQVNQuery : public TQVNDataSet, public TQVNSQLQueryContext {
public:
    explicit TQVNQuery(platform::Component* AOwner);
    // Disconnects quietly; call Disconnect first to see a failing close.
    ~TQVNQuery() override;

    bool ClosesBeforeOtherDataSets() const override { return true; }

    // ---- statement ----
    void Prepare();
    void UnPrepare();
    // Runs a statement without a result; the query must be closed. Every
    // failure is an engine error.
    void ExecSQL();
    platform::Param& ParamByName(std::string_view Value) { return FParams->ParamByName(Value); }

    // ---- properties ----
    // The text as lines; SetSQL does nothing for the same text, otherwise it
    // disconnects and replaces the lines (the text-changed step runs once).
    const std::vector<std::string>& SQL() const;
    void SetSQL(const std::vector<std::string>& Lines);
    // One text; split into lines at line breaks.
    void SetSQLText(const std::string& AText);
    std::string SQLText() const;
    platform::Params& Params() { return *FParams; }
    const platform::Params& Params() const { return *FParams; }
    // Takes the values of parameters with the same names.
    void SetParams(const platform::Params& Value) { FParams->AssignValues(Value); }
    int32_t ParamCount() const { return FParams->Count(); }
    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool Value);
    TQVNSQLProcessor* StmtHandle() const { return FStmtHandle.get(); }
    // The text as the parameter parser gives it back.
    const std::string& Text() const { return FTextIsJoined ? FJoinedSQL : FText; }
    // While prepared, the statement's count cut to 32 bits; else the count
    // saved when the statement was freed (-1 when there is none).
    int32_t RowsAffected() const;
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool Value) { FParamCheck = Value; }
    // A byte form of the SQL kept by the application; the query only frees it
    // when the text changes.
    const std::vector<uint8_t>* SQLBinary() const { return FSQLBinary.get(); }
    void SetSQLBinary(std::vector<uint8_t> Bytes);

    // ---- master-detail ----
    platform::DataSource* GetDataSource() const override;
    // Raises "Circular datalinks are not allowed" for a source that leads
    // back to this query.
    void SetDataSource(platform::DataSource* Value);
    void GetDetailLinkFields(std::vector<platform::Field*>& MasterFields, std::vector<platform::Field*>& DetailFields);

    // A read-only query runs its statement again; a live one re-reads
    // through its cursor.
    void Refresh();

    // ---- provider support ----
    void PSExecute() { ExecSQL(); }
    platform::Params* PSGetParams() { return FParams; }
    void PSSetCommandText(const std::string& AText);
    void PSSetParams(const platform::Params& AParams);

    // ---- the query context the processor reads ----
    const std::string& GetSessionName() const override;
    const std::string& GetDatabaseName() const override { return DatabaseName(); }
    bool GetInMemory() const override { return InMemory(); }
    bool HasDatabaseComponent() const override { return Database() != nullptr; }
    bool GetMultiUser() const override;
    bool GetDisableTempFiles() const override;
    bool GetSilentMode() const override;
    void SetSilentMode(bool SilentMode) override;
    const platform::Params* GetParamList() const override { return FParams; }

    void Disconnect() override;
    // Opening runs the statement: its callers see only engine errors.
    void SetActive(bool Value) override;

protected:
    void SetDBFlag(int32_t Flag, bool Value) override;
    // A run whose result table is the last run's, refilled, takes the field
    // lists the last open derived instead of deriving them again.
    TQVNCursor* CreateHandle() override;
    // A result the statement reads in place is a base table it holds open:
    // closed, the query shows it no more, and the statement lets it go.
    void DestroyHandle() override;
    void InternalOpenComplete() override { CompleteOpenDefinitions(); }
    // Makes the processor that holds the statement text; a failure leaves
    // the query without one.
    virtual void CreateStatementHandle(std::u16string ASQLText);
    void ReleaseStatementHandle() noexcept;

private:
    friend class TQVNQueryDataLink;
    void ChangePrepared(bool Value);
    TQVNCursor* RunStatement(bool WantCursor);
    TQVNCursor* BindParamsAndRun(bool WantCursor);
    void BindParams();
    void TakeMasterParams();
    void MasterChanged();
    void SQLTextChanged();
    // Lines replacing the text: the text-changed step runs once. FromText:
    // split from a text, so no line holds a break.
    void TakeSQL(std::vector<std::string>&& Lines, bool FromText);
    // The lines joined, each ended by CR LF, into FJoinedSQL.
    void JoinSQL();

    // In declared order.
    std::unique_ptr<TQVNSQLProcessor> FStmtHandle;
    // The lines; a text set whole keeps only its joined form, and the lines
    // are split from it when asked for (FSQLLinesDue).
    mutable std::vector<std::string> FSQL;
    mutable bool FSQLLinesDue = true;
    // No line holds a break (they were split from a text): two texts give
    // the same lines exactly when they give the same joined text.
    bool FLinesFromText = true;
    // FSQL joined: what the statement and the parameter parser are given.
    std::string FJoinedSQL;
    bool FPrepared = false;
    // Held in place, as is the data link below: every query has both, and a
    // statement's query is made and destroyed with it. Reached through
    // FParams.
    platform::Params FParamList{this};
    platform::Params* const FParams = &FParamList;
    // The parameter parser's text; a text it leaves as it is (no marker, or
    // no parsing) is FJoinedSQL itself, not kept twice (FTextIsJoined).
    std::string FText;
    bool FTextIsJoined = true;
    TQVNQueryDataLink FDataLink{this};
    int32_t FRowsAffected = -1;
    bool FRequestLive = false;
    std::unique_ptr<std::vector<uint8_t>> FSQLBinary;
    bool FParamCheck = true;
    bool FCheckRowsAffected = false;
    // A close that keeps the field lists for the next open is under way.
    bool FClosingKept = false;
    // The cursor the last open read its field lists through.
    TQVNCursor* FListsCursor = nullptr;
};
