#pragma once
// Set operators (UNION, EXCEPT, INTERSECT) over two materialised inputs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/QVNAlgebra.h"

inline constexpr int32_t kQVNErrorCompareUnionKeys = 10335;
inline constexpr int32_t kQVNErrorInvalidUnionType = 10336;
inline constexpr int32_t kQVNErrorEmptyCorrespondingList = 10337;
inline constexpr int32_t kQVNErrorUnionListLengths = 10338;
inline constexpr int32_t kQVNErrorNoUnionPairs = 10339;

enum TQVNUnionType : uint8_t { autUnion = 0, autIntersect = 1, autExcept = 2 };

// Both inputs run in the constructor so their columns can be paired; the
// merge runs over inputs sorted on every paired column (except for UNION
// ALL, which reads left then right), and the rows it leaves are
// materialised like any operator's, DISTINCT removing the duplicates.
class TQVNAOUnion : public TQVNAO {
public:
    // FieldList: the CORRESPONDING BY names (only FieldName set), or none.
    TQVNAOUnion(std::unique_ptr<TQVNAO> LeftChild, std::unique_ptr<TQVNAO> RightChild, TQVNUnionType UnionType,
                TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor, bool IsCorresponding, bool Distinct,
                const TQVNFields* FieldList);

    // Copies out an input that sorts better apart from its table first.
    void Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    // While the merged rows are held in memory, their columns come from there.
    void GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool Copy, bool AccessToHidden) override;
    int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                        TQVNIntegerArray* FieldNumbers, bool UnhideChildrenOnly, bool ScanOnlyVisibleFields) override;

    bool FEof = false;
    TQVNUnionType FUnionType = autUnion;
    // Paired columns as visible field numbers of the inputs' result tables.
    TQVNIntegerArray FFields1;
    TQVNIntegerArray FFields2;
    TQVNCompareResult FCompareResult = cmprEqual;
    bool FFirstTimeCalled = false;
    bool FShowLeft = true;
    // ALL was written: duplicates count (multiset semantics).
    bool FAll = false;
    // Every pair's two columns sort in the order the comparison sees, so
    // sorted inputs can be merged; otherwise each left row searches the
    // right input.
    bool FMergeable = true;
    // The memory a UNION of integer columns may take to sort its inputs'
    // rows itself; past it the inputs are sorted through indexes.
    inline static size_t FSortInMemoryBytes = size_t{32} << 20;

protected:
    // A merged UNION of integer columns typed alike on both sides.
    bool DistinctRowsArriveSorted() const override;

private:
    void AddColumnPair(int32_t LeftNo, int32_t RightNo);
    void CompareUnionKeys();
    void ShowLeftRow();
    void ShowRightRow();
    bool LeftHasRow();
    bool RightHasRow();
    // Positions the inputs on the next row to show, after the one shown.
    void SeekUnionRow();
    void SeekIntersectRow();
    void SeekExceptRow();
    // Without a merge: whether the right input holds a row equal to the
    // current left row that no earlier left row took (under ALL it is taken).
    bool FindRightPartner();

    // Under ALL without a merge: the right rows, by position, already taken.
    std::vector<bool> FRightTaken;

    // The distinct rows of a UNION of integer columns, read from both inputs
    // in their own order and sorted here: the merge of inputs sorted by an
    // index shows the same rows in the same order.
    bool SortsRowsInMemory() const;
    // False, with the inputs as they were, once the rows outgrow the budget.
    bool ReadRowsIntoMemory(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    bool ReadInputRows(TQVNAO& Input, const TQVNIntegerArray& Fields, size_t& Bytes);
    void SortRowsInMemory();
    void ReleaseRowsInMemory();
    bool FRowsInMemory = false;
    // Row r's column c: FMemValues[r * FPairCount + c], null when
    // FMemNulls at the same place is set.
    std::vector<int64_t> FMemValues;
    std::vector<uint8_t> FMemNulls;
    // The distinct rows in their order, and the one shown.
    std::vector<uint32_t> FMemOrder;
    size_t FMemRow = 0;
    // Each column's stored form, the same in every row.
    std::vector<TQVNBaseFieldType> FMemTypes;
    std::vector<int32_t> FMemSizes;

    int32_t FPairCount = 0;
    // Every pair is of one integer type on both sides: values compare
    // equal exactly when their bytes are equal, in the order an index keeps.
    bool FPairsIntegerAlike = true;
    std::vector<std::string> FLeftPairNames;
    std::vector<std::string> FRightPairNames;
    std::string FLeftNames;
    std::string FRightNames;
};
