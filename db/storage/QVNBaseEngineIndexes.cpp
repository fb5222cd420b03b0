// The index abstraction's shared part and the index manager: a table's index
// definitions, its open index objects, temporary indexes, and record changes
// and navigation run through every index of the table.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNCollation.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"
#include "db/storage/QVNBTreeRecordIndex.h"
#include "db/storage/QVNBaseEngineGuards.h"

namespace {

std::unique_ptr<TQVNIndexDef> CopyOf(const TQVNIndexDef& IndexDef) {
    auto Copy = std::make_unique<TQVNIndexDef>();
    Copy->Assign(IndexDef);
    return Copy;
}

// Unlike qvn_storage::SessionIDOf, which answers -2 for a missing session, this one raises, so
// index work never goes on under a made-up session number.
int32_t SessionIDOf(const TQVNCursor& Cursor) {
    if (!Cursor.FSession) throw std::logic_error("Cursor on '" + Cursor.FTableName + "' has no session");
    return Cursor.FSession->FSessionID;
}

// Index names are stored in a length byte's room.
constexpr size_t kMaxIndexNameLength = 255;

}  // namespace

// ---- index ----

void TQVNIndex::CreateIndex(TQVNCursor&, TQVNIndexDef& AIndexDef) {
    // When the index's own definition is passed it stays in place; replacing it would destroy the
    // object the caller's reference still names.
    if (&AIndexDef != FIndexDef.get()) FIndexDef = CopyOf(AIndexDef);
}

// The copy is made before the old one goes, so the index's own definition may
// be passed.
void TQVNIndex::OpenIndex(const TQVNIndexDef& AIndexDef) { FIndexDef = CopyOf(AIndexDef); }

// ---- index manager: definitions and objects ----

TQVNBaseIndexManager::TQVNBaseIndexManager(TQVNTableData* ATableData, TQVNPageManager* TempPageManager)
    : TQVNBaseIndexManager(ATableData, [TempPageManager] { return TempPageManager; }) {}

// Stores the callback without calling it; temporary pages are asked for in GetPageManager. The
// initializers only copy the table pointer, so the null check comes before its first use.
TQVNBaseIndexManager::TQVNBaseIndexManager(TQVNTableData* ATableData, std::function<TQVNPageManager*()> TempPages)
    : FTableData(ATableData), FTemporaryPages(std::move(TempPages)) {
    if (!ATableData) throw std::invalid_argument("An index manager needs its table");
    FPageManager = ATableData->PageManager();
}

TQVNBaseIndexManager::~TQVNBaseIndexManager() {
    while (!FOpenIndexList.empty()) FOpenIndexList.erase(FOpenIndexList.begin());
}

// Changes only the table and the page sources. Definitions and open index objects stay as they
// are, and the page manager is read anew because it belongs to the table.
void TQVNBaseIndexManager::Reattach(TQVNTableData* ATableData, std::function<TQVNPageManager*()> TempPages) {
    if (!ATableData) throw std::invalid_argument("An index manager needs its table");
    FTableData = ATableData;
    FTemporaryPages = std::move(TempPages);
    FPageManager = ATableData->PageManager();
}

// Closes the open indexes whatever the answer is. The result is true only if the remaining
// definitions are unchanged, none is temporary and no synchronization is running.
bool TQVNBaseIndexManager::CloseForSpare() {
    while (!FOpenIndexList.empty()) FOpenIndexList.erase(FOpenIndexList.begin());
    if (FSynchronizingTemporaryIndexes || FDefinitionsChanged) return false;
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i)
        if (FIndexDefs.GetIndexDef(i)->Temporary) return false;
    return true;
}

void TQVNBaseIndexManager::LoadMetadata(platform::TStream& Stream) { FIndexDefs.LoadFromStream(Stream); }

void TQVNBaseIndexManager::SaveMetadata(platform::TStream& Stream) { FIndexDefs.SaveToStream(Stream); }

void TQVNBaseIndexManager::CreateIndexDefs(const TQVNIndexDefs& AIndexDefs) { FIndexDefs.Assign(AIndexDefs); }

// The temporary page callback is called on each request, so its answer may change between calls.
// An index that has no definition yet gets the table's own page manager.
TQVNPageManager* TQVNBaseIndexManager::GetPageManager(const TQVNIndex& Index) const {
    return Index.IndexDef() && Index.IndexDef()->Temporary ? FTemporaryPages() : FPageManager;
}

