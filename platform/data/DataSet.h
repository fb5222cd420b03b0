#pragma once
// The record-buffer dataset base: states, a ring of record buffers around
// the active record, navigation with its Bof and Eof rules, bookmarks,
// fields and editing. A descendant supplies the cursor through the
// template steps (the Internal* and record-buffer operations).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DataLink.h"
#include "platform/data/Defs.h"
#include "platform/data/Field.h"
#include "platform/data/InlineList.h"
#include "platform/data/Variant.h"

namespace platform {

enum TDataSetState {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum TFilterOption : uint8_t { foCaseInsensitive = 1 << 0, foNoPartialCompare = 1 << 1 };
using TFilterOptions = uint8_t;

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
// Stored in a record buffer: what position the buffer stands for.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncModes = uint8_t;

enum TLocateOption : uint8_t { loCaseInsensitive = 1 << 0, loPartialKey = 1 << 1 };
using TLocateOptions = uint8_t;
// What a post, edit or delete error handler asks for: raise the error,
// drop it silently (EAbort), or run the operation again.
enum TDataAction { daFail, daAbort, daRetry };

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class DataSet : public Component, public FieldDataSource, public DefinitionSource {
public:
    using Event = std::function<void(DataSet&)>;

    explicit DataSet(Component* owner);
    ~DataSet() override;

    // Destructors never throw, so a descendant closes (and sees failures)
    // before it goes; the destructor closes quietly.
    TDataSetState State() const { return state_; }
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // Records kept around the active one; data links ask for more and the
    // largest wish wins. While open the ring grows (or shrinks) at once.
    void SetBufferCount(int count);
    int BufferCount() const { return bufferCount_; }

    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return Active() && recordCount_ == 0 && state_ != dsInsert; }
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    // 0 while closed.
    virtual int RecordCount();
    // 1-based position of the active record; -1 where the dataset has none.
    virtual int RecNo() { return -1; }
    // Moves to the record at that position; the base has no numbering and
    // does nothing.
    virtual void SetRecNo(int) {}
    // The active record fetched afresh from the cursor into buffer; false
    // when the dataset cannot (the base never can).
    virtual bool GetCurrentRecord(TRecordBuffer) { return false; }

    // Moves to the first record whose key fields (';'-separated) hold the
    // values, one value per field; false when none does (the base finds
    // nothing and stays where it is).
    virtual bool Locate(std::string_view keyFields, const std::vector<Variant>& keyValues, TLocateOptions options);
    // The values of the result fields of the first matching record without
    // moving: one field gives its value, several an array; null when none.
    virtual Variant Lookup(std::string_view keyFields, const std::vector<Variant>& keyValues,
                           std::string_view resultFields);

    // The named fields' values of the active record: one name gives its
    // value, several (';'-separated) an array; an unknown name raises.
    Variant FieldValues(std::string_view fieldNames);

    // The cursor's view of the data read again, the active record kept where
    // it still exists.
    void Refresh();
    // A whole record from values in field order (fewer values leave the
    // remaining fields as initialised; a null value stores null), posted at
    // once.
    void InsertRecord(const std::vector<Variant>& values);
    void AppendRecord(const std::vector<Variant>& values);

    // Whether calculated fields follow every change of a data field while
    // editing; they are computed on every fetch either way.
    bool AutoCalcFields() const { return autoCalcFields_; }
    void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }

    // Between the form a dataset keeps a value in and the field's buffer
    // form (FieldBufferSize), for ftTimeStamp and ftVarBytes (see
    // FieldDataSource); a descendant with its own timestamp form converts
    // it here and passes the rest to the base.
    void DataConvert(const Field& field, const void* source, void* dest, bool toNative) override;

    int BookmarkSize() const { return bookmarkSize_; }
    TBookmark GetBookmark();
    // GetBookmark's bytes written to data (BookmarkSize() of them) instead of
    // a new vector, for callers that read one per row; false, with data
    // untouched, where GetBookmark gives an empty bookmark.
    bool ReadBookmark(uint8_t* data);
    void GotoBookmark(const TBookmark& bookmark);
    TBookmark Bookmark() { return GetBookmark(); }
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    // Negative, zero or positive; an empty bookmark stands for none.
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
    virtual bool BookmarkValid(const TBookmark& bookmark);

