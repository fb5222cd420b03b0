/*
 * Renders column and index definitions as single lines of text, so that two definitions can be
 * compared as plain strings. The column overload of Describe passes the default, minimum and
 * maximum through DescribeValue; the index overload works from names and option bits alone.
 */
#pragma once
// Readable one-line forms of advanced field and index definitions, shared by
// the definition tests and the worker that reads a database file back in a
// process of its own.
#include <string>

#include "db/components/QVNMainDefs.h"
#include "db/foundation/QVNTypes.h"
#include "db/sql/QVNLexer.h"

namespace ddltest {

// The letter keeps equal-looking values of different types apart: 5 gives W[5] as a wide string,
// A[5] as a string and I[5] as an integer. Any other type is read through AsInt64.
inline std::string DescribeValue(const TQVNVariant& v) {
    if (v.IsNull()) return "null";
    if (v.IsWideStringDataType()) return "W[" + SQLTextToAnsi(v.AsWideString()) + "]";
    if (v.IsStringDataType()) return "A[" + v.AsAnsiString() + "]";
    return "I[" + std::to_string(v.AsInt64()) + "]";
}

// The type and the attributes that differ from a new definition's.
inline std::string Describe(const TQVNAdvFieldDef& def) {
    // Taking the defaults from a new object avoids repeating them here; an attribute explicitly
    // set to its default prints nothing.
    const TQVNAdvFieldDef fresh;
    std::string out = AdvancedFieldTypeToSQLName(def.DataType);
    if (def.Size != fresh.Size) out += "(" + std::to_string(def.Size) + ")";
    if (def.Required) out += " required";
    if (def.AutoincIncrement != fresh.AutoincIncrement) out += " inc=" + std::to_string(def.AutoincIncrement);
    if (def.AutoincInitialValue != fresh.AutoincInitialValue)
        out += " init=" + std::to_string(def.AutoincInitialValue);
    if (def.AutoincMinValue != fresh.AutoincMinValue) out += " amin=" + std::to_string(def.AutoincMinValue);
    if (def.AutoincMaxValue != fresh.AutoincMaxValue) out += " amax=" + std::to_string(def.AutoincMaxValue);
    if (def.AutoincCycled) out += " cycled";
    if (def.BLOBCompressionAlgorithm != fresh.BLOBCompressionAlgorithm)
        out += " alg=" + std::to_string(def.BLOBCompressionAlgorithm);
    if (def.BLOBCompressionMode != fresh.BLOBCompressionMode)
        out += " mode=" + std::to_string(def.BLOBCompressionMode);
    if (def.BLOBBlockSize != fresh.BLOBBlockSize) out += " block=" + std::to_string(def.BLOBBlockSize);
    // These three are tested for null instead of against fresh, so an integer default of 0 still
    // prints, as default=I[0].
    if (!def.DefaultValue().IsNull()) out += " default=" + DescribeValue(def.DefaultValue());
    if (!def.MinValue().IsNull()) out += " min=" + DescribeValue(def.MinValue());
    if (!def.MaxValue().IsNull()) out += " max=" + DescribeValue(def.MaxValue());
    return out;
}

inline std::string Describe(const TQVNAdvIndexDef& def) {
    std::string out = def.Name + " (" + def.Fields + ")";
    if (!def.DescFields.empty()) out += " desc(" + def.DescFields + ")";
    if (!def.CaseInsFields.empty()) out += " nocase(" + def.CaseInsFields + ")";
    // The option bits are tested independently, so an index with both ends in "primary unique".
    if (def.Options & platform::ixPrimary) out += " primary";
    if (def.Options & platform::ixUnique) out += " unique";
    return out;
}

}  // namespace ddltest
