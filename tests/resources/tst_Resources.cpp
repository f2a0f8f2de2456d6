// The built-in resources: gear frames and arrow glyphs; the "Ruby Graphite" style.

#include "Application.h"
#include "FV57ControlFormU.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Frames are numbered from 1 to this count in their resource paths, and the first test also checks
// that no frame follows the last.
constexpr int frameCount = 30;

// n is not range-checked, so 0 or frameCount + 1 gives a path that need not exist.
QString framePath(int n) { return QStringLiteral(":/rcdata/PNGIMAGE_%1").arg(n); }

QByteArray readResource(const QString& path)
{
    QFile file(path);
    // An unreadable resource gives an empty array, so the signature checks at the start of each
    // test fail before any header offset is read.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// These read four or two bytes at offset at with no bounds check, so callers check the file's
// leading signature first. PNG headers are big-endian and BMP headers little-endian.
quint32 bigEndian32(const QByteArray& bytes, int at) { return qFromBigEndian<quint32>(bytes.constData() + at); }
quint32 littleEndian32(const QByteArray& bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 littleEndian16(const QByteArray& bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

// Mean absolute difference per channel of two equally sized images.
double meanDifference(const QImage& a, const QImage& b)
{
    // Both images are converted to RGBA8888 so that every pixel is four bytes in the same order,
    // whatever the source format. Only x's size drives the loops, so b must be at least as large.
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    // For a 164 × 181 frame the sum is at most 164 × 181 × 4 × 255 = 30,277,680.
    qint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        // Each row is read for width × 4 bytes, so any scan-line padding is skipped.
        for (int i = 0; i < x.width() * 4; ++i)
            sum += std::abs(p[i] - q[i]);
    }
    // The result is 0 for identical images and 255 when every byte differs by the full range.
    return double(sum) / (x.width() * x.height() * 4);
}

// Average colour of the opaque pixels in rect.
QColor meanOpaqueColour(const QImage& image, const QRect& rect)
{
    qint64 r = 0, g = 0, b = 0, count = 0;
    // QRect's right() and bottom() are inclusive, hence <=. QRect(0, 0, 82, 90) covers columns
    // 0..81 and rows 0..89.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only fully opaque pixels count, so the transparent background and partly transparent
            // edges do not pull the mean towards any colour.
            if (c.alpha() == 255) {
                r += c.red();
                g += c.green();
                b += c.blue();
                ++count;
            }
        }
    // If no pixel is opaque, the result is an invalid QColor, which the gear test checks for.
    return count ? QColor(int(r / count), int(g / count), int(b / count)) : QColor();
}

int colourDistance(const QColor& a, const QColor& b)
{
    // This is the sum of the per-channel differences, from 0 to 765. Alpha is ignored.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

}  // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void framesAreRgbaPngsOfTheRightSize();
    void framesTurnOneEvenStepEachIncludingTheWrap();
    void framesShowGreyGearUpperLeftAndRedGearLowerRight();
    void glyphsAre24BitBitmaps_data();
    void glyphsAre24BitBitmaps();
    void glyphRows_data();
    void glyphRows();
    void rubyGraphiteIsAStyleOfQtsFactory();
    void rubyGraphiteHighlightsHoveredDigits();
    void warningFlagsStayRedInEveryLook_data();
    void warningFlagsStayRedInEveryLook();

private:
    // This is captured when the test object is built, before any test applies Ruby Graphite, so
    // each test can put back the look it started with.
    const QString defaultStyle = QApplication::style()->name();
};

