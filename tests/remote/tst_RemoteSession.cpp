// The remote-control server over real loopback sockets, against the main
// window on the scripted library: what requests do to the panels and to the
// blocks that reach the library, when they are answered, the pacing beside
// the poll and the operator, the hello gate and the client's limits, the
// events, the record and the status-bar indicator.
//
// The poll and watchdog timers are stretched to an hour once the session has
// started: polls go out at Tick, completions at Complete, so nothing happens
// behind a test's back while it waits for the server.
#include "BoundLibrary.h"
#include "EventClock.h"
#include "EventRecord.h"
#include "FV57ControlFormU.h"
#include "PanelJson.h"
#include "RemoteControl.h"
#include "RemoteIndicator.h"
#include "RemoteServer.h"
#include "SessionEvents.h"
#include "WindowSession.h"
#include "app/MainWindowFixture.h"
#include "panels/PanelFixture.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <optional>

using StimulatorRecord::TReport;

namespace {

using namespace std::chrono_literals;

// A device at the panel tests' usual settings, under its own ID.
TReport Usual(int32_t id)
{
    TReport report = PanelTest::Report();
    report.DeviceID = id;
    report.VersionID = 0x01000000;
    return report;
}

std::vector<TReport> BothUsual() { return {Usual(1), Usual(2)}; }

std::vector<uint8_t> Block(const std::vector<TReport> &reports)
{
    const int n = int(reports.size());
    std::vector<uint8_t> bytes(DeviceBlock::BlockSize(n, StimulatorRecord::Size));
    DeviceBlock::WriteInt32(bytes.data(), n);
    for (int k = 0; k < n; ++k)
        StimulatorRecord::WriteReport(bytes.data() + DeviceBlock::RecordOffset(k, StimulatorRecord::Size),
                                      reports[std::size_t(k)]);
    return bytes;
}

std::size_t Calls() { return V57Double::UpdateCalls().size(); }

DeviceBlock::TBlockView View(const V57Double::TUpdateCall &call)
{
    return {call.NewState.data(), call.NewState.size(), StimulatorRecord::Size};
}

bool AsksNothing(const uint8_t *record)
{
    for (int word = StimulatorRecord::ControlWord; word <= StimulatorRecord::Dwell; ++word)
        if (DeviceBlock::Word(record, word) != StimulatorRecord::NoChange)
            return false;
    return true;
}

// A poll's records ask for no change: their settings words hold NoChange. A
// settings block holds one at least that asks for something.
bool IsPoll(const V57Double::TUpdateCall &call)
{
    const DeviceBlock::TBlockView view = View(call);
    for (int k = 0; k < view.RecordCount(); ++k)
        if (!AsksNothing(view.Record(k)))
            return false;
    return true;
}

// "poll" or "settings" for each update call from the first'th on.
QStringList Kinds(std::size_t first = 0)
{
    QStringList kinds;
    const auto calls = V57Double::UpdateCalls();
    for (std::size_t k = first; k < calls.size(); ++k)
        kinds << (IsPoll(calls[k]) ? QStringLiteral("poll") : QStringLiteral("settings"));
    return kinds;
}

// The record of device id in a block sent to the library.
std::optional<TReport> Sent(const V57Double::TUpdateCall &call, int32_t id)
{
    const DeviceBlock::TBlockView view = View(call);
    for (int k = 0; k < view.RecordCount(); ++k)
        if (view.DeviceID(k) == id)
            return StimulatorRecord::ReadReport(view.Record(k));
    return std::nullopt;
}

TReport LastSent(int32_t id) { return Sent(V57Double::UpdateCalls().back(), id).value_or(TReport{}); }

// Call index and device of every settings record that carried the trigger.
QList<QPair<int, int32_t>> TriggerRecords()
{
    QList<QPair<int, int32_t>> found;
    const auto calls = V57Double::UpdateCalls();
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (IsPoll(calls[k]))
            continue;
        const DeviceBlock::TBlockView view = View(calls[k]);
        for (int r = 0; r < view.RecordCount(); ++r)
            if (StimulatorRecord::OneShotRequests(view.Record(r)).Trigger)
                found.append({int(k), view.DeviceID(r)});
    }
    return found;
}

QString Json(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

int Code(const QJsonObject &answer) { return answer.value("error").toObject().value("code").toInt(); }
QJsonObject ErrorData(const QJsonObject &answer) { return answer.value("error").toObject().value("data").toObject(); }
QJsonObject Result(const QJsonObject &answer) { return answer.value("result").toObject(); }

// Every member of wanted is in object, with the same value.
bool Holds(const QJsonObject &object, const QJsonObject &wanted)
{
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        const QJsonValue have = object.value(it.key());
        if (it.value().isObject() && have.isObject()) {
            if (!Holds(have.toObject(), it.value().toObject()))
                return false;
        } else if (have != it.value()) {
            return false;
        }
    }
    return true;
}

QByteArray Line(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QByteArray RequestLine(const QJsonValue &id, const QString &method, const QJsonObject &params = {})
{
    QJsonObject request{{"jsonrpc", "2.0"}, {"method", method}};
    if (!id.isUndefined())
        request.insert("id", id);
    if (!params.isEmpty())
        request.insert("params", params);
    return Line(request);
}

// A client on a real socket, in the test's thread: every line the server
// sends is kept, in order, so that a test can tell what came before what.
class TClient {
public:
    explicit TClient(quint16 port)
    {
        QObject::connect(&fSocket, &QTcpSocket::readyRead, &fSocket, [this] { Read(); });
        fSocket.connectToHost(QHostAddress::LocalHost, port);
    }

    QTcpSocket &Socket() { return fSocket; }
    bool WaitConnected()
    {
        return QTest::qWaitFor([this] { return fSocket.state() == QAbstractSocket::ConnectedState; });
    }
    bool WaitClosed()
    {
        return QTest::qWaitFor([this] { return fSocket.state() == QAbstractSocket::UnconnectedState; });
    }

    void SendLine(const QByteArray &line) { fSocket.write(line + '\n'); }
    int Send(const QString &method, const QJsonObject &params = {})
    {
        SendLine(RequestLine(++fLastId, method, params));
        return fLastId;
    }
    // The answer to request id, once it has come; empty when it does not.
    QJsonObject Answer(int id, int timeout = 5000)
    {
        static_cast<void>(QTest::qWaitFor(
            [&] { return Position(id) >= 0 || fSocket.state() == QAbstractSocket::UnconnectedState; }, timeout));
        const int at = Position(id);
        return at < 0 ? QJsonObject() : fLines[at];
    }
    QJsonObject Call(const QString &method, const QJsonObject &params = {}) { return Answer(Send(method, params)); }
    QJsonObject Hello(const QString &name = QStringLiteral("tester"))
    {
        return Call("hello", {{"protocol", 1}, {"client", name}});
    }
    bool Subscribe(const QStringList &types)
    {
        return Call("subscribe", {{"events", QJsonArray::fromStringList(types)}}).contains("result");
    }

    const QList<QJsonObject> &Lines() const { return fLines; }
    // Everything received, for a failure's message.
    QByteArray Transcript() const
    {
        QByteArray text;
        for (const QJsonObject &line : fLines)
            text += Line(line) + '\n';
        return text;
    }
    // Where the answer to id, or the first line that matches, came; -1 before it has.
    int Position(int id) const
    {
        return Position([id](const QJsonObject &line) { return line.value("id") == QJsonValue(id); });
    }
    int Position(const std::function<bool(const QJsonObject &)> &matches) const
    {
        for (int k = 0; k < fLines.size(); ++k)
            if (matches(fLines[k]))
                return k;
        return -1;
    }
    // Where the first notification whose event holds these members came.
    int EventPosition(const QJsonObject &wanted) const
    {
        return Position([&](const QJsonObject &line) {
            return line.value("method") == QLatin1String("event") && Holds(line.value("params").toObject(), wanted);
        });
    }
    QStringList EventTypes() const
    {
        QStringList types;
        for (const QJsonObject &line : fLines)
            if (line.value("method") == QLatin1String("event"))
                types << line.value("params").toObject().value("type").toString();
        return types;
    }

private:
    void Read()
    {
        while (fSocket.canReadLine())
            fLines.append(QJsonDocument::fromJson(fSocket.readLine().trimmed()).object());
    }

    QTcpSocket fSocket;
    QList<QJsonObject> fLines;
    int fLastId = 0;
};

} // namespace

class TestRemoteSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setAppliesAsTheOperatorDoes();
    void setRefused_data();
    void setRefused();
    void limitAndZero();
    void limitAndInputAreNotTheScripts();
    void requestsWithoutIdAreNotAnswered();
    void badRequestsAfterHello_data();
    void badRequestsAfterHello();

    void setRidesThePollOnItsWay();
    void waitEndsWithTheReportThatShowsTheValues();
    void waitTimesOut();
    void refusedUpdateEndsTheWait_data();
    void refusedUpdateEndsTheWait();
    void triggerWaitsForItsCompletion_data();
    void triggerWaitsForItsCompletion();
    void secondTriggerWaitsForTheNextPoll();

    void burstGoesOneUpdateAtATime();
    void operatorIsNotHeldBack();

    void deviceLeavesDuringAWait_data();
    void deviceLeavesDuringAWait();
    void clientLeaves_data();
    void clientLeaves();
    void heldOpenListRefusesItsField_data();
    void heldOpenListRefusesItsField();

    void helloGate_data();
    void helloGate();
    void secondClientRefused();
    void reconnectAtOnceIsServed();
    void waitingConnectionThatLeftIsNotServed();
    void overlongLineSkipped_data();
    void overlongLineSkipped();
    void clientThatStopsReadingIsDropped();

    void recordNamesEveryEvent();
    void notificationsFollowSubscription();
    void indicatorShowsAndCutsTheClient();
    void silentConnectionsHoldNothing();
    void observersBesideTheController();
    void requestsAsJsonRpcSaysThem();
    void operatorThenRemoteTriggerGoBoth();
    void changeNumbersTellWhatWent();

    // Last: when it fails, it fails by corrupting the heap.
    void clientDroppedWhileItsChangeGoes();

private:
    // Ticks a poll and completes it with these reports.
    bool Poll(const std::vector<TReport> &reports);
    // Completes the oldest update on its way with these reports.
    bool Complete(const std::vector<TReport> &reports);
    TFV57ControlForm *Panel(int32_t id) const;
    // Waits until the server has read count more requests than before.
    bool Taken(qsizetype before, qsizetype count = 1) const
    {
        return QTest::qWaitFor([&] { return commands->count() >= before + count; });
    }
    QList<QJsonObject> RecordLines() const;

    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TEventRecord> record;
    std::unique_ptr<TSessionEvents> events;
    std::unique_ptr<TWindowSession> session;
    std::unique_ptr<TRemoteControl> control;
    std::unique_ptr<TRemoteServer> server;
    std::unique_ptr<QSignalSpy> commands;
};

void TestRemoteSession::initTestCase()
{
    EventClock::Start();
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLIX_VERSION));
    QVERIFY(dir.isValid());
}

// As the program attaches remote control and the record: to the window
// before its initialise completes.
void TestRemoteSession::init()
{
    V57Double::Reset();
    form = std::make_unique<TForm1>();
    QString error;
    const QString path = dir.filePath(QStringLiteral("%1.jsonl").arg(QTest::currentTestFunction()));
    QFile::remove(path);
    record = TEventRecord::Open(path, error);
    QVERIFY2(record, qPrintable(error));
    events = std::make_unique<TSessionEvents>(*form);
    connect(events.get(), &TSessionEvents::EventOccurred, events.get(),
            [this](const QJsonObject &event) { record->Write(event); });
    session = std::make_unique<TWindowSession>(*form, *events);
    control = std::make_unique<TRemoteControl>(*session, false);
    server = std::make_unique<TRemoteServer>();
    QVERIFY2(server->Listen(0, error), qPrintable(error));
    QVERIFY(server->Port() != 0);
    server->Attach(*control, *events);
    new TRemoteIndicator(*form->sbStatus, *server, false);
    connect(server.get(), &TRemoteServer::ClientDropped, form->sbStatus,
            [this](const QString &message) { form->sbStatus->showMessage(message); });
    commands = std::make_unique<QSignalSpy>(server.get(), &TRemoteServer::CommandReceived);

    V57Double::CompleteInitialise(0);
    Fixture::Deliver(*form);
    QVERIFY(form->LibraryInitialised());
    form->tmrPoll->setInterval(1h);
    form->tmrWatchDog->setInterval(1h);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(Poll(BothUsual()));
    QCOMPARE(Fixture::PanelIDs(*form), QList<int32_t>({1, 2}));
}

void TestRemoteSession::cleanup()
{
    commands.reset();
    server.reset();
    control.reset();
    session.reset();
    events.reset();
    record.reset();
    form.reset();
}

bool TestRemoteSession::Poll(const std::vector<TReport> &reports)
{
    return Tick(form->tmrPoll) && Complete(reports);
}

bool TestRemoteSession::Complete(const std::vector<TReport> &reports)
{
    if (V57Double::PendingUpdates() == 0)
        return false;
    V57Double::CompleteUpdate(Block(reports));
    Fixture::Deliver(*form);
    return true;
}

TFV57ControlForm *TestRemoteSession::Panel(int32_t id) const
{
    return qobject_cast<TFV57ControlForm *>(Fixture::Panel(*form, id));
}

QList<QJsonObject> TestRemoteSession::RecordLines() const
{
    QFile file(dir.filePath(QStringLiteral("%1.jsonl").arg(QTest::currentTestFunction())));
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd())
        lines.append(QJsonDocument::fromJson(file.readLine()).object());
    return lines;
}

// One set: one block with every panel's record, the changed device's record
// holding every field in the device's units and bits; the panel shows it and
// the answer is the state the panel shows.
void TestRemoteSession::setAppliesAsTheOperatorDoes()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t before = Calls();

    const QJsonObject answer = client.Call(
        "set", {{"device", 1}, {"demand", 12.3}, {"width", 350}, {"recovery", 50}, {"dwell", 20},
                {"mode", "Bi-phasic"}, {"polarity", "Alternating"}, {"source", "Internal"},
                {"output", "Enabled"}, {"beep", false}});
    QVERIFY2(answer.contains("result"), Line(answer).constData());

    QCOMPARE(Calls(), before + 1);
    const V57Double::TUpdateCall call = V57Double::UpdateCalls().back();
    QCOMPARE(Fixture::RecordIDs(call.NewState), QList<int32_t>({1, 2}));
    const TReport sent = *Sent(call, 1);
    QCOMPARE(sent.Demand, 123);
    QCOMPARE(sent.Limit, StimulatorRecord::NoChange);
    QCOMPARE(sent.Width, 350);
    QCOMPARE(sent.Recovery, 50);
    QCOMPARE(sent.Dwell, 20);
    QCOMPARE(sent.Control.Mode, int32_t(StimulatorRecord::BiPhasic));
    QCOMPARE(sent.Control.Polarity, int32_t(StimulatorRecord::Alternating));
    QCOMPARE(sent.Control.Source, int32_t(StimulatorRecord::Internal));
    QCOMPARE(sent.Control.Output, 1);
    QCOMPARE(sent.Control.BeeperOff, 1);
    QVERIFY(!sent.Control.Trigger);
    QVERIFY(!sent.Control.Zero);
    // The other panel was not changed: its record asks for nothing.
    QVERIFY(AsksNothing(View(call).Record(1)));

    const TV57PanelState shown = Panel(1)->PanelState();
    QCOMPARE(shown.Demand, 123);
    QCOMPARE(shown.Width, 350);
    QCOMPARE(shown.Recovery, 50);
    QCOMPARE(shown.Dwell, 20);
    QCOMPARE(shown.ModeItem, 1);
    QCOMPARE(shown.PolarityItem, 2);
    QCOMPARE(shown.SourceItem, 0);
    QVERIFY(shown.OutputEnabled);
    QVERIFY(!shown.BeepOn);
    // The digits were redrawn.
    QString digits;
    for (const char *name : {"pnlDEMAND3", "pnlDEMAND2", "pnlDEMAND1"})
        digits += Panel(1)->findChild<QLabel *>(name)->text();
    QCOMPARE(digits, QStringLiteral("123"));

    QJsonObject state = Result(answer);
    // The state, and the change's own number.
    QVERIFY(state.take("change").toInteger() > 0);
    QCOMPARE(Json(state), Json(PanelJson::StateObject(shown)));
    QCOMPARE(state.value("demand").toDouble(), 12.3);
    QCOMPARE(state.value("mode").toString(), QStringLiteral("Bi-phasic"));
    QCOMPARE(state.value("polarity").toString(), QStringLiteral("Alternating"));
    QCOMPARE(state.value("output").toString(), QStringLiteral("Enabled"));
    QCOMPARE(state.value("beep").toBool(), false);
    QCOMPARE(Json(client.Call("state", {{"device", 1}}).value("result")), Json(state));
}

