#pragma once
// The table component: a dataset over one named table of a database, with
// index choice, key search, ranges, master-detail links and the table's
// structure operations (create, delete, empty, rename, indexes, restructure).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/components/QVNEngineDialogs.h"
#include "db/components/QVNMainDataSet.h"
#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainDefs.h"
#include "db/components/QVNMainExportToSQL.h"
#include "db/foundation/QVNArrays.h"
#include "platform/data/DataLink.h"
#include "platform/data/Variant.h"

class TQVNLocalCursor;

// Before and after a transfer (Sender is the table); its progress is a
// TQVNProgressEvent with the percentage and the permission to go on.
using TQVNDataSetNotifyEvent = std::function<void(platform::Component* Sender)>;

// How BatchMove merges its source into the table.
enum TQVNBatchMoveType : int32_t {
    bmtAppend = 0,
    bmtAppendUpdate = 1,
    bmtCopy = 2,
    bmtDelete = 3,
    bmtUpdate = 4,
    bmtSynchronize = 5,
};

// Key buffer numbers of the table component.
enum : int32_t {
    kQVNKeyLookup = 0,
    kQVNKeyRangeStart = 1,
    kQVNKeyRangeEnd = 2,
    kQVNKeyCurRangeStart = 3,
    kQVNKeyCurRangeEnd = 4,
    kQVNKeySave = 5,
};

class TQVNTable : public TQVNDataSet {
public:
    explicit TQVNTable(platform::Component* AOwner);
    ~TQVNTable() override;

