/*
 * Converts between the client's CP932 strings, Qt's UTF-16 text and UTF-8 source literals by way
 * of the platform's converters, passing explicit lengths to and from QString.
 */
#include "ui/AnsiText.h"

#include "platform/text/Cp932.h"

namespace ui {

QString FromAnsi(const std::string& cp932) {
    const std::u16string wide = platform::Cp932ToUtf16(cp932);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string ToAnsi(const QString& text) {
    return platform::Utf16ToCp932(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<size_t>(text.size())));
}

}  // namespace ui

namespace ui {

std::string Ansi(const char* utf8) { return platform::Utf8ToCp932(utf8); }

}  // namespace ui
