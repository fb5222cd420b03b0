// The constraint manager, and the open-table object's part in keeping
// constraints: setting them up and asking a unique index about a key.
#include <stdexcept>
#include <string>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNVariant.h"
#include "db/storage/QVNBaseEngine.h"
#include "platform/os/Random.h"

namespace {

// CHECK bounds compare in the system's default locale; the collation ignores
// it, but the comparison takes one.
constexpr int32_t kSystemDefaultLocale = 2048;
// The largest random suffix of an automatic name.
constexpr int32_t kAutoNameSuffixRange = 65535;

// Object IDs are handed out by the database object, so a table that has none cannot number a
// definition and fails here before anything is assigned.
int32_t NewObjectId(const TQVNTableData& TableData) {
    TQVNDatabaseData* Database = TableData.DatabaseData();
    if (!Database)
        throw std::logic_error("Table '" + TableData.TableName() + "' has no database object to number its definitions");
    return Database->GetNewObjectId();
}

// Tests the class behind the definition as well as its type value. Callers rely on a true answer
// when they static_cast to the unique or the column definition.
bool IsSupportedConstraint(const TQVNConstraintDef& Def) {
    switch (Def.ConstraintType) {
        case ctPK:
        case ctUnique: return Def.AsUnique() != nullptr;
        case ctNotNull:
        case ctCheck: return Def.AsColumn() != nullptr;
        default: return false;
    }
}

// A violation raises with RaiseException and answers False without.
bool Violation(bool RaiseException, const EQVNException& Error) {
    // The error arrives ready made, so a caller builds it even when it wants only the false
    // answer.
    if (RaiseException) throw Error;
    return false;
}

// Shared by the check on posting a record and by TQVNNullKeyCheck, so both report an empty primary
// key with the same code and text. ColumnNames is a list already joined with commas.
EQVNException NullKeyFound(const std::string& ConstraintName, const std::string& ColumnNames) {
    return EQVNException(30330, "Constraint '%s' violated. Value in field '%s' cannot be null",
                         {ConstraintName, ColumnNames});
}

// Name is the constraint's name, or the index's own name where no constraint stands for the index.
EQVNException DuplicateFound(bool Primary, const std::string& Name) {
    if (Primary) return EQVNException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {Name});
    return EQVNException(30320, "Constraint unique '%s' violated. Duplicate found.", {Name});
}

}  // namespace

// ---- the constraint manager ----

const TQVNFieldDefs* TQVNBaseConstraintManager::TableFieldDefs() const {
    // Null means that there is no table or no field manager. Callers that need a field treat this
    // like a field that was not found.
    if (!FTableData || !FTableData->FieldManager()) return nullptr;
    return &FTableData->FieldManager()->FieldDefs();
}

const TQVNIndexDefs* TQVNBaseConstraintManager::TableIndexDefs() const {
    if (!FTableData || !FTableData->IndexManager()) return nullptr;
    return &FTableData->IndexManager()->IndexDefs();
}

// Turns the names in the definition into object IDs, which the later checks search by. The caller
// passes the two error codes so that primary and unique constraints fail with different numbers.
// IDs are stored as they are found: if the third column is missing, the index and the first two
// columns are already linked when this throws.
void TQVNBaseConstraintManager::LinkUniqueConstraint(TQVNConstraintDefUnique& ConstraintDef, int32_t IndexCode,
                                                     int32_t FieldCode) {
    const TQVNIndexDefs* IndexDefs = TableIndexDefs();
    const TQVNMetaObjectDef* Index = IndexDefs ? IndexDefs->GetDefByName(ConstraintDef.IndexName.str()) : nullptr;
    if (!Index) throw EQVNException(IndexCode, "Index '%s' not found", {ConstraintDef.IndexName.str()});
    ConstraintDef.IndexObjectID = Index->ObjectID;
    const TQVNFieldDefs* FieldDefs = TableFieldDefs();
    for (TQVNConstraintColumn& Column : ConstraintDef.Columns) {
        const TQVNMetaObjectDef* Field = FieldDefs ? FieldDefs->GetDefByName(Column.ColumnName.str()) : nullptr;
        if (!Field) throw EQVNException(FieldCode, "Field '%s' not found", {Column.ColumnName.str()});
        Column.ColumnObjectID = Field->ObjectID;
    }
}

