/*
 * Keeps a sliding window of record buffers over a cursor that a descendant supplies, and builds
 * navigation, bookmarks, editing and calculated fields on that window. Slots 0 to recordCount_ - 1
 * hold neighbouring records in cursor order, and the slot at recordCount_ is the spare that a
 * fetch fills before the window takes it in. activeRecord_ is the slot users see, while
 * currentRecord_ is the slot the cursor is known to stand on, or -1 when that is unknown. Editing
 * methods put the cursor on the active record, run the descendant's step, change the state and
 * then rebuild the window with Resync. Field reads go through ActiveBuffer, which calculations
 * redirect to a buffer of their own for a while.
 */
#include "platform/data/DataSet.h"

#include <algorithm>

#include "platform/data/DatabaseError.h"
#include "platform/text/Format.h"

namespace platform {

namespace {

// The views point into the caller's string, so they must not outlive it. Empty parts are dropped:
// "a;;b;" gives a and b, and an empty string gives an empty list.
std::vector<std::string_view> SplitFieldNames(std::string_view names) {
    std::vector<std::string_view> out;
    while (!names.empty()) {
        const size_t semi = names.find(';');
        const std::string_view name = names.substr(0, semi);
        if (!name.empty()) out.push_back(name);
        if (semi == std::string_view::npos) break;
        names = names.substr(semi + 1);
    }
    return out;
}

}  // namespace

DataSet::DataSet(Component* owner) : Component(owner), fieldDefs_(this), indexDefs_(this) {}

DataSet::~DataSet() {
    // Runs before the links are cut, because a source that leaves can ask for a new buffer count
    // and UpdateBufferCount does nothing once IsDestroying holds.
    Destroying();
    // Sources forget this dataset while its list still exists.
    while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
}

void DataSet::AddDataSource(DataSource* source) { dataSources_.push_back(source); }

void DataSet::RemoveDataSource(DataSource* source) { std::erase(dataSources_, source); }

void DataSet::SendDataEvent(TDataEvent event, const Field* field, int info) {
    // A copy is walked because a source's reaction may add or remove sources. Each one is looked
    // up in the live list again before the call, so a source removed meanwhile is skipped and its
    // pointer is never followed.
    const std::vector<DataSource*> sources = dataSources_;
    for (DataSource* s : sources)
        if (std::find(dataSources_.begin(), dataSources_.end(), s) != dataSources_.end()) s->DataEvent(event, field, info);
}

void DataSet::DisableControls() {
    // Calls nest, and only the outermost one remembers the state, so EnableControls can tell
    // whether it changed over the whole disabled span.
    if (disableCount_++ == 0) disableState_ = state_;
}

void DataSet::EnableControls() {
    // A call without a matching DisableControls is ignored, and an inner call only lowers the
    // count. Events go out once the count is back at 0, because DataEvent drops them before that.
    if (disableCount_ == 0 || --disableCount_ > 0) return;
    if (state_ != disableState_) DataEvent(deUpdateState);
    if (state_ != dsInactive) DataEvent(deDataSetChange);
}

bool DataSet::IsLinkedTo(const DataSource* source) const {
    // Bounded by the number of hops so a cycle elsewhere cannot loop for ever.
    for (int hops = 0; source != nullptr && hops < 10000; ++hops) {
        const DataSet* d = source->GetDataSet();
        if (d == nullptr) return false;
        if (d == this) return true;
        // One step up the chain: from this dataset to the source of its own master.
        source = d->GetDataSource();
    }
    return false;
}

void DataSet::SetStateAndTell(TDataSetState state) {
    // An unchanged state sends no event.
    if (state_ == state) return;
    state_ = state;
    DataEvent(deUpdateState);
}

void DataSet::CloseQuietly() noexcept {
    try {
        SetActive(false);
    } catch (...) {
        // Closing on the way out has no caller to tell; what the cursor held
        // is released by its own destructor.
    }
    // SetActive may have thrown before it reached its own clean-up, for example from a BeforeClose
    // handler. Freeing a second time is harmless because the list is empty by then.
    FreeBuffers();
    state_ = dsInactive;
}

// Opening an open dataset, or closing a closed one, returns without running any handler. AfterOpen
// and AfterClose run last, outside the try blocks, so an exception from AfterOpen leaves the
// dataset open.
void DataSet::SetActive(bool value) {
    if (value) {
        if (state_ != dsInactive) return;
        Notify(BeforeOpen);
        // Active() is false in dsOpening while CheckInactive still refuses, so the field list
        // cannot be extended halfway through an open.
        state_ = dsOpening;
        try {
            OpenCursor(false);
            // Comes after OpenCursor because the descendant makes the buffers, and their layout
            // can depend on what the open found.
            AllocateBuffers(bufferCount_);
            state_ = dsBrowse;
            modified_ = false;
            // The window must count as empty before the first fetch, so that GetNextRecord starts
            // from the cursor's own position and fills slot 0.
            ClearBuffers();
            // A cursor that finds no first record stands at its end: it is
            // not asked again.
            if (GetNextRecord()) GetNextRecords();
            // ActivateBuffers cleared the flag when the first record arrived. Eof stays true only
            // if no record was found.
            bof_ = true;
            DataEvent(deUpdateState);
        } catch (...) {
            // A failed open closes the cursor again, so nothing stays held.
            state_ = dsInactive;
            // A second error from closing is swallowed so that the throw below passes on the one
            // that made the open fail.
            try {
                CloseCursor();
            } catch (...) {
            }
            FreeBuffers();
            ClearBuffers();
            throw;
        }
        Notify(AfterOpen);
        return;
    }
    if (state_ == dsInactive) return;
    Notify(BeforeClose);
    // Set before the cursor closes, so the dataset already reports itself closed while CloseCursor
    // runs, and stays closed if that throws.
    state_ = dsInactive;
    try {
        CloseCursor();
    } catch (...) {
        FreeBuffers();
        ClearBuffers();
        throw;
    }
    // CloseCursor is virtual, so an override might not have released the buffers. After the base
    // version this finds an empty list.
    FreeBuffers();
    ClearBuffers();
    DataEvent(deUpdateState);
    Notify(AfterClose);
}

void DataSet::SetBufferCount(int count) {
    if (count < 1) DatabaseError(Format("Invalid buffer count %d", {count}), this);
    // Kept apart from bufferCount_, so that the dataset's own wish still counts when a source that
    // asked for more goes away.
    requestedBufferCount_ = count;
    UpdateBufferCount();
}

void DataSet::OpenCursor(bool infoQuery) {
    if (infoQuery) {
        InternalInitFieldDefs();
        return;
    }
    InternalOpen();
}

void DataSet::CloseCursor() {
    // The record buffers go back while the descendant's cursor that made
    // them still exists; its close-cursor step may free the cursor after this.
    FreeBuffers();
    InternalClose();
}

// Makes one buffer more than count, for the spare: a count of 1 gives two buffers.
void DataSet::AllocateBuffers(int count) {
    FreeBuffers();
    buffers_.reserve(static_cast<size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) buffers_.push_back(AllocRecordBuffer());
}

// An error from one buffer is swallowed so that the rest are still released.
void DataSet::FreeBuffers() noexcept {
    for (TRecordBuffer& b : buffers_) {
        try {
            FreeRecordBuffer(b);
        } catch (...) {
        }
    }
    buffers_.clear();
}

// Only the bookkeeping is reset; the buffers stay allocated with their old contents. An empty
// window is at Bof and Eof at once.
void DataSet::ClearBuffers() {
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = true;
    eof_ = true;
}

// Declares slot 0 the only record, the active one and the one the cursor stands on. The caller
// must have put a fetched record there.
void DataSet::ActivateBuffers() {
    recordCount_ = 1;
    activeRecord_ = 0;
    currentRecord_ = 0;
    bof_ = false;
    eof_ = false;
}

// Only the pointers change places, never the record bytes. With buffers A B C D, moving 0 to 3
// gives B C D A, and moving 3 to 0 gives D A B C. Between neighbours a swap has the same result.
void DataSet::MoveBuffer(int from, int to) {
    if (from == to) return;
    // The buffer moves to its new place and those between shift by one, in
    // place: every step of a walk moves one.
    const auto at = [&](int index) { return buffers_.begin() + index; };
    if (from - to == 1 || to - from == 1)
        std::iter_swap(at(from), at(to));
    else if (from < to)
        std::rotate(at(from), at(from + 1), at(to + 1));
    else
        std::rotate(at(to), at(from), at(from + 1));
}

// Puts the cursor on the record of the given slot, with no work if it is known to be there
// already. Code that moves the cursor by other means must call CursorPosChanged, or this shortcut
// leaves the cursor in the wrong place.
void DataSet::SetCurrentRecord(int index) {
    if (currentRecord_ == index) return;
    TRecordBuffer b = buffers_[static_cast<size_t>(index)];
    // A buffer flagged bfBOF or bfEOF stands for an end of the data and not for a stored record,
    // so the cursor goes to that end instead.
    switch (GetBookmarkFlag(b)) {
        case bfBOF: InternalFirst(); break;
        case bfEOF: InternalLast(); break;
        default: InternalSetToRecord(b); break;
    }
    // Set only after the move, so a step that throws does not leave a false position behind.
    currentRecord_ = index;
}

// Fetches the record after the window's last one into the spare slot and takes it in. With an
// empty window the fetch starts wherever the cursor stands, which is what First and the open rely
// on.
bool DataSet::GetNextRecord() {
    if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
    const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmNext, true) == grOK;
    if (!ok) {
        // The failed fetch may have moved the cursor off the last record, so its position is
        // forgotten. The window itself is unchanged.
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
        // The spare already lies right after the last record, so counting it in is enough.
        ++recordCount_;
    } else {
        // In a full window the oldest record becomes the new spare: A B C with spare D turns into
        // B C D with spare A. The active record moves down one slot with its neighbours, and if it
        // was the one dropped, slot 0 becomes active.
        MoveBuffer(0, recordCount_);
        activeRecord_ = std::max(activeRecord_ - 1, 0);
    }
    currentRecord_ = recordCount_ - 1;
    return true;
}

