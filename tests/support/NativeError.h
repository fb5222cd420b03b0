#pragma once
// The engine error a call raises, for tests that expect one by its code.
#include <cstdint>
#include <functional>
#include <string>

#include "db/foundation/QVNException.h"

namespace qvn::test {

// The native code of the EQVNException f raises (0 when none), and its text.
inline int32_t NativeErrorOf(const std::function<void()>& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const EQVNException& e) {
        if (message) *message = e.Message();
        return e.NativeError;
    }
    return 0;
}

}  // namespace qvn::test
