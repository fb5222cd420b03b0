// The logo banner's title: whole, inside its rectangle, with any installed
// Japanese Gothic font and at every banner height.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <algorithm>

#include "ui/Fonts.h"
#include "ui/Pictures.h"

namespace {

// Banner heights in pixels. At 0.42 of the height, cut to whole pixels, the title starts at 10,
// 13, 20, 26 and 40.
const int kHeights[] = {24, 32, 48, 64, 96};

// The width the title takes in font, measured here from the font's metrics:
// the pen's advance and the glyphs' ink, whichever reaches further.
qreal TitleWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    // The right edge of the ink is measured from the pen's start, so space before the first glyph
    // counts towards it.
    return std::max(metrics.horizontalAdvance(ui::LogoTitle()), metrics.boundingRect(ui::LogoTitle()).right());
}

QFont TitleFont(const QString& family, int height) {
    QFont font(family);
    font.setBold(true);
    // The cast cuts the fraction off: a height of 64 gives 26.88 and so 26 pixels.
    font.setPixelSize(static_cast<int>(height * 0.42));
    return font;
}

TEST(LogoTest, TheTitleShrinksToTheLargestSizeThatFitsInEveryInstalledJapaneseFont) {
    const QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
    // With an empty list the loops below would check nothing and the test would pass.
    ASSERT_FALSE(families.isEmpty()) << "scripts/setup installs a Japanese Gothic";
    for (const QString& family : families) {
        for (int height : kHeights) {
            const qreal width = ui::LogoTextRect(height).width();
            const QFont start = TitleFont(family, height);
            const QFont fitted = ui::FitToWidth(start, ui::LogoTitle(), width);
            const std::string what = family.toStdString() + " at " + std::to_string(height);
            EXPECT_LE(TitleWidth(fitted), width) << what;
            // Equal sizes are allowed: a title that already fits keeps its size, and none is
            // enlarged.
            EXPECT_LE(fitted.pixelSize(), start.pixelSize()) << what;
            EXPECT_EQ(fitted.family(), start.family()) << what;
            EXPECT_TRUE(fitted.bold()) << what;
            // When the title was shrunk, one pixel more must be too wide, which makes the fitted
            // size the largest that fits. An unshrunk title is bounded by its start size instead.
            if (fitted.pixelSize() < start.pixelSize()) {
                QFont larger = fitted;
                larger.setPixelSize(fitted.pixelSize() + 1);
                EXPECT_GT(TitleWidth(larger), width) << what << ": shrunk further than needed";
            }
        }
    }
}

TEST(LogoTest, TheBannersFontFitsItsRectangle) {
    for (int height : kHeights) {
        const QFont font = ui::LogoFont(height);
        EXPECT_LE(TitleWidth(font), ui::LogoTextRect(height).width()) << height;
        // If the font lacked the character, the width above would be that of a substitute glyph.
        EXPECT_TRUE(QFontMetricsF(font).inFont(ui::LogoTitle().front())) << font.family().toStdString();
    }
}

// The title is the only white on the banner right of the envelope.
bool WhiteText(QRgb p) { return qAlpha(p) == 255 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

TEST(LogoTest, TheDrawnTitleEndsInsideTheBanner) {
    for (int height : kHeights) {
        const QImage banner = ui::DrawPicture(ui::Picture::Logo, height).toImage();
        // The banner is four times as wide as high, 96 by 24 at the smallest. A failed size stops
        // the test before pixels are read.
        ASSERT_EQ(banner.size(), QSize(height * 4, height));
        const QRectF text = ui::LogoTextRect(height);
        // Stays -1 when no white pixel is found, and the lower limit below then fails.
        int rightmost = -1;
        // Starts at the text area because the envelope to its left may hold white too. Columns run
        // from left to right, so the last hit is the rightmost.
        for (int x = static_cast<int>(text.left()); x < banner.width(); ++x)
            for (int y = 0; y < banner.height(); ++y)
                if (WhiteText(banner.pixel(x, y))) rightmost = x;
        EXPECT_LT(rightmost, text.right()) << height << ": the last character is cut at the banner's edge";
        // For a text area from 30 to 90 the last white pixel must lie beyond 66.
        EXPECT_GT(rightmost, text.left() + text.width() * 0.6) << height << ": the title is drawn, not shrunk away";
    }
}

}  // namespace
