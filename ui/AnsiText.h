#pragma once
// The edge between the client's 8-bit CP932 strings and Qt's UTF-16 text.
#include <QString>
#include <string>

namespace ui {

QString FromAnsi(const std::string& cp932);
std::string ToAnsi(const QString& text);  // characters without a CP932 form become '?'

}  // namespace ui

namespace ui {

// The client's texts are written in the source as UTF-8 and used as CP932.
std::string Ansi(const char* utf8);

}  // namespace ui
