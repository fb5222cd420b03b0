#pragma once
// The join operator's helpers that only the join's own units need.
#include "db/sql/QVNAlgebra.h"