// The mirror of GetNextRecord: the record before slot 0 is fetched into the spare and moved to the
// front.
bool DataSet::GetPriorRecord() {
    if (recordCount_ > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (recordCount_ == 0) {
        ActivateBuffers();
    } else {
        // A B C with spare D becomes D A B C. While there is room the count grows to take in C; in
        // a full window C is left as the spare.
        MoveBuffer(recordCount_, 0);
        if (recordCount_ < bufferCount_) ++recordCount_;
        // Follows the active record as it shifts by one, held at the last slot when that record
        // has just dropped out.
        activeRecord_ = std::min(activeRecord_ + 1, recordCount_ - 1);
    }
    currentRecord_ = 0;
    return true;
}

void DataSet::GetNextRecords() {
    while (recordCount_ < bufferCount_ && GetNextRecord()) {
    }
}

void DataSet::GetPriorRecords() {
    while (recordCount_ < bufferCount_ && GetPriorRecord()) {
    }
}

void DataSet::First() {
    CheckBrowseMode();
    Notify(BeforeScroll);
    ClearBuffers();
    InternalFirst();
    // The cursor stands before the first record here, so the first fetch returns that record. On
    // an empty dataset nothing is fetched, and Bof and Eof both stay true.
    if (GetNextRecord()) GetNextRecords();
    bof_ = true;
    DataEvent(deDataSetChange);
    Notify(AfterScroll);
}

void DataSet::Last() {
    CheckBrowseMode();
    Notify(BeforeScroll);
    ClearBuffers();
    InternalLast();
    // The last record is fetched first and the earlier ones are put in front of it. Each of them
    // pushes activeRecord_ up by one, so the last record stays active.
    if (GetPriorRecord()) GetPriorRecords();
    eof_ = true;
    DataEvent(deDataSetChange);
    Notify(AfterScroll);
}

// Returns the signed number of records really moved. With two records after the active one,
// MoveBy(5) returns 2 and sets Eof; MoveBy(2) also returns 2 but leaves Eof false, since the flag
// is set only by a step that finds nothing.
int DataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    // At the end it would move towards, the call does nothing, and the scroll handlers do not run.
    if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
    Notify(BeforeScroll);
    bof_ = false;
    eof_ = false;
    while (distance > 0) {
        // Steps inside the window need no fetch; the cursor is left behind until something calls
        // UpdateCursorPos or fetches.
        if (activeRecord_ < recordCount_ - 1) {
            ++activeRecord_;
        } else if (GetNextRecord()) {
            // In a full window GetNextRecord has lowered activeRecord_ along with the shifted
            // records, so it is set to the new last one here.
            activeRecord_ = recordCount_ - 1;
        } else {
            eof_ = true;
            break;
        }
        --distance;
        ++moved;
    }
    while (distance < 0) {
        if (activeRecord_ > 0) {
            --activeRecord_;
        } else if (GetPriorRecord()) {
            activeRecord_ = 0;
        } else {
            bof_ = true;
            break;
        }
        ++distance;
        --moved;
    }
    DataEvent(deDataSetScroll, nullptr, moved);
    Notify(AfterScroll);
    return moved;
}