void TestRemoteSession::setRefused_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<int>("code");
    // The members of the error's data that name the culprit.
    QTest::addColumn<QJsonObject>("data");

    const int invalid = -32602;
    const auto field = [](const char *name) { return QJsonObject{{"field", name}}; };
    QTest::newRow("demand over full scale") << QJsonObject{{"device", 1}, {"demand", 1000.1}} << invalid << field("demand");
    QTest::newRow("demand off the grid") << QJsonObject{{"device", 1}, {"demand", 12.34}} << invalid << field("demand");
    QTest::newRow("demand below 0") << QJsonObject{{"device", 1}, {"demand", -0.1}} << invalid << field("demand");
    QTest::newRow("width 49") << QJsonObject{{"device", 1}, {"width", 49}} << invalid << field("width");
    QTest::newRow("width 2001") << QJsonObject{{"device", 1}, {"width", 2001}} << invalid << field("width");
    QTest::newRow("width not whole") << QJsonObject{{"device", 1}, {"width", 200.5}} << invalid << field("width");
    QTest::newRow("recovery 101") << QJsonObject{{"device", 1}, {"recovery", 101}} << invalid << field("recovery");
    QTest::newRow("recovery 9") << QJsonObject{{"device", 1}, {"recovery", 9}} << invalid << field("recovery");
    QTest::newRow("dwell 5") << QJsonObject{{"device", 1}, {"dwell", 5}} << invalid << field("dwell");
    QTest::newRow("dwell 15") << QJsonObject{{"device", 1}, {"dwell", 15}} << invalid << field("dwell");
    QTest::newRow("dwell 995") << QJsonObject{{"device", 1}, {"dwell", 995}} << invalid << field("dwell");
    QTest::newRow("mode mono") << QJsonObject{{"device", 1}, {"mode", "mono"}} << invalid << field("mode");
    QTest::newRow("output true") << QJsonObject{{"device", 1}, {"output", true}} << invalid << field("output");
    QTest::newRow("beep yes") << QJsonObject{{"device", 1}, {"beep", "yes"}} << invalid << field("beep");
    QTest::newRow("unknown field") << QJsonObject{{"device", 1}, {"frequency", 20}} << invalid << field("frequency");
    QTest::newRow("no field") << QJsonObject{{"device", 1}, {"wait", true}} << invalid << QJsonObject{};
    QTest::newRow("one bad field of two") << QJsonObject{{"device", 1}, {"demand", 20.0}, {"width", 49}} << invalid
                                          << field("width");
    QTest::newRow("device 1.5") << QJsonObject{{"device", 1.5}, {"demand", 20.0}} << invalid << field("device");
    QTest::newRow("device text") << QJsonObject{{"device", "1"}, {"demand", 20.0}} << invalid << field("device");
    QTest::newRow("no device") << QJsonObject{{"demand", 20.0}} << invalid << field("device");
    QTest::newRow("wait not a flag") << QJsonObject{{"device", 1}, {"demand", 20.0}, {"wait", 1}} << invalid
                                     << field("wait");
    QTest::newRow("unknown device") << QJsonObject{{"device", 9}, {"demand", 20.0}} << -32001
                                    << QJsonObject{{"device", 9}};
}

// A refused set changes nothing and sends nothing.
void TestRemoteSession::setRefused()
{
    QFETCH(QJsonObject, params);
    QFETCH(int, code);
    QFETCH(QJsonObject, data);

    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t before = Calls();
    const TV57PanelState shown = Panel(1)->PanelState();

    const QJsonObject answer = client.Call("set", params);
    QCOMPARE(Code(answer), code);
    QCOMPARE(Json(ErrorData(answer).value("field")), Json(data.value("field")));
    QCOMPARE(Json(ErrorData(answer).value("device")), Json(data.value("device")));
    QCOMPARE(Calls(), before);
    QVERIFY(Panel(1)->PanelState() == shown);
    // The connection goes on.
    QVERIFY(client.Call("state", {{"device", 1}}).contains("result"));
}

void TestRemoteSession::limitAndZero()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t before = Calls();

    // Zero needs the External source, as its button does.
    QJsonObject answer = client.Call("zero", {{"device", 1}});
    QCOMPARE(Code(answer), -32009);
    QCOMPARE(ErrorData(answer).value("field").toString(), QStringLiteral("zero"));
    answer = client.Call("limit", {{"device", 1}, {"action", "raise"}});
    QCOMPARE(Code(answer), -32602);
    QCOMPARE(ErrorData(answer).value("field").toString(), QStringLiteral("action"));
    QCOMPARE(Calls(), before);

    // The present demand becomes the limit; the wait ends with the report
    // that shows it.
    const int id = client.Send("limit", {{"device", 1}, {"action", "set"}, {"wait", true}});
    QTRY_COMPARE(Calls(), before + 1);
    QCOMPARE(LastSent(1).Limit, 100);
    QCOMPARE(LastSent(1).Demand, StimulatorRecord::NoChange);
    TReport limited = Usual(1);
    limited.Limit = 100;
    QVERIFY(Complete({limited, Usual(2)}));
    answer = client.Answer(id);
    QCOMPARE(Result(answer).value("limit").toDouble(), 10.0);
}

// Device 1 has a limit of 20.0 mA at 15.0 mA; device 2 takes its demand
// from the External input. Whatever a script then asks of either that
// would raise the limit or land on the hidden internal demand is refused
// whole, and nothing is sent.
void TestRemoteSession::limitAndInputAreNotTheScripts()
{
    TReport one = Usual(1), two = Usual(2);
    one.Demand = 150;
    one.Limit = 200;
    two.Control.Source = StimulatorRecord::External;
    QVERIFY(Poll({one, two}));
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t before = Calls();

    QJsonObject answer = client.Call("set", {{"device", 1}, {"demand", 20.1}, {"width", 300}});
    QCOMPARE(Code(answer), -32011);
    QCOMPARE(ErrorData(answer).value("limit").toDouble(), 20.0);
    answer = client.Call("limit", {{"device", 1}, {"action", "reset"}});
    QCOMPARE(Code(answer), -32011);
    answer = client.Call("set", {{"device", 2}, {"demand", 1.0}});
    QCOMPARE(Code(answer), -32010);
    QCOMPARE(ErrorData(answer).value("field").toString(), QStringLiteral("demand"));
    QCOMPARE(Calls(), before);
    QCOMPARE(Panel(1)->PanelState().Width, 200);

    // Up to the limit, and back to Internal without the input's demand.
    QVERIFY(client.Call("set", {{"device", 1}, {"demand", 20.0}}).contains("result"));
    QCOMPARE(LastSent(1).Demand, 200);
    one.Demand = 200;
    QVERIFY(Complete({one, two}));
    QVERIFY(Tick(form->tmrPoll));
    QVERIFY(client.Call("set", {{"device", 2}, {"source", "Internal"}}).contains("result"));
    QVERIFY(Complete({one, two}));
    QCOMPARE(LastSent(2).Demand, StimulatorRecord::NoChange);
    QCOMPARE(LastSent(2).Control.Source, int32_t(StimulatorRecord::Internal));
}

void TestRemoteSession::requestsWithoutIdAreNotAnswered()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const int lines = int(client.Lines().size());
    const std::size_t before = Calls();

    client.SendLine(RequestLine(QJsonValue::Undefined, "set", {{"device", 1}, {"demand", 2000}}));
    client.SendLine(RequestLine(QJsonValue::Undefined, "set", {{"device", 1}, {"demand", 20.0}}));
    client.SendLine(RequestLine(QJsonValue::Undefined, "nothing"));
    const QJsonObject answer = client.Call("state", {{"device", 1}});

    // Carried out, never answered, not even the refusals.
    QCOMPARE(client.Lines().size(), lines + 1);
    QCOMPARE(Result(answer).value("demand").toDouble(), 20.0);
    QCOMPARE(Calls(), before + 1);
}

void TestRemoteSession::badRequestsAfterHello_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<QJsonValue>("id");
    QTest::newRow("not JSON") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":5,") << -32700 << QJsonValue(QJsonValue::Null);
    QTest::newRow("no jsonrpc") << QByteArray(R"({"id":5,"method":"state","params":{"device":1}})") << -32600
                                << QJsonValue(5);
    QTest::newRow("unknown method") << QByteArray(R"({"jsonrpc":"2.0","id":"x","method":"reboot"})") << -32601
                                    << QJsonValue("x");
    QTest::newRow("state with a stray parameter")
        << QByteArray(R"({"jsonrpc":"2.0","id":6,"method":"state","params":{"device":1,"wait":true}})") << -32602
        << QJsonValue(6);
}

// Answered with the error and the request's id; the connection goes on.
void TestRemoteSession::badRequestsAfterHello()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QFETCH(QJsonValue, id);

    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const int lines = int(client.Lines().size());
    client.SendLine(line);
    QVERIFY(client.Call("devices").contains("result"));
    QCOMPARE(client.Lines().size(), lines + 2);
    const QJsonObject answer = client.Lines()[lines];
    QCOMPARE(Code(answer), code);
    QCOMPARE(Json(answer.value("id")), Json(id));
}