    FieldDefs& GetFieldDefs() { return fieldDefs_; }
    IndexDefs& GetIndexDefs() { return indexDefs_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    Field& Fields(int index);
    Field* FindField(std::string_view name);
    // Raises "Field '%s' not found" naming the dataset.
    Field& FieldByName(std::string_view name);
    // A calculated or lookup field; data fields come from the definitions.
    Field& AddCalculatedField(const std::string& name, TFieldType type, int32_t size = 0, TFieldKind kind = fkCalculated);
    int CalcFieldsSize() const { return calcFieldsSize_; }
    // Whether reading a record has calculated values to clear and compute:
    // calculated or lookup fields (bound while open), or a handler that
    // computes its own.
    bool HasCalculation() const { return calcFieldsSize_ > 0 || static_cast<bool>(OnCalcFields); }

    virtual bool CanModify() const { return true; }
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();
    void CheckActive() const;
    void CheckInactive() const;
    void Resync(TResyncModes mode);
    void UpdateCursorPos();
    void CursorPosChanged() { currentRecord_ = -1; }

    // Filter settings; the base stores them and a descendant applies them
    // in its overrides of the setters.
    const std::string& Filter() const { return filterText_; }
    virtual void SetFilterText(const std::string& text) { filterText_ = text; }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value) { filtered_ = value; }
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions options) { filterOptions_ = options; }
    using FilterRecordEvent = std::function<void(DataSet&, bool& accept)>;
    const FilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(FilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }

    // Data events to the data sources' links; none while controls are
    // disabled, and a dataset change when they are enabled again.
    // Every field write and state change sends one, and most datasets have
    // no source: that case costs no call.
    void DataEvent(TDataEvent event, const Field* field = nullptr, int info = 0) {
        if (disableCount_ > 0 || dataSources_.empty()) return;
        SendDataEvent(event, field, info);
    }
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }
    // The master's data source of a detail dataset; none by default.
    virtual DataSource* GetDataSource() const { return nullptr; }
    // Whether the chain of masters starting at source leads back here.
    bool IsLinkedTo(const DataSource* source) const;

    // Called with the error of a failed post, edit or delete; the action
    // starts as daFail.
    using ErrorEvent = std::function<void(DataSet&, const Exception&, TDataAction&)>;
    ErrorEvent OnPostError, OnEditError, OnDeleteError;

    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit, AfterEdit,
        BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll, AfterScroll,
        OnNewRecord, OnCalcFields, BeforeRefresh, AfterRefresh;

    // FieldDataSource: the active record's buffer is the descendant's.
    std::unique_ptr<TStream> CreateBlobStream(Field& field, TBlobStreamMode mode) override;
    const Component* FieldOwner() const override { return this; }
    void LookupDataSetChanged(Field& field) override;
    // DefinitionSource.
    void InitFieldDefs() override { InternalInitFieldDefs(); }
    void UpdateIndexDefs() override {}
    const Component* DefinitionOwner() const override { return this; }

