#pragma once
// The relational operators: a SELECT runs as a tree of them. Each describes
// its result as an ordered array of field links (where a column's value comes
// from); every operator with inputs materialises its rows into a private
// result table, so a parent always reads tables.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNPageItemID.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/foundation/QVNVariant.h"
#include "platform/data/Variant.h"

class TQVNExpression;
class TQVNCursor;
class TQVNDataSet;
class TQVNAdvFieldDef;
class TQVNTable;
class TQVNDatabase;
class TQVNSession;
class TQVNKeptTables;
class TQVNAO;
class TQVNExprNodeAggregated;
class TQVNExprNode;
class TQVNExprNodeConst;

inline constexpr int32_t kQVNErrorOpenSQLTable = 10303;
inline constexpr int32_t kQVNErrorOpenInputCopy = 10304;
inline constexpr int32_t kQVNErrorSelectFieldNotFound = 10305;
inline constexpr int32_t kQVNErrorOrderByFieldNo = 20243;
// A column an expression names is in none of the queries it can see.
inline constexpr int32_t kQVNErrorFieldNotFound = 30197;

// One entry of a select list; also the element of join, USING and GROUP BY
// lists.
struct TQVNSelectListItem {
    std::string TableName;
    bool AllFields = false;
    std::string FieldName;
    bool IsExpression = false;
    bool IsDuplicatedField = false;
    // Borrowed: the statement that parsed the entry frees it, or an operator
    // that took it over.
    TQVNExpression* ValueExpr = nullptr;
    std::string Pseudonym;
    // The operator and link that show the entry once a select list was
    // applied: an operator built above finds the entry through its links to
    // that one, never by a name an alias or an input column may share.
    TQVNAO* BoundAO = nullptr;
    int32_t BoundFieldNo = -1;
};

using TQVNSelectList = std::vector<std::unique_ptr<TQVNSelectListItem>>;

// A list of column references (GROUP BY, USING, CORRESPONDING BY); copies
// of entries share their expression.
class TQVNFields {
public:
    void Append(const TQVNSelectListItem& Item) { Items.push_back(Item); }
    int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }

    std::vector<TQVNSelectListItem> Items;
};

// One result column of an operator: a field of a dataset, a column of an
// input operator, or an expression evaluated on this operator's row.
// Members by size, the small ones last: every operator of every run holds a
// vector of them, and without padding between them a table's links and a few
// computed ones stay within the allocator's quick sizes.
struct TQVNFieldLink {
    std::string FieldName;
    std::string DisplayName;
    TQVNAO* AO = nullptr;
    TQVNDataSet* Dataset = nullptr;
    std::unique_ptr<TQVNExpression> Expr;
    int32_t FieldPrecision = 0;
    int32_t FieldSize = 0;
    int32_t BLOBBlockSize = 0;
    int32_t FieldNo = 0;
    TQVNAdvancedFieldType FieldType = aftUnknown;
    uint8_t BLOBCompressionAlgorithm = 0;
    uint8_t BLOBCompressionMode = 0;
    bool IsHidden = false;
    bool IsExpression = false;
    bool IsAggregate = false;
};

// What a private result table is made of. A later run of the same
// statement whose result has the same shape refills that table instead of
// making, opening, projecting and dropping another.
struct TQVNResultShape {
    struct TColumn {
        std::string Name;
        TQVNAdvancedFieldType Type = aftUnknown;
        int32_t Size = 0;
        uint8_t CompressionAlgorithm = 0;
        uint8_t CompressionMode = 0;
        int32_t BlockSize = 0;
        bool operator==(const TColumn&) const = default;
    };
    std::vector<TColumn> Columns;
    // The projection the table's cursor shows.
    TQVNStringList FieldNames;
    TQVNStringList Aliases;
    std::string SessionName;
    bool DisableTempFiles = false;
    bool operator==(const TQVNResultShape&) const = default;
};

// A private result table kept from a statement's last run, open, with the
// rows of that run. Whoever holds it last drops it: set aside for the
// session's next statement (see QVNSetResultAside) or closed and deleted
// from the temporary database, so none is left behind.
class TQVNKeptResult {
public:
    TQVNKeptResult();
    TQVNKeptResult(std::unique_ptr<TQVNTable> Table, TQVNResultShape Shape, std::shared_ptr<const void> Made);
    TQVNKeptResult(TQVNKeptResult&& Other) noexcept;
    TQVNKeptResult& operator=(TQVNKeptResult&& Other) noexcept;
    ~TQVNKeptResult();

    void Drop() noexcept;
    // Closed and deleted, never set aside: for a table whose shape no
    // longer says what it is.
    void Discard() noexcept;

    std::unique_ptr<TQVNTable> Table;
    TQVNResultShape Shape;
    // Stands for the table as it was made: its columns and projection.
    std::shared_ptr<const void> Made;
    // The table was emptied when it was set aside, and nothing wrote a row
    // to it since: a refill need not empty it again.
    bool Emptied = false;
};

// A statement's keepable result table (open, its shape as made), emptied
// and set aside in its session for the session's next statement whose
// result has the same shape: nothing lists or finds it meanwhile, and it is
// dropped when the session or one of its databases closes. False when it
// cannot be; Kept is untouched then.
bool QVNSetResultAside(TQVNKeptResult& Kept) noexcept;
// A table set aside in the session Blank would open in whose shape Fits
// accepts, in sight again, with a new token (see TQVNKeptResult::Made); an
// empty hold when none.
TQVNKeptResult QVNTakeResultSetAside(TQVNTable& Blank, const std::function<bool(const TQVNResultShape&)>& Fits);
// The result table component Tables keep unused (never opened, nothing
// defined), kept in its session for the next operator that would make a new
// one (see QVNTakeBlankResult); gone when it cannot be. One is kept per
// session.
void QVNKeepBlankResult(TQVNKeptTables& Tables) noexcept;
// The same for Table, taken when it can be kept; else left to the caller.
void QVNKeepBlankResult(std::unique_ptr<TQVNTable>& Table) noexcept;
// The base-table components Tables keep, the one left open closed first, go
// to the keeps of their sessions for the sessions' next statements (see
// TQVNKeptTables::Take); one no session can keep goes now. Each session
// keeps kQVNKeptTablesMax at most, the oldest going first, until it or one
// of its databases closes.
void QVNKeepBaseTables(TQVNKeptTables& Tables) noexcept;
// A closed component of the table the session's keep holds, out of it, as
// TQVNKeptTables::Take gives one; nil when none.
std::unique_ptr<TQVNTable> QVNTakeKeptBaseTable(const std::string& SessionName, const std::string& DatabaseName,
                                                const std::string& TableName, bool InMemory) noexcept;
// How many base-table components the session's keep holds.
size_t QVNKeptBaseTableCount(TQVNSession* Session) noexcept;
// The blank kept in Session whose session name is SessionName; nil when
// none.
std::unique_ptr<TQVNTable> QVNTakeBlankResult(TQVNSession* Session, const std::string& SessionName) noexcept;
// Whether a result component is as a new one is: never opened, nothing
// named or defined, so that any statement may take it.
bool QVNIsBlankResult(TQVNTable& Table);
// A result table's own cursor given back to it as its own open left it,
// writable, and the table emptied: whatever read it last, the next fill
// finds it as new. False (nothing changed) when it has no local cursor.
// EmptyRows false: the table is known to hold no row, only the cursor is
// given back.
bool QVNEmptyForRefill(TQVNTable& Table, bool EmptyRows = true);

