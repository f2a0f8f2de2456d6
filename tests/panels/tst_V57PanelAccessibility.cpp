// What a screen reader finds on the stimulator panel, and the tooltips that
// carry derived figures.
#include "PanelFixture.h"

#include "V57PanelTexts.h"

#include <QAccessible>
#include <QGroupBox>
#include <QHash>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QToolTip>

using namespace PanelTest;

namespace {

QString AccessibleName(QWidget *control)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(control);
    return node ? node->text(QAccessible::Name) : QString();
}

// Every node under `node` whose name is empty, by the object it stands for.
// Plain frames are decoration (role Border) and need none.
void CollectUnnamed(QAccessibleInterface *node, QStringList &unnamed, int depth = 0)
{
    // The depth cap of 32 stops the walk if a child leads back to an ancestor. Because this is a
    // void helper, a failing QVERIFY2 returns only from this call, but the test is still marked
    // failed.
    QVERIFY2(depth < 32, "the accessibility tree loops");
    // Border nodes are skipped. A name made only of whitespace counts as missing.
    if (node->role() != QAccessible::Border && node->text(QAccessible::Name).trimmed().isEmpty()) {
        const QObject *object = node->object();
        // Each entry reads as "objectName (className)", so the failure message can point to the
        // widget. A node with no QObject behind it is listed as "?".
        unnamed << QStringLiteral("%1 (%2)").arg(object ? object->objectName() : QStringLiteral("?"),
                                                  object ? object->metaObject()->className() : "");
    }
    for (int i = 0; i < node->childCount(); ++i) {
        // A null child is skipped rather than walked.
        if (QAccessibleInterface *child = node->child(i))
            CollectUnnamed(child, unnamed, depth + 1);
    }
}

// The tooltip the control would show now.
QString ToolTipOf(QWidget *control)
{
    // The help event is sent synchronously at local (1,1), with the matching global point. If the
    // control has no tooltip of its own, the event goes on to its parents, so a label can show its
    // group's text. Hiding the tooltip afterwards keeps the next call from reading stale text.
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), control->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(control, &help);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

} // namespace

// Each private slot runs as its own test. A slot ending in _data supplies the rows for the slot of
// the same name.
class TestV57PanelAccessibility : public QObject {
    Q_OBJECT

private slots:
    void everyNodeNamed();
    void namesFollowTheFirstPaint();
    void rowsReadAsValues_data();
    void rowsReadAsValues();
    void readingsFollowSteps();
    void stepButtonsNameTheirTags();
    void warningFlagsAnnounceState();
    void limitNamesAndScale();
    void derivedToolTips();
    void errorsToolTipCountsWarnings();
};

void TestV57PanelAccessibility::everyNodeNamed()
{
    // The root must carry TestDeviceID in its name. Every other node must then have a non-empty
    // name, except Border frames.
    TPanelFixture fixture;
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(fixture.panel.get());
    QVERIFY(root);
    QCOMPARE(root->text(QAccessible::Name), QStringLiteral("Stimulator, device ID %1").arg(TestDeviceID));
    QStringList unnamed;
    CollectUnnamed(root, unnamed);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
}

// The panel is drawn first and named right after, from what it shows by then;
// its tooltips are there from the start.
void TestV57PanelAccessibility::namesFollowTheFirstPaint()
{
    // The panel is built without the fixture so that it stays unshown. Tooltips can then be
    // checked before names exist.
    TFV57ControlForm panel;
    TReport report = Report();
    report.CPulse = 4;
    panel.OnCreate(Record(report).data());
    report.Demand = 123;
    report.COOC = 1;
    panel.SetDeviceState(Record(report).data());
    const auto control = [&panel](const char *name) { return panel.findChild<QWidget *>(name); };
    // Demand 123 comes from the second report. Width 200 comes from Report(). The tooltip already
    // holds both before any paint.
    QCOMPARE(control("pnlDEMAND1")->toolTip(), V57PanelTexts::ChargeToolTip(123, 200));
    QCOMPARE(AccessibleName(control("btnDemandInc3")), QString());
    QCOMPARE(AccessibleName(&panel), QString());

    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Naming follows the first paint, so the check retries instead of reading once.
    QTRY_COMPARE(AccessibleName(&panel), QStringLiteral("Stimulator, device ID %1").arg(TestDeviceID));
    QCOMPARE(AccessibleName(control("btnDemandInc3")), QStringLiteral("Demand up 10 mA"));
    // A demand of 123 reads as 0012.3 mA, five digits with one decimal, like 100 as 0010.0 in the
    // row data.
    QCOMPARE(AccessibleName(control("pnlDEMAND1")), QStringLiteral("Demand 0012.3 mA"));
    // On while the flag shows: it runs its time meanwhile.
    QWidget *ooc = control("pnlWARN_OOC");
    // The OOC flag switches itself off after a while. The expected name is chosen from the flag's
    // visibility on each retry, so either state passes if the name matches what is shown.
    QTRY_COMPARE(AccessibleName(ooc), ooc->isHidden() ? QStringLiteral("OOC warning: off")
                                                      : QStringLiteral("OOC warning: on"));
    QCOMPARE(AccessibleName(control("lbLimit")), QStringLiteral("Limit 1000 mA"));
}

