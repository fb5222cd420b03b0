/*
 * Evaluates the SQL functions for the clock, date conversion and date parts, the last
 * auto-increment value, the row number, and the decoding of Base64 text into a BLOB. Each node
 * clears its own Value to the result type, fills it and returns its address, so leaving early
 * yields a typed NULL. Date masks are parsed into a formatter when the node is built, and
 * conversion, result type and text size all draw on it. The node for the last auto-increment value
 * opens its table while being constructed, so evaluation can rely on an open table.
 */
#include "db/sql/QVNExprNodeDate.h"

#include <cmath>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNDecUtil.h"
#include "db/foundation/QVNException.h"
#include "platform/data/DateTime.h"
#include "platform/os/Clock.h"

// ---- date functions ----

TQVNExprNodeDateFunction::TQVNExprNodeDateFunction(TQVNDataOperator Op) : TQVNExprNode(Op, false, false) {}

// The mask is handed to the formatter once here, rather than for each row that is converted.
TQVNExprNodeDateFunction::TQVNExprNodeDateFunction(TQVNDataOperator Op, TQVNExprNode* Node,
                                                   const std::string& FormatStr)
    : TQVNExprNode(Op, Node, false, false), DateFormater(std::make_unique<TDateFormater>(FormatStr)) {}

TQVNExprNodeDateFunction::TQVNExprNodeDateFunction(TQVNDataOperator Op, TQVNDateTimeExtractField ExtractField,
                                                   TQVNExprNode* ExtractSource)
    : TQVNExprNode(Op, ExtractSource, false, false), ExtractDateTimeField(ExtractField) {}

