#pragma once
// The engine's dataset component: the platform's record-buffer dataset
// served by one engine cursor (its Handle). It finds its database component
// through a session, keeps the database attached while any of its uses
// (flags) is on, lays out record buffers and 7-byte bookmarks over the
// cursor's record layout, edits through the cursor with a copy of the record
// as it was, and hands out BLOB fields as streams. The table and the query
// components derive from it.
// Thread safety: one thread at a time.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/QVNMainDefs.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNStreams.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/foundation/QVNVariant.h"
#include "platform/data/DataSet.h"
#include "platform/data/Variant.h"

namespace platform {
class Params;
}

class TQVNDatabase;
class TQVNSession;
class TQVNAO;
struct TQVNCursorFieldLists;
class TQVNLocalCursor;
class TQVNQuery;

// Exceptions that an event handler raised where no caller can take them
// (a record-filter event, the field-change notice of a closing BLOB stream,
// the dataset's open and close callbacks) go to the application's handler.
// Without one installed the text goes to the standard error stream.
using TQVNApplicationExceptionHandler = std::function<void(std::exception_ptr)>;
void SetQVNApplicationExceptionHandler(TQVNApplicationExceptionHandler Handler);
void QVNHandleApplicationException(std::exception_ptr Error) noexcept;

// Database-use flags (bit numbers of the dataset's flag word).
enum : int32_t {
    kDBFlagOpen = 0,
    kDBFlagPrepared = 1,
    kDBFlagExecuting = 2,
    kDBFlagStructure = 3,
    kDBFlagFieldDefs = 4,
    kDBFlagIndexDefs = 5,
    kDBFlagProviderTransaction = 10,
    kDBFlagRepairing = 11,
};

// What a provider's resolver asks of the update-record event.
enum TQVNUpdateKind { ukModify, ukInsert, ukDelete };
enum TQVNUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
class TQVNDataSet;
using TQVNUpdateRecordEvent = std::function<void(TQVNDataSet& dataSet, TQVNUpdateKind kind, TQVNUpdateAction& action)>;

class TQVNBLOBStream;

class TQVNDataSet : public platform::DataSet {
public:
    explicit TQVNDataSet(platform::Component* AOwner);
    // Closes quietly; a descendant that must see a failing close closes first.
    ~TQVNDataSet() override;

