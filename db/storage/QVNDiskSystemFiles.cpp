// The active-sessions file and the table list file of a disk database.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "db/foundation/QVNException.h"
#include "db/foundation/QVNMemory.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"

namespace {

// The session whose page changes carry system work.
constexpr int32_t kSystemSessionID = -2;

const char* const kCannotConnect =
    "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode";
const char* const kCannotUnlockSessionsFile = "Cannot unlock sessions file";
const char* const kTableNotExists = "Table '%s' not exists.";

// The sessions file's own lock around one operation, waited for with the
// header lock waits. Released at the end, also after a raise; a release that
// fails is reported only by Release, since a destructor never raises.
class TSessionsFileLock {
public:
    explicit TSessionsFileLock(TQVNInternalDBDirectAccessFile& Handle) : FHandle(Handle) {
        const TQVNWaitSettings& waits = QVNWaitSettings();
        FHeld = CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS,
                                [this] { return FHandle.LockFile(); });
    }
    ~TSessionsFileLock() {
        if (!FHeld) return;
        try {
            FHandle.UnlockFile();
        } catch (...) {
        }
    }
    TSessionsFileLock(const TSessionsFileLock&) = delete;
    TSessionsFileLock& operator=(const TSessionsFileLock&) = delete;

    bool Held() const { return FHeld; }
    // False when the lock was held and could not be given back. A lock that
    // was never had is not released: it may be another process's.
    bool Release() {
        if (!FHeld) return true;
        FHeld = false;
        return FHandle.UnlockFile();
    }

private:
    TQVNInternalDBDirectAccessFile& FHandle;
    bool FHeld = false;
};

bool IsLeadByte(uint8_t B) { return (B >= 0x81 && B <= 0x9F) || (B >= 0xE0 && B <= 0xFC); }

// A name as stored: at most 255 bytes.
std::string StoredName(const std::string& Name) {
    return Name.size() > static_cast<size_t>(kTableNameMaxLength) ? Name.substr(0, kTableNameMaxLength) : Name;
}

// The stored form with single-byte ASCII letters upper-cased. The trail byte
// of a double-byte character can be an ASCII letter and is kept as it is, so
// two different Japanese names never fold together.
std::string FoldedName(const std::string& Name) {
    std::string s = StoredName(Name);
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(s[i]);
        if (IsLeadByte(b))
            ++i;
        else if (b >= 'a' && b <= 'z')
            s[i] = static_cast<char>(b - 'a' + 'A');
    }
    return s;
}

namespace TableListItemLayout {
constexpr int TableName = 0;
constexpr int TableID = 256;
constexpr int MetaDataFilePageNo = 260;
constexpr int MostUpdatedFilePageNo = 264;
constexpr int LocksFilePageNo = 268;
constexpr int Size = 272;
}  // namespace TableListItemLayout
static_assert(TableListItemLayout::Size == kTableListItemSize);
static_assert(TableListItemLayout::TableID == sizeof(TQVNTableListItem::TableName));

void EncodeTableListItem(const TQVNTableListItem& Item, uint8_t* Out) {
    namespace L = TableListItemLayout;
    std::copy(Item.TableName.begin(), Item.TableName.end(), Out + L::TableName);
    WriteUnaligned<int32_t>(Out + L::TableID, Item.TableID);
    WriteUnaligned<int32_t>(Out + L::MetaDataFilePageNo, Item.MetaDataFilePageNo);
    WriteUnaligned<int32_t>(Out + L::MostUpdatedFilePageNo, Item.MostUpdatedFilePageNo);
    WriteUnaligned<int32_t>(Out + L::LocksFilePageNo, Item.LocksFilePageNo);
}

TQVNTableListItem DecodeTableListItem(const uint8_t* In) {
    namespace L = TableListItemLayout;
    TQVNTableListItem Item;
    std::copy(In + L::TableName, In + L::TableName + Item.TableName.size(), Item.TableName.begin());
    Item.TableID = ReadUnaligned<int32_t>(In + L::TableID);
    Item.MetaDataFilePageNo = ReadUnaligned<int32_t>(In + L::MetaDataFilePageNo);
    Item.MostUpdatedFilePageNo = ReadUnaligned<int32_t>(In + L::MostUpdatedFilePageNo);
    Item.LocksFilePageNo = ReadUnaligned<int32_t>(In + L::LocksFilePageNo);
    return Item;
}