// A set while a poll is on its way is answered at once and goes out as the
// poll's late update, in place of applying the poll's report.
void TestRemoteSession::setRidesThePollOnItsWay()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t first = Calls();
    QVERIFY(Tick(form->tmrPoll));

    const QJsonObject answer = client.Call("set", {{"device", 1}, {"demand", 12.3}});
    QVERIFY2(answer.contains("result"), Line(answer).constData());
    QCOMPARE(Result(answer).value("demand").toDouble(), 12.3);
    QCOMPARE(Kinds(first), QStringList({"poll"}));

    QVERIFY(Complete(BothUsual()));
    QCOMPARE(Kinds(first), QStringList({"poll", "settings"}));
    QCOMPARE(LastSent(1).Demand, 123);
    QCOMPARE(LastSent(2).Demand, StimulatorRecord::NoChange);
    QCOMPARE(Panel(1)->PanelState().Demand, 123);
}

// With wait, a set is answered once a report shows what it asked for: not
// when it is held, not when it goes, not at a report of the old values.
void TestRemoteSession::waitEndsWithTheReportThatShowsTheValues()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    QVERIFY(client.Subscribe({"sent", "report"}));
    const std::size_t first = Calls();
    QVERIFY(Tick(form->tmrPoll));

    const int id = client.Send("set", {{"device", 1}, {"demand", 12.3}, {"output", "Enabled"}, {"wait", true}});
    QTRY_COMPARE(Panel(1)->PanelState().Demand, 123);
    QVERIFY(Complete(BothUsual()));
    QCOMPARE(Kinds(first), QStringList({"poll", "settings"}));
    QCOMPARE(LastSent(1).Demand, 123);
    QCOMPARE(LastSent(1).Control.Output, 1);

    // The device still reports the old values.
    QVERIFY(Complete(BothUsual()));
    TReport took = Usual(1);
    took.Demand = 123;
    took.Control.Output = 1;
    QVERIFY(Poll({took, Usual(2)}));

    const QJsonObject answer = client.Answer(id);
    QCOMPARE(Result(answer).value("demand").toDouble(), 12.3);
    QCOMPARE(Result(answer).value("output").toString(), QStringLiteral("Enabled"));
    const int sent = client.EventPosition({{"type", "sent"}, {"device", 1}, {"late", true}, {"cause", "remote"}});
    const int shown = client.EventPosition({{"type", "report"}, {"device", 1}, {"field", "demand"}, {"new", 12.3}});
    QVERIFY(sent >= 0);
    QVERIFY(shown > sent);
    QVERIFY(client.Position(id) > shown);
}

// The one wait that takes its full 5 s: nothing reports the values.
void TestRemoteSession::waitTimesOut()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t before = Calls();
    const int id = client.Send("set", {{"device", 1}, {"demand", 12.3}, {"wait", true}});
    QTRY_COMPARE(Calls(), before + 1);

    const auto timeout = int(RemoteTimings::WaitTimeout.count());
    const QJsonObject answer = client.Answer(id, timeout * 2);
    QCOMPARE(Code(answer), -32005);
    QCOMPARE(ErrorData(answer).value("state").toObject().value("demand").toDouble(), 12.3);
    // The next request is served.
    QVERIFY(client.Call("state", {{"device", 1}}).contains("result"));
}

void TestRemoteSession::refusedUpdateEndsTheWait_data()
{
    QTest::addColumn<bool>("late");
    QTest::newRow("sent at once") << false;
    QTest::newRow("late update") << true;
}

void TestRemoteSession::refusedUpdateEndsTheWait()
{
    QFETCH(bool, late);

    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t first = Calls();
    if (late)
        QVERIFY(Tick(form->tmrPoll));
    V57Double::QueueUpdateResults({5});

    const int id = client.Send("set", {{"device", 1}, {"demand", 12.3}, {"wait", true}});
    if (late) {
        QTRY_COMPARE(Panel(1)->PanelState().Demand, 123);
        QVERIFY(Complete(BothUsual()));
    }
    const QJsonObject answer = client.Answer(id);
    QCOMPARE(Code(answer), -32002);
    QCOMPARE(ErrorData(answer).value("code").toInt(), 5);
    QCOMPARE(Kinds(first), late ? QStringList({"poll", "settings"}) : QStringList({"settings"}));
    QCOMPARE(LastSent(1).Demand, 123);
    QCOMPARE(form->sbStatus->currentMessage(), QStringLiteral("Update failed. (5)"));
}

void TestRemoteSession::triggerWaitsForItsCompletion_data()
{
    QTest::addColumn<bool>("riding");
    QTest::newRow("sent at once") << false;
    QTest::newRow("riding a poll") << true;
}

// Answered once the update that carries the trigger has completed (after
// the poll's completion too when it rode that poll), and sent once.
void TestRemoteSession::triggerWaitsForItsCompletion()
{
    QFETCH(bool, riding);

    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    QVERIFY(client.Subscribe({"report"}));
    const std::size_t first = Calls();
    if (riding)
        QVERIFY(Tick(form->tmrPoll));

    const qsizetype taken = commands->count();
    const int id = client.Send("trigger", {{"device", 1}, {"wait", true}});
    QVERIFY(Taken(taken));
    if (riding) {
        QCOMPARE(Kinds(first), QStringList({"poll"}));
        QVERIFY(Complete(BothUsual()));
    }
    QCOMPARE(Kinds(first), riding ? QStringList({"poll", "settings"}) : QStringList({"settings"}));
    QCOMPARE(TriggerRecords(), (QList<QPair<int, int32_t>>{{int(Calls()) - 1, 1}}));

    TReport pulsed = Usual(1);
    pulsed.CPulse = 1;
    QVERIFY(Complete({pulsed, Usual(2)}));
    const QJsonObject answer = client.Answer(id);
    QCOMPARE(Result(answer).value("counters").toObject().value("pulses").toInt(), 1);
    const int counted = client.EventPosition({{"type", "report"}, {"device", 1}, {"field", "pulses"}});
    QVERIFY(counted >= 0);
    QVERIFY(client.Position(id) > counted);

    // A later block does not repeat it.
    TV57SettingsChange beepOff;
    beepOff.BeepOn = false;
    Panel(1)->ApplySettings(beepOff);
    QCOMPARE(Kinds(first).last(), QStringLiteral("settings"));
    QCOMPARE(TriggerRecords().size(), 1);
}

// Two triggers riding a poll cannot share one block (their bits would
// merge): the second waits for the block after, and both go out.
void TestRemoteSession::secondTriggerWaitsForTheNextPoll()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    QVERIFY(Tick(form->tmrPoll));

    const qsizetype taken = commands->count();
    const int a = client.Send("trigger", {{"device", 1}});
    const int b = client.Send("trigger", {{"device", 1}});
    QVERIFY(client.Answer(a).contains("result"));
    QVERIFY(Taken(taken, 2));
    QVERIFY(Complete(BothUsual()));
    QVERIFY(Complete(BothUsual()));
    QCOMPARE(TriggerRecords().size(), 1);

    QVERIFY(Tick(form->tmrPoll));
    QVERIFY(client.Answer(b).contains("result"));
    QVERIFY(Complete(BothUsual()));
    const auto triggers = TriggerRecords();
    QCOMPARE(triggers.size(), 2);
    QVERIFY(triggers[0].first != triggers[1].first);
    QCOMPARE(triggers[0].second, 1);
    QCOMPARE(triggers[1].second, 1);
}

