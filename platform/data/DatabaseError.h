#pragma once
// The dataset framework's error: a misuse of a dataset, field or other
// database component, named in the message.
#include <string>
#include <string_view>

#include "platform/os/Exception.h"

namespace platform {

class Component;

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A silent exception: the operation stops and nobody is told, because
// whoever raised it has told the user already.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// The component's name, ": " and the text; the text alone for a component
// without a name or none.
std::string DatabaseErrorMessage(std::string_view text, const Component* component = nullptr);
[[noreturn]] void DatabaseError(std::string_view text, const Component* component = nullptr);

}  // namespace platform
