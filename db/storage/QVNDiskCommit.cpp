// The disk page manager's commit: the session's pages written in place
// behind a rollback journal, so that a commit is whole or absent after any
// crash or failed write, and the journal of a commit cut short taken back by
// whoever next takes the header lock.
#include <cstring>
#include <limits>

#include "db/foundation/QVNCompression.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "db/foundation/QVNMemory.h"
#include "db/foundation/QVNTypesDefs.h"
#include "db/storage/QVNDiskDesignTimeBracket.h"
#include "db/storage/QVNDiskEngine.h"
#include "db/storage/QVNDiskJournal.h"
#include "db/storage/QVNDiskSystemFiles.h"
#include "db/storage/QVNWaits.h"

namespace {

int32_t NextHeaderState(int32_t State) { return State == std::numeric_limits<int32_t>::max() ? 0 : State + 1; }

// The most-updated file of a table on its first page: the internal file
// header, then the autoincrement count N, N values, the table state and the
// record count.
constexpr int kMostUpdatedFixedSize = 12;
constexpr uint8_t kUncompressed = 0;

// Where the table state lies in the plain data of a most-updated file's
// first page, or -1 when the data is not such a page or the state lies on a
// later page of the chain.
int32_t TableStateOffset(const uint8_t* Data, int32_t DataSize) {
    if (Data[0] != kInternalFileHeaderSize || Data[kInternalFileHeaderSize - 1] != kUncompressed) return -1;
    const int32_t size = ReadUnaligned<int32_t>(Data + 1);
    if (size < kMostUpdatedFixedSize || (size - kMostUpdatedFixedSize) % 8 != 0 ||
        int64_t(kInternalFileHeaderSize) + size > DataSize)
        return -1;
    if (ReadUnaligned<int32_t>(Data + kInternalFileHeaderSize) != (size - kMostUpdatedFixedSize) / 8) return -1;
    return kInternalFileHeaderSize + size - 8;
}

}  // namespace

void TQVNDiskPageManager::ApplyChanges(int32_t SessionID) {
    CheckNoOpenStatement(SessionID);
    // The held writes join the pages the journal covers.
    WriteHeldWrites(SessionID);
    if (!HasChanges(SessionID)) return;
    const TQVNWaitSettings& waits = QVNWaitSettings();
    if (!CallWithRetries(waits.HeaderLockTryCount, waits.HeaderLockDelayMS, [this] { return LockDBHeader(); }))
        throw EQVNException(20213, "Database is locked");
    RunWithFinish(
        [&] {
            TDesignTimeBracket bracket(*FDatabaseFile);
            // Takes back the journal of a commit cut short, if there is one.
            ReadDBHeader();
            // A commit cut short that no journal can take back: the file needs
            // repair, and a commit must not hide that by writing "written".
            if (FDBHeader.WriteChangesState == kDBWritingChanges)
                throw EQVNException(10485, "Cannot write changes. Database file '%s' needs repair.",
                                    {FDatabaseFile->FileName()});
            TQVNSessionPageInfo& session = *FindSessionSlot(SessionID);
            TQVNIntegerArray added, removed;
            added.Assign(*session.AddedPageNumbers);
            removed.Assign(*session.RemovedPageNumbers);
            RunWithFinish(
                [&] {
                    WriteJournal(SessionID);
                    FCommitting = true;
                    try {
                        FDBHeader.WriteChangesState = kDBWritingChanges;
                        WriteDBHeader(true);
                        // Each flush orders the writes around it on disk: the mark before the
                        // pages, the pages before the final header.
                        FDatabaseFile->FlushFileBuffers();
                        WriteChanges(SessionID);
                        FDatabaseFile->FlushFileBuffers();
                        FDBHeader.State = NextHeaderState(FDBHeader.State);
                        FDBHeader.WriteChangesState = kDBChangesWritten;
                        WriteDBHeader(false);
                        FDatabaseFile->FlushFileBuffers();
                    } catch (...) {
                        // The file goes back to what it was and the session keeps every
                        // change, to try again or cancel.
                        TakeBackFailedCommit();
                        session.AddedPageNumbers->Assign(added);
                        session.RemovedPageNumbers->Assign(removed);
                        throw;
                    }
                    KeepWrittenPages(SessionID);
                    // The commit is whole on disk; a journal that could not be cut is over
                    // all the same, since the header's state no longer matches its image.
                    try {
                        FJournal->Invalidate();
                    } catch (...) {
                    }
                },
                [this] {
                    FCommitting = false;
                    FPagesWithoutImage.clear();
                    if (FJournal) FJournal->Close();
                });
        },
        [this] { UnlockDBHeader(); });
}