// A flood of sets with nothing on its way: each goes at once when the one
// before it has completed, never two remote updates on their way, each
// answered in turn; the panels follow every completion.
void TestRemoteSession::burstGoesOneUpdateAtATime()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t first = Calls();
    const QList<QJsonObject> burst{
        {{"device", 1}, {"demand", 1.1}}, {{"device", 1}, {"width", 300}}, {{"device", 1}, {"recovery", 50}},
        {{"device", 1}, {"dwell", 20}},   {{"device", 1}, {"demand", 5.5}},
    };
    const qsizetype taken = commands->count();
    QList<int> ids;
    for (const QJsonObject &params : burst)
        ids << client.Send("set", params);

    TReport took = Usual(1);
    for (int k = 0; k < ids.size(); ++k) {
        QVERIFY(client.Answer(ids[k]).contains("result"));
        QCOMPARE(Kinds(first).size(), qsizetype(k + 1));
        QCOMPARE(V57Double::PendingUpdates(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(V57Double::PendingUpdates(), 1);
        QVERIFY(Complete({took, Usual(2)}));
    }
    QVERIFY(Taken(taken, 5));
    QCOMPARE(Kinds(first), QStringList(5, QStringLiteral("settings")));
    QCOMPARE(LastSent(1).Demand, 55);
    QCOMPARE(LastSent(1).Width, StimulatorRecord::NoChange);

    // Then polling resumes.
    QVERIFY(form->tmrPoll->isActive());
    QVERIFY(Tick(form->tmrPoll));
    QCOMPARE(Kinds(first).last(), QStringLiteral("poll"));
}

// The operator's click goes out at once while remote changes wait; those
// that wait are not in its block, and go later in their turn.
void TestRemoteSession::operatorIsNotHeldBack()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t first = Calls();
    const qsizetype taken = commands->count();
    const int a = client.Send("set", {{"device", 2}, {"demand", 20.0}});
    const int b = client.Send("set", {{"device", 2}, {"width", 300}});
    QVERIFY(client.Answer(a).contains("result"));
    QVERIFY(Taken(taken, 2));
    QCOMPARE(Kinds(first), QStringList({"settings"}));

    TFV57ControlForm *panel = Panel(1);
    QTest::mouseClick(panel->findChild<QLabel *>("pnlDEMAND2"), Qt::LeftButton);
    auto *step = panel->findChild<QToolButton *>("btnDemandInc2");
    QVERIFY(step && step->isVisible());
    QTest::mouseClick(step, Qt::LeftButton);

    QCOMPARE(Kinds(first), QStringList({"settings", "settings"}));
    QCOMPARE(LastSent(1).Demand, 110);
    // The script's demand is not yet reported, so it goes again; its width
    // waits.
    QCOMPARE(LastSent(2).Demand, 200);
    QCOMPARE(LastSent(2).Width, StimulatorRecord::NoChange);
    QCOMPARE(client.Position(b), -1);

    TReport one = Usual(1), two = Usual(2);
    one.Demand = 110;
    two.Demand = 200;
    QVERIFY(Complete({one, two}));
    QVERIFY(Complete({one, two}));
    QVERIFY(Tick(form->tmrPoll));
    QVERIFY(client.Answer(b).contains("result"));
    QVERIFY(Complete({one, two}));
    QCOMPARE(Kinds(first), QStringList({"settings", "settings", "poll", "settings"}));
    QCOMPARE(LastSent(2).Width, 300);
    // The operator's demand has been reported: it is not sent again.
    QCOMPARE(LastSent(1).Demand, StimulatorRecord::NoChange);
}

void TestRemoteSession::deviceLeavesDuringAWait_data()
{
    QTest::addColumn<bool>("onItsWay");
    QTest::newRow("its block on its way") << true;
    QTest::newRow("waiting its turn") << false;
}

void TestRemoteSession::deviceLeavesDuringAWait()
{
    QFETCH(bool, onItsWay);

    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    int id = 0;
    if (onItsWay) {
        QVERIFY(Tick(form->tmrPoll));
        const qsizetype taken = commands->count();
        id = client.Send("set", {{"device", 1}, {"demand", 12.3}, {"wait", true}});
        QVERIFY(Taken(taken));
        QVERIFY(Complete(BothUsual()));
        QCOMPARE(LastSent(1).Demand, 123);
        QVERIFY(Complete({Usual(2)}));
    } else {
        // Held back by the change that went at once.
        QVERIFY(client.Call("set", {{"device", 2}, {"demand", 20.0}}).contains("result"));
        const qsizetype taken = commands->count();
        id = client.Send("set", {{"device", 1}, {"demand", 12.3}, {"wait", true}});
        QVERIFY(Taken(taken));
        QVERIFY(Complete({Usual(2)}));
        QVERIFY(Tick(form->tmrPoll));
    }
    const std::size_t calls = Calls();
    const QJsonObject answer = client.Answer(id);
    QCOMPARE(Code(answer), -32006);
    QCOMPARE(ErrorData(answer).value("device").toInt(), 1);
    QCOMPARE(Fixture::PanelIDs(*form), QList<int32_t>({2}));
    QCOMPARE(Calls(), calls);
    QVERIFY(client.Call("state", {{"device", 2}}).contains("result"));
}

void TestRemoteSession::clientLeaves_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("in the middle of a line") << "line";
    QTest::newRow("during a wait") << "wait";
    QTest::newRow("as its device leaves") << "device";
}

// Whenever a client goes, nothing more is done for it and the next client
// starts afresh.
void TestRemoteSession::clientLeaves()
{
    QFETCH(QString, when);

    auto client = std::make_unique<TClient>(server->Port());
    QVERIFY(client->Hello("first").contains("result"));
    const std::size_t first = Calls();
    if (when == QLatin1String("line")) {
        client->Socket().write(R"({"jsonrpc":"2.0","id":2,"method":"set","params":{"device":1,"demand":20)");
        client->Socket().flush();
        client->Socket().disconnectFromHost();
    } else {
        QVERIFY(Tick(form->tmrPoll));
        const qsizetype taken = commands->count();
        client->Send("set", {{"device", 1}, {"demand", 12.3}, {"wait", true}});
        QVERIFY(Taken(taken));
        if (when == QLatin1String("wait")) {
            client->Socket().disconnectFromHost();
        } else {
            QVERIFY(Complete(BothUsual()));
            // Gone before the server has seen it go.
            client->Socket().abort();
            QVERIFY(Complete({Usual(2)}));
        }
    }
    QTRY_VERIFY(server->ClientName().isEmpty());
    client.reset();

    if (when == QLatin1String("line")) {
        QCOMPARE(Calls(), first);
        QCOMPARE(Panel(1)->PanelState().Demand, 100);
    }
    TClient next(server->Port());
    const QJsonObject hello = next.Hello("next");
    QVERIFY2(hello.contains("result"), Line(hello).constData());
    QCOMPARE(server->ClientName(), QStringLiteral("next"));
    QVERIFY(next.Call("state", {{"device", 2}}).contains("result"));
    // What the first client left on its way ends without a word to the next.
    while (Complete(Fixture::PanelIDs(*form).size() == 2 ? BothUsual() : std::vector<TReport>{Usual(2)})) {
    }
    const QJsonArray devices = Result(next.Call("devices")).value("devices").toArray();
    QCOMPARE(devices.size(), when == QLatin1String("device") ? 1 : 2);
    QCOMPARE(next.Lines().size(), 3);
}

void TestRemoteSession::heldOpenListRefusesItsField_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("item");
    QTest::newRow("mode") << "cbMODE" << "mode" << "Bi-phasic";
    QTest::newRow("polarity") << "cbPOLARITY" << "polarity" << "Negative";
    QTest::newRow("source") << "cbSOURCE" << "source" << "External";
}

// A list the operator holds open is the operator's: a set of it is refused
// whole; a set of other fields goes.
void TestRemoteSession::heldOpenListRefusesItsField()
{
    QFETCH(QString, combo);
    QFETCH(QString, field);
    QFETCH(QString, item);

    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    TFV57ControlForm *panel = Panel(1);
    auto *list = panel->findChild<QComboBox *>(combo);
    QVERIFY(list);
    panel->cbDropDown(list);
    const std::size_t before = Calls();
    const TV57PanelState shown = panel->PanelState();

    QJsonObject answer = client.Call("set", {{"device", 1}, {field, item}, {"demand", 20.0}});
    QCOMPARE(Code(answer), -32004);
    QCOMPARE(ErrorData(answer).value("field").toString(), field);
    QCOMPARE(Calls(), before);
    QVERIFY(panel->PanelState() == shown);

    answer = client.Call("set", {{"device", 1}, {"demand", 20.0}});
    QVERIFY2(answer.contains("result"), Line(answer).constData());
    QCOMPARE(Calls(), before + 1);
    QCOMPARE(LastSent(1).Demand, 200);
    QCOMPARE(panel->PanelState().Demand, 200);
}

void TestRemoteSession::helloGate_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray set = RequestLine(1, "set", {{"device", 1}, {"demand", 50.0}});
    const QByteArray hello = RequestLine(2, "hello", {{"protocol", 1}, {"client", "late"}});
    QTest::newRow("HTTP GET") << QByteArray("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QTest::newRow("HTTP POST of a set")
        << "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: "
               + QByteArray::number(set.size() + 1) + "\r\n\r\n" + set + "\n" + hello + "\n";
    QTest::newRow("bad JSON") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"hello\"\n") + hello + "\n";
    QTest::newRow("set first") << set + "\n" + hello + "\n";
    QTest::newRow("protocol 2") << RequestLine(1, "hello", {{"protocol", 2}, {"client", "x"}}) + "\n" + set + "\n";
    QTest::newRow("no client") << RequestLine(1, "hello", {{"protocol", 1}}) + "\n" + set + "\n";
    QTest::newRow("empty client") << RequestLine(1, "hello", {{"protocol", 1}, {"client", ""}}) + "\n" + set + "\n";
    QTest::newRow("client name of 65") << RequestLine(1, "hello", {{"protocol", 1}, {"client", QString(65, 'c')}})
                                               + "\n" + set + "\n";
    QTest::newRow("hello without id") << RequestLine(QJsonValue::Undefined, "hello",
                                                     {{"protocol", 1}, {"client", "x"}})
                                             + "\n" + set + "\n";
}