std::unique_ptr<TQVNIndex> TQVNBaseIndexManager::CreateIndexObject() {
    return std::make_unique<TQVNBTreeRecordIndex>(this);
}

// Matches on the definition each open object holds, not on FIndexDefs, so an object can still be
// found and closed independently of the definition list. Returns null when the index is not open.
TQVNIndex* TQVNBaseIndexManager::FindOpenIndex(int32_t IndexID) const {
    for (const auto& Index : FOpenIndexList)
        if (Index->IndexDef() && Index->IndexDef()->ObjectID == IndexID) return Index.get();
    return nullptr;
}

// Hands out the object already open under this id, or makes one from the listed definition. The
// list owns it, so the pointer is good only until CloseIndex or the closing of all indexes.
TQVNIndex* TQVNBaseIndexManager::OpenIndex(int32_t IndexID) {
    if (TQVNIndex* Open = FindOpenIndex(IndexID)) return Open;
    const auto* IndexDef = static_cast<const TQVNIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID));
    if (!IndexDef) throw EQVNException(20018, "Index not found");
    std::unique_ptr<TQVNIndex> Index = CreateIndexObject();
    Index->OpenIndex(*IndexDef);
    // Listed only once opening has succeeded; an exception from the line above destroys the object
    // and leaves the list unchanged.
    FOpenIndexList.push_back(std::move(Index));
    return FOpenIndexList.back().get();
}

// An id that is not open is ignored. The loop must end right after the erase, which invalidates
// its iterator.
void TQVNBaseIndexManager::CloseIndex(int32_t IndexID) {
    for (auto it = FOpenIndexList.begin(); it != FOpenIndexList.end(); ++it)
        if ((*it)->IndexDef() && (*it)->IndexDef()->ObjectID == IndexID) {
            FOpenIndexList.erase(it);
            return;
        }
}

// ---- creating and removing ----

int32_t TQVNBaseIndexManager::CreateIndex(TQVNCursor& Cursor, TQVNIndexDef& IndexDef) {
    // The number comes first because definitions and open objects are both looked up by ObjectID.
    // The definition is listed before the build, so BuildIndex can replace it with the finished
    // one or remove it on failure. FDefinitionsChanged stays set even when the build raises.
    TQVNDatabaseData* Database = FTableData->DatabaseData();
    if (!Database)
        throw std::logic_error("Table '" + FTableData->TableName() + "' has no database object to number its index");
    IndexDef.ObjectID = Database->GetNewObjectId();
    FDefinitionsChanged = true;
    FIndexDefs.Add(CopyOf(IndexDef));
    BuildIndex(Cursor, IndexDef);
    return IndexDef.ObjectID;
}

// The building object only builds; the index is opened again on first use.
// A definition whose index could not be built must not stay behind.
void TQVNBaseIndexManager::BuildIndex(TQVNCursor& Cursor, TQVNIndexDef& IndexDef) {
    // Kept apart from IndexDef, which the build receives by reference and may change; the lookups
    // after it depend on this number.
    const int32_t IndexID = IndexDef.ObjectID;
    std::unique_ptr<TQVNIndex> Index = CreateIndexObject();
    try {
        Index->CreateIndex(Cursor, IndexDef);
    } catch (...) {
        const int32_t DefNo = FIndexDefs.GetDefNumberByObjectId(IndexID);
        if (DefNo >= 0) FIndexDefs.Delete(DefNo);
        throw;
    }
    // Copies IndexDef back as the build left it, so what the build wrote there reaches the list.
    // The position is looked up by id again and not assumed to be the last.
    const int32_t DefNo = FIndexDefs.GetDefNumberByObjectId(IndexID);
    if (DefNo >= 0) FIndexDefs.SetIndexDef(DefNo, CopyOf(IndexDef));
}

// Each build works on a copy: building replaces the definition it reads.
void TQVNBaseIndexManager::CreateIndexesByIndexDefs(TQVNCursor& Cursor) {
    // A failing build removes its own definition and ends the loop with the exception; indexes
    // built before it stay, and later ones are not tried.
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
        const std::unique_ptr<TQVNIndexDef> IndexDef = CopyOf(*FIndexDefs.GetIndexDef(i));
        BuildIndex(Cursor, *IndexDef);
    }
}

// The object is opened because it does the dropping itself, then closed before its definition
// goes. An unknown id already raises in OpenIndex, so Delete is not reached with a missing number.
// If the drop raises, the definition stays listed.
void TQVNBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
    OpenIndex(IndexID)->DropIndex(SessionID);
    CloseIndex(IndexID);
    FDefinitionsChanged = true;
    FIndexDefs.Delete(FIndexDefs.GetDefNumberByObjectId(IndexID));
}