void TQVNDiskPageManager::WriteJournal(int32_t SessionID) {
    if (!FJournal) FJournal = std::make_unique<TQVNJournalWriter>(JournalFileName(FDatabaseFile->FileName()));
    const TQVNSessionPageInfo& session = *FindSession(SessionID);
    FJournalPageLimit = FDBHeader.TotalPageCount;
    FPagesWithoutImage.clear();
    // Room made once: a large commit would otherwise rehash the set many times.
    FPagesWithoutImage.reserve(static_cast<size_t>(session.AddedPageNumbers->ItemCount()));
    for (int32_t i = 0; i < session.AddedPageNumbers->ItemCount(); ++i)
        FPagesWithoutImage.insert(session.AddedPageNumbers->Item(i));
    uint8_t header[kDBHeaderSize];
    EncodeDBHeader(FDBHeader, header);
    FJournal->Begin(FPageSize, FDatabaseFile->GetSize(), FOffsetToDBHeader, header, FCryptoHeader.ControlBlockCRC,
                    FileIdentity());
    const auto image = [this](int64_t PageNo) {
        const int32_t no = static_cast<int32_t>(PageNo);
        if (no >= 0 && no < FJournalPageLimit && !FPagesWithoutImage.count(no)) AddPageImage(no);
    };
    for (int32_t i = 0; i < session.DirtyPages->Count(); ++i) image(session.DirtyPages->Item(i)->PageNo());
    if (session.Spilled)
        for (const auto& [no, entry] : session.Spilled->Pages()) image(no);
    // Giving a page back writes its stamp and the PFS and EAM pages that
    // record its use.
    TQVNDatabaseFreeSpaceManager& freeSpace = FreeSpace();
    for (int32_t i = 0; i < session.RemovedPageNumbers->ItemCount(); ++i) {
        const int32_t no = session.RemovedPageNumbers->Item(i);
        image(no);
        image(freeSpace.GetPFSPageNoForPage(no));
        image(freeSpace.GetEAMPageNoForPage(no));
    }
    FJournal->Sync();
}

platform::FileIdentity TQVNDiskPageManager::FileIdentity() const {
    platform::FileIdentity identity;
    if (!platform::IdentifyFile(FDatabaseFile->FileName(), identity)) identity = {};
    return identity;
}

void TQVNDiskPageManager::AddPageImage(int32_t PageNo) {
    if (FJournal->Contains(PageNo)) return;
    FImageBuffer.resize(FPageSize);
    // The bytes as stored: an encrypted page stays encrypted in the journal.
    FDatabaseFile->ReadBufferFully(FImageBuffer.data(), FPageSize, GetPageOffset(PageNo), 10474);
    FJournal->Add(PageNo, FImageBuffer.data());
}

void TQVNDiskPageManager::JournalPage(int32_t PageNo) {
    if (!FCommitting || PageNo < 0 || PageNo >= FJournalPageLimit || FPagesWithoutImage.count(PageNo) ||
        FJournal->Contains(PageNo))
        return;
    AddPageImage(PageNo);
    FJournal->Sync();
}

