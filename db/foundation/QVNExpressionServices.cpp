#include "db/foundation/QVNExpressionServices.h"

#include <atomic>

#include "platform/os/Exception.h"

namespace {
std::atomic<TQVNExpressionServices*> gServices{nullptr};
}  // namespace

TQVNExpressionServices* QVNExpressionServices() { return gServices.load(); }

void SetQVNExpressionServices(TQVNExpressionServices* services) { gServices.store(services); }

bool IsDefaultValueExpression(const TQVNVariant& value) {
    TQVNExpressionServices* services = QVNExpressionServices();
    return services != nullptr && services->IsDefaultValueExpression(value);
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
