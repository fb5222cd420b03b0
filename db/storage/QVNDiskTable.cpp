// The disk table's life: creating, opening, closing, emptying, renaming and
// deleting it in the database file, its metadata and most-updated files,
// definitions changed while it is open, and the repair road that rebuilds a
// record-page index an interrupted commit left wrong.
#include "db/storage/QVNDiskTable.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNStreams.h"
#include "db/storage/QVNBaseEngineGuards.h"
#include "db/storage/QVNBlobFieldStreams.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNMemoryPageManager.h"
#include "db/storage/QVNWaits.h"

using qvn_storage::SessionIDOf;
using qvn_storage::TTableLockGuard;

namespace {

// The database's tables lock, released however the block is left.
class TTablesLockGuard {
public:
    // If LockTables throws, the guard was never constructed and its destructor does not run, so a
    // lock that was not had is not given back.
    explicit TTablesLockGuard(TQVNDiskDatabaseData& Database) : LDatabase(Database) { LDatabase.LockTables(); }
    TTablesLockGuard(const TTablesLockGuard&) = delete;
    TTablesLockGuard& operator=(const TTablesLockGuard&) = delete;
    // Runs during unwinding too, where an exception leaving the destructor would end the process.
    // A failed unlock is therefore swallowed and the error already on its way reaches the caller.
    ~TTablesLockGuard() {
        try {
            LDatabase.UnlockTables();
        } catch (...) {
        }
    }

private:
    TQVNDiskDatabaseData& LDatabase;
};

// A cursor asks for exclusive access for the scope.
class TExclusiveCursor {
public:
    // OpenTable and CloseTable read FExclusive to choose between ltX and ltIS, so the open and its
    // matching close must both lie inside this scope. A close made after it would ask for the
    // wrong lock type to be released. The old value is put back, not False, so a cursor that was
    // exclusive before stays so.
    explicit TExclusiveCursor(TQVNCursor& Cursor) : LCursor(Cursor), FSaved(Cursor.FExclusive) {
        Cursor.FExclusive = true;
    }
    TExclusiveCursor(const TExclusiveCursor&) = delete;
    TExclusiveCursor& operator=(const TExclusiveCursor&) = delete;
    ~TExclusiveCursor() { LCursor.FExclusive = FSaved; }

private:
    TQVNCursor& LCursor;
    bool FSaved;
};

// The delete, empty and rename slots take a pointer that may be null. This turns null into an
// exception before any lock on the tables list is taken or any file is touched.
TQVNCursor& RequiredCursor(TQVNCursor* Cursor, const char* Operation) {
    if (!Cursor) throw std::invalid_argument(std::string(Operation) + " of a disk table needs a cursor");
    return *Cursor;
}

}  // namespace

// ---- construction ----

TQVNDiskTableData::TQVNDiskTableData(TQVNDiskDatabaseData* ADatabaseData) : TQVNTableData(ADatabaseData) {
    FPageManager = ADatabaseData ? ADatabaseData->DiskPageManager() : nullptr;
}

// The managers go first: the record manager was built with a raw pointer to the most-updated file
// object that FreeTableFiles destroys.
TQVNDiskTableData::~TQVNDiskTableData() {
    ReleaseManagers();
    FreeTableFiles();
}

// The BLOB store reads through the record manager, the indexes keep pages
// of the temporary page cache.
void TQVNDiskTableData::ReleaseManagers() noexcept {
    // These definitions vouch for the managers below. Once the managers go, nothing may hand the
    // definitions on as a description of them.
    FLoadedDefinitions.reset();
    FBlobManager.reset();
    FIndexManager.reset();
    FRecordManager.reset();
    FConstraintManager.reset();
    FTemporaryPageManager.reset();
    // Last, because the record and BLOB managers were both given raw pointers to the field
    // manager.
    FFieldManager.reset();
}

// The close-time form of ReleaseManagers: what the next open of this table could reuse goes to the
// database object. Moving the definitions out leaves FLoadedDefinitions null. They are null
// already when the fields, indexes or constraints were replaced while the table was open, and then
// everything is simply released, since the managers no longer match any stored content that was
// parsed.
void TQVNDiskTableData::ReleaseManagersKeepingDefinitions() noexcept {
    std::shared_ptr<const TQVNKnownDefinitions> Definitions = std::move(FLoadedDefinitions);
    if (!Definitions || FIsRepairing || !FFieldManager) {
        ReleaseManagers();
        return;
    }
    // The order of ReleaseManagers: the BLOB store before the indexes, they
    // before the records, which go before the fields they read through.
    FBlobManager.reset();
    // Indexes and constraints go over as a pair or not at all. When either is absent, or the index
    // manager declines CloseForSpare, both are destroyed below and just the field manager is kept,
    // which OpenTable handles as fields laid out but indexes not.
    TQVNSpareManagers Spare;
    if (FIndexManager && FConstraintManager && FIndexManager->CloseForSpare()) {
        Spare.Indexes = std::move(FIndexManager);
        Spare.Constraints = std::move(FConstraintManager);
    }
    FIndexManager.reset();
    FRecordManager.reset();
    FConstraintManager.reset();
    FTemporaryPageManager.reset();
    Spare.Fields = std::move(FFieldManager);
    // Most-updated values travel along only while they are marked valid. TakeKnownMostUpdated
    // tests them again at the next open, so a change made in between makes it drop them.
    if (FKnownMostUpdated.Valid) Spare.MostUpdated = std::move(FKnownMostUpdated);
    ForgetMostUpdatedKnown();
    Database().KeepSpareManagers(FTableID, std::move(Definitions), std::move(Spare));
}

// Answers False while a cursor is connected or when there is no database to ask. After
// FreeTableData the method reads no member, and it must stay that way, because the object may be
// gone by then.
bool TQVNDiskTableData::FreeIfNoCursorsConnected() {
    if (!FCursorList.empty()) return false;
    if (!FDatabaseData) return false;
    FDatabaseData->FreeTableData(this);
    return true;
}

// The unchecked cast relies on the constructor, which accepts nothing but a TQVNDiskDatabaseData.
TQVNDiskDatabaseData& TQVNDiskTableData::Database() const {
    if (!FDatabaseData) throw std::logic_error("Disk table '" + FTableName + "' has no database object");
    return static_cast<TQVNDiskDatabaseData&>(*FDatabaseData);
}

// Asks the database each time instead of using FPageManager, so a database closed since this
// object was made gives 30399 and not a stale pointer.
TQVNDiskPageManager& TQVNDiskTableData::DiskPages() const {
    TQVNDiskPageManager* Pages = Database().DiskPageManager();
    if (!Pages) throw EQVNException(30399, "Database is not opened");
    return *Pages;
}

