#pragma once
// A dataset over rows kept in memory, with columns of any types, for the
// framework's tests. A row is the data area of a record buffer: per column a
// null flag byte and the value in the dataset's form. Each row has a key of
// its own that serves as the 4-byte bookmark. Buffer layout: the data area,
// the key, the bookmark flag, then the calculated area. Record numbers,
// locate and lookup work as an engine cursor offers them; failures can be
// injected into the post, edit, delete and add steps.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/DateTime.h"

namespace datatest {

using namespace platform;

struct Column {
    std::string name;
    TFieldType type;
    int32_t size = 0;
    bool required = false;
};

// The text of a simple value for comparisons in the tests' locate.
inline std::string VariantText(const Variant& v) {
    if (v.IsNull() || v.IsEmpty()) return {};
    switch (v.Type()) {
        case varString: return v.AsAnsiString();
        case varDouble:
        case varSingle:
        case varDate: return std::to_string(v.AsDouble());
        default: return std::to_string(v.AsInt64());
    }
}

class RowDataSet : public DataSet {
public:
    using Row = std::vector<uint8_t>;

    explicit RowDataSet(std::vector<Column> columns, const std::string& name = "Rows1")
        : DataSet(nullptr), columns_(std::move(columns)) {
        SetName(name);
        for (const Column& c : columns_) {
            offsets_.push_back(dataSize_);
            dataSize_ += 1 + FieldBufferSize(c.type, c.size);
        }
    }
    ~RowDataSet() override { CloseQuietly(); }

    std::vector<Row> rows;
    std::vector<int32_t> keys;
    // Each positive count makes that many calls of the step fail with a
    // database error before it works again.
    int failPost = 0, failEdit = 0, failDelete = 0, failAdd = 0;
    int postCalls = 0, editCalls = 0, deleteCalls = 0, addCalls = 0, refreshCalls = 0;
    // Keep timestamps as a date-time Double instead of the SQL timestamp.
    bool doubleTimeStamps = false;

    // A row of values in column order, written straight into the store
    // (an empty text or a missing value stays null).
    void AddRow(const std::vector<std::string>& texts) {
        Row row(static_cast<size_t>(dataSize_), 0);
        for (size_t i = 0; i < texts.size() && i < columns_.size(); ++i) {
            if (texts[i].empty()) continue;
            uint8_t* slot = row.data() + offsets_[i];
            slot[0] = 1;
            switch (columns_[i].type) {
                case ftInteger: {
                    const int32_t v = std::stoi(texts[i]);
                    std::memcpy(slot + 1, &v, 4);
                    break;
                }
                default: std::memcpy(slot + 1, texts[i].data(), std::min<size_t>(texts[i].size(), columns_[i].size));
            }
        }
        rows.push_back(row);
        keys.push_back(nextKey_++);
    }
    const Row& RowAt(size_t index) const { return rows[index]; }
    int DataOffset(int column) const { return offsets_[static_cast<size_t>(column)]; }
    int Position() const { return pos_; }
    // The ring as the dataset keeps it, for the buffer tests.
    int RingCount() const { return BufferedRecordCount(); }
    int RingActive() const { return ActiveRecord(); }
    int32_t RingInteger(int index, int column) {
        int32_t v = 0;
        std::memcpy(&v, Buffers(index) + offsets_[static_cast<size_t>(column)] + 1, 4);
        return v;
    }

    int RecordCount() override { return Active() ? static_cast<int>(rows.size()) : 0; }

    int RecNo() override {
        if (State() == dsInsert) return -1;
        TRecordBuffer buffer = ActiveBuffer();
        if (buffer == nullptr || GetBookmarkFlag(buffer) != bfCurrent) return -1;
        const int index = IndexOfKey(buffer + dataSize_);
        return index < 0 ? -1 : index + 1;
    }

    // As a cursor does: a number outside the rows stops at the nearest end.
    void SetRecNo(int value) override {
        CheckBrowseMode();
        Notify(BeforeScroll);
        if (!rows.empty()) pos_ = std::clamp(value - 1, 0, static_cast<int>(rows.size()) - 1);
        Resync(rmCenter);
        Notify(AfterScroll);
    }