// Whether ContentSize bytes of an internal file fit in the pages of the
// database file, so a damaged size never sizes an allocation. The page count
// in memory answers most calls; it may be older than the file, so a size
// beyond it is checked against the header read again.
bool FitsInDatabase(TQVNDiskPageManager& PageManager, int64_t ContentSize) {
    const auto fits = [&](int64_t pageCount) {
        return ContentSize + kInternalFileHeaderSize <= pageCount * PageManager.PageDataSize();
    };
    if (fits(PageManager.DBHeader()->TotalPageCount)) return true;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS,
                         [&] { return PageManager.LockDBHeader(); }))
        throw EQVNException(20236, "Database is locked");
    struct TUnlock {
        TQVNDiskPageManager& PageManager;
        ~TUnlock() {
            try {
                PageManager.UnlockDBHeader();
            } catch (...) {
            }
        }
    } unlock{PageManager};
    return fits(PageManager.GetPageCount());
}

[[noreturn]] void RaiseDamagedInternalFile() {
    throw EQVNException(20300, "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                        {0});
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks on a run of content bytes

template <class F>
bool TQVNInternalDBDirectAccessFile::OnPageRuns(int32_t ByteNo, int32_t ByteCount, F&& Call) {
    const int64_t end = int64_t{ByteNo} + ByteCount;
    const int32_t pageEnd = LPageManager->PageDataSize() + QVNPageHeaderLayout::Size;
    for (int64_t position = ByteNo; position < end;) {
        uint16_t offset = 0;
        const int32_t index = GetByteIndex(position, offset);
        const auto count = static_cast<uint16_t>(std::min<int64_t>(end - position, pageEnd - offset));
        if (!Call(FFilePages.Item(index), offset, count)) return false;
        position += count;
    }
    return true;
}

bool TQVNInternalDBDirectAccessFile::LockRegion(int32_t ByteNo, int32_t ByteCount) {
    CheckOpened("LockRegion");
    if (ByteCount <= 0) return true;
    // Positions checked before anything is locked: a bad one raises with
    // nothing held.
    uint16_t offset = 0;
    GetByteIndex(ByteNo, offset);
    GetByteIndex(int64_t{ByteNo} + ByteCount - 1, offset);
    int64_t locked = 0;
    const bool all = OnPageRuns(ByteNo, ByteCount, [&](int32_t PageNo, uint16_t Offset, uint16_t Count) {
        if (!LPageManager->LockPageRegion(PageNo, Offset, Count)) return false;
        locked += Count;
        return true;
    });
    if (!all && locked > 0) UnlockRegion(ByteNo, static_cast<int32_t>(locked));
    return all;
}

bool TQVNInternalDBDirectAccessFile::UnlockRegion(int32_t ByteNo, int32_t ByteCount) {
    CheckOpened("UnlockRegion");
    if (ByteCount <= 0) return true;
    bool all = true;
    OnPageRuns(ByteNo, ByteCount, [&](int32_t PageNo, uint16_t Offset, uint16_t Count) {
        all = LPageManager->UnlockPageRegion(PageNo, Offset, Count) && all;
        return true;
    });
    return all;
}

// ---------------------------------------------------------------------------
// Active sessions file

TQVNActiveSessionsFile::TQVNActiveSessionsFile(TQVNDiskPageManager* PageManager) : LPageManager(PageManager) {}

TQVNActiveSessionsFile::~TQVNActiveSessionsFile() = default;

int32_t TQVNActiveSessionsFile::CreateFile(int32_t AMaxSessionCount) {
    FMaxSessionCount = AMaxSessionCount;
    TQVNInternalDBDirectAccessFile handle(LPageManager, ptActiveSessionList);
    handle.CreateFile(AMaxSessionCount);
    return handle.StartPageNo();
}

void TQVNActiveSessionsFile::OpenFile(int32_t AStartPageNo) {
    auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptActiveSessionList);
    handle->OpenFile(AStartPageNo);
    // The handle may hold fewer bytes than the header says (a damaged size):
    // only bytes it can reach are handed out.
    FMaxSessionCount = std::min(handle->GetSize(), handle->FileSize());
    FHandle = std::move(handle);
}

void TQVNActiveSessionsFile::CloseFile() { FHandle.reset(); }

int32_t TQVNActiveSessionsFile::StartPageNo() const { return FHandle ? FHandle->StartPageNo() : -1; }

TQVNInternalDBDirectAccessFile& TQVNActiveSessionsFile::Handle() {
    if (!FHandle)
        throw EQVNException(20156, "Cannot perform this operation (%s) on closed internal file", {"LockFile"});
    return *FHandle;
}

int32_t TQVNActiveSessionsFile::MultiUserConnect() {
    if (!LPageManager->MultiUser()) return 0;
    TQVNInternalDBDirectAccessFile& handle = Handle();
    TSessionsFileLock fileLock(handle);
    // Scanning without the file lock could hand out a byte a single-user
    // connection is about to take.
    if (!fileLock.Held()) throw EQVNException(20094, kCannotConnect);
    int32_t sessionID = -1;
    for (int32_t n = 0; n < FMaxSessionCount && sessionID < 0; ++n)
        if (handle.LockByte(n)) sessionID = n;
    if (sessionID < 0) throw EQVNException(20094, kCannotConnect);
    if (!fileLock.Release()) {
        // The caller sees a failed connection: it must not keep an id.
        handle.UnlockByte(sessionID);
        throw EQVNException(20093, kCannotUnlockSessionsFile);
    }
    return sessionID;
}

void TQVNActiveSessionsFile::MultiUserDisconnect(int32_t SessionID) {
    if (!LPageManager->MultiUser()) return;
    TQVNInternalDBDirectAccessFile& handle = Handle();
    // Giving back one's own byte needs no serialisation: go on without the
    // file lock when it is not had.
    TSessionsFileLock fileLock(handle);
    if (SessionID < 0 || SessionID >= FMaxSessionCount || !handle.UnlockByte(SessionID))
        throw EQVNException(20095, "Cannot disconnect session");
    if (!fileLock.Release()) throw EQVNException(20096, kCannotUnlockSessionsFile);
}

bool TQVNActiveSessionsFile::SingleUserConnect() {
    TQVNInternalDBDirectAccessFile& handle = Handle();
    TSessionsFileLock fileLock(handle);
    if (!fileLock.Held()) return false;
    // A byte refused now (a connection between the check and the lock, or
    // a failed lock) means the file is not ours alone. One lock per page
    // of bytes: to every other handle each byte tests locked as with a
    // lock per byte, for two system calls where there were one per byte.
    const bool connected = !handle.IsRegionLocked(0, FMaxSessionCount) && handle.LockRegion(0, FMaxSessionCount);
    if (!fileLock.Release()) {
        if (connected) handle.UnlockRegion(0, FMaxSessionCount);
        throw EQVNException(20240, kCannotUnlockSessionsFile);
    }
    return connected;
}

void TQVNActiveSessionsFile::SingleUserDisconnect() {
    TQVNInternalDBDirectAccessFile& handle = Handle();
    TSessionsFileLock fileLock(handle);
    // Bytes this handle does not hold are refused by it, never released.
    handle.UnlockRegion(0, FMaxSessionCount);
    if (!fileLock.Release()) throw EQVNException(20241, kCannotUnlockSessionsFile);
}

int32_t TQVNActiveSessionsFile::GetDBFileConnectionsCount() {
    TQVNInternalDBDirectAccessFile& handle = Handle();
    TSessionsFileLock fileLock(handle);
    int32_t count = 0;
    for (int32_t n = 0; n < FMaxSessionCount; ++n)
        if (handle.IsByteLocked(n)) ++count;
    if (!fileLock.Release()) throw EQVNException(30484, kCannotUnlockSessionsFile);
    return count;
}

// ---------------------------------------------------------------------------
// Table list file

void TQVNTableListItem::SetName(const std::string& Value) {
    const std::string name = StoredName(Value);
    TableName[0] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), TableName.begin() + 1);
}

