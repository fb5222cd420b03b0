#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "db/components/QVNMainTable.h"
#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNBase.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNTypes.h"
#include "db/foundation/QVNVariant.h"
#include "db/foundation/QVNVariantBuffers.h"
#include "db/sql/QVNAlgebra.h"
#include "db/sql/QVNExprNodes.h"
#include "db/sql/QVNExpression.h"
#include "db/sql/QVNSQLModify.h"
#include "db/sql/QVNSQLSelect.h"
#include "db/sql/QVNSQLTableDDL.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"
#include "platform/data/Field.h"

namespace {

constexpr const char* kCommandEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kValueCount =
    "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d";

constexpr TTokenTypes kNameTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};

bool IsIntegerType(TQVNBaseFieldType T) { return T >= bftSignedInt8 && T <= bftUnsignedInt32; }

bool IsFloatType(TQVNBaseFieldType T) { return T == bftSingle || T == bftDouble || T == bftExtended || T == bftCurrency; }

// An integer value read in its own type and widened: what AsInt64 gives,
// without a conversion through a new buffer for every value stored.
int64_t IntegerValue(const TQVNVariant& Value) {
    switch (Value.DataType()) {
        case bftSignedInt8: return Value.AsShortint();
        case bftSignedInt16: return Value.AsSmallint();
        case bftSignedInt32: return Value.AsInteger();
        case bftUnsignedInt8: return Value.AsByte();
        case bftUnsignedInt16: return Value.AsWord();
        case bftUnsignedInt32: return Value.AsCardinal();
        default: return Value.AsInt64();
    }
}

// An integer field keeps only values it can hold: a value outside
// [low, high] is refused with the conversion's own error rather than
// stored as its low bytes.
void CheckIntegerRange(const TQVNVariant& Value, int64_t Low, int64_t High, TQVNBaseFieldType DestType) {
    const TQVNBaseFieldType t = Value.DataType();
    bool inRange = true;
    if (IsFloatType(t)) {
        const double d = std::trunc(Value.AsDouble());
        inRange = std::isfinite(d) && d >= static_cast<double>(Low) && d <= static_cast<double>(High);
    } else if (IsIntegerType(t) || IsStringBaseFieldType(t) || IsWideStringBaseFieldType(t)) {
        const int64_t wide = IntegerValue(Value);
        inRange = wide >= Low && wide <= High;
    }
    if (!inRange)
        throw EQVNException(30051, "Cannot cast from '%s' to '%s'",
                            {BaseFieldTypeToSQLName(t), BaseFieldTypeToSQLName(DestType)});
}

// The range of the type a field stores: BYTE, SHORTINT and CARDINAL are held
// in a wider platform field than their record bytes.
void CheckStoredIntegerRange(const TQVNVariant& Value, const platform::Field& Field, TQVNBaseFieldType PlatformType) {
    TQVNBaseFieldType stored = PlatformType;
    auto* owner = dynamic_cast<TQVNDataSet*>(Field.DataSet());
    const int32_t fieldNo = Field.FieldNo() - 1;
    if (owner != nullptr && fieldNo >= 0 && fieldNo < owner->QVNFieldDefs().Count())
        stored = owner->QVNFieldDefs().GetFieldDef(fieldNo)->BaseFieldType;
    // Integer and Largeint fields hold every value of their platform field.
    if (stored == bftSignedInt32 || stored == bftSignedInt64) return;
    int64_t low = 0, high = 0;
    if (StoredIntegerRange(stored, low, high)) CheckIntegerRange(Value, low, high, stored);
}

// The bytes of a value: 8-bit text, or the raw data; a BLOB value carries a
// terminator that is not part of it.
std::string ValueBytes(const TQVNVariant& Value) {
    if (Value.IsStringDataType() || Value.IsWideStringDataType()) return Value.AsAnsiString();
    int32_t size = Value.DataSize();
    if (Value.DataType() == bftBlob && size > 0) --size;
    return std::string(reinterpret_cast<const char*>(Value.pData()), static_cast<size_t>(size));
}

