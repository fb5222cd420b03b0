#pragma once
// The engine's abstract cursor and session, the only interface through which
// the upper layers use a table, with the few operations the base classes
// implement; the routines that read and write single fields of a record
// buffer; and the services of the session layer that the storage engine
// calls up through.
#include <bit>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNDesignMode.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNPassword.h"
#include "db/foundation/QVNScanConditions.h"
#include "db/foundation/QVNStreams.h"
#include "db/foundation/QVNTypesDefs.h"
#include "platform/data/Variant.h"

enum TQVNGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TQVNGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

// One record fetch: the request (mode, index or -1 for physical order, the
// current record, where to copy it, whether the position lies before the
// first or after the last record) and the answer in the same record (the new
// record id, position flags and result).
struct TQVNNavigationInfo {
    TQVNGetRecordMode GetRecordMode = grmCurrent;
    int32_t IndexID = -1;
    TQVNPageItemID RecordID;
    uint8_t* RecordBuffer = nullptr;
    bool FirstPosition = false;
    bool LastPosition = false;
    TQVNGetRecordResult GetRecordResult = grrError;
};
enum TQVNBLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };
// Completed by the table lock unit.
enum TQVNLockType : uint8_t;
class TQVNTableData;

// A cursor's record visibility bitmap, built and read by the storage engine.
// Clearing it when the view changes is all the cursor itself does with it, so
// that one operation is all this layer knows of it; it is defined with the
// bitmap.
class TQVNRecordBitmap;
void ClearRecordBitmap(TQVNRecordBitmap& Bitmap);

// Field access in record buffers. The caller's buffer has the dataset
// layout: integers as wide as the platform's field of the declared type
// (sign- or zero-extended), Single and Extended as Double.
// 10000 for a field number outside the definitions, 10003 for a nil record
// buffer, 10002 for a field outside the record layout; False for NULL.
bool GetFieldValueFromRecordBuffer(int32_t FieldNo, const TQVNFieldDefs& FieldDefs, void* Buffer,
                                   const uint8_t* RecordBuffer);
// A nil buffer or an empty string stores NULL (data untouched). 10004 for a
// field number outside the definitions, 10003 for a nil record buffer, 10002
// for a field outside the record layout.
void SetFieldValueInRecordBuffer(int32_t FieldNo, const TQVNFieldDefs& FieldDefs, const void* Buffer,
                                 uint8_t* RecordBuffer);
// 10122 / 10123 for a nil buffer.
bool BuffersEqual(const void* Buffer1, const void* Buffer2, int32_t Size);

// Little-endian integers of 1 to 8 bytes in engine buffers: read sign- or
// zero-extended, written as the value's low bytes.
// A record stores an integer lowest byte first, as the host does: the
// widths a column has are read at once, any other byte by byte.
int64_t ReadRecordIntegerBytes(const uint8_t* P, int32_t Size, bool IsSigned);
inline int64_t ReadRecordInteger(const uint8_t* P, int32_t Size, bool IsSigned) {
    if constexpr (std::endian::native == std::endian::little) {
        switch (Size) {
            case 4:
                return IsSigned ? int64_t{ReadUnaligned<int32_t>(P)} : int64_t{ReadUnaligned<uint32_t>(P)};
            case 8:
                return ReadUnaligned<int64_t>(P);
            case 2:
                return IsSigned ? int64_t{ReadUnaligned<int16_t>(P)} : int64_t{ReadUnaligned<uint16_t>(P)};
            default:
                break;
        }
    }
    return ReadRecordIntegerBytes(P, Size, IsSigned);
}
void WriteRecordInteger(uint8_t* P, int64_t Value, int32_t Size);

// ---- session ----

class TQVNSessionComponentManager {};