    // ---- properties ----
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& Value);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool Temporary() const { return FTemporary; }
    // Requires the table closed; True also names the database "TEMP".
    void SetTemporary(bool Value);
    bool DisableTempFiles() const { return FDisableTempFiles; }
    void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
    std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
    void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
    std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
    void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }
    // Whether the table is in its database; never raises (any error reads False).
    bool Exists();
    platform::DataSource* MasterSource() const { return FMasterLink->GetDataSource(); }
    void SetMasterSource(platform::DataSource* Value);
    const std::string& MasterFields() const { return FMasterLink->FieldNames(); }
    void SetMasterFields(const std::string& Value) { FMasterLink->SetFieldNames(Value); }
    platform::DataSource* GetDataSource() const override { return FMasterLink->GetDataSource(); }
    bool KeyExclusive();
    void SetKeyExclusive(bool Value);
    int32_t KeyFieldCount();
    void SetKeyFieldCount(int32_t Value);
    platform::Field& IndexFields(int32_t Index);
    void SetIndexField(int32_t Index, const platform::Variant& Value);

    // Transfer events.
    TQVNDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport,
        BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
    TQVNProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress,
        OnBatchMoveProgress;

    // ---- indexes ----
    std::string FindOrCreateIndex(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                  const TQVNStringList& CaseSensitivityList, bool& IsCreated);
    bool IndexExists(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                     const TQVNStringList& CaseSensitivityList);
    void ApplyDistinct(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                       const TQVNStringList& CaseSensitivityList);
    // Takes over the DISTINCT another engine dataset applied over the same table.
    void ApplyDistinct(TQVNDataSet& Ds);

    // ---- keys and positioning ----
    uint8_t* GetKeyBuffer(int32_t KeyIndex) { return KeyBuffer(KeyIndex); }
    void SetKey() { SetKeyBuffer(kQVNKeyLookup, true); }
    void EditKey() { SetKeyBuffer(kQVNKeyLookup, false); }
    // Leaves the set-key state too: a commit keeps the key, a cancel restores it.
    void Post();
    void Cancel();
    bool FindKey(const std::vector<platform::Variant>& KeyValues);
    // FindKey where the values pin at most one record of a unique index: the
    // same record, found by one descent of the index.
    bool FindUniqueKey(const std::vector<platform::Variant>& KeyValues);
    void FindNearest(const std::vector<platform::Variant>& KeyValues);
    // FindUniqueKey and FindNearest with integer values: the search integer
    // variants of them make, without a variant per value.
    bool FindUniqueIntegerKey(const std::vector<int64_t>& KeyValues);
    void FindNearestInteger(const std::vector<int64_t>& KeyValues);
    bool GotoKey();
    void GotoNearest();

    // ---- ranges ----
    void SetRangeStart() { SetKeyBuffer(kQVNKeyRangeStart, true); }
    void SetRangeEnd() { SetKeyBuffer(kQVNKeyRangeEnd, true); }
    void EditRangeStart() { SetKeyBuffer(kQVNKeyRangeStart, false); }
    void EditRangeEnd() { SetKeyBuffer(kQVNKeyRangeEnd, false); }
    void SetRange(const std::vector<platform::Variant>& StartValues, const std::vector<platform::Variant>& EndValues);
    void ApplyRange();
    void CancelRange();

    // ---- SQL script export ----
    TQVNExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }
    // The table must be closed; it is opened for the export and closed again,
    // also when the export fails.
    void ExportToSQL(platform::TStream& Stream);
    // Replaces the file; the script is CP932 text.
    void ExportToSQL(const std::string& FileName);
    std::u16string ExportToSQL();

    // ---- other ----
    bool IsRecordLocked();
    int64_t LastAutoincValue(int32_t FieldIndex);
    int64_t LastAutoincValue(const std::string& FieldName);
    // Opens the table once in repair mode, so the storage engine repairs it.
    void RepairTable();

    // ---- structure ----
    void CreateTable();
    void DeleteTable();
    void EmptyTable();
    void RenameTable(const std::string& NewTableName);
    void RenameField(const std::string& FieldName, const std::string& NewFieldName);
    void AddIndex(const std::string& Name, const std::string& Fields, platform::TIndexOptions Options,
                  const std::string& DescFields = std::string(), const std::string& CaseInsFields = std::string());
    // Puts the open table's records in the order an index on Fields would
    // give, without one, and stands on the first; False, with nothing
    // changed, where the table's kind or state does not allow it or it would
    // take more than MaxBytes (AddIndex then serves).
    bool SortRecords(const std::string& Fields, const std::string& DescFields, const std::string& CaseInsFields,
                     size_t MaxBytes);
    void DeleteIndex(const std::string& Name);
    void DeleteAllIndexes();
    // Rebuilds the table to RestructureFieldDefs and RestructureIndexDefs,
    // keeping its records; False with the reasons in Log when it did not.
    bool RestructureTable(std::string& Log);
    bool RestructureTable();

    // ---- transfers ----

    // Recreates this (closed) table with the structure of SourceTable and
    // copies its records; the table is closed afterwards. An engine dataset
    // gives its advanced definitions (temporary indexes left out), another
    // one its field definitions and the indexes of AIndexDefs. True when
    // nothing was added to Log (a skipped index counts).
    bool ImportTable(platform::DataSet& SourceTable, std::string& Log,
                     const platform::IndexDefs* AIndexDefs = nullptr);
    bool ImportTable(platform::DataSet& SourceTable);
    // Writes this table into DestinationTable: gives it this table's field
    // definitions, lets CreateTablePointer make its table, opens it and
    // copies the records. The table is left as it was found (open on the
    // same record, or closed); the destination stays open.
    bool ExportTable(platform::DataSet& DestinationTable, const std::function<void()>& CreateTablePointer,
                     std::string& Log);
    bool ExportTable(platform::DataSet& DestinationTable, const std::function<void()>& CreateTablePointer);
    // Copies this table as NewTableName into this database (empty file
    // name), the memory database ("MEMORY") or another database file. True
    // once the records were copied, whatever the copy logged.
    bool CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                   const std::string& DestDatabaseFileName, const std::string& DestDatabasePassword,
                   bool IgnoreErrors, bool OverwriteExistingTable, bool CopyIndexes, int32_t MinProgress,
                   int32_t MaxProgress);
    bool CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName,
                   const std::string& DestDatabasePassword);
    // Merges the records of Source into this table, matching records through
    // AIndexName (else the primary index, else an index over the common
    // fields made for the purpose and deleted afterwards).
    void BatchMove(TQVNDataSet& Source, TQVNBatchMoveType MoveType, const std::string& AIndexName);

    void InternalBeforeCopy(platform::Component* Sender);
    void InternalOnCopyProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue);
    void InternalAfterCopy(platform::Component* Sender);
    void InternalBeforeImport(platform::Component* Sender);
    void InternalOnImportProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue);
    void InternalAfterImport(platform::Component* Sender);
    void InternalBeforeExport(platform::Component* Sender);
    void InternalOnExportProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue);
    void InternalAfterExport(platform::Component* Sender);
    void InternalBeforeBatchMove(platform::Component* Sender);
    void InternalOnBatchMoveProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue);
    void InternalAfterBatchMove(platform::Component* Sender);

    // Transfer notifications: the event, or else the wait window.
    void InternalBeforeRestructure(platform::Component* Sender);
    void InternalOnRestructureProgress(platform::Component* Sender, int32_t PercentDone, bool& Continue);
    void InternalAfterRestructure(platform::Component* Sender);