int DataSet::RecordCount() { return Active() ? -1 : 0; }

TRecordBuffer DataSet::ActiveBuffer() const {
    // During a calculation every field read and write goes to the buffer being calculated, which
    // need not belong to the window.
    if (state_ == dsCalcFields) return calcBuffer_;
    if (buffers_.empty()) return nullptr;
    // With an empty window this is slot 0, which then holds no record; callers check recordCount_
    // first where that matters.
    return buffers_[static_cast<size_t>(activeRecord_)];
}

TBookmark DataSet::GetBookmark() {
    TBookmark bookmark(static_cast<size_t>(std::max(bookmarkSize_, 0)));
    // A bookmark size of 0 makes an empty vector, and ReadBookmark returns false then before it
    // touches the pointer.
    if (!ReadBookmark(bookmark.data())) return {};
    return bookmark;
}

bool DataSet::ReadBookmark(uint8_t* data) {
    if (!Active() || (recordCount_ == 0 && state_ != dsInsert) || bookmarkSize_ <= 0) return false;
    // The bytes GetBookmarkData leaves alone are zero, as in a new vector.
    std::fill_n(data, static_cast<size_t>(bookmarkSize_), uint8_t{0});
    GetBookmarkData(ActiveBuffer(), data);
    return true;
}

void DataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    // The descendant receives a bare pointer without a length, so a bookmark of another size has
    // to be refused here.
    if (static_cast<int>(bookmark.size()) != bookmarkSize_) DatabaseError("Invalid bookmark", this);
    Notify(BeforeScroll);
    InternalGotoBookmark(bookmark.data());
    // rmExact raises an error if the marked record cannot be read, instead of settling on a
    // neighbour.
    Resync(rmExact | rmCenter);
    Notify(AfterScroll);
}

int DataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    // An empty bookmark sorts after any filled one, and two empty ones are equal. Filled ones are
    // compared byte by byte, so a descendant whose bookmark bytes do not follow record order needs
    // its own version.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (b.empty() ? -1 : 1);
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()) ? -1 : (a == b ? 0 : 1);
}

bool DataSet::BookmarkValid(const TBookmark&) { return false; }

// Rebuilds the window around the record the cursor stands on. It needs allocated buffers and a
// cursor already in place.
void DataSet::Resync(TResyncModes mode) {
    TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
    if (mode & rmExact) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, false) != grOK) DatabaseError("Record not found or changed by another user", this);
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        return;
    }
    // How many records to load ahead of this one: with five buffers, rmCenter gives 2; otherwise
    // the old slot number, so the record keeps its row. It must be read before ActivateBuffers
    // sets activeRecord_ to 0.
    const int before = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
    MoveBuffer(recordCount_, 0);
    ActivateBuffers();
    // Each prior record pushes the active one up a slot, so it ends at slot "before" if enough
    // records precede it.
    for (int i = 0; i < before && GetPriorRecord(); ++i) {
    }
    GetNextRecords();
    // Near the end of the data the following records may not fill the window, so the room left is
    // filled from the front.
    GetPriorRecords();
    DataEvent(deDataSetChange);
}

