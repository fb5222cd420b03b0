#pragma once
// A dataset's field: a typed view of one column of the active record. The
// field holds no value of its own; it reads and writes the record through
// its dataset in the buffer form of its type (FieldBufferSize).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/data/FieldType.h"
#include "platform/data/Variant.h"
#include "platform/os/Stream.h"

namespace platform {

class Component;
class DataSet;
class Field;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// Bytes a value of the type takes in a record buffer as the dataset hands
// it to its fields: 8-bit strings and GUIDs zero-terminated, wide strings
// zero-terminated in 16-bit units, integers as wide as the type, Single,
// Float, Currency and Extended as a Double, ftDate a 32-bit day number
// (day 1 = 0001-01-01), ftTime 32-bit milliseconds since midnight,
// ftDateTime a Double of milliseconds since day 0, ftTimeStamp the 16-byte
// SQL timestamp, ftBytes the Size bytes and a zero byte, ftVarBytes a 16-bit
// length and Size bytes. BLOB types have no buffer form (0): they go through
// streams. A dataset hands ftTimeStamp and ftVarBytes over in its own form
// (DataConvert): ftVarBytes as the bytes zero-filled to Size + 1.
int32_t FieldBufferSize(TFieldType type, int32_t size);
bool IsBlobFieldType(TFieldType type);

// What a field needs of its dataset.
class FieldDataSource {
public:
    virtual ~FieldDataSource() = default;
    // The field's value in the active record into buffer (may be nil);
    // false for null.
    virtual bool GetFieldData(const Field& field, void* buffer) = 0;
    // Stores the value from buffer; nil stores null.
    virtual void SetFieldData(Field& field, const void* buffer) = 0;
    virtual std::unique_ptr<TStream> CreateBlobStream(Field& field, TBlobStreamMode mode) = 0;
    // Between the form the source keeps a value in (never larger than the
    // field's buffer form) and the field's buffer form. Asked only for
    // ftTimeStamp (the base copies) and ftVarBytes (the base converts
    // between the length-prefixed and the zero-filled form); an override
    // passes the types it does not convert itself on to the base.
    virtual void DataConvert(const Field& field, const void* source, void* dest, bool toNative);
    // The component that errors name.
    virtual const Component* FieldOwner() const = 0;
    // A field of this source has a new lookup dataset (or none).
    virtual void LookupDataSetChanged(Field&) {}
};

class Field {
public:
    Field(FieldDataSource* source, std::string fieldName, TFieldType dataType, int32_t size = 0,
          TFieldKind kind = fkData);

    FieldDataSource* DataSet() const { return source_; }
    const std::string& FieldName() const { return fieldName_; }
    const std::string& DisplayLabel() const { return displayLabel_; }
    void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    // The label, or the field name without one.
    const std::string& DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    TFieldType DataType() const { return dataType_; }
    int32_t Size() const { return size_; }
    int32_t DataSize() const { return FieldBufferSize(dataType_, size_); }
    TFieldKind FieldKind() const { return kind_; }
    bool Calculated() const { return kind_ != fkData; }
    // 1-based position among the dataset's data fields; 0 for the others.
    int32_t FieldNo() const { return fieldNo_; }
    void SetFieldNo(int32_t fieldNo) { fieldNo_ = fieldNo; }
    // A kept default field made ready for another open: everything the
    // application may have set on it goes back to what a new field has.
    void ResetForReuse(int32_t fieldNo, bool required);
    // Calculated and lookup fields: the slot's offset in the calculated area.
    int32_t Offset() const { return offset_; }
    void SetOffset(int32_t offset) { offset_ = offset; }
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool IsBlob() const { return IsBlobFieldType(dataType_); }

    // A lookup field (fkLookup) takes LookupResultField of the record of
    // LookupDataSet whose LookupKeyFields hold the values of this dataset's
    // KeyFields (';'-separated lists of equal length).
    platform::DataSet* LookupDataSet() const { return lookupDataSet_; }
    // The field's dataset hears of it, so a lookup dataset freed first is
    // forgotten rather than left dangling.
    void SetLookupDataSet(platform::DataSet* dataSet);
    std::string KeyFields;
    std::string LookupKeyFields;
    std::string LookupResultField;
    bool Lookup() const { return kind_ == fkLookup; }

    // Raw buffer access for the dataset and its descendants.
    bool GetData(void* buffer) const;
    void SetData(const void* buffer);

    bool IsNull() const;
    void Clear();
    Variant Value() const;
    void SetValue(const Variant& value);
    std::string AsString() const;
    void SetAsString(std::string_view text);
    std::u16string AsWideString() const;
    void SetAsWideString(std::u16string_view text);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    // Ten-thousandths, as the platform's Currency.
    int64_t AsCurrency() const;
    void SetAsCurrency(int64_t tenThousandths);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    double AsDateTime() const;
    void SetAsDateTime(double value);

    // BLOB fields: the whole value from or into a stream.
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream);

    // Called by the dataset with the value about to be stored; while the
    // handler runs, the field reads that value.
    std::function<void(Field&)> OnValidate;
    void Validate(const void* buffer);

private:
    [[noreturn]] void AccessError(const char* typeName) const;
    bool ReadBuffer(std::string& bytes) const;
    std::string BlobBytes() const;
    void SetBlobBytes(std::string_view bytes);

    FieldDataSource* source_;
    std::string fieldName_;
    std::string displayLabel_;
    TFieldType dataType_;
    int32_t size_;
    TFieldKind kind_;
    int32_t fieldNo_ = 0;
    int32_t offset_ = 0;
    bool required_ = false;
    bool readOnly_ = false;
    platform::DataSet* lookupDataSet_ = nullptr;
    const void* validating_ = nullptr;
    bool validatingNull_ = false;
};

}  // namespace platform
