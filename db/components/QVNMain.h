#pragma once
// The components unit: sessions, databases, datasets, tables and the dialogs
// they ask the user through. The design-time switch lives in the foundation,
// where the storage layer reads it.
#include "db/foundation/QVNDesignMode.h"
#include "db/components/QVNEngineDialogs.h"
#include "db/components/QVNMainDefs.h"
#include "db/components/QVNMainDataSet.h"
#include "db/components/QVNMainSession.h"
#include "db/components/QVNMainExportToSQL.h"
#include "db/components/QVNMainTable.h"
