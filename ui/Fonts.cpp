/*
 * Picks the forms' Gothic font, measures text in it and shrinks it to fit a given width.
 */
#include "ui/Fonts.h"

#include <QFontMetricsF>
#include <QStringList>
#include <algorithm>

namespace ui {

QFont JapaneseGothic(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("IPAGothic"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAexGothic"),
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL Gothic"),
                      QStringLiteral("TakaoGothic"), QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelSize);
    return font;
}

qreal TextWidth(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right());
}

// Steps down one pixel at a time and stops at 1, where text may still be too wide. A font sized in
// points reports pixel size -1 and comes back unchanged.
QFont FitToWidth(QFont font, const QString& text, qreal width) {
    while (font.pixelSize() > 1 && TextWidth(font, text) > width) font.setPixelSize(font.pixelSize() - 1);
    return font;
}

}  // namespace ui
