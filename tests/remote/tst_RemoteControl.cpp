// Remote control's methods against a fake session of fake panels
// (FakeSession.h): no window, no socket, no library.
#include "FakeSession.h"
#include "RemoteControl.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>
#include <optional>

using namespace FakeRemote;
using namespace RemoteProtocol;

namespace {

// One caller's answers, in order.
struct TCaller {
    // Each caller made from this struct appends to these members through a captured this pointer,
    // so the struct has to outlive every caller it hands out.
    QSet<QString> Subscribed;
    QList<QJsonObject> Answers;
    // The caller's send function parses each line it is given and keeps the top-level object in
    // order of arrival; a line that is not a JSON object is kept as an empty object, which Code
    // reads as 0.
    TRemoteCaller Caller(quint64 key = 1, TRole role = TRole::Controller)
    {
        return {key, role, &Subscribed, [this](const QByteArray &line) {
                    Answers.append(QJsonDocument::fromJson(line).object());
                }};
    }
};

// Every request carries id 1 with HasId set, so each one expects an answer, and a missing answer
// shows up as a count that is too small.
TRequest Request(const char *method, const QJsonObject &params = {})
{
    TRequest request;
    request.Method = QLatin1String(method);
    request.Params = params;
    request.Id = 1;
    request.HasId = true;
    return request;
}

// An answer with no "error" member reads as 0, because each lookup on a missing key falls back to
// an empty value; this is why the table uses 0 for a result.
int Code(const QJsonObject &answer) { return answer.value("error").toObject().value("code").toInt(); }

} // namespace

class TestRemoteControl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void methodTable_data();
    void methodTable();
    void changeTakesThePanelsWay();
    void waitEndsWithTheCompletionThatShowsIt();
    void triggerBehindTheOperatorsWaits();
    void droppedCallerIsNotAnswered();

private:
    // The control holds a reference to the session, so the session is made first and reset last.
    std::unique_ptr<TFakeSession> session;
    std::unique_ptr<TRemoteControl> control;
    TCaller client;
};

void TestRemoteControl::init()
{
    session = std::make_unique<TFakeSession>();
    // Two panels, devices 1 and 2, each at 15.0 mA under a 20.0 mA limit on the Internal source.
    session->Add(1);
    session->Add(2);
    control = std::make_unique<TRemoteControl>(*session, false);
    // Assigning a fresh TCaller clears answers and subscriptions from the last test, and client
    // keeps its address, so the callers made later capture the same object.
    client = {};
}

void TestRemoteControl::cleanup()
{
    // The control goes before the session it refers to.
    control.reset();
    session.reset();
}

void TestRemoteControl::methodTable_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("observer");
    QTest::addColumn<int>("code"); // 0: a result
    // An observer may still read, as "devices" and "state" show.
    QTest::newRow("devices") << "devices" << QJsonObject() << false << 0;
    QTest::newRow("devices, an observer") << "devices" << QJsonObject() << true << 0;
    QTest::newRow("state") << "state" << QJsonObject{{"device", 2}} << false << 0;
    // These codes are the standard JSON-RPC ones: -32601 for no such method, -32602 for bad
    // parameters and -32600 for an invalid request.
    QTest::newRow("no such method") << "fly" << QJsonObject() << false << -32601;
    QTest::newRow("devices, a parameter") << "devices" << QJsonObject{{"all", true}} << false << -32602;
    QTest::newRow("state, a stray parameter") << "state" << QJsonObject{{"device", 2}, {"x", 1}} << false << -32602;
    QTest::newRow("subscribe, a typo") << "subscribe" << QJsonObject{{"event", QJsonArray{"sent"}}} << false << -32602;
    QTest::newRow("hello again") << "hello" << QJsonObject{{"protocol", 1}, {"client", "x"}} << false << -32600;
    QTest::newRow("set, an observer") << "set" << QJsonObject{{"device", 1}, {"demand", 1.0}} << true << -32012;
    QTest::newRow("trigger, an observer") << "trigger" << QJsonObject{{"device", 1}} << true << -32012;
    // Only devices 1 and 2 exist, so device 9 is unknown.
    QTest::newRow("set, no such device") << "set" << QJsonObject{{"device", 9}, {"demand", 1.0}} << false << -32001;
    // The panels' limit is 200 tenths; 20.1 mA is 201 tenths, one over it.
    QTest::newRow("set above the limit") << "set" << QJsonObject{{"device", 1}, {"demand", 20.1}} << false << -32011;
    // A reset sets the fake panel's limit to 10000 tenths, far above 200, so it counts as raising
    // the limit.
    QTest::newRow("limit reset raises it") << "limit" << QJsonObject{{"device", 1}, {"action", "reset"}} << false
                                          << -32011;
    // The fake panel offers Zero only when its demand comes from the input, and FromInput starts
    // false.
    QTest::newRow("zero on Internal") << "zero" << QJsonObject{{"device", 1}} << false << -32009;
}