// Base-table components that runs of a statement closed, for its next runs
// to open again instead of making new ones: each keeps the field and index
// lists its last open derived (see TQVNTable::CloseKeepingDefinitions).
// Closed, they hold no lock, no cursor and no rows. The oldest go first once
// kQVNKeptTablesMax are kept. A statement's tables go to their session's
// keep when the statement's processor goes (see QVNKeepBaseTables), and a
// statement that keeps none for a table takes one from there.
class TQVNKeptTables {
public:
    static constexpr size_t kQVNKeptTablesMax = 16;

    // OfSession: the session's own keep, which asks no further.
    explicit TQVNKeptTables(bool OfSession = false);
    TQVNKeptTables(const TQVNKeptTables&) = delete;
    TQVNKeptTables& operator=(const TQVNKeptTables&) = delete;
    ~TQVNKeptTables();

    // A kept component of the session's table, in memory or in the named
    // database, with the settings a new one starts with: one of these, else
    // one the session keeps; nil when none.
    std::unique_ptr<TQVNTable> Take(const std::string& SessionName, const std::string& DatabaseName,
                                    const std::string& TableName, bool InMemory) noexcept;
    // Table closed with its lists kept.
    void Keep(std::unique_ptr<TQVNTable> Table) noexcept;
    size_t Count() const { return FTables.size(); }
    // The oldest closed component kept, out of these; nil when none.
    std::unique_ptr<TQVNTable> TakeOldest() noexcept;
    // A result table component a run made and never used (its operator
    // refilled the last run's result instead), for the next operator of the
    // session to take in place of a new one; nil when none.
    std::unique_ptr<TQVNTable> TakeBlank(const std::string& SessionName) noexcept;
    // Keeps table only while it is as new: never opened, nothing defined.
    void KeepBlank(std::unique_ptr<TQVNTable> Table) noexcept;
    bool HasBlank() const { return FBlank != nullptr; }
    // The kept blank of any session, for whoever holds these tables to hand
    // on as they go (see QVNKeepBlankResult); nil when none.
    std::unique_ptr<TQVNTable> TakeAnyBlank() noexcept;

    // A statement that runs again may leave its input open between runs
    // (see TQVNIdleTable): a run that allows it hands the table over through
    // KeepOpen, which takes it only where nothing outside the process could
    // tell it from a closed one. The holder brackets each run with
    // TakeBackOpen and HoldOpenIdle (or CloseOpen); Take gives the open
    // table back to a run that asks for its table.
    void SetMayKeepOpen(bool Value) { FMayKeepOpen = Value; }
    bool KeepOpen(std::unique_ptr<TQVNTable>& Table) noexcept;
    // False when the table left open was closed meanwhile, or none was.
    bool TakeBackOpen() noexcept;
    void HoldOpenIdle() noexcept;
    // The table left open goes back closed to the kept ones.
    void CloseOpen() noexcept;
    bool HoldsOpen() const;
    // Every change of the table left open (one kept open, taken, closed)
    // starts a new stint: a table held open through the same stint was
    // neither closed nor used by anything else meanwhile.
    uint64_t OpenStint() const { return FOpenStint; }
    bool HoldsOpenSince(const TQVNTable* Table, uint64_t Stint) const;

private:
    struct TOpenTable;

    std::vector<std::unique_ptr<TQVNTable>> FTables;
    std::unique_ptr<TQVNTable> FBlank;
    bool FOfSession = false;
    bool FMayKeepOpen = false;
    uint64_t FOpenStint = 0;
    std::unique_ptr<TOpenTable> FOpen;
};

// What a run of a prepared lookup of one base table learnt, for its later
// runs to read the table through the same filter and fill the same result
// table without building an operator tree (see TQVNSQLCursorCommand). It
// holds only while the base table stays open in its kept tables, through
// one stint, and the result table is the one the run made.
struct TQVNLookupPlan {
    TQVNLookupPlan();
    TQVNLookupPlan(const TQVNLookupPlan&) = delete;
    TQVNLookupPlan& operator=(const TQVNLookupPlan&) = delete;
    ~TQVNLookupPlan();

    // Set by the statement before a run: the tree notes what follows.
    bool Learning = false;
    // The tree noted it all; the statement then checks the table kept open.
    bool Noted = false;
    bool Learnt = false;
    // The base table's filter, taken from its operator: bound to the table's
    // cursor again at each run.
    std::unique_ptr<TQVNExpression> Filter;
    TQVNTable* Table = nullptr;
    TQVNKeptTables* Kept = nullptr;
    uint64_t OpenStint = 0;
    std::shared_ptr<const void> Made;
    // The operator stopped after the first row (the filter pins a unique key).
    bool OneRowAtMost = false;
    bool DirectAccess = false;
    // The base table's field for each stored result column, in order.
    std::vector<int32_t> Columns;
    // The filter's constants that hold parameters' values.
    std::vector<TQVNExprNodeConst*> Params;
    // When the filter is nothing but one equality for each column of the
    // table's primary index: those comparisons in the index's column order,
    // the table's field and the constant of each. A run then descends the
    // index with the key they make instead of scanning through the filter.
    std::vector<TQVNExprNode*> KeyParts;
    std::vector<int32_t> KeyFields;
    std::vector<TQVNExprNodeConst*> KeyConstants;
    int32_t KeyIndexID = -1;
    std::vector<uint8_t> KeyBuffer;
    // Notes the above from Filter and Table, or leaves it empty.
    void NoteKeyDescent();
    void Forget() noexcept;
};

// Runs of prepared lookups that read their table without an operator tree
// (see TQVNLookupPlan); tests turn them off to compare with the tree's run.
struct TQVNLookupTuning {
    std::atomic<bool> Enabled{true};
    std::atomic<uint64_t> Runs{0};
    // Those runs may descend the primary index instead of scanning through
    // the filter; KeyRuns counts the descents.
    std::atomic<bool> KeyDescent{true};
    std::atomic<uint64_t> KeyRuns{0};
};
TQVNLookupTuning& QVNLookupTuning();

// The parts of a condition that must each hold: the operands of its ANDs,
// nested ones included, or the condition itself.
std::vector<TQVNExprNode*> ConjunctionParts(TQVNExprNode* Root);

// An integer value's stored bytes read as a number; false for any other
// form. WriteIntegerValue puts such a number back into the form (type and
// size) it was read from.
bool ReadIntegerValue(const TQVNVariant& Value, int64_t& Number);
void WriteIntegerValue(TQVNVariant& Value, int64_t Number, TQVNBaseFieldType Type, int32_t Size);
// Appends Value to a column of integers held in memory (its numbers and
// null flags), whose one stored form Type and Size note from its first
// value; false for a value of another form.
// Two rows of such columns (Width each), NULL before every value: below
// 0, 0 or above 0 as A sorts before, with or after B.
int CompareIntegerRows(const int64_t* A, const uint8_t* ANulls, const int64_t* B, const uint8_t* BNulls,
                       size_t Width);
bool KeepIntegerValue(const TQVNVariant& Value, std::vector<int64_t>& Numbers, std::vector<uint8_t>& Nulls,
                      TQVNBaseFieldType& Type, int32_t& Size);
// Order takes the numbers of Rows rows of integer columns, sorted as
// CompareIntegerRows puts them, equal rows by TieIDs (record ids) or else by
// row number: each row's columns packed into unsigned words and sorted in
// one flat buffer. False, Order untouched, when a column does not pack or
// the buffer would need more than Bytes; the caller sorts row by row then.
bool SortIntegerRowsFlat(const int64_t* Values, const uint8_t* Nulls, size_t Rows, size_t Width,
                         const TQVNPageItemID* TieIDs, size_t Bytes, std::vector<uint32_t>& Order);