    bool Locate(std::string_view keyFields, const std::vector<Variant>& keyValues, TLocateOptions options) override {
        CheckBrowseMode();
        CursorPosChanged();
        const int index = Find(keyFields, keyValues, options);
        if (index < 0) return false;
        Notify(BeforeScroll);
        pos_ = index;
        Resync(rmExact | rmCenter);
        Notify(AfterScroll);
        return true;
    }

    Variant Lookup(std::string_view keyFields, const std::vector<Variant>& keyValues,
                   std::string_view resultFields) override {
        const int index = Find(keyFields, keyValues, 0);
        if (index < 0) return Variant::Null();
        Fill(TempBuffer(), static_cast<size_t>(index));
        return CalcFieldValues(TempBuffer(), resultFields);
    }

    bool GetFieldData(const Field& field, void* buffer) override {
        TRecordBuffer rec = ActiveBuffer();
        if (rec == nullptr) return false;
        const uint8_t* slot = Slot(rec, field);
        if (slot[0] == 0) return false;
        if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
        return true;
    }

    void SetFieldData(Field& field, const void* buffer) override {
        const TDataSetState s = State();
        if (s != dsEdit && s != dsInsert && s != dsCalcFields) DatabaseError("Dataset not in edit or insert mode", this);
        if (!field.Calculated()) field.Validate(buffer);
        uint8_t* slot = Slot(ActiveBuffer(), field);
        slot[0] = buffer != nullptr;
        if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
        if (s != dsCalcFields) FieldChanged(&field);
    }

    void DataConvert(const Field& field, const void* source, void* dest, bool toNative) override {
        if (!doubleTimeStamps || field.DataType() != ftTimeStamp) {
            DataSet::DataConvert(field, source, dest, toNative);
            return;
        }
        if (toNative) {
            const double v = SQLTimeStampToDateTime(source);
            std::memset(dest, 0, kSQLTimeStampSize);
            std::memcpy(dest, &v, 8);
        } else {
            double v;
            std::memcpy(&v, source, 8);
            DateTimeToSQLTimeStamp(v, dest);
        }
    }

protected:
    void InternalOpen() override {
        GetFieldDefs().SetUpdated(false);
        CreateFields();
        BindFields(true);
        SetBookmarkSize(4);
        pos_ = -1;
        open_ = true;
    }
    void InternalClose() override {
        BindFields(false);
        DestroyFields();
        open_ = false;
    }
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override {
        GetFieldDefs().Clear();
        for (const Column& c : columns_) GetFieldDefs().Add(c.name, c.type, c.size, c.required);
    }
    TRecordBuffer AllocRecordBuffer() override {
        return new uint8_t[static_cast<size_t>(dataSize_ + 5 + CalcFieldsSize())]();
    }
    void FreeRecordBuffer(TRecordBuffer& buffer) override {
        delete[] buffer;
        buffer = nullptr;
    }
    int RecordSize() const override { return dataSize_; }
    void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, static_cast<size_t>(dataSize_ + 5)); }
    void ClearCalcFields(TRecordBuffer buffer) override {
        std::memset(buffer + dataSize_ + 5, 0, static_cast<size_t>(CalcFieldsSize()));
    }

    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
        const int n = static_cast<int>(rows.size());
        if (mode == gmNext) {
            if (pos_ + 1 >= n) {
                pos_ = n;
                return grEOF;
            }
            ++pos_;
        } else if (mode == gmPrior) {
            if (pos_ - 1 < 0) {
                pos_ = -1;
                return grBOF;
            }
            --pos_;
        } else if (pos_ < 0 || pos_ >= n) {
            return grError;
        }
        Fill(buffer, static_cast<size_t>(pos_));
        CalculateFields(buffer);
        return grOK;
    }
    void InternalFirst() override { pos_ = -1; }
    void InternalLast() override { pos_ = static_cast<int>(rows.size()); }
    void InternalGotoBookmark(const uint8_t* bookmark) override {
        const int index = IndexOfKey(bookmark);
        pos_ = index < 0 ? static_cast<int>(rows.size()) : index;
    }
    void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + dataSize_); }
    void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override { std::memcpy(data, buffer + dataSize_, 4); }
    void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override { std::memcpy(buffer + dataSize_, data, 4); }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return static_cast<TBookmarkFlag>(buffer[dataSize_ + 4]); }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { buffer[dataSize_ + 4] = flag; }

    void InternalEdit() override {
        ++editCalls;
        Fail(failEdit);
    }
    void InternalPost() override {
        DataSet::InternalPost();
        ++postCalls;
        Fail(failPost);
        TRecordBuffer rec = ActiveBuffer();
        if (State() == dsEdit) {
            rows[static_cast<size_t>(pos_)].assign(rec, rec + dataSize_);
            return;
        }
        Store(rec, false);
    }
    void InternalDelete() override {
        ++deleteCalls;
        Fail(failDelete);
        rows.erase(rows.begin() + pos_);
        keys.erase(keys.begin() + pos_);
    }
    void InternalAddRecord(TRecordBuffer buffer, bool append) override {
        ++addCalls;
        Fail(failAdd);
        Store(buffer, append);
    }
    void InternalRefresh() override { ++refreshCalls; }

