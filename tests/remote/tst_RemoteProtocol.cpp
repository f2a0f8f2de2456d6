// The remote protocol without a window: what a line becomes, what a hello
// must hold, which settings a set accepts, the command line, and when a
// remote change may run.
#include "PanelJson.h"
#include "ProgramOptions.h"
#include "RemoteGuards.h"
#include "RemotePacer.h"
#include "RemoteProtocol.h"

#include <QJsonDocument>
#include <QTest>

using namespace RemoteProtocol;
// The declaration lets TErrorCode be used as a data column and fetched with QFETCH.
Q_DECLARE_METATYPE(TErrorCode)

class TestRemoteProtocol : public QObject {
    Q_OBJECT

private slots:
    void parseRequest_data();
    void parseRequest();
    void hello_data();
    void hello();
    void settingsChange_data();
    void settingsChange();
    void everyTenthOfAMilliampere();
    void programOptions_data();
    void programOptions();
    void pacerOrder();
    void guards_data();
    void guards();
};

void TestRemoteProtocol::parseRequest_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<TErrorCode>("code");
    QTest::addColumn<QJsonValue>("id");

    // The code column is compared only for lines that fail to parse, because parseRequest returns
    // before reading it for valid ones.
    const TErrorCode none = TErrorCode::InvalidRequest;
    QTest::newRow("number id") << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"devices"})") << true << none
                               << QJsonValue(7);
    QTest::newRow("string id") << QByteArray(R"({"jsonrpc":"2.0","id":"a","method":"state","params":{"device":1}})")
                               << true << none << QJsonValue("a");
    // With no id the request is a notification: HasId is false and the id stays undefined.
    QTest::newRow("no id") << QByteArray(R"({"jsonrpc":"2.0","method":"trigger","params":{"device":1}})") << true
                           << none << QJsonValue(QJsonValue::Undefined);
    // If the text cannot be read, no id can be recovered either, so the error answer carries a
    // null id.
    QTest::newRow("not JSON") << QByteArray("GET / HTTP/1.1") << false << TErrorCode::ParseError
                              << QJsonValue(QJsonValue::Null);
    // A top-level array, whether a batch or otherwise, is refused as an invalid request and not as
    // a parse error.
    QTest::newRow("batch") << QByteArray("[1,2]") << false << TErrorCode::InvalidRequest
                           << QJsonValue(QJsonValue::Null);
    QTest::newRow("lone string") << QByteArray(R"("devices")") << false << TErrorCode::InvalidRequest
                                 << QJsonValue(QJsonValue::Null);
    QTest::newRow("lone number") << QByteArray("42") << false << TErrorCode::InvalidRequest
                                 << QJsonValue(QJsonValue::Null);
    // The text is not a single JSON value, so this is a parse error.
    QTest::newRow("two values") << QByteArray("1],[2") << false << TErrorCode::ParseError
                                << QJsonValue(QJsonValue::Null);
    // 12345678901234567890 is above 2^53, where a double can no longer hold every integer exactly,
    // so the id is refused and the answer carries null in place of a changed number.
    QTest::newRow("id beyond 2^53") << QByteArray(R"({"jsonrpc":"2.0","id":12345678901234567890,"method":"devices"})")
                                    << false << TErrorCode::InvalidRequest << QJsonValue(QJsonValue::Null);
    // 9007199254740991 is 2^53 - 1, the largest integer below which every integer is exact in a
    // double, so it is kept as is.
    QTest::newRow("id just below 2^53") << QByteArray(R"({"jsonrpc":"2.0","id":9007199254740991,"method":"devices"})")
                                        << true << none << QJsonValue(9007199254740991.0);
    // The id can be read even though the version is wrong, so the error answer echoes 3.
    QTest::newRow("old version") << QByteArray(R"({"jsonrpc":"1.0","id":3,"method":"devices"})") << false
                                 << TErrorCode::InvalidRequest << QJsonValue(3);
    QTest::newRow("no method") << QByteArray(R"({"jsonrpc":"2.0","id":4})") << false << TErrorCode::InvalidRequest
                               << QJsonValue(4);
    // params must be an object; a positional array is refused.
    QTest::newRow("params list") << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"set","params":[1]})") << false
                                 << TErrorCode::InvalidRequest << QJsonValue(5);
    // An object is not a usable id, so the answer carries null.
    QTest::newRow("object id") << QByteArray(R"({"jsonrpc":"2.0","id":{},"method":"devices"})") << false
                               << TErrorCode::InvalidRequest << QJsonValue(QJsonValue::Null);
}

