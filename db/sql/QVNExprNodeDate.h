#pragma once
// Function nodes that read the clock or convert between dates and text
// (SYSDATE, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING, EXTRACT), that
// read engine state (LASTAUTOINC, ROWNUM), and MIMETOBIN, which decodes
// Base64 text into a BLOB.
#include <cstdint>
#include <memory>
#include <string>

#include "db/foundation/QVNDateFormat.h"
#include "db/sql/QVNExprNodes.h"

enum TQVNDateTimeExtractField : uint8_t { dtefYear, dtefMonth, dtefDay, dtefHour, dtefMinute, dtefSecond };

class TQVNExprNodeDateFunction : public TQVNExprNode {
public:
    // SYSDATE, CURRENT_DATE, CURRENT_TIME: no argument.
    explicit TQVNExprNodeDateFunction(TQVNDataOperator Op);
    // TODATE, TOSTRING: node converted by the mask FormatStr, compiled here.
    TQVNExprNodeDateFunction(TQVNDataOperator Op, TQVNExprNode* Node, const std::string& FormatStr);
    // EXTRACT: the part ExtractField of ExtractSource.
    TQVNExprNodeDateFunction(TQVNDataOperator Op, TQVNDateTimeExtractField ExtractField, TQVNExprNode* ExtractSource);

    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override;
    // TOSTRING: the longest text the mask gives; else 0.
    int32_t GetDataSize() override;

    std::unique_ptr<TDateFormater> DateFormater;
    TQVNDateTimeExtractField ExtractDateTimeField = dtefYear;
};

// The table LASTAUTOINC asks; the table component completes it.
class TQVNTable;

class TQVNExprNodeSystem : public TQVNExprNode {
public:
    // LASTAUTOINC opens its table at once: 30337 for a column it lacks.
    TQVNExprNodeSystem(TQVNDataOperator Op, const std::string& SessionName, const std::string& DatabaseName,
                       const std::string& TableName, const std::string& ColumnName, bool InMemory);
    ~TQVNExprNodeSystem() override;

    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override { return 0; }

    std::string FTableName;
    std::string FColumnName;
    bool FInMemory;
    // LASTAUTOINC's table, open read-only for the node's life.
    std::unique_ptr<TQVNTable> FTable;
    TQVNAdvancedFieldType FFieldType = aftUnknown;
    // ROWNUM: the last number handed out; it wraps, never overflows.
    int32_t FRowNumValue = 0;
};

class TQVNExprNodeBlob : public TQVNExprNode {
public:
    // node: the Base64 text.
    TQVNExprNodeBlob(TQVNDataOperator Op, TQVNExprNode* Node) : TQVNExprNode(Op, Node, false, false) {}

    // The decoded bytes as a BLOB value; an empty or NULL text, or one that
    // decodes to no bytes, gives NULL; text that is not Base64 raises
    // EStringFormat.
    TQVNVariant* GetDataValue() override;
    TQVNAdvancedFieldType GetDataType() override { return aftBlob; }
    int32_t GetDataSize() override { return 0; }
};