// Takes the first definition each time, as every drop shortens the list by one. An exception
// leaves that index and those after it in place.
void TQVNBaseIndexManager::DropAllIndexes(int32_t SessionID) {
    while (FIndexDefs.Count() > 0) DropIndex(SessionID, FIndexDefs.GetIndexDef(0)->ObjectID);
}

// The position moves on only past an index that is kept. With a permanent, a temporary and another
// permanent index, dropping number 1 shifts the last one to 1, where the next pass checks it.
void TQVNBaseIndexManager::DropTemporaryIndexes(int32_t SessionID) {
    int32_t i = 0;
    while (i < FIndexDefs.Count()) {
        const TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(i);
        if (IndexDef.Temporary)
            DropIndex(SessionID, IndexDef.ObjectID);
        else
            ++i;
    }
}

// Closing afterwards makes the next use open a new object from the listed definition.
void TQVNBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
    FDefinitionsChanged = true;
    OpenIndex(IndexID)->EmptyIndex(SessionID);
    CloseIndex(IndexID);
}

void TQVNBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i) EmptyIndex(SessionID, FIndexDefs.GetIndexDef(i)->ObjectID);
}

// Index columns refer to fields by name, so each matching column in every definition has to follow
// the rename. The change flag is set even when no column matches.
void TQVNBaseIndexManager::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    FDefinitionsChanged = true;
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
        const TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(i);
        for (int32_t j = 0; j < IndexDef.ColumnCount(); ++j) {
            TQVNIndexColumn& Column = IndexDef.GetIndexColumn(j);
            if (QVNCompareAnsiText(Column.FieldName, FieldName, true) == 0) Column.FieldName = NewFieldName;
        }
    }
}

// ---- temporary indexes ----

int32_t TQVNBaseIndexManager::FindIndex(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                                        const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                                        const TQVNFieldDefs& FieldDefs) const {
    return FIndexDefs.FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs);
}

// FindIndex answers with an index's object id, or -1 when no definition fits.
bool TQVNBaseIndexManager::IsIndexExists(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                                         const TQVNStringList* CaseSensitivityList, int32_t SessionID,
                                         const TQVNFieldDefs& FieldDefs) const {
    return FindIndex(FieldNames, AscDescList, CaseSensitivityList, SessionID, FieldDefs) != -1;
}

std::string TQVNBaseIndexManager::NewTemporaryIndexName() { return MakeUniqueName("TEMPORARY_INDEX_"); }

int32_t TQVNBaseIndexManager::CreateTemporaryIndex(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList,
                                                   const TQVNStringList& AscDescList,
                                                   const TQVNStringList& CaseSensitivityList) {
    auto IndexDef = std::make_unique<TQVNIndexDef>();
    std::string Name;
    // Uniqueness is tested on the name after the cut to 255 bytes, because cutting can make two
    // different names equal.
    do {
        Name = NewTemporaryIndexName().substr(0, kMaxIndexNameLength);
    } while (FIndexDefs.GetDefByName(Name));
    IndexDef->Name = Name;
    IndexDef->IndexType = itBTree;
    IndexDef->Temporary = true;
    IndexDef->Unique = false;
    IndexDef->Primary = false;
    IndexDef->AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
    // Raises for a cursor without a session, before anything has been added to the definitions.
    IndexDef->SessionID = SessionIDOf(Cursor);
    // Stamps the index as current. Built at table state 7, it is left alone by
    // SynchronizeTemporaryIndexes while the state is 7 and rebuilt once the two differ.
    IndexDef->TableState = Records().TableState();
    return CreateIndex(Cursor, *IndexDef);
}

int32_t TQVNBaseIndexManager::FindOrCreateIndex(TQVNCursor& Cursor, const TQVNStringList& FieldNamesList,
                                                const TQVNStringList& AscDescList,
                                                const TQVNStringList& CaseSensitivityList, bool& IsCreated) {
    const int32_t IndexID =
        FindIndex(&FieldNamesList, &AscDescList, &CaseSensitivityList, SessionIDOf(Cursor), Cursor.FFieldDefs);
    // Set before the creation runs, so it already reads true if CreateTemporaryIndex raises.
    IsCreated = IndexID == -1;
    return IsCreated ? CreateTemporaryIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList) : IndexID;
}