void TestV57PanelAccessibility::rowsReadAsValues_data()
{
    // Each row lists every digit panel of one setting plus its enclosing group. All of them must
    // read the whole value, not just their own digit.
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<QString>("reading");
    // Report(): 10.0 mA, 200 us, 100 %, 10 us.
    QTest::newRow("demand") << (DemandDigits + QStringList{"Panel11"}) << "Demand 0010.0 mA";
    // Width 200 is padded to four digits, "0200". Dwell 10 becomes "010" in the dwell row.
    QTest::newRow("duration") << (WidthDigits + QStringList{"GroupBox1"}) << "Duration 0200 us";
    QTest::newRow("recovery") << (RecoveryDigits + QStringList{"GroupBox2"}) << "Recovery 100 %";
    QTest::newRow("dwell") << (DwellDigits + QStringList{"GroupBox3"}) << "Dwell 010 us";
}

void TestV57PanelAccessibility::rowsReadAsValues()
{
    QFETCH(QStringList, controls);
    QFETCH(QString, reading);
    TPanelFixture fixture;
    for (const QString &name : controls)
        QCOMPARE(AccessibleName(fixture.Control(name)), reading);
}

void TestV57PanelAccessibility::readingsFollowSteps()
{
    TPanelFixture fixture;
    // Digit 3 of the demand is the tens of mA. Its up arrow takes 10.0 mA to 20.0 mA, matching the
    // name "Demand up 10 mA".
    fixture.Click("pnlDEMAND3");
    fixture.Click("btnDemandInc3");
    QCOMPARE(AccessibleName(fixture.Control("pnlDEMAND1")), QStringLiteral("Demand 0020.0 mA"));

    TReport report = Report();
    report.Width = 50;
    report.Dwell = 990;
    // After the report is applied, any digit or group of a row reads the new value. Digit 2 of
    // dwell shows all of "990 us".
    fixture.Apply(report);
    QCOMPARE(AccessibleName(fixture.Control("GroupBox1")), QStringLiteral("Duration 0050 us"));
    QCOMPARE(AccessibleName(fixture.Control("pnlDWELL2")), QStringLiteral("Dwell 990 us"));
    // The arrow buttons say what they do.
    QCOMPARE(AccessibleName(fixture.Control("btnDemandInc3")), QStringLiteral("Demand up 10 mA"));
    // Dwell digit 2 is the tens of microseconds, so its down arrow steps by 10 us.
    QCOMPARE(AccessibleName(fixture.Control("btnDwellDec2")), QStringLiteral("Dwell down 10 us"));
}

void TestV57PanelAccessibility::stepButtonsNameTheirTags()
{
    // Every arrow button of the form says the step that its tag takes.
    TPanelFixture fixture;
    // The pattern captures the row and the direction, and accepts one trailing digit.
    const QRegularExpression pattern(QStringLiteral("^btn(Demand|Width|Recovery|Dwell)(Inc|Dec)\\d$"));
    // "Width" in the object names maps to the Duration row.
    const QHash<QString, V57PanelTexts::TRow> rows{{"Demand", V57PanelTexts::TRow::Demand},
                                                   {"Width", V57PanelTexts::TRow::Duration},
                                                   {"Recovery", V57PanelTexts::TRow::Recovery},
                                                   {"Dwell", V57PanelTexts::TRow::Dwell}};
    int buttons = 0;
    for (QToolButton *button : fixture.panel->findChildren<QToolButton *>()) {
        const QRegularExpressionMatch match = pattern.match(button->objectName());
        if (!match.hasMatch())
            continue;
        ++buttons;
        // The expected name is built from the button's own tag. A wrong tag and a wrong name
        // therefore both fail here.
        QCOMPARE(AccessibleName(button),
                 V57PanelTexts::StepButtonName(rows.value(match.captured(1)), match.captured(2) == "Inc",
                                               Panels::Tag(button)));
    }
    // The exact count fails the test if the pattern stops matching buttons, which would otherwise
    // pass silently.
    QCOMPARE(buttons, 20);
}