void DataSet::UpdateCursorPos() {
    if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

Field& DataSet::Fields(int index) {
    if (index < 0 || index >= FieldCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
    return *fields_[static_cast<size_t>(index)];
}

Field* DataSet::FindField(std::string_view name) {
    for (auto& f : fields_)
        if (SameName(f->FieldName(), name)) return f.get();
    return nullptr;
}

Field& DataSet::FieldByName(std::string_view name) {
    Field* f = FindField(name);
    // DatabaseError throws, so the dereference below is reached only with a field found.
    if (f == nullptr) DatabaseError(Format("Field '%s' not found", {name}), this);
    return *f;
}

// Allowed only while closed, because BindFields lays out the slots of the calculated fields for
// the whole open.
Field& DataSet::AddCalculatedField(const std::string& name, TFieldType type, int32_t size, TFieldKind kind) {
    CheckInactive();
    if (kind == fkData) DatabaseError(Format("Field '%s' is not a calculated field", {name}), this);
    if (FindField(name) != nullptr) DatabaseError(Format("Duplicate field name '%s'", {name}), this);
    fields_.push_back(std::make_unique<Field>(this, name, type, size, kind));
    return *fields_.back();
}

void DataSet::CreateFields() {
    fieldDefs_.Update();
    const bool hasData = std::any_of(fields_.begin(), fields_.end(), [](auto& f) { return !f->Calculated(); });
    // Data fields already in the list are kept as they are. defaultFields_ is not set, so
    // DestroyFields will leave them alone too.
    if (hasData) return;
    // A query opened again with the same definitions takes back the fields
    // of its last open; any difference makes them all anew.
    // Each kept field is made ready as it is found to match: one that is
    // not taken after all goes with the rest.
    size_t kept = 0;
    bool reuse = !keptFields_.empty();
    const int defCount = fieldDefs_.Count();
    for (int i = 0; reuse && i < defCount; ++i) {
        const FieldDef& def = fieldDefs_.Items(i);
        // Definitions of unknown type get no field. The loop that creates fields skips them as
        // well, so kept fields and definitions stay in step.
        if (def.DataType == ftUnknown) continue;
        if (kept >= keptFields_.size()) {
            reuse = false;
            break;
        }
        Field& f = *keptFields_[kept++];
        // Name, type and size must match at the same position. Field number and required mark may
        // differ, since ResetForReuse takes them from the definition.
        reuse = f.FieldName() == def.Name && f.DataType() == def.DataType && f.Size() == def.Size;
        if (reuse) f.ResetForReuse(def.FieldNo, def.Required);
    }
    // The count must match too: with fewer definitions than kept fields the loop ends with reuse
    // still true but some fields left over, and the list is built anew.
    if (reuse && kept == keptFields_.size() && fields_.empty()) {
        // No calculated fields to follow them: the kept list is the list.
        fields_.swap(keptFields_);
        defaultFields_ = true;
        return;
    }
    std::vector<std::unique_ptr<Field>> created;
    created.reserve(static_cast<size_t>(defCount) + fields_.size());
    if (reuse && kept == keptFields_.size()) {
        for (std::unique_ptr<Field>& field : keptFields_) created.push_back(std::move(field));
    } else {
        for (int i = 0; i < fieldDefs_.Count(); ++i) {
            const FieldDef& def = fieldDefs_.Items(i);
            if (def.DataType == ftUnknown) continue;
            auto field = std::make_unique<Field>(this, def.Name, def.DataType, def.Size, fkData);
            field->SetFieldNo(def.FieldNo);
            field->SetRequired(def.Required);
            created.push_back(std::move(field));
        }
    }
    keptFields_.clear();
    // Data fields come first, in the order of their definitions.
    for (auto& f : fields_) created.push_back(std::move(f));
    fields_ = std::move(created);
    defaultFields_ = true;
}

// Gives each calculated or lookup field an offset in the calculated area, taking one byte more
// than its data size. Fields of 4 and 8 bytes get offsets 0 and 5, and the total is 14. Unbinding
// leaves the total at 0, which HasCalculation and FieldChanged test.
void DataSet::BindFields(bool binding) {
    calcFieldsSize_ = 0;
    if (!binding) return;
    CheckLookupFields();
    for (auto& f : fields_) {
        if (!f->Calculated()) continue;
        f->SetOffset(calcFieldsSize_);
        calcFieldsSize_ += 1 + f->DataSize();
    }
}

void DataSet::DestroyFields() {
    // Only fields that CreateFields made are taken out; calculated fields stay in the list for the
    // next open.
    if (!defaultFields_) return;
    keptFields_.clear();
    if (std::none_of(fields_.begin(), fields_.end(), [](auto& f) { return f->Calculated(); })) {
        // Only default fields: the list itself is kept, not built again a
        // field at a time.
        keptFields_.swap(fields_);
    } else {
        for (auto& f : fields_)
            if (!f->Calculated()) keptFields_.push_back(std::move(f));
        // Moving the data fields out left null entries, which have to go before anything walks the
        // list again.
        std::erase(fields_, nullptr);
    }
    // A kept field no longer hears of its lookup dataset going away.
    for (auto& f : keptFields_)
        if (f->LookupDataSet() != nullptr) f->ResetForReuse(f->FieldNo(), f->Required());
    defaultFields_ = false;
}

// Fields read the given buffer in the calculation state until the scope ends.
class DataSet::CalcBufferScope {
public:
    CalcBufferScope(DataSet& dataSet, TRecordBuffer buffer)
        : d_(dataSet), state_(dataSet.state_), buffer_(dataSet.calcBuffer_) {
        d_.state_ = dsCalcFields;
        d_.calcBuffer_ = buffer;
    }
    // Puts back whatever was there before, also when an exception passes through, so scopes can
    // nest and an edit in progress keeps its state.
    ~CalcBufferScope() {
        d_.state_ = state_;
        d_.calcBuffer_ = buffer_;
    }
    CalcBufferScope(const CalcBufferScope&) = delete;
    CalcBufferScope& operator=(const CalcBufferScope&) = delete;

private:
    DataSet& d_;
    TDataSetState state_;
    TRecordBuffer buffer_;
};

// The slots are cleared first so that no value of an earlier record shows through, and lookups
// come before OnCalcFields so the handler can read them. In this state FieldChanged starts no new
// calculation, so writes made here do not recurse.
void DataSet::CalculateFields(TRecordBuffer buffer) {
    const CalcBufferScope scope(*this, buffer);
    ClearCalcFields(buffer);
    CalculateLookupFields();
    Notify(OnCalcFields);
}

void DataSet::CalculateLookupFields() {
    for (auto& f : fields_) {
        // A lookup dataset that is missing or closed leaves the field as ClearCalcFields left it.
        if (!f->Lookup() || f->LookupDataSet() == nullptr || !f->LookupDataSet()->Active()) continue;
        std::vector<Variant> keys;
        bool anyNull = false;
        for (std::string_view name : SplitFieldNames(f->KeyFields)) {
            // Read from the buffer being calculated, as ActiveBuffer returns that one in this
            // state.
            keys.push_back(FieldByName(name).Value());
            anyNull = anyNull || keys.back().IsNull();
        }
        // A record without a key has no partner; the slot stays null.
        if (anyNull || keys.empty()) continue;
        const Variant v = f->LookupDataSet()->Lookup(f->LookupKeyFields, keys, f->LookupResultField);
        if (!v.IsNull() && !v.IsEmpty()) f->SetValue(v);
    }
}

void DataSet::CheckLookupFields() {
    for (auto& f : fields_) {
        if (!f->Lookup()) continue;
        if (f->LookupDataSet() == nullptr || f->KeyFields.empty() || f->LookupKeyFields.empty() ||
            f->LookupResultField.empty())
            DatabaseError(Format("Lookup information for field '%s' is incomplete", {f->DisplayName()}), this);
        if (f->LookupDataSet() == this) DatabaseError("Circular datalinks are not allowed", this);
    }
}

void DataSet::Notification(Component* component, TOperation operation) {
    Component::Notification(component, operation);
    if (operation != opRemove) return;
    // Drops the pointer to a dataset that is going away, so later calculations skip the field.
    // Fields in keptFields_ need no check, as DestroyFields has reset those with a lookup dataset.
    for (auto& f : fields_)
        if (f->LookupDataSet() == component) f->SetLookupDataSet(nullptr);
}

void DataSet::LookupDataSetChanged(Field& field) {
    // Asks to be told when the lookup dataset goes away; Notification then clears the pointer.
    if (field.LookupDataSet() != nullptr && field.LookupDataSet() != this) FreeNotification(field.LookupDataSet());
}

void DataSet::UpdateBufferCount() {
    // Resizing calls the descendant's virtual buffer steps, which are no longer there while the
    // base is being destroyed.
    if (IsDestroying()) return;
    int count = requestedBufferCount_;
    for (DataSource* s : dataSources_) count = std::max(count, s->MaxBufferCount());
    ResizeBuffers(count);
}

void DataSet::ResizeBuffers(int count) {
    if (count == bufferCount_) return;
    if (buffers_.empty()) {
        // While closed only the number is kept; the next open allocates that many.
        bufferCount_ = count;
        return;
    }
    if (count > bufferCount_) {
        buffers_.reserve(static_cast<size_t>(count) + 1);
        while (static_cast<int>(buffers_.size()) < count + 1) buffers_.push_back(AllocRecordBuffer());
        bufferCount_ = count;
        // Outside browse state the larger ring is only allocated. Fetching now would move the
        // cursor in the middle of an edit or insert.
        if (state_ != dsBrowse || recordCount_ == 0) return;
        // Fill the new room after the last record, then before the first;
        // the active record and Bof/Eof stay as they are.
        const bool bof = bof_, eof = eof_;
        GetNextRecords();
        GetPriorRecords();
        bof_ = bof;
        eof_ = eof;
        return;
    }
    // Shrinking drops records away from the active one; an edited record
    // keeps the ring as it is until the edit ends.
    if (state_ != dsBrowse) return;
    // Records before the active one go first, then those after it. With A B C D E, D active and a
    // new count of 2, three rounds move A, B and C behind the spare, leaving D E with D in slot 0.
    while (recordCount_ > count) {
        if (activeRecord_ > 0) {
            MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
            --activeRecord_;
        }
        --recordCount_;
    }
    // What lies past the spare is surplus now, so it can be taken off the end.
    while (static_cast<int>(buffers_.size()) > count + 1) {
        TRecordBuffer b = buffers_.back();
        buffers_.pop_back();
        try {
            FreeRecordBuffer(b);
        } catch (...) {
            // Shrinking runs when a link goes, also from destructors; a
            // buffer the cursor refuses is left to it.
        }
    }
    bufferCount_ = count;
    // The slots have shifted, so the old currentRecord_ could name a different record.
    CursorPosChanged();
}

void DataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void DataSet::FieldChanged(const Field* field) {
    modified_ = true;
    // A calculated field's own change does not start a calculation. A null field means that the
    // change is not tied to one field, and counts as a data change.
    if (autoCalcFields_ && calcFieldsSize_ > 0 && (state_ == dsEdit || state_ == dsInsert) &&
        (field == nullptr || !field->Calculated()))
        CalculateFields(ActiveBuffer());
    DataEvent(deFieldChange, field);
}

void DataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void DataSet::CheckInactive() const {
    if (Active() || state_ == dsOpening) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void DataSet::CheckBrowseMode() {
    CheckActive();
    // Sent before modified_ is read, so a change that a source writes in answer is posted and not
    // cancelled.
    DataEvent(deCheckBrowseMode);
    if (state_ == dsEdit || state_ == dsInsert) {
        if (modified_)
            Post();
        else
            Cancel();
    }
}

void DataSet::CheckRequiredFields() {
    for (auto& f : fields_)
        if (!f->Calculated() && f->Required() && !f->ReadOnly() && f->IsNull())
            DatabaseError(Format("Field '%s' must have a value", {f->DisplayName()}), this);
}

void DataSet::InternalPost() { CheckRequiredFields(); }

void DataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert) return;
    CheckActive();
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
    // There is no record to edit, so editing an empty dataset starts a new one.
    if (recordCount_ == 0) {
        Append();
        return;
    }
    Notify(BeforeEdit);
    // Navigation inside the window leaves the cursor behind, so it is brought to the active record
    // before the descendant's step works on it.
    UpdateCursorPos();
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    SetStateAndTell(dsEdit);
    modified_ = false;
    Notify(AfterEdit);
}

void DataSet::Insert() {
    CheckBrowseMode();
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
    Notify(BeforeInsert);
    Notify(BeforeScroll);
    UpdateCursorPos();
    // The bookmark of the record the new one stands before, read in place:
    // an insert per row would otherwise make a vector per row.
    constexpr int kInlineBookmarkSize = 32;
    uint8_t inlineBookmark[kInlineBookmarkSize];
    std::vector<uint8_t> largeBookmark;
    uint8_t* current = inlineBookmark;
    if (bookmarkSize_ > kInlineBookmarkSize) {
        largeBookmark.resize(static_cast<size_t>(bookmarkSize_));
        current = largeBookmark.data();
    }
    // Null on an empty dataset or where there are no bookmarks. In the second case SetBookmarkData
    // below receives the null.
    if (!ReadBookmark(current)) current = nullptr;
    // The spare becomes the new record's slot: A B with B active turns into A, new, B. In a full
    // window the last record ends up in the spare position.
    MoveBuffer(recordCount_, activeRecord_);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (recordCount_ == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, current);
    if (recordCount_ < bufferCount_) ++recordCount_;
    InternalInsert();
    SetStateAndTell(dsInsert);
    // Cleared before DoOnNewRecord, so values that the handler sets through FieldChanged count as
    // changes.
    modified_ = false;
    DoOnNewRecord();
    Notify(AfterInsert);
    Notify(AfterScroll);
}

void DataSet::Append() {
    CheckBrowseMode();
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
    Notify(BeforeInsert);
    Notify(BeforeScroll);
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    // This flag lets GetPriorRecords work from the new record: SetCurrentRecord(0) sees bfEOF,
    // calls InternalLast, and the prior fetch then returns the last stored record.
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    // Loading the earlier records moved the cursor, so it is sent back to the end.
    InternalLast();
    SetStateAndTell(dsInsert);
    modified_ = false;
    DoOnNewRecord();
    Notify(AfterInsert);
    Notify(AfterScroll);
}

void DataSet::Post() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    Notify(BeforePost);
    // A failed post keeps the edit or insert state so it can be repeated
    // or cancelled.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    // The state changes before the record is read back, so handlers and sources already see browse
    // state when the new window is announced.
    SetStateAndTell(dsBrowse);
    modified_ = false;
    ShowPosted();
    Notify(AfterPost);
}