class TQVNSessionNamedObject {
public:
    // ObjectID -1.
    explicit TQVNSessionNamedObject(std::string_view AName) : Name(AName) {}
    // An empty name.
    explicit TQVNSessionNamedObject(int32_t AObjectID) : ObjectID(AObjectID) {}
    TQVNSessionNamedObject(const TQVNSessionNamedObject&) = delete;
    TQVNSessionNamedObject& operator=(const TQVNSessionNamedObject&) = delete;
    virtual ~TQVNSessionNamedObject() = default;

    int32_t ObjectID = -1;
    TQVNShortString Name;
};

// The last autoincrement value a session obtained for the field ObjectID.
class TQVNSessionNamedObjectSequenceValue : public TQVNSessionNamedObject {
public:
    TQVNSessionNamedObjectSequenceValue(int32_t AObjectID, int64_t AValue)
        : TQVNSessionNamedObject(AObjectID), Value(AValue) {}
    int64_t Value;
};

// Fields are public: the storage engine and the session layer read and set
// them directly. Slots without a body here raise EAbstractError.
class TQVNBaseSession {
public:
    TQVNBaseSession() = default;
    TQVNBaseSession(const TQVNBaseSession&) = delete;
    TQVNBaseSession& operator=(const TQVNBaseSession&) = delete;
    virtual ~TQVNBaseSession() = default;

    virtual bool GetConnected();
    virtual void SetConnected(bool Value);
    virtual bool GetSuppressDBHeaderErrors();
    virtual void SetSuppressDBHeaderErrors(bool Value);
    virtual void CreateDatabase();
    virtual void DeleteDatabase();
    virtual void RenameDatabase(const std::string& NewDatabaseFileName);
    virtual void GetTablesList(std::vector<std::string>& List);
    virtual bool TableExists(const std::string& TableName);
    // The session owns value from then on; an object of the same name (for
    // ObjectID -1) or id is freed first. Storing an object already held
    // leaves the list as it is.
    virtual void SetObject(std::unique_ptr<TQVNSessionNamedObject> Value);
    // Case-insensitive through the engine's collation.
    virtual TQVNSessionNamedObject* GetObjectByName(std::string_view ObjectName);
    virtual TQVNSessionNamedObject* GetObjectByID(int32_t ID);
    virtual void DeleteObject(int32_t ObjectID);
    virtual void StartTransaction();
    virtual void Commit(bool DoFlushBuffers);
    virtual void Rollback();
    virtual void FlushBuffers();

    int32_t ObjectCount() const { return static_cast<int32_t>(FSessionNamedObjectList.size()); }

    std::string FDatabaseName;
    std::string FDatabaseFileName;
    int32_t FSessionID = -1;
    bool FInTransaction = false;
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FInMemory = false;
    std::string FLogin;
    TQVNSessionComponentManager* FSessionHandle = nullptr;
    TQVNSortedStringPtrArray<TQVNSessionNamedObject> FSessionNamedObjectList;
    int32_t FMaxSessionCount = 0;
    bool FRepairNeeded = false;
    bool FMultiUser = false;
    std::string FSessionName;

private:
    void RemoveObject(const TQVNSessionNamedObject* Object);
};

// ---- cursor ----

// Called with a record buffer and the owning dataset; True accepts the record.
using TQVNFilterRecordEvent = bool (*)(uint8_t* buffer, void* dataset);

// The saved position block: FirstPosition, LastPosition (1 byte each), then
// CurrentRecordID's page number (4) and item number (2).
inline constexpr int32_t kQVNSavedPositionSize = 1 + 1 + 4 + 2;

// Fields are public: the storage engine and the session layer read and set
// them directly. Slots without a body here raise EAbstractError, so a
// subclass overrides only what it provides.
class TQVNCursor {
public:
    TQVNCursor();
    TQVNCursor(const TQVNCursor&) = delete;
    TQVNCursor& operator=(const TQVNCursor&) = delete;
    virtual ~TQVNCursor();