void TQVNBaseConstraintManager::LinkObjectId(TQVNConstraintDef& ConstraintDef) {
    // This test must come before the casts below, which do not check the class themselves.
    if (!IsSupportedConstraint(ConstraintDef)) throw EQVNException(30037, "Not implemented yet");
    switch (ConstraintDef.ConstraintType) {
        case ctPK: return LinkUniqueConstraint(static_cast<TQVNConstraintDefUnique&>(ConstraintDef), 30325, 30331);
        case ctUnique:
            return LinkUniqueConstraint(static_cast<TQVNConstraintDefUnique&>(ConstraintDef), 30326, 30332);
        default: break;
    }
    // Both unique kinds have returned by now, so what is left is NOT NULL or CHECK, and both are
    // column definitions.
    auto& Def = static_cast<TQVNConstraintDefColumn&>(ConstraintDef);
    const TQVNFieldDefs* FieldDefs = TableFieldDefs();
    const TQVNMetaObjectDef* Field = FieldDefs ? FieldDefs->GetDefByName(Def.ColumnName.str()) : nullptr;
    if (!Field) throw EQVNException(30027, "Field '%s' not found", {Def.ColumnName.str()});
    Def.ColumnObjectID = Field->ObjectID;
}

void TQVNBaseConstraintManager::LinkObjectIds() {
    for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) LinkObjectId(*FConstraintDefs.GetConstraintDef(i));
}

// Names the definitions that have no name yet, in the form $C_NotNull$Orders$Id for a NOT NULL on
// column Id of table Orders. The table name is read from the definition, so it must be set before
// this runs. A nameless primary or unique constraint is refused with 30038.
void TQVNBaseConstraintManager::FillConstraintAutoNames() {
    for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
        TQVNConstraintDef& Def = *FConstraintDefs.GetConstraintDef(i);
        if (!Def.Name.empty()) continue;
        const auto* ColumnDef = dynamic_cast<const TQVNConstraintDefColumn*>(&Def);
        const char* KindWord = Def.ConstraintType == ctNotNull ? "C_NotNull"
                               : Def.ConstraintType == ctCheck ? "C_Check"
                                                                : nullptr;
        if (!KindWord || !ColumnDef) throw EQVNException(30038, "Not implemented yet");
        const std::string BaseName =
            std::string("$") + KindWord + "$" + ColumnDef->TableName.str() + "$" + ColumnDef->ColumnName.str();
        TQVNShortString Name(BaseName);
        // The digits replace the end of a base name that fills the whole
        // length, so a cut name can still become free.
        while (FConstraintDefs.GetDefByName(Name.str())) {
            // Each try starts from BaseName again, so suffixes do not pile up. The suffix 4711
            // reserves four characters: a base that leaves that much room keeps its whole text, a
            // longer one loses its end.
            const std::string Suffix = std::to_string(platform::RandomInt(kAutoNameSuffixRange));
            Name = BaseName.substr(0, TQVNShortString::kMaxLength - Suffix.size()) + Suffix;
        }
        // Stored before the next definition is handled, so the lookup above sees it and two
        // nameless checks on one column get different names.
        Def.Name = Name;
    }
}

// The index must already be among the table's index definitions, because linking finds it there by
// name. A null result means that the index brings no constraint, and nothing has to be undone.
void TQVNBaseConstraintManager::AddConstraintFromIndex(const TQVNIndexDef& IndexDef) {
    TQVNConstraintDefUnique* Def = AddConstraintDefFromIndexDef(IndexDef, FConstraintDefs);
    if (!Def) return;
    // A constraint that cannot be numbered or linked must not stay behind.
    try {
        // Thrown inside the try block so that the definition just added is removed in this case
        // too.
        if (!FTableData) throw std::logic_error("A constraint manager without a table cannot number its definitions");
        Def->ObjectID = NewObjectId(*FTableData);
        LinkObjectId(*Def);
    } catch (...) {
        // Relies on the new definition being the last in the list: nothing between adding it and
        // this line may append another.
        FConstraintDefs.Delete(FConstraintDefs.Count() - 1);
        throw;
    }
}