// Whether the in-memory sorts of integer rows may take the flat buffer;
// tests turn it off to compare with the row-by-row sort.
struct TQVNIntegerSortTuning {
    bool FlatKeys = true;
};
TQVNIntegerSortTuning& QVNIntegerSortTuning();

class TQVNAO {
public:
    TQVNAO();
    TQVNAO(const TQVNAO&) = delete;
    TQVNAO& operator=(const TQVNAO&) = delete;
    // Closes the result table and deletes it when it is temporary, on every
    // path, also after a failure mid-fill; never throws.
    virtual ~TQVNAO();

    // ---- row production of the kind (unmaterialised operators) ----
    virtual void InternalFirst() {}
    virtual void InternalNext() {}
    virtual bool InternalGetEof() { return false; }
    virtual int64_t InternalGetRecordCount();
    // ---- rows: the result table once materialised ----
    virtual void First();
    virtual void Next();
    virtual bool GetEof();
    virtual int64_t GetRecordCount();
    // Whether every First of this operator yields one row at most, so a
    // reader stops after it without asking for the next.
    virtual bool YieldsOneRowAtMost() const { return false; }
    virtual void MakeFieldNamesUnique();
    virtual void Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    virtual void SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount);
    virtual void SetResultFields(TQVNSelectList& FieldRefs, bool Distinct);
    // The number of columns that match the name (and table, when given);
    // their numbers are appended to FieldNumbers when it is given. Unhide
    // makes a hidden column found visible.
    virtual int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                                TQVNIntegerArray* FieldNumbers, bool UnhideChildrenOnly,
                                bool ScanOnlyVisibleFields);
    virtual void SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                          const std::string& CaseInsensitiveFields);

    // Column access; expression nodes and stand-ins in tests reach the
    // operator through these.
    virtual void GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool Copy, bool AccessToHidden);
    virtual TQVNAdvancedFieldType GetFieldType(int32_t FieldNo);
    virtual int32_t GetFieldSize(int32_t FieldNo);
    virtual int32_t GetFieldPrecision(int32_t FieldNo);
    virtual std::string GetFieldNameByColumnNo(int32_t ColumnNo);

    // The shared part of every kind's constructor. ResultTable: the table
    // the operator reads (a base table); nil: a new private result table.
    void InitAO(std::unique_ptr<TQVNAO> LeftAO, std::unique_ptr<TQVNAO> RightAO, const std::string& TableName,
                const std::string& TableAlias, std::unique_ptr<TQVNTable> ResultTable = nullptr);
    // Takes over filter: it becomes the operator's filter, or its nodes are
    // ANDed to the filter there is and filter is freed.
    virtual void SetFilter(TQVNExpression* Filter);
    void ApplyDistinct(const std::string& DistinctFields);
    void SetResultTable(bool InMemory, bool Immediate, const std::string& TableName, const std::string& DatabaseName);

    bool FindFieldInFieldLinks(const std::string& FieldName, int32_t& FieldNo) const;
    // The link whose chain of inputs leads to link FieldNo of ao; -1 when
    // none does.
    int32_t FindLinkTo(const TQVNAO* AO, int32_t FieldNo) const;
    // wanted, or the first generated name no link before LinkCount has
    // (ID_1, ID_12, ID_123, ...), never longer than a stored name may be.
    std::string FreeLinkName(const std::string& Wanted, int32_t LinkCount) const;
    // Whether one of the first LinkCount links has Wanted's name, compared as
    // stored names compare.
    bool LinkNameTaken(const std::string& Wanted, int32_t LinkCount) const;
    // FreeLinkName for a name LinkNameTaken found taken.
    std::string TakenLinkNameFreed(const std::string& Wanted, int32_t LinkCount) const;
    std::string GetFieldName(int32_t FieldNo, bool ApplyOrderBy);
    std::string GetFieldNameByColumnName(const std::string& ColumnName) const;
    std::string GetFieldNameByVisibleNumber(int32_t VisibleFieldNo) const;
    int32_t GetFieldNoByVisibleNumber(int32_t VisibleFieldNo) const;
    // Into DestBuffer, a record of the result table's layout, when given;
    // else into the result dataset's record being inserted.
    void CopyFieldValue(int32_t SrcFieldNo, int32_t DestFieldNo, uint8_t* DestBuffer);
    bool GetFieldDatsetAndFieldNo(TQVNDataSet*& SrcFieldDatset, int32_t& SrcFieldDatasetFieldNo);
    // Where GetFieldValue reads column FieldNo when its links lead, through
    // inputs that are not on a null row of an outer join, to a column of a
    // dataset: the dataset, its field number and whether the read goes past
    // the projection. False for any other column. PassesTwoInputs: whether
    // an operator with two inputs lies on the way, whose null rows change
    // the answer from row to row.
    // NullGuards, when given, takes instead of the null rows' answer the
    // flags that would change it: a row where none is set gets this answer,
    // as long as the operators' links stay (false for any that may turn them
    // while read).
    bool DatasetColumnOf(int32_t FieldNo, TQVNDataSet*& Dataset, int32_t& DatasetFieldNo, bool& DirectAccess,
                         bool* PassesTwoInputs = nullptr, std::vector<const bool*>* NullGuards = nullptr) const;
    // Where in its dataset's active record DatasetColumnOf's column lies, to
    // be read there: the definition the record is laid out by and the null
    // bit. False also where the dataset has no cursor or the definitions do
    // not hold the column.
    struct TRecordColumn {
        TQVNDataSet* Dataset = nullptr;
        TQVNCursor* Cursor = nullptr;
        const TQVNFieldDef* Def = nullptr;
        int32_t BitNo = -1;
    };
    bool RecordColumnOf(int32_t FieldNo, TRecordColumn& Column, bool* PassesTwoInputs = nullptr,
                        std::vector<const bool*>* NullGuards = nullptr) const;
    // Appends a link to column InputFieldNo of the left input.
    void AddChildFieldLink(int32_t InputFieldNo, bool SkipHidden);
    // A link to column FieldNo of input, named, typed and hidden as the
    // input's column is.
    static TQVNFieldLink InputColumn(TQVNAO& Input, int32_t FieldNo);
    // A link to field FieldNo of dataset, named and typed as its definition
    // says.
    static TQVNFieldLink DatasetColumn(TQVNDataSet& Dataset, int32_t FieldNo);
    // The same filled into Link where it stands, from field FieldNo's
    // definition Def.
    static void FillDatasetColumn(TQVNFieldLink& Link, TQVNDataSet& Dataset, int32_t FieldNo,
                                  const TQVNAdvFieldDef& Def);

    bool OpenTables();
    bool LockTables();
    bool UnlockTables();
    // Whether a base table of the tree is one other processes may commit to.
    bool ReadsTablesOfOthers() const;
    // Whether an operator of the tree read rows while the tree was built,
    // before the statement held its tables, from tables other processes may
    // commit to: such rows may predate a commit the statement should see.
    bool ReadTablesOfOthersWhileBuilt() const;
    bool CloseTables();

    // The result table of the statement's last run: this run refills it when
    // its own result has the same shape, and drops it otherwise. Only an
    // operator offered one (empty or not) keeps its own for the next run.
    void OfferResultTable(TQVNKeptResult&& Kept) noexcept {
        FOfferedResult = std::move(Kept);
        FKeepsResult = true;
    }
    // The result table, for the statement's next run, when this operator
    // made it as a private table without indexes or BLOB columns and filled
    // it; else an empty hold.
    TQVNKeptResult TakeKeepableResult() noexcept;
    // The result table of this operator's last run, handed back emptied
    // for a refill that bypasses the tree: only that very table, as made.
    bool TakeBackOwnResult(TQVNKeptResult& Kept);
    // Where a run notes what a later run of a plain lookup needs; nil: none.
    TQVNLookupPlan* FLookupPlan = nullptr;
    // The rows Source shows, as far as Plan reads them, into the result
    // table taken back; the number stored.
    int64_t FillFromLookup(TQVNTable& Source, const TQVNLookupPlan& Plan);
    // The one row of Source whose primary key Plan's constants make, found
    // by a descent of that index, into the result table taken back; false,
    // with nothing changed, where the descent cannot stand in for the scan
    // through the filter (FillFromLookup then reads).
    bool FillByKey(TQVNTable& Source, TQVNLookupPlan& Plan);

    bool HasResultIndex() const { return !FResultIndexFieldsList.empty(); }
    void BuildResultIndexFields(std::string& Fields, std::string& DescFields, std::string& CaseInsFields) const;
    TQVNTable* ResultTable() const { return FResultDataset.get(); }
    // Stands for the keepable result table as it was made, through every run
    // that refills it: the same token means the same columns and projection.
    // Nil for a result that is not kept between runs.
    const std::shared_ptr<const void>& ResultMade() const { return FResultMade; }

    // The memory the rows of a statement's result may take to be sorted in
    // place; past it the result gets an index.
    inline static size_t FSortResultBytes = size_t{32} << 20;
    // Whether a result table's rows may be inserted from a record buffer
    // of its own rather than through the dataset's insert and post; off,
    // every row takes the dataset's way.
    inline static bool FFillsThroughRecordBuffer = true;
    // Whether a private result table may show its select list from its
    // first open; off, the list is applied after the fill by reopening.
    inline static bool FProjectsAtOpen = true;

    // The flags side by side, as the other small members further down: an
    // operator is made for every table of every statement, and a smaller
    // one is a quicker allocation.
    bool FIsRootAO = false;
    bool FIsAOTable = false;
    bool FIsAOGroupBy = false;
    // Only the top-rows operator skips to the window's first row; an input
    // that took the window just stops early.
    bool FSkipsWindowStart = false;
    bool FHasSetResultFields = false;
    // See LOuterQueryAO.
    bool FOuterNamesMayWait = false;
    bool FHasUnresolvedOuterNames = false;
    // Conditions evaluated on this operator's rows.
    std::unique_ptr<TQVNExpression> FFilterExpr;
    int64_t FTopRowCount = -1;
    int64_t FFirstRowNo = -1;
    // The enclosing query a subquery's select list may name columns of.
    // While only probing where a subquery can run, a name found nowhere is
    // noted instead of raised: the enclosing query may bring it later.
    TQVNAO* LOuterQueryAO = nullptr;
    TQVNCursor* LOuterCursor = nullptr;
    std::string FResultTableName;
    std::string FResultDatabaseName;
    std::string FTableName;
    std::string FTableAlias;
    // A query in FROM: beyond it only its select list's columns exist,
    // under the names the list shows.
    bool FIsDerivedTable = false;
    bool FIsMaterialized = true;
    bool FResultInMemory = false;
    bool FResultImmediate = false;
    std::unique_ptr<TQVNTable> FResultDataset;
    TQVNIntegerArray FResultFieldsOrder;
    int32_t FFieldCount = 0;
    bool FLeftAONull = false;
    bool FRightAONull = false;
    bool FDistinctApplied = false;
    std::string FDistinctFields;
    std::vector<int32_t> FDistinctFieldsMap;
    TQVNStringList FResultIndexFieldsList;
    TQVNStringList FResultIndexAscDescFieldsList;
    TQVNStringList FResultIndexCaseInsFieldsList;
    bool FExpressionsExists = false;
    bool FIsLocked = false;
    // A set operation that made inputs reading such tables while built.
    bool FReadTablesOfOthersWhileBuilt = false;
    bool FDisableTempFiles = false;
    int32_t FDistinctFieldCount = 0;
    TQVNVariant FValue;
    std::vector<TQVNFieldLink> FFieldLinks;
    // The left (or only) input and the right input; nil when absent.
    std::unique_ptr<TQVNAO> FLeftAO;
    std::unique_ptr<TQVNAO> FRightAO;