    virtual void CreateTable(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs, TQVNConstraintDefs& ConstraintDefs);
    virtual void DeleteTable();
    virtual void EmptyTable();
    virtual void RenameTable(const std::string& NewTableName);
    virtual void InternalInitFieldDefs();
    virtual void OpenTableByFieldDefs(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                                      TQVNConstraintDefs& ConstraintDefs);
    virtual void CloseTable();
    virtual void LockTableData();
    virtual void UnlockTableData();
    virtual bool LockTable(TQVNLockType LockType, int32_t TryCount, int32_t Delay, bool AllowXIRWAfterSIRW);
    virtual bool UnlockTable(TQVNLockType LockType, bool IgnoreIfNoLock);
    // 30345 for an unknown field, 30346 for a name already taken.
    virtual void RenameField(const std::string& FieldName, const std::string& NewFieldName);
    virtual TQVNIndexDefs& GetIndexDefs();
    virtual void AddIndex(const TQVNIndexDef& IndexDef);
    virtual void DeleteIndex(const std::string& Name);
    virtual void DeleteAllIndexes();
    virtual std::string FindOrCreateIndex(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                          const TQVNStringList& CaseSensitivityList, bool& IsCreated);
    virtual bool IndexExists(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                             const TQVNStringList& CaseSensitivityList);
    virtual void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo, TQVNCursor& DestCursor);
    virtual void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode);
    virtual void FreeRecordBuffer(uint8_t*& Buffer);
    virtual int64_t GetRecordCount();
    virtual TQVNGetRecordResult GetRecordBuffer(TQVNGetRecordMode GetRecordMode);
    virtual void SetRecNo(int64_t Value);
    virtual int64_t GetRecNo();
    // The order rule belongs to the local cursor.
    virtual int32_t CompareRecordsOrder(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2);
    virtual void InternalFirst();
    virtual void InternalLast();
    virtual void InternalInsert();
    virtual void InternalEdit();
    virtual void InternalCancel(bool ToInsert);
    virtual void InternalPost(bool ToInsert);
    virtual void InternalDelete();
    virtual bool IsRecordLocked();
    virtual void ApplyDistinct(TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                               const TQVNStringList& CaseSensitivityList);
    virtual void ActivateFilters(const std::string& FilterText, bool CaseInsensitive, bool PartialKey);
    virtual void DeactivateFilters();
    virtual bool Locate(const std::string& KeyFields, const platform::Variant& KeyValues, bool CaseInsensitive,
                        bool PartialKey);
    virtual bool FindKey(TQVNSearchCondition SearchCondition);
    // FindKey(scEqual); a cursor may go straight to the one entry a
    // unique key names.
    virtual bool FindUniqueKey() { return FindKey(scEqual); }
    virtual bool IsAnyRecordMatchCondition(const std::string& FieldName, TQVNDataOperator Op,
                                           const TQVNVariant& Value);
    virtual TQVNStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                 TQVNBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer);
    virtual void InternalCloseBLOB(int32_t FieldNo);
    virtual void ClearBLOBStreams(bool WriteOnly);
    virtual int64_t LastAutoincValue(int32_t FieldNo);
    virtual void BeginBatchUpdate();
    virtual void EndBatchUpdate();
    virtual void CancelBatchUpdate();
    virtual bool CheckConstraints(bool ToInsert);
    // A read stream over the BLOB, CLOB or wide CLOB field FieldNo (a table
    // field number) of the current record buffer, and the clearing of the
    // BLOB cache a record buffer gathered while such streams were read:
    // expressions read whole large fields through these two.
    virtual std::unique_ptr<TQVNStream> CreateBlobReadStream(int32_t FieldNo);
    virtual void ClearBlobsCacheInRecordBuffer(uint8_t* RecordBuffer);

    const std::string& IndexName() const { return FIndexName; }
    // IndexID becomes the id of the index of that name, -1 when none.
    void SetIndexName(const std::string& Value);
    // FieldNo counts visible fields; 10005 / 10006 outside them.
    bool GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer);
    void SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer);
    // DirectAccess: FieldNo is a table field number (20191), else a visible
    // field number (10317) read with the null bit of the field it shows.
    void GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess);
    // value is cast in place to the field's type; the field, null bit
    // included, changes only once the cast and the size check passed.
    // RecordBuffer nil: the current record buffer. 20192 / 20193.
    void SetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool DirectAccess, uint8_t* RecordBuffer);
    // Zero-fills NULL string fields and the bytes after each string's end,
    // so equal values give equal bytes.
    void ClearStringFieldsGarbage(uint8_t* RecordBuffer);
    uint8_t* AllocateRecordBuffer();
    uint8_t* AllocateKeyRecordBuffer();
    void InternalInitKeyBuffer(uint8_t* RecordBuffer);
    uint8_t* SavePosition();
    void RestorePosition(const uint8_t* Pos);
    void FreePosition(uint8_t*& Pos);
    void DisableRecordBitmap();
    // 10321 for lists of different lengths, 10322 for no fields, 10323 for
    // an unknown field (the fields appended so far stay).
    void ApplyProjection(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList);
    bool IsIndexApplied() const { return FIndexID != -1; }
    bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
    bool IsFilterApplied() const { return FFilterExpression || FilterRecord || FSQLFilterExpression; }
    bool IsRangeApplied() const { return FRangeStartBuffer || FRangeEndBuffer; }
    bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }
    // The bound buffers stay the caller's.
    void ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount, int32_t EndKeyFieldCount,
                    bool StartExclusive, bool EndExclusive);
    void ResetRange();
    // The cursor does not own FilterExpr.
    void SetSQLFilter(TQVNBaseExpression* FilterExpr, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);

    bool FSettingProjection = false;
    std::string FTableName;
    int32_t FIndexID = -1;
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FInMemory = false;
    bool FTemporary = false;
    TQVNBaseSession* FSession = nullptr;
    // Whether the cursor's session has a transaction open.
    bool InTransaction() const { return FSession != nullptr && FSession->FInTransaction; }
    bool FIsOpen = false;
    bool FPhysicalOrder = false;
    TQVNKeyPath* FCurrentRecordPositionInIndex = nullptr;
    uint8_t* FCurrentRecordBuffer = nullptr;
    uint8_t* FDistinctRecordBuffer = nullptr;
    uint8_t* FEditRecordBuffer = nullptr;
    // Set by the editing protocol around an update or delete of the record
    // it has just read and checked under the same latch in a single-user
    // session: the change need not read the stored record again to know it
    // is there.
    bool FStoredRecordJustRead = false;
    // Set around a delete whose caller moves by bookmark or closes next:
    // the neighbour that would become current is not looked for.
    bool FNoPositionAfterDelete = false;
    TQVNPassword FPassword;
    TQVNConstraintDefs FConstraintDefs;
    TQVNCompression FBLOBCompression{acaNone, 0, aclNone};
    TQVNFieldDefs FFieldDefs;
    TQVNFieldDefs FVisibleFieldDefs;
    TQVNIndexDefs FIndexDefs;
    std::vector<std::unique_ptr<TQVNStream>> FBLOBStreams;
    // Owned by the session layer's cursor that sets it; nil until then.
    TQVNRecordBitmap* FRecordBitmap = nullptr;
    std::unique_ptr<TQVNIndexPositionCache> FIndexPositionCache;
    bool FTableLockedByCursor = false;
    bool FBatchUpdate = false;
    bool FDisableTempFiles = false;
    bool FIsRepairing = false;
    int32_t FErrorCode = 0;
    std::string FErrorMessage;
    // The error of a failed post check itself, for callers that report it
    // with its own native code.
    std::exception_ptr FErrorCause;
    bool FIsDesignMode = false;
    int32_t FRecordBufferSize = 0;
    int32_t FRecordSize = 0;
    // The memory record size of FFieldDefs when the cursor laid out the
    // record buffers it makes: a field read or write checks the field's bytes
    // against it rather than summing the list again. -1 while no layout
    // stands (then the list's own sum is the bound).
    int32_t FFieldLayoutSize = -1;
    int32_t FKeyBufferSize = 0;
    int32_t FKeyOffset = 0;
    int32_t FKeyFieldCount = 0;
    int32_t FFieldValuesOffset = 0;
    int32_t FCalculatedFieldsOffset = 0;
    int32_t FBookmarkOffset = 0;
    TQVNBaseExpression* FFilterExpression = nullptr;
    TQVNBaseExpression* FSQLFilterExpression = nullptr;
    uint8_t* FKeyBuffer = nullptr;
    uint8_t* FRangeStartBuffer = nullptr;
    uint8_t* FRangeEndBuffer = nullptr;
    bool FRangeStartExclusive = false;
    bool FRangeEndExclusive = false;
    int32_t FRangeStartKeyFieldCount = 0;
    int32_t FRangeEndKeyFieldCount = 0;
    int32_t FDistinctFieldCount = 0;
    TQVNPageItemID CurrentRecordID;
    int32_t CurrentIndexID = -1;
    bool FirstPosition = false;
    bool LastPosition = false;
    TQVNFilterRecordEvent FilterRecord = nullptr;
    void* Dataset = nullptr;

