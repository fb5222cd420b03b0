#pragma once
// Cursor commands of the storage worker: one local session of the
// components layer with one local cursor, driven as a dataset drives it.
// Record commands answer the cursor's result code (0, or -1 to -13).
//   curconnect <path> <multi 0|1> <session name>  -> the session id | err <code>
//   curwaits <tries> <delay>   every lock wait of the cursor and the disk
//                        table (3 tries 1 ms apart until then) -> ok
//   curcreate            table T(ID Integer NOT NULL, NAME String(20), DOC
//                        Blob, unique index BY_ID)           -> ok | err <code>
//   curcreateauto        table A(ID AutoInc, NAME String(20)) -> ok | err <code>
//   curopen <table>                              -> ok | err <code>
//   curfind <id>         reads T in key order to the row     -> ok | none
//   curname <text>       sets NAME of the current buffer     -> ok
//   curnullid            sets ID of the current buffer NULL  -> ok
//   curedit | curpost | curdelete | curcancel    -> the result code
//   curinsert <id>       a new row with NAME "n<id>"         -> the result code
//   curautoinc <count>   count rows into A, each posted      -> ok | <code> | err
//   curlocked            the current record locked elsewhere -> 1 | 0
//   curlocktable <type> | curunlocktable <type>  -> true | false
//   curbegin | curcommit | currollback           -> ok | err <code>
//   curbatch begin|end|cancel                    -> ok
//   curids               the IDs in key order, space-separated
//   curclose             closes cursor and session -> ok
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <string>

#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNVariant.h"
#include "db/query/QVNEngineStartUp.h"
#include "db/storage/QVNWaits.h"

class TCursorCommands {
public:
    ~TCursorCommands() { Close(); }

    static bool Handles(const std::string& Cmd) { return Cmd.rfind("cur", 0) == 0; }

    std::string Run(const std::string& Cmd, std::istream& In) {
        try {
            if (Cmd == "curconnect") return Connect(In);
            if (Cmd == "curwaits") {
                int32_t Tries = 0, Delay = 0;
                In >> Tries >> Delay;
                SetWaits(Tries, Delay);
                return "ok";
            }
            if (!FSession) return "err none";
            if (Cmd == "curcreate") return Create(false);
            if (Cmd == "curcreateauto") return Create(true);
            if (Cmd == "curopen") {
                std::string Table;
                In >> Table;
                return Open(Table);
            }
            if (Cmd == "curbegin") return FSession->StartTransaction(), "ok";
            if (Cmd == "curcommit") return FSession->Commit(true), "ok";
            if (Cmd == "currollback") return FSession->Rollback(), "ok";
            if (Cmd == "curclose") return Close(), "ok";
            if (!FCursor) return "err closed";
            return CursorCommand(Cmd, In);
        } catch (const EQVNException& E) {
            return "err " + std::to_string(E.NativeError);
        } catch (const std::exception& E) {
            return std::string("err ") + E.what();
        }
    }

private:
    std::string Connect(std::istream& In) {
        std::string Path, Name;
        int Multi = 0;
        In >> Path >> Multi >> Name;
        QVNEngineStartUp();
        if (!FWaitsSet) SetWaits(3, 1);
        FSession = std::make_unique<TQVNLocalSession>();
        FSession->FDatabaseName = "DB";
        FSession->FDatabaseFileName = Path;
        FSession->FMultiUser = Multi != 0;
        FSession->FSessionName = Name == "-" ? std::string() : Name;
        FSession->SetConnected(true);
        return std::to_string(FSession->FSessionID);
    }

    void SetWaits(int32_t Tries, int32_t Delay) {
        TQVNWaitSettings& W = QVNWaitSettings();
        W.TableOpenLockTryCount = W.TableReadLockTryCount = W.EditTableLockTryCount = W.RecordLockTryCount = Tries;
        W.PostTableLockRounds = W.DeleteTableLockRounds = W.BLOBTableLockTryCount = Tries;
        W.TableOpenLockDelayMS = W.TableReadLockDelayMS = W.EditTableLockDelayMS = W.RecordLockDelayMS = Delay;
        W.PostTableLockDelayMS = W.DeleteTableLockDelayMS = W.BLOBTableLockDelayMS = Delay;
        FWaitsSet = true;
    }

    static TQVNFieldDef* Field(TQVNFieldDefs& Fields, const char* Name, TQVNAdvancedFieldType Type, int32_t Size) {
        TQVNFieldDef* F = Fields.AddCreated();
        F->Name = Name;
        F->SetFieldDefDataType(Type, Size);
        return F;
    }

    std::string Create(bool Auto) {
        TQVNFieldDefs Fields;
        TQVNIndexDefs Indexes;
        TQVNConstraintDefs Constraints;
        Field(Fields, "ID", Auto ? aftAutoInc : aftInteger, 0);
        Field(Fields, "NAME", aftString, 20);
        if (!Auto) {
            Field(Fields, "DOC", aftBlob, 0);
            Constraints.AddNotNull()->ColumnName = "ID";
        }
        TQVNIndexDef* Index = Indexes.AddCreated();
        Index->Name = "BY_ID";
        Index->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
        Index->Unique = true;
        TQVNLocalCursor Creator;
        Creator.FSession = FSession.get();
        Creator.FTableName = Auto ? "A" : "T";
        Creator.CreateTable(Fields, Indexes, Constraints);
        return "ok";
    }