bool TQVNDiskTableData::MultiUser() const { return FDatabaseData && FDatabaseData->MultiUser(); }

// ---- slots: managers and definitions ----

void TQVNDiskTableData::CreateRecordManager() {
    // The BLOB manager holds a raw pointer to the record manager and must go before it. It is not
    // made again here: the caller follows with CreateBlobManager, as CreateTable does.
    FBlobManager.reset();
    FRecordManager.reset();
    // Built and initialised in a local first. If Init or one of the size calls throws,
    // FRecordManager stays null instead of holding a manager without its record sizes.
    auto Records = std::make_unique<TQVNDiskRecordManager>(&DiskPages(), FFieldManager.get(),
                                                           FTableMostUpdatedFile.get(), this);
    Records->SetTableID(FTableID);
    Records->Init(GetRecordSize(), GetDiskRecordBufferSize(), FFieldManager->FieldDefs().Count());
    FRecordManager = std::move(Records);
}

void TQVNDiskTableData::SetFieldDefs(TQVNFieldDefs& FieldDefs) {
    // The new field manager replaces the one that a record or BLOB manager may point to, so the
    // fields are set before those two are created, as in CreateTable.
    FLoadedDefinitions.reset();
    FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
    TQVNTableData::SetFieldDefs(FieldDefs);
}

void TQVNDiskTableData::SetIndexDefs(TQVNIndexDefs& IndexDefs) {
    FLoadedDefinitions.reset();
    // The old index manager is destroyed before the temporary page cache because its indexes keep
    // pages of that cache. The new one gets a fresh cache when it first asks for it.
    FIndexManager.reset();
    FTemporaryPageManager.reset();
    FIndexManager = MakeIndexManager();
    TQVNTableData::SetIndexDefs(IndexDefs);
}

std::function<TQVNPageManager*()> TQVNDiskTableData::TemporaryPagesOnDemand() {
    // Most opens only read through stored indexes: the temporary indexes'
    // cache, and its look at free memory, wait for the first one.
    return [this] {
        // Made at the first call and shared by later ones. The function captures this table
        // object, so an index manager kept as a spare must be given a new function by Reattach
        // before another open uses it.
        if (!FTemporaryPageManager) FTemporaryPageManager = std::make_unique<TQVNTemporaryPageManager>(FDisableTempFiles);
        return FTemporaryPageManager.get();
    };
}

std::unique_ptr<TQVNBaseIndexManager> TQVNDiskTableData::MakeIndexManager() {
    return std::make_unique<TQVNBaseIndexManager>(this, TemporaryPagesOnDemand());
}

void TQVNDiskTableData::SetConstraintDefs(TQVNConstraintDefs& ConstraintDefs) {
    FLoadedDefinitions.reset();
    // The whole list is checked before the base class takes any of it, so a refused constraint
    // leaves the current constraint definitions in place. Besides ctFK, type values above 4 are
    // refused: 4 can pass, 5 cannot.
    for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
        const auto Type = static_cast<const TQVNConstraintDef*>(ConstraintDefs.GetDef(i))->ConstraintType;
        if (Type == ctFK || static_cast<int>(Type) > 4) throw EQVNException(30040, "Not implemented yet");
    }
    TQVNTableData::SetConstraintDefs(ConstraintDefs);
}

void TQVNDiskTableData::CreateBlobManager() {
    FBlobManager.reset();
    FBlobManager = std::make_unique<TQVNDiskBlobManager>(&DiskPages(), FFieldManager.get(), FRecordManager.get());
    FBlobManager->SetTableID(FTableID);
}

int32_t TQVNDiskTableData::GetDiskRecordBufferSize() const {
    // Covers both a table whose field manager was not made yet and one with an empty field list.
    // Neither has a record layout to measure.
    if (!FFieldManager || FFieldManager->FieldDefs().Count() == 0)
        throw EQVNException(20142, "Error creating table - no fields were specified");
    return FFieldManager->FieldDefs().GetDiskRecordBufferSize();
}

// Temporary indexes keep their pages in a cache of their own, which the base class call does not
// reach. It has to follow the session's commit here and its cancel in CancelChanges, or those
// pages would part from the records they index. There is no cache until a temporary index needed
// one.
void TQVNDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
    TQVNTableData::ApplyChanges(SessionID, InTransaction);
    if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
}

void TQVNDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
    TQVNTableData::CancelChanges(SessionID, InTransaction);
    if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
}

void TQVNDiskTableData::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    TTableLockGuard Guard(*this);
    // The fields no longer match the definitions they were loaded from.
    FLoadedDefinitions.reset();
    TQVNTableData::RenameField(FieldName, NewFieldName);
    // Written and applied in system session -2, so the new name is final at once and does not wait
    // for, or vanish with, a user session's transaction.
    SaveMetadata(-2);
    DiskPages().ApplyChanges(-2);
}

void TQVNDiskTableData::AddIndex(TQVNIndexDef& IndexDef, TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    TQVNTableData::AddIndex(IndexDef, Cursor);
    // Saved in the cursor's own session, unlike RenameField: the index and the metadata that lists
    // it are then committed or cancelled together.
    SaveMetadata(SessionIDOf(&Cursor));
    ApplyChangesUnlessInTransaction(&Cursor);
}

void TQVNDiskTableData::DeleteIndex(int32_t IndexID, TQVNCursor* Cursor) {
    TTableLockGuard Guard(*this);
    // Looked up before the base class deletes the index, because its definition cannot be found
    // afterwards. An unknown id leaves this False.
    bool Temporary = false;
    if (FIndexManager)
        if (const auto* Def = static_cast<const TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID)))
            Temporary = Def->Temporary;
    TQVNTableData::DeleteIndex(IndexID, Cursor);
    // Without a cursor there is no session to save in, so storing the changed metadata and
    // applying it are left to the caller.
    if (!Cursor) return;
    if (!Temporary) SaveMetadata(SessionIDOf(Cursor));
    ApplyChangesUnlessInTransaction(Cursor);
}

