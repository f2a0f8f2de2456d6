/*
 * Drives the stimulator panel as an operator and a device would, and checks what it shows and the
 * records it writes back. Most cases build a TPanelFixture, feed current-state reports through
 * Apply, click or choose controls, then read the settings and poll records and the fixture's
 * change counter. init runs before each case: it sets US English formatting and routes messages of
 * the "pellix.debugoutput" category into debugOutput. cleanup undoes that, clears logging filter
 * rules and restores the starting style, so cases can run in any order without leaking locale,
 * handler, rules or look.
 */
#include "PanelFixture.h"

#include "Application.h"
#include "FGenericDeviceInftU.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace PanelTest;
using Panels::Tag;
using namespace StimulatorRecord;

namespace {

// What the debug output channel received.
QStringList debugOutput;
// Set by init to the handler that was active before; CaptureDebugOutput passes every other message
// on to it, so init must install before any message is logged.
QtMessageHandler previousHandler = nullptr;

void CaptureDebugOutput(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // context.category is tested first because it can be null; only messages of exactly this
    // category are kept.
    if (context.category && QByteArray(context.category) == "pellix.debugoutput")
        debugOutput << message;
    else
        previousHandler(type, context, message);
}

// The colour the digit shows a little inside its border.
QColor FaceColour(QWidget *digit)
{
    // grab() renders the widget as it now looks, so the colour follows style sheets, the active
    // style and the hover state.
    return digit->grab().toImage().pixelColor(3, 3);
}

} // namespace

// Slots run in the order declared, each one framed by init and cleanup; a slot ending in _data
// supplies the rows for the slot of the same name.
class TestV57ControlForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutAtStart();
    void focusOrder();
    void arrowGlyphs();

    void digitRows_data();
    void digitRows();
    void debugChannelOffByDefault();
    void limitGroup_data();
    void limitGroup();
    void limitPlaceholderKeepsCaption();
    void setResetToggles_data();
    void setResetToggles();

    void selectionFollowsClicksOnEditableDigits();
    void reportKeepsSelection();
    void hoverHighlightsEditableDigits_data();
    void hoverHighlightsEditableDigits();

    void stepButtons_data();
    void stepButtons();

    void comboCodesFromReports_data();
    void comboCodesFromReports();
    void modeUnnamedUntilOperatorChooses();
    void operatorSourceLeavesZeroToDevice();
    void reportDuringOpenPolarityList_data();
    void reportDuringOpenPolarityList();
    void outputAndBeepFromReports_data();
    void outputAndBeepFromReports();
    void operatorInputsRaiseOneChange_data();
    void operatorInputsRaiseOneChange();
    void oneShotRequests_data();
    void oneShotRequests();
    void settingsAndPollRecords();
    void limitButtonWritesOnlyTheLimit();
    void unappliedReportFillsTheFieldsBeside();
    void demandArrowsOffWhileTheInputGivesIt();

    void warningFlags_data();
    void warningFlags();
    void warningHoldAndRestart();

private:
    // Captured when the test object is built, before any case changes the style, so cleanup has
    // the look to return to.
    const QString defaultStyle = QApplication::style()->name();
};

void TestV57ControlForm::init()
{
    // Set per case because limitGroup changes the default locale; without this a later case would
    // format the scale text with a decimal comma.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    debugOutput.clear();
    previousHandler = qInstallMessageHandler(CaptureDebugOutput);
}

void TestV57ControlForm::cleanup()
{
    qInstallMessageHandler(previousHandler);
    // Drops the debug-enabling rule that digitRows and stepButtons set, so the next case sees the
    // channel as it is by default.
    QLoggingCategory::setFilterRules(QString());
    // Back to the default look after a case in Ruby Graphite.
    if (QApplication::style()->name() != defaultStyle)
        QApplication::setStyle(defaultStyle);
}

void TestV57ControlForm::layoutAtStart()
{
    // A bare panel, with no report and no OnCreate, so this is the layout before any device has
    // answered.
    TFV57ControlForm panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The panel has a fixed pixel size and placement; a layout change will show up here first.
    QCOMPARE(panel.size(), QSize(468, 367));
    QCOMPARE(panel.findChild<QWidget *>("pnlVerContr")->x(), 342);
    for (const QStringList &row : {DemandDigits, WidthDigits, RecoveryDigits, DwellDigits}) {
        for (const QString &digit : row)
            QCOMPARE(panel.findChild<QLabel *>(digit)->text(), QStringLiteral("0"));
    }
    QCOMPARE(panel.findChild<QLabel *>("Panel11")->text(), QStringLiteral("."));
    // Before any report the limit group holds a placeholder, and lbScale still shows its object
    // name as text.
    QCOMPARE(panel.findChild<QLabel *>("lbLimit")->text(), QStringLiteral("9999"));
    QCOMPARE(panel.findChild<QLabel *>("lbScale")->text(), QStringLiteral("lbScale"));
    QCOMPARE(panel.findChild<QPushButton *>("btnSETLIMIT")->text(), QStringLiteral("Set"));
    // Twenty arrow buttons exist, and every one stays hidden until an editable digit is selected.
    QCOMPARE(panel.findChildren<QToolButton *>().size(), 20);
    for (const QToolButton *arrow : panel.findChildren<QToolButton *>())
        QVERIFY2(arrow->isHidden(), qPrintable(arrow->objectName()));
    for (const char *flag : {"pnlWARN_OOC", "pnlWARN_TF", "pnlWARN_OE", "pnlWARN_FAULT"})
        QVERIFY(panel.findChild<QLabel *>(flag)->isHidden());
    // Mode starts unnamed at index -1, while polarity and source already show an item.
    QCOMPARE(panel.findChild<QComboBox *>("cbMODE")->currentIndex(), -1);
    QCOMPARE(panel.findChild<QComboBox *>("cbPOLARITY")->currentText(), QStringLiteral("Positive"));
    QCOMPARE(panel.findChild<QComboBox *>("cbSOURCE")->currentText(), QStringLiteral("Internal"));
    QVERIFY(panel.findChild<QRadioButton *>("rgOutput_Disabled")->isChecked());
    QVERIFY(panel.findChild<QCheckBox *>("cbBUZZER")->isChecked());
    QVERIFY(!panel.findChild<QPushButton *>("btnZero")->isEnabled());
    const auto *timer = panel.findChild<QTimer *>("tmrWARN");
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    // 20 ms per tick; warningHoldAndRestart counts 25 ticks to a flag going out.
    QCOMPARE(timer->intervalAsDuration(), std::chrono::milliseconds(20));
    QCOMPARE(panel.findChild<QLabel *>("pnlDEMAND4")->font().pixelSize(), 40);
    QCOMPARE(panel.findChild<QLabel *>("pnlWIDTH2")->font().pixelSize(), 21);
}