private:
    void Fail(int& count) {
        if (count <= 0) return;
        --count;
        throw EDatabaseError("Record is locked");
    }
    uint8_t* Slot(TRecordBuffer rec, const Field& field) {
        if (field.Calculated()) return rec + dataSize_ + 5 + field.Offset();
        return rec + offsets_[static_cast<size_t>(field.FieldNo() - 1)];
    }
    void Fill(TRecordBuffer buffer, size_t index) {
        std::memcpy(buffer, rows[index].data(), static_cast<size_t>(dataSize_));
        std::memcpy(buffer + dataSize_, &keys[index], 4);
        buffer[dataSize_ + 4] = bfCurrent;
    }
    int IndexOfKey(const uint8_t* bookmark) const {
        int32_t key;
        std::memcpy(&key, bookmark, 4);
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return static_cast<int>(i);
        return -1;
    }
    // A new row from the buffer: at the end when appended, else before the
    // record the insert began on.
    void Store(TRecordBuffer rec, bool append) {
        int at = static_cast<int>(rows.size());
        if (!append && GetBookmarkFlag(rec) == bfBOF) at = 0;
        if (!append && GetBookmarkFlag(rec) == bfInserted) {
            const int index = IndexOfKey(rec + dataSize_);
            if (index >= 0) at = index;
        }
        rows.insert(rows.begin() + at, Row(rec, rec + dataSize_));
        keys.insert(keys.begin() + at, nextKey_++);
        pos_ = at;
    }
    int Find(std::string_view keyFields, const std::vector<Variant>& keyValues, TLocateOptions options) {
        const bool caseInsensitive = (options & loCaseInsensitive) != 0;
        const bool partial = (options & loPartialKey) != 0;
        auto fold = [&](std::string s) {
            if (caseInsensitive)
                for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return s;
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            Fill(TempBuffer(), i);
            const Variant found = CalcFieldValues(TempBuffer(), keyFields);
            const std::vector<Variant> values =
                found.Type() & varArray ? found.Items() : std::vector<Variant>{found};
            if (values.size() != keyValues.size()) DatabaseError("Key values do not match the key fields", this);
            bool match = true;
            for (size_t k = 0; k < values.size() && match; ++k) {
                if (values[k].IsNull() != keyValues[k].IsNull()) {
                    match = false;
                    continue;
                }
                const std::string have = fold(VariantText(values[k]));
                const std::string want = fold(VariantText(keyValues[k]));
                match = partial ? have.compare(0, want.size(), want) == 0 : have == want;
            }
            if (match) return static_cast<int>(i);
        }
        return -1;
    }

    std::vector<Column> columns_;
    std::vector<int> offsets_;
    int dataSize_ = 0;
    int pos_ = -1;
    int32_t nextKey_ = 100;
    bool open_ = false;
};

}  // namespace datatest