// The target's field for a column of the statement, looked up by name or
// position on first use and kept for the following rows: the lookup then
// fails at the same row and column as one made for every value would.
platform::Field& TargetField(TQVNTable& Target, const std::vector<std::string>& FieldNames,
                             std::vector<platform::Field*>& Resolved, size_t Column) {
    if (Column >= Resolved.size()) Resolved.resize(Column + 1, nullptr);
    platform::Field*& field = Resolved[Column];
    if (field == nullptr) {
        const bool byName = Column < FieldNames.size() && !FieldNames[Column].empty();
        field = byName ? &Target.FieldByName(FieldNames[Column]) : &Target.Fields(static_cast<int>(Column));
    }
    return *field;
}

}  // namespace

void AssignVariantToField(TQVNVariant* Value, platform::Field& Field) {
    if (Value == nullptr) throw EQVNException(kQVNErrorValueIsNull, "Value is Null");
    if (Value->IsNull()) {
        Field.Clear();
        return;
    }
    switch (Field.DataType()) {
        case platform::ftInteger:
            CheckIntegerRange(*Value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                              bftSignedInt32);
            Field.SetAsInteger(Value->AsInteger());
            return;
        case platform::ftDate: Field.SetAsDateTime(Value->AsTDate()); return;
        case platform::ftTime: Field.SetAsDateTime(Value->AsTTime()); return;
        case platform::ftDateTime:
        case platform::ftTimeStamp: Field.SetAsDateTime(Value->AsTDateTime()); return;
        case platform::ftLargeint:
            CheckStoredIntegerRange(*Value, Field, bftSignedInt64);
            Field.SetAsLargeInt(Value->AsInt64());
            return;
        case platform::ftBlob:
        case platform::ftMemo:
        case platform::ftGraphic:
        case platform::ftFmtMemo:
        case platform::ftWideMemo:
            // A wide memo takes 8-bit bytes as CP932 text.
            if (Value->IsWideStringDataType())
                Field.SetAsWideString(Value->AsWideString());
            else
                Field.SetAsString(ValueBytes(*Value));
            return;
        case platform::ftBytes:
        case platform::ftVarBytes: SetFieldBytes(Field, ValueBytes(*Value)); return;
        case platform::ftCurrency: {
            // A number no currency holds would be stored and then fail every read.
            const TQVNBaseFieldType t = Value->DataType();
            int64_t tenThousandths = 0;
            if ((IsFloatType(t) || IsIntegerType(t)) && !platform::TryDoubleToCurrency(Value->AsDouble(), tenThousandths))
                RaiseCastError(30051, t, bftCurrency);
            break;
        }
        case platform::ftSmallint: CheckStoredIntegerRange(*Value, Field, bftSignedInt16); break;
        case platform::ftShortint:
            CheckIntegerRange(*Value, std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max(),
                              bftSignedInt8);
            break;
        case platform::ftWord: CheckStoredIntegerRange(*Value, Field, bftUnsignedInt16); break;
        case platform::ftByte: CheckIntegerRange(*Value, 0, std::numeric_limits<uint8_t>::max(), bftUnsignedInt8); break;
        default: break;
    }
    // Text, real and integer values go to the field as SetValue would take
    // them from AsVariant, without building that variant for every value.
    const TQVNBaseFieldType t = Value->DataType();
    if (t == bftChar || t == bftVarchar) {
        Field.SetAsString(Value->AsAnsiString());
    } else if (IsFloatType(t)) {
        Field.SetAsFloat(Value->AsDouble());
    } else if (IsIntegerType(t)) {
        Field.SetAsLargeInt(IntegerValue(*Value));
    } else {
        Field.SetValue(Value->AsVariant());
    }
}

// ---- TQVNSQLInsert ----

TQVNSQLInsert::TQVNSQLInsert(TQVNLexer* Lexer, TQVNSQLQueryContext* Query) : TQVNSQLCommand(Lexer, Query) {
    ParseAndKeepToken();
}

TQVNSQLInsert::~TQVNSQLInsert() = default;

void TQVNSQLInsert::ParseSelect() {
    SelectToken = Token();
    InternalSelecter = std::make_unique<TQVNSQLSelect>(LLex, LQuery);
    GetCurrentToken();
}

