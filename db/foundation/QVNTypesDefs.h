#pragma once
// A table's metadata: field, index and constraint definitions, their owning
// lists with lookups, the record layout computed from field definitions, and
// the stored stream form of every definition and list.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNVariant.h"
#include "platform/os/Stream.h"

// An 8-bit name of at most 255 bytes: a longer text keeps its first 255, so
// its length always fits the length byte of the stored form.
class TQVNShortString {
public:
    static constexpr size_t kMaxLength = 255;
    TQVNShortString() = default;
    TQVNShortString(std::string_view Value) { Assign(Value); }
    TQVNShortString& operator=(std::string_view Value) {
        Assign(Value);
        return *this;
    }
    const std::string& str() const { return FValue; }
    operator const std::string&() const { return FValue; }
    size_t length() const { return FValue.size(); }
    bool empty() const { return FValue.empty(); }
    bool operator==(const TQVNShortString&) const = default;

private:
    void Assign(std::string_view Value) { FValue.assign(Value.substr(0, kMaxLength)); }
    std::string FValue;
};

enum TQVNIndexType : uint8_t { itBTree, itAnotherOne };
enum TQVNConstraintType : uint8_t { ctPK, ctFK, ctUnique, ctNotNull, ctCheck };

// Default values of a new field definition.
inline constexpr int32_t kQVNDefaultBLOBBlockSize = 102400;
// The index column size AssignByNames gives every column.
inline constexpr int32_t kQVNDefaultMaxIndexedSize = 20;

class TQVNMetaObjectDef {
public:
    TQVNMetaObjectDef() = default;
    TQVNMetaObjectDef(const TQVNMetaObjectDef&) = delete;
    TQVNMetaObjectDef& operator=(const TQVNMetaObjectDef&) = delete;
    virtual ~TQVNMetaObjectDef() = default;

    virtual void Assign(const TQVNMetaObjectDef& Source);
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream) const;
    // Raises the write error of a value the stored form has no room for,
    // before any byte is written; the lists check every item first.
    virtual void CheckFitsStream(platform::TStream& Stream) const;

    TQVNShortString Name;
    int32_t ObjectID = -1;
    std::string SchemaName;
    int32_t SchemaID = -1;
};

class TQVNFieldDef : public TQVNMetaObjectDef {
public:
    TQVNFieldDef();
    ~TQVNFieldDef() override;

    // Source must be a field definition (else EInvalidCast).
    void Assign(const TQVNMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) const override;

    // Both forms store what they were given before raising 30007 / 30008
    // for a type without a counterpart.
    void SetFieldDefDataType(TQVNAdvancedFieldType AAdvancedFieldType, int32_t AFieldSize);
    void SetFieldDefDataType(TQVNBaseFieldType ABaseFieldType, int32_t AFieldSize);
    void RecalcDataSizes();
    void UpdateDefaultValueExpr();

    TQVNVariant& DefaultValue() { return FDefaultValue; }
    const TQVNVariant& DefaultValue() const { return FDefaultValue; }
    TQVNBaseExpression* DefaultValueExpr() const { return FDefaultValueExpr.get(); }

    TQVNBaseFieldType BaseFieldType = bftUnknown;
    TQVNAdvancedFieldType AdvancedFieldType = aftUnknown;
    int32_t FieldSize = 0;
    int32_t DiskDataSize = 0;
    int32_t MemoryDataSize = 0;
    int32_t DiskOffset = 0;
    int32_t MemoryOffset = 0;
    // The one member Assign leaves as it is: a definition a copy fills
    // again from a spare list has it set back to 0, as a new one has it.
    int32_t FieldNoReference = 0;
    TQVNCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = kQVNDefaultBLOBBlockSize;
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = INT64_MAX;
    bool AutoincCycled = false;

private:
    TQVNVariant FDefaultValue;
    std::unique_ptr<TQVNBaseExpression> FDefaultValueExpr;
};

struct TQVNIndexColumn {
    std::string FieldName;
    bool Descending = false;
    bool CaseInsensitive = false;
    int32_t MaxIndexedSize = 0;
};

using TQVNStringList = std::vector<std::string>;