void TestRemoteProtocol::parseRequest()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    QFETCH(TErrorCode, code);
    QFETCH(QJsonValue, id);

    const auto parsed = ParseRequest(line);
    QCOMPARE(std::holds_alternative<TRequest>(parsed), valid);
    if (valid) {
        const TRequest &request = std::get<TRequest>(parsed);
        // HasId is set exactly when the line held an id.
        QCOMPARE(request.HasId, !id.isUndefined());
        QCOMPARE(request.Id, id);
        return;
    }
    const TBadRequest &bad = std::get<TBadRequest>(parsed);
    QCOMPARE(bad.Error.Code, code);
    QCOMPARE(bad.Id, id);
    // The answer is one line of JSON.
    const QByteArray answer = ErrorLine(bad.Id, bad.Error);
    QCOMPARE(answer.count('\n'), 1);
    QVERIFY(answer.endsWith('\n'));
}

void TestRemoteProtocol::hello_data()
{
    QTest::addColumn<QByteArray>("line");
    // An empty string means the hello is refused; a trailing " observer" means the name before it,
    // with the observer role.
    QTest::addColumn<QString>("client");

    QTest::newRow("valid") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"staircase"}})")
                           << "staircase";
    // Only protocol 1 is accepted.
    QTest::newRow("protocol 2") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":2,"client":"x"}})")
                                << "";
    QTest::newRow("no client") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1}})") << "";
    QTest::newRow("empty client")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":""}})") << "";
    // A 65-character client name is refused.
    QTest::newRow("long client") << (QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":")")
                                     + QByteArray(65, 'a') + R"("}})")
                                 << "";
    // A hello needs an id, since it expects an answer.
    QTest::newRow("no id") << QByteArray(R"({"jsonrpc":"2.0","method":"hello","params":{"protocol":1,"client":"x"}})") << "";
    // Any method other than hello is refused with HelloRequired as long as no greeting has been
    // made.
    QTest::newRow("a set") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"set","params":{"device":1,"demand":5}})") << "";
    QTest::newRow("observer") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"rec","role":"observer"}})")
                              << "rec observer";
    QTest::newRow("controller named") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"s","role":"controller"}})")
                                      << "s";
    QTest::newRow("unknown role") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"s","role":"boss"}})")
                                  << "";
    // An unknown key refuses the whole hello.
    QTest::newRow("unknown parameter") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"s","colour":1}})")
                                       << "";
}

void TestRemoteProtocol::hello()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, client);

    // Every row is a line that parses, so std::get can only fail if ParseRequest changes.
    const auto hello = ReadHello(std::get<TRequest>(ParseRequest(line)));
    if (client.isEmpty()) {
        // Every refusal in the table carries the same code, HelloRequired.
        QCOMPARE(std::get<TError>(hello).Code, TErrorCode::HelloRequired);
    } else {
        const THello &greeting = std::get<THello>(hello);
        const bool observer = client.endsWith(" observer");
        // chopped(9) removes " observer", a space and eight letters, so "rec observer" is checked
        // as "rec".
        QCOMPARE(greeting.Client, observer ? client.chopped(9) : client);
        QCOMPARE(greeting.Role, observer ? TRole::Observer : TRole::Controller);
    }
}