void TestV57ControlForm::focusOrder()
{
    // An immediately invoked lambda builds the starting report in place, so the fixture is
    // constructed once with External as its source.
    TPanelFixture fixture([] {
        TReport report = Report();
        report.Control.Source = External; // "Zero" takes part only when enabled
        return report;
    }());
    // The window must be active before Tab presses move focus between its children.
    QApplication::setActiveWindow(fixture.panel.get());
    QVERIFY(QTest::qWaitForWindowActive(fixture.panel.get()));
    fixture.Control("cbMODE")->setFocus();
    QStringList order{QApplication::focusWidget()->objectName()};
    // Eight Tabs from cbMODE; the last name is cbMODE again, which shows the chain closes over
    // exactly eight controls.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"cbMODE", "cbPOLARITY", "cbSOURCE", "btnZero", "rgOutput_Disabled",
                                 "btnTrigger", "cbBUZZER", "btnSETLIMIT", "cbMODE"}));
    // Arrows and digits never take focus, so the Tab chain holds only the controls listed above.
    for (const QToolButton *arrow : fixture.panel->findChildren<QToolButton *>())
        QCOMPARE(arrow->focusPolicy(), Qt::NoFocus);
    for (const QLabel *digit : fixture.panel->findChildren<QLabel *>())
        QCOMPARE(digit->focusPolicy(), Qt::NoFocus);
}

void TestV57ControlForm::arrowGlyphs()
{
    TPanelFixture fixture;
    // The icon is asked for at 13 by 8, the size of the glyph drawn, so pixel positions map one to
    // one.
    const QImage up = fixture.Control<QToolButton>("btnDemandInc1")->icon().pixmap(13, 8).toImage();
    const QImage down = fixture.Control<QToolButton>("btnDwellDec2")->icon().pixmap(13, 8).toImage();
    QCOMPARE(up.size(), QSize(13, 8));
    // Red is see-through; the triangle's tip row is one black pixel wide.
    QCOMPARE(qAlpha(up.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(up.pixel(0, 7)), 0);
    // The up arrow's tip is at row 1, column 6 with the base at row 6; the down arrow mirrors it,
    // tip at row 6 and base at row 1.
    QCOMPARE(up.pixelColor(6, 1), QColor(Qt::black));
    QCOMPARE(qAlpha(up.pixel(5, 1)), 0);
    QCOMPARE(up.pixelColor(1, 6), QColor(Qt::black));
    QCOMPARE(down.pixelColor(6, 6), QColor(Qt::black));
    QCOMPARE(qAlpha(down.pixel(5, 6)), 0);
    QCOMPARE(down.pixelColor(1, 1), QColor(Qt::black));
}

void TestV57ControlForm::digitRows_data()
{
    QTest::addColumn<int>("demand");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("recovery");
    QTest::addColumn<int>("dwell");
    QTest::addColumn<QString>("demandDigits");
    QTest::addColumn<QString>("widthDigits");
    QTest::addColumn<QString>("recoveryDigits");
    QTest::addColumn<QString>("dwellDigits");
    QTest::addColumn<QString>("debugText");
    // Each row gives four reported values and the digit texts expected, left to right, plus the
    // one line expected on the debug channel.
    QTest::newRow("demand 0, duration 50, recovery 100, dwell 1")
        << 0 << 50 << 100 << 1 << "00000" << "0050" << "100" << "001" << "0050";
    QTest::newRow("demand 10000, duration 2000, recovery 10, dwell 990")
        << 10000 << 2000 << 10 << 990 << "10000" << "2000" << "010" << "990" << "2000";
    // Duration 12345 has more digits than the four on its row: the row shows "1234", while the
    // debug line and the panel state keep all of 12345.
    QTest::newRow("demand 1234, duration 12345 truncated")
        << 1234 << 12345 << 55 << 500 << "01234" << "1234" << "055" << "500" << "12345";
    // Negative values leave the digits at Report()'s 100, 200, 100 and 10, and the width line
    // still goes to the debug channel.
    QTest::newRow("negative values keep the last report")
        << -1 << -1 << -1 << -1 << "00100" << "0200" << "100" << "010" << "0200";
}

void TestV57ControlForm::digitRows()
{
    QFETCH(int, demand);
    QFETCH(int, width);
    QFETCH(int, recovery);
    QFETCH(int, dwell);
    QFETCH(QString, demandDigits);
    QFETCH(QString, widthDigits);
    QFETCH(QString, recoveryDigits);
    QFETCH(QString, dwellDigits);
    QFETCH(QString, debugText);

    TPanelFixture fixture;
    // Enabled and cleared only after the fixture exists, so the one expected line comes from this
    // Apply and not from the construction report.
    QLoggingCategory::setFilterRules(QStringLiteral("pellix.debugoutput.debug=true"));
    debugOutput.clear();
    TReport report = Report();
    report.Demand = demand;
    report.Width = width;
    report.Recovery = recovery;
    report.Dwell = dwell;
    fixture.Apply(report);

    QCOMPARE(fixture.Digits(DemandDigits), demandDigits);
    QCOMPARE(fixture.Control<QLabel>("Panel11")->text(), QStringLiteral("."));
    QCOMPARE(fixture.Digits(WidthDigits), widthDigits);
    QCOMPARE(fixture.Digits(RecoveryDigits), recoveryDigits);
    QCOMPARE(fixture.Digits(DwellDigits), dwellDigits);
    // Exactly one line per report: the duration, zero-padded to four digits, e.g. 50 gives "0050".
    QCOMPARE(debugOutput, QStringList{debugText});
    // The fields keep the whole value, whatever the row shows.
    const TV57PanelState state = fixture.panel->PanelState();
    // Only a non-negative width replaces the stored value; a negative demand leaves the 100 from
    // the construction report.
    if (width >= 0)
        QCOMPARE(state.Width, width);
    if (demand < 0)
        QCOMPARE(state.Demand, 100);
}

void TestV57ControlForm::debugChannelOffByDefault()
{
    TPanelFixture fixture;
    // No filter rule is set here, so the report's width line must not reach the handler.
    fixture.Apply(Report());
    QVERIFY(debugOutput.isEmpty());
}

void TestV57ControlForm::limitGroup_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("limitText");
    QTest::addColumn<QString>("scaleText");
    QTest::addColumn<QString>("caption");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The limit text drops the last digit, 10000 to "1000" and 505 to "50", while the scale shows
    // a tenth of the limit with one decimal, 505 to 50.5 mA. The caption is "Set" only at 10000
    // and "Reset" below.
    QTest::newRow("10000") << english << 10000 << "1000" << "10V = 1000.0mA" << "Set";
    QTest::newRow("9999") << english << 9999 << "999" << "10V = 999.9mA" << "Reset";
    QTest::newRow("505") << english << 505 << "50" << "10V = 50.5mA" << "Reset";
    QTest::newRow("0") << english << 0 << "0" << "10V = 0.0mA" << "Reset";
    // Only the scale text follows the locale's decimal separator; the limit digits stay the same.
    QTest::newRow("505, German decimal comma")
        << QLocale(QLocale::German) << 505 << "50" << "10V = 50,5mA" << "Reset";
}