void TQVNDiskPageManager::TakeBackFailedCommit() {
    FCommitting = false;
    try {
        // Whatever reached the file, a header that says "writing" with the
        // state of before makes the journal apply to it.
        FTakeBackPending = true;
        FDBHeader = DecodeDBHeader(FJournal->HeaderImage());
        FDBHeader.WriteChangesState = kDBWritingChanges;
        WriteDBHeader(false);
        RollBackJournal();
    } catch (...) {
        // The journal stays for the next taker of the header lock; a header
        // that could not be written still says what the file holds.
    }
    // Whatever the file holds now is read again.
    DropSharedPages();
}

void TQVNDiskPageManager::TakeBackCommitCutShort() {
    // Without other processes only this one's own commit, failed and not yet
    // taken back, can have left the file so.
    if (!FJournalReady || FCommitting || FLockDBHeaderCount > 0 || !(FMultiUser || FTakeBackPending)) return;
    uint8_t state = 0;
    {
        TDesignTimeBracket bracket(*FDatabaseFile);
        if (!FDatabaseFile->ReadBuffer(&state, 1, FOffsetToDBHeader + kDBHeaderWriteChangesStateAt)) return;
    }
    TakeBackIfWriting(state);
}

void TQVNDiskPageManager::TakeBackIfWriting(uint8_t WriteChangesState) {
    // A commit at work holds the header lock; one whose process is gone
    // does not.
    if (WriteChangesState != kDBWritingChanges || !LockDBHeader()) return;
    RunWithFinish([this] { ReadDBHeader(); }, [this] { UnlockDBHeader(); });
}

int64_t TQVNDiskPageManager::CommitCounter() {
    if (!FMultiUser || !FJournalReady || FCommitting || FLockDBHeaderCount > 0 || FTakeBackPending) {
        TakeBackCommitCutShort();
        return -1;
    }
    uint8_t b[kDBHeaderWriteChangesStateAt + 1 - kDBHeaderStateAt] = {};
    {
        TDesignTimeBracket bracket(*FDatabaseFile);
        const TQVNReadAnswer read = FDatabaseFile->Read(b, sizeof b, FOffsetToDBHeader + kDBHeaderStateAt);
        if (read.Failed() || read.Got != int64_t(sizeof b)) return -1;
    }
    if (b[sizeof b - 1] == kDBWritingChanges) {
        TakeBackIfWriting(b[sizeof b - 1]);
        return -1;
    }
    const auto state = static_cast<uint32_t>(ReadUnaligned<int32_t>(b));
    return static_cast<int64_t>((FDatabaseFile->HandleGeneration() & 0x7FFFFFFFu) << 32 | state);
}

void TQVNDiskPageManager::RollBackJournal() {
    if (FDatabaseFile->AccessMode() != amReadWrite) return;
    TQVNJournalReader journal(JournalFileName(FDatabaseFile->FileName()));
    if (!journal.Open(true)) return;
    if (!journal.Belongs(FDBHeader, FOffsetToDBHeader, FCryptoHeader.ControlBlockCRC, FileIdentity())) {
        // Another file's, an earlier commit's, or damaged: never replayed.
        journal.Invalidate();
        return;
    }
    const TQVNJournalHeader& h = journal.Header();
    FDatabaseFile->SetSize(h.FileLength);
    std::vector<uint8_t> current(FPageSize);
    journal.ForEachRecord([&](int32_t PageNo, uint8_t* Image) {
        const int64_t offset = GetPageOffset(PageNo);
        if (offset + FPageSize > h.FileLength) throw EQVNException(20237, "Invalid database format");
        FDatabaseFile->ReadBufferFully(current.data(), FPageSize, offset, 10474);
        RestampImage(PageNo, Image, current.data());
        FDatabaseFile->WriteBuffer(Image, FPageSize, offset, 10469);
    });
    TQVNDBHeader header = DecodeDBHeader(h.DBHeader);
    header.WriteChangesState = kDBChangesWritten;
    header.State = NextHeaderState(header.State);
    FDBHeader = header;
    WriteDBHeader(false);
    FDatabaseFile->FlushFileBuffers();
    journal.Invalidate();
    FTakeBackPending = false;
    // Pages read before may be the half-written ones.
    DropSharedPages();
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->DiscardSystemPages();
}