private:
    // The table field a field number names, checked against its list.
    const TQVNFieldDef& TableFieldFor(int32_t FieldNo, bool DirectAccess, int32_t DirectCode,
                                      int32_t VisibleCode) const;
    void ClearRecordBitmap();

    std::string FIndexName;
};

// ---- session-layer services ----

// The dataset components' defaults for a new database file.
inline constexpr uint16_t kQVNDefaultPageSize = 4096;
inline constexpr int32_t kQVNDefaultPageCountInExtent = 8;
inline constexpr int32_t kQVNDefaultMaxConnections = 500;
inline constexpr bool kQVNDefaultMultiUser = false;

// The BLOB stream a table hands its cursor for one field; the session layer
// derives its streams from it. The storage engine reads TemporaryStream
// (a compressed BLOB stream) back, and writes the field only when Modified.
class TQVNBaseBLOBStream : public TQVNStream {
public:
    virtual TQVNCompressedBLOBStream* TemporaryStream() const = 0;
};

// What the storage engine asks of the session layer.
class TQVNLocalEngineServices {
public:
    virtual ~TQVNLocalEngineServices() = default;
    // A local cursor that is not open yet, with its session and table name set.
    virtual std::unique_ptr<TQVNCursor> CreateLocalCursor(TQVNBaseSession& Session, const std::string& TableName) = 0;
    // Attaches the cursor to an open table data object.
    virtual void OpenTable(TQVNCursor& Cursor, TQVNTableData& TableData) = 0;
    virtual std::unique_ptr<TQVNBaseBLOBStream> CreateBLOBStream(
        std::unique_ptr<TQVNCompressedBLOBStream> TemporaryStream, TQVNCursor& Cursor, TQVNBLOBOpenMode OpenMode,
        int32_t FieldNo) = 0;
};

// The process-wide list of open database objects, kept by the session layer.
class TQVNDatabaseData;
class TQVNOpenDatabaseList {
public:
    virtual ~TQVNOpenDatabaseList() = default;
    // Under the list's lock, forgets the entry of an object that its owner
    // is freeing; never frees it. Called from the object's destructor, so it
    // must not raise.
    virtual void Remove(TQVNDatabaseData* DatabaseData) noexcept = 0;
};

// Installed by the session layer's start-up (explicitly: a static
// initialiser in a static library may be dropped); nil until then.
TQVNLocalEngineServices* QVNLocalEngineServices();
void SetQVNLocalEngineServices(TQVNLocalEngineServices* Services);
TQVNOpenDatabaseList* QVNOpenDatabaseList();
void SetQVNOpenDatabaseList(TQVNOpenDatabaseList* List);