void DataSet::ShowPosted() {
    // One buffer, and no source told of anything since the post: Resync
    // would read the current record and show it alone. Where the descendant
    // shows it in place, there is nothing to read.
    if (bufferCount_ == 1 && recordCount_ == 1 && activeRecord_ == 0 &&
        (disableCount_ > 0 || dataSources_.empty()) && ShowPostedRecord(buffers_[0])) {
        // Leaves the counters and flags as Resync would with a single buffer.
        ActivateBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    Resync(0);
}

void DataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    Notify(BeforeCancel);
    InternalCancel();
    SetStateAndTell(dsBrowse);
    modified_ = false;
    // Reads the stored record again, which replaces the edited bytes or removes the inserted row
    // from the window.
    Resync(0);
    Notify(AfterCancel);
}

void DataSet::Delete() {
    CheckActive();
    // A record being inserted is not stored yet, so deleting it means cancelling it.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
    Notify(BeforeDelete);
    Notify(BeforeScroll);
    UpdateCursorPos();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetStateAndTell(dsBrowse);
    modified_ = false;
    // The cursor's record is gone, so this settles on a neighbour or empties the window.
    Resync(0);
    Notify(AfterDelete);
    Notify(AfterScroll);
}

template <typename Op>
void DataSet::CheckOperation(Op&& op, const ErrorEvent& handler) {
    for (;;) {
        try {
            op();
            return;
        } catch (const EDatabaseError& e) {
            if (!handler) throw;
            // Reset on every round, so a handler that leaves the action alone lets the error
            // through, even after an earlier retry. Only database errors reach the handler; others
            // pass straight out.
            TDataAction action = daFail;
            handler(*this, e, action);
            if (action == daFail) throw;
            // The handler has told the user already.
            if (action == daAbort) throw EAbort();
        }
    }
}

