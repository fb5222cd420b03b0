#pragma once
// Engine-wide switches of the components layer. The design-time switch lives
// in the foundation, where the storage layer reads it.
#include "db/foundation/QVNDesignMode.h"