protected:
    TQVNCursor* CreateHandle() override;
    void InternalOpenComplete() override;
    void InternalInitFieldDefs() override;
    void UpdateIndexDefs() override;
    void DoOnNewRecord() override;

    // The cursor of this table, configured and opened; freed on error.
    std::unique_ptr<TQVNLocalCursor> CreateCursor();
    // HandleJustOpened: the handle's index definitions were taken by its
    // open a moment ago and need no second read.
    void ReadIndexDefs(bool HandleJustOpened);
    void SetIndex(const std::string& AValue, bool FieldsIndex);
    std::string ResolveIndexName(const std::string& Value, bool FieldsIndex);
    void CheckTableName();
    void SetKeyBuffer(int32_t KeyIndex, bool Clear);
    void PostKeyBuffer(bool Commit);
    void SetKeyFields(int32_t KeyIndex, const std::vector<platform::Variant>& Values);
    void SetIntegerKeyFields(int32_t KeyIndex, const std::vector<int64_t>& Values);
    template <typename SetField>
    void FillKeyFields(int32_t KeyIndex, size_t Count, SetField Set);
    bool WriteIntegerKeyField(platform::Field& Field, int64_t Value);
    bool SetCursorRange();
    void SetLinkRanges(const std::vector<platform::Field*>& AMasterFields);
    void CheckMasterRange();
    void MasterChanged();
    void MasterDisabled();
    void ApplyBlobDefaults();

    // Structure steps.
    void PrepareFieldDefs();
    void PrepareAdvFieldDefs();
    void CheckAdvFieldDefs();
    void PrepareAdvIndexDefs();

