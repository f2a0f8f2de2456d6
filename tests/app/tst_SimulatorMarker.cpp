// The status bar's simulator marker on a library that is not our simulator
// (the scripted double): no marker, though the bound module is found; and the
// marker itself, made by hand, legible in both looks.
#include "Application.h"
#include "BoundLibrary.h"
#include "MainWindowFixture.h"
#include "SimulatorMarker.h"

#include <QImage>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

using namespace Fixture;

namespace {

double Luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double Contrast(QRgb a, QRgb b)
{
    const auto [dark, light] = std::minmax({Luminance(a), Luminance(b)});
    return (light + 0.05) / (dark + 0.05);
}

// The colour most pixels of the image have.
QRgb Commonest(const QImage &image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto &a, const auto &b) { return a.second < b.second; })
        ->first;
}

} // namespace

class TestSimulatorMarker : public QObject {
    Q_OBJECT

private slots:
    void init() { V57Double::Reset(); }

    void absentWithAnotherLibrary();
    void legibleInBothLooks_data();
    void legibleInBothLooks();
};

void TestSimulatorMarker::absentWithAnotherLibrary()
{
    // The lookup finds the double's own entry points, and no identity among them.
    QVERIFY(BoundLibrary::EntryPoint("PXV57_Initialise"));
    QVERIFY(!BoundLibrary::EntryPoint("PellixSim_Identity"));
    QVERIFY(!BoundLibrary::Simulator());

    auto form = StartedForm();
    QVERIFY(!TSimulatorMarker::ShowIfSimulator(*form->sbStatus));
    QVERIFY(!form->findChild<QLabel *>(QStringLiteral("lblSimulator")));
    QCOMPARE(form->sbStatus->currentMessage(), QStringLiteral("API library Initialised."));
}

void TestSimulatorMarker::legibleInBothLooks_data()
{
    QTest::addColumn<bool>("rubyGraphite");
    QTest::newRow("Ruby Graphite") << true;
    QTest::newRow("fusion") << false;
}

// WCAG AA: its text 4.5:1 against its own face, and the marker 3:1 against
// the status bar around it.
void TestSimulatorMarker::legibleInBothLooks()
{
    QFETCH(bool, rubyGraphite);
    qApp->setStyleSheet(QString());
    if (rubyGraphite) {
        QVERIFY(ApplyVisualStyle(QStringLiteral("Ruby Graphite")));
    } else {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        KeepQtStyle();
    }
    auto form = StartedForm();
    auto *marker = new TSimulatorMarker(*form->sbStatus, {QStringLiteral("Pellix stimulator simulator"),
                                                          QStringLiteral("1.0.0")});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(marker->isVisible());
    QCOMPARE(marker->text(), QStringLiteral("Simulator"));
    QVERIFY(marker->accessibleName().startsWith(QStringLiteral("Simulator")));
    QCOMPARE(form->sbStatus->currentMessage(), QStringLiteral("API library Initialised."));

    const QImage face = marker->grab().toImage();
    const QRgb faceColour = Commonest(face);
    double text = 0;
    const QRect inside = face.rect().adjusted(face.width() / 8, 2, -face.width() / 8, -2);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            text = std::max(text, Contrast(face.pixel(x, y), faceColour));
    QVERIFY2(text >= 4.5, qPrintable(QStringLiteral("text %1:1").arg(text)));

    // The bar just left of the marker, as the window shows it, and the
    // marker's edge and face.
    const QImage window = form->grab().toImage();
    const QPoint left = marker->mapTo(form.get(), QPoint(-2, marker->height() / 2));
    const QRgb barColour = window.pixel(left * window.devicePixelRatio());
    const QRgb edge = face.pixel(0, face.height() / 2);
    const double standsOut = std::max(Contrast(barColour, edge), Contrast(barColour, faceColour));
    QVERIFY2(standsOut >= 3, qPrintable(QStringLiteral("against the bar %1:1").arg(standsOut)));
}

QTEST_MAIN(TestSimulatorMarker)
#include "tst_SimulatorMarker.moc"