void TestV57ControlForm::limitGroup()
{
    QFETCH(QLocale, locale);
    QFETCH(int, limit);
    QFETCH(QString, limitText);
    QFETCH(QString, scaleText);
    QFETCH(QString, caption);
    // Set before the fixture is built, so the construction report is already formatted in this
    // locale.
    QLocale::setDefault(locale);
    TReport report = Report();
    report.Limit = limit;
    TPanelFixture fixture(report);
    QCOMPARE(fixture.Control<QLabel>("lbLimit")->text(), limitText);
    QCOMPARE(fixture.Control<QLabel>("lbScale")->text(), scaleText);
    QVERIFY(fixture.Control("btnSETLIMIT")->isEnabled());
    QCOMPARE(fixture.Control<QPushButton>("btnSETLIMIT")->text(), caption);
}

void TestV57ControlForm::limitPlaceholderKeepsCaption()
{
    TReport report = Report();
    report.Limit = 505;
    TPanelFixture fixture(report);
    // A limit of -1 is not stored: the group shows the full-scale placeholder, the button is
    // disabled but keeps its last caption, and PanelState still holds 505.
    report.Limit = -1;
    fixture.Apply(report);
    QCOMPARE(fixture.Control<QLabel>("lbLimit")->text(), QStringLiteral("1000"));
    QCOMPARE(fixture.Control<QLabel>("lbScale")->text(), QStringLiteral("10V = 1000.0mA"));
    QVERIFY(!fixture.Control("btnSETLIMIT")->isEnabled());
    QCOMPARE(fixture.Control<QPushButton>("btnSETLIMIT")->text(), QStringLiteral("Reset"));
    QCOMPARE(fixture.panel->PanelState().Limit, 505);

    // The next real limit fills the group again and enables the button.
    report.Limit = 505;
    fixture.Apply(report);
    QCOMPARE(fixture.Control<QLabel>("lbLimit")->text(), QStringLiteral("50"));
    QVERIFY(fixture.Control("btnSETLIMIT")->isEnabled());
    QCOMPARE(fixture.Control<QPushButton>("btnSETLIMIT")->text(), QStringLiteral("Reset"));
}

void TestV57ControlForm::setResetToggles_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("demand");
    QTest::addColumn<int>("newLimit");
    // From full scale, Set writes the demand as the limit; below it, Reset writes 10000. A
    // reported 12000 lies above full scale and still counts as Set.
    QTest::newRow("Set takes the demand") << 10000 << 2500 << 2500;
    QTest::newRow("Reset goes to full scale") << 2500 << 2500 << 10000;
    QTest::newRow("Set over a reported 12000") << 12000 << 2500 << 2500;
}

void TestV57ControlForm::setResetToggles()
{
    QFETCH(int, limit);
    QFETCH(int, demand);
    QFETCH(int, newLimit);
    TReport report = Report();
    report.Limit = limit;
    report.Demand = demand;
    TPanelFixture fixture(report);
    // Read before the click, so the test can show the caption stays unchanged while the answer is
    // pending.
    const QString caption = fixture.Control<QPushButton>("btnSETLIMIT")->text();

    fixture.Click("btnSETLIMIT");
    QCOMPARE(fixture.changes, 1);
    QCOMPARE(fixture.Word(fixture.Settings(), Limit), newLimit);
    // Until the device answers, the group shows the placeholder.
    QCOMPARE(fixture.Control<QLabel>("lbLimit")->text(), QStringLiteral("1000"));
    QCOMPARE(fixture.Control<QLabel>("lbScale")->text(), QStringLiteral("10V = 1000.0mA"));
    QVERIFY(!fixture.Control("btnSETLIMIT")->isEnabled());
    QCOMPARE(fixture.Control<QPushButton>("btnSETLIMIT")->text(), caption);
    // A disabled button takes no second press.
    fixture.Click("btnSETLIMIT");
    QCOMPARE(fixture.changes, 1);
}

void TestV57ControlForm::selectionFollowsClicksOnEditableDigits()
{
    TPanelFixture fixture;
    // No digit is selected at start, so no arrows show.
    QCOMPARE(fixture.VisibleArrows(), QStringList());

    fixture.Click("pnlDEMAND3");
    QCOMPARE(fixture.VisibleArrows(), (QStringList{"btnDemandDec3", "btnDemandInc3"}));
    fixture.Click("pnlWIDTH2");
    const QStringList widthPair{"btnWidthDec2", "btnWidthInc2"};
    QCOMPARE(fixture.VisibleArrows(), widthPair);
    fixture.Click("pnlWIDTH2");
    QCOMPARE(fixture.VisibleArrows(), widthPair);

    // Clicks on digits that are not editable, on the decimal point, on the group box or on an
    // arrow leave the selection. The click on btnWidthInc2 steps the width, which is the single
    // change counted at the end.
    for (const char *elsewhere : {"pnlDEMAND5", "pnlWIDTH1", "pnlRECOVERY3", "pnlDWELL1", "Panel11",
                                  "GroupBox1", "btnWidthInc2"}) {
        fixture.Click(elsewhere);
        QVERIFY2(fixture.VisibleArrows() == widthPair, elsewhere);
    }
    // The panel's own background, between the demand row and "Output".
    QTest::mouseClick(fixture.panel.get(), Qt::LeftButton, {}, QPoint(220, 70));
    QCOMPARE(fixture.VisibleArrows(), widthPair);
    QCOMPARE(fixture.changes, 1); // only the arrow button's step
}

