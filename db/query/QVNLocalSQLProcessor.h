#pragma once
// The SQL processor the query component runs its statements with.
#include "db/sql/QVNSQLProcessor.h"

class TQVNLocalSQLProcessor : public TQVNSQLProcessor {
public:
    using TQVNSQLProcessor::TQVNSQLProcessor;
};