// Whatever is not a valid hello closes the connection with nothing done.
void TestRemoteSession::helloGate()
{
    QFETCH(QByteArray, bytes);

    const std::size_t before = Calls();
    const TV57PanelState shown = Panel(1)->PanelState();
    {
        TClient client(server->Port());
        QVERIFY(client.WaitConnected());
        client.Socket().write(bytes);
        QVERIFY(client.WaitClosed());
        QVERIFY(client.Lines().size() <= 1);
        for (const QJsonObject &line : client.Lines())
            QCOMPARE(Code(line), -32008);
    }
    QCoreApplication::processEvents();
    QCOMPARE(Calls(), before);
    QVERIFY(Panel(1)->PanelState() == shown);
    QVERIFY(server->ClientName().isEmpty());

    TClient next(server->Port());
    QVERIFY(next.Hello().contains("result"));
}

// One client at a time: the second is told so and closed; the first goes on.
void TestRemoteSession::secondClientRefused()
{
    TClient first(server->Port());
    QVERIFY(first.Hello("first").contains("result"));
    const std::size_t before = Calls();

    TClient second(server->Port());
    QVERIFY(second.WaitConnected());
    second.Send("hello", {{"protocol", 1}, {"client", "second"}});
    second.SendLine(RequestLine(9, "set", {{"device", 1}, {"demand", 50.0}}));
    QVERIFY(second.WaitClosed());
    QCOMPARE(second.Lines().size(), 1);
    QCOMPARE(Code(second.Lines().first()), -32007);
    QVERIFY(second.Lines().first().value("error").toObject().value("message").toString().contains("first"));

    QCOMPARE(server->ClientName(), QStringLiteral("first"));
    QCOMPARE(Calls(), before);
    QCOMPARE(Result(first.Call("state", {{"device", 1}})).value("demand").toDouble(), 10.0);
}

// A script that reconnects at once is served, though its new connection
// may come before the server has read the end of the old one.
void TestRemoteSession::reconnectAtOnceIsServed()
{
    auto first = std::make_unique<TClient>(server->Port());
    QVERIFY(first->Hello("first").contains("result"));
    first->Socket().disconnectFromHost();
    TClient again(server->Port());
    const QJsonObject hello = again.Hello("again");
    QVERIFY2(hello.contains("result"), again.Transcript().constData());
    QCOMPARE(server->ClientName(), QStringLiteral("again"));
}

// A connection that came while another was open, and went before that one
// closed, is not taken for the client: the next connection is served.
void TestRemoteSession::waitingConnectionThatLeftIsNotServed()
{
    auto open = std::make_unique<TClient>(server->Port());
    QVERIFY(open->Hello("open").contains("result"));
    {
        TClient waiting(server->Port());
        QVERIFY(waiting.WaitConnected());
        waiting.Socket().disconnectFromHost();
        QVERIFY(waiting.WaitClosed());
    }
    // A round trip lets the server read the end of the waiting connection.
    QVERIFY(open->Call("devices").contains("result"));
    open->Socket().disconnectFromHost();
    QTRY_VERIFY(server->ClientName().isEmpty());
    open.reset();

    TClient next(server->Port());
    const QJsonObject hello = next.Hello("next");
    QVERIFY2(hello.contains("result"), next.Transcript().constData());
    QCOMPARE(server->ClientName(), QStringLiteral("next"));
}

void TestRemoteSession::overlongLineSkipped_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("refused");
    QTest::newRow("at the limit") << int(RemoteProtocol::MaxLineBytes) << false;
    QTest::newRow("one byte over") << int(RemoteProtocol::MaxLineBytes) + 1 << true;
    QTest::newRow("three times over") << int(RemoteProtocol::MaxLineBytes) * 3 << true;
}

// A request padded to the length; its last bytes arrive on their own, as
// they may from any client.
void TestRemoteSession::overlongLineSkipped()
{
    QFETCH(int, length);
    QFETCH(bool, refused);

    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const int lines = int(client.Lines().size());
    const QByteArray head = R"({"jsonrpc":"2.0","id":7,"method":"state","params":{"device":1},"pad":")";
    const QByteArray tail = R"("})";
    const QByteArray line = head + QByteArray(length - head.size() - tail.size(), 'x') + tail;
    QCOMPARE(line.size(), length);

    client.Socket().write(line.left(RemoteProtocol::MaxLineBytes));
    client.Socket().flush();
    QVERIFY(QTest::qWaitFor([&] { return client.Socket().bytesToWrite() == 0; }));
    client.Socket().write(line.mid(RemoteProtocol::MaxLineBytes) + '\n');
    const QJsonObject next = client.Call("state", {{"device", 2}});
    QVERIFY(next.contains("result"));

    QCOMPARE(client.Lines().size(), lines + 2);
    const QJsonObject answer = client.Lines()[lines];
    if (refused) {
        QCOMPARE(Code(answer), -32600);
        QVERIFY(answer.value("id").isNull());
    } else {
        QCOMPARE(answer.value("id").toInt(), 7);
        QVERIFY(answer.contains("result"));
    }
}

// A client that sends but never reads is cut off once its unsent answers
// pass 1 MiB, and the status bar says so.
void TestRemoteSession::clientThatStopsReadingIsDropped()
{
    QTcpSocket stalled;
    stalled.setReadBufferSize(1024);
    stalled.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stalled.connectToHost(QHostAddress::LocalHost, server->Port());
    QTRY_COMPARE(stalled.state(), QAbstractSocket::ConnectedState);
    stalled.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stalled.write(RequestLine(1, "hello", {{"protocol", 1}, {"client", "stalled"}}) + '\n');
    QTRY_COMPARE(server->ClientName(), QStringLiteral("stalled"));

    QByteArray requests;
    for (int k = 0; k < 1000; ++k)
        requests += RequestLine(k + 2, "state", {{"device", 1}}) + '\n';
    for (int batch = 0; batch < 200 && !server->ClientName().isEmpty(); ++batch) {
        stalled.write(requests);
        static_cast<void>(
            QTest::qWaitFor([&] { return stalled.bytesToWrite() == 0 || server->ClientName().isEmpty(); }));
    }
    QTRY_VERIFY(server->ClientName().isEmpty());
    QCOMPARE(form->sbStatus->currentMessage(),
             QStringLiteral("Remote client \"stalled\" disconnected: it stopped reading."));

    TClient next(server->Port());
    QVERIFY(next.Hello().contains("result"));
}

// The notification that passes the limit may be one of the "sent" events
// of the client's own change, raised while the change is being applied.
// Sets without an id and polls refused by the library keep every change
// going at once, so that those events are all the client is sent.
void TestRemoteSession::clientDroppedWhileItsChangeGoes()
{
    std::vector<TReport> devices;
    for (int32_t id = 1; id <= 16; ++id)
        devices.push_back(Usual(id));
    QVERIFY(Poll(devices));
    QCOMPARE(form->DeviceFrames().size(), std::size_t(16));

    QTcpSocket stalled;
    stalled.setReadBufferSize(1024);
    stalled.connectToHost(QHostAddress::LocalHost, server->Port());
    QTRY_COMPARE(stalled.state(), QAbstractSocket::ConnectedState);
    stalled.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stalled.write(RequestLine(1, "hello", {{"protocol", 1}, {"client", "stalled"}}) + '\n');
    stalled.write(RequestLine(2, "subscribe", {{"events", QJsonArray{"sent"}}}) + '\n');
    QTRY_COMPARE(server->ClientName(), QStringLiteral("stalled"));

    for (int k = 0; k < 4000; ++k)
        stalled.write(RequestLine(QJsonValue::Undefined, "set", {{"device", 1}, {"demand", 1.0 + (k % 2)}}) + '\n');
    int changes = 0;
    for (; changes < 4000 && server->HasConnection(); ++changes) {
        const std::size_t before = Calls();
        V57Double::QueueUpdateResults({5});
        QVERIFY(Tick(form->tmrPoll));
        QVERIFY(QTest::qWaitFor([&] { return Calls() == before + 2 || !server->HasConnection(); }));
        if (V57Double::PendingUpdates() > 0)
            QVERIFY(Complete(devices));
    }
    QVERIFY(!server->HasConnection());
    QCOMPARE(form->sbStatus->currentMessage(),
             QStringLiteral("Remote client \"stalled\" disconnected: it stopped reading."));

    TClient next(server->Port());
    QVERIFY(next.Hello().contains("result"));
    QVERIFY(next.Call("state", {{"device", 1}}).contains("result"));
}

