#pragma once
// Named query parameters and the parser that finds them in an SQL text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/FieldType.h"
#include "platform/data/Variant.h"

namespace platform {

class Component;
class Field;

class Param {
public:
    explicit Param(std::string name = {}, TFieldType dataType = ftUnknown) : name_(std::move(name)), dataType_(dataType) {}

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type) { dataType_ = type; }
    // Set once a value was given, even a null one.
    bool Bound() const { return bound_; }
    void SetBound(bool bound) { bound_ = bound; }
    bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
    // Null again, keeping the name and type.
    void Clear();

    const Variant& Value() const { return value_; }
    void SetValue(const Variant& value);

    std::string AsString() const;
    void SetAsString(std::string value);
    std::u16string AsWideString() const;
    void SetAsWideString(std::u16string value);
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    int64_t AsCurrency() const;
    void SetAsCurrency(int64_t tenThousandths);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    double AsDateTime() const;
    void SetAsDateTime(double value);
    // BLOB bytes, and 8-bit and wide memo text.
    void SetAsBlob(std::string bytes);
    void SetAsMemo(std::string text);
    void SetAsWideMemo(std::u16string text);
    std::string AsBytes() const { return AsString(); }

    // Name, type and value of a field of the active record.
    void AssignField(const Field& field);
    void Assign(const Param& other);

private:
    void Set(TFieldType type, Variant value);

    std::string name_;
    TFieldType dataType_;
    Variant value_ = Variant::Null();
    bool bound_ = false;
};

class Params {
public:
    explicit Params(const Component* owner = nullptr) : owner_(owner) {}
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    Param& Add(const std::string& name, TFieldType dataType = ftUnknown);
    int Count() const { return static_cast<int>(items_.size()); }
    Param& Items(int index);
    const Param& Items(int index) const;
    // Names compare ignoring case.
    Param* FindParam(std::string_view name);
    // Raises "Parameter '%s' not found" naming the owner.
    Param& ParamByName(std::string_view name);
    void Clear() { items_.clear(); }
    // A copy of every parameter of other.
    void Assign(const Params& other);
    // The value of each parameter of other into the one of the same name here.
    void AssignValues(const Params& other);

    // The text with every ":name" replaced by "?"; with create, one
    // parameter per distinct name in order of first appearance. Quoted text
    // is copied as it is.
    std::string ParseSQL(std::string_view sql, bool create);

private:
    const Component* owner_;
    std::vector<std::unique_ptr<Param>> items_;
};

}  // namespace platform
