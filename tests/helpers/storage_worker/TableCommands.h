#pragma once
// Table commands of the storage worker: one database object of its own with
// one session and a cursor on table T(ID Integer, NAME String(20), DOC Blob,
// unique index on ID), driven as the local cursor drives a disk table.
//   tconnect <path> <multi 0|1>   -> the session id (and "repair" when the
//                                    file needs it) | err <code>
//   tcreate                       -> ok | err <code>
//   topen [repair]                -> ok | err <code>
//   tinsert <from> <count> <doc size>  inserts ids from..from+count-1, each
//                 committed alone; prints "k <id>" once each commit returned,
//                 then "done" | err <code>
//   tdelete <id>                  -> ok | false | err <code>
//   tempty                        empties T and opens it again -> ok | err
//   tcrash <k>    the next commit stops after k writes and the process
//                 ends there (SIGKILL) -> ok
//   twrites <id> <doc size>       inserts one row -> ok <writes it made>
//                 <mark> <final>: the positions (from 1) among them of the
//                 first and last writes of the database header
//   tdwrites <id>                 deletes one row -> ok <writes it made> | false
//   ttxn <from> <count> <doc size> <large> <delete from> <delete count>
//                 one transaction inserting from..from+count-1 (the last
//                 <large> of them with TableCommandDoc(id, 6000)) and
//                 deleting the ids of the second range, then committed
//                 -> ok <writes it made> | false | err <code>
//   tbatches <from> <batches> <rows> <doc size>  commits <batches>
//                 transactions of <rows> inserts each from id <from> on (the
//                 last row of each with TableCommandDoc(id, 6000)); prints
//                 "b <first id> <last id>" once each commit returned, then
//                 "done" | err <code>
//   tscan         reads every row under a read lock, as a reader of the
//                 table does -> ok <id>:<doc size or "bad"> ... | false |
//                 err <code>
//   tcache <pages>                sets the page cache's capacity -> ok
//   tspill <from> <count> <doc size>  starts a transaction and inserts
//                 from..from+count-1 without committing -> ok <pages the
//                 session spilled>; the transaction stays open (rows "n<id>")
//   tcommit | trollback           ends that transaction -> ok | err <code>
//   tclose                        -> ok
// NAME is "n<id>"; DOC is TableCommandDoc(id, size).
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "db/foundation/QVNArrays.h"
#include "db/foundation/QVNException.h"
#include "db/storage/QVNDiskDatabase.h"
#include "db/storage/QVNDiskTable.h"
#include "db/storage/TableHarness.h"
#include "support/FaultFileSystem.h"

