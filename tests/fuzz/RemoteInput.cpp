#include "RemoteInput.h"

#include "RemoteControl.h"
#include "RemoteProtocol.h"
#include "RemoteServer.h"
#include "SessionEvents.h"
#include "WindowSession.h"
#include "app/MainWindowFixture.h"

#include <QEventLoop>
#include <QTcpSocket>

#include <chrono>

namespace {

using namespace std::chrono_literals;

const std::vector<Fixture::TDevice> Devices{{1, 100}, {2, 200}};

// Longer than any input may take to be handled: past it, the server hangs.
constexpr auto HandlingLimit = 5s;

// Completes what the window sent, then a poll, so that each input starts
// from an idle session showing both devices, free to send a change.
void Settle(TForm1 &form)
{
    while (V57Double::PendingUpdates() > 0) {
        V57Double::CompleteUpdate(Fixture::Block(Devices));
        Fixture::Deliver(form);
    }
    Fixture::ShowDevices(form, Devices);
    QCoreApplication::processEvents();
}

} // namespace

bool HoldsHelloAndChange(const QByteArray &bytes)
{
    bool hello = false;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.size() > RemoteProtocol::MaxLineBytes)
            continue;
        const auto parsed = RemoteProtocol::ParseRequest(line);
        const auto *request = std::get_if<RemoteProtocol::TRequest>(&parsed);
        if (!hello) {
            // Only a controller may change a device.
            const auto greeting = request ? RemoteProtocol::ReadHello(*request)
                                          : std::variant<RemoteProtocol::THello, RemoteProtocol::TError>();
            const auto *valid = std::get_if<RemoteProtocol::THello>(&greeting);
            if (!request || !valid || valid->Role != RemoteProtocol::TRole::Controller)
                return false;
            hello = true;
            continue;
        }
        if (request && QStringList{"set", "limit", "trigger", "zero"}.contains(request->Method))
            return true;
    }
    return false;
}

TRemoteInputHarness::TRemoteInputHarness()
{
    V57Double::Reset();
    fForm = Fixture::StartedForm();
    // Polls go only where the harness sends them.
    fForm->tmrPoll->setInterval(std::chrono::hours(1));
    fEvents = std::make_unique<TSessionEvents>(*fForm);
    fSession = std::make_unique<TWindowSession>(*fForm, *fEvents);
    fControl = std::make_unique<TRemoteControl>(*fSession, false);
    fServer = std::make_unique<TRemoteServer>();
    QString error;
    if (!fServer->Listen(0, error))
        qFatal("%s", qPrintable(error));
    fServer->Attach(*fControl, *fEvents);
    Settle(*fForm);
}

TRemoteInputHarness::~TRemoteInputHarness()
{
    fServer.reset();
    fControl.reset();
    fSession.reset();
    fEvents.reset();
    Settle(*fForm);
}

std::string TRemoteInputHarness::Play(const QByteArray &bytes)
{
    const std::size_t before = V57Double::UpdateCalls().size();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, fServer->Port());
    if (!client.waitForConnected(2000))
        return "could not connect";
    client.write(bytes);
    client.disconnectFromHost();
    // Until the server lets the connection go, or past any input's time.
    QEventLoop loop;
    bool closed = false;
    QObject::connect(fServer.get(), &TRemoteServer::ConnectionClosed, &loop, [&] {
        closed = true;
        loop.quit();
    });
    QTimer::singleShot(HandlingLimit, &loop, &QEventLoop::quit);
    loop.exec();
    if (!closed)
        return "the server did not let the connection go";
    // Posted completions, queued calls and the connection's own deletion.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::size_t sent = V57Double::UpdateCalls().size() - before;
    Settle(*fForm);
    if (sent > 0 && !HoldsHelloAndChange(bytes))
        return "an update reached the library without a hello and a change request";
    if (Fixture::PanelIDs(*fForm) != QList<int32_t>{1, 2})
        return "the panels no longer show both devices";
    return {};
}