// The next value of a change counter. Counters are only compared for
// equality, so past the largest Integer one goes on at 0 instead of
// overflowing; it never turns negative, because -1 means "none" to a new
// bitmap and to a cursor's index position cache.
inline int32_t NextTableState(int32_t Value) { return Value >= 0 && Value < INT32_MAX ? Value + 1 : 0; }

class TQVNIndexDef : public TQVNMetaObjectDef {
public:
    void Assign(const TQVNMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) const override;
    // An index column name longer than its length byte holds is refused
    // (10354) rather than cut: a cut name would no longer name its field.
    void CheckFitsStream(platform::TStream& Stream) const override;

    int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
    // A larger count appends empty columns, a smaller one frees the surplus.
    void SetColumnCount(int32_t Value);
    // An index outside 0..ColumnCount-1 raises EListError.
    TQVNIndexColumn& GetIndexColumn(int32_t Index) const;
    // 10278 / 10279 when a list's length differs from FieldNames'.
    void AssignByNames(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList,
                       const TQVNStringList& CaseSensitivityList);

    TQVNIndexType IndexType = itBTree;
    bool Unique = false;
    bool Primary = false;
    int32_t RootPageNo = -1;
    bool Temporary = false;
    int32_t SessionID = -1;
    int32_t TableState = 0;
    bool NeedRebuild = false;

    void AdvanceTableState() { TableState = NextTableState(TableState); }

private:
    std::vector<std::unique_ptr<TQVNIndexColumn>> FColumns;
};

class TQVNConstraintDefColumn;
class TQVNConstraintDefUnique;

class TQVNConstraintDef : public TQVNMetaObjectDef {
public:
    void Assign(const TQVNMetaObjectDef& Source) override;
    // The definition as its kind, or nil: every post asks, and a cast
    // through the type information costs more than the check it guards.
    virtual const TQVNConstraintDefColumn* AsColumn() const { return nullptr; }
    virtual const TQVNConstraintDefUnique* AsUnique() const { return nullptr; }

    TQVNConstraintType ConstraintType = ctPK;

protected:
    explicit TQVNConstraintDef(TQVNConstraintType AConstraintType) : ConstraintType(AConstraintType) {}
};

// The not-null and check kinds share their names and ids and their stored
// form, each under its own native codes.
class TQVNConstraintDefColumn : public TQVNConstraintDef {
public:
    void Assign(const TQVNMetaObjectDef& Source) override;
    const TQVNConstraintDefColumn* AsColumn() const override { return this; }
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) const override;
    // A name of 255 bytes would need a count of 256, beyond the count byte.
    void CheckFitsStream(platform::TStream& Stream) const override;
    // Leaves TableSchemaName as it is.
    void SetNames(std::string_view AColumnName, std::string_view ATableName, std::string_view ASchemaName);

    TQVNShortString TableSchemaName;
    int32_t TableSchemaObjectID = 0;
    TQVNShortString TableName;
    int32_t TableObjectID = 0;
    TQVNShortString ColumnName;
    int32_t ColumnObjectID = 0;

    // The native codes of the kind's stored items.
    struct TCodes;

protected:
    TQVNConstraintDefColumn(TQVNConstraintType AConstraintType, const TCodes& Codes);

private:
    const TCodes& FCodes;
};

// Not-null and check definitions start with ObjectID and SchemaID 0: their
// stored form has always begun that way.
class TQVNConstraintDefNotNull : public TQVNConstraintDefColumn {
public:
    TQVNConstraintDefNotNull();
};

class TQVNConstraintDefCheck : public TQVNConstraintDefColumn {
public:
    TQVNConstraintDefCheck();
    void Assign(const TQVNMetaObjectDef& Source) override;
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) const override;

    TQVNVariant& MinValue() { return FMinValue; }
    const TQVNVariant& MinValue() const { return FMinValue; }
    TQVNVariant& MaxValue() { return FMaxValue; }
    const TQVNVariant& MaxValue() const { return FMaxValue; }

private:
    TQVNVariant FMinValue;
    TQVNVariant FMaxValue;
};

struct TQVNConstraintColumn {
    TQVNShortString ColumnName;
    int32_t ColumnObjectID = 0;
    bool operator==(const TQVNConstraintColumn&) const = default;
};

