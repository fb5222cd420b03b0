// Recreating a table from another dataset: its structure, then its records,
// under the table data lock.
#include <string>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNException.h"
#include "db/foundation/QVNFinally.h"
#include "platform/text/Format.h"

// The log text is dropped here, so the caller learns only success or failure. Without index
// definitions, a source from outside the engine is recreated with no indexes.
bool TQVNTable::ImportTable(platform::DataSet& SourceTable) {
    std::string Log;
    return ImportTable(SourceTable, Log, nullptr);
}

bool TQVNTable::ImportTable(platform::DataSet& SourceTable, std::string& Log, const platform::IndexDefs* AIndexDefs) {
    SetFiltered(false);
    // The result is decided by comparing the log with this copy, so text the caller already had in
    // it does not count as a failure. A skipped index does change the log: the answer is then
    // false even though the table and its records were made.
    const std::string LogAtEntry = Log;
    CheckInactive();
    GetIndexDefs().Clear();
    AdvIndexDefs().Clear();
    GetFieldDefs().Clear();
    AdvFieldDefs().Clear();
    // An engine source hands over its advanced definitions; its temporary indexes stay behind.
    // Another dataset offers only plain field definitions, and its indexes must come in through
    // AIndexDefs.
    if (auto* EngineSource = dynamic_cast<TQVNDataSet*>(&SourceTable)) {
        AdvFieldDefs().Assign(EngineSource->AdvFieldDefs());
        for (int32_t i = 0; i < EngineSource->AdvIndexDefs().Count(); ++i) {
            const TQVNAdvIndexDef& Def = *EngineSource->AdvIndexDefs().GetDef(i);
            if (!Def.Temporary) AdvIndexDefs().AddIndexDef()->Assign(Def);
        }
    } else {
        GetFieldDefs().Assign(SourceTable.GetFieldDefs());
        if (AIndexDefs) {
            platform::IndexDefs& Indexes = GetIndexDefs();
            for (int32_t i = 0; i < AIndexDefs->Count(); ++i) {
                const platform::IndexDef& Def = AIndexDefs->Items(i);
                if (Def.Fields.empty()) {
                    Log += platform::Format("Cannot import index '%s'. Index type is not supported, index skipped",
                                            {Def.Name});
                    continue;
                }
                platform::IndexDef& Added = Indexes.Add(Def.Name, Def.Fields, Def.Options);
                Added.DescFields = Def.DescFields;
                Added.CaseInsFields = Def.CaseInsFields;
            }
            // Only the first index without a name receives this one; the loop stops after it.
            for (int32_t i = 0; i < Indexes.Count(); ++i)
                if (Indexes.Items(i).Name.empty()) {
                    Indexes.Items(i).Name = "idxPrimaryKey";
                    break;
                }
        }
    }
    try {
        CreateTable();
    } catch (const std::exception& E) {
        // Nothing has been opened or locked yet, so this path can return without Finish.
        Log += platform::Format("Error importing table. Cannot create table due to error: %s\r\n", {E.what()});
        return false;
    }

    Open();
    TQVNCursor* Cursor = Handle();
    if (!Cursor) {
        Close();
        throw EQVNException(10259, "Nil pointer occured");
    }
    Cursor->LockTableData();
    // Stays false when InternalBeforeImport throws, so the after-notification follows only a
    // before-notification that completed.
    bool NotifiedBefore = false;
    // The after-notification and the unlock run on every path.
    const auto Finish = [&] {
        if (NotifiedBefore) {
            NotifiedBefore = false;
            try {
                InternalAfterImport(this);
            } catch (...) {
                Cursor->UnlockTableData();
                Close();
                throw;
            }
        }
        Cursor->UnlockTableData();
        Close();
    };
    return RunWithFinish(
        [&] {
            InternalBeforeImport(this);
            NotifiedBefore = true;
            // Copy errors are gathered apart from Log so that they can be added under one heading,
            // and an empty CopyLog leaves Log untouched.
            std::string CopyLog;
            bool Continue = true;
            CopyDataSetRecords(
                this, SourceTable, *this, CopyLog, Continue, true, false,
                [this](platform::Component* Sender, int32_t PercentDone, bool& Go) {
                    InternalOnImportProgress(Sender, PercentDone, Go);
                },
                0, 100);
            if (!CopyLog.empty())
                Log += platform::Format("Error importing table. Cannot copy data due to error: %s\r\n", {CopyLog});
            return Log == LogAtEntry;
        },
        Finish);
}