void TestV57PanelAccessibility::warningFlagsAnnounceState()
{
    TReport report = Report();
    report.CPulse = 4;
    // With CPulse 4 and all warning counters still at their Report() values, every flag starts
    // off.
    TPanelFixture fixture(report);
    const QStringList off{"OOC warning: off", "Too Fast warning: off", "Over E warning: off",
                          "FAULT warning: off"};
    const auto names = [&fixture] {
        QStringList names;
        for (const char *flag : {"pnlWARN_OOC", "pnlWARN_TF", "pnlWARN_OE", "pnlWARN_FAULT"})
            names << AccessibleName(fixture.Control(flag));
        return names;
    };
    QCOMPARE(names(), off);

    report.COOC = 1;
    fixture.Apply(report);
    // Raising COOC from 0 to 1 turns on only the OOC flag.
    QCOMPARE(names(), (QStringList{"OOC warning: on", "Too Fast warning: off", "Over E warning: off",
                                   "FAULT warning: off"}));
    // Off again once the flag has run its time.
    QTRY_COMPARE(names(), off);
}

void TestV57PanelAccessibility::limitNamesAndScale()
{
    TReport report = Report();
    report.Limit = 505;
    TPanelFixture fixture(report);
    auto *group = fixture.Control("GroupBox10");
    QCOMPARE(AccessibleName(fixture.Control("lbLimit")), QStringLiteral("Limit 50 mA"));
    QCOMPARE(AccessibleName(fixture.Control("btnSETLIMIT")), QStringLiteral("Reset limit"));
    // This tooltip is built from the device's raw limit of 505, while the label shows its own
    // reading of 50 mA.
    QCOMPARE(group->toolTip(), V57PanelTexts::LimitToolTip(505));
    // Child labels show the group's tooltip.
    QCOMPARE(ToolTipOf(fixture.Control("lbScale")), group->toolTip());

    // Reset: the device has not confirmed a scale yet.
    fixture.Click("btnSETLIMIT");
    // Until a report confirms the reset, the group shows the pending text.
    QCOMPARE(group->toolTip(), V57PanelTexts::LimitPendingToolTip());
    report.Limit = 10000;
    fixture.Apply(report);
    // Once the device reports a limit of 10000, the button changes from "Reset limit" to "Set
    // limit".
    QCOMPARE(AccessibleName(fixture.Control("btnSETLIMIT")), QStringLiteral("Set limit"));
    QCOMPARE(group->toolTip(), V57PanelTexts::LimitToolTip(10000));
}

void TestV57PanelAccessibility::derivedToolTips()
{
    TPanelFixture fixture;
    // Report(): 10.0 mA for 200 us, recovery 100 %.
    const QString charge = V57PanelTexts::ChargeToolTip(100, 200);
    for (const QString &name : DemandDigits + WidthDigits)
        QCOMPARE(fixture.Control(name)->toolTip(), charge);
    for (const QString &name : RecoveryDigits)
        QCOMPARE(fixture.Control(name)->toolTip(), V57PanelTexts::RecoveryToolTip(100, 100));

    // Each figure follows every value it is made of.
    fixture.Click("pnlDEMAND2");
    // The digit 2 up arrow takes 10.0 mA to 11.0 mA. The report then also holds 110, so the click
    // and the device agree.
    fixture.Click("btnDemandInc2");
    TReport report = Report();
    report.Demand = 110;
    report.Width = 50;
    report.Recovery = 20;
    fixture.Apply(report);
    QCOMPARE(fixture.Control("pnlWIDTH1")->toolTip(), V57PanelTexts::ChargeToolTip(110, 50));
    QCOMPARE(fixture.Control("pnlDEMAND5")->toolTip(), V57PanelTexts::ChargeToolTip(110, 50));
    QCOMPARE(fixture.Control("pnlRECOVERY1")->toolTip(), V57PanelTexts::RecoveryToolTip(110, 20));
}

void TestV57PanelAccessibility::errorsToolTipCountsWarnings()
{
    TReport report = Report();
    report.CPulse = 4;
    TPanelFixture fixture(report);
    // Before any warning, both lines read "none since this panel opened".
    QCOMPARE(ToolTipOf(fixture.Control("GroupBox7")),
             QStringLiteral("OOC: none since this panel opened\nToo Fast: none since this panel opened"));

    // Two OOC reports and one Too Fast; a report that moves nothing adds none.
    for (const auto &[cooc, ctooFast] : {std::pair{1u, 0u}, {1u, 0u}, {2u, 1u}}) {
        // The counters are cumulative and only increases are counted. COOC goes 0→1, then 1 (no
        // change), then 2, giving two times. CTooFast goes 0, 0, 1, giving once.
        report.COOC = cooc;
        report.CTooFast = ctooFast;
        fixture.Apply(report);
    }
    // Asked over a flag, which has no tooltip of its own.
    const QString text = ToolTipOf(fixture.Control("pnlWARN_OOC"));
    // The time after "last " is not fixed, so only the prefix and the Too Fast line are matched.
    QVERIFY2(text.startsWith(QStringLiteral("OOC: 2 times since this panel opened, last ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nToo Fast: once since this panel opened, last ")), qPrintable(text));
}

// QTEST_MAIN creates the application and runs the slots. The .moc include is needed because the
// Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestV57PanelAccessibility)
#include "tst_V57PanelAccessibility.moc"
