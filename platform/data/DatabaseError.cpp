/*
 * Builds the text of a database error, led by the component's name where it has one, and throws it
 * as EDatabaseError.
 */
#include "platform/data/DatabaseError.h"

#include "platform/data/Component.h"

namespace platform {

std::string DatabaseErrorMessage(std::string_view text, const Component* component) {
    // The null test must come first, because Name() is called through the pointer.
    if (component == nullptr || component->Name().empty()) return std::string(text);
    std::string message = component->Name();
    message += ": ";
    message += text;
    return message;
}

void DatabaseError(std::string_view text, const Component* component) {
    throw EDatabaseError(DatabaseErrorMessage(text, component));
}

}  // namespace platform