protected:
    // Where the result table component made for this operator goes when a
    // refill leaves it unused; nil: with the operator.
    TQVNKeptTables* FBlankTables = nullptr;
    // An inner or full outer join puts its smaller input on the left before
    // it runs; nothing for the other kinds.
    virtual void SwapInputsIfNeeded() {}
    // The parent reads the rows as they are made: no result table is filled.
    virtual bool StreamsToParent() const { return false; }
    // The shared lock a base table's statement took, given back; never raises.
    void ReleaseTableLock() noexcept;
    void Materialize();
    void PrepareResultTable(TQVNStringList& FieldNamesList, TQVNStringList& AliasList);
    void FillResultTable();
    bool FillsThroughRecordBuffer() const;
    // Where each visible column's value comes from, found once per fill
    // rather than by walking the inputs' links for every row: the stored
    // column, or nil for the long way, and the null-row flags (Guards from
    // GuardsBegin to the next column's) under which the long way answers.
    struct TRowCopy {
        struct TColumn {
            int32_t FieldNo;
            TQVNDataSet* Dataset;
            int32_t DatasetFieldNo;
            uint32_t GuardsEnd;
        };
        std::vector<TColumn> Columns;
        std::vector<const bool*> Guards;
    };
    TRowCopy PlanRowCopy() const;
    // Notes in FLookupPlan what a later run of the same lookup needs, when
    // the fill is one a run without the tree can repeat.
    void NoteLookup(const TRowCopy& Plan, bool ThroughBuffer, bool OneRowAtMost);
    // The visible columns of the row shown into the result table's record:
    // Buffer, or the dataset's record being inserted when nil.
    void CopyRowInto(uint8_t* Buffer, const TRowCopy& Plan);
    void FinishMaterialization(TQVNStringList& FieldNamesList, TQVNStringList& AliasList);
    void MapIndexFieldsToFieldNames(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList);
    void CreateResultIndex(bool BeforeCreation);
    // A statement's own private result, read from its start in order, has
    // its rows put in the order its index would give instead of getting the
    // index; False where the index is still to be made.
    bool SortResultRecords();
    void EnsureResultIndex(bool FreeLists);
    void ApplyTableDistinct();
    void FreeIndexLists();
    // The result table's reads go through its projection (set operators).
    bool UseDirectAccess() const;
    // The rows arrive in the order of their DISTINCT columns, and two of
    // them compare equal exactly when their stored bytes do: the row before
    // alone tells a repeat, and the unique index is built once they are all
    // stored instead of being searched and grown at every row.
    virtual bool DistinctRowsArriveSorted() const { return false; }
    // Links point at visible columns of the inputs' results (set operators).
    bool FReadsInputProjection = false;
    void CheckFieldNo(int32_t FieldNo, int32_t Code) const;
    // A query in FROM seen from outside: its select-list columns whose
    // shown name is FieldName ("*": all of them).
    int32_t SelectItemExists(const std::string& FieldName, const std::string& TableName,
                             TQVNIntegerArray* FieldNumbers) const;
    // The links a plain select-list entry shows (several for "*"); unhide
    // makes them visible. The number of links found.
    int32_t FindSelectItemLinks(const TQVNSelectListItem& Item, bool Unhide, TQVNIntegerArray& Numbers);
    // Whether a plain select-list entry names a column the result already
    // shows, and the entry made into a shown copy of it.
    bool IsShownAlready(const TQVNSelectListItem& Item);
    static void HoldAsRepeat(TQVNSelectListItem& Item, const TQVNSelectList& FieldRefs);
    // Closes, deletes when temporary, and frees the result table; never throws.
    void DropResultTable() noexcept;

