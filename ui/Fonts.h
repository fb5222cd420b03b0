#pragma once
// The "Japanese Gothic" of the forms: IPAGothic first, then other CJK Gothic
// families that may be installed, so Japanese glyphs never draw as boxes.
#include <QFont>

namespace ui {

QFont JapaneseGothic(int pixelSize);

// The font's width for text: its advance, or its ink where that reaches
// further (a bold face drawn by emboldening spills past the advance).
qreal TextWidth(const QFont& font, const QString& text);
// font, its pixel size lowered until text is no wider than width.
QFont FitToWidth(QFont font, const QString& text, qreal width);

}  // namespace ui