void TestRemoteControl::methodTable()
{
    QFETCH(QString, method);
    QFETCH(QJsonObject, params);
    QFETCH(bool, observer);
    QFETCH(int, code);
    // Every row is answered before Start returns, and the answer arrives exactly once.
    control->Start(Request(qPrintable(method), params), client.Caller(1, observer ? TRole::Observer : TRole::Controller));
    QCOMPARE(client.Answers.size(), 1);
    QCOMPARE(Code(client.Answers.first()), code);
    // A refused change reached no panel.
    if (code != 0)
        QCOMPARE(session->Sent, 0);
}

// A set reaches the panel as one change through its own way, and is
// answered with its number and the state it shows.
void TestRemoteControl::changeTakesThePanelsWay()
{
    // The demand is given in mA and reaches the panel in tenths: 12.3 mA becomes 123; the width
    // passes through unchanged.
    control->Start(Request("set", {{"device", 2}, {"demand", 12.3}, {"width", 300}}), client.Caller());
    // Index 1 is device 2, the second panel added in init.
    TFakePanel &panel = *session->FakePanels[1];
    QCOMPARE(panel.Applied.size(), std::size_t(1));
    TV57SettingsChange expected;
    expected.Demand = 123;
    expected.Width = 300;
    QVERIFY(panel.Applied.front() == expected);
    // No poll is on its way, so the fake session sends the block for this change at once.
    QCOMPARE(session->Sent, 1);
    // value(0) yields an empty object when there is no answer, so a missing answer fails the
    // comparisons below instead of crashing.
    const QJsonObject result = client.Answers.value(0).value("result").toObject();
    QCOMPARE(result.value("change").toInt(), 1);
    // The answer reports what the panel now shows, 123 tenths, read back as 12.3 mA.
    QCOMPARE(result.value("demand").toDouble(), 12.3);

    // The next change waits for that update's completion, then goes.
    control->Start(Request("set", {{"device", 1}, {"demand", 5.0}}), client.Caller());
    // The first change's update has not completed yet, so the second one is held and nothing more
    // is sent.
    QCOMPARE(session->Sent, 1);
    session->Complete();
    // QTRY_COMPARE keeps running the event loop, so a held change that goes from a queued call
    // still gets counted.
    QTRY_COMPARE(session->Sent, 2);
    QTRY_COMPARE(client.Answers.size(), 2);
    QCOMPARE(client.Answers.last().value("result").toObject().value("change").toInt(), 2);
}

void TestRemoteControl::waitEndsWithTheCompletionThatShowsIt()
{
    // With wait set, the answer is held until a completion shows the change.
    control->Start(Request("set", {{"device", 1}, {"demand", 10.0}, {"wait", true}}), client.Caller());
    QCOMPARE(session->Sent, 1);
    QVERIFY(client.Answers.isEmpty());
    session->Complete();
    // A plain QCOMPARE is used here: the answer comes inside Complete's signal, with no event loop
    // turn needed.
    QCOMPARE(client.Answers.size(), 1);
    QCOMPARE(client.Answers.first().value("result").toObject().value("demand").toDouble(), 10.0);
}

// The operator's Trigger waits in the block for the poll on its way: the
// script's goes in the block after, with its own bit.
void TestRemoteControl::triggerBehindTheOperatorsWaits()
{
    // With a poll on its way, Changed stores the block in Pending instead of sending it.
    session->PollSent = true;
    StimulatorRecord::TRequest operatorsTrigger;
    operatorsTrigger.Trigger = true;
    // This goes straight through the session, as the operator's own trigger would, so the panel's
    // trigger count stays at 0.
    session->Changed(1, operatorsTrigger);
    control->Start(Request("trigger", {{"device", 1}}), client.Caller());
    // Queued work gets a chance to run, so the checks below really see the script's trigger held
    // back.
    QCoreApplication::processEvents();
    QCOMPARE(session->FakePanels[0]->Triggers, 0);
    QVERIFY(client.Answers.isEmpty());

    // The poll completes: the operator's block goes; the script's trigger
    // is carried out, to ride after it.
    session->PollSent = true;
    // The operator's block is taken out and announced by hand; PollCompletes would also clear
    // PollSent and emit a completion.
    const auto late = std::exchange(session->Pending, std::nullopt);
    emit session->UpdateSent(TRemoteSession::TUpdateKind::LateUpdate, *late, PXV57_PENDING);
    QTRY_COMPARE(session->FakePanels[0]->Triggers, 1);
    QCOMPARE(client.Answers.size(), 1);
}

void TestRemoteControl::droppedCallerIsNotAnswered()
{
    TCaller other;
    control->Start(Request("set", {{"device", 1}, {"demand", 10.0}, {"wait", true}}), client.Caller(7));
    // Dropping key 8, which has no request, leaves the other callers alone; key 8 is answered
    // further down.
    control->Drop(8);
    control->Drop(7);
    session->Complete();
    // The completion that would have ended caller 7's wait reaches no one after the drop.
    QVERIFY(client.Answers.isEmpty());
    control->Start(Request("state", {{"device", 1}}), other.Caller(8));
    QCOMPARE(other.Answers.size(), 1);
}

// The test needs no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestRemoteControl)
#include "tst_RemoteControl.moc"