class TQVNConstraintDefUnique : public TQVNConstraintDef {
public:
    TQVNConstraintDefUnique() : TQVNConstraintDef(ctUnique) {}
    void Assign(const TQVNMetaObjectDef& Source) override;
    const TQVNConstraintDefUnique* AsUnique() const override { return this; }
    void LoadFromStream(platform::TStream& Stream) override;
    void SaveToStream(platform::TStream& Stream) const override;

    TQVNShortString TableSchemaName;
    int32_t TableSchemaObjectID = -1;
    TQVNShortString TableName;
    int32_t TableObjectID = -1;
    TQVNShortString IndexName;
    int32_t IndexObjectID = -1;
    std::vector<TQVNConstraintColumn> Columns;

protected:
    explicit TQVNConstraintDefUnique(TQVNConstraintType AConstraintType) : TQVNConstraintDef(AConstraintType) {}
};

class TQVNConstraintDefPrimary : public TQVNConstraintDefUnique {
public:
    TQVNConstraintDefPrimary() : TQVNConstraintDefUnique(ctPK) {}
};

class TQVNMetaObjectDefs {
public:
    TQVNMetaObjectDefs() = default;
    TQVNMetaObjectDefs(const TQVNMetaObjectDefs&) = delete;
    TQVNMetaObjectDefs& operator=(const TQVNMetaObjectDefs&) = delete;
    virtual ~TQVNMetaObjectDefs() = default;

    virtual int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
    int32_t Count() const { return GetCount(); }
    // The list owns def from then on; returns its position.
    virtual int32_t Add(std::unique_ptr<TQVNMetaObjectDef> Def);
    TQVNMetaObjectDef* AddCreated() { return InternalAddCreated(); }
    // A list read that fails keeps the definitions read completely so far.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream) const;
    // 10424 for a second definition of the same name.
    virtual void Assign(const TQVNMetaObjectDefs& Source);
    virtual void Delete(int32_t Index);
    virtual void Insert(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def);
    virtual void Move(int32_t CurIndex, int32_t NewIndex);
    virtual void Clear();
    // Trades contents with Other, a list of the same kind.
    void Swap(TQVNMetaObjectDefs& Other) noexcept {
        FDefsList.swap(Other.FDefsList);
        std::swap(LoadedItemCount, Other.LoadedItemCount);
    }

    // Indexes outside 0..Count-1 raise EListError; setting frees the old one.
    // Inline: asked for several times per field of every record read; the
    // bound is the list's own size, which every kind of list counts.
    TQVNMetaObjectDef* GetDef(int32_t Index) const {
        if (static_cast<uint32_t>(Index) >= FDefsList.size()) RaiseIndexError(Index);
        return FDefsList[static_cast<size_t>(Index)].get();
    }
    void SetDef(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def);
    // Case-insensitive through the engine's collation; -1 / nil when none.
    int32_t GetDefNumberByName(std::string_view Name) const;
    TQVNMetaObjectDef* GetDefByName(std::string_view Name) const;
    int32_t GetDefNumberByObjectId(int32_t ObjectId) const;
    TQVNMetaObjectDef* GetDefByObjectId(int32_t ID) const;

    int32_t LoadedItemCount = 0;

protected:
    using TDefsVector = std::vector<std::unique_ptr<TQVNMetaObjectDef>>;

    // Appends a new empty definition of the list's kind.
    virtual TQVNMetaObjectDef* InternalAddCreated();
    // The item a copy of Source fills in: a new one in this base.
    virtual std::unique_ptr<TQVNMetaObjectDef> DefToFill(const TQVNMetaObjectDef& Source) const;
    // A new empty definition of the list's kind; 30339 in this base, whose
    // items have no kind of their own.
    virtual std::unique_ptr<TQVNMetaObjectDef> CreateDef() const;
    virtual bool IsStored(const TQVNMetaObjectDef&) const { return true; }
    virtual int32_t CountWriteCode() const { return 10158; }
    virtual void SaveItem(platform::TStream& Stream, const TQVNMetaObjectDef& Def) const;
    // Field and index definitions join the list once read in full.
    virtual void LoadItem(platform::TStream& Stream);
    // The class name given in 30339.
    virtual const char* ClassName() const { return "TQVNMetaObjectDefs"; }

    void CheckIndex(int32_t Index) const;
    [[noreturn]] static void RaiseIndexError(int32_t Index);