void TestV57ControlForm::reportKeepsSelection()
{
    TPanelFixture fixture;
    // The digit is selected before the report arrives, to show that a redraw of the row keeps both
    // the selection and its arrows.
    fixture.Click("pnlDEMAND2");
    TReport report = Report();
    report.Demand = 4321;
    fixture.Apply(report);
    QCOMPARE(fixture.Digits(DemandDigits), QStringLiteral("04321"));
    QCOMPARE(fixture.VisibleArrows(), (QStringList{"btnDemandDec2", "btnDemandInc2"}));
}

void TestV57ControlForm::hoverHighlightsEditableDigits_data()
{
    QTest::addColumn<bool>("rubyGraphite");
    QTest::newRow("default look") << false;
    QTest::newRow("Ruby Graphite") << true;
}

void TestV57ControlForm::hoverHighlightsEditableDigits()
{
    QFETCH(bool, rubyGraphite);
    // Switches the whole application's look; cleanup puts back the starting style after this row.
    if (rubyGraphite)
        QVERIFY(ApplyVisualStyle(QStringLiteral("Ruby Graphite")));
    TPanelFixture fixture;
    QWidget *demand1 = fixture.Control("pnlDEMAND1");
    QWidget *demand2 = fixture.Control("pnlDEMAND2");
    QWidget *dwell1 = fixture.Control("pnlDWELL1");
    QWidget *recovery3 = fixture.Control("pnlRECOVERY3");
    // Start with the mouse away from every digit, wherever the last test left it.
    QTest::mouseMove(fixture.panel.get(), QPoint(220, 70));
    QTRY_COMPARE(FaceColour(demand1).rgba(), FaceColour(demand2).rgba());
    const QColor face = FaceColour(demand1);
    const QColor smallFace = FaceColour(dwell1);
    QCOMPARE(FaceColour(demand2), face);
    if (!rubyGraphite)
        QCOMPARE(face.rgba(), QApplication::palette().color(QPalette::Button).rgba());

    QTest::mouseMove(demand1);
    QTRY_VERIFY(FaceColour(demand1) != face);
    const QColor hovered = FaceColour(demand1);
    QCOMPARE(hovered.rgba(), rubyGraphite ? qRgb(0xa8, 0x32, 0x4a)
                                          : QApplication::palette().color(QPalette::Mid).rgba());
    // A click leaves the highlight as it is.
    QTest::mouseClick(demand1, Qt::LeftButton);
    QCOMPARE(FaceColour(demand1), hovered);

    // The highlight moves with the pointer: the new digit takes the hover colour and the one left
    // behind returns to its idle face.
    QTest::mouseMove(demand2);
    QTRY_COMPARE(FaceColour(demand2), hovered);
    QCOMPARE(FaceColour(demand1), face);

    // pnlDWELL1 and pnlRECOVERY3 are not editable, so the pointer over them changes nothing, and
    // demand2 loses its highlight once the pointer leaves it.
    QTest::mouseMove(dwell1);
    QTRY_COMPARE(FaceColour(demand2), face);
    QCOMPARE(FaceColour(dwell1), smallFace);
    QTest::mouseMove(recovery3);
    QCOMPARE(FaceColour(recovery3), smallFace);
}

void TestV57ControlForm::stepButtons_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("digit");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("expected");
    // Each row sets one word, selects a digit, clicks its arrow and expects the stored result.
    // Demand is clamped to 0..10000, so 9995+10 gives 10000, 5-10 gives 0, and 10000+1000 stays at
    // 10000.
    QTest::newRow("demand 9995 +10") << int(Demand) << 9995 << "pnlDEMAND2" << "btnDemandInc2" << 10000;
    QTest::newRow("demand 5 -10") << int(Demand) << 5 << "pnlDEMAND2" << "btnDemandDec2" << 0;
    QTest::newRow("demand 10000 +1000") << int(Demand) << 10000 << "pnlDEMAND4" << "btnDemandInc4" << 10000;
    QTest::newRow("demand 100 +100") << int(Demand) << 100 << "pnlDEMAND3" << "btnDemandInc3" << 200;
    QTest::newRow("demand 100 -1") << int(Demand) << 100 << "pnlDEMAND1" << "btnDemandDec1" << 99;
    // Duration has 50 as its floor, so 45-10 gives 50, while 2500-10 gives 2490 and 1950+100 is
    // capped at 2000. Recovery runs from 10 to 100, so 95+10 gives 100 and 15-10 gives 10.
    QTest::newRow("duration 45 +10") << int(Width) << 45 << "pnlWIDTH2" << "btnWidthInc2" << 55;
    QTest::newRow("duration 45 -10") << int(Width) << 45 << "pnlWIDTH2" << "btnWidthDec2" << 50;
    QTest::newRow("duration 2500 -10") << int(Width) << 2500 << "pnlWIDTH2" << "btnWidthDec2" << 2490;
    QTest::newRow("duration 1950 +100") << int(Width) << 1950 << "pnlWIDTH3" << "btnWidthInc3" << 2000;
    QTest::newRow("recovery 95 +10") << int(Recovery) << 95 << "pnlRECOVERY2" << "btnRecoveryInc2" << 100;
    QTest::newRow("recovery 15 -10") << int(Recovery) << 15 << "pnlRECOVERY2" << "btnRecoveryDec2" << 10;
    QTest::newRow("recovery 50 -1") << int(Recovery) << 50 << "pnlRECOVERY1" << "btnRecoveryDec1" << 49;
    // A dwell step rounds down to a multiple of the step, with 1 as its floor and 990 as its top:
    // 1+10 gives 10, 25-10 gives 10, 15-10 and 10-10 give 1, 995-10 gives 980, and 985+10 and
    // 990+100 give 990.
    QTest::newRow("dwell 1 +10") << int(Dwell) << 1 << "pnlDWELL2" << "btnDwellInc2" << 10;
    QTest::newRow("dwell 1 +100") << int(Dwell) << 1 << "pnlDWELL3" << "btnDwellInc3" << 100;
    QTest::newRow("dwell 10 -10") << int(Dwell) << 10 << "pnlDWELL2" << "btnDwellDec2" << 1;
    QTest::newRow("dwell 15 -10") << int(Dwell) << 15 << "pnlDWELL2" << "btnDwellDec2" << 1;
    QTest::newRow("dwell 25 -10") << int(Dwell) << 25 << "pnlDWELL2" << "btnDwellDec2" << 10;
    QTest::newRow("dwell 985 +10") << int(Dwell) << 985 << "pnlDWELL2" << "btnDwellInc2" << 990;
    QTest::newRow("dwell 995 -10") << int(Dwell) << 995 << "pnlDWELL2" << "btnDwellDec2" << 980;
    QTest::newRow("dwell 990 +100") << int(Dwell) << 990 << "pnlDWELL3" << "btnDwellInc3" << 990;
    QTest::newRow("dwell 500 -100") << int(Dwell) << 500 << "pnlDWELL3" << "btnDwellDec3" << 400;
}