private:
    // The column of the result table a visible link stores.
    static TQVNResultShape::TColumn StoredColumn(const TQVNFieldLink& Link, bool HasSelectList);
    static bool KeepsBLOBs(TQVNAdvancedFieldType Type);
    bool MayKeepResult() const;
    // The shape of the result table PrepareResultTable is about to make, when
    // a later run may refill it.
    std::optional<TQVNResultShape> KeepableShape(const TQVNStringList& FieldNamesList,
                                                 const TQVNStringList& AliasList) const;
    // Whether the offered table has the shape KeepableShape would give.
    bool FitsOfferedShape(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList) const;
    bool FitsShape(const TQVNResultShape& Shape, const TQVNStringList& FieldNamesList,
                   const TQVNStringList& AliasList) const;
    // Whether a table of Shape can serve this result once its columns are
    // renamed: the same stored columns but for their names, and a result
    // that KeepableShape would keep.
    bool FitsShapeButNames(const TQVNResultShape& Shape) const;
    // Whether the stored columns are Shape's, one by one (their names too,
    // where asked).
    bool StoredColumnsFit(const TQVNResultShape& Shape, bool WithNames) const;
    // Gives the offered table this result's column names and aliases where
    // they differ; an offer that cannot take them is dropped. Whether the
    // offered table shows this result's columns now.
    bool RenameOfferedColumns();
    // Takes the offered table in place of a new one when its shape is the
    // same, emptied; false leaves the offer as it was.
    bool RefillOfferedTable(const TQVNStringList& FieldNamesList, const TQVNStringList& AliasList);
    // Kept's emptied table becomes this operator's result, to be refilled.
    void AdoptResult(TQVNKeptResult& Kept) noexcept;

    TQVNKeptResult FOfferedResult;
    std::optional<TQVNResultShape> FResultShape;
    bool FKeepsResult = false;
    // The result table is the last run's, refilled: its projection stands.
    bool FRefilled = false;
    // The result table showed the select list from its first open.
    bool FProjectedAtOpen = false;
    // The DISTINCT fill sees repeats by the row before; the unique index
    // comes after it.
    bool FDistinctBySortedRows = false;
    std::shared_ptr<const void> FResultMade;
};

// A base table of a FROM clause: its table is its result, read in place.
class TQVNAOTable : public TQVNAO {
public:
    // table: an unopened table component set up by the statement; owned from
    // here on. Opens it.
    TQVNAOTable(const std::string& TableName, const std::string& TableAlias, TQVNDatabase* Db,
                std::unique_ptr<TQVNTable> Table);
    // An input the run is done with hands its table, closed, to FKeptTables
    // when the table's open lists can serve a next open.
    ~TQVNAOTable() override;

    void Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void SetResultFields(TQVNSelectList& FieldRefs, bool Distinct) override;
    // Hands the ORDER BY over to the caller when no index of the table can
    // serve it, so the sort happens on the smaller result above.
    bool TransferIndexToParentIfNeeded(TQVNStringList& FieldNamesList, TQVNStringList& AscDescList,
                                       TQVNStringList& CaseSensitivityList);

    // Under a top-rows operator the table's rows are read only as far as
    // its window: a descending order an ascending index can give is then
    // read from that index backwards instead of building a new index.
    void SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) override;
    void First() override;
    void Next() override;
    bool GetEof() override;
    bool YieldsOneRowAtMost() const override { return FPinsUniqueKey; }
    // The rows come from an index read backwards, not from the table's moves.
    bool ReadsBackwards() const { return FReadsBackwards; }

    TQVNDatabase* FDatabase = nullptr;
    // Where the table goes when this operator does; nil: with it.
    TQVNKeptTables* FKeptTables = nullptr;

private:
    // Whether the ORDER BY is all descending on columns whose equal values
    // are equal keys to the index, no descending index serves it and an
    // ascending one does; if so, the table reads through that one.
    bool ReadAscendingIndexBackwards();
    // Collects the run of rows that share the key of the current row,
    // walking backwards; a descending index keeps such rows in their
    // ascending index order, so the run is shown last row first.
    void ReadRunBackwards();
    bool SameKeyAsRun();
    void ShowRunRow();
    // Whether the filter holds an equality between a value fixed for the
    // run and the one column of a unique index of a stored table whose
    // equal values are equal keys: no two rows can pass it.
    bool FilterPinsUniqueKey() const;

    bool FPinsUniqueKey = false;
    bool FUnderTopRows = false;
    bool FReadsBackwards = false;
    bool FBackwardsEof = true;
    // Stored field numbers of the order's columns.
    std::vector<int32_t> FOrderFields;
    std::vector<std::unique_ptr<TQVNVariant>> FRunKey;
    TQVNVariant FRowKey;
    // The run's rows in backward order, the one shown, and where the next
    // run starts (empty: none is left).
    std::vector<std::vector<uint8_t>> FRun;
    size_t FRunRow = 0;
    std::vector<uint8_t> FNextRun;
};

// Applies a select list to one input and materialises it.
class TQVNAOTableExpr : public TQVNAO {
public:
    // Blanks: where a result table component is taken from and left for
    // the next run (see TQVNKeptTables::TakeBlank); nil: a new one.
    explicit TQVNAOTableExpr(std::unique_ptr<TQVNAO> Child, TQVNKeptTables* Blanks = nullptr);

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    int64_t InternalGetRecordCount() override;
    void Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) override;
    bool YieldsOneRowAtMost() const override { return !FIsMaterialized && FLeftAO && FLeftAO->YieldsOneRowAtMost(); }

private:
    void RenameIndexFieldsToDisplayNames();
    void AddIndexFieldLinks();
};

inline constexpr int32_t kQVNErrorCompareGroupKeys = 10340;
inline constexpr int32_t kQVNErrorGroupSelectFieldNotFound = 10341;
inline constexpr int32_t kQVNErrorFieldNotInGroupBy = 10342;

// The name a column listed again shows, "%s_%d" with the lowest number no
// entry of the list with that qualifier has as its name or alias.
std::string RepeatedColumnAlias(const TQVNSelectList& List, const std::string& Field, const std::string& Table);
inline constexpr int32_t kQVNErrorInvalidGroupByField = 20245;
inline constexpr int32_t kQVNErrorExpressionNotGrouped = 20269;

// The grouping operator: aggregates bind only to it. One pass over its input
// sorted on the group columns; a group ends where the next row's key differs
// from the kept key of the group's last row, and the input steps back onto
// that row, which its record window still holds, for the group's row. One
// row per group, or one row over the whole input without a GROUP BY list.
class TQVNAOGroupBy : public TQVNAO {
public:
    // FieldList: the GROUP BY entries (none or empty: one group over all
    // rows); FieldRefs: the statement's select list, read only here.
    TQVNAOGroupBy(std::unique_ptr<TQVNAO> Child, const TQVNFields& FieldList, const TQVNSelectList& FieldRefs);
    ~TQVNAOGroupBy() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    int64_t InternalGetRecordCount() override;
    void Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    void SetResultFields(TQVNSelectList& FieldRefs, bool Distinct) override;
    // The window stays with the top-rows operator above: a grouping always
    // reads its input to the end.
    void SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) override;

    bool FFirstTimeCalled = false;
    bool FAllFields = false;
    TQVNIntegerArray FFields;
    TQVNCompareResult FCompareResult = cmprEqual;
    bool FGroupFinished = false;
    bool FEOF = false;
    std::string GroupByFields;