// The record's first line names the program, then every kind of event
// follows as it happens; hello names the same program and library.
void TestRemoteSession::recordNamesEveryEvent()
{
    auto client = std::make_unique<TClient>(server->Port());
    const QJsonObject greeting = Result(client->Hello("recorder"));
    QCOMPARE(greeting.value("program").toString(), QStringLiteral("Pellix Control Panel"));
    QCOMPARE(greeting.value("version").toString(), QStringLiteral(PELLIX_VERSION));
    QCOMPARE(greeting.value("protocol").toInt(), 1);
    QVERIFY(!BoundLibrary::Path().isEmpty());
    QCOMPARE(greeting.value("library").toString(), BoundLibrary::Path());
    // The double is not our simulator: said, as null.
    QVERIFY(greeting.contains("simulator") && greeting.value("simulator").isNull());

    // The operator steps device 1's demand up by 1 mA.
    TFV57ControlForm *panel = Panel(1);
    QTest::mouseClick(panel->findChild<QLabel *>("pnlDEMAND2"), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QToolButton *>("btnDemandInc2"), Qt::LeftButton);
    TReport one = Usual(1);
    one.Demand = 110;
    QVERIFY(Complete({one, Usual(2)}));

    // The client sets device 2; it reports the new demand and an
    // out-of-compliance count while it pulses.
    QVERIFY(client->Call("set", {{"device", 2}, {"demand", 12.3}}).contains("result"));
    TReport two = Usual(2);
    two.Demand = 123;
    two.CPulse = 5;
    two.COOC = 1;
    QVERIFY(Complete({one, two}));

    // A refused update shows in the status bar.
    V57Double::QueueUpdateResults({5});
    Panel(1)->btnTriggerClick(nullptr);
    client.reset();
    QTRY_VERIFY(server->ClientName().isEmpty());

    const QList<QJsonObject> lines = RecordLines();
    QVERIFY(!lines.isEmpty());
    const QJsonObject head = lines.first();
    QCOMPARE(head.value("record").toString(), QStringLiteral("Pellix Control Panel"));
    QCOMPARE(head.value("version").toString(), QStringLiteral(PELLIX_VERSION));
    QCOMPARE(head.value("library").toObject().value("path").toString(), BoundLibrary::Path());
    QVERIFY(QDateTime::fromString(head.value("started").toString(), Qt::ISODateWithMs).isValid());

    const QList<QJsonObject> expected{
        {{"type", "status"}, {"text", "API library Initialised."}},
        {{"type", "device"}, {"device", 1}, {"change", "appeared"}, {"state", QJsonObject{{"demand", 10.0}}}},
        {{"type", "device"}, {"device", 2}, {"change", "appeared"}},
        {{"type", "client"}, {"change", "connected"}, {"client", "recorder"}},
        {{"type", "sent"}, {"device", 1}, {"cause", "btnDemandInc2"}, {"late", false}, {"result", 997},
         {"trigger", false}, {"settings", QJsonObject{{"demand", 11.0}}}},
        {{"type", "sent"}, {"device", 2}, {"cause", QJsonValue::Null}},
        {{"type", "report"}, {"device", 1}, {"field", "demand"}, {"old", 10.0}, {"new", 11.0}},
        {{"type", "sent"}, {"device", 1}, {"cause", QJsonValue::Null}},
        {{"type", "sent"}, {"device", 2}, {"cause", "remote"}, {"settings", QJsonObject{{"demand", 12.3}}}},
        {{"type", "report"}, {"device", 2}, {"field", "demand"}, {"old", 10.0}, {"new", 12.3}},
        {{"type", "report"}, {"device", 2}, {"field", "pulses"}, {"old", 0}, {"new", 5}},
        {{"type", "warning"}, {"device", 2}, {"flag", "OOC"}, {"counter", "ooc"}, {"old", 0}, {"new", 1}},
        {{"type", "sent"}, {"device", 1}, {"trigger", true}, {"result", 5}},
        {{"type", "status"}, {"text", "Update failed. (5)"}},
        {{"type", "client"}, {"change", "disconnected"}, {"client", "recorder"}},
    };
    // In this order, each with both timestamps.
    int at = 1;
    for (const QJsonObject &wanted : expected) {
        while (at < lines.size() && !Holds(lines[at], wanted))
            ++at;
        QVERIFY2(at < lines.size(), Line(wanted).constData());
        QVERIFY(lines[at].value("t").isDouble());
        QVERIFY(QDateTime::fromString(lines[at].value("utc").toString(), Qt::ISODateWithMs).isValid());
    }
    for (int k = 2; k < lines.size(); ++k)
        QVERIFY(lines[k].value("t").toDouble() >= lines[k - 1].value("t").toDouble());
    // No warning for device 1: it has counted no pulse. A record nobody
    // changed asks for nothing.
    for (const QJsonObject &line : lines) {
        QVERIFY(!Holds(line, {{"type", "warning"}, {"device", 1}}));
        if (Holds(line, {{"type", "sent"}, {"cause", QJsonValue::Null}, {"trigger", false}, {"zero", false}}))
            QVERIFY2(line.value("settings").toObject().isEmpty(), Line(line).constData());
    }
}

void TestRemoteSession::notificationsFollowSubscription()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));

    QJsonObject answer = client.Call("subscribe", {{"events", QJsonArray{"sent", "report"}}});
    QCOMPARE(Json(Result(answer).value("events")), Json(QJsonArray{"report", "sent"}));
    answer = client.Call("subscribe", {{"events", QJsonArray{"status", "bogus"}}});
    QCOMPARE(Code(answer), -32602);
    QCOMPARE(ErrorData(answer).value("field").toString(), QStringLiteral("events"));

    QVERIFY(client.Call("set", {{"device", 1}, {"demand", 12.3}}).contains("result"));
    TReport one = Usual(1);
    one.Demand = 123;
    QVERIFY(Complete({one, Usual(2)}));
    V57Double::QueueUpdateResults({5});
    Panel(2)->btnTriggerClick(nullptr);
    QVERIFY(client.Call("state", {{"device", 1}}).contains("result"));
    // The status message, the client's own connection: none of them.
    QCOMPARE(client.EventTypes(), QStringList({"sent", "sent", "report", "sent", "sent"}));
    QVERIFY(client.EventPosition({{"type", "sent"}, {"device", 1}, {"cause", "remote"}}) >= 0);

    answer = client.Call("unsubscribe", {{"events", QJsonArray{"sent"}}});
    QCOMPARE(Json(Result(answer).value("events")), Json(QJsonArray{"report"}));
    Panel(2)->btnTriggerClick(nullptr);
    TReport two = Usual(2);
    two.CPulse = 1;
    QVERIFY(Complete({one, two}));
    QVERIFY(client.Call("state", {{"device", 1}}).contains("result"));
    QCOMPARE(client.EventTypes(), QStringList({"sent", "sent", "report", "sent", "sent", "report"}));

    answer = client.Call("subscribe");
    QCOMPARE(Json(Result(answer).value("events")),
             Json(QJsonArray{"device", "report", "warning", "sent", "status", "client"}));
}

// The status bar's indicator names the port, then the controller, the
// observers and the controller's last command; its menu cuts any of them off.
void TestRemoteSession::indicatorShowsAndCutsTheClient()
{
    auto *indicator = form->sbStatus->findChild<QToolButton *>("btnRemoteControl");
    QVERIFY(indicator);
    const QString port = QStringLiteral(":%1").arg(server->Port());
    QCOMPARE(indicator->text(), QStringLiteral("Remote %1").arg(port));
    QVERIFY(indicator->toolTip().contains("No client connected"));
    QVERIFY(indicator->toolTip().contains("never raise it"));

    TClient client(server->Port());
    QVERIFY(client.Hello("staircase").contains("result"));
    TClient observer(server->Port());
    QVERIFY(observer.Call("hello", {{"protocol", 1}, {"client", "recorder"}, {"role", "observer"}}).contains("result"));
    QTRY_COMPARE(indicator->text(), QStringLiteral("Remote %1 \u2013 staircase +1 observer").arg(port));
    QVERIFY(client.Call("state", {{"device", 1}}).contains("result"));
    QVERIFY(indicator->toolTip().contains(QStringLiteral("Last command: state {\"device\":1}")));
    QVERIFY(indicator->toolTip().contains(QStringLiteral("Controller: staircase")));
    QVERIFY(indicator->toolTip().contains(QStringLiteral("Observer: recorder")));

    // The menu offers each client.
    indicator->click();
    auto *menu = indicator->findChild<QMenu *>();
    QVERIFY(menu);
    QStringList offered;
    for (const QAction *action : menu->actions())
        offered << action->text();
    QCOMPARE(offered, (QStringList{"Disconnect \"staircase\"", "Disconnect \"recorder\""}));
    menu->actions().first()->trigger();
    menu->close();
    QVERIFY(client.WaitClosed());
    QCOMPARE(indicator->text(), QStringLiteral("Remote %1 +1 observer").arg(port));
    QVERIFY(server->ClientName().isEmpty());

    // A long name is elided: the window does not widen for it.
    const int width = form->width();
    TClient named(server->Port());
    QVERIFY(named.Hello(QString(62, u'x')).contains("result"));
    QVERIFY(indicator->text().contains(QChar(0x2026)));
    QVERIFY(indicator->toolTip().contains(QString(62, u'x')));
    QCoreApplication::processEvents();
    QCOMPARE(form->width(), width);
}