void TQVNBaseIndexManager::SynchronizeTemporaryIndexes(TQVNCursor& Cursor, bool& IsChanged) {
    IsChanged = false;
    // A rebuild may come back here through the table; the inner call returns at once with
    // IsChanged false instead of starting another rebuild.
    if (FSynchronizingTemporaryIndexes) return;
    // The guard must not outlive a rebuild that raises, or the table's
    // temporary indexes would never be brought up to date again.
    struct Guard {
        bool& Flag;
        explicit Guard(bool& AFlag) : Flag(AFlag) { Flag = true; }
        ~Guard() { Flag = false; }
    };
    // Read once and used for every index in this pass. At state 12, a temporary index stamped 12
    // is skipped, while one stamped 10 is rebuilt and stamped 12. Permanent indexes are passed
    // over whatever their stamp.
    const int32_t TableState = Records().TableState();
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
        const TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(i);
        if (!IndexDef.Temporary || IndexDef.TableState == TableState) continue;
        // Copied out because the IndexDef reference may no longer be valid after the rebuild.
        const int32_t IndexID = IndexDef.ObjectID;
        TQVNIndex* Index = OpenIndex(IndexID);
        {
            Guard Synchronizing(FSynchronizingTemporaryIndexes);
            Index->RebuildTemporaryIndex(Cursor);
        }
        // Looked up again: the rebuild may have reached the definitions.
        if (auto* Rebuilt = static_cast<TQVNIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID)))
            Rebuilt->TableState = TableState;
        FDefinitionsChanged = true;
        IsChanged = true;
    }
}

// ---- record changes ----

TQVNBaseRecordManager& TQVNBaseIndexManager::Records() const {
    TQVNBaseRecordManager* RecordManager = FTableData->RecordManager();
    if (!RecordManager) throw std::logic_error("Table '" + FTableData->TableName() + "' has no record manager");
    return *RecordManager;
}

// An index whose root moved (a split of the root page) is found again by the
// definition's root page. Each of the three runs over every index or none:
// when one index raises, the indexes already changed are put back before the
// exception passes on, so the indexes never disagree about a record.
void TQVNBaseIndexManager::InsertRecord(TQVNCursor& Cursor) {
    // Counts the indexes that are finished. If the third index raises, Done is 2, and the undo
    // covers numbers 1 and 0; the index that raised is not undone here.
    int32_t Done = 0;
    try {
        for (; Done < FIndexDefs.Count(); ++Done) {
            TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(Done);
            TQVNIndex* Index = OpenIndex(IndexDef.ObjectID);
            Index->InsertRecord(Cursor);
            // Moves the definition's state along with the change, since a temporary index whose
            // state differs from the table's is rebuilt at the next synchronization.
            IndexDef.AdvanceTableState();
            FollowRoot(*Index, IndexDef);
        }
    } catch (...) {
        UndoOnIndexes(Done, [&](TQVNIndex& Index) { Index.DeleteRecord(Cursor); });
        throw;
    }
}

// Runs twice for one update: with true before the new record is stored, then with false after it.
// The first pass notes which indexes keep their entry, and both passes skip those. With three
// indexes where only the second's key changes, Kept holds true, false, true and only the second is
// updated.
void TQVNBaseIndexManager::UpdateRecord(TQVNCursor& Cursor, bool BeforeNewRecordIsStored) {
    TKeptEntries& Kept = FKeptEntries;
    const size_t Count = static_cast<size_t>(FIndexDefs.Count());
    if (BeforeNewRecordIsStored) {
        Kept.Cursor = &Cursor;
        Kept.RecordID = Cursor.CurrentRecordID;
        Kept.Kept.assign(Count, false);
    }
    // The notes count only for the same cursor, record id and number of indexes. If any of these
    // differs in the second pass, every index is updated, as stale notes could leave an entry out
    // of date.
    const bool SameUpdate = Kept.Cursor == &Cursor && Kept.RecordID.PageNo == Cursor.CurrentRecordID.PageNo &&
                            Kept.RecordID.ItemNo == Cursor.CurrentRecordID.ItemNo && Kept.Kept.size() == Count;
    int32_t Done = 0;
    try {
        for (; Done < FIndexDefs.Count(); ++Done) {
            TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(Done);
            TQVNIndex* Index = OpenIndex(IndexDef.ObjectID);
            const size_t At = static_cast<size_t>(Done);
            if (BeforeNewRecordIsStored) Kept.Kept[At] = Index->KeepsEntryOnUpdate(Cursor);
            if (!SameUpdate || !Kept.Kept[At]) Index->UpdateRecord(Cursor, BeforeNewRecordIsStored);
            // Advanced in the second pass only, so the two passes of one update count as a single
            // step.
            if (!BeforeNewRecordIsStored) IndexDef.AdvanceTableState();
            FollowRoot(*Index, IndexDef);
        }
    } catch (...) {
        // Undoes a pass by running the opposite one with the old and new record buffers traded.
        // The swap lasts for one index, and its guard restores the buffers even if the update
        // raises.
        UndoOnIndexes(Done, [&](TQVNIndex& Index) {
            qvn_storage::TSwappedRecordBuffers Swapped(Cursor);
            Index.UpdateRecord(Cursor, !BeforeNewRecordIsStored);
        });
        throw;
    }
}