private:
    // Holds the database-use flag for Step; cleared again also when it raises.
    void WithDBFlag(int32_t Flag, const std::function<void()>& Step);
    // Runs Step under a shared table lock when one is had, else without it.
    void UnderSharedLock(const std::function<void()>& Step);
    // GotoKey, through the cursor's unique-key search when Unique.
    bool GotoEqualKey(bool Unique);
    void CheckSetKeyMode();
    uint8_t* CurrentKeyTrailer(int32_t Code);
    // A cursor for a one-call structure operation, not opened.
    std::unique_ptr<TQVNLocalCursor> NewStructureCursor(bool SetDisableTempFiles);
    bool SessionInTransaction();
    void AddFieldObjectsToFieldDefs();
    void IndexOperation(int32_t Code, const char* Operation, const std::function<void(TQVNCursor&)>& Step);
    void ResolveDisableTempFiles(TQVNCursor& Cursor);
    // The wait window stands in for missing transfer events, except for a
    // silent database or a temporary table.
    bool ShowsWaitWindow();

    // CopyTable's steps; False where a problem ended the copy (errors
    // ignored).
    class TablePlace;
    struct TableCopy;
    bool RunTableCopy(TableCopy& Copy);
    bool CopiesOntoItself(const TableCopy& Copy);
    // The database component of another database file, opened; or only
    // the names of this or the memory database.
    bool OpenCopyDestination(TableCopy& Copy);
    void CheckCopyFieldObjects();
    // The copy's table component, with this table's structure.
    void MakeCopyTable(TableCopy& Copy);
    // Creates the copy's table (deleting one of that name when asked to).
    bool CreateCopyTable(TableCopy& Copy);
    // False when the copy was refused with errors ignored (and logged).
    bool CopyRecordsIntoCopy(TableCopy& Copy);

    // BatchMove's steps.
    class BatchMoveState;
    struct BatchMoveProgress;
    // Recreates the table with Source's structure for a copy, or when it
    // does not exist yet; opens it.
    void PrepareBatchMoveTable(TQVNDataSet& Source, TQVNBatchMoveType MoveType);
    // Sets the index records are matched through: AIndexName, else the
    // primary index, else one over the common fields (named in
    // CreatedIndex when made here).
    void ChooseBatchMoveIndex(TQVNDataSet& Source, const std::string& AIndexName, std::string& CreatedIndex);
    // Takes every record of Source into the table as MoveType says.
    void MergeBatchMoveRecords(TQVNDataSet& Source, TQVNBatchMoveType MoveType, BatchMoveProgress& Progress);
    // Whether the table holds a record with the key of Source's record; on
    // it if so.
    bool GotoSourceKey(TQVNDataSet& Source);
    void UpdateFromSource(TQVNDataSet& Source);
    void InsertFromSource(TQVNDataSet& Source);
    // Synchronisation's second pass: the records Source lacks go, matched
    // through an index of Source in the table index's order (named in
    // SourceCreatedIndex when made here).
    void DeleteRecordsSourceLacks(TQVNDataSet& Source, BatchMoveProgress& Progress, std::string& SourceCreatedIndex);
    // The current index's fields with their orders ("ASC", "DESC") and case
    // rules ("CASE", "NO_CASE"); empty without an index.
    void CurrentIndexKeyLists(TQVNStringList& FieldNames, TQVNStringList& Orders, TQVNStringList& CaseRules);
    void DeleteUnmatchedRecords(TQVNDataSet& Source, const TQVNStringList& FieldNames, const std::string& KeyText,
                                BatchMoveProgress& Progress);

    std::string FTableName;
    bool FExclusive = false;
    bool FTemporary = false;
    std::string FIndexName;
    bool FFieldsIndex = false;
    // In place, not made apart; reset before the dataset part goes (see the
    // destructor).
    std::optional<platform::MasterDataLink> FMasterLink;
    bool FDisableTempFiles = false;
    std::unique_ptr<TQVNWaitWindow> FWaitWindow;
    bool FIsRepairing = false;
    TQVNExportToSqlOptions FExportToSqlOptions;
};

// A shorter way for a record copy to move the source's current record into
// the destination: straight between the two cursors' record buffers, for
// the records whose values it can carry over exactly as the field-by-field
// copy would.
class TQVNRecordCopier {
public:
    virtual ~TQVNRecordCopier() = default;
    // Builds the destination's record from the source's current one; False
    // leaves this record to the field-by-field copy.
    virtual bool Accept() = 0;
    // Inserts the built record, raising what the destination's Post raises.
    virtual void Post() = 0;
    // Undoes a failed Post, as the destination's Cancel does.
    virtual void Cancel() = 0;
};

// Copies every record of Source into Destination (whose fields are matched
// by name, or in restructure mode by the object id of the source's
// definition in its restructure list); False when a record or field failed
// and IgnoreErrors let the copy go on, or when OnProgress stopped it. The
// source ends on the record it started on. Table is the component running
// the transfer: its name stands in the log. A Copier takes the records it
// accepts; the results, log lines and errors are the same either way.
bool CopyDataSetRecords(TQVNTable* Table, platform::DataSet& Source, platform::DataSet& Destination,
                        std::string& Log, bool& Continue, bool IgnoreErrors, bool RestructureMode,
                        const TQVNProgressEvent& OnProgress, int32_t MinProgress, int32_t MaxProgress,
                        TQVNRecordCopier* Copier = nullptr);

// The buffer copier between two engine tables whose fields have the same
// names, types and sizes in the same order and hold only values a buffer
// copy can carry (numbers, booleans, strings: no dates, BLOBs or BCD);
// nil for any other pair. Both tables are open and stay so while it lives.
std::unique_ptr<TQVNRecordCopier> MakeRecordBufferCopier(TQVNTable& Source, TQVNTable& Destination);