void TestV57ControlForm::stepButtons()
{
    QFETCH(int, word);
    QFETCH(int, value);
    QFETCH(QString, digit);
    QFETCH(QString, button);
    QFETCH(int, expected);
    TRecord record = Record(Report());
    // The value is written into an encoded record and read back as a TReport, so any value reaches
    // the panel in the form the codec produces.
    DeviceBlock::SetWord(record.data(), word, value);
    TPanelFixture fixture(ReadReport(record.data()));
    // The debug channel is enabled only after construction, so the one width line checked below
    // comes from the step's redraw.
    QLoggingCategory::setFilterRules(QStringLiteral("pellix.debugoutput.debug=true"));

    fixture.Click(digit);
    fixture.Click(button);
    QCOMPARE(fixture.changes, 1);
    const TRecord settings = fixture.Settings();
    QCOMPARE(fixture.Word(settings, word), expected);
    // The row is redrawn from the new value; a duration redraw also goes to
    // the debug channel.
    const QString digitText = QString::number(expected);
    // The row is padded with leading zeros, so only its right end is compared; a demand of 99, for
    // example, shows "00099".
    QVERIFY2(fixture.Digits(word == Demand ? DemandDigits
                            : word == Width ? WidthDigits
                            : word == Recovery ? RecoveryDigits
                                               : DwellDigits)
                 .endsWith(digitText),
             qPrintable(digitText));
    if (word == Width)
        QCOMPARE(debugOutput, QStringList{QString::number(expected).rightJustified(4, '0')});
    // Every other setting goes out as no change: the device keeps what it has.
    for (int other : {int(ControlWord), int(Demand), int(Limit), int(Width), int(Recovery), int(Dwell)}) {
        if (other != word)
            QCOMPARE(fixture.Word(settings, other), NoChange);
    }
}

void TestV57ControlForm::comboCodesFromReports_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("item");       // shown afterwards
    QTest::addColumn<int>("recordCode"); // in the next settings record
    // The panel starts on "Bi-phasic", "Alternating" and "External".
    QTest::newRow("mode 1") << "cbMODE" << 1 << 0 << 1;
    QTest::newRow("mode 2") << "cbMODE" << 2 << 1 << 2;
    QTest::newRow("mode 0 names none") << "cbMODE" << 0 << 1 << 0;
    QTest::newRow("mode 5 names none") << "cbMODE" << 5 << 1 << 5;
    QTest::newRow("polarity 1") << "cbPOLARITY" << 1 << 0 << 1;
    QTest::newRow("polarity 2") << "cbPOLARITY" << 2 << 1 << 2;
    QTest::newRow("polarity 0 names none") << "cbPOLARITY" << 0 << 2 << 0;
    QTest::newRow("polarity 7 names none") << "cbPOLARITY" << 7 << 2 << 7;
    QTest::newRow("source 1") << "cbSOURCE" << 1 << 0 << 1;
    // Source 3 shows the External item but goes back as 2, the code of that item; the rows below
    // show that an unknown code goes back unchanged.
    QTest::newRow("source 3 is external") << "cbSOURCE" << 3 << 1 << 2;
    // Beside an asked field, the device's own code goes back as it came.
    QTest::newRow("source 0 names none") << "cbSOURCE" << 0 << 1 << 0;
    QTest::newRow("source 4 names none") << "cbSOURCE" << 4 << 1 << 4;
}

void TestV57ControlForm::comboCodesFromReports()
{
    QFETCH(QString, combo);
    QFETCH(int, code);
    QFETCH(int, item);
    QFETCH(int, recordCode);
    TReport report = Report();
    report.Control.Mode = BiPhasic;
    report.Control.Polarity = Alternating;
    report.Control.Source = External;
    TPanelFixture fixture(report);
    QVERIFY(fixture.Control("btnZero")->isEnabled());

    // Only the combo under test gets a new code; the other two keep the starting report's values.
    if (combo == "cbMODE")
        report.Control.Mode = code;
    else if (combo == "cbPOLARITY")
        report.Control.Polarity = code;
    else
        report.Control.Source = code;
    fixture.Apply(report);

    QCOMPARE(fixture.Control<QComboBox>(combo)->currentIndex(), item);
    // FieldsBesideTrigger hands the panel a Trigger, so the record carries every field without an
    // operator change; this is why changes stays 0.
    const TControlFields sent = DecodeControlWord(fixture.FieldsBesideTrigger());
    const int sentCode = combo == "cbMODE" ? sent.Mode
                         : combo == "cbPOLARITY" ? sent.Polarity
                                                 : sent.Source;
    QCOMPARE(sentCode, recordCode);
    // Zero is enabled only while the source shows External, which is item 1; the other combos
    // leave it as it is.
    QCOMPARE(fixture.Control("btnZero")->isEnabled(), combo != "cbSOURCE" || item == 1);
    QCOMPARE(fixture.changes, 0);
}

