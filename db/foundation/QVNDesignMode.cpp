#include "db/foundation/QVNDesignMode.h"

#include <atomic>

namespace {

std::atomic<bool> gIsDesignMode{false};

}  // namespace

bool IsDesignMode() { return gIsDesignMode.load(std::memory_order_relaxed); }

void SetIsDesignMode(bool Value) { gIsDesignMode.store(Value, std::memory_order_relaxed); }