// A value compression cannot shrink, the same in the worker and the tests.
inline std::string TableCommandDoc(int32_t id, size_t size) {
    std::string s(size, ' ');
    uint32_t x = 2654435761u * static_cast<uint32_t>(id + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

class TTableCommands {
public:
    explicit TTableCommands(testsupport::FaultFileSystem& Files) : LFiles(Files) {}
    ~TTableCommands() { Close(); }

    static bool Handles(const std::string& Cmd) { return Cmd.size() > 1 && Cmd[0] == 't' && Cmd != "tables"; }

    std::string Run(const std::string& Cmd, std::istream& In) {
        try {
            if (Cmd == "tconnect") return Connect(In);
            if (!FDatabase) return "err none";
            if (Cmd == "tcreate") return Create();
            if (Cmd == "tdrop") return Drop();
            if (Cmd == "topen") {
                std::string Flag;
                In >> Flag;
                return Open(Flag == "repair");
            }
            if (Cmd == "tclose") {
                Close();
                return "ok";
            }
            if (Cmd == "tcrash") {
                int64_t K = 0;
                In >> K;
                LFiles.CrashAfterWrites(K, [] { ::raise(SIGKILL); });
                return "ok";
            }
            if (!FCursor) return "err closed";
            if (Cmd == "tinsert") {
                int32_t From = 0, Count = 0;
                size_t Size = 0;
                In >> From >> Count >> Size;
                for (int32_t Id = From; Id < From + Count; ++Id) {
                    if (!Insert(Id, Size)) return "err insert " + std::to_string(Id);
                    std::cout << "k " << Id << std::endl;
                }
                return "done";
            }
            if (Cmd == "twrites") {
                int32_t Id = 0;
                size_t Size = 0;
                In >> Id >> Size;
                const size_t Events = LFiles.Events().size();
                if (!Insert(Id, Size)) return "err insert";
                return "ok " + Writes(Events);
            }
            if (Cmd == "tempty") return Empty();
            if (Cmd == "tdwrites") {
                int32_t Id = 0;
                In >> Id;
                const int64_t Before = LFiles.Calls(testsupport::FileOp::Write);
                if (!Delete(Id)) return "false";
                return "ok " + std::to_string(LFiles.Calls(testsupport::FileOp::Write) - Before);
            }
            if (Cmd == "ttxn") {
                int32_t From = 0, Count = 0, Large = 0, DeleteFrom = 0, DeleteCount = 0;
                size_t Size = 0;
                In >> From >> Count >> Size >> Large >> DeleteFrom >> DeleteCount;
                const size_t Events = LFiles.Events().size();
                FSession->StartTransaction();
                bool Done = true;
                try {
                    for (int32_t Id = From; Done && Id < From + Count; ++Id)
                        Done = Insert(Id, Id >= From + Count - Large ? 6000 : Size);
                    for (int32_t Id = DeleteFrom; Done && Id < DeleteFrom + DeleteCount; ++Id) Done = Delete(Id);
                } catch (...) {
                    FSession->Rollback();
                    throw;
                }
                if (!Done) {
                    FSession->Rollback();
                    return "false";
                }
                FSession->Commit(true);
                return "ok " + Writes(Events);
            }
            if (Cmd == "tbatches") {
                int32_t From = 0, Batches = 0, Rows = 0;
                size_t Size = 0;
                In >> From >> Batches >> Rows >> Size;
                for (int32_t B = 0; B < Batches; ++B) {
                    const int32_t First = From + B * Rows, Last = First + Rows - 1;
                    FSession->StartTransaction();
                    try {
                        for (int32_t Id = First; Id <= Last; ++Id)
                            if (!Insert(Id, Id == Last ? 6000 : Size)) throw EQVNException(1, "insert refused");
                    } catch (...) {
                        FSession->Rollback();
                        throw;
                    }
                    FSession->Commit(true);
                    std::cout << "b " << First << " " << Last << std::endl;
                }
                return "done";
            }
            if (Cmd == "tcache") {
                int32_t Pages = 0;
                In >> Pages;
                FDatabase->DiskPageManager()->SetCacheCapacity(Pages);
                return "ok";
            }
            if (Cmd == "tspill") {
                int32_t From = 0, Count = 0;
                size_t Size = 0;
                In >> From >> Count >> Size;
                FSession->StartTransaction();
                for (int32_t Id = From; Id < From + Count; ++Id)
                    if (!Insert(Id, Size)) return "err insert " + std::to_string(Id);
                const TQVNSessionPageInfo* Info = FDatabase->DiskPageManager()->FindSession(FSession->FSessionID);
                // Pages past the cache: in the spill file, then those added
                // pages written to their own place.
                const size_t InPlace = Info ? Info->WrittenInPlace.size() : 0;
                return "ok " + std::to_string((Info && Info->Spilled ? Info->Spilled->Count() : 0) + InPlace) + " " +
                       std::to_string(InPlace);
            }
            if (Cmd == "tcommit") {
                FSession->Commit(true);
                return "ok";
            }
            if (Cmd == "trollback") {
                FSession->Rollback();
                return "ok";
            }
            if (Cmd == "tscan") return Scan();
            if (Cmd == "tdelete") {
                int32_t Id = 0;
                In >> Id;
                return Delete(Id) ? "ok" : "false";
            }
            return "unknown";
        } catch (const EQVNException& E) {
            return "err " + std::to_string(E.NativeError);
        }
    }

private:
    // The writes since the event numbered From, and the positions among them
    // of the commit's header mark and of the last write of the header (0 for
    // none).
    std::string Writes(size_t From) const {
        const int64_t HeaderEnd = FDatabase->DiskPageManager()->OffsetToFirstPage();
        int64_t Count = 0, Mark = 0, Final = 0;
        const std::vector<testsupport::FileEvent>& Events = LFiles.Events();
        for (size_t I = From; I < Events.size(); ++I) {
            if (Events[I].Op != testsupport::FileOp::Write) continue;
            ++Count;
            if (Events[I].Path != FPath || Events[I].Offset >= HeaderEnd) continue;
            // Page allocation also writes the header (the page count); the
            // commit's mark is the header write that is flushed at once.
            const bool Flushed = I + 1 < Events.size() && Events[I + 1].Op == testsupport::FileOp::Flush;
            if (!Mark && Flushed) Mark = Count;
            Final = Count;
        }
        return std::to_string(Count) + " " + std::to_string(Mark) + " " + std::to_string(Final);
    }

    std::string Connect(std::istream& In) {
        std::string Path;
        int Multi = 0;
        In >> Path >> Multi;
        FPath = Path;
        Close();
        FDatabase = std::make_unique<TQVNDiskDatabaseData>();
        FDatabase->SetDatabaseName(Path);
        FSession = std::make_unique<harness::TestSession>(FDatabase.get(), 0);
        FSession->FMultiUser = Multi != 0;
        FDatabase->ConnectSession(*FSession);
        FConnected = true;
        return std::to_string(FSession->FSessionID) + (FSession->FRepairNeeded ? " repair" : "");
    }

    // Deletes T; the worker's own cursor closes first, its session stays.
    std::string Drop() {
        FCursor.reset();
        if (FTable) FTable->FreeIfNoCursorsConnected();
        FTable = nullptr;
        TQVNCursor Deleter;
        Deleter.FTableName = "T";
        Deleter.FSession = FSession.get();
        auto& Table = static_cast<TQVNDiskTableData&>(*FDatabase->FindOrCreateTableData(Deleter));
        Table.DeleteTable(&Deleter, false);
        Table.FreeIfNoCursorsConnected();
        return "ok";
    }

    std::string Create() {
        TQVNCursor Creator;
        Creator.FTableName = "T";
        Creator.FSession = FSession.get();
        auto& Table = static_cast<TQVNDiskTableData&>(*FDatabase->FindOrCreateTableData(Creator));
        TQVNFieldDefs Fields;
        AddField(Fields, "ID", aftInteger, 0);
        AddField(Fields, "NAME", aftString, 20);
        AddField(Fields, "DOC", aftBlob, 0);
        TQVNIndexDefs Indexes;
        TQVNIndexDef* ById = Indexes.AddCreated();
        ById->Name = "BY_ID";
        ById->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
        ById->Unique = true;
        TQVNConstraintDefs Constraints;
        struct TCloser {
            TQVNDiskTableData& Table;
            TQVNCursor& Cursor;
            ~TCloser() {
                try {
                    Table.CloseTable(Cursor);
                    Table.FreeIfNoCursorsConnected();
                } catch (...) {
                }
            }
        } Closer{Table, Creator};
        Table.CreateTable(Creator, Fields, Indexes, Constraints);
        return "ok";
    }

    std::string Open(bool Repair) {
        TQVNCursor Probe;
        Probe.FTableName = "T";
        Probe.FSession = FSession.get();
        FTable = static_cast<TQVNDiskTableData*>(FDatabase->FindOrCreateTableData(Probe));
        if (Repair) FTable->SetIsRepairing(true);
        FCursor = std::make_unique<harness::HarnessCursor>(*FSession, "T");
        FCursor->Attach(*FTable);
        FEdit = FCursor->NewBuffer();
        return "ok";
    }

    // The table is emptied through a cursor of its own, as the local
    // cursor does it: the table must not be open elsewhere in the process.
    std::string Empty() {
        FCursor.reset();
        TQVNCursor Probe;
        Probe.FTableName = "T";
        Probe.FSession = FSession.get();
        harness::HarnessCursor Emptier(*FSession, "T");
        FDatabase->FindOrCreateTableData(Probe)->EmptyTable(&Emptier);
        return Open(false);
    }

    void Close() noexcept {
        FCursor.reset();
        if (FTable) {
            try {
                FTable->FreeIfNoCursorsConnected();
            } catch (...) {
            }
            FTable = nullptr;
        }
        if (FConnected) {
            try {
                FDatabase->DisconnectSession(*FSession);
            } catch (...) {
            }
            FConnected = false;
        }
        FSession.reset();
        FDatabase.reset();
    }

    static void AddField(TQVNFieldDefs& Fields, const char* Name, TQVNAdvancedFieldType Type, int32_t Size) {
        TQVNFieldDef* Field = Fields.AddCreated();
        Field->Name = Name;
        Field->SetFieldDefDataType(Type, Size);
    }
    const TQVNFieldDef& Def(int32_t No) const { return *FTable->FieldManager()->FieldDefs().GetFieldDef(No); }

    // The local cursor's post: RW lock, fresh most-updated values, the
    // insert, the unlock; committed alone.
    bool Insert(int32_t Id, size_t DocSize) {
        uint8_t* Buffer = FCursor->FCurrentRecordBuffer;
        std::memset(Buffer, 0, static_cast<size_t>(FCursor->FRecordBufferSize));
        std::memcpy(Buffer + Def(0).MemoryOffset, &Id, sizeof Id);
        const std::string Name = "n" + std::to_string(Id);
        std::memcpy(Buffer + Def(1).MemoryOffset, Name.c_str(), Name.size() + 1);
        SetBufferBit(true, 2, Buffer);
        if (DocSize > 0) {
            const std::string Doc = TableCommandDoc(Id, DocSize);
            std::unique_ptr<TQVNStream> Stream = FTable->InternalCreateBlobStream(*FCursor, true, 2, bomWrite);
            Stream->WriteBuffer(Doc.data(), static_cast<int32_t>(Doc.size()));
            Stream->SetModified(true);
            FTable->WriteBLOBFieldToRecordBuffer(*FCursor, 2, *Stream);
        }
        const int32_t S = FSession->FSessionID;
        if (!FTable->LockTable(S, ltRW, 5000, 2, true)) return false;
        bool Done = false;
        try {
            FTable->LoadMostUpdated(S);
            Done = FTable->InsertRecord(*FCursor);
        } catch (...) {
            FTable->UnlockTable(S, ltRW, false);
            throw;
        }
        FTable->UnlockTable(S, ltRW, false);
        return Done;
    }

    std::string Scan() {
        const int32_t S = FSession->FSessionID;
        if (!FTable->LockTable(S, ltS, 5000, 2, true)) return "false";
        std::string Answer = "ok";
        try {
            FTable->LoadMostUpdated(S);
            FCursor->FIndexID = -1;
            FCursor->FirstPosition = true;
            FCursor->LastPosition = false;
            while (FTable->GetRecordBuffer(*FCursor, grmNext) == grrOK) {
                int32_t Id = 0;
                std::memcpy(&Id, FCursor->FCurrentRecordBuffer + Def(0).MemoryOffset, sizeof Id);
                std::unique_ptr<TQVNStream> Stream = FTable->InternalCreateBlobStream(*FCursor, false, 2, bomRead);
                std::string Doc(static_cast<size_t>(Stream->Size()), '\0');
                if (!Doc.empty()) Stream->ReadBuffer(Doc.data(), static_cast<int32_t>(Doc.size()));
                const bool Whole = Doc == TableCommandDoc(Id, Doc.size());
                Answer += " " + std::to_string(Id) + ":" + (Whole ? std::to_string(Doc.size()) : "bad");
            }
        } catch (...) {
            FTable->UnlockTable(S, ltS, false);
            throw;
        }
        FTable->UnlockTable(S, ltS, false);
        return Answer;
    }

    bool Delete(int32_t Id) {
        FCursor->FIndexID = -1;
        FCursor->FirstPosition = true;
        FCursor->LastPosition = false;
        while (FTable->GetRecordBuffer(*FCursor, grmNext) == grrOK) {
            int32_t Found = 0;
            std::memcpy(&Found, FCursor->FCurrentRecordBuffer + Def(0).MemoryOffset, sizeof Found);
            if (Found != Id) continue;
            const int32_t S = FSession->FSessionID;
            if (!FTable->LockTable(S, ltRW, 5000, 2, true)) return false;
            bool Done = false;
            try {
                Done = FTable->DeleteRecord(*FCursor);
            } catch (...) {
                FTable->UnlockTable(S, ltRW, false);
                throw;
            }
            FTable->UnlockTable(S, ltRW, false);
            return Done;
        }
        return false;
    }

    testsupport::FaultFileSystem& LFiles;
    harness::ScopedHarnessServices FServices;
    std::unique_ptr<TQVNDiskDatabaseData> FDatabase;
    std::unique_ptr<harness::TestSession> FSession;
    bool FConnected = false;
    TQVNDiskTableData* FTable = nullptr;
    std::unique_ptr<harness::HarnessCursor> FCursor;
    uint8_t* FEdit = nullptr;
    std::string FPath;
};