// Matches by the linked object ID and removes the first constraint found. It returns right after
// the deletion, since Def and Unique refer to the deleted entry. If no constraint belongs to the
// index, nothing happens.
void TQVNBaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
    for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
        const TQVNConstraintDef& Def = *FConstraintDefs.GetConstraintDef(i);
        if (Def.ConstraintType != ctPK && Def.ConstraintType != ctUnique) continue;
        const auto* Unique = dynamic_cast<const TQVNConstraintDefUnique*>(&Def);
        if (Unique && Unique->IndexObjectID == IndexObjectID) {
            FConstraintDefs.Delete(i);
            return;
        }
    }
}

// Goes through the constraints in list order and stops at the first violation, then looks at
// unique indexes that have no constraint. With CheckUniqueIndexes false, primary and unique
// constraints are skipped altogether, including the primary key's NULL test, while NOT NULL and
// CHECK still run.
bool TQVNBaseConstraintManager::CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                 const uint8_t* OldRecordBuffer, bool ToInsert,
                                                 const TQVNPageItemID& CurrentRecordID, bool RaiseException,
                                                 bool CheckUniqueIndexes) {
    if (!NewRecordBuffer) throw std::invalid_argument("CheckConstraints: no record to check");
    for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
        const TQVNConstraintDef& Def = *FConstraintDefs.GetConstraintDef(i);
        // A definition of an unsupported kind throws even when RaiseException is false, because it
        // is not a violation by the record. The casts below depend on this test.
        if (!IsSupportedConstraint(Def)) throw EQVNException(30036, "Not implemented yet");
        bool Passed = true;
        if (Def.ConstraintType == ctNotNull || Def.ConstraintType == ctCheck)
            Passed = CheckColumnConstraint(static_cast<const TQVNConstraintDefColumn&>(Def), NewRecordBuffer,
                                           RaiseException);
        else if (CheckUniqueIndexes)
            Passed = CheckUniqueConstraint(static_cast<const TQVNConstraintDefUnique&>(Def), SessionID,
                                           NewRecordBuffer, OldRecordBuffer, ToInsert, CurrentRecordID,
                                           RaiseException);
        if (!Passed) return false;
    }
    return !CheckUniqueIndexes || CheckIndexesWithoutConstraint(SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert,
                                                                CurrentRecordID, RaiseException);
}

// A unique or primary index keeps its keys unique even where the table was
// made without a constraint for it; an index of the engine's own (a
// temporary one) is left alone.
bool TQVNBaseConstraintManager::CheckIndexesWithoutConstraint(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                             const uint8_t* OldRecordBuffer, bool ToInsert,
                                                             const TQVNPageItemID& CurrentRecordID,
                                                             bool RaiseException) {
    const TQVNIndexDefs* IndexDefs = TableIndexDefs();
    if (!IndexDefs) return true;
    for (int32_t i = 0; i < IndexDefs->Count(); ++i) {
        const TQVNIndexDef& Index = *IndexDefs->GetIndexDef(i);
        // Indexes that have a constraint were already asked about in the loop of CheckConstraints,
        // so they are passed over here.
        if ((!Index.Unique && !Index.Primary) || Index.Temporary || HasConstraintForIndex(Index.ObjectID)) continue;
        // FTableData needs no test: TableIndexDefs answers null without a table, and this method
        // has returned by then.
        if (!FTableData->IsUniqueConstraintFailed(SessionID, Index.ObjectID, NewRecordBuffer, OldRecordBuffer,
                                                  ToInsert, CurrentRecordID))
            continue;
        // There is no constraint to name, so the message carries the index's name and the wording
        // for a unique key, for a primary index as well.
        return Violation(RaiseException, DuplicateFound(false, Index.Name.str()));
    }
    return true;
}