    // Closes and hands the database back; its database calls this when it closes.
    virtual void Disconnect();
    // True for a dataset whose rows may stand on tables other datasets of
    // its database hold (a query's result): the database closes it first.
    virtual bool ClosesBeforeOtherDataSets() const { return false; }

protected:
    // Database-use flags: the database is attached on the first bit and
    // handed back when the last one clears (bits above 15 are ignored).
    virtual void SetDBFlag(int32_t Flag, bool Value);
    // The cursor to open; nil here.
    virtual TQVNCursor* CreateHandle();
    // Frees the cursor unless it came from outside.
    virtual void DestroyHandle();
    // Last step of a successful open.
    virtual void InternalOpenComplete() {}

public:
    // ---- properties ----
    std::string CurrentVersion() const { return "7.30 "; }
    void SetCurrentVersion(const std::string& Value) { FCurrentVersion = Value; }
    TQVNCursor* Handle() const { return FHandle; }
    TQVNDatabase* Database() const { return FDatabase; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool StoreDefs() const { return FStoreDefs; }
    void SetStoreDefs(bool Value) { FStoreDefs = Value; }
    int32_t KeySize() const { return FKeySize; }
    uint16_t DBFlags() const { return FDBFlags; }
    // The attached database's session, else the one named SessionName, else
    // the default session.
    TQVNSession* DBSession() const;
    void SetIndexDefs(const platform::IndexDefs& Value) { GetIndexDefs().Assign(Value); }
    // The field definitions the last open derived, for change; a copy an
    // open left for the restructure definitions to take is taken first.
    TQVNAdvFieldDefs& AdvFieldDefs() const {
        TakeRestructureCopy();
        return FAdvFieldDefs;
    }
    // The same definitions only read: the restructure copy can wait.
    const TQVNAdvFieldDefs& ReadAdvFieldDefs() const { return FAdvFieldDefs; }
    TQVNAdvIndexDefs& AdvIndexDefs() const { return FAdvIndexDefs; }
    // As the last open derived the field definitions, unless changed here since.
    TQVNAdvFieldDefs& RestructureFieldDefs() const {
        TakeRestructureCopy();
        return FRestructureFieldDefs;
    }
    TQVNAdvIndexDefs& RestructureIndexDefs() const { return FRestructureIndexDefs; }
    // The stored record the dataset shows: an index orders its equal keys
    // by it.
    TQVNPageItemID ActiveRecordID() const { return ReadRecordID(ActiveBuffer()); }
    // The engine field definitions the open shows; copied from the cursor
    // when first asked for (see FFieldDefsCopyDue).
    TQVNFieldDefs& QVNFieldDefs() {
        TakeFieldDefsCopy();
        return FQVNFieldDefs;
    }
    TQVNIndexDefs& QVNIndexDefs() { return FQVNIndexDefs; }
    TQVNConstraintDefs& QVNConstraintDefs() { return FQVNConstraintDefs; }
    bool IgnoreDesignMode() const { return FIgnoreDesignMode; }
    void SetIgnoreDesignMode(bool Value) { FIgnoreDesignMode = Value; }
    TQVNUpdateRecordEvent OnUpdateRecord;

    // ---- database ----
    TQVNDatabase* OpenDatabase();
    void CloseDatabase(TQVNDatabase* ADatabase);
    void GetDatabaseNameList(std::vector<std::string>& List);

    // ---- platform overrides ----
    void SetActive(bool Value) override;
    bool CanModify() const override;
    int RecordCount() override;
    int RecNo() override;
    void SetRecNo(int Value) override;
    int CompareBookmarks(const platform::TBookmark& Bookmark1, const platform::TBookmark& Bookmark2) override;
    bool BookmarkValid(const platform::TBookmark& ABookmark) override;
    bool GetCurrentRecord(platform::TRecordBuffer Buffer) override;

    // ---- field data (the fields' way to the record) ----
    bool GetFieldData(const platform::Field& Field, void* Buffer) override;
    void SetFieldData(platform::Field& Field, const void* Buffer) override;
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::Field& Field,
                                                        platform::TBlobStreamMode Mode) override;
    // The cursor's BLOB stream of the field of the active record.
    TQVNStream* CreateEngineBlobStream(platform::Field& Field, platform::TBlobStreamMode Mode);
    void CloseBlob(platform::Field& Field);
    // Between the platform's forms (towards the engine: ToEngine) and the
    // engine's forms of date, time and date-time values.
    void ConvertDateTimeValue(const platform::Field& Field, const void* Source, bool ToEngine, void* Destination);
    // The timestamp's engine form (ToNative) and the platform's SQL timestamp.
    void DataConvert(const platform::Field& Field, const void* Source, void* Dest, bool ToNative) override;

    // ---- records built outside the dataset's own buffers ----
    // Buffer (FRecordBufferSize bytes of this cursor's layout) made ready
    // for a new record as Insert makes its own.
    void InitInsertBuffer(uint8_t* Buffer);
    // Inserts the record in Buffer through the cursor, raising what Post
    // raises once the fields are set; the dataset's state and buffers stay.
    void InsertRecordBuffer(uint8_t* Buffer);
    // Undoes a failed InsertRecordBuffer as Cancel undoes an insert.
    void CancelRecordBuffer(uint8_t* Buffer);
    // Post and Delete for a caller that moves to another record or closes
    // next: the record is stored or deleted as they do it, but the buffers
    // are not read again (the posted or deleted record stays in them until
    // that move). A delete looks for no record to stand on next: the move
    // is by bookmark, First or Last. With an event handler set they are
    // Post and Delete.
    void PostWithoutReread();
    void DeleteWithoutReread();

