// The record operations every table kind shares: insert, update and delete
// through the record store and the indexes, with the cursor's bitmap and
// position kept in step, and a failure undone.
#include <stdexcept>

#include "db/foundation/QVNException.h"
#include "db/storage/QVNBaseEngine.h"

bool TQVNTableData::PerformInsertRecord(TQVNCursor&, int32_t) { throw std::logic_error("not built yet"); }
bool TQVNTableData::PerformUpdateRecord(TQVNCursor&, int32_t) { throw std::logic_error("not built yet"); }
bool TQVNTableData::PerformDeleteRecord(TQVNCursor&, int32_t) { throw std::logic_error("not built yet"); }