// Index by index: an index that cannot be put back does not keep the others
// from being put back.
void TQVNBaseIndexManager::UndoUpdateRecord(TQVNCursor& Cursor, bool BeforeNewRecordIsStored) {
    // For a pass that had finished on all indexes before something later failed. The flag is the
    // one given to the pass being undone.
    UndoOnIndexes(FIndexDefs.Count(), [&](TQVNIndex& Index) {
        qvn_storage::TSwappedRecordBuffers Swapped(Cursor);
        Index.UpdateRecord(Cursor, !BeforeNewRecordIsStored);
    });
}

// Whether the cursor's buffer holds the stored record as a read now would
// give it: the editing protocol has just read and compared it, and no BLOB
// field was cleared in the buffer since.
bool TQVNBaseIndexManager::BufferHoldsStoredRecord(const TQVNCursor& Cursor) const {
    // A false answer costs DeleteRecord just one extra read, so each uncertain case, a missing
    // field manager included, answers false.
    if (!Cursor.FStoredRecordJustRead || !QVNModifyShortcuts()) return false;
    const TQVNBaseFieldManager* Fields = FTableData->FieldManager();
    return Fields && !Fields->BlobFieldsPresent();
}

// The entries are found by the record's key, so the stored record is read
// first; a record another session already removed has no entries left.
bool TQVNBaseIndexManager::DeleteRecord(TQVNCursor& Cursor) {
    if (!BufferHoldsStoredRecord(Cursor)) {
        TQVNNavigationInfo Current;
        Current.GetRecordMode = grmCurrent;
        Current.RecordID = Cursor.CurrentRecordID;
        // Reads into the cursor's own buffer, because that is where the indexes then take the key
        // from.
        Current.RecordBuffer = Cursor.FCurrentRecordBuffer;
        Records().GetRecordBuffer(SessionIDOf(Cursor), Current);
        if (Current.GetRecordResult == grrError) return false;
    }
    int32_t Done = 0;
    try {
        for (; Done < FIndexDefs.Count(); ++Done) {
            TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(Done);
            TQVNIndex* Index = OpenIndex(IndexDef.ObjectID);
            Index->DeleteRecord(Cursor);
            IndexDef.AdvanceTableState();
            FollowRoot(*Index, IndexDef);
        }
    } catch (...) {
        // Puts the entries back from the same buffer, which still holds the record that was read.
        UndoOnIndexes(Done, [&](TQVNIndex& Index) { Index.InsertRecord(Cursor); });
        throw;
    }
    return true;
}

namespace {

// Gives null for a null pointer as well as for another kind of index, so callers may pass the
// result of FindOpenIndex straight in.
TQVNBTreeRecordIndex* RecordIndexOf(TQVNIndex* Index) { return dynamic_cast<TQVNBTreeRecordIndex*>(Index); }

}  // namespace

// Asks each permanent index to hold its new entries back for WriteDeferredEntries. The answer is
// true if at least one does, now or since an earlier call.
bool TQVNBaseIndexManager::DeferEntries(TQVNCursor& Cursor) {
    const int32_t SessionID = SessionIDOf(Cursor);
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
        TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(i);
        if (IndexDef.Temporary) continue;
        // DeferEntries stands left of the || on purpose of order: the other way round, the first
        // index that agrees would keep the later ones from being asked.
        if (TQVNBTreeRecordIndex* Index = RecordIndexOf(OpenIndex(IndexDef.ObjectID)))
            FDefersEntries = Index->DeferEntries(SessionID) || FDefersEntries;
    }
    return FDefersEntries;
}