void TestResources::framesAreRgbaPngsOfTheRightSize()
{
    for (int n = 1; n <= frameCount; ++n) {
        const QByteArray png = readResource(framePath(n));
        // The frame's path is the failure message, so a failure names the frame.
        QVERIFY2(png.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(framePath(n)));
        // IHDR: width, height, bit depth 8, colour type 6 (RGBA).
        QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
        // IHDR data starts at offset 16, after the 8-byte signature, the 4-byte chunk length and
        // the 4-byte chunk type. Width is at 16, height at 20, bit depth at 24 and colour type at
        // 25.
        QCOMPARE(bigEndian32(png, 16), 164u);
        QCOMPARE(bigEndian32(png, 20), 181u);
        QCOMPARE(int(png[24]), 8);
        QCOMPARE(int(png[25]), 6);

        const QImage frame = QImage::fromData(png);
        QCOMPARE(frame.size(), QSize(164, 181));
        QVERIFY(frame.hasAlphaChannel());
        // Opposite corners must be fully transparent, so the gears sit on a clear background.
        QCOMPARE(frame.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(frame.pixelColor(163, 180).alpha(), 0);
    }
    QVERIFY(!QFile::exists(framePath(frameCount + 1)));
}

void TestResources::framesTurnOneEvenStepEachIncludingTheWrap()
{
    QList<QImage> frames;
    for (int n = 1; n <= frameCount; ++n)
        frames << QImage(framePath(n));
    QList<double> steps;
    for (int i = 0; i < frameCount; ++i)
        steps << meanDifference(frames[i], frames[(i + 1) % frameCount]);

    // The list is never empty, so both iterators can be dereferenced.
    const auto [smallest, largest] = std::minmax_element(steps.cbegin(), steps.cend());
    // A step of zero would mean two identical frames in a row.
    QVERIFY2(*smallest > 0.5, qPrintable(QString::number(*smallest)));
    // The step from the last frame back to the first is no bigger a jump than any other.
    QVERIFY2(*largest < 1.3 * *smallest, qPrintable(QStringLiteral("%1 .. %2").arg(*smallest).arg(*largest)));
    // A quarter cycle on, the picture has moved well beyond one step.
    QVERIFY(meanDifference(frames[0], frames[frameCount / 4]) > 2 * *largest);
}

void TestResources::framesShowGreyGearUpperLeftAndRedGearLowerRight()
{
    const QImage frame(framePath(1));
    // The upper-left box is half the width (82 of 164) and about half the height. The lower-right
    // box ends exactly on the last pixel, column 163 and row 180.
    const QColor upperLeft = meanOpaqueColour(frame, QRect(0, 0, 82, 90));
    const QColor lowerRight = meanOpaqueColour(frame, QRect(110, 130, 54, 51));
    QVERIFY(upperLeft.isValid() && lowerRight.isValid());
    // Grey means the channels lie within 25 of each other.
    QVERIFY2(std::abs(upperLeft.red() - upperLeft.blue()) < 25 && std::abs(upperLeft.red() - upperLeft.green()) < 25,
             qPrintable(upperLeft.name()));
    // Red means the red channel is more than twice each of the others.
    QVERIFY2(lowerRight.red() > 2 * lowerRight.green() && lowerRight.red() > 2 * lowerRight.blue(),
             qPrintable(lowerRight.name()));
}

void TestResources::glyphsAre24BitBitmaps_data()
{
    QTest::addColumn<QString>("path");
    // Each row runs glyphsAre24BitBitmaps once with its path.
    QTest::newRow("up") << ":/glyphs/ArrowUp.bmp";
    QTest::newRow("down") << ":/glyphs/ArrowDown.bmp";
}

void TestResources::glyphsAre24BitBitmaps()
{
    QFETCH(QString, path);
    const QByteArray bmp = readResource(path);
    QVERIFY(bmp.startsWith("BM"));
    // These are BITMAPINFOHEADER offsets: width at 18, height at 22, bits per pixel at 28 and
    // compression at 30. A positive height means the rows are stored bottom-up.
    QCOMPARE(littleEndian32(bmp, 18), 13u);  // width
    QCOMPARE(littleEndian32(bmp, 22), 8u);   // height, bottom-up
    QCOMPARE(littleEndian16(bmp, 28), quint16(24));
    QCOMPARE(littleEndian32(bmp, 30), 0u);  // uncompressed

    const QImage glyph = QImage::fromData(bmp);
    // QImage presents rows top-down, so y = 7 is the bottom row.
    QCOMPARE(glyph.size(), QSize(13, 8));
    // The buttons take the bottom-left pixel as the transparent colour.
    QCOMPARE(glyph.pixelColor(0, 7), QColor(255, 0, 0));
}

void TestResources::glyphRows_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("width");  // black pixels, centred on column 6 (the seventh)

    const QString up = QStringLiteral(":/glyphs/ArrowUp.bmp");
    const QString down = QStringLiteral(":/glyphs/ArrowDown.bmp");
    // In each glyph, rows 0 and 7 are a border of pure red.
    QTest::newRow("up, first row all red") << up << 0 << 0;
    QTest::newRow("up, tip") << up << 1 << 1;
    QTest::newRow("up, row 4") << up << 4 << 7;
    QTest::newRow("up, base") << up << 6 << 11;
    QTest::newRow("up, last row all red") << up << 7 << 0;
    QTest::newRow("down, first row all red") << down << 0 << 0;
    QTest::newRow("down, base") << down << 1 << 11;
    QTest::newRow("down, row 3") << down << 3 << 7;
    QTest::newRow("down, tip") << down << 6 << 1;
    QTest::newRow("down, last row all red") << down << 7 << 0;
}

