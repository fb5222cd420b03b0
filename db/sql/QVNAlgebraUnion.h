#pragma once
// Set operators (UNION, EXCEPT, INTERSECT) over two materialised inputs.
#include "db/sql/QVNAlgebra.h"

class TQVNAOUnion : public TQVNAO {
public:
};