TQVNTableListFile::TQVNTableListFile(TQVNDiskPageManager* PageManager) : LPageManager(PageManager) {}

TQVNTableListFile::~TQVNTableListFile() = default;

int32_t TQVNTableListFile::CreateFile() {
    TQVNInternalDBTransactedAccessFile handle(LPageManager, ptTableList);
    handle.CreateFile(kSystemSessionID);
    return handle.StartPageNo();
}

void TQVNTableListFile::OpenFile(int32_t AStartPageNo) {
    if (FHandle) throw EQVNException(30393, "Table list file already opened.");
    // -1: the database has no table list; the object stays closed.
    if (AStartPageNo == -1) return;
    auto handle = std::make_unique<TQVNInternalDBTransactedAccessFile>(LPageManager, ptTableList);
    handle->OpenFile(AStartPageNo);
    FHandle = std::move(handle);
}

void TQVNTableListFile::CloseFile() {
    FHandle.reset();
    FTableList.clear();
}

int32_t TQVNTableListFile::StartPageNo() const { return FHandle ? FHandle->StartPageNo() : -1; }

TQVNInternalDBTransactedAccessFile& TQVNTableListFile::Handle(const char* OperationName) {
    if (!FHandle)
        throw EQVNException(30389, "Cannot perform this operation (%s) on closed internal file", {OperationName});
    return *FHandle;
}