    // ---- typed values for the SQL engine ----
    void GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess);
    void SetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess);
    // Into DestBuffer (a record of DestDataset's layout) when given, else
    // into DestDataset's active record.
    void CopyFieldValue(int32_t SrcFieldNo, bool UseDirectFieldAccess, int32_t DestFieldNo, TQVNDataSet* DestDataset,
                        uint8_t* DestBuffer = nullptr);

    // ---- filters ----
    void SetFilterText(const std::string& Value) override;
    void SetFiltered(bool Value) override;
    void SetFilterOptions(platform::TFilterOptions Value) override;
    void SetOnFilterRecord(FilterRecordEvent Handler) override;
    void SetFilterData(const std::string& Text, platform::TFilterOptions Options);
    void ActivateFilters();
    void DeactivateFilters();
    void SetSQLFilter(TQVNBaseExpression* FilterExpr, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    // SetAside: the lists an open derived from the stored definitions wait
    // for CloseKeepingDefinitions, which keeps them as if no projection had
    // been (see KeepsDefinitionsUnderProjection).
    void ApplyProjection(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList,
                         bool SetAside = false);
    // Opens showing the named fields under their aliases from the start,
    // as an open and then ApplyProjection would, without the second open:
    // only where the projection shows every stored field under its own name
    // in stored order. False when it opened plain, the projection still to
    // be applied.
    bool OpenProjected(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList);
    // Gives the open table's stored fields, in stored order, the names
    // Names and shows them under Aliases, as a table made and opened with
    // those names would: the stored definitions, the cursor's lists and
    // projection, and the dataset's definitions and fields. Only for a
    // private result table that only this dataset has open. Raises (10323)
    // when the count differs; a table a failed rename leaves is dropped.
    void RenameOpenColumns(const TQVNStringList& Names, const TQVNStringList& Aliases);
    // Closes; the field and index lists the open derived from the table's
    // stored definitions stay for the next open, which takes them when it
    // finds the same stored definitions and no other cursor of this process
    // had the table open (see TakeKeptDefinitions).
    void CloseKeepingDefinitions();
    // Whether the lists of the last open are kept for the next.
    bool KeepsDefinitions() const { return FDefinitionsFor != nullptr; }
    // Whether a projection shows other lists than the table's own, which it
    // set aside for CloseKeepingDefinitions to keep in their place.
    bool KeepsDefinitionsUnderProjection() const { return FProjectionSave != nullptr; }
    bool IsDistinctApplied();

    // ---- searching ----
    bool FindRecord(bool Restart, bool GoForward);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    // Key values: one value, or an array of one value per key field.
    bool LocateRecord(const std::string& KeyFields, const platform::Variant& KeyValues,
                      platform::TLocateOptions Options);
    bool Locate(std::string_view KeyFields, const std::vector<platform::Variant>& KeyValues,
                platform::TLocateOptions Options) override;
    platform::Variant Lookup(std::string_view KeyFields, const std::vector<platform::Variant>& KeyValues,
                             std::string_view ResultFields) override;

    // ---- index support for the table component ----
    void ChangeActiveIndex(const std::string& IndexName);
    void BuildIndexFieldMap();
    bool ClearCursorRange();
    uint8_t* PrepareKeyBuffer(uint8_t* Buffer);
    void CreateKeyBuffers();
    void ReleaseKeyBuffers() noexcept;
    bool HasActiveIndex();
    bool IsRecordFilterActive() const;
    bool IsIndexField(const platform::Field& Field) const;
    uint8_t* GetActiveRecordBuffer();
    int32_t IndexFieldCount() const { return FIndexFieldCount; }
    const std::vector<uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }

    // ---- provider support ----
    bool PSIsSQLBased() const { return true; }
    bool PSIsSQLSupported() const { return true; }
    std::string PSGetQuoteChar() const { return "`"; }
    bool PSInTransaction() const;
    void PSStartTransaction();
    void PSEndTransaction(bool Commit);
    void PSReset();
    bool PSUpdateRecord(TQVNUpdateKind UpdateKind, TQVNDataSet& Delta);
    // Runs a statement through a temporary query on this dataset's database
    // and answers its rows-affected count. With ResultSet the query is
    // handed out (the caller owns it); else it is freed before returning.
    // Defined with the query component, which stands above this layer.
    int32_t PSExecuteStatement(const std::string& SQL, const platform::Params* Params,
                               std::unique_ptr<TQVNQuery>* ResultSet = nullptr);

    // Calculated wide-string values held for the record buffers (at most
    // one per buffer and field).
    size_t HeldWideStringCount() const;

