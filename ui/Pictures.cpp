/*
 * Paints each picture with vector calls into a fresh transparent pixmap, so no image files are
 * needed. DrawPicture makes the pixmap and the painter and hands them to one drawing helper, which
 * takes its measures as fractions of size and so scales to whatever size is asked for. The logo is
 * the one picture that is not square, and its text geometry and font come from functions that
 * callers can use too.
 */
#include "ui/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "ui/Fonts.h"

namespace ui {

namespace {

// The margin leaves room for the outline, which is centred on the ellipse's edge: at size 100 the
// disc spans 8 to 92, the 3 pixel pen reaches 1.5 further out, and the glyph is 55 pixels high.
void DrawSymbolDisc(QPainter& p, int size, const QColor& colour, const QString& glyph) {
    const qreal m = size * 0.08;
    QRectF r(m, m, size - 2 * m, size - 2 * m);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, colour.lighter(140));
    g.setColorAt(1, colour.darker(120));
    p.setPen(QPen(colour.darker(160), size * 0.03));
    p.setBrush(g);
    p.drawEllipse(r);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(static_cast<int>(size * 0.55));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, glyph);
}

void DrawWarning(QPainter& p, int size) {
    const qreal m = size * 0.08;
    QPolygonF tri;
    tri << QPointF(size / 2.0, m) << QPointF(size - m, size - m) << QPointF(m, size - m);
    p.setPen(QPen(QColor(150, 110, 0), size * 0.03));
    p.setBrush(QColor(255, 200, 30));
    p.drawPolygon(tri);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(static_cast<int>(size * 0.5));
    p.setFont(f);
    p.setPen(Qt::black);
    // The text rectangle sits low because the triangle is narrow at the top: at size 100 it runs
    // from 25 to 95, which centres the mark at 60 instead of 50.
    p.drawText(QRectF(0, size * 0.25, size, size * 0.7), Qt::AlignCenter, QStringLiteral("!"));
}

void DrawDatabase(QPainter& p, int size) {
    const qreal w = size * 0.7, x = (size - w) / 2, h = size * 0.16;
    p.setPen(QPen(QColor(30, 60, 120), size * 0.025));
    // Drawn from the bottom disc up, so that each body covers the lid of the disc below and only
    // the topmost lid stays visible. At size 100 the discs start at y 58, 38 and 18.
    for (int i = 2; i >= 0; --i) {
        const qreal y = size * 0.18 + i * size * 0.2;
        QPainterPath body;
        body.moveTo(x, y + h / 2);
        body.lineTo(x, y + h / 2 + size * 0.2);
        // The arc runs from the left end through the bottom to the right end. Its rectangle is the
        // one the next lower disc uses for its lid, so the discs join without a gap.
        body.arcTo(QRectF(x, y + size * 0.2, w, h), 180, 180);
        body.lineTo(x + w, y + h / 2);
        p.setBrush(QColor(70, 120, 200));
        p.drawPath(body);
        p.setBrush(QColor(140, 180, 240));
        p.drawEllipse(QRectF(x, y, w, h));
    }
}

void DrawEnvelope(QPainter& p, int size, const QColor& colour) {
    const qreal m = size * 0.12;
    QRectF r(m, size * 0.25, size - 2 * m, size * 0.5);
    p.setPen(QPen(colour.darker(150), size * 0.05));
    p.setBrush(colour);
    p.drawRect(r);
    // Both flap lines meet slightly below the middle: at size 100 the body spans y 25 to 75 and
    // they meet at y 55.
    p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y() + size * 0.05));
    p.drawLine(r.topRight(), QPointF(r.center().x(), r.center().y() + size * 0.05));
}

void DrawKey(QPainter& p, int size) {
    p.setPen(QPen(QColor(120, 90, 0), size * 0.06));
    p.setBrush(QColor(240, 200, 60));
    p.drawEllipse(QRectF(size * 0.1, size * 0.3, size * 0.38, size * 0.38));
    // The shaft starts at the ring's right edge, at the height of its centre: 0.1 + 0.38 = 0.48
    // across and 0.3 + 0.19 = 0.49 down.
    p.drawLine(QPointF(size * 0.48, size * 0.49), QPointF(size * 0.9, size * 0.49));
    p.drawLine(QPointF(size * 0.78, size * 0.49), QPointF(size * 0.78, size * 0.68));
    p.drawLine(QPointF(size * 0.66, size * 0.49), QPointF(size * 0.66, size * 0.62));
}

void DrawGear(QPainter& p, int size) {
    // The origin moves to the centre so that rotate() turns the teeth around it. The shift is not
    // undone, so anything drawn after the gear with the same painter would be displaced.
    p.translate(size / 2.0, size / 2.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 90, 100));
    for (int i = 0; i < 8; ++i) {
        // A tooth reaches from 0.45 to 0.25 of size from the centre, inside the body's radius of
        // 0.3, so no gap shows between them. Eight turns of 45 degrees make the full circle.
        p.drawRect(QRectF(-size * 0.07, -size * 0.45, size * 0.14, size * 0.2));
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), size * 0.3, size * 0.3);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0, 0), size * 0.12, size * 0.12);
}

void DrawLogo(QPainter& p, int size) {
    // A wide banner: size is the height.
    QLinearGradient g(0, 0, size * 4, size);
    g.setColorAt(0, QColor(20, 90, 170));
    g.setColorAt(1, QColor(60, 160, 220));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, size * 4, size), size * 0.2, size * 0.2);
    // The envelope takes the leftmost size x size square of the banner; the title's rectangle
    // begins where that square ends.
    DrawEnvelope(p, size, QColor(250, 250, 255));
    p.setFont(LogoFont(size));
    p.setPen(Qt::white);
    p.drawText(LogoTextRect(size), Qt::AlignVCenter | Qt::AlignLeft, LogoTitle());
}

}  // namespace

QString LogoTitle() { return QStringLiteral("ソルネア メール"); }

// Right of the envelope, clear of the banner's rounded right end.
QRectF LogoTextRect(int size) { return QRectF(size * 1.0, 0, size * 2.85, size); }

// Bold is set before the fitting, so the width is judged with the weight that is drawn. At size 60
// the fitting starts from 25 pixels (25.2 cut off) and has 171 pixels of width.
QFont LogoFont(int size) {
    QFont font = JapaneseGothic(static_cast<int>(size * 0.42));
    font.setBold(true);
    return FitToWidth(font, LogoTitle(), LogoTextRect(size).width());
}

QPixmap DrawPicture(Picture picture, int size) {
    const int width = picture == Picture::Logo ? size * 4 : size;
    QPixmap pixmap(width, size);
    // A new pixmap's content is undefined, so it must be cleared before the shapes are painted
    // over part of it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
        case Picture::Info: DrawSymbolDisc(p, size, QColor(30, 100, 220), QStringLiteral("i")); break;
        case Picture::Warning: DrawWarning(p, size); break;
        case Picture::Error: DrawSymbolDisc(p, size, QColor(210, 30, 30), QStringLiteral("×")); break;
        case Picture::Question: DrawSymbolDisc(p, size, QColor(40, 140, 60), QStringLiteral("?")); break;
        case Picture::Database: DrawDatabase(p, size); break;
        case Picture::Logo: DrawLogo(p, size); break;
        case Picture::IconSend: DrawEnvelope(p, size, QColor(250, 230, 150)); break;
        case Picture::IconLogin: DrawKey(p, size); break;
        case Picture::IconSetting: DrawGear(p, size); break;
        case Picture::IconHistory: DrawEnvelope(p, size, QColor(200, 220, 250)); break;
    }
    return pixmap;
}

}  // namespace ui