void TQVNBaseIndexManager::WriteDeferredEntries() {
    if (!FDefersEntries) return;
    // Cleared before writing, so a nested call returns at once and a failure does not leave the
    // flag set.
    FDefersEntries = false;
    try {
        for (int32_t i = 0; i < FIndexDefs.Count(); ++i) {
            TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(i);
            // Only indexes already open are looked at, since held-back entries live in the open
            // object and one opened now would have none.
            TQVNBTreeRecordIndex* Index = RecordIndexOf(FindOpenIndex(IndexDef.ObjectID));
            if (!Index || !Index->DefersEntries()) continue;
            Index->WriteDeferredEntries();
            IndexDef.AdvanceTableState();
            FollowRoot(*Index, IndexDef);
        }
    } catch (...) {
        // After a failure the entries still waiting in any index are discarded; those already
        // written to earlier indexes are not taken back here.
        DropDeferredEntries();
        throw;
    }
}

// Removes what is waiting for the cursor's current record from each open index. The flag stays
// set, as entries of other records may still wait.
void TQVNBaseIndexManager::ForgetDeferredEntries(const TQVNCursor& Cursor) {
    if (!FDefersEntries) return;
    for (int32_t i = 0; i < FIndexDefs.Count(); ++i)
        if (TQVNBTreeRecordIndex* Index = RecordIndexOf(FindOpenIndex(FIndexDefs.GetIndexDef(i)->ObjectID)))
            Index->ForgetDeferredEntry(Cursor.CurrentRecordID);
}

// Walks the open objects and not the definitions, so an object whose definition is missing is
// cleared too.
void TQVNBaseIndexManager::DropDeferredEntries() {
    FDefersEntries = false;
    for (const std::unique_ptr<TQVNIndex>& Open : FOpenIndexList)
        if (TQVNBTreeRecordIndex* Index = RecordIndexOf(Open.get())) Index->DropDeferredEntries();
}

// The open index works on its own copy of the definition. If its root moves from page 5 to page 9,
// the listed definition still says 5, and an index reopened from it would start at the wrong page
// until 9 is copied over.
void TQVNBaseIndexManager::FollowRoot(const TQVNIndex& Index, TQVNIndexDef& IndexDef) {
    if (Index.IndexDef() && Index.IndexDef()->RootPageNo != IndexDef.RootPageNo) {
        IndexDef.RootPageNo = Index.IndexDef()->RootPageNo;
        FDefinitionsChanged = true;
    }
}

// Best effort while another failure is on its way out: that failure is the
// one the caller hears of.
void TQVNBaseIndexManager::UndoOnIndexes(int32_t Count, const std::function<void(TQVNIndex&)>& Undo) {
    // Goes backwards from the last finished index; a count of 0 does nothing. The try stands
    // inside the loop, so one index that fails does not stop the rest. The root is followed here
    // too, because undoing can move it again.
    for (int32_t i = Count - 1; i >= 0; --i) {
        try {
            TQVNIndexDef& IndexDef = *FIndexDefs.GetIndexDef(i);
            TQVNIndex* Index = OpenIndex(IndexDef.ObjectID);
            Undo(*Index);
            IndexDef.AdvanceTableState();
            FollowRoot(*Index, IndexDef);
        } catch (...) {
        }
    }
}

// ---- navigation ----

// The index steps from the current record's key, so that record is read
// first; when it is gone the index continues from the key still in the
// buffer.
void TQVNBaseIndexManager::GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                           TQVNIndexPositionCache* IndexPositionCache, int32_t TableState) {
    TQVNIndex* Index = OpenIndex(NavigationInfo.IndexID);
    // Reading ahead is tried only for a step forward from a current record, with a cache that
    // allows it. When it succeeds, the read of the current record below is saved; otherwise the
    // normal path follows.
    if (NavigationInfo.GetRecordMode == grmNext && !NavigationInfo.FirstPosition && !NavigationInfo.LastPosition &&
        IndexPositionCache && IndexPositionCache->ReadsAhead &&
        Index->GetNextRecordReadAhead(SessionID, NavigationInfo, *IndexPositionCache, TableState))
        return;
    bool CurrentGone = false;
    if (!NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
        // Works on a copy so the caller's mode and result stay untouched. The copy points to the
        // same record buffer, so the current record's key still lands where the index looks for
        // it.
        TQVNNavigationInfo Current = NavigationInfo;
        Current.GetRecordMode = grmCurrent;
        Records().GetRecordBuffer(SessionID, Current);
        CurrentGone = Current.GetRecordResult == grrError;
    }
    // A request for the first or last position skips the read above, so CurrentGone stays false
    // and the ordinary call is used.
    if (CurrentGone)
        Index->GetClosestRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
    else
        Index->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
}