void TQVNSQLInsert::ParseColumnList() {
    constexpr TTokenTypes kColumnTokens{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
    while (true) {
        GetNextToken();
        if (!TokenIs(kColumnTokens))
            RaiseTokenFound(kQVNErrorInsertColumnName, "Field name expected, but '%s' found at line %d, column %d");
        FieldNames.push_back(SQLTextToAnsi(Token().Text));
        GetNextToken();
        if (Token().TokenType == tktRightParenthesis) break;
        if (Token().TokenType != tktComma)
            RaiseTokenFound(kQVNErrorInsertColumnSeparator,
                            "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    if (!GetNextToken()) RaiseAtToken(kQVNErrorInsertSource, kCommandEnd);
}

void TQVNSQLInsert::ParseValues() {
    FValuesRunAgain = true;
    GetNextToken();
    while (true) {
        if (Token().TokenType != tktLeftParenthesis)
            RaiseTokenFound(kQVNErrorInsertValuesParenthesis,
                            "'(' symbol expected, but '%s' found at line %d, column %d");
        RowTokens.push_back(Token());
        std::vector<std::unique_ptr<TQVNExpression>>& row = FieldValues.emplace_back();
        while (true) {
            if (!GetNextToken()) RaiseAtToken(kQVNErrorInsertValuesEnd, kCommandEnd);
            const TToken start = Token();
            const int32_t startNo = LLex->GetCurrentTokenNo();
            std::unique_ptr<TQVNExpression> expr = NewExpression();
            expr->ParseForValueExpression(LQuery, LLex);
            if (expr->IsEmpty())
                throw EQVNException(kQVNErrorInsertValueExpected, "Error parsing parameter '%s' at line %d, column %d",
                                    {SQLTextToAnsi(start.Text), start.LineNum, start.ColumnNum});
            NoteOneTokenValue(start, startNo, *expr);
            row.push_back(std::move(expr));
            if (!GetCurrentToken()) RaiseAtToken(kQVNErrorInsertValuesEnd, kCommandEnd);
            if (Token().TokenType == tktRightParenthesis) break;
            // Two values without a comma between them: the second one
            // stands where no value may start.
            if (Token().TokenType != tktComma)
                RaiseTokenFound(kQVNErrorInsertValueExpected, "Error parsing parameter '%s' at line %d, column %d");
        }
        if (!FieldNames.empty() && row.size() != FieldNames.size()) {
            const TToken& at = RowTokens.back();
            throw EQVNException(kQVNErrorInsertValueCount, kValueCount,
                                {static_cast<int32_t>(FieldNames.size()), static_cast<int32_t>(row.size()),
                                 at.LineNum, at.ColumnNum});
        }
        GetNextToken();
        if (Token().TokenType != tktComma) return;
        GetNextToken();
    }
}

void TQVNSQLInsert::NoteOneTokenValue(const TToken& Start, int32_t StartNo, TQVNExpression& Expr) {
    if (!FValuesRunAgain) return;
    FValuesRunAgain = false;
    auto* constant = dynamic_cast<TQVNExprNodeConst*>(Expr.Root());
    if (constant == nullptr || LLex->GetCurrentTokenNo() != StartNo + 1) return;
    TOneTokenValue item;
    item.Constant = &constant->Value;
    if (Start.TokenType == tktParameter) {
        // The constant must be the parameter's value as taken over, so that
        // taking a new value of the same type over gives what a parse would.
        const TQVNVariant* value = Start.ParamValue;
        if (value == nullptr || value->IsNull() || value->DataType() == bftLogical) return;
        TQVNVariant again(bftUnknown);
        again.Assign(*value, true);
        if (!SameVariant(again, constant->Value)) return;
        item.ParamTokenNo = StartNo;
        item.ParamType = value->DataType();
    } else if (Start.TokenType == tktInt || Start.TokenType == tktFloat || Start.TokenType == tktQuotedString ||
               IsReservedWord(Start, rwNULL)) {
        item.Literal = std::make_unique<TQVNVariant>(bftUnknown);
        item.Literal->Assign(constant->Value, true);
    } else {
        return;
    }
    FOneTokenValues.push_back(std::move(item));
    FValuesRunAgain = true;
}

bool TQVNSQLInsert::RunAgain(TQVNLexer& Lexer) {
    // The idle target is this statement's again before the run closes
    // every other statement's.
    QVNTakeBackIdle(FIdle);
    if (!CanRunAgain() || &Lexer != LLex || Lexer.CurrentCommandNo < 0 ||
        Lexer.CurrentCommandNo >= Lexer.NumCommands)
        return false;
    const std::vector<TToken>& tokens = Lexer.Commands[static_cast<size_t>(Lexer.CurrentCommandNo)].Tokens;
    // A parameter elsewhere (the table's name, a password) was taken by the
    // parse itself.
    const auto params = std::count_if(tokens.begin(), tokens.end(),
                                      [](const TToken& token) { return token.TokenType == tktParameter; });
    std::ptrdiff_t valueParams = 0;
    for (const TOneTokenValue& item : FOneTokenValues) {
        if (item.ParamTokenNo < 0) continue;
        ++valueParams;
        const TQVNVariant* value = tokens[static_cast<size_t>(item.ParamTokenNo)].ParamValue;
        if (value == nullptr || value->IsNull() || value->DataType() != item.ParamType) return false;
    }
    if (params != valueParams) return false;
    // A run may have changed a constant: each is set as its parse set it.
    for (const TOneTokenValue& item : FOneTokenValues)
        item.Constant->Assign(
            item.ParamTokenNo < 0 ? *item.Literal : *tokens[static_cast<size_t>(item.ParamTokenNo)].ParamValue, true);
    return true;
}

void TQVNSQLInsert::Parse() {
    if (!GetNextToken()) RaiseAtToken(kQVNErrorInsertEnd, kCommandEnd);
    if (!IsWord(rwINTO)) RaiseTokenExpected(kQVNErrorInsertInto, "INTO");
    GetNextToken();
    if (!TokenIs(kNameTokens)) RaiseTokenFound(kQVNErrorInsertTableName, kTableNameExpected);
    if (IsWord(rwMEMORY)) {
        IntoMemory = true;
        GetNextToken();
        if (!TokenIs(kNameTokens)) RaiseTokenFound(kQVNErrorInsertMemoryTableName, kTableNameExpected);
    }
    TableName = TokenName();
    if (!GetNextToken()) RaiseAtToken(kQVNErrorInsertAfterTable, kCommandEnd);
    if (Token().TokenType == tktDot) {
        DatabaseFileName = TableName;
        GetNextToken();
        if (!TokenIs({tktString, tktQuotedString, tktBracketedString, tktParameter}))
            RaiseTokenFound(kQVNErrorInsertFileTableName, kTableNameExpected);
        TableName = TokenName();
        GetNextToken();
    }
    if (IsWord(rwPASSWORD)) {
        GetNextToken();
        if (!TokenIs({tktQuotedString, tktParameter}))
            RaiseTokenFound(kQVNErrorInsertPassword,
                            "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                            "column %d");
        Password = TokenName();
        if (!GetNextToken()) RaiseAtToken(kQVNErrorInsertAfterPassword, kCommandEnd);
    }
    if (Token().TokenType == tktLeftParenthesis) {
        TToken next;
        if (LLex->LookNextToken(next) && IsReservedWord(next, rwSELECT)) {
            GetNextToken();
            ParseSelect();
            if (Token().TokenType != tktRightParenthesis)
                RaiseAtToken(kQVNErrorInsertSelectParenthesis, "Missing symbol ')' at line %d, column %d");
            GetNextToken();
            return;
        }
        ParseColumnList();
    }
    if (IsWord(rwVALUES)) {
        ParseValues();
        return;
    }
    const bool atEnd = Token().TokenType == tktNone && Token().Text.empty();
    if (!atEnd && Token().TokenType != tktLeftParenthesis && !IsWord(rwSELECT) &&
        Token().TokenType != tktRightParenthesis)
        RaiseAtToken(kQVNErrorInsertSource, kCommandEnd);
    if (Token().TokenType == tktLeftParenthesis) GetNextToken();
    if (IsWord(rwSELECT)) {
        ParseSelect();
        if (Token().TokenType == tktRightParenthesis) GetNextToken();
    }
}

void TQVNSQLInsert::InsertValues(TQVNTable& Target, std::vector<platform::Field*>& Fields) {
    // Rows longer than the table are refused before the first one goes in.
    if (FieldNames.empty()) {
        for (size_t r = 0; r < FieldValues.size(); ++r) {
            if (static_cast<int32_t>(FieldValues[r].size()) <= Target.FieldCount()) continue;
            const TToken& at = RowTokens[r];
            throw EQVNException(kQVNErrorInsertValueCount, kValueCount,
                                {Target.FieldCount(), static_cast<int32_t>(FieldValues[r].size()), at.LineNum,
                                 at.ColumnNum});
        }
    }
    for (std::vector<std::unique_ptr<TQVNExpression>>& row : FieldValues) {
        Target.Insert();
        try {
            for (size_t j = 0; j < row.size(); ++j) {
                platform::Field& field = TargetField(Target, FieldNames, Fields, j);
                TQVNVariant* value = row[j]->GetValue(true);
                if (value == nullptr)
                    throw EQVNException(
                        kQVNErrorInsertValueUndefined, "Parameter Value undefined (FieldName='%s', Type='%s')",
                        {FieldNames.empty() ? field.FieldName() : FieldNames[j],
                         AdvancedFieldTypeToSQLName(FieldTypeToAdvancedFieldType(field.DataType()))});
                AssignVariantToField(value, field);
            }
            Target.Post();
        } catch (...) {
            Target.Cancel();
            throw;
        }
        ++RowsAffected;
    }
}

// The SELECT's rows are first copied into a work table, so a SELECT that
// reads the target sees only the rows the target held before.
std::unique_ptr<TQVNTable> TQVNSQLInsert::FillWorkTable(TQVNSQLQueryContext* Query, TQVNTable& Result) {
    auto work = std::make_unique<TQVNTable>(nullptr);
    work->SetTemporary(true);
    work->SetSessionName(Query->GetSessionName());
    work->SetDisableTempFiles(Query->GetInMemory() ? true : Query->GetDisableTempFiles());
    work->SetTableName(MakeUniqueName("TmpTableForInsert"));
    const bool silent = Query->GetSilentMode();
    Query->SetSilentMode(true);
    try {
        // A row the work table did not take would be missing from the
        // target while the statement reports success: refuse instead.
        std::string log;
        if (!work->ImportTable(Result, log))
            throw EQVNException(10403, "Error importing table. Cannot copy data due to error: %s\r\n", {log});
        work->Open();
        work->First();
    } catch (...) {
        Query->SetSilentMode(silent);
        DropWorkTable(*work);
        throw;
    }
    Query->SetSilentMode(silent);
    return work;
}

// The work table goes on every path; failing to delete it never hides the
// error that ended the statement.
void TQVNSQLInsert::DropWorkTable(TQVNTable& Work) noexcept {
    try {
        Work.Close();
        Work.DeleteTable();
    } catch (...) {
    }
}

void TQVNSQLInsert::CopyRows(TQVNTable& Work, TQVNTable& Target) {
    std::vector<platform::Field*> fields;
    for (; !Work.Eof(); Work.Next()) {
        Target.Insert();
        try {
            for (int i = 0; i < Work.FieldCount(); ++i) {
                platform::Field& destination = TargetField(Target, FieldNames, fields, static_cast<size_t>(i));
                CopyDataSetFieldValue(Work.Fields(i), destination);
            }
            Target.Post();
        } catch (...) {
            Target.Cancel();
            throw;
        }
        ++RowsAffected;
    }
}

void TQVNSQLInsert::InsertSelected(TQVNSQLQueryContext* Query, bool IsRoot, bool& ReadOnly, TQVNTable& Target) {
    InternalSelecter->ExecSQL(Query, IsRoot, false, ReadOnly, nullptr, nullptr);
    auto* result = dynamic_cast<TQVNTable*>(InternalSelecter->GetResultDataset());
    if (result == nullptr) throw EQVNException(kQVNErrorResultReadOnly, "Dataset is in read only mode");
    // A result wider than the column list, or than the table without one,
    // is refused before anything is copied.
    const int32_t columns = result->FieldCount();
    const int32_t names = FieldNames.empty() ? Target.FieldCount() : static_cast<int32_t>(FieldNames.size());
    if (FieldNames.empty() ? columns > names : columns != names)
        throw EQVNException(kQVNErrorInsertValueCount, kValueCount,
                            {names, columns, SelectToken.LineNum, SelectToken.ColumnNum});

    std::unique_ptr<TQVNTable> work = FillWorkTable(Query, *result);
    RunWithFinish(
        [&] {
            TQVNCursor& cursor = *Target.Handle();
            if (cursor.InTransaction()) {
                RunInBatch(cursor, [&] { CopyRows(*work, Target); });
                return;
            }
            const TQVNWaitSettings& waits = QVNWaitSettings();
            if (!cursor.LockTable(ltRW, waits.ModifyTableLockTryCount, waits.ModifyTableLockDelayMS, true))
                throw EQVNException(kQVNErrorInsertTableLocked, "Table is locked");
            const bool exclusiveInsert = cursor.LockTable(ltXIRW, 1, 0, false);
            RunWithFinish([&] { RunInBatch(cursor, [&] { CopyRows(*work, Target); }); },
                [&cursor, exclusiveInsert] {
                    if (exclusiveInsert) cursor.UnlockTable(ltXIRW, false);
                    cursor.UnlockTable(ltRW, false);
                });
        },
        [&] { DropWorkTable(*work); });
}

// Out of the list before the table closes with the statement.
TQVNSQLInsert::TIdleTarget::~TIdleTarget() { QVNTakeBackIdle(*this); }

void TQVNSQLInsert::TIdleTarget::CloseIdle() noexcept {
    try {
        Table->CloseKeepingDefinitions();
    } catch (...) {
        Table.reset();
    }
}

std::unique_ptr<TQVNTable> TQVNSQLInsert::TakeOpenTarget(TQVNSQLQueryContext* Query, TQVNKeptTables* Kept) {
    QVNTakeBackIdle(FIdle);
    std::unique_ptr<TQVNTable> table = std::move(FIdle.Table);
    if (!table) return nullptr;
    // The transaction it was left open in still runs (its end, or a new
    // one, would have closed it), and the query still names its table.
    const TQVNCursor* cursor = table->Handle();
    const bool inMemory = IntoMemory || Query->GetInMemory();
    if (table->Active() && cursor != nullptr && cursor->InTransaction() && Kept != nullptr &&
        table->SessionName() == Query->GetSessionName() && table->InMemory() == inMemory &&
        (inMemory || table->DatabaseName() == Query->GetDatabaseName()))
        return table;
    try {
        table->CloseKeepingDefinitions();
    } catch (...) {
        return nullptr;
    }
    if (Kept && table->KeepsDefinitions()) Kept->Keep(std::move(table));
    return nullptr;
}

namespace {
bool gInsertTargetStaysOpen = true;
}  // namespace

void QVNSetInsertTargetStaysOpen(bool Value) { gInsertTargetStaysOpen = Value; }

bool TQVNSQLInsert::LeaveTargetOpen(std::unique_ptr<TQVNTable>& Target) {
    // Another process could wait on a multi-user table's lock; outside a
    // transaction the next statement may be anything.
    const TQVNCursor* cursor = Target->Handle();
    if (!gInsertTargetStaysOpen || !CanRunAgain() || cursor == nullptr || cursor->FSession == nullptr ||
        cursor->FSession->FMultiUser || !cursor->InTransaction())
        return false;
    FIdle.Table = std::move(Target);
    if (QVNHoldIdle(FIdle)) return true;
    Target = std::move(FIdle.Table);
    return false;
}

void TQVNSQLInsert::ExecSQL(TQVNSQLQueryContext* Query, bool IsRoot, bool, bool& ReadOnly, TQVNAO*, TQVNCursor*) {
    RowsAffected = 0;
    // The target comes from, and goes back closed to, the components earlier
    // runs kept: what its last open derived from the table's stored
    // definitions serves the next open that finds them unchanged.
    TQVNKeptTables* kept = DatabaseFileName.empty() ? Query->KeptTables() : nullptr;
    TQVNDDLTarget target;
    target.Table = TakeOpenTarget(Query, kept);
    if (!target.Table) {
        // Fields looked up in another open are not this one's.
        FIdle.Fields.clear();
        target.Prepare(Query, "TEMP_DB", DatabaseFileName, TableName, Password, IntoMemory, kept);
        target.Table->Open();
    }
    if (InternalSelecter) {
        InsertSelected(Query, IsRoot, ReadOnly, *target.Table);
    } else {
        // The target left open by the last run still has the fields that
        // run looked up by name.
        InsertValues(*target.Table, FIdle.Fields);
    }
    if (!kept) {
        target.Table->Close();
        return;
    }
    if (LeaveTargetOpen(target.Table)) return;
    target.Table->CloseKeepingDefinitions();
    if (target.Table->KeepsDefinitions()) kept->Keep(std::move(target.Table));
}