void TestResources::glyphRows()
{
    QFETCH(QString, path);
    QFETCH(int, row);
    QFETCH(int, width);
    const QImage glyph(path);
    QVERIFY(!glyph.isNull());
    for (int column = 0; column < 13; ++column) {
        // For example, width 1 gives column 6 only, since 0 < 1. Width 7 gives columns 3..9, since
        // 3 × 2 = 6 < 7. Width 11 gives columns 1..11. Width 0 gives no black at all.
        const bool black = std::abs(column - 6) * 2 < width;
        QCOMPARE(glyph.pixelColor(column, row), black ? QColor(0, 0, 0) : QColor(255, 0, 0));
    }
}

void TestResources::rubyGraphiteIsAStyleOfQtsFactory()
{
    QVERIFY(QStyleFactory::keys().contains(QStringLiteral("Ruby Graphite")));
    // -style matches names as Qt does, whatever their case.
    std::unique_ptr<QStyle> style(QStyleFactory::create(QStringLiteral("ruby graphite")));
    // create returns null for an unknown key. The unique_ptr owns and deletes the style.
    QVERIFY(style);
    const QPalette palette = style->standardPalette();
    QCOMPARE(palette.color(QPalette::Button), QColor(0x3a, 0x3e, 0x45));
    QCOMPARE(palette.color(QPalette::Mid), QColor(0xa8, 0x32, 0x4a));

    // ApplyVisualStyle also sets the application palette, which the Window colour check reads
    // back.
    QVERIFY(ApplyVisualStyle(QStringLiteral("Ruby Graphite")));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(0x25, 0x27, 0x2b));

    // Tooltips too, where the platform gives them light colours of their own (Windows).
    const QPalette platformTips = QToolTip::palette();
    // This sets a white ToolTipBase before the tip is shown. The check on the tip's palette then
    // proves the style's colour wins over it.
    QPalette light;
    light.setColor(QPalette::ToolTipBase, Qt::white);
    QToolTip::setPalette(light);
    QWidget anchor;
    // The anchor is shown so that showText has a visible widget to attach the tip to.
    anchor.show();
    QToolTip::showText(QPoint(20, 20), QStringLiteral("tip"), &anchor);
    QWidget* tip = nullptr;
    // The tip label is found by its class name among the top-level widgets. If there are several,
    // the last match is used.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel"))
            tip = widget;
    QVERIFY(tip);
    QCOMPARE(tip->palette().color(QPalette::ToolTipBase), QColor(0x1e, 0x20, 0x23));
    QToolTip::hideText();
    // The tooltip palette and the application style are put back so that later tests start from
    // the default look.
    QToolTip::setPalette(platformTips);
    QApplication::setStyle(defaultStyle);
}