// An existing constraint linked to the index wins. Otherwise, if one is about to follow the index,
// it is built in Implied, so the returned pointer may point into that list and is good only while
// the caller keeps it. Null means that no constraint covers the index.
const TQVNConstraintDefUnique* TQVNBaseConstraintManager::KeyConstraintOf(const TQVNIndexDef& IndexDef,
                                                                          bool ConstraintFollows,
                                                                          TQVNConstraintDefs& Implied) const {
    for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
        const auto* Unique = dynamic_cast<const TQVNConstraintDefUnique*>(FConstraintDefs.GetConstraintDef(i));
        if (Unique && Unique->IndexObjectID == IndexDef.ObjectID) return Unique;
    }
    return ConstraintFollows ? AddConstraintDefFromIndexDef(IndexDef, Implied) : nullptr;
}

// Implied has to live until the error is built, since Def may be one of its entries. Without a
// constraint the index's own name is reported.
EQVNException TQVNBaseConstraintManager::DuplicateKeyError(const TQVNIndexDef& IndexDef,
                                                           bool ConstraintFollows) const {
    TQVNConstraintDefs Implied;
    if (const TQVNConstraintDefUnique* Def = KeyConstraintOf(IndexDef, ConstraintFollows, Implied))
        return DuplicateFound(Def->ConstraintType == ctPK, Def->Name.str());
    return DuplicateFound(false, IndexDef.Name.str());
}

// Looks up the key's field numbers and names once, so that Check can test a record from its buffer
// alone. The result stays as constructed unless the index has a primary key constraint and the
// table has field definitions.
TQVNNullKeyCheck TQVNBaseConstraintManager::NullKeyCheck(const TQVNIndexDef& IndexDef, bool ConstraintFollows) const {
    TQVNNullKeyCheck Result;
    TQVNConstraintDefs Implied;
    const TQVNConstraintDefUnique* Def = KeyConstraintOf(IndexDef, ConstraintFollows, Implied);
    const TQVNFieldDefs* FieldDefs = TableFieldDefs();
    if (!Def || Def->ConstraintType != ctPK || !FieldDefs) return Result;
    for (const TQVNConstraintColumn& Column : Def->Columns) {
        // The constraint an index is about to bring is not linked yet: its
        // columns are known by name only.
        const int32_t FieldNo = Column.ColumnObjectID != 0 ? FieldDefs->GetDefNumberByObjectId(Column.ColumnObjectID)
                                                           : FieldDefs->GetDefNumberByName(Column.ColumnName.str());
        if (FieldNo < 0) throw EQVNException(30329, "Field #%d not found", {Column.ColumnObjectID});
        if (!Result.FColumnNames.empty()) Result.FColumnNames += ",";
        // Takes the name from the field definition. Columns A and B give "A,B".
        Result.FColumnNames += FieldDefs->GetFieldDef(FieldNo)->Name.str();
        Result.FFieldNos.push_back(FieldNo);
    }
    Result.FConstraintName = Def->Name.str();
    return Result;
}

// As a post checks a primary key: only a key whose every column is NULL.
void TQVNNullKeyCheck::Check(const uint8_t* RecordBuffer) const {
    // A set bit means that the field is NULL. For key fields 0 and 3, a clear bit 3 ends the check
    // without an error, even if bit 0 is set.
    for (const int32_t FieldNo : FFieldNos)
        if (!GetBufferBit(FieldNo, RecordBuffer)) return;
    throw NullKeyFound(FConstraintName, FColumnNames);
}

// Compares object IDs, so a constraint counts for its index only after it has been linked.
bool TQVNBaseConstraintManager::HasConstraintForIndex(int32_t IndexObjectID) const {
    for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
        const TQVNConstraintDefUnique* Unique = FConstraintDefs.GetConstraintDef(i)->AsUnique();
        if (Unique && Unique->IndexObjectID == IndexObjectID) return true;
    }
    return false;
}

