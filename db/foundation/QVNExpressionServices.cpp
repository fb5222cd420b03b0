#include "db/foundation/QVNExpressionServices.h"

#include <atomic>

#include "platform/os/Exception.h"

namespace {
std::atomic<TQVNExpressionServices*> gServices{nullptr};
}  // namespace

TQVNExpressionServices* QVNExpressionServices() { return gServices.load(); }

void SetQVNExpressionServices(TQVNExpressionServices* Services) { gServices.store(Services); }

bool IsDefaultValueExpression(const TQVNVariant& Value) {
    TQVNExpressionServices* services = QVNExpressionServices();
    return services != nullptr && services->IsDefaultValueExpression(Value);
}

void TQVNBaseExpression::ParseForFilter(TQVNCursor*, const std::string&, bool, bool) {
    throw platform::EAbstractError();
}

void TQVNBaseExpression::ParseForLocate(TQVNCursor*, const std::string&, const platform::Variant&, bool, bool) {
    throw platform::EAbstractError();
}

void TQVNBaseExpression::ParseForIsAnyRecordMatchCondition(TQVNCursor*, const std::string&, TQVNDataOperator,
                                                           const TQVNVariant&) {
    throw platform::EAbstractError();
}