// A digit is a boxed label that fills itself; under the mouse the panel fills
// it with the palette's Mid, and its edge and text light up with it.
void TestResources::rubyGraphiteHighlightsHoveredDigits()
{
    QVERIFY(ApplyVisualStyle(QStringLiteral("Ruby Graphite")));
    QLabel digit(QStringLiteral("8"));
    digit.setFrameStyle(QFrame::Box | QFrame::Plain);
    digit.setAutoFillBackground(true);
    digit.setAlignment(Qt::AlignCenter);
    QFont large = digit.font();
    large.setPixelSize(40);
    digit.setFont(large);
    // At this 28 × 49 size, pixel (3, 3) is inside the box edge and pixel (0, 20) is on it.
    digit.resize(28, 49);
    // The lambda copies the application's colour for role into the label's Window role and renders
    // the label. With autoFillBackground, Window is the colour of the fill.
    const auto fill = [&](QPalette::ColorRole role) {
        QPalette palette = digit.palette();
        palette.setColor(QPalette::Window, QApplication::palette().color(role));
        digit.setPalette(palette);
        return digit.grab().toImage();
    };
    // The lambda returns the greatest grey level of any pixel, from 0 to 255.
    const auto lightest = [](const QImage& image) {
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, qGray(image.pixel(x, y)));
        return best;
    };
    const QImage normal = fill(QPalette::Button);
    const QImage hovered = fill(QPalette::Mid);
    // The default style is restored before the checks, so a failing QCOMPARE, which returns early,
    // cannot leave Ruby Graphite on for the next test.
    QApplication::setStyle(defaultStyle);

    QVERIFY2(colourDistance(normal.pixelColor(3, 3), hovered.pixelColor(3, 3)) > 120,
             qPrintable(normal.pixelColor(3, 3).name() + " vs " + hovered.pixelColor(3, 3).name()));
    QCOMPARE(normal.pixelColor(0, 20), QColor(0x5a, 0x5f, 0x69));
    QCOMPARE(hovered.pixelColor(0, 20), QColor(0xff, 0x80, 0x95));
    // Under hover some pixel, the edge or the text, reaches pure white. The normal rendering never
    // does.
    QCOMPARE(lightest(hovered), 255);
    QVERIFY(lightest(normal) < 255);
}

void TestResources::warningFlagsStayRedInEveryLook_data()
{
    QTest::addColumn<bool>("rubyGraphite");
    QTest::newRow("default look") << false;
    QTest::newRow("Ruby Graphite") << true;
}

void TestResources::warningFlagsStayRedInEveryLook()
{
    QFETCH(bool, rubyGraphite);
    if (rubyGraphite)
        QVERIFY(ApplyVisualStyle(QStringLiteral("Ruby Graphite")));
    // The panel is built after the style is applied, so it picks up the look under test.
    TFV57ControlForm panel;
    auto* flag = panel.findChild<QLabel*>(QStringLiteral("pnlWARN_OOC"));
    QVERIFY(flag);
    flag->show();
    const QImage face = flag->grab().toImage();
    // The style is restored before comparing, for the same reason as in the hover test.
    QApplication::setStyle(defaultStyle);
    QCOMPARE(face.pixelColor(3, 3), QColor(255, 0, 0));
    QCOMPARE(flag->palette().color(flag->foregroundRole()), QColor(255, 255, 255));
    // The raised bevel: lighter red above, darker red below.
    QCOMPARE(face.pixelColor(20, 0), QColor(255, 128, 128));
    // The bottom row is the darker side of the bevel.
    QCOMPARE(face.pixelColor(20, face.height() - 1), QColor(153, 0, 0));
}

QTEST_MAIN(TestResources)
#include "tst_Resources.moc"