    std::string Open(const std::string& Table) {
        CloseCursor();
        FCursor = std::make_unique<TQVNLocalCursor>();
        FCursor->FSession = FSession.get();
        FCursor->FTableName = Table;
        TQVNFieldDefs F;
        TQVNIndexDefs I;
        TQVNConstraintDefs C;
        FCursor->OpenTableByFieldDefs(F, I, C);
        FCursor->InternalInitFieldDefs();
        FCursor->SetIndexName("BY_ID");
        FCursor->FCurrentRecordBuffer = FCursor->AllocateRecordBuffer();
        FCursor->FEditRecordBuffer = FCursor->AllocateRecordBuffer();
        return "ok";
    }

    std::string CursorCommand(const std::string& Cmd, std::istream& In) {
        TQVNLocalCursor& C = *FCursor;
        if (Cmd == "curfind") {
            int32_t Id = 0;
            In >> Id;
            C.InternalFirst();
            while (Fetch() == grrOK)
                if (Id == IdOf()) return "ok";
            return "none";
        }
        if (Cmd == "curname") {
            std::string Text;
            In >> Text;
            TQVNVariant V;
            V.SetAsAnsiString(Text);
            C.SetFieldValue(V, 1, true, nullptr);
            return "ok";
        }
        if (Cmd == "curnullid") {
            SetBufferBit(true, 0, C.FCurrentRecordBuffer);
            return "ok";
        }
        if (Cmd == "curedit") {
            std::memcpy(C.FEditRecordBuffer, C.FCurrentRecordBuffer, static_cast<size_t>(C.FRecordBufferSize));
            C.InternalEdit();
            return std::to_string(C.FErrorCode);
        }
        if (Cmd == "curpost") return C.InternalPost(false), std::to_string(C.FErrorCode);
        if (Cmd == "curdelete") return C.InternalDelete(), std::to_string(C.FErrorCode);
        if (Cmd == "curcancel") return C.InternalCancel(false), std::to_string(C.FErrorCode);
        if (Cmd == "curinsert") {
            int32_t Id = 0;
            In >> Id;
            C.InternalInitRecord(C.FCurrentRecordBuffer, true);
            TQVNVariant V;
            V.SetAsInteger(Id);
            C.SetFieldValue(V, 0, true, nullptr);
            V.SetAsAnsiString("n" + std::to_string(Id));
            C.SetFieldValue(V, 1, true, nullptr);
            C.InternalPost(true);
            return std::to_string(C.FErrorCode);
        }
        if (Cmd == "curautoinc") {
            int Count = 0;
            In >> Count;
            for (int I = 0; I < Count; ++I) {
                C.InternalInitRecord(C.FCurrentRecordBuffer, true);
                C.InternalPost(true);
                if (C.FErrorCode != 0) return std::to_string(C.FErrorCode) + " " + C.FErrorMessage;
            }
            return "ok";
        }
        if (Cmd == "curlocked") return C.IsRecordLocked() ? "1" : "0";
        if (Cmd == "curlocktable" || Cmd == "curunlocktable") {
            std::string Type;
            In >> Type;
            const TQVNLockType T = LockType(Type);
            const bool Done = Cmd == "curlocktable" ? C.LockTable(T, 1, 0, false) : C.UnlockTable(T, false);
            return Done ? "true" : "false";
        }
        if (Cmd == "curbatch") {
            std::string What;
            In >> What;
            if (What == "begin") C.BeginBatchUpdate();
            if (What == "end") C.EndBatchUpdate();
            if (What == "cancel") C.CancelBatchUpdate();
            return "ok";
        }
        if (Cmd == "curcount") return std::to_string(C.GetRecordCount());
        if (Cmd == "curids") {
            std::string Ids;
            C.InternalFirst();
            while (Fetch() == grrOK) Ids += (Ids.empty() ? "" : " ") + std::to_string(IdOf());
            return Ids;
        }
        return "err unknown";
    }

    // A read as the dataset makes it: the record's id goes into the bookmark.
    TQVNGetRecordResult Fetch() {
        TQVNLocalCursor& C = *FCursor;
        const TQVNGetRecordResult R = C.GetRecordBuffer(grmNext);
        if (R == grrOK) {
            uint8_t* Bookmark = C.FCurrentRecordBuffer + C.FBookmarkOffset;
            WriteRecordInteger(Bookmark, C.CurrentRecordID.PageNo, 4);
            WriteRecordInteger(Bookmark + 4, C.CurrentRecordID.ItemNo, 2);
        }
        return R;
    }

    int32_t IdOf() {
        TQVNVariant V;
        FCursor->GetFieldValue(V, 0, true);
        return V.IsNull() ? -1 : static_cast<int32_t>(V.AsInt64());
    }

    static TQVNLockType LockType(const std::string& Text) {
        static const char* const Names[] = {"IS", "S", "SIRW", "XIRW", "RW", "U", "X"};
        for (int T = 0; T < 7; ++T)
            if (Text == Names[T]) return static_cast<TQVNLockType>(T);
        throw EQVNException(1, "unknown lock type");
    }

    void CloseCursor() {
        if (!FCursor) return;
        FCursor->FreeRecordBuffer(FCursor->FCurrentRecordBuffer);
        FCursor->FreeRecordBuffer(FCursor->FEditRecordBuffer);
        FCursor.reset();
    }

    void Close() {
        CloseCursor();
        FSession.reset();
    }

    std::unique_ptr<TQVNLocalSession> FSession;
    std::unique_ptr<TQVNLocalCursor> FCursor;
    bool FWaitsSet = false;
};