int64_t TQVNDiskTableData::LastAutoincValue(int32_t FieldNo, TQVNBaseSession& Session) {
    if (!FFieldManager) return 0;
    return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

// ---- bitmap numbers ----

int64_t TQVNDiskTableData::GetBitmapSize(int32_t SessionID) {
    // Bitmap numbers run over every possible record place, used or not. With 10 records to a page
    // and last record page 4 the answer is (4 + 1) * 10 = 50. A table without a record manager or
    // without record pages answers 1, so a bitmap never has size 0.
    TQVNDiskRecordManager* Records = DiskRecords();
    if (!Records) return 1;
    int32_t LastPageNo = -1;
    if (!Records->RecordPageIndex().GetLastRecordPage(SessionID, LastPageNo) || LastPageNo < 0) return 1;
    return (int64_t{LastPageNo} + 1) * Records->MaxRecordsOnPage();
}

int64_t TQVNDiskTableData::GetBitmapRecNoByRecordID(const TQVNPageItemID& RecordID) {
    const TQVNDiskRecordManager* Records = DiskRecords();
    const int64_t PerPage = Records ? Records->MaxRecordsOnPage() : 0;
    // With 10 records to a page, page 3 item 7 becomes 3 * 10 + 7 = 37. The page number is widened
    // first, since the product can pass 32 bits in a large file.
    return int64_t{RecordID.PageNo} * PerPage + RecordID.ItemNo;
}

TQVNPageItemID TQVNDiskTableData::GetRecordIDByBitmapRecNo(int64_t BitmapRecNo) {
    const TQVNDiskRecordManager* Records = DiskRecords();
    // The inverse of GetBitmapRecNoByRecordID: 37 with 10 records to a page gives page 37 / 10 = 3
    // and item 37 % 10 = 7. Both must use the same page capacity. The fallback of 1 keeps the
    // division defined when there is no record manager or its capacity is not set.
    const int64_t PerPage = Records && Records->MaxRecordsOnPage() > 0 ? Records->MaxRecordsOnPage() : 1;
    TQVNPageItemID RecordID;
    RecordID.PageNo = static_cast<int32_t>(BitmapRecNo / PerPage);
    RecordID.ItemNo = static_cast<uint16_t>(BitmapRecNo % PerPage);
    return RecordID;
}

// ---- the table's files ----

void TQVNDiskTableData::CreateTableFiles() {
    // The three files are made in session -2 and applied by the caller. Until then
    // CancelChanges(-2) takes back the pages, which is how CreateTable undoes a failure.
    ForgetMostUpdatedKnown();
    TQVNDiskPageManager& Pages = DiskPages();
    FTableLocksFile = std::make_unique<TQVNTableLocksFile>(&Pages);
    FTableLocksFile->CreateFile(Database().MaxSessionCount());
    FTableMetadataFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(&Pages, ptTableMetaData);
    FTableMetadataFile->CreateFile(-2);
    FTableMostUpdatedFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(&Pages, ptTableMostUpdated);
    FTableMostUpdatedFile->CreateFile(-2);
}

void TQVNDiskTableData::OpenTableFiles(int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                       int32_t LocksFilePageNo) {
    ForgetMostUpdatedKnown();
    TQVNDiskPageManager& Pages = DiskPages();
    FTableLocksFile = std::make_unique<TQVNTableLocksFile>(&Pages);
    // A chain read by an earlier open spares reading the page headers of the locks file again. A
    // repair neither trusts a remembered chain nor leaves its own behind, so it sees what the file
    // really holds.
    TQVNKnownChain Known;
    if (!FIsRepairing && Database().FindKnownLocksChain(FTableID, LocksFilePageNo, Known)) {
        FTableLocksFile->OpenKnownChain(Known);
    } else {
        FTableLocksFile->OpenFile(LocksFilePageNo);
        if (!FIsRepairing) Database().NoteLocksChain(FTableID, FTableLocksFile->Chain());
    }
    FTableMetadataFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(&Pages, ptTableMetaData);
    FTableMetadataFile->OpenFile(MetadataFilePageNo);
    FTableMostUpdatedFile = std::make_unique<TQVNInternalDBTransactedAccessFile>(&Pages, ptTableMostUpdated);
    FTableMostUpdatedFile->OpenFile(MostUpdatedFilePageNo);
}

void TQVNDiskTableData::DeleteTableFiles() {
    // Whatever is remembered under this table's id is forgotten before its pages are given back,
    // because the page numbers may later serve another file. The pages go back in session -2 and
    // the caller applies that. The file objects themselves stay until FreeTableFiles.
    ForgetMostUpdatedKnown();
    FLoadedDefinitions.reset();
    Database().ForgetTable(FTableID);
    if (FTableLocksFile) FTableLocksFile->DeleteFile();
    if (FTableMetadataFile) FTableMetadataFile->DeleteFile(-2, FTableMetadataFile->StartPageNo());
    if (FTableMostUpdatedFile) {
        // No session may write into the pages once they are given back.
        DiskPages().DropHeldWrites(MostUpdatedKey());
        FTableMostUpdatedFile->DeleteFile(-2, FTableMostUpdatedFile->StartPageNo());
    }
}

void TQVNDiskTableData::FreeTableFiles() noexcept {
    ForgetMostUpdatedKnown();
    FTableLocksFile.reset();
    FTableMetadataFile.reset();
    FTableMostUpdatedFile.reset();
}

// The kept content is taken out of the database object, not copied; LoadMetadata hands it back
// with NoteMetadata once it has been used. In multi-user mode StillHolds answers False, so the
// stored bytes are read at each open.
TQVNKnownContent TQVNDiskTableData::ReadMetadata(int32_t SessionID) {
    // The content the last open read is taken again while the stored bytes
    // are still those it came from: only the inflate is saved, every open
    // still reads the file as its session sees it.
    TQVNKnownContent Known = FIsRepairing ? TQVNKnownContent{} : Database().TakeKnownMetadata(FTableID);
    // Nothing can have written the pages since the session last saw them
    // hold this content: the read would give it back.
    if (Known.StartPageNo == FTableMetadataFile->StartPageNo() && StillHolds(Known.Seen, SessionID)) return Known;
    FTableMetadataFile->ReadContent(SessionID, Known);
    MarkSeen(Known.Seen, SessionID);
    return Known;
}

// Fills the managers from the metadata content, whose sections follow one another as SaveMetadata
// writes them: fields, indexes, constraints, records, BLOBs. The two flags say which managers came
// as spares and already hold their definitions. The record and BLOB sections are read in every
// case.
void TQVNDiskTableData::LoadMetadata(TQVNKnownContent Known, bool FieldsLaidOut, bool IndexesLaidOut) {
    FLoadedDefinitions.reset();
    TQVNMemoryStream Stream;
    if (!Known.Plain.empty()) {
        Stream.WriteBuffer(Known.Plain.data(), static_cast<int32_t>(Known.Plain.size()));
        Stream.Seek(0, platform::SeekOrigin::Beginning);
    }
    if (Known.Definitions) {
        // Content parsed before: its definitions are copied, not parsed
        // again, where spare managers do not hold them already.
        const TQVNKnownDefinitions& Parsed = *Known.Definitions;
        if (!FieldsLaidOut) FFieldManager->SetFieldDefs(Parsed.Fields);
        if (!IndexesLaidOut) {
            FIndexManager->IndexDefs().Assign(Parsed.Indexes);
            FConstraintManager->ConstraintDefs().Assign(Parsed.Constraints);
        }
        // The records section starts where the constraints ended. Without this jump the record
        // manager would read field definitions as its own data.
        Stream.Seek(Parsed.RestPosition, platform::SeekOrigin::Beginning);
    } else {
        FFieldManager->LoadMetadata(Stream);
        FIndexManager->LoadMetadata(Stream);
        FConstraintManager->LoadMetadata(Stream);
        // Must stand right here: the stream position is now just past the constraints, and that is
        // what a later open jumps to.
        if (!FIsRepairing) Known.Definitions = KeepDefinitions(Stream.Position());
    }
    DiskRecords()->LoadMetadata(Stream);
    FBlobManager->LoadMetadata(Stream);
    // Set after every section was read, so a throw above leaves it null and a later close keeps no
    // managers from a failed load. It also has to come before Known is moved away in the next
    // step.
    FLoadedDefinitions = Known.Definitions;
    if (!FIsRepairing) Database().NoteMetadata(FTableID, std::move(Known));
}

std::shared_ptr<const TQVNKnownDefinitions> TQVNDiskTableData::KeepDefinitions(int64_t RestPosition) const {
    // The copies belong to the shared object, so later changes to the managers' lists do not reach
    // them. Answering null is not an error: the table opens normally, but with no definitions its
    // managers are not kept at close.
    auto Kept = std::make_shared<TQVNKnownDefinitions>();
    try {
        Kept->Fields.Assign(FFieldManager->FieldDefs());
        Kept->Indexes.Assign(FIndexManager->IndexDefs());
        Kept->Constraints.Assign(FConstraintManager->ConstraintDefs());
    } catch (const EQVNException&) {
        // Lists a copy refuses (names twice over) are parsed at every open,
        // as they were read the first time.
        return nullptr;
    }
    Kept->RestPosition = RestPosition;
    return Kept;
}

void TQVNDiskTableData::SaveMetadata(int32_t SessionID) {
    // What an earlier read kept is checked against the file again.
    Database().ForgetMetadataSeen(FTableID);
    TQVNMemoryStream Stream;
    // The order is the file format: LoadMetadata reads the sections back in this sequence with
    // nothing between them to tell them apart. The content is replaced whole, and other sessions
    // see it when SessionID is applied.
    FFieldManager->SaveMetadata(Stream);
    FIndexManager->SaveMetadata(Stream);
    FConstraintManager->SaveMetadata(Stream);
    DiskRecords()->SaveMetadata(Stream);
    FBlobManager->SaveMetadata(Stream);
    FTableMetadataFile->WriteFile(SessionID, Stream.Buffer(), static_cast<int32_t>(Stream.GetSize()), acaZLIB, 1);
}

// The upper bound for the most-updated section of these fields, used both to size the buffer for
// writing and to refuse a damaged size when reading. Three fields give 4 * (8 * 3 + 8) = 128
// bytes; without a field manager it is 32.
int32_t TQVNDiskTableData::MostUpdatedBufferSize() const {
    const int32_t FieldCount = FFieldManager ? FFieldManager->FieldDefs().Count() : 0;
    return 4 * (8 * FieldCount + 8);
}

// Opens a file object of its own on the start page instead of borrowing the table's. The page
// manager owns the held write, which may have to be written after the table has freed its files.
TQVNDiskTableData::THeldMostUpdated::THeldMostUpdated(TQVNDiskPageManager& Pages, int32_t StartPageNo)
    : FFile(&Pages, ptTableMostUpdated) {
    FFile.OpenFile(StartPageNo);
}

void TQVNDiskTableData::THeldMostUpdated::Write(int32_t SessionID) {
    // Empty means SaveMostUpdated has since written newer values directly; writing here would
    // replace them with nothing.
    if (Values.empty()) return;
    FFile.WriteFile(SessionID, Values.data(), static_cast<int32_t>(Values.size()), acaNone, 0);
}

// Null when the session holds no write for this table. The cast relies on HoldMostUpdated being
// the place that stores something under this key.
TQVNDiskTableData::THeldMostUpdated* TQVNDiskTableData::HeldMostUpdated(int32_t SessionID) const {
    return static_cast<THeldMostUpdated*>(DiskPages().HeldWrite(SessionID, MostUpdatedKey()));
}

void TQVNDiskTableData::SaveMostUpdated(int32_t SessionID) {
    // Cleared before the values are touched, so a failing serialization or write leaves nothing
    // claimed as the file's content. MarkMostUpdatedKnown sets it again at the end, after the
    // write, when the page epoch already counts it.
    FKnownMostUpdated.Valid = false;
    std::vector<uint8_t>& Bytes = FKnownMostUpdated.Values;
    SerializeMostUpdated(Bytes);
    FKnownSource = FSerialized.Source;
    FTableMostUpdatedFile->WriteFile(SessionID, Bytes.data(), static_cast<int32_t>(Bytes.size()), acaNone, 0);
    // The write holds newer values than a held one, which must not come
    // after it; an undo point puts the held values back with the page.
    if (THeldMostUpdated* Held = HeldMostUpdated(SessionID)) Held->Values.clear();
    FLastUsedTableState = DiskRecords()->TableState();
    MarkMostUpdatedKnown(SessionID);
}

// Keeps the values in memory with the page manager instead of writing the page now. Further calls
// in the session overwrite the same held values, so several changes cost one write.
// LoadMostUpdated has them written before it reads the file.
void TQVNDiskTableData::HoldMostUpdated(int32_t SessionID) {
    FKnownMostUpdated.Valid = false;
    THeldMostUpdated* Held = HeldMostUpdated(SessionID);
    if (!Held) {
        auto Made = std::make_unique<THeldMostUpdated>(DiskPages(), MostUpdatedKey());
        // The plain pointer stays good after the move below: ownership passes to the page manager,
        // but the object stays where it is.
        Held = Made.get();
        DiskPages().HoldWrite(SessionID, MostUpdatedKey(), std::move(Made));
    }
    SerializeMostUpdated(Held->Values);
    FKnownMostUpdated.Values = Held->Values;
    FKnownSource = FSerialized.Source;
    FLastUsedTableState = DiskRecords()->TableState();
    MarkMostUpdatedKnown(SessionID);
}

void TQVNDiskTableData::InitMostUpdated(int32_t SessionID) {
    FKnownMostUpdated.Valid = false;
    FTableMostUpdatedFile->InitFileHeader(SessionID);
}

// A small stamp of everything the most-updated section is made from. Equal stamps let callers skip
// serializing and comparing the bytes; when stamps differ the bytes may still be equal, so callers
// then compare those.
TQVNDiskTableData::TMostUpdatedSource TQVNDiskTableData::MostUpdatedSource() const {
    const auto& Records = static_cast<const TQVNDiskRecordManager&>(*FRecordManager);
    return {FFieldManager->AutoincStamp(), Records.TableState(), static_cast<uint32_t>(Records.RecordCount())};
}

void TQVNDiskTableData::SerializeMostUpdated(std::vector<uint8_t>& Bytes) const {
    const TMostUpdatedSource Source = MostUpdatedSource();
    // The bytes made last are reused while their source stands, so saving, holding and checking
    // the same state serializes it once.
    if (!FSerialized.Valid || !(FSerialized.Source == Source)) {
        // A failure leaves no bytes claimed for any source.
        FSerialized.Valid = false;
        std::vector<uint8_t>& Made = FSerialized.Bytes;
        const int32_t Bound = MostUpdatedBufferSize();
        // A table of up to 31 fields writes the section on the stack and
        // copies what it wrote, instead of zero-filling the vector to its
        // bound and cutting it back.
        constexpr int32_t kLocalBound = 1024;
        uint8_t Local[kLocalBound];
        // 31 fields give a bound of 4 * (8 * 31 + 8) = 1024 and still fit; 32 fields give 1056 and
        // go to the vector.
        const bool OnStack = Bound <= kLocalBound;
        if (!OnStack) Made.resize(static_cast<size_t>(Bound));
        uint8_t* const Out = OnStack ? Local : Made.data();
        int32_t Offset = 0;
        // Fields first, then records, the order LoadMostUpdated reads them in. Both move Offset
        // on, so it ends as the number of bytes really written, which may be below the bound.
        FFieldManager->SaveMostUpdated(Out, Bound, Offset);
        static_cast<const TQVNDiskRecordManager&>(*FRecordManager).SaveMostUpdated(Out, Bound, Offset);
        if (OnStack)
            Made.assign(Local, Local + Offset);
        else
            Made.resize(static_cast<size_t>(Offset));
        FSerialized.Source = Source;
        FSerialized.Valid = true;
    }
    Bytes.assign(FSerialized.Bytes.begin(), FSerialized.Bytes.end());
}

void TQVNDiskTableData::NoteMostUpdatedKnown(int32_t SessionID) {
    FKnownMostUpdated.Valid = false;
    // With other processes able to write the file, nothing seen now can be relied on later, so the
    // serialization is spared as well.
    if (MultiUser()) return;
    SerializeMostUpdated(FKnownMostUpdated.Values);
    FKnownSource = FSerialized.Source;
    MarkMostUpdatedKnown(SessionID);
}

void TQVNDiskTableData::MarkMostUpdatedKnown(int32_t SessionID) { MarkSeen(FKnownMostUpdated, SessionID); }

void TQVNDiskTableData::MarkSeen(TQVNSessionView& Known, int32_t SessionID) {
    // Valid is set last, so an exception from DiskPages leaves the view unusable. Call this after
    // the read or write it describes: an epoch taken earlier would miss the change the write
    // itself made.
    Known.Valid = false;
    if (MultiUser()) return;
    Known.SessionID = SessionID;
    Known.PageEpoch = DiskPages().ChangeEpoch();
    Known.Valid = true;
}

bool TQVNDiskTableData::StillHolds(const TQVNSessionView& Known, int32_t SessionID) {
    // The session has to match because another session may see different, uncommitted pages. An
    // unchanged epoch says that no page changed since the view was marked.
    return Known.Valid && !MultiUser() && Known.SessionID == SessionID && Known.PageEpoch == DiskPages().ChangeEpoch();
}

// Two things must hold: the file still has the known values, and the managers in memory still have
// them too. The second is tested by the stamp first and by the bytes when the stamp is missing or
// differs. Values changed in memory but not saved therefore lead to a fresh read.
bool TQVNDiskTableData::MostUpdatedStillKnown(int32_t SessionID) {
    const TQVNKnownMostUpdated& Known = FKnownMostUpdated;
    if (!StillHolds(Known, SessionID)) return false;
    if (FKnownSource && *FKnownSource == MostUpdatedSource()) return true;
    SerializeMostUpdated(FMostUpdatedScratch);
    return FMostUpdatedScratch == Known.Values;
}

void TQVNDiskTableData::TakeKnownMostUpdated(int32_t SessionID, TQVNKnownMostUpdated&& Known) {
    // Only values LoadMostUpdated will take as they are: a read of a short
    // file must not leave kept values where a fresh open has its initial
    // ones.
    if (!StillHolds(Known, SessionID)) return;
    // Puts the values into the newly made managers, so that the LoadMostUpdated that follows finds
    // memory and file in agreement and skips the read. The old stamp is dropped because it
    // belonged to other managers; the bytes are compared instead.
    RestoreMostUpdated(Known.Values);
    FKnownMostUpdated = std::move(Known);
    FKnownSource.reset();
}

// The counterpart of MostUpdatedStillKnown that rests on the file's commit counter instead of the
// page epoch, so it does not depend on single-user mode. A negative counter means there is none to
// compare. A session with changes of its own does not qualify, since its view may differ from what
// is committed.
bool TQVNDiskTableData::CommittedMostUpdatedStands(int32_t SessionID, int64_t Counter) {
    const TCommittedMostUpdated& Committed = FCommittedMostUpdated;
    if (!Committed.Valid || Counter < 0 || Committed.Counter != Counter || Committed.SessionID != SessionID ||
        DiskPages().HasChanges(SessionID))
        return false;
    if (Committed.Source == MostUpdatedSource()) return true;
    SerializeMostUpdated(FMostUpdatedScratch);
    return FMostUpdatedScratch == Committed.Values;
}

// Brings the managers' values to what the file holds for the session, by the cheapest way that is
// certain: unchanged since last seen, unchanged since the same commit counter, or read from the
// file. Each way also records the table state and tells the pages cache that the values are
// loaded.
void TQVNDiskTableData::LoadMostUpdated(int32_t SessionID) {
    if (!FTableMostUpdatedFile || !FFieldManager || !FRecordManager) throw EQVNException(20176, "Pointer is nil");
    TQVNDiskPageManager& Pages = DiskPages();
    // Taken before the file is read. If another process commits in between, the kept counter is
    // already out of date and the next call reads again; taken afterwards, it could vouch for
    // older values.
    const int64_t Counter = Pages.CommitCounter();
    TQVNDiskTablePagesCacheManager& Cache = Pages.TablePagesCacheManager();
    if (MostUpdatedStillKnown(SessionID)) {
        FLastUsedTableState = DiskRecords()->TableState();
        Cache.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
        return;
    }
    if (CommittedMostUpdatedStands(SessionID, Counter)) {
        // What the skipped read of the file's first page would have done to
        // places kept in trees.
        Pages.NoteOtherProcessesMayHaveWritten();
        FLastUsedTableState = DiskRecords()->TableState();
        Cache.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
        return;
    }
    // Both claims are withdrawn before the read, so a failure on the way leaves nothing that a
    // later call would accept as current.
    FCommittedMostUpdated.Valid = false;
    FKnownMostUpdated.Valid = false;
    // The session's view of the file holds what it last wrote, held or not.
    DiskPages().WriteHeld(SessionID, MostUpdatedKey());
    const bool Loaded = Cache.GetIsMostUpdatedLoaded(SessionID, FTableID);
    int32_t Size = 0, DecompressedSize = 0;
    TQVNCompressionAlgorithm Algorithm = acaNone;
    bool FileWasChanged = false;
    FTableMostUpdatedFile->GetFileSize(SessionID, Size, DecompressedSize, Algorithm, FileWasChanged, !Loaded);
    // A size no table of these fields can have is damage: nothing is
    // allocated for it.
    if (DecompressedSize < 0 || DecompressedSize > MostUpdatedBufferSize())
        throw EQVNException(20164, "Invalid table header data");
    std::vector<uint8_t> Buffer(static_cast<size_t>(DecompressedSize));
    if (DecompressedSize > 0)
        FTableMostUpdatedFile->ReadFile(SessionID, Buffer.data(), DecompressedSize, FileWasChanged);
    int32_t Offset = 0;
    // Same order as in SerializeMostUpdated, the shared Offset carrying on from the fields to the
    // records. An empty file passes length 0 to both.
    FFieldManager->LoadMostUpdated(Buffer.data(), DecompressedSize, Offset);
    DiskRecords()->LoadMostUpdated(Buffer.data(), DecompressedSize, Offset);
    FLastUsedTableState = DiskRecords()->TableState();
    Cache.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
    NoteMostUpdatedKnown(SessionID);
    // Remembered for CommittedMostUpdatedStands just when the session has no changes of its own,
    // since values it has not committed must not be filed under a commit counter. Valid is set
    // after everything else is in place.
    if (Counter >= 0 && !Pages.HasChanges(SessionID)) {
        SerializeMostUpdated(FCommittedMostUpdated.Values);
        FCommittedMostUpdated.Source = FSerialized.Source;
        FCommittedMostUpdated.SessionID = SessionID;
        FCommittedMostUpdated.Counter = Counter;
        FCommittedMostUpdated.Valid = true;
    }
}

// The bytes have the layout of the most-updated file, so RestoreMostUpdated can load them the way
// LoadMostUpdated loads the file.
std::vector<uint8_t> TQVNDiskTableData::SnapshotMostUpdated() const {
    std::vector<uint8_t> Buffer;
    SerializeMostUpdated(Buffer);
    return Buffer;
}

void TQVNDiskTableData::RestoreMostUpdated(const std::vector<uint8_t>& Snapshot) noexcept {
    try {
        int32_t Offset = 0;
        const auto Length = static_cast<int32_t>(Snapshot.size());
        FFieldManager->LoadMostUpdated(Snapshot.data(), Length, Offset);
        DiskRecords()->LoadMostUpdated(Snapshot.data(), Length, Offset);
        FLastUsedTableState = DiskRecords()->TableState();
    } catch (...) {
    }
}

// ---- create, open, close ----

void TQVNDiskTableData::CreateTable(TQVNCursor& Cursor, TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs,
                                    TQVNConstraintDefs& ConstraintDefs) {
    // Checked before the lock and before an object id is drawn, so a refused call changes nothing.
    if (FieldDefs.Count() < 1) throw EQVNException(20128, "Error creating table - no fields were specified");
    TTableLockGuard Guard(*this);
    FTableName = Cursor.FTableName;
    FDisableTempFiles = Cursor.FDisableTempFiles;
    FTableID = Database().GetNewObjectId();
    TTablesLockGuard TablesLock(Database());
    TQVNDiskPageManager& Pages = DiskPages();
    try {
        // The order matters: the record manager takes pointers to the most-updated file and the
        // field manager, and the BLOB manager one to the record manager, so each is made after
        // what it points to.
        CreateTableFiles();
        SetFieldDefs(FieldDefs);
        SetIndexDefs(IndexDefs);
        SetConstraintDefs(ConstraintDefs);
        CreateRecordManager();
        CreateBlobManager();
        SaveMostUpdated(-2);
        DiskRecords()->CreateRecordPageIndex();
        if (qvn_storage::HasBlobFields(FFieldManager.get())) FBlobManager->CreateBlobPageIndex();
        // Without a session the indexes are made in session -2 and not
        // filled: the table has no records yet.
        TQVNCursor NoCursor;
        NoCursor.FTableName = FTableName;
        FIndexManager->CreateIndexesByIndexDefs(NoCursor);
        // After the page indexes and table indexes were created, so the managers save a
        // description that includes them.
        SaveMetadata(-2);
        Database().AddTable(FTableID, FTableName, FTableMetadataFile->StartPageNo(),
                            FTableMostUpdatedFile->StartPageNo(), FTableLocksFile->GetStartPageNo());
        FreeTableFiles();
        Pages.ApplyChanges(-2);
    } catch (...) {
        FreeTableFiles();
        try {
            // Everything was done in session -2, so this one cancel takes back the files, indexes
            // and list entry together. An error in the cancel is swallowed so that the caller gets
            // the one that caused it.
            Pages.CancelChanges(-2);
        } catch (...) {
        }
        throw;
    }
}

void TQVNDiskTableData::OpenTable(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    // The tables lock guards the read of the list against other processes'
    // changes; a list that is current needs no read.
    std::unique_ptr<TTablesLockGuard> TablesLock;
    // DeleteTable and RenameTable hold the tables lock already when they come through here with
    // FIsChangingTableList set, so it is not taken a second time.
    if (!FIsChangingTableList && !Database().TableListCurrent())
        TablesLock = std::make_unique<TTablesLockGuard>(Database());
    // A second cursor may ask for exclusive access if the table was opened exclusively by the
    // first. Otherwise the cursors already connected would be sharing with it.
    if (!FCursorList.empty() && Cursor.FExclusive && !FExclusive)
        throw EQVNException(20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
                            {FTableName});
    const int32_t SessionID = SessionIDOf(&Cursor);
    // The first cursor opens the files and builds the managers; later ones share them and take
    // just their own table lock below.
    if (FCursorList.empty()) {
        FDisableTempFiles = Cursor.FDisableTempFiles;
        if (FTableName.empty()) FTableName = Cursor.FTableName;
        int32_t MetadataFilePageNo = -1, MostUpdatedFilePageNo = -1, LocksFilePageNo = -1;
        Database().OpenTable(FTableName, FTableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
        // A first open that fails leaves the object empty, so the next one
        // starts over.
        try {
            OpenTableFiles(MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
            ReleaseManagers();
            TQVNDiskPageManager& Pages = DiskPages();
            TQVNKnownContent Known = ReadMetadata(SessionID);
            TQVNSpareManagers Spare;
            // Asked for with the definitions of the content just read, so that spare managers are
            // matched to what the file holds now and not to an earlier layout.
            if (!FIsRepairing) Spare = Database().TakeSpareManagers(FTableID, Known.Definitions);
            const bool FieldsLaidOut = Spare.Fields != nullptr;
            const bool IndexesLaidOut = Spare.Complete();
            if (FieldsLaidOut) {
                FFieldManager = std::move(Spare.Fields);
                // A kept manager still refers to the table object that was closed; Reattach ties
                // it to this one before anything uses it.
                FFieldManager->Reattach(this);
            } else {
                FFieldManager = std::make_unique<TQVNBaseFieldManager>(this);
            }
            if (IndexesLaidOut) {
                FIndexManager = std::move(Spare.Indexes);
                FIndexManager->Reattach(this, TemporaryPagesOnDemand());
                FConstraintManager = std::move(Spare.Constraints);
                FConstraintManager->Reattach(this);
            } else {
                FIndexManager = MakeIndexManager();
                FConstraintManager = std::make_unique<TQVNBaseConstraintManager>(this);
            }
            auto Records =
                std::make_unique<TQVNDiskRecordManager>(&Pages, FFieldManager.get(), FTableMostUpdatedFile.get(), this);
            Records->SetTableID(FTableID);
            FRecordManager = std::move(Records);
            FBlobManager = std::make_unique<TQVNDiskBlobManager>(&Pages, FFieldManager.get(), FRecordManager.get());
            FBlobManager->SetTableID(FTableID);
            LoadMetadata(std::move(Known), FieldsLaidOut, IndexesLaidOut);
            // After LoadMetadata, because the record sizes and the field count come from the field
            // definitions.
            DiskRecords()->Init(GetRecordSize(), GetDiskRecordBufferSize(), FFieldManager->FieldDefs().Count());
            if (FIsRepairing) {
                OpenForRepair(Cursor);
            } else {
                TakeKnownMostUpdated(SessionID, std::move(Spare.MostUpdated));
                LoadMostUpdated(SessionID);
            }
            // Reached when the first open has fully succeeded. Later cursors do not change it, and
            // the exclusive check above reads it.
            FExclusive = Cursor.FExclusive;
        } catch (...) {
            ReleaseManagers();
            FreeTableFiles();
            throw;
        }
    }
    TQVNTableData::OpenTable(Cursor);
    const TQVNWaitSettings& Waits = QVNWaitSettings();
    if (Cursor.FExclusive) {
        if (!LockTable(SessionID, ltX, Waits.TableOpenLockTryCount, Waits.TableOpenLockDelayMS, true))
            throw EQVNException(20208, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                                {FTableName});
    } else if (!LockTable(SessionID, ltIS, Waits.TableOpenLockTryCount, Waits.TableOpenLockDelayMS, true)) {
        throw EQVNException(20209, "Cannot open table '%s'. Table is locked", {FTableName});
    }
    // Set once the lock is really held. If the lock was refused above, the cursor may already be
    // connected, so the caller still has to call CloseTable, which sees False here and releases no
    // lock.
    Cursor.FTableLockedByCursor = true;
}

void TQVNDiskTableData::CloseTable(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    const bool Listed = std::find(FCursorList.begin(), FCursorList.end(), &Cursor) != FCursorList.end();
    // A failed unlock must not stop the close half way: the error is kept, the cursor is still
    // disconnected and the files freed, and it is rethrown at the end.
    std::exception_ptr Failure;
    if (Listed && FTableLocksFile && Cursor.FTableLockedByCursor) {
        try {
            // Releases the type OpenTable took, judged by FExclusive, which therefore must not
            // change between open and close.
            UnlockTable(SessionIDOf(&Cursor), Cursor.FExclusive ? ltX : ltIS, false);
        } catch (...) {
            Failure = std::current_exception();
        }
        Cursor.FTableLockedByCursor = false;
    }
    // A scan's kept record page goes back with its cursor.
    if (Listed && FPageManager) FPageManager->HandBackKeptPage(SessionIDOf(&Cursor));
    // A statement its cursor left open changed nothing that may stay.
    TakeStatementUndo(Cursor);
    TQVNTableData::CloseTable(Cursor);
    if (FCursorList.empty()) {
        // Before FreeTableFiles, as in the destructor: the record manager points to the
        // most-updated file.
        ReleaseManagersKeepingDefinitions();
        FCursorList.clear();
        FreeTableFiles();
    }
    if (Failure) std::rethrow_exception(Failure);
}

// ---- delete, empty, rename ----

void TQVNDiskTableData::DeleteTable(TQVNCursor* Cursor, bool DesignMode) {
    TTableLockGuard Guard(*this);
    TQVNTableData::DeleteTable(Cursor, DesignMode);
    TQVNCursor& Deleter = RequiredCursor(Cursor, "Deleting");
    const int32_t SessionID = SessionIDOf(&Deleter);
    TTablesLockGuard TablesLock(Database());
    TExclusiveCursor Exclusive(Deleter);
    // Tells OpenTable that the tables lock is held already. The destructor clears the flag on
    // every way out, or later opens would read the list without the lock.
    struct TChangingTableList {
        bool& Flag;
        explicit TChangingTableList(bool& AFlag) : Flag(AFlag) { Flag = true; }
        ~TChangingTableList() { Flag = false; }
    } Changing(FIsChangingTableList);
    try {
        // The exclusive open proves that no other cursor or process uses the table before anything
        // is destroyed.
        OpenTable(Deleter);
    } catch (...) {
        // The open did not take the table: the cursor leaves the list again.
        try {
            CloseTable(Deleter);
        } catch (...) {
        }
        throw;
    }
    std::exception_ptr Failure;
    try {
        // Indexes, BLOBs and records give back their pages while the managers and files are still
        // open; the BLOB store goes before the records it reads through.
        DeleteAllIndexes(nullptr);
        if (FBlobManager) FBlobManager->Delete(-2);
        DiskRecords()->Delete(-2);
        // The X lock is a lock on the locks file itself, so it is released while that file is open
        // and its pages are still the table's. Clearing the cursor's flag afterwards keeps
        // CloseTable from releasing it again.
        UnlockTable(SessionID, ltX, false);
        Deleter.FTableLockedByCursor = false;
        DeleteTableFiles();
        FreeTableFiles();
    } catch (...) {
        Failure = std::current_exception();
    }
    // The table leaves the list and the file whatever failed above.
    try {
        CloseTable(Deleter);
    } catch (...) {
        if (!Failure) Failure = std::current_exception();
    }
    try {
        Database().RemoveTable(FTableName);
    } catch (...) {
        if (!Failure) Failure = std::current_exception();
    }
    // Makes the returned pages and the shortened list final in one step. The first failure is
    // reported after that.
    DiskPages().ApplyChanges(-2);
    if (Failure) std::rethrow_exception(Failure);
}

void TQVNDiskTableData::EmptyTable(TQVNCursor* Cursor) {
    TTableLockGuard Guard(*this);
    TQVNCursor& Emptier = RequiredCursor(Cursor, "Emptying");
    TExclusiveCursor Exclusive(Emptier);
    // Declared after Exclusive and before Undo, and destroyed in the reverse order: the undo point
    // acts while the table is still open, then the table closes while the cursor still counts as
    // exclusive and ltX is the lock released.
    struct TCloser {
        TQVNDiskTableData& Table;
        TQVNCursor& Cursor;
        ~TCloser() {
            try {
                Table.CloseTable(Cursor);
            } catch (...) {
            }
        }
    } Closer{*this, Emptier};
    OpenTable(Emptier);
    const int32_t SessionID = SessionIDOf(&Emptier);
    TUndoPoint Undo(*this, SessionID, Emptier.InTransaction() || Emptier.FBatchUpdate);
    TQVNTableData::EmptyTable(&Emptier);
    FBlobManager->Empty(SessionID);
    DiskRecords()->Empty(SessionID);
    // The record manager's values have changed with the emptying; saving them in the same session
    // lets them commit or vanish together with the emptied pages.
    SaveMostUpdated(SessionID);
    // A batch outside a transaction is applied here with everything else.
    if (!Emptier.InTransaction()) Undo.Keep();
    ApplyChanges(SessionID, Emptier.InTransaction());
    // Skipped by an exception from any step above, the applying included, in which case the undo
    // point's destructor runs without it.
    Undo.Finish();
}

void TQVNDiskTableData::RenameTable(const std::string& NewTableName, TQVNCursor* Cursor) {
    TTableLockGuard Guard(*this);
    TQVNCursor& Renamer = RequiredCursor(Cursor, "Renaming");
    TTablesLockGuard TablesLock(Database());
    TExclusiveCursor Exclusive(Renamer);
    {
        struct TChangingTableList {
            bool& Flag;
            explicit TChangingTableList(bool& AFlag) : Flag(AFlag) { Flag = true; }
            ~TChangingTableList() { Flag = false; }
        } Changing(FIsChangingTableList);
        struct TCloser {
            TQVNDiskTableData& Table;
            TQVNCursor& Cursor;
            bool Armed = true;
            ~TCloser() {
                if (!Armed) return;
                try {
                    Table.CloseTable(Cursor);
                } catch (...) {
                }
            }
        } Closer{*this, Renamer};
        // Opened exclusively and closed at once: the table is needed for nothing here except proof
        // that nobody else has it open. The tables lock stays held until the list is changed.
        OpenTable(Renamer);
        // Disarmed first, so the table is not closed twice and an error from this close reaches
        // the caller instead of being swallowed.
        Closer.Armed = false;
        CloseTable(Renamer);
    }
    Database().RenameTable(FTableName, NewTableName);
    DiskPages().ApplyChanges(-2);
}

// ---- the repair road ----

void TQVNDiskTableData::OpenForRepair(TQVNCursor& Cursor) {
    const int32_t SessionID = SessionIDOf(&Cursor);
    // A table whose values load and whose record-page index validates is left as it is. Any
    // exception from the two checks leads to the rebuild below.
    try {
        LoadMostUpdated(SessionID);
        DiskRecords()->ValidateRecordPageIndex(SessionID, true);
        return;
    } catch (...) {
    }
    RepairRecordPageIndex(SessionID);
    // The rebuilt index has to be described in the metadata before the most-updated values are
    // written. Those get a fresh file header first, because the old size record may be the very
    // thing LoadMostUpdated failed on.
    SaveMetadata(SessionID);
    InitMostUpdated(SessionID);
    SaveMostUpdated(SessionID);
    ApplyChanges(SessionID, false);
}

void TQVNDiskTableData::RepairRecordPageIndex(int32_t SessionID) {
    // A record must fit within one page's data for the rebuild. With 4000 bytes of page data, a
    // buffer of 3999 passes and one of 4000 is refused, before anything is changed.
    if (GetDiskRecordBufferSize() >= DiskPages().PageDataSize())
        throw EQVNException(10512, "Cannot repair page index for large table. Table name: \"%s\"", {FTableName});
    DiskRecords()->RebuildRecordPageIndex(SessionID);
}

void TQVNDiskTableData::ValidateRecordPageIndex(TQVNCursor& Cursor) {
    TTableLockGuard Guard(*this);
    // The record manager exists while the table is open or just created; without it there is no
    // index to check.
    if (!FRecordManager) throw EQVNException(20176, "Pointer is nil");
    DiskRecords()->ValidateRecordPageIndex(SessionIDOf(&Cursor), FIsRepairing);
}