void TestRemoteProtocol::settingsChange_data()
{
    QTest::addColumn<QByteArray>("params");
    // The refused field, empty when the change is taken.
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QByteArray>("expected");

    // A taken row expects its own params to read back through the panel state unchanged.
    const auto taken = [](const char *name, const char *params) {
        QTest::newRow(name) << QByteArray(params) << QString() << QByteArray(params);
    };
    // A refused row has no expected text; its third argument names the field the refusal must
    // point at.
    const auto refused = [](const char *name, const char *params, const char *field) {
        QTest::newRow(name) << QByteArray(params) << QString::fromLatin1(field) << QByteArray();
    };
    // The demand is in mA to one decimal: 12.3 is 123 tenths, and 1000 mA, 10000 tenths, is the
    // top.
    taken("demand 12.3", R"({"demand":12.3})");
    taken("demand 0", R"({"demand":0})");
    taken("demand full scale", R"({"demand":1000})");
    refused("demand above full scale", R"({"demand":1000.1})", "demand");
    // 12.34 lies between two tenths, so it is refused and not rounded.
    refused("demand off the grid", R"({"demand":12.34})", "demand");
    refused("demand negative", R"({"demand":-0.1})", "demand");
    refused("demand as text", R"({"demand":"12.3"})", "demand");
    // Width is an integer from 50 to 2000; 49, 2001 and 100.5 each fail.
    taken("width bounds", R"({"width":50})");
    taken("width top", R"({"width":2000})");
    refused("width below", R"({"width":49})", "width");
    refused("width above", R"({"width":2001})", "width");
    refused("width fraction", R"({"width":100.5})", "width");
    taken("recovery bounds", R"({"recovery":10})");
    refused("recovery above", R"({"recovery":101})", "recovery");
    // Dwell takes 1 and 990 but neither 5, 15 nor 1000.
    taken("dwell 1", R"({"dwell":1})");
    taken("dwell 990", R"({"dwell":990})");
    refused("dwell between 1 and 10", R"({"dwell":5})", "dwell");
    refused("dwell off the grid", R"({"dwell":15})", "dwell");
    refused("dwell above", R"({"dwell":1000})", "dwell");
    // List fields take their shown names, spelled exactly as the panel shows them, and beep takes
    // a JSON boolean only.
    taken("every list", R"({"mode":"Bi-phasic","polarity":"Alternating","source":"External","output":"Enabled","beep":false})");
    refused("mode in other words", R"({"mode":"mono"})", "mode");
    refused("beep as text", R"({"beep":"true"})", "beep");
    // One bad field refuses the whole request, whatever else it holds.
    refused("one bad among good", R"({"demand":12.3,"width":3000,"mode":"Bi-phasic"})", "width");
    // An unknown key is refused and named, even next to a valid demand.
    refused("unknown field", R"({"demand":12.3,"frequency":5})", "frequency");
    // An empty object is refused with an empty field name.
    refused("nothing to set", R"({})", "");
}

void TestRemoteProtocol::settingsChange()
{
    QFETCH(QByteArray, params);
    QFETCH(QString, refused);
    QFETCH(QByteArray, expected);

    // Every row also carries device and wait, which are passed as allowed keys, so the rows check
    // that those two pass alongside the settings.
    QJsonObject request = QJsonDocument::fromJson(params).object();
    request.insert(QStringLiteral("device"), 1);
    request.insert(QStringLiteral("wait"), true);
    const auto read = PanelJson::ReadSettingsChange(request, {QStringLiteral("device"), QStringLiteral("wait")});
    if (const auto *refusal = std::get_if<PanelJson::TRefusal>(&read)) {
        // Taken rows carry a null QString, so isNull marks them; on failure the refusal's message
        // is printed.
        QVERIFY2(!refused.isNull(), qPrintable(refusal->Message));
        QCOMPARE(refusal->Field, refused);
        // For the empty-field row this holds for any message, since every string contains the
        // empty string.
        QVERIFY(refusal->Message.contains(refused));
        return;
    }
    QVERIFY2(refused.isNull(), "taken, though it should have been refused");
    // What was taken reads back, through a panel state that shows it, as asked.
    const TV57SettingsChange &change = std::get<TV57SettingsChange>(read);
    // Fields the change leaves unset get a fixed value, so Shows compares only the fields that
    // were asked.
    TV57PanelState state;
    state.Demand = change.Demand.value_or(0);
    state.Width = change.Width.value_or(0);
    state.Recovery = change.Recovery.value_or(0);
    state.Dwell = change.Dwell.value_or(0);
    state.ModeItem = change.ModeItem.value_or(-1);
    state.PolarityItem = change.PolarityItem.value_or(-1);
    state.SourceItem = change.SourceItem.value_or(0);
    state.OutputEnabled = change.OutputEnabled.value_or(false);
    state.BeepOn = change.BeepOn.value_or(true);
    QVERIFY(PanelJson::Shows(state, change));
    // Each asked key reads back equal: for example {"demand":12.3} becomes 123 tenths in the state
    // and 12.3 again in the state object.
    const QJsonObject shown = PanelJson::StateObject(state);
    const QJsonObject asked = QJsonDocument::fromJson(expected).object();
    for (auto it = asked.begin(); it != asked.end(); ++it)
        QCOMPARE(shown.value(it.key()), it.value());
}

void TestRemoteProtocol::everyTenthOfAMilliampere()
{
    // 12.3 is 123 tenths, whatever binary fraction the JSON number becomes.
    for (int32_t tenths = 0; tenths <= 10000; ++tenths) {
        const QJsonObject params{{QStringLiteral("demand"), tenths / 10.0}};
        const auto read = PanelJson::ReadSettingsChange(params, {});
        QVERIFY2(std::holds_alternative<TV57SettingsChange>(read), qPrintable(QString::number(tenths)));
        QCOMPARE(*std::get<TV57SettingsChange>(read).Demand, tenths);
        // Milliamperes must return the same double that tenths / 10.0 gives, so a value read back
        // compares equal with the one sent.
        QCOMPARE(PanelJson::Milliamperes(tenths), tenths / 10.0);
    }
}