// Handles the two kinds that look at a single column. The field is found by object ID, so the
// definition must be linked first; a field that cannot be found throws whatever RaiseException
// says.
bool TQVNBaseConstraintManager::CheckColumnConstraint(const TQVNConstraintDefColumn& ConstraintDef,
                                                      const uint8_t* RecordBuffer, bool RaiseException) {
    const bool IsCheck = ConstraintDef.ConstraintType == ctCheck;
    const TQVNFieldDefs* FieldDefs = TableFieldDefs();
    const int32_t FieldNo = FieldDefs ? FieldDefs->GetDefNumberByObjectId(ConstraintDef.ColumnObjectID) : -1;
    if (FieldNo < 0) throw EQVNException(IsCheck ? 30028 : 30024, "Field #%d not found", {ConstraintDef.ColumnObjectID});
    const TQVNFieldDef& Field = *FieldDefs->GetFieldDef(FieldNo);
    const bool IsNull = GetBufferBit(FieldNo, RecordBuffer);
    if (!IsCheck) {
        if (!IsNull) return true;
        return Violation(RaiseException,
                         EQVNException(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                       {ConstraintDef.Name.str(), Field.Name.str()}));
    }
    // A NULL value passes a CHECK, as in SQL, and its bytes in the record are not compared with
    // the bounds.
    if (IsNull) return true;
    const auto& Check = static_cast<const TQVNConstraintDefCheck&>(ConstraintDef);
    const uint8_t* FieldData = RecordBuffer + Field.MemoryOffset;
    // The bound is the left operand: a bound greater than the value means
    // the value is below the minimum.
    const auto CompareBound = [&](const TQVNVariant& Bound) {
        return CompareTypedValues(Bound.pData(), FieldData, Bound.DataType(), Field.BaseFieldType, false, false, -1,
                                  false, kSystemDefaultLocale, Bound.DataSize(), Field.MemoryDataSize);
    };
    // A NULL bound means no limit on that side. With a minimum of 10, the value 7 makes the bound
    // the greater one and fails; the value 10 compares equal and passes, so the bound itself is
    // allowed.
    if (!Check.MinValue().IsNull() && CompareBound(Check.MinValue()) == cmprGreater)
        return Violation(RaiseException,
                         EQVNException(30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                                       {Check.Name.str(), Field.Name.str(), Check.MinValue().AsAnsiString()}));
    // The mirror case: with a maximum of 100, the value 120 makes the bound the lower one and
    // fails, while 100 passes.
    if (!Check.MaxValue().IsNull() && CompareBound(Check.MaxValue()) == cmprLower)
        return Violation(RaiseException,
                         EQVNException(30030,
                                       "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                                       {Check.Name.str(), Field.Name.str(), Check.MaxValue().AsAnsiString()}));
    return true;
}

// A primary key is first tested for being wholly NULL, and such a record is refused before the
// index is asked. A unique constraint goes straight to the index. The columns and the index must
// be linked, as both are found by object ID.
bool TQVNBaseConstraintManager::CheckUniqueConstraint(const TQVNConstraintDefUnique& ConstraintDef,
                                                      int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                      const uint8_t* OldRecordBuffer, bool ToInsert,
                                                      const TQVNPageItemID& CurrentRecordID, bool RaiseException) {
    const bool IsPrimary = ConstraintDef.ConstraintType == ctPK;
    if (IsPrimary) {
        // Only a key whose every column is NULL is refused here; a partly
        // NULL key is left to the index.
        const TQVNFieldDefs* FieldDefs = TableFieldDefs();
        // Missing field definitions give -1 and so end in the same error as an unknown column.
        // This throws regardless of RaiseException, since the definition is at fault and not the
        // record.
        const auto FieldNoOf = [&](const TQVNConstraintColumn& Column) {
            const int32_t FieldNo = FieldDefs ? FieldDefs->GetDefNumberByObjectId(Column.ColumnObjectID) : -1;
            if (FieldNo < 0) throw EQVNException(30329, "Field #%d not found", {Column.ColumnObjectID});
            return FieldNo;
        };
        bool AllNull = true;
        for (const TQVNConstraintColumn& Column : ConstraintDef.Columns)
            if (!GetBufferBit(FieldNoOf(Column), NewRecordBuffer)) {
                AllNull = false;
                break;
            }
        // The names are spelled out only for the error.
        if (AllNull) {
            std::string ColumnNames;
            for (const TQVNConstraintColumn& Column : ConstraintDef.Columns) {
                if (!ColumnNames.empty()) ColumnNames += ",";
                // The loop above has found every column by the time this runs, so FieldDefs cannot
                // be null here.
                ColumnNames += FieldDefs->GetFieldDef(FieldNoOf(Column))->Name.str();
            }
            return Violation(RaiseException, NullKeyFound(ConstraintDef.Name.str(), ColumnNames));
        }
    }
    // Without a table there is no index to ask, and the constraint passes.
    if (!FTableData || !FTableData->IsUniqueConstraintFailed(SessionID, ConstraintDef.IndexObjectID, NewRecordBuffer,
                                                             OldRecordBuffer, ToInsert, CurrentRecordID))
        return true;
    return Violation(RaiseException, DuplicateFound(IsPrimary, ConstraintDef.Name.str()));
}

// ---- the open-table object ----

void TQVNTableData::AssignNewObjectIds(TQVNMetaObjectDefs& Defs) {
    // Every definition gets a fresh ID from the database, replacing any ID it carried before.
    for (int32_t i = 0; i < Defs.Count(); ++i) Defs.GetDef(i)->ObjectID = NewObjectId(*this);
}

// The order of steps matters. Table names are set before the automatic names are made, because
// those contain them. Linking and naming then work on the manager's list, after Assign has filled
// it. The table's fields and indexes must already be defined, or linking reports them as not
// found. The caller's list is changed too: its definitions receive the new IDs and the table name.
void TQVNTableData::SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs) {
    AssignNewObjectIds(ConstraintDefs);
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        TQVNConstraintDef& Def = *ConstraintDefs.GetConstraintDef(i);
        // Must precede the cast in the else branch, which takes whatever is not a unique
        // definition for a column definition.
        if (!IsSupportedConstraint(Def)) throw EQVNException(30058, "Not implemented yet");
        if (auto* Unique = dynamic_cast<TQVNConstraintDefUnique*>(&Def))
            Unique->TableName = FTableName;
        else
            static_cast<TQVNConstraintDefColumn&>(Def).TableName = FTableName;
    }
    // Made on the first call and kept for later ones.
    if (!FConstraintManager) FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
    FConstraintManager->ConstraintDefs().Assign(ConstraintDefs);
    FConstraintManager->LinkObjectIds();
    FConstraintManager->FillConstraintAutoNames();
}