protected:
    // The field and index lists the last close kept serve this open when
    // Loaded, the stored definitions its own new cursor's open loaded the
    // table from, are the ones they came from: only the handle's own layout
    // is worked out again. False otherwise: the open derives them.
    // HandleListsKept: the handle is the very cursor the kept lists were
    // read through, its own lists untouched since; it keeps them as they are.
    bool TakeKeptDefinitions(const std::shared_ptr<const void>& Loaded, bool HandleListsKept = false);
    // The lists this open derives come from Loaded (nil: from something
    // else); they count as such once the open completes.
    void NoteOpenDefinitions(std::shared_ptr<const void> Loaded) { FOpenDefinitions = std::move(Loaded); }
    void CompleteOpenDefinitions() { FDefinitionsFor = std::move(FOpenDefinitions); }
    // An open that OpenProjected runs derives its lists from the projection.
    bool OpensProjected() const { return FOpenProjectionNames != nullptr; }
    // The lists are derived again now: they no longer match what they came from.
    void ForgetKeptDefinitions() { FDefinitionsFor.reset(); }
    // The index definitions the last close kept, for Cursor's open to take
    // if its table loads the definitions they came from.
    void OfferKeptIndexDefs(TQVNLocalCursor& Cursor) noexcept;

    // ---- template steps of the platform dataset ----
    void OpenCursor(bool InfoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalHandleException() override;
    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& Buffer) override;
    int RecordSize() const override;
    void InternalInitRecord(platform::TRecordBuffer Buffer) override;
    void InitRecord(platform::TRecordBuffer Buffer) override;
    void ClearCalcFields(platform::TRecordBuffer Buffer) override;
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode Mode, bool DoCheck) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const uint8_t* ABookmark) override;
    void InternalSetToRecord(platform::TRecordBuffer Buffer) override;
    void GetBookmarkData(platform::TRecordBuffer Buffer, uint8_t* Data) override;
    void SetBookmarkData(platform::TRecordBuffer Buffer, const uint8_t* Data) override;
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Flag) override;
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalAddRecord(platform::TRecordBuffer Buffer, bool AAppend) override;
    void InternalRefresh() override;
    bool ShowPostedRecord(platform::TRecordBuffer Buffer) override;

    void Notification(platform::Component* AComponent, platform::TOperation Operation) override;
    // Raises EQVNEngineError when the cursor left an error code.
    void CheckCursorError();
    TQVNCursor& CheckHandle(int32_t Code) const;
    bool InternalFilterRecord(uint8_t* Buffer);
    static bool FilterRecord(uint8_t* Buffer, void* Dataset);
    void FreeEditRecordBuffer() noexcept;
    void ResolveDatabaseSession();
    // The database a first use attaches: ResolveDatabaseSession, then OpenDatabase.
    TQVNDatabase* AttachDatabase();
    // The cursor the dataset uses as Handle without owning it.
    TQVNCursor* ExternalHandle() const { return FExternalHandle; }
    void SetExternalHandle(TQVNCursor* Value) { FExternalHandle = Value; }
    void SetHandle(TQVNCursor* Value) {
        TakeFieldDefsCopy();
        FHandle = Value;
    }
    // The key buffer, made cleared on first use while the dataset is open;
    // nil while it is closed.
    uint8_t* KeyBuffer(int Index);
    uint8_t* CurrentKeyBuffer() const { return FKeyBuffer; }
    void SetCurrentKeyBuffer(uint8_t* Value) { FKeyBuffer = Value; }
    uint8_t* EditRecordBuffer() const { return FEditRecordBuffer; }
    // Makes a copy of the engine field definitions still due now: a step
    // that reads the cursor's lists again calls it first.
    void TakeFieldDefsCopy() {
        if (FFieldDefsCopyDue) TakeDueFieldDefsCopy();
    }

