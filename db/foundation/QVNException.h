#pragma once
// The engine's one exception: an English message ending in
// " - Native error: " and a code that names the raise site.
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include "platform/os/Exception.h"
#include "platform/text/Format.h"

class EQVNException : public platform::Exception {
public:
    // Message + " - Native error: " + the code zero-padded to five digits.
    EQVNException(int32_t NativeErrorCode, const std::string& ErrorMsg) noexcept;
    // Formatted message (or the text + " Arguments are invalid!" when it does
    // not format) + " - Native error: " + the code blank-padded to five places.
    EQVNException(int32_t NativeErrorCode, const std::string& ErrorMsg,
                  std::initializer_list<platform::FormatArg> Args) noexcept;

    int32_t NativeError;
};

// What the SQL path raises for an error of a layer below the engine that
// reaches its entry points: arithmetic the platform traps (integer or float
// overflow, division by zero, an invalid float operation) and any other
// platform, dataset-framework or standard-library error. The message is the
// error's own.
inline constexpr int32_t kQVNErrorArithmetic = 30507;
inline constexpr int32_t kQVNErrorForeign = 30508;

// Raises the exception held by failure as an engine error: an EQVNException
// as it is, any other with one of the two codes above.
[[noreturn]] void RaiseAsEngineError(const std::exception_ptr& Failure);

// Runs step at an entry point of the SQL path, so that its callers see only
// engine errors.
template <class F>
decltype(auto) WithEngineErrors(F&& Step) {
    try {
        return Step();
    } catch (...) {
        RaiseAsEngineError(std::current_exception());
    }
}