// A connection that sends nothing, or half a line, holds nothing: a script's
// hello on the next connection is answered at once, a few such connections
// wait for their hello a short time, more are closed at once, and the
// operator can cut those that wait.
void TestRemoteSession::silentConnectionsHoldNothing()
{
    auto *indicator = form->sbStatus->findChild<QToolButton *>("btnRemoteControl");
    std::vector<std::unique_ptr<TClient>> silent;
    for (int k = 0; k < RemoteLimits::MaxWaitingForHello + 2; ++k) {
        silent.push_back(std::make_unique<TClient>(server->Port()));
        QVERIFY(silent.back()->WaitConnected());
    }
    silent.front()->Socket().write(R"({"jsonrpc":"2.0","id":1,"method":"hel)");
    QTRY_COMPARE(server->WaitingForHello(), RemoteLimits::MaxWaitingForHello);
    QVERIFY(indicator->toolTip().contains(QStringLiteral("waiting for hello: %1").arg(RemoteLimits::MaxWaitingForHello)));
    // The two that came last made room by closing the two that waited longest.
    QVERIFY(silent[0]->WaitClosed());
    QVERIFY(silent[1]->WaitClosed());

    QElapsedTimer answered;
    answered.start();
    TClient script(server->Port());
    QVERIFY(script.Hello("script").contains("result"));
    QVERIFY2(answered.elapsed() < 1000, qPrintable(QString::number(answered.elapsed())));
    QCOMPARE(server->ClientName(), QStringLiteral("script"));

    server->DisconnectWaiting();
    QCOMPARE(server->WaitingForHello(), 0);
    for (const auto &connection : silent)
        QVERIFY(connection->WaitClosed());

    // Left alone, one is closed when its time is up.
    TClient late(server->Port());
    QVERIFY(late.WaitConnected());
    QTRY_COMPARE(server->WaitingForHello(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(late.Socket().state() == QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(server->WaitingForHello(), 0);
}

// Observers watch beside the controller: they look and subscribe; a change
// from one is refused with an error of its own.
void TestRemoteSession::observersBesideTheController()
{
    TClient controller(server->Port());
    QVERIFY(controller.Hello("staircase").contains("result"));
    std::vector<std::unique_ptr<TClient>> observers;
    for (int k = 0; k <= RemoteLimits::MaxObservers; ++k) {
        observers.push_back(std::make_unique<TClient>(server->Port()));
        observers.back()->Call("hello", {{"protocol", 1}, {"client", QStringLiteral("recorder %1").arg(k)},
                                         {"role", "observer"}});
    }
    QCOMPARE(Code(observers.back()->Lines().first()), -32007);
    QVERIFY(observers.back()->WaitClosed());
    observers.pop_back();
    TClient &observer = *observers.front();
    QVERIFY(observer.Subscribe({"sent"}));
    QVERIFY(observer.Call("devices").contains("result"));
    QVERIFY(observer.Call("state", {{"device", 1}}).contains("result"));
    const std::size_t before = Calls();
    for (const char *method : {"set", "limit", "trigger", "zero"}) {
        const QJsonObject refused = observer.Call(method, {{"device", 1}, {"demand", 5.0}});
        QCOMPARE(Code(refused), -32012);
    }
    QCOMPARE(Calls(), before);

    const QJsonObject answer = controller.Call("set", {{"device", 1}, {"demand", 5.0}});
    QVERIFY(answer.contains("result"));
    QTRY_VERIFY(observer.EventPosition({{"type", "sent"}, {"device", 1}, {"cause", "remote"}}) >= 0);
}

// JSON-RPC 2.0 as written: requests without an id are never answered,
// unknown parameters are refused by every method, a second hello changes
// nothing.
void TestRemoteSession::requestsAsJsonRpcSaysThem()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const QJsonValue noId(QJsonValue::Undefined);
    client.SendLine(RequestLine(noId, "subscribe", {{"events", QJsonArray{"sent"}}}));
    client.SendLine(RequestLine(noId, "unsubscribe", {{"event", QJsonArray{"sent"}}}));
    QCOMPARE(Code(client.Call("subscribe", {{"event", QJsonArray{"sent"}}})), -32602);
    QCOMPARE(Code(client.Call("devices", {{"all", true}})), -32602);
    QCOMPARE(Code(client.Call("hello", {{"protocol", 1}, {"client", "again"}})), -32600);
    QCOMPARE(server->ClientName(), QStringLiteral("tester"));
    // Only the answers to requests with an id came; the first subscribe took.
    const QJsonObject answer = client.Call("subscribe", {{"events", QJsonArray{"report"}}});
    QCOMPARE(Json(Result(answer).value("events")), Json(QJsonArray{"report", "sent"}));
    for (const QJsonObject &line : client.Lines())
        QVERIFY2(line.contains("id") && !line.value("id").isNull(), Line(line).constData());
    QCOMPARE(Code(client.Call("set", {{"device", 1}, {"colour", "red"}})), -32602);
}

// The operator presses Trigger while a poll is on its way, then a script
// asks for one: two records with a trigger bit go out, one after the other,
// and the script's wait ends with its own.
void TestRemoteSession::operatorThenRemoteTriggerGoBoth()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    const std::size_t first = Calls();
    QVERIFY(Tick(form->tmrPoll));
    QTest::mouseClick(Panel(1)->findChild<QPushButton *>("btnTrigger"), Qt::LeftButton);
    const qsizetype taken = commands->count();
    const int id = client.Send("trigger", {{"device", 1}, {"wait", true}});
    QVERIFY(Taken(taken));
    QCoreApplication::processEvents();
    QCOMPARE(Kinds(first), QStringList({"poll"}));

    // The poll's completion: the operator's goes as its late update.
    QVERIFY(Complete(BothUsual()));
    QCoreApplication::processEvents();
    QCOMPARE(TriggerRecords().size(), 1);
    // That update's completion: the script's goes in the block after.
    QVERIFY(Complete(BothUsual()));
    QTRY_COMPARE(TriggerRecords().size(), 2);
    QCOMPARE(Kinds(first), QStringList({"poll", "settings", "settings"}));
    QVERIFY(Complete(BothUsual()));
    const QJsonObject answer = client.Answer(id);
    QVERIFY2(answer.contains("result"), Line(answer).constData());
    const auto triggers = TriggerRecords();
    QCOMPARE(triggers.size(), 2);
    QVERIFY(triggers[0].first < triggers[1].first);
}

// Each change's answer has its number; each "sent" event lists the numbers
// whose values it carried, so a value replaced before it left is told apart.
void TestRemoteSession::changeNumbersTellWhatWent()
{
    TClient client(server->Port());
    QVERIFY(client.Hello().contains("result"));
    QVERIFY(client.Subscribe({"sent"}));
    QVERIFY(Tick(form->tmrPoll));
    const qsizetype taken = commands->count();
    const int a = client.Send("set", {{"device", 1}, {"demand", 5.0}});
    const int b = client.Send("set", {{"device", 1}, {"demand", 6.0}});
    const int c = client.Send("set", {{"device", 1}, {"width", 300}});
    QVERIFY(Taken(taken, 3));
    const qint64 na = Result(client.Answer(a)).value("change").toInteger();
    const qint64 nb = Result(client.Answer(b)).value("change").toInteger();
    const qint64 nc = Result(client.Answer(c)).value("change").toInteger();
    QVERIFY(na > 0 && nb == na + 1 && nc == nb + 1);

    QVERIFY(Complete(BothUsual()));
    QTRY_VERIFY(client.EventPosition({{"type", "sent"}, {"device", 1}}) >= 0);
    const QJsonObject sent =
        client.Lines()[client.EventPosition({{"type", "sent"}, {"device", 1}})].value("params").toObject();
    QCOMPARE(Json(sent.value("changes")), Json(QJsonArray{nb, nc}));
    QCOMPARE(Json(sent.value("settings")), Json(QJsonObject{{"demand", 6.0}, {"width", 300}}));
}

// A heap corruption aborts inside malloc, where the stack dump's fork would
// wait for malloc's lock for ever: the run would hang instead of failing.
QTEST_MAIN_WRAPPER(TestRemoteSession, qputenv("QTEST_DISABLE_STACK_DUMP", "1"); QTEST_MAIN_SETUP())
#include "tst_RemoteSession.moc"