    TDefsVector FDefsList;
};

class TQVNFieldDefs : public TQVNMetaObjectDefs {
public:
    TQVNFieldDefs() = default;
    // The definitions go to this thread's spare lists, as Clear's do.
    ~TQVNFieldDefs() override;
    // Cursors copy their table's fields at every open and clear them at the
    // close: the definitions are kept on this thread for the next copy.
    void Clear() override;

    TQVNFieldDef* GetFieldDef(int32_t Index) const { return static_cast<TQVNFieldDef*>(GetDef(Index)); }
    TQVNFieldDef* GetFieldDefByName(std::string_view Name) const {
        return static_cast<TQVNFieldDef*>(GetDefByName(Name));
    }
    TQVNFieldDef* AddCreated() { return static_cast<TQVNFieldDef*>(InternalAddCreated()); }

    // The null bitmap takes ceil(Count / 8) bytes, the fields follow back
    // to back; sums beyond the 32-bit range raise EIntOverflow.
    virtual void RecalcFieldOffsets();
    int32_t GetMemoryRecordBufferSize() const;
    int32_t GetDiskRecordBufferSize() const;
    int32_t NullBitmapSize() const { return (Count() + 7) / 8; }

protected:
    std::unique_ptr<TQVNMetaObjectDef> CreateDef() const override;
    // One a list cleared on this thread left, when it can be filled as a
    // new one would be.
    std::unique_ptr<TQVNMetaObjectDef> DefToFill(const TQVNMetaObjectDef& Source) const override;
    const char* ClassName() const override { return "TQVNFieldDefs"; }
};

class TQVNIndexDefs : public TQVNMetaObjectDefs {
public:
    virtual TQVNIndexDef* GetIndexDef(int32_t Index) const { return static_cast<TQVNIndexDef*>(GetDef(Index)); }
    virtual void SetIndexDef(int32_t Index, std::unique_ptr<TQVNIndexDef> Def) { SetDef(Index, std::move(Def)); }
    TQVNIndexDef* GetIndexDefByName(std::string_view Name) const {
        return static_cast<TQVNIndexDef*>(GetDefByName(Name));
    }
    TQVNIndexDef* AddCreated() { return static_cast<TQVNIndexDef*>(InternalAddCreated()); }

    // The ObjectID of the first index that serves the columns in this order
    // and direction, or -1. Nil lists raise 10389 to 10391.
    int32_t FindIndex(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                      const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                      const TQVNFieldDefs& FieldDefs) const;
    bool IsIndexExists(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                       const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                       const TQVNFieldDefs& FieldDefs) const;

protected:
    std::unique_ptr<TQVNMetaObjectDef> CreateDef() const override;
    // Temporary indexes belong to a session and never reach a file.
    bool IsStored(const TQVNMetaObjectDef& Def) const override;
    int32_t CountWriteCode() const override { return 10343; }
    const char* ClassName() const override { return "TQVNIndexDefs"; }
};

class TQVNConstraintDefs : public TQVNMetaObjectDefs {
public:
    TQVNConstraintDef* GetConstraintDef(int32_t Index) const {
        return static_cast<TQVNConstraintDef*>(GetDef(Index));
    }
    // By kind, without a name check; 30035 for a kind not supported.
    void Assign(const TQVNMetaObjectDefs& Source) override;
    TQVNConstraintDefNotNull* AddNotNull();
    TQVNConstraintDefCheck* AddCheck();
    TQVNConstraintDefPrimary* AddPK();
    TQVNConstraintDefUnique* AddUnique();

protected:
    // Each item is its type byte, then its definition.
    void SaveItem(platform::TStream& Stream, const TQVNMetaObjectDef& Def) const override;
    // A constraint joins the list before it is read, as it always has.
    void LoadItem(platform::TStream& Stream) override;
    const char* ClassName() const override { return "TQVNConstraintDefs"; }

private:
    template <typename T>
    T* AddNew();
};

// The unique or primary-key constraint an index implies, appended to
// ConstraintDefs; nil for an index that is neither.
TQVNConstraintDefUnique* AddConstraintDefFromIndexDef(const TQVNIndexDef& IndexDef,
                                                      TQVNConstraintDefs& ConstraintDefs);