void TestRemoteProtocol::programOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("record");
    // A part of the refusal, empty when the arguments are taken.
    QTest::addColumn<QString>("refusal");

    // An absent port reads as 0, so 0 in this column means remote control is off.
    QTest::newRow("none") << QStringList() << 0 << "" << "";
    // --remote on its own listens on 5757.
    QTest::newRow("remote") << QStringList{"--remote"} << 5757 << "" << "";
    QTest::newRow("remote port") << QStringList{"--remote=6000"} << 6000 << "" << "";
    QTest::newRow("record") << QStringList{"--record=run.jsonl"} << 0 << "run.jsonl" << "";
    // --record also takes its file as the next argument.
    QTest::newRow("record apart") << QStringList{"--remote", "--record", "run.jsonl"} << 5757 << "run.jsonl" << "";
    QTest::newRow("port zero") << QStringList{"--remote=0"} << 0 << "" << "--remote=0";
    // 65536 is one above the largest TCP port, and the refusal names 65535.
    QTest::newRow("port too big") << QStringList{"--remote=65536"} << 0 << "" << "65535";
    QTest::newRow("port not a number") << QStringList{"--remote=57x"} << 0 << "" << "--remote=57x";
    // A leading sign is refused, even where the number itself would be valid.
    QTest::newRow("port signed") << QStringList{"--remote=+80"} << 0 << "" << "--remote=+80";
    QTest::newRow("record without file") << QStringList{"--record"} << 0 << "" << "--record";
    QTest::newRow("record empty") << QStringList{"--record="} << 0 << "" << "--record";
    QTest::newRow("remote twice") << QStringList{"--remote", "--remote=6000"} << 0 << "" << "twice";
    // An option that merely starts with --remote is not taken for it; the whole name must match.
    QTest::newRow("unknown") << QStringList{"--remote-control"} << 0 << "" << "unknown option --remote-control";
    QTest::newRow("stray word") << QStringList{"fusion"} << 0 << "" << "unexpected argument fusion";
    QTest::newRow("raise limit") << QStringList{"--remote", "--remote-may-raise-limit"} << 5757 << "" << "";
    // Lifting the limit rule means nothing without remote control, so the option alone is refused.
    QTest::newRow("raise limit alone") << QStringList{"--remote-may-raise-limit"} << 0 << "" << "needs --remote";
}

void TestRemoteProtocol::programOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, port);
    QFETCH(QString, record);
    QFETCH(QString, refusal);

    const auto parsed = ParseProgramOptions(arguments);
    if (!refusal.isEmpty()) {
        // A refusal is a single-line message that contains the expected part.
        QVERIFY(std::holds_alternative<QString>(parsed));
        QVERIFY2(std::get<QString>(parsed).contains(refusal), qPrintable(std::get<QString>(parsed)));
        QVERIFY(!std::get<QString>(parsed).contains(QLatin1Char('\n')));
        return;
    }
    const TProgramOptions &options = std::get<TProgramOptions>(parsed);
    QCOMPARE(int(options.RemotePort.value_or(0)), port);
    QCOMPARE(options.RecordPath, record);
    // The flag is set exactly when its option was given.
    QCOMPARE(options.ScriptsMayRaiseLimit, arguments.contains("--remote-may-raise-limit"));
}