protected:
    // An operator without input, for stand-ins that answer columns themselves.
    TQVNAOGroupBy();

private:
    // The input's record window holds two rows while the groups are read, so
    // stepping back onto a group's last row and forward again reads nothing;
    // the window goes back to its size when the groups are done.
    void WidenInputWindow();
    void RestoreInputWindow() noexcept;
    bool IsCountAllOnly() const;
    void InitAggregates();
    void AccumulateAggregates();
    // Group column K of the input's row, into Key[K] with bytes of its own.
    void ReadGroupKey(int32_t K, std::vector<std::unique_ptr<TQVNVariant>>& Key);

    // ---- groups of integer keys built in memory ----
    // A base table read through an index on integer group columns walks
    // its records in random page order. Read once in page order instead,
    // each row's key, record id and aggregate arguments are kept, and the
    // rows sorted on key and record id: the order the index keeps equal
    // keys in, so each group's aggregates add the same values in the same
    // order and give the same bits. A join's rows are read as it makes
    // them instead of being stored, indexed and read back.
    bool BuildsGroupsInMemory();
    // False, with the input as it was, when a row's values cannot be kept
    // or the rows outgrow the budget.
    bool ReadGroupsIntoMemory(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    // A base table's rows in page order, or a join's as it makes them (the
    // join stores them after all when they outgrow the budget).
    bool ReadTableRows(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    bool ReadJoinRows(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    bool ReadMemoryRows();
    void SortMemoryRows();
    void AccumulateMemoryGroup();
    void ReleaseGroupsInMemory() noexcept;

public:
    // The memory the groups of integer keys may take; past it the input is
    // read through its index.
    inline static size_t FGroupInMemoryBytes = size_t{32} << 20;
    void GetFieldValue(TQVNVariant& Value, int32_t FieldNo, bool Copy, bool AccessToHidden) override;

private:
    bool FGroupsInMemory = false;
    // The aggregates fed from memory; those with an argument also in
    // FMemArgNodes, whose values row r keeps at r * count + a.
    std::vector<TQVNExprNodeAggregated*> FMemAggregates;
    std::vector<TQVNExprNodeAggregated*> FMemArgNodes;
    struct TMemArg {
        uint64_t Bits = 0;
        TQVNBaseFieldType Type = bftUnknown;
        uint8_t Size = 0;
        bool IsNull = true;
    };
    std::vector<TMemArg> FMemArgs;
    // Row r's group column k at r * columns + k; each column's stored form.
    std::vector<int64_t> FMemKeys;
    std::vector<uint8_t> FMemKeyNulls;
    std::vector<TQVNBaseFieldType> FMemKeyTypes;
    std::vector<int32_t> FMemKeySizes;
    // The rows kept; a base table's record ids (a join's rows arrive in
    // the order of theirs).
    bool FMemFromJoin = false;
    size_t FMemRowCount = 0;
    std::vector<TQVNPageItemID> FMemRecordIDs;
    // The rows in index order, where each group starts in it, and the
    // group shown.
    std::vector<uint32_t> FMemOrder;
    std::vector<size_t> FMemGroupStarts;
    size_t FMemGroup = 0;
    // The group columns' links to the input, put aside while the groups
    // come from memory so no reader copies the input's row past them.
    std::vector<std::pair<TQVNAO*, TQVNDataSet*>> FMemKeyLinks;
    void KeepGroupKey();
    // The kept key against the key of the input's row, which is kept in its
    // place when they are equal.
    void CompareGroupKeys();
    void ScanGroup(bool Continue);
    void NextOverAll();
    void NextGroup();

    // The key of the last row accumulated, one value per group column, and
    // the key of the row after it; both kept for their buffers.
    std::vector<std::unique_ptr<TQVNVariant>> FGroupKey;
    std::vector<std::unique_ptr<TQVNVariant>> FRowGroupKey;
    TQVNVariant FRowKey;
    // The input's window size before it was widened; 0 while not widened.
    int FInputWindow = 0;
};

// TOP n[, m] over one input: the window applied once, here.
class TQVNAOSQLTopRowCount : public TQVNAO {
public:
    explicit TQVNAOSQLTopRowCount(std::unique_ptr<TQVNAO> Child);

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    int64_t InternalGetRecordCount() override;
    void SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) override;
    bool YieldsOneRowAtMost() const override { return !FIsMaterialized && FLeftAO && FLeftAO->YieldsOneRowAtMost(); }
};

// ---- join ----

inline constexpr int32_t kQVNErrorCompareJoinKeys = 10328;
inline constexpr int32_t kQVNErrorJoinListLengths = 10330;
inline constexpr int32_t kQVNErrorJoinLeftField = 10331;
inline constexpr int32_t kQVNErrorJoinRightField = 10332;
inline constexpr int32_t kQVNErrorJoinSameTable = 10334;
inline constexpr int32_t kQVNErrorJoinRowCount = 10329;

enum TQVNJoinType : uint8_t { ajtCross = 0, ajtInner = 1, ajtLeftOuter = 2, ajtRightOuter = 3, ajtFullOuter = 4 };

// A join of its two inputs. Links 0 .. L-1 are the left input's columns,
// L .. L+R-1 the right input's. With key pairs whose columns sort alike
// both inputs arrive sorted on their keys and are merged; otherwise every
// pair of rows is tested (nested loop). An outer join's rows are not
// filtered below it.
class TQVNAOJoin : public TQVNAO {
public:
    // FieldList1/FieldList2: the key pairs (none for a cross or natural
    // join); JoinCondition: the outer join's ON condition or none. The join
    // owns the inputs and the condition; the lists are only read.
    TQVNAOJoin(std::unique_ptr<TQVNAO> LeftChild, std::unique_ptr<TQVNAO> RightChild, TQVNJoinType JoinType,
               bool IsNatural, const TQVNFields* FieldList1, const TQVNFields* FieldList2,
               std::unique_ptr<TQVNExpression> JoinCondition);
    ~TQVNAOJoin() override;

    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    int64_t InternalGetRecordCount() override;
    void Execute(bool IsRootAO, TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor) override;
    // A join named as a whole (FTableAlias) answers for every column of its
    // inputs under that name, as if unqualified.
    int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                        TQVNIntegerArray* FieldNumbers, bool UnhideChildrenOnly, bool ScanOnlyVisibleFields) override;

    bool FDekart = false;
    // Left, right or full outer join.
    bool FOuterJoin = false;
    bool FInnerJoin = false;
    TQVNJoinType FJoinType = ajtCross;
    TQVNIntegerArray FFields1;
    TQVNIntegerArray FFields2;
    std::unique_ptr<TQVNExpression> FJoinCondition;
    TQVNCompareResult FCompareResult = cmprEqual;
    bool FEqualStarted = false;
    bool FFirstTimeCalled = true;
    bool FEof = false;
    std::vector<uint8_t> FRightBeginBookmark;
    std::vector<uint8_t> FRightEndBookmark;
    bool FBothNullsStarted = false;
    bool FLeftAOEmpty = false;
    bool FRightAOEmpty = false;
    int32_t FLinkCount = 0;
    bool FFieldsLink = false;
    // Every key pair sorts in the order the key comparison uses, so the
    // inputs are sorted on their keys and merged.
    bool FMergeKeys = false;
    // A full outer join on merged keys with no further condition: the zipper
    // over both inputs instead of the pass that records matched right rows.
    bool FFullOuterMerge = false;
    // The statement's row order cannot show in its result (set by the
    // planner): an inner join on integer keys into a base table may then
    // look each outer row's partners up in the table's key index instead of
    // sorting both inputs, and read its outer input as that input joins.
    bool FRowOrderFree = false;
    // No other process changes the tables while the statement runs (set by
    // the planner): the inner table's rows may be placed once, by one read
    // in stored order, instead of through an index built for the join.
    bool FKeyMapAllowed = false;

    // A grouping that builds its groups in memory reads this join's rows as
    // they are made, in the order the join would have stored them: whether
    // the join can give them so (it fills its result only for the grouping's
    // index), checked before it runs.
    bool CanRunAheadForGrouping() const;
    // Runs the inputs without filling the result, and leaves the index the
    // grouping asked for aside; a later Execute does nothing.
    void RunAheadForGrouping(TQVNAO* ParentQueryAO, TQVNCursor* ParentCursor);
    // The rows outgrew the grouping's memory: the result table is filled
    // from the first row and indexed, as Execute would have done.
    void MaterializeAfterRunAhead();

protected:
    // A join without inputs, for stand-ins that answer columns themselves.
    TQVNAOJoin() = default;
    void SwapInputsIfNeeded() override;
    bool StreamsToParent() const override { return FStreams; }

private:
    // Construction steps. An inner join without keys or condition is a
    // cross product; key lists of different lengths are refused.
    void SetJoinType(TQVNJoinType JoinType, bool IsNatural, const TQVNFields* FieldList1,
                     const TQVNFields* FieldList2, std::unique_ptr<TQVNExpression> JoinCondition);
    // Pairs the columns both inputs name alike (LeftCount: the left
    // input's columns, first in the join's).
    void LinkNaturalKeys(int32_t LeftCount);
    // Finds the key columns, pairs them left to right, and sorts the inputs
    // on them where they can be merged.
    void LinkKeys(bool IsNatural, const TQVNFields* FieldList1, const TQVNFields* FieldList2);
    // The join's columns that FieldList names, into columns; ErrorCode when
    // one is not found exactly once.
    void FindKeyColumns(const TQVNFields* FieldList, TQVNIntegerArray& Columns, int32_t ErrorCode);
    // Each pair's first column from the left input, its second from the
    // right; a pair within one input is refused.
    void PairKeysLeftToRight();
    void SortInputsOnKeys();
    TQVNAO* OuterInput() const { return FJoinType == ajtRightOuter ? FRightAO.get() : FLeftAO.get(); }
    TQVNAO* InnerInput() const { return FJoinType == ajtRightOuter ? FLeftAO.get() : FRightAO.get(); }
    void CompareJoinKeys();
    bool JoinConditionHolds();
    // The outer row's key holds a null: it meets no inner row.
    bool OuterKeyNull();
    // The inner row's key is below the outer row's (a null inner key counts
    // as below): it meets no later outer row of a merge either.
    bool InnerKeyBelow() const;
    // The inner row's key is above the outer row's: the run is over.
    bool InnerKeyAbove() const;
    void InnerFirst();
    void InnerNext();
    // Turns the read ahead of the merge's inputs on or off (see
    // TQVNIndexPositionCache::ReadsAhead).
    void ReadInputsAhead(bool On);
    // Puts the inner input on the first row that is not below the outer
    // row's key, starting where the previous outer row's run began.
    void PositionInnerRun();
    void NextCrossRow();
    void NextJoinedRow();
    // Full outer join, after the left-outer pass: the right rows no left
    // row matched, with the left side null.
    void NextUnmatchedRightRow();
    // Full outer join on keys alone: a zipper over both sorted inputs.
    void NextFullOuterRow();
    // Moves the input with the smaller key (both on equal null keys, the
    // right within a run of equal keys) and compares again.
    void AdvanceFullOuter();
    // The current pair joins: starts or lengthens the run of equal right rows.
    bool ExtendEqualRun();
    // Within a run: the next left row meets the run's right rows again; false
    // when the run is over.
    bool ContinueEqualRun();
    void GotoRightBookmark(const std::vector<uint8_t>& Bookmark);
    // One step of the kind's row production, before the streamed filter.
    void NextRow();
    // A streamed join evaluates its own filter: no fill does it for it.
    void SkipFilteredRows();
    // Whether the right input is a base table whose rows for an outer row
    // can be found by a seek on its key index with the same result as the
    // merge; clears the left input's sort when so.
    bool LookUpInnerRows();
    // Index nested loop: the outer row's partners are a run of the inner
    // table's key index, reached by one seek per outer row.
    void NextLookedUpRow();
    // Whether the inner table's key has no stored index to seek, so that one
    // read of the table into a map from key to its rows costs less than the
    // index the lookups would build; drops the inner's sort when so.
    bool MapInnerKeys(bool TopLevel);
    // Whether this run's unique-key lookups may turn to the map.
    bool MayMapAfterSeeks(bool TopLevel) const;
    // The lookups turn to the map, starting at the current outer row.
    void MapAfterSeeks();
    // Whether the outer rows still to come, at the rate of seeks so far,
    // would reach the map's turn anyway: it may come now.
    bool OuterRowsReachMap() const;
    // The rows read so far of the base table whose one pass drives the
    // outer input, and its rows in all; false where no such table drives it.
    bool OuterProgress(int64_t& Read, int64_t& Total) const;
    // The outer input's next row, counted.
    void NextOuterRow();
    // The inner rows by key, in stored order, each key's rows chained.
    void BuildKeyMap();
    // As NextLookedUpRow, with the outer row's partners from the map.
    void NextMappedRow();
    // The bytes of a row the map keeps of Table (its record buffer), or 0
    // where it keeps bookmarks only.
    static size_t KeptRowSize(TQVNTable& Table);
    // Nothing above the join reads a column of its inner input and it has no
    // filter of its own: a lookup need not put the inner table on its row.
    bool InnerRowUnread() const;
    void GotoMappedRow();
    // Seeks the inner table to the first row not below the outer row's key;
    // false when no inner row can have that key (a null, or a number the
    // inner column cannot hold).
    bool SeekInnerRun();
    // The inner table's index holds each key once: a run is one row at most.
    bool InnerKeyUnique() const;
    // Inner is a base table sorted on exactly the integer keys, each once,
    // and read whole: a seek on its index finds what a walk over it finds.
    bool InnerTableSeekable(const TQVNAO* Outer, const TQVNAO* Inner, const TQVNIntegerArray& OuterKeys,
                            const TQVNIntegerArray& InnerKeys) const;
    // Which inputs a merge may seek when they are its inner side, sorted
    // ascending as they are.
    void NoteSeekableInputs();
    // The outer row's key values as the inner index's seek wants them;
    // false when no inner row can have that key (see SeekInnerRun).
    // The seek key as integer variants, for the search that takes those.
    const std::vector<platform::Variant>& SeekKeyVariants();
    bool MakeSeekKey();
    void FindSeekKeySources();
    // The outer row's key column KeyNo (of FFields1) as an integer; false
    // for NULL.
    bool OuterKeyValue(int32_t KeyNo, int64_t& Value);
    // False when the value must be read through the operators.
    bool ReadSeekKeyValue(size_t KeyNo, int64_t& Value, bool& IsNull);
    // The filter reads nothing but constants and the outer input's columns,
    // and evaluates the same for a row however often it is asked.
    bool FilterReadsOuterRowOnly() const;
    // A left outer or inner join whose filter reads the outer row only:
    // no row made from an outer row that fails it would pass, so the row's
    // run is not looked for. A filter that cannot be evaluated on the row
    // alone (it raises) leaves the row to the ordinary path and its error.
    bool OuterRowFailsFilter();

    // The current outer row's scan of the inner input has begun.
    bool FOuterRowStarted = false;
    // The current outer row produced no pair and is produced alone; the
    // outer input moves on with the next step.
    bool FOuterRowPending = false;
    // Merge: every inner row lies below the outer keys reached so far.
    bool FInnerExhausted = false;
    // Full outer join: the right rows (by their number in the right input)
    // that met a left row, and the pass over the others.
    std::vector<bool> FRightMatched;
    int64_t FInnerRowNo = 0;
    int64_t FRightBeginRowNo = 0;
    // Merge: the inner row that ended the run begun at FRightBeginBookmark
    // (empty while that run has not ended on a row above it).
    std::vector<uint8_t> FRunEndBookmark;
    int64_t FRunEndRowNo = 0;
    bool FRightPass = false;
    // Which inputs moved in the current step of the zipper.
    bool FLeftMoved = false;
    bool FRightMoved = false;
    // The key values being compared: kept, so a comparison reuses their
    // buffers instead of allocating two values per key.
    TQVNVariant FLeftKey;
    TQVNVariant FRightKey;
    // Inner rows are found by seeking the inner table's key index.
    bool FIndexLookups = false;
    bool FInnerKeyUnique = false;
    // Rows go to the parent as they are made (see StreamsToParent).
    bool FStreams = false;
    // The seek's key values, kept for their storage.
    std::vector<int64_t> FSeekKey;
    std::vector<platform::Variant> FSeekKeyVariants;
    // Where each outer key column's value lies: its dataset's record, read
    // there instead of through the operators between (found again each run).
    struct TSeekKeySource : TRecordColumn {
        // The joins on the way whose null row the value is part of.
        std::vector<const bool*> NullGuards;
    };
    std::vector<TSeekKeySource> FSeekKeySources;
    // Whether the map may read the inner table's rows through its cursor
    // alone, Key being where the key lies in each record.
    bool WalksInnerCursor(TQVNTable& Table, const TSeekKeySource& Key) const;
    bool FSeekKeySourcesFound = false;
    // Merge: a long walk to the next run is cut short by a seek.
    bool FSeekInnerRuns = false;
    std::vector<const TQVNAO*> FSeekableInners;
    // Merge: outer rows the filter refuses are passed over.
    bool FOuterFilterFirst = false;
    // Lookups through the key map: each key's first and last row, the rows'
    // record bookmarks (FMapBookmarkSize bytes each) and each row's next row
    // of the same key (kNoMappedRow at the last).
    static constexpr uint32_t kNoMappedRow = UINT32_MAX;
    bool FKeyMapped = false;
    struct TMappedRun {
        uint32_t First;
        uint32_t Last;
    };
    // Key to run, in one flat array probed linearly: no allocation per key.
    class TKeyRuns {
    public:
        // Empty; the table doubles as keys come.
        void Reset();
        // Empty, with room for about Keys keys (within a bound: a table's
        // rows may share few keys) before it doubles.
        void Reset(size_t Keys);
        // Key's run; Added when the key was new, its run then Row alone.
        TMappedRun& Emplace(int64_t Key, uint32_t Row, bool& Added);
        const TMappedRun* Find(int64_t Key) const;

    private:
        // Sixteen bytes, four to a cache line: a slot is in use when its run
        // has a first row.
        struct TSlot {
            int64_t Key = 0;
            TMappedRun Run{kNoMappedRow, kNoMappedRow};
            bool Used() const { return Run.First != kNoMappedRow; }
        };
        static_assert(sizeof(TSlot) == 16);
        size_t SlotOf(int64_t Key) const;
        void Grow();
        std::vector<TSlot> FSlots;
        size_t FUsed = 0;
    };
    TKeyRuns FKeyMap;
    std::vector<uint8_t> FMapBookmarks;
    std::vector<uint32_t> FMapNext;
    size_t FMapBookmarkSize = 0;
    uint32_t FMappedRow = kNoMappedRow;
    std::vector<uint8_t> FMapBookmark;
    // The rows' records as the walk read them (FMapRowSize bytes each);
    // FMapRowSize is 0 where the map keeps bookmarks only.
    std::vector<uint8_t> FMapRows;
    size_t FMapRowSize = 0;
    // The inner dataset holds a mapped row, read through its bookmark, and
    // nothing has moved it since: a kept row may be copied over it.
    bool FMapPositioned = false;
    // The map's rows are found, never shown (see InnerRowUnread).
    bool FMapRowsUnread = false;
    // The unique-key lookups may turn to the map (see MapAfterSeeks), and
    // the seeks left before they do (negative: they never do this run).
    bool FMapAfterSeeksAllowed = false;
    int64_t FSeeksBeforeMap = -1;
    // The seeks this run's map waited for at first, and the outer rows read.
    int64_t FSeeksToMap = -1;
    int64_t FOuterRowsRead = 0;
    // The map took over from this run's lookups; the next run seeks again.
    bool FMappedAfterSeeks = false;
    // Run ahead for a grouping (see RunAheadForGrouping), and the index
    // lists it left aside.
    bool FRanAhead = false;
    TQVNStringList FAsideIndexFields;
    TQVNStringList FAsideIndexAscDesc;
    TQVNStringList FAsideIndexCaseIns;
};

