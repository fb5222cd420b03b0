#include "db/query/QVNMainQuery.h"

#include <algorithm>
#include <utility>

#include "db/components/QVNLocalEngine.h"
#include "db/components/QVNMainSession.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNTypes.h"
#include "db/query/QVNLocalSQLProcessor.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"

namespace {

constexpr const char* kNoSQLStatement = "No SQL statement available";

// A colon inside a quoted identifier is no parameter marker: it is hidden
// from the parameter parser under this stand-in and put back afterwards.
constexpr std::string_view kQuotedColon = "\":\"";
constexpr std::string_view kCutColon = "\"<cut colon>\"";

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To) {
    size_t at = 0;
    while ((at = Text.find(From, at)) != std::string::npos) {
        Text.replace(at, From.size(), To);
        at += To.size();
    }
    return Text;
}

// The parser's text for one with a quoted colon. A stand-in the text holds
// itself would come back as a colon: one it does not hold is taken. Out of
// line, so that the common text's path stays as short as it was.
[[gnu::noinline]] std::string ParseHidingQuotedColons(platform::Params& List, const std::string& Text) {
    std::string cut(kCutColon);
    for (int n = 1; Text.find(cut) != std::string::npos; ++n) cut = "\"<cut colon " + std::to_string(n) + ">\"";
    return ReplaceAll(List.ParseSQL(ReplaceAll(Text, kQuotedColon, cut), true), cut, kQuotedColon);
}

// Calls Line with each line of Text, without its break (CR LF, a lone CR or
// LF); a last line without a break is a line, an empty text has none.
template <typename TakeLine>
void ForEachLine(std::string_view Text, TakeLine&& Line) {
    // Each break character is searched for on its own (a byte search each,
    // and again only once passed): most texts are one line.
    size_t nextCR = Text.find('\r');
    size_t nextLF = Text.find('\n');
    size_t start = 0;
    while (start < Text.size()) {
        if (nextCR < start) nextCR = Text.find('\r', start);
        if (nextLF < start) nextLF = Text.find('\n', start);
        const size_t end = std::min(std::min(nextCR, nextLF), Text.size());
        Line(Text.substr(start, end - start));
        start = end + 1;
        if (end < Text.size() && Text[end] == '\r' && start < Text.size() && Text[start] == '\n') ++start;
    }
}

std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> lines;
    ForEachLine(Text, [&lines](std::string_view Line) { lines.emplace_back(Line); });
    return lines;
}

// The text as its lines joined, each ended by CR LF: every break (CR LF, a
// lone CR or LF) becomes CR LF, and a last line without one gets it. The
// lines hold no break, so two texts give the same lines exactly when they
// give the same joined text.
std::string JoinedLines(std::string_view Text) {
    std::string joined;
    joined.reserve(Text.size() + 2);
    ForEachLine(Text, [&joined](std::string_view Line) {
        joined.append(Line);
        joined += "\r\n";
    });
    return joined;
}

}  // namespace

// ---- data link ----

platform::DataSet* TQVNQueryDataLink::DetailDataSet() const { return FQuery; }

void TQVNQueryDataLink::ActiveChanged() {
    if (FQuery->Active()) FQuery->MasterChanged();
}

void TQVNQueryDataLink::RecordChanged(const platform::Field* Field) {
    if (Field == nullptr && FQuery->Active()) FQuery->MasterChanged();
}

