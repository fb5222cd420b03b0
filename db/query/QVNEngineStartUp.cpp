#include "db/query/QVNEngineStartUp.h"

#include "db/components/QVNLocalEngine.h"
#include "db/foundation/QVNExpressionServices.h"
#include "db/sql/QVNExpression.h"

namespace {

// Filters, Locate and default values parse through the SQL engine.
TQVNSQLExpressionServices gExpressionServices;

}  // namespace

void QVNEngineStartUp() {
    QVNComponentsStartUp();
    if (QVNExpressionServices() == nullptr) SetQVNExpressionServices(&gExpressionServices);
}

void QVNEngineEnd() {
    QVNComponentsEnd();
    if (QVNExpressionServices() == &gExpressionServices) SetQVNExpressionServices(nullptr);
}