// Whether order-free lookups into a table with no stored index on the key
// read that table once into a map, and how many rows it may hold at most.
// The map gives the rows the index gives, a key's rows in stored order;
// tests turn it off to compare.
struct TQVNKeyMapTuning {
    bool MapUnindexedKeys = true;
    int64_t MaxRows = int64_t{1} << 22;
    // The map keeps each row's record as the walk read it, and a step to a
    // row copies it back instead of reading it again, while the copies take
    // at most MaxKeptBytes; past that it keeps only the rows' bookmarks.
    bool KeepRows = true;
    int64_t MaxKeptBytes = int64_t{64} << 20;
    // The map reads the inner table through its cursor, as the dataset's
    // moves would read it, without those moves.
    bool WalkCursor = true;
    // A lookup into an inner table none of whose columns is read above the
    // join only finds that the row is there: the map keeps no rows of it
    // and the table is not put on them.
    bool LeaveUnreadRows = true;
    // Lookups of a unique key in a table with an index turn to a map once
    // they have sought a SeeksPerMappedRow-th of the table's rows: by then
    // the seeks have cost about what one read of the table into the map
    // costs, and each later row is found for a fraction of a seek.
    bool MapAfterSeeks = true;
    int64_t SeeksPerMappedRow = 4;
    // After this many seeks (after the first where the outer input is the
    // base table itself), the outer rows to come are reckoned from how far
    // the table driving the outer input was read; where they reach the
    // map's turn, the map comes at once. 0: the lookups wait their turn.
    int64_t ReckonAfterSeeks = 16;
};
TQVNKeyMapTuning& QVNKeyMapTuning();

// When a merge join stops walking its inner input towards the next outer
// key and seeks it in the inner index instead, and whether it passes over
// outer rows its filter refuses, and whether its inputs' index walks read
// their records a batch ahead in page order. Each gives the rows the walk
// gives, in its order; tests turn them off to compare.
struct TQVNMergeJoinTuning {
    int32_t WalkBeforeSeek = 16;
    bool SkipRefusedOuterRows = true;
    bool ReadInputsAhead = true;
    // Seek keys go to the inner table as integers, not as variants.
    bool IntegerSeekKeys = true;
};
TQVNMergeJoinTuning& QVNMergeJoinTuning();