void TQVNTableListFile::Load() {
    TQVNInternalDBTransactedAccessFile& handle = Handle("ReadFile");
    const int32_t size = handle.GetSize(kSystemSessionID);
    // A size that is not whole entries, or more than the file holds, is a
    // damaged header: never sized from, never read.
    if (size < 0 || size % kTableListItemSize != 0 || !FitsInDatabase(*LPageManager, size))
        RaiseDamagedInternalFile();
    std::vector<uint8_t> content(static_cast<size_t>(size));
    if (size > 0) handle.ReadFile(kSystemSessionID, content.data(), size, true);
    std::vector<TQVNTableListItem> list;
    list.reserve(content.size() / kTableListItemSize);
    for (size_t at = 0; at < content.size(); at += kTableListItemSize)
        list.push_back(DecodeTableListItem(content.data() + at));
    FTableList = std::move(list);
}

void TQVNTableListFile::Save() {
    TQVNInternalDBTransactedAccessFile& handle = Handle("WriteFile");
    std::vector<uint8_t> content(FTableList.size() * kTableListItemSize);
    for (size_t i = 0; i < FTableList.size(); ++i)
        EncodeTableListItem(FTableList[i], content.data() + i * kTableListItemSize);
    handle.WriteFile(kSystemSessionID, content.data(), static_cast<int32_t>(content.size()), acaNone, 0);
}

void TQVNTableListFile::AddTable(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                                 int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo) {
    if (FindTable(TableName) >= 0)
        throw EQVNException(30395, "Cannot create table. Table '%s' already exists", {TableName});
    TQVNTableListItem item;
    item.SetName(TableName);
    item.TableID = TableID;
    item.MetaDataFilePageNo = MetadataFilePageNo;
    item.MostUpdatedFilePageNo = MostUpdatedFilePageNo;
    item.LocksFilePageNo = LocksFilePageNo;
    FTableList.push_back(item);
}

void TQVNTableListFile::OpenTable(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                                  int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo) {
    const int32_t i = FindTable(TableName);
    if (i < 0) throw EQVNException(30396, kTableNotExists, {TableName});
    const TQVNTableListItem& item = FTableList[static_cast<size_t>(i)];
    TableID = item.TableID;
    MetadataFilePageNo = item.MetaDataFilePageNo;
    MostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
    LocksFilePageNo = item.LocksFilePageNo;
}

void TQVNTableListFile::RemoveTable(const std::string& TableName) {
    const int32_t i = FindTable(TableName);
    if (i < 0) throw EQVNException(30405, kTableNotExists, {TableName});
    FTableList.erase(FTableList.begin() + i);
}

void TQVNTableListFile::RenameTable(const std::string& TableName, const std::string& NewTableName) {
    const int32_t i = FindTable(TableName);
    if (i < 0) throw EQVNException(30397, kTableNotExists, {TableName});
    FTableList[static_cast<size_t>(i)].SetName(NewTableName);
}

bool TQVNTableListFile::TableExists(const std::string& TableName) { return FindTable(TableName) >= 0; }

void TQVNTableListFile::GetTablesList(TQVNStringList& List) {
    Load();
    List.clear();
    for (const TQVNTableListItem& item : FTableList) List.push_back(item.Name());
}

int32_t TQVNTableListFile::FindTable(const std::string& TableName) const {
    // Compared as stored, so a name longer than 255 bytes finds the entry
    // it made.
    const std::string wanted = FoldedName(TableName);
    for (size_t i = 0; i < FTableList.size(); ++i)
        if (FoldedName(FTableList[i].Name()) == wanted) return static_cast<int32_t>(i);
    return -1;
}