private:
    friend class TQVNBLOBStream;
    void CancelThroughCursor();
    // The projection OpenProjected asked for, on the lists just read.
    void ProjectAtOpen();
    // On ApplyProjection's reopen: whether the cursor's field and constraint
    // lists are still those its open laid out and may stay as they are.
    bool KeepsCursorListsForProjection();
    // The steps of a read of the cursor's current record into Buffer that
    // follow the record's own bytes: its bookmark and calculated fields.
    void ShowReadRecord(uint8_t* Buffer, const TQVNCursor& Cursor);
    // Whether the record the cursor has just inserted is stored as the
    // bytes of its buffer, nothing else writing them, nobody else able to
    // change them before they are shown.
    bool InsertStoresBufferAsPosted(const TQVNCursor& Cursor) const;
    void WriteRecordID(uint8_t* Buffer, const TQVNPageItemID& ID) const;
    TQVNPageItemID ReadRecordID(const uint8_t* Buffer) const;
    void ReleaseHeldWideStrings(const uint8_t* Buffer) noexcept;
    bool GetCalculatedFieldData(const platform::Field& Field, uint8_t* RecordBuffer, void* Buffer);
    void SetCalculatedFieldData(const platform::Field& Field, uint8_t* RecordBuffer, const void* Buffer);

    // In declared order.
    std::string FCurrentVersion;
    TQVNCursor* FHandle = nullptr;
    std::string FSessionName;
    uint8_t* FFilterBuffer = nullptr;
    int32_t FIndexFieldCount = 0;
    std::vector<uint16_t> FIndexFieldMap;
    int32_t FKeySize = 0;
    uint16_t FDBFlags = 0;
    TQVNDatabase* FDatabase = nullptr;
    std::string FDatabaseName;
    bool FInMemory = false;
    bool FReadOnly = false;
    bool FStoreDefs = false;
    uint8_t* FEditRecordBuffer = nullptr;
    TQVNConstraintDefs FQVNConstraintDefs;
    TQVNCursor* FExternalHandle = nullptr;
    // The platform index definitions are the base's (GetIndexDefs).
    TQVNFieldDefs FQVNFieldDefs;
    TQVNIndexDefs FQVNIndexDefs;
    // Members, not made apart: every dataset has them, most only briefly.
    // Mutable: the accessors hand them out for change from a const dataset.
    mutable TQVNAdvIndexDefs FAdvIndexDefs{this};
    mutable TQVNAdvFieldDefs FAdvFieldDefs;
    mutable TQVNAdvIndexDefs FRestructureIndexDefs{this};
    mutable TQVNAdvFieldDefs FRestructureFieldDefs;
    // An open made the restructure definitions a copy of the field
    // definitions as they stand: most datasets never read them, so the copy
    // is made only when they are read, or before the field definitions can
    // change.
    mutable bool FRestructureCopyDue = false;
    void TakeRestructureCopy() const {
        if (FRestructureCopyDue) TakeDueRestructureCopy();
    }
    void TakeDueRestructureCopy() const;
    // An open made the engine field definitions a copy of its cursor's
    // visible list: most datasets never read them, so the copy is made when
    // they are read, or before that list can change or the cursor go.
    bool FFieldDefsCopyDue = false;
    void TakeDueFieldDefsCopy();
    std::array<uint8_t*, 6> FKeyBuffers{};
    bool FKeyBuffersOpen = false;
    uint8_t* FKeyBuffer = nullptr;
    bool FIsRefreshing = false;
    bool FIgnoreDesignMode = false;
    // The field definitions were read from this open's handle already: the
    // open itself need not read them a second time.
    bool FFieldDefsReadThisOpen = false;
    // The stored table definitions the field and index lists were derived
    // from by this open's own cursor; nil when they were derived otherwise
    // (a projection, a list read again while open). A close asked to keep
    // them leaves the lists for a next open that finds the same definitions.
    std::shared_ptr<const void> FDefinitionsFor;
    // What the open under way found, taken when the open completes.
    std::shared_ptr<const void> FOpenDefinitions;
    bool FClosingKeepsDefinitions = false;
    // The projection OpenProjected asks the open under way to show, and
    // whether it did.
    const TQVNStringList* FOpenProjectionNames = nullptr;
    const TQVNStringList* FOpenProjectionAliases = nullptr;
    bool FProjectedAtOpen = false;
    // ApplyProjection's close and open of the same cursor: the close keeps
    // the database attached, and the open keeps the cursor's lists when they
    // were laid out from these stored definitions (nil: read them again).
    bool FReopeningForProjection = false;
    std::shared_ptr<const void> FProjectionLaidOutFrom;
    // The cursor's field lists a close kept, and the stored definitions they
    // were laid out from.
    std::unique_ptr<TQVNCursorFieldLists> FKeptFieldLists;
    std::shared_ptr<const void> FKeptFieldListsFor;
    // The lists an open derived from the stored definitions, set aside by
    // ApplyProjection while the projected open shows its own; a close that
    // keeps definitions puts them back, any other close lets them go.
    struct TProjectionSave {
        explicit TProjectionSave(platform::DefinitionSource* DataSet)
            : AdvIndexDefs(DataSet), RestructureIndexDefs(DataSet) {}
        std::shared_ptr<const void> DefinitionsFor;
        TQVNFieldDefs QVNFieldDefs;
        TQVNIndexDefs QVNIndexDefs;
        TQVNAdvIndexDefs AdvIndexDefs;
        TQVNAdvFieldDefs AdvFieldDefs;
        TQVNAdvIndexDefs RestructureIndexDefs;
        TQVNAdvFieldDefs RestructureFieldDefs;
        bool RestructureCopyDue = false;
        platform::FieldDefs FieldDefs;
        platform::IndexDefs IndexDefs;
        // The table's own default fields, out of the projected open's way.
        std::vector<std::unique_ptr<platform::Field>> Fields;
        // The cursor's visible list as its open laid it out, when the
        // projection took it from lists still as laid out.
        TQVNFieldDefs CursorVisible;
        bool HasCursorVisible = false;
    };
    std::unique_ptr<TProjectionSave> FProjectionSave;
    // Trades the lists with Save's (the platform lists are copied to it).
    void SetAsideForProjection(TProjectionSave& Save);
    // Puts the set-aside lists back for the next open; false when it could not.
    bool TakeBackFromProjection() noexcept;
    // Exchanges the derived lists (and whether a restructure copy is due)
    // with Save's: setting aside and taking back are the same trade.
    void TradeListsWith(TProjectionSave& Save) noexcept;
    // Calculated wide-string values by record buffer and slot offset.
    std::map<const uint8_t*, std::map<int32_t, std::u16string>> FCalcWideStrings;
    // Set by an insert the last InternalPost made that InsertStoresBufferAsPosted
    // answered for; ShowPostedRecord takes it.
    bool FInsertStoredAsPosted = false;
    // The stored form of a posted record, made as the store makes it.
    std::vector<uint8_t> FStoredForm;
};

