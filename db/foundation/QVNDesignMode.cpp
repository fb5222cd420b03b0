#include "db/foundation/QVNDesignMode.h"

#include <atomic>

namespace {

std::atomic<bool> gIsDesignMode{false};

}  // namespace

bool IsDesignMode() { return gIsDesignMode.load(std::memory_order_relaxed); }

void SetIsDesignMode(bool value) { gIsDesignMode.store(value, std::memory_order_relaxed); }