void TestRemoteProtocol::pacerOrder()
{
    using TKind = TRemotePacer::TKind;
    TRemotePacer pacer;
    const int32_t device = 7;
    // Nothing on its way: at once, as the operator's click.
    QVERIFY(pacer.MayRun(device, TKind::Settings, false, 0));
    QVERIFY(pacer.MayRun(device, TKind::Trigger, false, 0));
    // Another update on its way (the last change, the operator's): next,
    // when it completes; never two remote updates on their way.
    QVERIFY(!pacer.MayRun(device, TKind::Settings, false, 1));
    QVERIFY(!pacer.MayRun(device, TKind::Zero, false, 2));

    // A poll on its way: changes ride it as its late update; a second
    // trigger for the same device would merge its bit with the first.
    QVERIFY(pacer.MayRun(device, TKind::Settings, true, 1));
    // Once a trigger for device 7 is riding the poll, only a second trigger for that device is
    // held; zero, settings and other devices' triggers may still run.
    pacer.Ran(device, TKind::Trigger, true);
    QVERIFY(!pacer.MayRun(device, TKind::Trigger, true, 1));
    QVERIFY(pacer.MayRun(device, TKind::Zero, true, 1));
    QVERIFY(pacer.MayRun(device + 1, TKind::Trigger, true, 1));
    QVERIFY(pacer.MayRun(device, TKind::Settings, true, 1));
    // Once that block went, the next may ride the block after.
    pacer.BlockSent();
    // BlockSent clears what was riding, so a trigger for device 7 may run again.
    QVERIFY(pacer.MayRun(device, TKind::Trigger, true, 1));
    // A trigger that went at once leaves nothing riding.
    pacer.Ran(device, TKind::Trigger, false);
    // A trigger run with no poll on its way records nothing, so the next trigger is not held.
    QVERIFY(pacer.MayRun(device, TKind::Trigger, true, 1));
}

QTEST_GUILESS_MAIN(TestRemoteProtocol)
// What a script may not ask: a demand from the External input, a demand
// above the limit, a limit raised. The operator's option lifts the limit
// rule only.
void TestRemoteProtocol::guards_data()
{
    QTest::addColumn<QString>("method");    // "set" (a demand; "+internal": with that source) or "limit"
    QTest::addColumn<int>("value");         // the demand asked, or 1 for limit set, 0 for reset
    QTest::addColumn<bool>("fromInput");    // the External source is on
    QTest::addColumn<bool>("mayRaise");     // --remote-may-raise-limit
    QTest::addColumn<int>("code");          // 0: allowed
    // The panel: demand 15.0 mA, limit 20.0 mA.
    const int limitCode = int(TErrorCode::LimitIsOperators);
    QTest::newRow("demand under the limit") << "set" << 200 << false << false << 0;
    QTest::newRow("demand above the limit") << "set" << 201 << false << false << limitCode;
    QTest::newRow("demand above, allowed") << "set" << 201 << false << true << 0;
    // A demand from the input is refused even with the option, which lifts the limit rule only.
    QTest::newRow("demand from the input") << "set" << 100 << true << false << int(TErrorCode::DemandFromInput);
    QTest::newRow("demand from the input, allowed") << "set" << 100 << true << true << int(TErrorCode::DemandFromInput);
    // The change picks its own source, SourceItem 0 for Internal and 1 for External, and that
    // choice decides the rule over the panel's current source.
    QTest::newRow("demand with Internal chosen") << "set+internal" << 100 << true << false << 0;
    QTest::newRow("demand with External chosen") << "set+external" << 100 << false << false << int(TErrorCode::DemandFromInput);
    // Value 1 sets the limit to the demand, 150, which lowers it from 200; value 0 resets it,
    // which counts as raising it.
    QTest::newRow("limit set lowers it") << "limit" << 1 << false << false << 0;
    QTest::newRow("limit reset raises it") << "limit" << 0 << false << false << limitCode;
    QTest::newRow("limit reset, allowed") << "limit" << 0 << false << true << 0;
}

void TestRemoteProtocol::guards()
{
    QFETCH(QString, method);
    QFETCH(int, value);
    QFETCH(bool, fromInput);
    QFETCH(bool, mayRaise);
    QFETCH(int, code);
    // Every row uses the same panel: demand 150 and limit 200 tenths, with only the input source
    // varying.
    const RemoteGuards::TPanelView panel{150, 200, fromInput};
    std::optional<TError> refusal;
    if (method.startsWith("set")) {
        TV57SettingsChange change;
        change.Demand = value;
        // A plain "set" leaves the source unset, so the panel's own source applies.
        if (method != "set")
            change.SourceItem = method.endsWith("internal") ? 0 : 1;
        refusal = RemoteGuards::CheckSettings(panel, change, mayRaise);
    } else {
        refusal = RemoteGuards::CheckLimit(panel, value == 1, mayRaise);
    }
    // No refusal reads as 0, matching the table's 0 for allowed.
    QCOMPARE(refusal ? int(refusal->Code) : 0, code);
    if (refusal && refusal->Code == TErrorCode::LimitIsOperators) {
        // The refusal reports the limit in mA: 200 tenths appear as 20.0 in its data and as "20.0
        // mA" in its message.
        QCOMPARE(refusal->Data.value("limit").toDouble(), 20.0);
        QVERIFY2(refusal->Message.contains("20.0 mA"), qPrintable(refusal->Message));
    }
}

#include "tst_RemoteProtocol.moc"