// Tells whether an index being built will bring a constraint with it, so that errors can already
// use that constraint's name. A temporary index, a temporary cursor or a table without a
// constraint manager rules it out.
bool TQVNTableData::ConstraintFollowsIndex(const TQVNIndexDef& IndexDef, const TQVNCursor& Cursor) const {
    return !IndexDef.Temporary && !Cursor.FTemporary && FConstraintManager;
}

// Does not return: both paths throw. Without a constraint manager the error can name only the
// index.
void TQVNTableData::RaiseDuplicateKey(const TQVNIndexDef& IndexDef, const TQVNCursor& Cursor) const {
    if (!FConstraintManager) throw DuplicateFound(false, IndexDef.Name.str());
    throw FConstraintManager->DuplicateKeyError(IndexDef, ConstraintFollowsIndex(IndexDef, Cursor));
}

TQVNNullKeyCheck TQVNTableData::NullKeyCheck(const TQVNIndexDef& IndexDef, const TQVNCursor& Cursor) const {
    if (!FConstraintManager) return {};
    return FConstraintManager->NullKeyCheck(IndexDef, ConstraintFollowsIndex(IndexDef, Cursor));
}

bool TQVNTableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, const uint8_t* NewRecordBuffer,
                                             const uint8_t* OldRecordBuffer, bool ToInsert,
                                             const TQVNPageItemID&) {
    // A table without records cannot hold a duplicate. This answer comes before the index manager
    // is looked at, so a missing index goes unreported while the table is empty.
    if (!FRecordManager || FRecordManager->RecordCount() <= 0) return false;
    if (!FIndexManager) throw EQVNException(20018, "Index not found");
    // An update is judged from both the old and the new record, so the old one is required; an
    // insert may pass null for it.
    if (!ToInsert && !OldRecordBuffer) throw std::invalid_argument("IsUniqueConstraintFailed: no old record to update");
    TQVNIndex* Index = FIndexManager->OpenIndex(IndexID);
    // The index answers whether the record may go in, while this method answers whether the
    // constraint failed, hence the negation.
    return ToInsert ? !Index->CanInsertRecord(SessionID, NewRecordBuffer)
                    : !Index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}
