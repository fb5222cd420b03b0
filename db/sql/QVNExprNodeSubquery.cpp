// The subquery node: a parenthesised SELECT inside an expression, parsed
// afresh from the lexer whenever it is needed.
#include <map>
#include <utility>

#include "db/components/QVNMainDataSet.h"
#include "db/foundation/QVNException.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNSQLUnion.h"

namespace {

inline constexpr int32_t kQVNErrorSubqueryFieldCount = 20246;
inline constexpr int32_t kQVNErrorSubqueryManyRows = 20247;
inline constexpr int32_t kQVNErrorSubqueryNoRows = 20249;

// What is known of a subquery at a place of the SQL text. Every statement
// that holds a subquery parses it again, and so does every subquery node
// for its correlation, type and size: without these facts each level of
// nesting would multiply the work of the levels inside it.
struct TSubqueryFacts {
    int32_t EndTokenNo = 0;
    bool Correlated = false;
    bool HasTypeAndSize = false;
    TQVNAdvancedFieldType Type = aftUnknown;
    int32_t Size = 0;
};

// The facts of one lexer, kept while some subquery node works on it: the
// outermost work ends the scope, so a changed table is seen by the next
// statement.
struct TFactsScope {
    TQVNLexer* Lexer = nullptr;
    int32_t Depth = 0;
    std::map<std::pair<int32_t, int32_t>, TSubqueryFacts> Facts;
};

thread_local std::vector<std::unique_ptr<TFactsScope>> gFactsScopes;

class TFactsGuard {
public:
    explicit TFactsGuard(TQVNLexer* Lexer) {
        for (auto& scope : gFactsScopes)
            if (scope->Lexer == Lexer) FScope = scope.get();
        if (!FScope) {
            gFactsScopes.push_back(std::make_unique<TFactsScope>());
            FScope = gFactsScopes.back().get();
            FScope->Lexer = Lexer;
        }
        ++FScope->Depth;
    }
    ~TFactsGuard() {
        if (--FScope->Depth > 0) return;
        for (size_t i = 0; i < gFactsScopes.size(); ++i)
            if (gFactsScopes[i].get() == FScope) {
                gFactsScopes.erase(gFactsScopes.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    TFactsGuard(const TFactsGuard&) = delete;
    TFactsGuard& operator=(const TFactsGuard&) = delete;

    TSubqueryFacts* Find(int32_t CommandNo, int32_t TokenNo) {
        auto it = FScope->Facts.find({CommandNo, TokenNo});
        return it == FScope->Facts.end() ? nullptr : &it->second;
    }
    TSubqueryFacts& At(int32_t CommandNo, int32_t TokenNo) { return FScope->Facts[{CommandNo, TokenNo}]; }

private:
    TFactsScope* FScope = nullptr;
};

bool Holds(TQVNCompareResult R, TQVNDataOperator Op) {
    switch (Op) {
        case doEQ: return R == cmprEqual;
        case doNE: return R == cmprLower || R == cmprGreater;
        case doGT: return R == cmprGreater;
        case doLT: return R == cmprLower;
        case doGE: return R == cmprEqual || R == cmprGreater;
        case doLE: return R == cmprEqual || R == cmprLower;
        default: return false;
    }
}

void ReadFirstColumn(TQVNDataSet& Ds, std::deque<TQVNVariant>& Column) {
    Column.clear();
    Ds.First();
    while (!Ds.Eof()) {
        Column.emplace_back();
        Ds.GetFieldValue(Column.back(), 0, false);
        Ds.Next();
    }
}

}  // namespace

TQVNExprNodeSubquery::TQVNExprNodeSubquery() : TQVNExprNode(true, false) {}

TQVNExprNodeSubquery::TQVNExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, TQVNSQLQueryContext* Dataset,
                                           TQVNLexer* Lexer)
    : TQVNExprNode(true, false),
      FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow),
      LDataset(Dataset),
      LLexer(Lexer) {
    FTokenNo = Lexer->GetCurrentTokenNo();
    FCommandNo = Lexer->CurrentCommandNo;
    TFactsGuard facts(Lexer);
    if (const TSubqueryFacts* known = facts.Find(FCommandNo, FTokenNo)) {
        Lexer->SetCurrentTokenNo(known->EndTokenNo);
        FCorrelated = known->Correlated;
        return;
    }
    // Parsing moves the lexer past the query, where the enclosing parse
    // goes on; a syntax error in the query raises here.
    std::make_unique<TQVNSQLUnion>(Lexer, Dataset).reset();
    const int32_t end = Lexer->GetCurrentTokenNo();
    // A query whose conditions cannot all be applied without an outer
    // query refers to the outer query.
    FCorrelated = true;
    FCorrelated = !CanBeAssigned(nullptr, nullptr, nullptr, false);
    TSubqueryFacts& known = facts.At(FCommandNo, FTokenNo);
    known.EndTokenNo = end;
    known.Correlated = FCorrelated;
}

TQVNExprNodeSubquery::~TQVNExprNodeSubquery() = default;

std::unique_ptr<TQVNSQLUnion> TQVNExprNodeSubquery::ParseStatement() {
    LLexer->CurrentCommandNo = FCommandNo;
    LLexer->SetCurrentTokenNo(FTokenNo);
    auto statement = std::make_unique<TQVNSQLUnion>(LLexer, LDataset);
    if (FRowsAsSet) statement->SetRowOrderFree();
    return statement;
}

bool TQVNExprNodeSubquery::CanBeAssigned(TQVNAO* AO, TQVNAO*, TQVNCursor*, bool) {
    // A query that needs no outer query can run under any.
    if (!FCorrelated) return true;
    TFactsGuard facts(LLexer);
    TLexerPositionGuard position(LLexer);
    struct TClear {
        std::unique_ptr<TQVNSQLUnion>& Statement;
        ~TClear() { Statement.reset(); }
    } clear{FSubquery};
    FSubquery = ParseStatement();
    std::unique_ptr<TQVNAO> tree = FSubquery->BuildAOTree(LDataset, true, AO, nullptr, true);
    const bool applied = FSubquery->AllConditionsApplied();
    tree.reset();
    return applied;
}

void TQVNExprNodeSubquery::ComputeTypeAndSize(TQVNAdvancedFieldType& Type, int32_t& Size) {
    TFactsGuard facts(LLexer);
    if (const TSubqueryFacts* known = facts.Find(FCommandNo, FTokenNo); known && known->HasTypeAndSize) {
        Type = known->Type;
        Size = known->Size;
        return;
    }
    {
        TLexerPositionGuard position(LLexer);
        std::unique_ptr<TQVNSQLUnion> statement = ParseStatement();
        // A select list may name the enclosing query's columns: their types
        // come from where this node is bound.
        std::unique_ptr<TQVNAO> tree = statement->BuildAOTree(LDataset, true, LAO, LCursor, true);
        const int32_t fieldNo = tree->GetFieldNoByVisibleNumber(0);
        Type = tree->GetFieldType(fieldNo);
        Size = tree->GetFieldSize(fieldNo);
    }
    TSubqueryFacts& known = facts.At(FCommandNo, FTokenNo);
    known.HasTypeAndSize = true;
    known.Type = Type;
    known.Size = Size;
}

TQVNAdvancedFieldType TQVNExprNodeSubquery::GetDataType() {
    TQVNAdvancedFieldType type = aftUnknown;
    int32_t size = 0;
    ComputeTypeAndSize(type, size);
    return type;
}

int32_t TQVNExprNodeSubquery::GetDataSize() {
    TQVNAdvancedFieldType type = aftUnknown;
    int32_t size = 0;
    ComputeTypeAndSize(type, size);
    return size;
}

void TQVNExprNodeSubquery::AssignAO(TQVNAO* AO, TQVNAO*, TQVNCursor*) { LAO = AO; }

void TQVNExprNodeSubquery::AssignCursor(TQVNCursor* Cursor, TQVNAO*, TQVNCursor*) {
    LCursor = Cursor;
    if (Cursor) AssignCursorBuffer(Cursor->FCurrentRecordBuffer, false);
}

void TQVNExprNodeSubquery::AssignCursorBuffer(uint8_t* Buffer, bool) { LCursorRecordBuffer = Buffer; }

template <class F>
void TQVNExprNodeSubquery::Run(F Read) {
    if (!FCorrelated && FSubquery) {
        try {
            Read(*FSubquery->GetResultDataset());
        } catch (...) {
            FSubquery.reset();
            FFirstColumnRead = false;
            throw;
        }
        return;
    }
    TFactsGuard facts(LLexer);
    TLexerPositionGuard position(LLexer);
    FSubquery.reset();
    FFirstColumnRead = false;
    FFirstColumn.clear();
    // The query's outer references read the bound cursor's current record:
    // it shows the outer record being evaluated while the query runs.
    uint8_t* savedBuffer = nullptr;
    if (LCursor) {
        savedBuffer = LCursor->FCurrentRecordBuffer;
        LCursor->FCurrentRecordBuffer = LCursorRecordBuffer;
    }
    try {
        FSubquery = ParseStatement();
        bool readOnly = false;
        FSubquery->ExecSQL(LDataset, true, true, readOnly, LAO, LCursor);
        ++FRunCount;
        TQVNDataSet* ds = FSubquery->GetResultDataset();
        if (!ds) throw EQVNException(kQVNErrorSubqueryNoRows, "Subquery must have one row, but it contains 0 rows");
        if (FMustHaveOneField && ds->FieldCount() != 1)
            throw EQVNException(kQVNErrorSubqueryFieldCount,
                                "Subquery must have only one result field, but subquery's FieldCount=%d",
                                {ds->FieldCount()});
        if (FMustHaveOneRow) {
            ds->First();
            if (ds->Eof())
                throw EQVNException(kQVNErrorSubqueryNoRows, "Subquery must have one row, but it contains 0 rows");
            ds->Next();
            if (!ds->Eof()) throw EQVNException(kQVNErrorSubqueryManyRows, "Subquery must have only one row");
        }
        Read(*ds);
    } catch (...) {
        if (LCursor) LCursor->FCurrentRecordBuffer = savedBuffer;
        // A failed run keeps nothing: the next evaluation runs afresh and
        // meets the same failure instead of a half-read result.
        FSubquery.reset();
        FFirstColumnRead = false;
        FFirstColumn.clear();
        throw;
    }
    if (LCursor) LCursor->FCurrentRecordBuffer = savedBuffer;
    if (FCorrelated) {
        FSubquery.reset();
        FFirstColumnRead = false;
        FFirstColumn.clear();
    }
}

TQVNVariant* TQVNExprNodeSubquery::GetDataValue() {
    Run([&](TQVNDataSet& ds) {
        ds.First();
        if (ds.Eof())
            FValue.SetNull();
        else
            ds.GetFieldValue(FValue, 0, false);
    });
    return &FValue;
}

void TQVNExprNodeSubquery::ResetSubqueryFieldValues() {
    Run([&](TQVNDataSet& ds) {
        const size_t count = static_cast<size_t>(ds.FieldCount());
        FFieldValues.resize(count);
        for (auto& v : FFieldValues)
            if (!v) v = std::make_unique<TQVNVariant>();
        ds.First();
        for (size_t i = 0; i < count; ++i) {
            if (ds.Eof())
                FFieldValues[i]->SetNull();
            else
                ds.GetFieldValue(*FFieldValues[i], static_cast<int32_t>(i), false);
        }
    });
}

TQVNVariant* TQVNExprNodeSubquery::GetSubqueryFieldValue(int32_t FieldNo) {
    if (FieldNo < 0 || static_cast<size_t>(FieldNo) >= FFieldValues.size()) return nullptr;
    return FFieldValues[static_cast<size_t>(FieldNo)].get();
}

bool TQVNExprNodeSubquery::Exists() {
    bool any = false;
    Run([&](TQVNDataSet& ds) { any = ds.RecordCount() > 0; });
    return any;
}

const std::deque<TQVNVariant>& TQVNExprNodeSubquery::FirstColumn() {
    if (!FFirstColumnRead) {
        ReadFirstColumn(*FSubquery->GetResultDataset(), FFirstColumn);
        FFirstColumnRead = true;
    }
    return FFirstColumn;
}

TQVNTruthValue TQVNExprNodeSubquery::IsValueIn(const TQVNVariant& AValue) {
    LValueToCheck = &AValue;
    TQVNTruthValue answer = tvFalse;
    Run([&](TQVNDataSet&) {
        if (AValue.IsNull()) {
            answer = tvUnknown;
            return;
        }
        if (!FCorrelated && FPriorResultInitalized &&
            AValue.Compare(FPriorValueToCheck, false, false, false) == cmprEqual) {
            answer = FPriorResult;
            return;
        }
        // Strings match with their case; NULL rows never match.
        ++FInLookupCount;
        answer = tvFalse;
        for (const TQVNVariant& row : FirstColumn())
            if (AValue.Compare(row, true, false, false) == cmprEqual) {
                answer = tvTrue;
                break;
            }
        if (!FCorrelated) {
            FPriorValueToCheck.Assign(AValue, true);
            FPriorResult = answer;
            FPriorResultInitalized = true;
        }
    });
    LValueToCheck = nullptr;
    return answer;
}

TQVNTruthValue TQVNExprNodeSubquery::QuantifiedCompare(TQVNDataOperator AOperator, TQVNQuantifier Quantifier,
                                                        const TQVNVariant& AValue) {
    FCompareOperator = AOperator;
    FCompareQuantifier = Quantifier;
    LValueToCheck = &AValue;
    TQVNTruthValue answer = tvFalse;
    Run([&](TQVNDataSet&) {
        // ANY asks for one row that holds, ALL for none that fails; rows
        // holding NULL count for neither, so ANY over no rows is false and
        // ALL over no rows is true.
        const bool all = Quantifier == qALL;
        if (AValue.IsNull()) {
            answer = tvUnknown;
            return;
        }
        answer = all ? tvTrue : tvFalse;
        for (const TQVNVariant& row : FirstColumn()) {
            const TQVNCompareResult r = AValue.Compare(row, true, false, false);
            if (r != cmprEqual && r != cmprLower && r != cmprGreater) continue;
            const bool holds = Holds(r, AOperator);
            if (all && !holds) {
                answer = tvFalse;
                break;
            }
            if (!all && holds) {
                answer = tvTrue;
                break;
            }
        }
    });
    LValueToCheck = nullptr;
    return answer;
}