void DataSet::SetRecordValues(const std::vector<Variant>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        const Variant& v = values[i];
        if (v.IsEmpty()) continue;  // an unassigned value leaves the field as initialised
        // The index is not checked here; AddRecord has refused longer lists beforehand.
        Field& f = *fields_[i];
        if (v.IsNull())
            f.Clear();
        else
            f.SetValue(v);
    }
}

void DataSet::AddRecord(const std::vector<Variant>& values, bool append) {
    CheckBrowseMode();
    // Checked before the insert begins so a refused call changes nothing.
    if (values.size() > fields_.size())
        DatabaseError(Format("Too many values: %d given for %d fields",
                             {static_cast<int>(values.size()), static_cast<int>(fields_.size())}),
                      this);
    if (append)
        Append();
    else
        Insert();
    SetRecordValues(values);
    Notify(BeforePost);
    // A failed add keeps the insert state, as a failed post does.
    CheckOperation(
        [this, append] {
            // Inside the operation, so that a handler can fill in a missing value and ask for a
            // retry.
            CheckRequiredFields();
            InternalAddRecord(ActiveBuffer(), append);
        },
        OnPostError);
    SetStateAndTell(dsBrowse);
    modified_ = false;
    Resync(0);
    Notify(AfterPost);
}


Variant DataSet::FieldValues(std::string_view fieldNames) {
    const std::vector<std::string_view> names = SplitFieldNames(fieldNames);
    // One name gives a plain value; several names, or none, give an array.
    if (names.size() == 1) return FieldByName(names[0]).Value();
    std::vector<Variant> values;
    for (std::string_view name : names) values.push_back(FieldByName(name).Value());
    return Variant::ArrayOf(std::move(values));
}

