// The stimulator panel in the real program on the simulated stimulators: an
// operator's click reaches the device, and what the device does at its own
// front panel reaches the operator's screen. The device's side is read and
// turned through the simulator's control socket.
#include "FMainU.h"
#include "SimulatorSocket.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int32_t Device = 0x00A1B201;
constexpr int32_t Other = 0x00A1B214;
// Generous: the simulator and the program share a busy machine.
constexpr int Patience = 20000;

// The value of one setting of the device, as the simulator holds it.
QString DeviceValue(const QString &socketPath, const QString &name, int32_t device = Device)
{
    return SimulatorSocket::State(socketPath.toLocal8Bit(), device).value(name);
}

// A line at the instrument: "set %1 output off" names the device as %1.
bool AtInstrument(const QString &socketPath, const QString &line, int32_t device = Device)
{
    return SimulatorSocket::Ask(socketPath.toLocal8Bit(), line.arg(SimulatorSocket::DeviceName(device)))
           == QLatin1String("ok");
}

} // namespace

class TestV57PanelOnSimulator : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { form.reset(); }

    void clickReachesDevice_data();
    void clickReachesDevice();
    void instrumentChangeReachesPanel();
    void instrumentChangeSurvivesAClickElsewhere_data();
    void instrumentChangeSurvivesAClickElsewhere();
    void instrumentChangeSurvivesAChangeRidingThePoll();
    void internalDemandSurvivesTheExternalSource();

private:
    QWidget *Control(const QString &name, int32_t device = Device) const
    {
        const QString panelName = QStringLiteral("FDeviceFrame")
                                  + QString::number(device, 16).toUpper().rightJustified(8, '0');
        QWidget *panel = form->findChild<QWidget *>(panelName);
        return panel ? panel->findChild<QWidget *>(name) : nullptr;
    }

    QTemporaryDir dir;
    QString socketPath;
    std::unique_ptr<TForm1> form;
};

void TestV57PanelOnSimulator::initTestCase()
{
    QVERIFY(dir.isValid());
    socketPath = dir.filePath(QStringLiteral("v57.sock"));
    qputenv("PXV57_SIM_SOCKET", socketPath.toLocal8Bit());
    qunsetenv("PXV57_SIM_SCENARIO");
    // One session for all: the library takes one initialise per process
    // until it is closed. It starts with the simulator's two default devices.
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTRY_VERIFY_WITH_TIMEOUT(Control(QStringLiteral("pnlDEMAND1")), Patience);
}

void TestV57PanelOnSimulator::clickReachesDevice_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("change");
    QTest::newRow("demand +100") << QStringList{"pnlDEMAND3", "btnDemandInc3"} << "demand" << 100;
    QTest::newRow("duration -10") << QStringList{"pnlWIDTH2", "btnWidthDec2"} << "width" << -10;
    QTest::newRow("dwell +100") << QStringList{"pnlDWELL3", "btnDwellInc3"} << "dwell" << 100;
    QTest::newRow("output enabled") << QStringList{"rgOutput_Enabled"} << "output" << 1;
    // A pulse needs the output on.
    QTest::newRow("trigger") << QStringList{"rgOutput_Enabled", "btnTrigger"} << "CPulse" << 1;
}

