#pragma once
// The client's pictures, drawn by the program itself: the message boxes'
// symbols, the main window's logo and the buttons' icons.
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>

namespace ui {

enum class Picture { Info, Warning, Error, Question, Database, Logo, IconSend, IconLogin, IconSetting, IconHistory };

QPixmap DrawPicture(Picture picture, int size);

// The logo banner of the given height: its title, the rectangle the title
// is drawn in, and the title's font, shrunk as far as the rectangle needs
// with the Japanese Gothic that is installed.
QString LogoTitle();
QRectF LogoTextRect(int size);
QFont LogoFont(int size);

}  // namespace ui