void TestV57ControlForm::modeUnnamedUntilOperatorChooses()
{
    TReport report = Report();
    report.Control.Mode = 0;
    TPanelFixture fixture(report);
    QCOMPARE(fixture.Control<QComboBox>("cbMODE")->currentIndex(), -1);
    QCOMPARE(DecodeControlWord(fixture.FieldsBesideTrigger()).Mode, 0);

    // A real mouse pick on the open list, so the panel sees an operator's choice and raises one
    // change.
    fixture.Choose("cbMODE", 1);
    QCOMPARE(fixture.Control<QComboBox>("cbMODE")->currentText(), QStringLiteral("Bi-phasic"));
    QCOMPARE(fixture.changes, 1);
    QCOMPARE(DecodeControlWord(fixture.ControlWord()).Mode, int(BiPhasic));
}

void TestV57ControlForm::operatorSourceLeavesZeroToDevice()
{
    TPanelFixture fixture;
    // The operator's choice goes out at once, but Zero stays disabled until a report confirms
    // External.
    fixture.Choose("cbSOURCE", 1);
    QCOMPARE(fixture.changes, 1);
    QCOMPARE(DecodeControlWord(fixture.ControlWord()).Source, int(External));
    QVERIFY(!fixture.Control("btnZero")->isEnabled());

    TReport report = Report();
    report.Control.Source = External;
    fixture.Apply(report);
    QVERIFY(fixture.Control("btnZero")->isEnabled());
}

void TestV57ControlForm::reportDuringOpenPolarityList_data()
{
    QTest::addColumn<bool>("closeByClickElsewhere");
    QTest::newRow("closed by Escape") << false;
    QTest::newRow("closed by a click elsewhere") << true;
}

void TestV57ControlForm::reportDuringOpenPolarityList()
{
    QFETCH(bool, closeByClickElsewhere);
    TPanelFixture fixture;
    auto *polarity = fixture.Control<QComboBox>("cbPOLARITY");
    QTest::mouseClick(polarity, Qt::LeftButton);
    // The popup window that holds the list, used below for its visibility and for the closing
    // click.
    QWidget *list = polarity->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(list));
    // Tag reads 1 while the polarity list is open and 0 once it has closed.
    QCOMPARE(Tag(polarity), 1);

    TReport report = Report();
    report.Demand = 555;
    report.Control.Mode = BiPhasic;
    report.Control.Polarity = Alternating;
    // While the list is open, demand and mode follow the report, but polarity stays on item 0
    // (Positive).
    fixture.Apply(report);
    QCOMPARE(fixture.Digits(DemandDigits), QStringLiteral("00555"));
    QCOMPARE(fixture.Control<QComboBox>("cbMODE")->currentIndex(), 1);
    QCOMPARE(polarity->currentIndex(), 0);
    // Not asked for: a record beside it would carry the device's polarity.
    QCOMPARE(fixture.ControlWord(), uint32_t(NoChange));

    // An open list ignores a release until a double-click interval has passed, so the test waits
    // before the closing click or key.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // An open list grabs the pointer: a click elsewhere reaches the list,
    // at a place outside it.
    const QPoint background = fixture.panel->mapToGlobal(QPoint(220, 70));
    // The background point is mapped into the list's coordinates, because a click there goes to
    // the list and lands outside it.
    if (closeByClickElsewhere)
        QTest::mouseClick(list, Qt::LeftButton, {}, list->mapFromGlobal(background));
    else
        QTest::keyClick(polarity->view(), Qt::Key_Escape);
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(Tag(polarity), 0);
    QCOMPARE(fixture.changes, 0);

    // The same report after closing moves polarity to item 2 (Alternating), and a record with the
    // other fields carries Alternating.
    fixture.Apply(report);
    QCOMPARE(polarity->currentIndex(), 2);
    QCOMPARE(DecodeControlWord(fixture.FieldsBesideTrigger()).Polarity, int(Alternating));
}

void TestV57ControlForm::outputAndBeepFromReports_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("beeperOff");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("beep");
    // Any non-zero Output shows Enabled and any non-zero BeeperOff turns the beep off; in the
    // record the panel writes them as 1 under mask 0x3 and as 0x8000 under mask 0x18000, whatever
    // the reported code.
    QTest::newRow("output 0, beep 0") << 0 << 0 << false << true;
    QTest::newRow("output 1, beep 1") << 1 << 1 << true << false;
    QTest::newRow("output 2, beep 2") << 2 << 2 << true << false;
    QTest::newRow("output 3, beep 3") << 3 << 3 << true << false;
}

void TestV57ControlForm::outputAndBeepFromReports()
{
    QFETCH(int, output);
    QFETCH(int, beeperOff);
    QFETCH(bool, enabled);
    QFETCH(bool, beep);
    // Start from the opposite, so that each report really moves the controls.
    TReport report = Report();
    report.Control.Output = enabled ? 0 : 1;
    report.Control.BeeperOff = beep ? 1 : 0;
    TPanelFixture fixture(report);

    report.Control.Output = output;
    report.Control.BeeperOff = beeperOff;
    fixture.Apply(report);
    QCOMPARE(fixture.Control<QRadioButton>("rgOutput_Enabled")->isChecked(), enabled);
    QCOMPARE(fixture.Control<QRadioButton>("rgOutput_Disabled")->isChecked(), !enabled);
    QCOMPARE(fixture.Control<QCheckBox>("cbBUZZER")->isChecked(), beep);
    QCOMPARE(fixture.changes, 0);
    const uint32_t word = fixture.FieldsBesideTrigger();
    QCOMPARE(word & 0x3u, enabled ? 1u : 0u);
    QCOMPARE(word & 0x18000u, beep ? 0u : 0x8000u);
}

void TestV57ControlForm::operatorInputsRaiseOneChange_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("bits");
    QTest::newRow("Enabled") << "rgOutput_Enabled" << 0x3u << 0x1u;
    QTest::newRow("Disabled again") << "rgOutput_Disabled" << 0x3u << 0x0u;
    QTest::newRow("beep off") << "cbBUZZER" << 0x18000u << 0x8000u;
}

void TestV57ControlForm::operatorInputsRaiseOneChange()
{
    QFETCH(QString, control);
    QFETCH(uint, mask);
    QFETCH(uint, bits);
    TPanelFixture fixture;
    // The Disabled row first enables the output, so that its own click is a real change, and then
    // clears the counter.
    if (control == "rgOutput_Disabled") {
        fixture.Click("rgOutput_Enabled");
        fixture.changes = 0;
    }
    fixture.Click(control);
    QCOMPARE(fixture.changes, 1);
    QCOMPARE(fixture.ControlWord() & mask, bits);
    // The same control again reports the device's state without echoing it.
    TReport report = Report();
    report.Control.Output = 1;
    report.Control.BeeperOff = 0;
    fixture.Apply(report);
    QCOMPARE(fixture.changes, 1);
}

