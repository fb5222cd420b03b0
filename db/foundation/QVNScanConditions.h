#pragma once
// Index scan conditions: the ones the SQL layer derives from WHERE
// expressions, the array in which it plans a scan in four steps, and a
// cursor's cached index position.
#include <cstdint>
#include <memory>
#include <vector>

#include "db/foundation/QVNExpressionServices.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNTypes.h"

class TQVNScanSearchCondition {
public:
    // With AExternalKeyRecordBuffer the key buffer belongs to the caller.
    explicit TQVNScanSearchCondition(bool AExternalKeyRecordBuffer);
    ~TQVNScanSearchCondition();
    TQVNScanSearchCondition(const TQVNScanSearchCondition&) = delete;
    TQVNScanSearchCondition& operator=(const TQVNScanSearchCondition&) = delete;

    // Frees an own key buffer only; the pointer is nil afterwards.
    void ClearKeyRecordBuffer();
    // The copy's key buffer is always its own.
    void Assign(const TQVNScanSearchCondition& Source);
    bool ExternalKeyRecordBuffer() const { return FExternalKeyRecordBuffer; }

    TQVNBaseExpression* Expression = nullptr;
    TQVNSearchCondition Condition = scNone;
    uint8_t* KeyRecordBuffer = nullptr;
    int32_t KeyRecordBufferSize = 0;
    int32_t KeyFieldCount = 0;
    int32_t IndexID = -1;
    bool CreatedFromExpression = false;
    // Parallel: for each tree node this condition took over, the
    // expression that held it and the node.
    std::vector<TQVNBaseExpression*> ParentExpressions;
    std::vector<TQVNExprNode*> ParentExpressionNodes;
    bool PartialCompare = false;
    // An upper bound whose test rejects NULL while its key range reaches down
    // to the NULL keys: its nodes leave the filter only when it is chosen
    // beside a bound whose range holds no NULL key.
    bool RangeHoldsRejectedNulls = false;
    // A bound whose key range holds no NULL key.
    bool RangeExcludesNulls = false;

private:
    bool FExternalKeyRecordBuffer;
};

class TQVNScanSearchConditionArray {
public:
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // 10413 for a number outside the array, 10414 for an empty slot.
    void Delete(int32_t ItemNo);
    void AddExpression(TQVNBaseExpression* Expression);
    // Stores an own copy; 10388 for a condition with neither expression nor index.
    void AddCondition(const TQVNScanSearchCondition& ScanSearchCondition);
    // Stores the condition itself, its key buffer as it is (a caller's buffer
    // stays the caller's); refused as above.
    void AddCondition(std::unique_ptr<TQVNScanSearchCondition> ScanSearchCondition);

    // Lets each expression present now append the index conditions it can
    // serve, then extends every multi-column index condition column by column.
    void CreateIndexScanConditionsFromExpressions(TQVNIndexDefs& IndexDefs, int32_t SessionID);
    // Deletes every condition created from expressions but the two chosen,
    // renumbering those two; numbers above 255 are never chosen.
    void RemoveUnusedConditionsCreatedFromExpressions(int32_t& ScanConditionNo, int32_t& ScanEndConditionNo);
    void ExtractChosenConditionsFromExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);
    void ReturnExtractedConditionsToExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);
    // The conditions the two numbers name and whose nodes leave the filter
    // for the scan: a number outside the array names none, equal numbers
    // name their condition once, and a bound whose range holds NULL keys it
    // rejects is named only beside one that ends the range before them.
    std::vector<TQVNScanSearchCondition*> ChosenConditions(int32_t ScanConditionNo,
                                                           int32_t ScanEndConditionNo) const;

    std::vector<std::unique_ptr<TQVNScanSearchCondition>> Items;

private:
    void ExtendMultiFieldIndexCondition(TQVNScanSearchCondition& Condition, TQVNIndexDefs& IndexDefs,
                                        const std::vector<TQVNBaseExpression*>& Expressions);
};

// A position in a B-tree; the B-tree unit completes it.
class TQVNKeyPath;

// The records of the index entries after a cursor's position, read ahead;
// the B-tree record index defines it.
struct TQVNIndexReadAhead;

// A cursor's cached index position; empty while IndexID and TableState are -1.
// The B-tree record index fills it and, where the path is complete, defines
// its constructor and destructor.
class TQVNIndexPositionCache {
public:
    TQVNIndexPositionCache();
    ~TQVNIndexPositionCache();
    TQVNIndexPositionCache(const TQVNIndexPositionCache&) = delete;
    TQVNIndexPositionCache& operator=(const TQVNIndexPositionCache&) = delete;

    // An empty path until the index caches a position.
    std::unique_ptr<TQVNKeyPath> Position;
    int32_t IndexID = -1;
    TQVNPageItemID RecordID;
    int32_t TableState = -1;
    // Set by a reader that walks the cursor's index forward row by row: the
    // records of the next entries are read a batch ahead, in page order.
    // Turned off, the batch is let go.
    void SetReadsAhead(bool On);
    bool ReadsAhead = false;
    std::unique_ptr<TQVNIndexReadAhead> Ahead;
};