protected:
    // Template steps.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalHandleException() {}
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual int RecordSize() const = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void ClearCalcFields(TRecordBuffer) {}
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void InternalInsert() {}
    virtual void InternalEdit() {}
    virtual void InternalPost();
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalRefresh() {}
    // Right after InternalPost stored the record of Buffer, the active one:
    // a descendant that knows the stored record is Buffer's own makes Buffer
    // what reading the current record into it would make it and answers
    // true; false leaves Buffer alone, and the record is read back.
    virtual bool ShowPostedRecord(TRecordBuffer) { return false; }

    // The open-cursor step leads to the open step; the close-cursor step
    // runs the close step.
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    // Field definitions brought up to date, data fields created when there
    // are none, calculated fields given their slots.
    void CreateFields();
    void BindFields(bool binding);
    void DestroyFields();
    bool DefaultFields() const { return defaultFields_; }
    // Exchanges the default fields a close keeps for the next open with
    // Fields: a dataset opened once under other definitions keeps its own
    // aside for the open after that one.
    void TradeKeptFields(std::vector<std::unique_ptr<Field>>& Fields) noexcept { keptFields_.swap(Fields); }

    // Runs an event handler when one is set (BeforeScroll and the like).
    void Notify(const Event& event) {
        if (event) event(*this);
    }
    // The spare buffer after the ring's records: a fetch that must not
    // disturb the ring (a locate, a lookup) fills it.
    TRecordBuffer TempBuffer() const;
    // The named fields' values (';'-separated: one gives its value, several
    // an array) read from buffer with its calculated fields computed, in
    // state dsCalcFields; the state is restored afterwards.
    Variant CalcFieldValues(TRecordBuffer buffer, std::string_view fieldNames);

    void SetBookmarkSize(int size) { bookmarkSize_ = size; }
    TRecordBuffer ActiveBuffer() const;
    void SetState(TDataSetState state) { state_ = state; }
    void CalculateFields(TRecordBuffer buffer);
    int ActiveRecord() const { return activeRecord_; }
    // The records the ring holds now, and the buffer at a ring position
    // (0 .. BufferCount(); the one at BufferedRecordCount() is the spare).
    int BufferedRecordCount() const { return recordCount_; }
    TRecordBuffer Buffers(int index) const;
    // Descendants call it when a field's value in the active record changed;
    // with AutoCalcFields the calculated fields follow at once.
    void FieldChanged(const Field* field = nullptr);
    bool Modified() const { return modified_; }
    // A descendant that edits a key rather than a record keeps its own mark.
    void SetModified(bool value) { modified_ = value; }
    // The new-record notification of Insert and Append; a descendant fills
    // fields of its own before the application's handler runs.
    virtual void DoOnNewRecord() {
        if (OnNewRecord) OnNewRecord(*this);
    }
    // For a descendant's destructor: the base cannot reach the descendant's
    // buffers and cursor once that part is gone.
    void CloseQuietly() noexcept;
    // The lookup fields of the buffer resolved through their lookup
    // datasets; CalculateFields runs it before OnCalcFields.
    void CalculateLookupFields();
    // Lookup fields need their dataset and key lists, and another dataset.
    void CheckLookupFields();
    void Notification(Component* component, TOperation operation) override;

    // The largest buffer count the data links of every source ask for (at
    // least 1), applied to the ring.
    void UpdateBufferCount();

private:
    void SendDataEvent(TDataEvent event, const Field* field, int info);
    // The record just posted shown as Resync(0) would show it.
    void ShowPosted();
    void AllocateBuffers(int count);
    void FreeBuffers() noexcept;
    void ClearBuffers();
    void ActivateBuffers();
    bool GetNextRecord();
    bool GetPriorRecord();
    void GetNextRecords();
    void GetPriorRecords();
    void SetCurrentRecord(int index);
    void MoveBuffer(int from, int to);
    void CheckRequiredFields();
    // Runs op until it succeeds, giving its errors to the handler first.
    template <typename Op>
    void CheckOperation(Op&& op, const ErrorEvent& handler);
    void SetRecordValues(const std::vector<Variant>& values);
    void AddRecord(const std::vector<Variant>& values, bool append);
    void ResizeBuffers(int count);
    friend class DataLink;
    void SetStateAndTell(TDataSetState state);
    friend class DataSource;
    void AddDataSource(DataSource* source);
    void RemoveDataSource(DataSource* source);

    TDataSetState state_ = dsInactive;
    FieldDefs fieldDefs_;
    IndexDefs indexDefs_;
    std::vector<std::unique_ptr<Field>> fields_;
    bool defaultFields_ = false;
    // The default fields of the last open, out of sight while closed: the
    // next open takes them again when its definitions are the same.
    std::vector<std::unique_ptr<Field>> keptFields_;
    int calcFieldsSize_ = 0;
    int bookmarkSize_ = 0;
    int bufferCount_ = 1;
    // bufferCount_ + 1 buffers: the last is the one a fetch fills first.
    // In place for the usual ring of one record and the spare.
    InlineList<TRecordBuffer, 2> buffers_;
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    TRecordBuffer calcBuffer_ = nullptr;
    class CalcBufferScope;
    std::vector<DataSource*> dataSources_;
    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_ = 0;
    FilterRecordEvent onFilterRecord_;
    int disableCount_ = 0;
    bool autoCalcFields_ = true;
    int requestedBufferCount_ = 1;
    TDataSetState disableState_ = dsInactive;
};

}  // namespace platform