TRecordBuffer DataSet::Buffers(int index) const {
    if (index < 0 || index >= static_cast<int>(buffers_.size()))
        throw EListError(Format("List index out of bounds (%d)", {index}));
    return buffers_[static_cast<size_t>(index)];
}

TRecordBuffer DataSet::TempBuffer() const {
    if (buffers_.empty()) return nullptr;
    // The slot moves with recordCount_, so the pointer must not be kept across a fetch.
    return buffers_[static_cast<size_t>(recordCount_)];
}

Variant DataSet::CalcFieldValues(TRecordBuffer buffer, std::string_view fieldNames) {
    CalculateFields(buffer);
    // CalculateFields has already ended its own scope, so a second one is needed for the reads to
    // come from this buffer.
    const CalcBufferScope scope(*this, buffer);
    return FieldValues(fieldNames);
}

bool DataSet::Locate(std::string_view, const std::vector<Variant>&, TLocateOptions) { return false; }

Variant DataSet::Lookup(std::string_view, const std::vector<Variant>&, std::string_view) { return Variant::Null(); }

void DataSet::DataConvert(const Field& field, const void* source, void* dest, bool toNative) {
    FieldDataSource::DataConvert(field, source, dest, toNative);
}

void DataSet::Refresh() {
    CheckBrowseMode();
    Notify(BeforeRefresh);
    // The refresh starts from the active record, so Resync finds it again or takes a neighbour if
    // it is gone.
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    Notify(AfterRefresh);
}

void DataSet::InsertRecord(const std::vector<Variant>& values) { AddRecord(values, false); }

void DataSet::AppendRecord(const std::vector<Variant>& values) { AddRecord(values, true); }

std::unique_ptr<TStream> DataSet::CreateBlobStream(Field& field, TBlobStreamMode) {
    // Needs no return value because DatabaseError always throws.
    DatabaseError(Format("Field '%s' has no stream", {field.DisplayName()}), this);
}

}  // namespace platform