void TestV57PanelOnSimulator::clickReachesDevice()
{
    QFETCH(QStringList, clicks);
    QFETCH(QString, setting);
    QFETCH(int, change);
    const QString before = DeviceValue(socketPath, setting);
    QVERIFY(!before.isEmpty());
    const QString value = QString::number(before.toInt() + change);
    for (const QString &name : clicks) {
        QWidget *control = Control(name);
        QVERIFY2(control && control->isVisible(), qPrintable(name));
        QTest::mouseClick(control, Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(DeviceValue(socketPath, setting), value, Patience);
    QCOMPARE(form->sbStatus->currentMessage(), QStringLiteral("API library Initialised."));
}

void TestV57PanelOnSimulator::instrumentChangeReachesPanel()
{
    QCOMPARE(SimulatorSocket::Ask(socketPath.toLocal8Bit(),
                                  QStringLiteral("set %1 demand 1234").arg(SimulatorSocket::DeviceName(Device))),
             QStringLiteral("ok"));
    const QStringList row{"pnlDEMAND5", "pnlDEMAND4", "pnlDEMAND3", "pnlDEMAND2", "pnlDEMAND1"};
    const auto shown = [&] {
        QString text;
        for (const QString &name : row)
            text += static_cast<QLabel *>(Control(name))->text();
        return text;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("01234"), Patience);
}

// What the experimenter changes at the instrument stays, whatever the
// operator changes on another panel before this one has shown it: the
// program sends no setting nobody asked for.
void TestV57PanelOnSimulator::instrumentChangeSurvivesAClickElsewhere_data()
{
    QTest::addColumn<QString>("before");     // at the instrument, and shown, first
    QTest::addColumn<QString>("instrument"); // then at the instrument
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value");
    QTest::newRow("output switched off") << "set %1 output on" << "set %1 output off" << "output" << "0";
    QTest::newRow("limit lowered") << "" << "set %1 limit 150" << "limit" << "150";
    QTest::newRow("demand lowered") << "set %1 demand 900" << "set %1 demand 55" << "demand" << "55";
}

void TestV57PanelOnSimulator::instrumentChangeSurvivesAClickElsewhere()
{
    QFETCH(QString, before);
    QFETCH(QString, instrument);
    QFETCH(QString, setting);
    QFETCH(QString, value);
    if (!before.isEmpty()) {
        QVERIFY(AtInstrument(socketPath, before));
        const QString shownBefore = DeviceValue(socketPath, setting);
        // Shown: the panel has applied a report that holds it.
        QTRY_VERIFY_WITH_TIMEOUT(setting != "output" || static_cast<QAbstractButton *>(Control("rgOutput_Enabled"))->isChecked(),
                                 Patience);
        QTest::qWait(500);
        QCOMPARE(DeviceValue(socketPath, setting), shownBefore);
    }
    auto *beep = static_cast<QAbstractButton *>(Control(QStringLiteral("cbBUZZER"), Other));
    const QString beepOff = beep->isChecked() ? QStringLiteral("1") : QStringLiteral("0");

    QVERIFY(AtInstrument(socketPath, instrument));
    QTest::mouseClick(beep, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(DeviceValue(socketPath, "beepoff", Other), beepOff, Patience);
    QTest::qWait(500);
    QCOMPARE(DeviceValue(socketPath, setting), value);
}

// While a slow poll is on its way, the experimenter switches the output off
// and the operator turns this device's beep off: the beep change goes in the
// poll's place, with the output as that poll found it.
void TestV57PanelOnSimulator::instrumentChangeSurvivesAChangeRidingThePoll()
{
    QVERIFY(AtInstrument(socketPath, QStringLiteral("set %1 output on")));
    QTRY_VERIFY_WITH_TIMEOUT(static_cast<QAbstractButton *>(Control("rgOutput_Enabled"))->isChecked(), Patience);
    auto *beep = static_cast<QAbstractButton *>(Control(QStringLiteral("cbBUZZER")));
    const QString beepOff = beep->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    QCOMPARE(SimulatorSocket::Ask(socketPath.toLocal8Bit(), QStringLiteral("delay 300")), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(!form->PollOnItsWay(), Patience);
    QTRY_VERIFY_WITH_TIMEOUT(form->PollOnItsWay(), Patience);

    QVERIFY(AtInstrument(socketPath, QStringLiteral("set %1 output off")));
    QTest::mouseClick(beep, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(DeviceValue(socketPath, "beepoff"), beepOff, Patience);
    QCOMPARE(DeviceValue(socketPath, "output"), QStringLiteral("0"));
    QCOMPARE(SimulatorSocket::Ask(socketPath.toLocal8Bit(), QStringLiteral("delay 5")), QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(static_cast<QAbstractButton *>(Control("rgOutput_Disabled"))->isChecked(), Patience);
}

// At 2.0 mA with 5 V at the external input: to External and back, with a
// click on the other panel meanwhile, leaves the device at 2.0 mA.
void TestV57PanelOnSimulator::internalDemandSurvivesTheExternalSource()
{
    QVERIFY(AtInstrument(socketPath, QStringLiteral("set %1 demand 20")));
    QVERIFY(AtInstrument(socketPath, QStringLiteral("input %1 5")));
    auto *source = Control(QStringLiteral("cbSOURCE"));
    QCOMPARE(static_cast<QComboBox *>(source)->currentIndex(), 0);
    QTest::keyClick(source, Qt::Key_Down);
    QTRY_COMPARE_WITH_TIMEOUT(DeviceValue(socketPath, "source"), QStringLiteral("2"), Patience);
    // The panel shows the input's demand, and its arrows are off.
    QTRY_VERIFY_WITH_TIMEOUT(!Control(QStringLiteral("btnDemandInc1"))->isEnabled(), Patience);
    QVERIFY(DeviceValue(socketPath, "demand") != QStringLiteral("20"));

    auto *beep = static_cast<QAbstractButton *>(Control(QStringLiteral("cbBUZZER"), Other));
    const QString beepOff = beep->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    QTest::mouseClick(beep, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(DeviceValue(socketPath, "beepoff", Other), beepOff, Patience);

    QTest::keyClick(source, Qt::Key_Up);
    QTRY_COMPARE_WITH_TIMEOUT(DeviceValue(socketPath, "source"), QStringLiteral("1"), Patience);
    QCOMPARE(DeviceValue(socketPath, "demand"), QStringLiteral("20"));
    QVERIFY(AtInstrument(socketPath, QStringLiteral("input %1 0")));
}

QTEST_MAIN(TestV57PanelOnSimulator)
#include "tst_V57PanelOnSimulator.moc"