TQVNVariant* TQVNExprNodeDateFunction::GetDataValue() {
    // TODATE and TOSTRING built without a mask have nothing to convert by.
    const bool maskNeeded = Operator == doTODATE || Operator == doTOSTRING;
    // A conversion without its mask is sent to the default branch, whose message still names the
    // real operator.
    switch (maskNeeded && !DateFormater ? doUNDEFINED : Operator) {
        case doSYSDATE:
            Value.Clear(bftDateTime);
            // The clock is read at each evaluation, so two rows of one query can receive different
            // instants.
            Value.SetAsTDateTime(platform::Now());
            break;
        case doCURRENT_DATE:
            Value.Clear(bftDate);
            Value.SetAsTDate(platform::Now());
            break;
        case doCURRENT_TIME:
            Value.Clear(bftTime);
            Value.SetAsTTime(platform::Now());
            break;
        case doTODATE: {
            Value.Clear(bftDateTime);
            const TQVNVariant& source = *Child(0)->GetDataValue();
            if (source.IsNull()) break;
            const platform::TDateTime parsed = DateFormater->ToDate(source.AsAnsiString());
            Value.SetAsTDateTime(parsed);
            double wholeDays = 0;
            // The whole part counts days and the fraction is the time of day: 45000.75 is day
            // 45000 at 18:00.
            const double fraction = std::modf(parsed, &wholeDays);
            // A text without a day is a time, one without a time of day a date.
            // A mask with a date makes a date column, which a time of day
            // alone would enter as no day at all.
            if (wholeDays == 0 && DateFormater->GetDataType() != aftTime)
                throw EQVNException(kQVNErrorDateTimeOutOfRange, "Date or time value out of range for type '%s'",
                                    {BaseFieldTypeToSQLName(bftDateTime)});
            // The value's type follows the text: 0.75 becomes a time, 45000.0 a date, and 45000.75
            // stays a date-time. A time can arrive here only when the mask itself is a pure time
            // mask, as the check above has rejected the rest.
            if (wholeDays == 0)
                Value.Cast(bftTime);
            else if (fraction == 0)
                Value.Cast(bftDate);
            break;
        }
        case doTOSTRING: {
            Value.Clear(bftVarchar);
            const TQVNVariant& source = *Child(0)->GetDataValue();
            if (source.IsNull()) break;
            // A time of day is formatted on day 0; reading it as a date-time
            // would put it on no valid day.
            const platform::TDateTime instant = source.DataType() == bftTime   ? source.AsTTime()
                                                : source.DataType() == bftDate ? source.AsTDate()
                                                                               : source.AsTDateTime();
            Value.SetAsAnsiString(DateFormater->ToString(instant));
            break;
        }
        case doEXTRACT: {
            Value.Clear(bftUnsignedInt16);
            const TQVNVariant& source = *Child(0)->GetDataValue();
            if (source.IsNull()) break;
            // Relies on the enumeration listing year, month and day before the time parts; a new
            // field has to be placed on the proper side of dtefDay.
            const bool datePart = ExtractDateTimeField <= dtefDay;
            // A time of day has no date: read as one, its milliseconds would
            // count days, a year far past any calendar's.
            if (datePart && source.DataType() == bftTime)
                throw EQVNException(30052, "Cannot cast from '%s' to '%s'",
                                    {BaseFieldTypeToSQLName(bftTime), BaseFieldTypeToSQLName(bftDate)});
            const platform::DateTimeParts parts =
                platform::DecodeDateTime(datePart ? source.AsTDate() : source.AsTTime());
            int part = 0;
            switch (ExtractDateTimeField) {
                case dtefYear: part = parts.Year; break;
                case dtefMonth: part = parts.Month; break;
                case dtefDay: part = parts.Day; break;
                case dtefHour: part = parts.Hour; break;
                case dtefMinute: part = parts.Minute; break;
                case dtefSecond: part = parts.Second; break;
            }
            Value.SetAsWord(static_cast<uint16_t>(part));
            break;
        }
        default: throw EQVNException(30130, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
    }
    return &Value;
}

// Answers without evaluating anything. For TODATE the mask decides, while GetDataValue picks the
// type from each text, so a single value may be a plain date although the mask stands for date and
// time.
TQVNAdvancedFieldType TQVNExprNodeDateFunction::GetDataType() {
    switch (Operator) {
        case doSYSDATE: return aftDateTime;
        case doCURRENT_DATE: return aftDate;
        case doCURRENT_TIME: return aftTime;
        case doTODATE:
            if (DateFormater) return DateFormater->GetDataType();
            break;
        case doTOSTRING: return aftString;
        case doEXTRACT: return aftWord;
        default: break;
    }
    throw EQVNException(30287, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
}

// The largest text the mask can produce, so a column sized by it holds every row; results other
// than text report 0.
int32_t TQVNExprNodeDateFunction::GetDataSize() {
    if (Operator == doTOSTRING && DateFormater) return DateFormater->GetStringMaxSize();
    return 0;
}

// ---- system functions ----

TQVNExprNodeSystem::TQVNExprNodeSystem(TQVNDataOperator Op, const std::string& SessionName,
                                       const std::string& DatabaseName, const std::string& TableName,
                                       const std::string& ColumnName, bool InMemory)
    : TQVNExprNode(Op, false, false), FTableName(TableName), FColumnName(ColumnName), FInMemory(InMemory) {
    // Other operators, such as ROWNUM, need no table and leave FTable empty.
    if (Operator != doLASTAUTOINC) return;
    FTable = std::make_unique<TQVNTable>(nullptr);
    FTable->SetSessionName(SessionName);
    FTable->SetDatabaseName(DatabaseName);
    if (FInMemory) FTable->SetInMemory(true);
    FTable->SetTableName(FTableName);
    FTable->SetReadOnly(true);
    // Session, database, storage kind, name and read-only mode are all set before this, since they
    // determine which table is opened and how.
    FTable->Open();
    const TQVNAdvFieldDef* def = FTable->ReadAdvFieldDefs().Find(FColumnName);
    // An unknown column is reported while the expression is built, not at the first row; the table
    // is released by its owning pointer.
    if (!def) throw EQVNException(30337, "Field '%s' not found", {FColumnName});
    FFieldType = def->DataType;
}

// The table closes quietly with its component.
TQVNExprNodeSystem::~TQVNExprNodeSystem() = default;

TQVNVariant* TQVNExprNodeSystem::GetDataValue() {
    switch (Operator) {
        case doLASTAUTOINC:
            Value.Clear(bftSignedInt64);
            Value.SetAsInt64(FTable->LastAutoincValue(FColumnName));
            break;
        case doROWNUM:
            // Counts evaluations of this node, not rows: an expression that reads it twice per row
            // advances it by two. The addition is done unsigned because signed overflow is
            // undefined; after 2147483647 the count continues at -2147483648.
            FRowNumValue = static_cast<int32_t>(static_cast<uint32_t>(FRowNumValue) + 1u);
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(FRowNumValue);
            break;
        default: throw EQVNException(30338, "Unknown operator: '%s'", {DataOperatorToText(Operator)});
    }
    return &Value;
}

// For the auto-increment value this is the column's declared type, found at construction, while
// the value itself is delivered as a 64-bit integer.
TQVNAdvancedFieldType TQVNExprNodeSystem::GetDataType() {
    switch (Operator) {
        case doLASTAUTOINC: return FFieldType;
        case doROWNUM: return aftInteger;
        default: return aftUnknown;
    }
}

// ---- MIMETOBIN ----

TQVNVariant* TQVNExprNodeBlob::GetDataValue() {
    Value.Clear(bftBlob);
    const std::string text = Child(0)->GetDataValue()->AsAnsiString();
    // Empty text yields the cleared BLOB and never reaches the validity check.
    if (text.empty()) return &Value;
    const TStringFormat_MIME64& format = TStringFormat_MIME64::Instance();
    const int length = static_cast<int>(text.size());
    // The decoder steps over foreign characters; a BLOB must not come from
    // a text that only looks like Base64 in part.
    if (!format.IsValid(text.data(), length, true))
        throw EStringFormat("Input is not an valid " + format.Name() + " Format.");
    // Decoding follows the check, so it sees only text that passed as a whole.
    const std::string bytes = format.ToStr(text.data(), length);
    if (bytes.empty()) return &Value;
    // A BLOB value is its bytes followed by one zero byte.
    Value.SetData(bytes.c_str(), static_cast<int32_t>(bytes.size()) + 1, bftBlob, true);
    return &Value;
}