// The stream a dataset hands out for a BLOB field: a front over the cursor's
// BLOB stream of the field in the active record. Writing marks it modified;
// when it is freed it closes the cursor's stream and, when the content
// changed, tells the dataset that the field changed.
class TQVNBLOBStream : public TQVNStream {
public:
    TQVNBLOBStream(platform::Field& Field, platform::TBlobStreamMode Mode);
    // Closes; never raises (a failure goes to the application's handler).
    ~TQVNBLOBStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, platform::SeekOrigin Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;
    void Truncate();

    TQVNStream* BLOBStream() const { return FBLOBStream; }
    int64_t CompressedSize();

private:
    friend class TQVNBLOBStreamLink;
    void Close();

    platform::Field* FField = nullptr;
    TQVNDataSet* FDataSet = nullptr;
    TQVNStream* FBLOBStream = nullptr;
    // What the cursor's stream holds as its user's stream: the cursor frees
    // it when it closes the field first (a post, a cancel), which detaches
    // this stream, so its holder still frees it once.
    TQVNStream* FLink = nullptr;
};

// Cursor as the local engine's cursor; nil when it is none. The local
// cursor itself is told at once, without a search of the class tree.
TQVNLocalCursor* QVNLocalCursorOf(TQVNCursor* Cursor) noexcept;

// Copies the value of one field into another by the source field's type.
void CopyDataSetFieldValue(platform::Field& Source, platform::Field& Destination);
// A Bytes or VarBytes field set to raw bytes (VarBytes keep their length);
// bytes beyond the field's size are cut, a Bytes field is filled with zeros.
void SetFieldBytes(platform::Field& F, std::string_view Bytes);

// A table component a statement keeps open between its runs, idle. Every
// other open of a table component or change of a table's structure in the
// process, every start or end of a transaction and every statement run
// closes the idle ones first: nothing finds a table held by one, waits on
// one, or commits with one open.
class TQVNIdleTable {
public:
    virtual void CloseIdle() noexcept = 0;

protected:
    ~TQVNIdleTable() = default;
};
// Table is idle until taken back or closed; false when it cannot be noted
// (the caller then closes it itself).
bool QVNHoldIdle(TQVNIdleTable& Table) noexcept;
// Table is in use again; false when it was closed meanwhile (or not idle).
bool QVNTakeBackIdle(TQVNIdleTable& Table) noexcept;
void QVNCloseIdleTables() noexcept;