void TQVNQueryDataLink::CheckBrowseMode() {
    if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---- life ----

TQVNQuery::TQVNQuery(platform::Component* AOwner)
    : TQVNDataSet(AOwner) {}

TQVNQuery::~TQVNQuery() {
    Destroying();
    try {
        Disconnect();
    } catch (...) {
        // A close that fails here has no caller to tell; the statement and
        // its cursor still go below.
    }
    SetHandle(nullptr);
    SetExternalHandle(nullptr);
    ReleaseStatementHandle();
    FPrepared = false;
    // FDataLink, a member, leaves its master's source before the base
    // dataset's teardown runs.
    FSQLBinary.reset();
}

void TQVNQuery::Disconnect() {
    // A closed query holding no statement, cursor or database has nothing to
    // let go; a new text disconnects twice.
    if (State() == platform::dsInactive && FStmtHandle == nullptr && !FPrepared && Handle() == nullptr &&
        ExternalHandle() == nullptr && DBFlags() == 0)
        return;
    Close();
    UnPrepare();
}

// ---- statement life cycle ----

void TQVNQuery::JoinSQL() {
    size_t size = 0;
    for (const std::string& line : FSQL) size += line.size() + 2;
    FJoinedSQL.clear();
    FJoinedSQL.reserve(size);
    for (const std::string& line : FSQL) {
        FJoinedSQL += line;
        FJoinedSQL += "\r\n";
    }
}

const std::vector<std::string>& TQVNQuery::SQL() const {
    if (FSQLLinesDue) {
        FSQL = SplitLines(FJoinedSQL);
        FSQLLinesDue = false;
    }
    return FSQL;
}

std::string TQVNQuery::SQLText() const { return FJoinedSQL; }

void TQVNQuery::ChangePrepared(bool Value) {
    if (Handle() != nullptr) {
        if (Value) throw EQVNException(30141, "Cannot perform this operation on an open dataset");
        // The statement owns its cursor: only the references go.
        SetHandle(nullptr);
        SetExternalHandle(nullptr);
    }
    if (Value == FPrepared) return;
    if (Value) {
        FRowsAffected = -1;
        FCheckRowsAffected = true;
        if (FJoinedSQL.size() < 2) throw EQVNException(30142, kNoSQLStatement);
        CreateStatementHandle(AnsiToSQLText(FJoinedSQL));
    } else {
        if (FCheckRowsAffected) FRowsAffected = RowsAffected();
        ReleaseStatementHandle();
    }
    FPrepared = Value;
}

void TQVNQuery::CreateStatementHandle(std::u16string ASQLText) {
    FStmtHandle = std::make_unique<TQVNLocalSQLProcessor>(this);
    try {
        FStmtHandle->SetRequestLive(FRequestLive);
        FStmtHandle->SetInMemory(InMemory());
        FStmtHandle->PrepareStatement(std::move(ASQLText));
    } catch (...) {
        FStmtHandle.reset();
        throw;
    }
}

void TQVNQuery::ReleaseStatementHandle() noexcept { FStmtHandle.reset(); }

void TQVNQuery::Prepare() {
    SetDBFlag(kDBFlagPrepared, true);
    ChangePrepared(true);
}

void TQVNQuery::UnPrepare() {
    // Freeing the statement frees its cursor: an open query is closed first,
    // never left reading a freed cursor.
    Close();
    ChangePrepared(false);
    SetDBFlag(kDBFlagPrepared, false);
}

void TQVNQuery::SetPrepared(bool Value) {
    if (Value)
        Prepare();
    else
        UnPrepare();
}

void TQVNQuery::SetDBFlag(int32_t Flag, bool Value) {
    if (!Value) {
        const uint16_t others = static_cast<uint16_t>(
            DBFlags() & ~((Flag >= 0 && Flag <= 15) ? (1u << Flag) : 0u));
        if (others == 0) ChangePrepared(false);
    }
    TQVNDataSet::SetDBFlag(Flag, Value);
}

TQVNCursor* TQVNQuery::CreateHandle() {
    TQVNDatabase* database = Database();
    const bool silentMode = database != nullptr && database->SilentMode();
    if (database != nullptr) database->SetSilentMode(true);
    TQVNCursor* cursor = nullptr;
    std::shared_ptr<const void> made;
    try {
        if (ExternalHandle() != nullptr) {
            cursor = ExternalHandle();
        } else {
            cursor = RunStatement(true);
            if (cursor != nullptr) made = FStmtHandle->ResultMade();
        }
    } catch (...) {
        if (database != nullptr) database->SetSilentMode(silentMode);
        throw;
    }
    if (database != nullptr) database->SetSilentMode(silentMode);
    SetHandle(cursor);
    // A result made as the last one shows its columns through the same
    // cursor (see TQVNSQLProcessor::ResultMade), whose lists the last open
    // read: they stand as read.
    TakeKeptDefinitions(made, made != nullptr && cursor == FListsCursor);
    FListsCursor = cursor;
    NoteOpenDefinitions(std::move(made));
    return cursor;
}

void TQVNQuery::DestroyHandle() {
    TQVNDataSet::DestroyHandle();
    if (FStmtHandle != nullptr) FStmtHandle->ResultClosed();
}

void TQVNQuery::SetActive(bool Value) {
    if (Value) {
        WithEngineErrors([&] {
            if (FStmtHandle == nullptr || Active()) {
                TQVNDataSet::SetActive(true);
                return;
            }
            FStmtHandle->TakeBackIdleTables();
            // A failed open may have let the statement go with its tables.
            const auto leave = [this](bool Opened) {
                if (FStmtHandle != nullptr) FStmtHandle->LeaveTablesIdle(Opened);
            };
            try {
                TQVNDataSet::SetActive(true);
            } catch (...) {
                leave(false);
                throw;
            }
            leave(true);
        });
    } else if (State() == platform::dsInactive) {
        // Closed already (a disconnect closes before it unprepares): there
        // is nothing to close and no list to keep.
    } else if (KeepsDefinitions() && !FClosingKept) {
        FClosingKept = true;
        RunWithFinish([&] { CloseKeepingDefinitions(); }, [this] { FClosingKept = false; });
    } else {
        TQVNDataSet::SetActive(false);
    }
}

void TQVNQuery::ExecSQL() {
    WithEngineErrors([&] {
        CheckInactive();
        SetDBFlag(kDBFlagExecuting, true);
        RunWithFinish([&] { RunStatement(false); }, [this] { SetDBFlag(kDBFlagExecuting, false); });
    });
}

TQVNCursor* TQVNQuery::RunStatement(bool WantCursor) {
    if (FJoinedSQL.empty()) throw EQVNException(20034, kNoSQLStatement);
    ChangePrepared(true);
    if (FDataLink.GetDataSource() != nullptr) TakeMasterParams();
    TQVNCursor* cursor = BindParamsAndRun(WantCursor);
    FCheckRowsAffected = cursor == nullptr;
    return cursor;
}

namespace {

// Whether a parameter's name converts to Converted; ASCII, the usual case,
// is compared without converting.
bool SameParamName(const std::string& Name, const std::u16string& Converted) {
    if (Name.size() == Converted.size() &&
        std::all_of(Name.begin(), Name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::equal(Name.begin(), Name.end(), Converted.begin(),
                          [](char a, char16_t b) { return static_cast<char16_t>(a) == b; });
    return platform::Cp932ToUtf16(Name) == Converted;
}

}  // namespace

void TQVNQuery::BindParams() {
    TQVNSQLParams& target = FStmtHandle->SQLParams();
    // The last run's list serves again, each entry emptied to a fresh one's
    // state, where it holds as many parameters under the same names.
    const bool again = target.Count() == FParams->Count() && [&] {
        for (int i = 0; i < FParams->Count(); ++i)
            if (!SameParamName(FParams->Items(i).Name(), target.Items(i)->Name)) return false;
        return true;
    }();
    if (!again) target.Clear();
    for (int i = 0; i < FParams->Count(); ++i) {
        const platform::Param& source = FParams->Items(i);
        TQVNSQLParam* entry = nullptr;
        if (again) {
            entry = target.Items(i);
            entry->Clear();
        } else {
            entry = target.AddCreated();
            entry->Name = platform::Cp932ToUtf16(source.Name());
        }
        TQVNSQLParam& param = *entry;
        const platform::TFieldType type = source.DataType();
        if (type != platform::ftUnknown) {
            const TQVNBaseFieldType baseType =
                AdvancedFieldTypeToBaseFieldType(FieldTypeToAdvancedFieldType(type));
            // A null keeps the parameter's type, so the statement sees a
            // typed NULL rather than an empty value.
            param.SetNull();
            if (source.IsNull()) param.SetDataType(baseType);
        }
        if (source.IsNull()) continue;
        switch (type) {
            case platform::ftUnknown: break;
            case platform::ftTime: param.SetAsTTime(source.AsDateTime()); break;
            case platform::ftBlob:
            case platform::ftGraphic: {
                const std::string bytes = source.AsBytes();
                param.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
                break;
            }
            case platform::ftMemo:
            case platform::ftFmtMemo: {
                const std::string text = source.AsString();
                param.SetData(text.data(), static_cast<int32_t>(text.size()), bftVarchar, true);
                break;
            }
            case platform::ftWideMemo: {
                const std::u16string text = source.AsWideString();
                param.SetData(text.data(), static_cast<int32_t>(text.size() * 2), bftWideVarchar, true);
                break;
            }
            default: param.SetAsVariant(source.Value()); break;
        }
    }
}

TQVNCursor* TQVNQuery::BindParamsAndRun(bool WantCursor) {
    if (FParams->Count() > 0) BindParams();
    if (!WantCursor) {
        FStmtHandle->ExecuteQuery();
        return nullptr;
    }
    TQVNCursor* cursor = FStmtHandle->OpenQuery();
    if (cursor != nullptr) {
        // Re-reading the field definitions keeps the result's column list.
        cursor->FSettingProjection = true;
        SetExternalHandle(cursor);
    }
    bool readOnly = FStmtHandle->ReadOnly();
    if (Database() != nullptr) readOnly = readOnly || Database()->ReadOnly();
    SetReadOnly(readOnly);
    return cursor;
}

int32_t TQVNQuery::RowsAffected() const {
    if (FStmtHandle != nullptr) return static_cast<int32_t>(FStmtHandle->RowsAffected());
    return FRowsAffected;
}

// ---- SQL text and parameters ----

void TQVNQuery::SetSQL(const std::vector<std::string>& Lines) {
    if (Lines == SQL()) return;
    TakeSQL(std::vector<std::string>(Lines), false);
}

void TQVNQuery::SetSQLText(const std::string& AText) {
    if (!FLinesFromText) {
        // Lines set one by one may hold breaks of their own: they are
        // compared as lines.
        std::vector<std::string> lines = SplitLines(AText);
        if (lines == SQL()) return;
        TakeSQL(std::move(lines), true);
        return;
    }
    std::string joined = JoinedLines(AText);
    if (joined == FJoinedSQL) return;
    Disconnect();
    FJoinedSQL = std::move(joined);
    FSQL.clear();
    FSQLLinesDue = true;
    SQLTextChanged();
}

void TQVNQuery::TakeSQL(std::vector<std::string>&& Lines, bool FromText) {
    Disconnect();
    FSQL = std::move(Lines);
    FSQLLinesDue = false;
    FLinesFromText = FromText;
    JoinSQL();
    SQLTextChanged();
}

void TQVNQuery::SetSQLBinary(std::vector<uint8_t> Bytes) {
    FSQLBinary = std::make_unique<std::vector<uint8_t>>(std::move(Bytes));
}

void TQVNQuery::SQLTextChanged() {
    Disconnect();
    FSQLBinary.reset();
    if (FParamCheck || IsDesignMode()) {
        if (FJoinedSQL.find(':') == std::string::npos) {
            // No marker: the parser's text is the text itself, and the list
            // it would make is empty.
            FTextIsJoined = true;
            FText.clear();
            FParams->Clear();
        } else {
            // Only a text with a quoted colon needs the stand-in.
            const bool quotedColon = FJoinedSQL.find(kQuotedColon) != std::string::npos;
            platform::Params list(this);
            if (quotedColon)
                FText = ParseHidingQuotedColons(list, FJoinedSQL);
            else
                FText = list.ParseSQL(FJoinedSQL, true);
            FTextIsJoined = false;
            list.AssignValues(*FParams);
            FParams->Clear();
            FParams->Assign(list);
        }
    } else {
        FTextIsJoined = true;
        FText.clear();
    }
    DataEvent(platform::dePropertyChange);
}

// ---- master-detail ----

platform::DataSource* TQVNQuery::GetDataSource() const {
    return FDataLink.GetDataSource();
}

void TQVNQuery::SetDataSource(platform::DataSource* Value) {
    if (Value != nullptr && IsLinkedTo(Value)) platform::DatabaseError("Circular datalinks are not allowed", this);
    FDataLink.SetDataSource(Value);
}

void TQVNQuery::GetDetailLinkFields(std::vector<platform::Field*>& MasterFields,
                                    std::vector<platform::Field*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
    platform::DataSource* source = GetDataSource();
    if (source == nullptr || source->GetDataSet() == nullptr) return;
    platform::DataSet* master = source->GetDataSet();
    for (int i = 0; i < FParams->Count(); ++i) {
        const std::string& name = FParams->Items(i).Name();
        platform::Field* masterField = master->FindField(name);
        if (masterField == nullptr) continue;
        MasterFields.push_back(masterField);
        if (platform::Field* detailField = FindField(name)) DetailFields.push_back(detailField);
    }
}

void TQVNQuery::TakeMasterParams() {
    platform::DataSource* source = GetDataSource();
    if (source == nullptr || source->GetDataSet() == nullptr) return;
    platform::DataSet* master = source->GetDataSet();
    master->GetFieldDefs().Update();
    for (int i = 0; i < FParams->Count(); ++i) {
        platform::Param& param = FParams->Items(i);
        if (param.Bound()) continue;
        param.AssignField(master->FieldByName(param.Name()));
        param.SetBound(false);
        if (param.IsNull()) param.SetDataType(platform::ftInteger);
    }
}

void TQVNQuery::MasterChanged() {
    DisableControls();
    try {
        platform::DataSource* source = GetDataSource();
        platform::DataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
        if (master != nullptr && master->Active() && master->State() != platform::dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TQVNQuery::Refresh() {
    if (Active() && ReadOnly()) {
        Close();
        Open();
        return;
    }
    TQVNDataSet::Refresh();
}

// ---- provider support ----

void TQVNQuery::PSSetCommandText(const std::string& AText) {
    if (!AText.empty()) SetSQLText(AText);
}

void TQVNQuery::PSSetParams(const platform::Params& AParams) {
    if (AParams.Count() > 0) FParams->Assign(AParams);
    Close();
}

// ---- query context ----

const std::string& TQVNQuery::GetSessionName() const {
    if (Database() != nullptr) return Database()->Session()->SessionName();
    return SessionName();
}

bool TQVNQuery::GetMultiUser() const { return Database() != nullptr && Database()->MultiUser(); }

bool TQVNQuery::GetDisableTempFiles() const { return Database() != nullptr && Database()->DisableTempFiles(); }

bool TQVNQuery::GetSilentMode() const { return Database() != nullptr && Database()->SilentMode(); }

void TQVNQuery::SetSilentMode(bool SilentMode) {
    if (Database() != nullptr) Database()->SetSilentMode(SilentMode);
}

// ---- the dataset's statement execution ----

int32_t TQVNDataSet::PSExecuteStatement(const std::string& SQL, const platform::Params* Params,
                                        std::unique_ptr<TQVNQuery>* ResultSet) {
    auto query = std::make_unique<TQVNQuery>(nullptr);
    query->SetDatabaseName(DatabaseName());
    query->SetSessionName(SessionName());
    if (InMemory()) query->SetInMemory(true);
    query->SetSQLText(SQL);
    if (Params != nullptr) query->Params().Assign(*Params);
    query->ExecSQL();
    const int32_t result = query->RowsAffected();
    if (ResultSet != nullptr) *ResultSet = std::move(query);
    return result;
}