void TestV57ControlForm::oneShotRequests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<uint>("bit");
    QTest::newRow("Trigger") << "btnTrigger" << 0x2000u;
    QTest::newRow("Zero") << "btnZero" << 0x800u;
}

void TestV57ControlForm::oneShotRequests()
{
    QFETCH(QString, button);
    QFETCH(uint, bit);
    TReport report = Report();
    report.Control.Source = External;
    TPanelFixture fixture(report);
    // With nothing asked, the control word is NoChange.
    QCOMPARE(fixture.ControlWord(), uint32_t(NoChange));

    fixture.Click(button);
    QCOMPARE(fixture.changes, 1);
    // A poll neither carries nor consumes the request.
    const TRecord poll = fixture.Poll();
    // A poll leaves ControlWord through Dwell at NoChange even while a request is pending.
    for (int word = ControlWord; word <= Dwell; ++word)
        QCOMPARE(fixture.Word(poll, word), NoChange);
    // Beside it the fields as reported; then the request is spent.
    QCOMPARE(fixture.ControlWord(), bit | 0x224u);
    QCOMPARE(fixture.ControlWord(), uint32_t(NoChange));
}

void TestV57ControlForm::settingsAndPollRecords()
{
    TReport report = Report();
    report.CPulse = 9;
    TPanelFixture fixture(report);

    // Nothing asked: the settings record asks for no change, like a poll.
    const TRecord unasked = fixture.Settings();
    // With nothing asked, a settings record and a poll are byte for byte the same.
    QCOMPARE(unasked, fixture.Poll());
    QCOMPARE(fixture.Word(unasked, DeviceID), TestDeviceID);
    for (int word = ControlWord; word <= Dwell; ++word)
        QCOMPARE(fixture.Word(unasked, word), NoChange);
    // Words 1, 2 and 9 to 12 keep the 0xAB fill, so the panel writes only DeviceID and the words
    // ControlWord through Dwell.
    for (int word : {1, 2, 9, 10, 11, 12})
        QCOMPARE(uint32_t(fixture.Word(unasked, word)), 0xABABABABu);

    // Everything asked: every word carries the panel's value.
    TV57SettingsChange change;
    change.Demand = 1234;
    change.Width = 300;
    change.Recovery = 50;
    change.Dwell = 20;
    change.ModeItem = 1;
    change.PolarityItem = 2;
    change.SourceItem = 0;
    change.OutputEnabled = true;
    change.BeepOn = true;
    // ApplySettings asks for every field; ApplyLimit(true) takes the new demand as the limit,
    // which is why Limit reads 1234.
    fixture.panel->ApplySettings(change);
    fixture.panel->ApplyLimit(true);
    const TRecord settings = fixture.Settings();
    QCOMPARE(fixture.Word(settings, DeviceID), TestDeviceID);
    // The control word built from the items, output and beep set above, checked as a whole.
    QCOMPARE(uint32_t(fixture.Word(settings, ControlWord)), 0x169u);
    QCOMPARE(fixture.Word(settings, Demand), 1234);
    QCOMPARE(fixture.Word(settings, Limit), 1234);
    QCOMPARE(fixture.Word(settings, Width), 300);
    QCOMPARE(fixture.Word(settings, Recovery), 50);
    QCOMPARE(fixture.Word(settings, Dwell), 20);
    for (int word : {1, 2, 9, 10, 11, 12})
        QCOMPARE(uint32_t(fixture.Word(settings, word)), 0xABABABABu);

    // A report ends what was asked: the device has it now.
    fixture.Apply(report);
    QCOMPARE(fixture.Settings(), fixture.Poll());
}

void TestV57ControlForm::limitButtonWritesOnlyTheLimit()
{
    TReport report = Report();
    report.Demand = 200;
    TPanelFixture fixture(report);
    fixture.Click("btnSETLIMIT");
    const TRecord settings = fixture.Settings();
    QCOMPARE(fixture.Word(settings, Limit), 200);
    // Only the limit is asked for; every other word goes out as NoChange.
    for (int word : {int(ControlWord), int(Demand), int(Width), int(Recovery), int(Dwell)})
        QCOMPARE(fixture.Word(settings, word), NoChange);
}

// The poll block a late update replaces is not shown, but a record written
// after it carries its fields beside the asked one.
void TestV57ControlForm::unappliedReportFillsTheFieldsBeside()
{
    TReport report = Report();
    report.Control.Output = 1;
    TPanelFixture fixture(report);
    fixture.Click("cbBUZZER");

    // Meanwhile, at the instrument: output off, bi-phasic.
    report.Control.Output = 0;
    report.Control.Mode = BiPhasic;
    const TRecord unapplied = Record(report);
    // The state is kept without redrawing: the controls still show Enabled and mode item 0.
    fixture.panel->KeepUnappliedState(unapplied.data());
    QVERIFY(fixture.Control<QRadioButton>("rgOutput_Enabled")->isChecked());
    QCOMPARE(fixture.Control<QComboBox>("cbMODE")->currentIndex(), 0);

    // The buzzer click's record carries BeeperOff 1 and, beside it, Output 0 and BiPhasic from the
    // unapplied record, not from the controls.
    const TControlFields sent = DecodeControlWord(fixture.ControlWord());
    QCOMPARE(sent.BeeperOff, 1);
    QCOMPARE(sent.Output, 0);
    QCOMPARE(sent.Mode, int(BiPhasic));
}

