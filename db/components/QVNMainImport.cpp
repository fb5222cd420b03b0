// Filling a new table from another engine dataset: its columns, then its
// rows, under the table data lock.
#include <string>

#include "db/components/QVNMain.h"
#include "db/foundation/QVNException.h"

bool TQVNTable::ImportTable(TQVNDataSet& SourceTable, std::string& Log) {
    SetFiltered(false);
    const std::string LogAtEntry = Log;
    CheckInactive();
    GetIndexDefs().Clear();
    AdvIndexDefs().Clear();
    GetFieldDefs().Clear();
    AdvFieldDefs().Clear();
    AdvFieldDefs().Assign(SourceTable.AdvFieldDefs());
    for (int32_t i = 0; i < SourceTable.AdvIndexDefs().Count(); ++i) {
        const TQVNAdvIndexDef& Def = *SourceTable.AdvIndexDefs().GetDef(i);
        if (!Def.Temporary) AdvIndexDefs().AddIndexDef()->Assign(Def);
    }
    try {
        CreateTable();
    } catch (const std::exception& E) {
        Log += std::string("Error importing table. Cannot create table due to error: ") + E.what() + "\r\n";
        return false;
    }
    Open();
    TQVNCursor* Cursor = Handle();
    if (!Cursor) throw EQVNException(10259, "Nil pointer occured");
    Cursor->LockTableData();
    try {
        std::string CopyLog;
        bool Continue = true;
        CopyDataSetRecords(SourceTable, *this, CopyLog, Continue, true, false, nullptr, 0, 100);
        if (!CopyLog.empty()) Log += "Error importing table. Cannot copy data due to error: " + CopyLog + "\r\n";
    } catch (...) {
        Cursor->UnlockTableData();
        Close();
        throw;
    }
    Cursor->UnlockTableData();
    Close();
    return Log == LogAtEntry;
}