void TQVNDiskPageManager::RestampImage(int32_t PageNo, uint8_t* Image, const uint8_t* Current) {
    const int32_t imageState = ReadUnaligned<int32_t>(Image + QVNPageHeaderLayout::State);
    if (imageState != kPageFreedState) {
        // Another process may hold the half-written page under its stamp, or
        // the image under its own: the restored page carries neither.
        const int32_t currentState = ReadUnaligned<int32_t>(Current + QVNPageHeaderLayout::State);
        int32_t state = NextPageState(currentState == kPageFreedState ? imageState : currentState);
        if (state == imageState) state = NextPageState(state);
        WriteUnaligned<int32_t>(Image + QVNPageHeaderLayout::State, state);
    }
    if (ReadUnaligned<uint16_t>(Image + QVNPageHeaderLayout::PageType) == ptTableMostUpdated && !IsSystemPage(PageNo))
        RestampTableState(Image, Current);
}

void TQVNDiskPageManager::RestampTableState(uint8_t* Image, const uint8_t* Current) {
    // A process that read the half-written table state trusts the pages it
    // read under it while the state is unchanged: the restored state is one
    // no process has seen.
    const auto plain = [this](const uint8_t* Page, std::vector<uint8_t>& Data) {
        Data.assign(Page + FPageHeaderSize, Page + FPageSize);
        if (!Encrypted()) return true;
        const TQVNDiskPageHeader h = ReadPageHeader(Page);
        return h.Cipherype <= kLastCryptoAlgorithm &&
               DecryptBuffer(h.Cipherype, Data.data(), FPageDataSize, FPassword.Password) &&
               CalculateCRC32(0, Data.data(), FPageDataSize) == h.CRC32;
    };
    std::vector<uint8_t> image, current;
    if (!plain(Image, image)) return;
    const int32_t at = TableStateOffset(image.data(), FPageDataSize);
    if (at < 0) return;
    const int32_t imageState = ReadUnaligned<int32_t>(image.data() + at);
    int32_t state = imageState;
    if (plain(Current, current)) {
        const int32_t currentAt = TableStateOffset(current.data(), FPageDataSize);
        if (currentAt >= 0) state = ReadUnaligned<int32_t>(current.data() + currentAt);
    }
    state = NextTableState(state);
    if (state == imageState) state = NextTableState(state);
    WriteUnaligned<int32_t>(image.data() + at, state);
    TQVNDiskPageHeader h = ReadPageHeader(Image);
    h.CRC32 = CalculateCRC32(0, image.data(), FPageDataSize);
    // A page whose cipher fails keeps its old state whole rather than a CRC
    // its data does not match.
    if (Encrypted() && !EncryptBuffer(h.Cipherype, image.data(), FPageDataSize, FPassword.Password)) return;
    if (Encrypted()) WritePageHeader(Image, h);
    std::memcpy(Image + FPageHeaderSize, image.data(), FPageDataSize);
}

void TQVNDiskPageManager::RemoveIdleJournal() {
    if (!FJournalReady || FDatabaseFile->AccessMode() != amReadWrite || !LockDBHeader()) return;
    RunWithFinish(
        [this] {
            uint8_t b[kDBHeaderSize];
            if (FDatabaseFile->ReadBuffer(b, kDBHeaderSize, FOffsetToDBHeader, 10464) != kDBHeaderSize) return;
            // A journal of a commit cut short stays for whoever can take it back.
            if (DecodeDBHeader(b).WriteChangesState != kDBChangesWritten) return;
            int error = 0;
            RemoveJournalFile(FDatabaseFile->FileName(), error);
        },
        [this] { UnlockDBHeader(); });
}