void TestV57ControlForm::demandArrowsOffWhileTheInputGivesIt()
{
    // Returns empty if any arrow's tooltip disagrees with its state, since an enabled arrow must
    // not mention the input and a disabled one must; otherwise it returns whether all four sampled
    // arrows are enabled.
    const auto arrowsOn = [](TPanelFixture &fixture) {
        bool on = true;
        for (const char *name : {"btnDemandInc1", "btnDemandDec2", "btnDemandInc3", "btnDemandDec4"}) {
            auto *arrow = fixture.Control<QToolButton>(QLatin1String(name));
            on = on && arrow->isEnabled();
            // The tooltip says why they are off.
            if (arrow->isEnabled() == arrow->toolTip().contains(QStringLiteral("input gives the demand")))
                return std::optional<bool>();
        }
        return std::optional<bool>(on);
    };
    TReport report = Report();
    report.Control.Source = External;
    report.Demand = 5000; // the input's
    TPanelFixture fixture(report);
    QCOMPARE(arrowsOn(fixture), std::optional(false));
    // Only the demand arrows depend on the source; duration arrows stay enabled.
    QVERIFY(fixture.Control("btnWidthInc2")->isEnabled());

    // Back to Internal: the source goes out, never the input's demand.
    fixture.Choose("cbSOURCE", 0);
    const TRecord settings = fixture.Settings();
    // The record asks for Internal, while the demand word stays NoChange, so the input's 5000 is
    // never sent as a setting.
    QCOMPARE(DecodeControlWord(uint32_t(fixture.Word(settings, ControlWord))).Source, int(Internal));
    QCOMPARE(fixture.Word(settings, Demand), NoChange);
    // Still reported External until the device says otherwise.
    QCOMPARE(arrowsOn(fixture), std::optional(false));
    report.Control.Source = Internal;
    report.Demand = 20;
    fixture.Apply(report);
    // Once a report says Internal, the arrows come back.
    QCOMPARE(arrowsOn(fixture), std::optional(true));

    // The operator's choice of External turns them off at once.
    fixture.Choose("cbSOURCE", 1);
    QCOMPARE(arrowsOn(fixture), std::optional(false));
}

void TestV57ControlForm::warningFlags_data()
{
    QTest::addColumn<uint>("cpulse");
    QTest::addColumn<uint>("cooc");
    QTest::addColumn<uint>("ctoofast");
    QTest::addColumn<bool>("oocShown");
    QTest::addColumn<bool>("tooFastShown");
    // The first report held CPulse 4, COOC 5 and CTooFast 3.
    QTest::newRow("unchanged") << 4u << 5u << 3u << false << false;
    QTest::newRow("COOC up") << 6u << 6u << 3u << true << false;
    QTest::newRow("COOC down") << 6u << 4u << 3u << true << false;
    QTest::newRow("CTooFast up") << 6u << 5u << 9u << false << true;
    QTest::newRow("both") << 6u << 6u << 4u << true << true;
    QTest::newRow("no pulse counted") << 0u << 6u << 4u << false << false;
}

void TestV57ControlForm::warningFlags()
{
    QFETCH(uint, cpulse);
    QFETCH(uint, cooc);
    QFETCH(uint, ctoofast);
    QFETCH(bool, oocShown);
    QFETCH(bool, tooFastShown);
    TReport report = Report();
    report.CPulse = 4;
    report.COOC = 5;
    report.CTooFast = 3;
    TPanelFixture fixture(report);
    auto *timer = fixture.panel->findChild<QTimer *>("tmrWARN");
    // The first report only sets the baseline.
    QVERIFY(fixture.Control("pnlWARN_OOC")->isHidden());
    QVERIFY(fixture.Control("pnlWARN_TF")->isHidden());
    QVERIFY(!timer->isActive());

    report.CPulse = cpulse;
    report.COOC = cooc;
    report.CTooFast = ctoofast;
    fixture.Apply(report);
    QCOMPARE(!fixture.Control("pnlWARN_OOC")->isHidden(), oocShown);
    QCOMPARE(!fixture.Control("pnlWARN_TF")->isHidden(), tooFastShown);
    // The timer runs only while at least one flag is shown.
    QCOMPARE(timer->isActive(), oocShown || tooFastShown);
    QVERIFY(fixture.Control("pnlWARN_OE")->isHidden());
    QVERIFY(fixture.Control("pnlWARN_FAULT")->isHidden());

    // Whatever CPulse was, the report is the new baseline.
    report.CPulse = 1;
    fixture.Apply(report);
    // With no further move, a shown flag still holds 25, since no tick has run, and a flag never
    // raised holds 0.
    QCOMPARE(Tag(fixture.Control("pnlWARN_OOC")), oocShown ? 25 : 0);
    QCOMPARE(Tag(fixture.Control("pnlWARN_TF")), tooFastShown ? 25 : 0);
}

void TestV57ControlForm::warningHoldAndRestart()
{
    TReport report = Report();
    report.CPulse = 1;
    TPanelFixture fixture(report);
    QWidget *ooc = fixture.Control("pnlWARN_OOC");
    QWidget *tooFast = fixture.Control("pnlWARN_TF");
    auto *timer = fixture.panel->findChild<QTimer *>("tmrWARN");
    // The timer handler is called directly, so the counts are exact and do not depend on real
    // time.
    const auto tick = [&](int times) {
        for (int i = 0; i < times; ++i)
            fixture.panel->tmrWARNTimer(timer);
    };

    report.COOC = 1;
    fixture.Apply(report);
    // OOC is raised first; ten ticks later TF is raised. After 14 more ticks OOC has had 24 and is
    // still shown, and the next tick hides it while TF, at 15, stays.
    tick(10);
    report.CTooFast = 1;
    fixture.Apply(report);
    tick(14);
    QVERIFY(!ooc->isHidden());
    tick(1); // the 25th tick since COOC moved
    QVERIFY(ooc->isHidden());
    QVERIFY(!tooFast->isHidden());

    // A further move starts the 25 ticks again.
    report.CTooFast = 2;
    // A second move of CTooFast starts its count over: 24 ticks leave TF shown, the 25th hides it
    // and stops the timer, since no flag is left.
    fixture.Apply(report);
    tick(24);
    QVERIFY(!tooFast->isHidden());
    QVERIFY(timer->isActive());
    tick(1);
    QVERIFY(tooFast->isHidden());
    QVERIFY(!timer->isActive());
    // Ticks after the timer stops change nothing.
    tick(3);
    QVERIFY(ooc->isHidden());
    QVERIFY(tooFast->isHidden());

    // Left to the timer itself, a flag goes again.
    report.COOC = 2;
    fixture.Apply(report);
    QVERIFY(!ooc->isHidden());
    // Here the real timer runs: 25 ticks of 20 ms is about 500 ms, well inside QTRY_VERIFY's
    // default wait.
    QTRY_VERIFY(ooc->isHidden());
}

QTEST_MAIN(TestV57ControlForm)
#include "tst_V57ControlForm.moc"
