#include "RemoteServer.h"

#include "RemoteControl.h"
#include "SessionEvents.h"

#include <QJsonDocument>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace RemoteProtocol;

namespace {

// What the tooltip shows of a command: its method and parameters, as parsed.
QString CommandSummary(const TRequest &request)
{
    constexpr int MaxLength = 160;
    QString text = request.Method;
    if (!request.Params.isEmpty())
        text += QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(request.Params).toJson(QJsonDocument::Compact));
    return text.size() > MaxLength ? text.left(MaxLength - 1) + QChar(0x2026) : text;
}

} // namespace

// One connection: its socket, its unread bytes and, once it said hello, who
// it is and what it subscribed to.
class TRemoteServer::TConnection {
public:
    TConnection(QTcpSocket *socket, quint64 key) : Socket(socket), Key(key) {}

    bool Greeted() const { return !Name.isEmpty(); }

    QTcpSocket *Socket;
    const quint64 Key;
    QByteArray Buffer;
    // The rest of a line over the limit is skipped up to its newline.
    bool SkippingLine = false;
    bool Closing = false;
    // A request of this connection is being carried out.
    bool Busy = false;
    QString Name;
    TRole Role = TRole::Controller;
    QSet<QString> Subscribed;
    QTimer HelloTimer;
};

TRemoteServer::TRemoteServer() = default;

TRemoteServer::~TRemoteServer()
{
    for (const auto &connection : fConnections)
        connection->Socket->disconnect(this);
}

bool TRemoteServer::Listen(quint16 port, QString &error)
{
    if (!fLoopback4.listen(QHostAddress::LocalHost, port)) {
        error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(fLoopback4.errorString());
        return false;
    }
    fPort = fLoopback4.serverPort();
    if (fLoopback6.listen(QHostAddress::LocalHostIPv6, fPort))
        return true;
    // Without IPv6 the IPv4 loopback serves alone; with it, a script that
    // resolves localhost to ::1 would reach whatever holds the port there.
    const auto why = fLoopback6.serverError();
    if (why == QAbstractSocket::SocketAddressNotAvailableError || why == QAbstractSocket::UnsupportedSocketOperationError)
        return true;
    error = QStringLiteral("cannot listen on [::1]:%1: %2").arg(fPort).arg(fLoopback6.errorString());
    fLoopback4.close();
    return false;
}

void TRemoteServer::Attach(TRemoteControl &control, TSessionEvents &events)
{
    fControl = &control;
    fEvents = &events;
    connect(&events, &TSessionEvents::EventOccurred, this, &TRemoteServer::Notify);
    for (QTcpServer *server : {&fLoopback4, &fLoopback6})
        connect(server, &QTcpServer::newConnection, this, &TRemoteServer::AcceptConnections);
    AcceptConnections();
}

QList<TRemoteServer::TClient> TRemoteServer::Clients() const
{
    QList<TClient> clients;
    for (const auto &connection : fConnections) {
        if (connection->Greeted())
            clients.append({connection->Key, connection->Name, connection->Role});
    }
    std::stable_sort(clients.begin(), clients.end(), [](const TClient &a, const TClient &b) {
        return a.Role == TRole::Controller && b.Role != TRole::Controller;
    });
    return clients;
}

QString TRemoteServer::ClientName() const
{
    const TConnection *controller = Controller();
    return controller ? controller->Name : QString();
}

int TRemoteServer::WaitingForHello() const
{
    return int(std::count_if(fConnections.begin(), fConnections.end(),
                             [](const auto &connection) { return !connection->Greeted(); }));
}

TRemoteServer::TConnection *TRemoteServer::Find(quint64 key) const
{
    for (const auto &connection : fConnections) {
        if (connection->Key == key)
            return connection.get();
    }
    return nullptr;
}

TRemoteServer::TConnection *TRemoteServer::Controller() const
{
    for (const auto &connection : fConnections) {
        if (connection->Greeted() && connection->Role == TRole::Controller)
            return connection.get();
    }
    return nullptr;
}

int TRemoteServer::Count(TRole role) const
{
    return int(std::count_if(fConnections.begin(), fConnections.end(), [role](const auto &connection) {
        return connection->Greeted() && connection->Role == role;
    }));
}

void TRemoteServer::AcceptConnections()
{
    for (QTcpServer *server : {&fLoopback4, &fLoopback6}) {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            // The one that has waited longest makes room: whoever floods the
            // port with silent connections keeps no script out.
            if (WaitingForHello() >= RemoteLimits::MaxWaitingForHello) {
                const auto oldest = std::find_if(fConnections.begin(), fConnections.end(),
                                                 [](const auto &open) { return !open->Greeted(); });
                Close(**oldest, QStringLiteral("too many connections waiting for hello"));
            }
            auto connection = std::make_unique<TConnection>(socket, fNextKey++);
            TConnection &added = *connection;
            fConnections.push_back(std::move(connection));
            // Unread requests stay in the operating system's buffers, so a
            // client that floods is held back by TCP itself.
            socket->setReadBufferSize(MaxLineBytes);
            // Answers are small and awaited: no waiting for more to send.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            added.HelloTimer.setSingleShot(true);
            added.HelloTimer.setTimerType(Qt::PreciseTimer);
            added.HelloTimer.setInterval(RemoteLimits::HelloTimeout);
            connect(&added.HelloTimer, &QTimer::timeout, this,
                    [this, &added] { Close(added, QStringLiteral("no hello within the time allowed")); });
            added.HelloTimer.start();
            connect(socket, &QTcpSocket::readyRead, this, [this, &added] { ProcessInput(added); });
            connect(socket, &QTcpSocket::disconnected, this,
                    [this, &added] { LetGoLater(added, QStringLiteral("the client closed the connection"), false); });
            emit ClientsChanged();
            ProcessInput(added);
        }
    }
}

bool TRemoteServer::ReadMore(TConnection &connection)
{
    const QByteArray chunk = connection.Socket->read(MaxLineBytes);
    if (chunk.isEmpty())
        return false;
    QByteArray &buffer = connection.Buffer;
    buffer += chunk;
    if (connection.SkippingLine) {
        const qsizetype end = buffer.indexOf('\n');
        buffer.remove(0, end < 0 ? buffer.size() : end + 1);
        connection.SkippingLine = end < 0;
    }
    // A line that cannot end within the limit is refused before it all came.
    if (buffer.size() > MaxLineBytes + 1 && buffer.indexOf('\n') < 0) {
        buffer.clear();
        connection.SkippingLine = true;
        RefuseLongLine(connection);
    }
    return true;
}

void TRemoteServer::RefuseLongLine(TConnection &connection)
{
    const QString message = QStringLiteral("a line may hold at most %1 bytes").arg(MaxLineBytes);
    if (!connection.Greeted()) {
        Write(connection, ErrorLine(QJsonValue::Null, {TErrorCode::HelloRequired, message, {}}));
        CloseAfterWriting(connection);
    } else {
        Write(connection, ErrorLine(QJsonValue::Null, {TErrorCode::InvalidRequest, message, {}}));
    }
}

void TRemoteServer::ProcessInput(TConnection &connection)
{
    while (!connection.Busy && !connection.Closing) {
        const qsizetype end = connection.Buffer.indexOf('\n');
        if (end < 0) {
            if (!ReadMore(connection))
                return;
            continue;
        }
        QByteArray line = connection.Buffer.left(end);
        connection.Buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxLineBytes) {
            RefuseLongLine(connection);
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        if (connection.Greeted())
            HandleLine(connection, line);
        else
            HandleHello(connection, line);
    }
}

void TRemoteServer::HandleHello(TConnection &connection, const QByteArray &line)
{
    const auto parsed = ParseRequest(line);
    const TRequest *request = std::get_if<TRequest>(&parsed);
    const auto hello = request ? ReadHello(*request) : std::variant<THello, TError>(std::get<TBadRequest>(parsed).Error);
    if (const TError *error = std::get_if<TError>(&hello)) {
        // A request without an id is never answered, a bad hello neither.
        if (!request || request->HasId)
            Write(connection, ErrorLine(request ? request->Id : QJsonValue(QJsonValue::Null),
                                        {TErrorCode::HelloRequired, error->Message, error->Data}));
        CloseAfterWriting(connection);
        return;
    }
    const THello &greeting = std::get<THello>(hello);
    if (greeting.Role == TRole::Controller && Controller()) {
        // The controller may be closing already, its end not yet read.
        connection.Busy = true;
        QTimer::singleShot(RemoteLimits::ReconnectGrace, this, [this, key = connection.Key, taken = *request, greeting] {
            if (TConnection *waited = Find(key)) {
                waited->Busy = false;
                Greet(*waited, taken, greeting);
                ProcessInput(*waited);
            }
        });
        return;
    }
    Greet(connection, *request, greeting);
}

void TRemoteServer::Greet(TConnection &connection, const TRequest &request, const THello &hello)
{
    const bool controller = hello.Role == TRole::Controller;
    if (controller ? Controller() != nullptr : Count(TRole::Observer) >= RemoteLimits::MaxObservers) {
        const QString message = controller ? QStringLiteral("another controller is connected: %1").arg(ClientName())
                                           : QStringLiteral("%1 observers are connected").arg(RemoteLimits::MaxObservers);
        Write(connection, ErrorLine(request.Id, {TErrorCode::ClientConnected, message, {}}));
        CloseAfterWriting(connection);
        return;
    }
    connection.HelloTimer.stop();
    connection.Name = hello.Client;
    connection.Role = hello.Role;
    Write(connection, ResultLine(request.Id, fControl->Greeting()));
    fEvents->ClientConnected(connection.Name);
    emit ClientsChanged();
    emit CommandReceived(CommandSummary(request));
}

void TRemoteServer::HandleLine(TConnection &connection, const QByteArray &line)
{
    const auto parsed = ParseRequest(line);
    if (const TBadRequest *bad = std::get_if<TBadRequest>(&parsed)) {
        Write(connection, ErrorLine(bad->Id, bad->Error));
        return;
    }
    const TRequest &request = std::get<TRequest>(parsed);
    if (connection.Role == TRole::Controller)
        emit CommandReceived(CommandSummary(request));
    connection.Busy = true;
    const quint64 key = connection.Key;
    fControl->Start(request, {key, connection.Role, &connection.Subscribed, [this, key](const QByteArray &answer) {
                                  TConnection *asker = Find(key);
                                  if (!asker)
                                      return;
                                  asker->Busy = false;
                                  if (!answer.isEmpty())
                                      Write(*asker, answer);
                                  // Not from inside the session's signal that finished the request.
                                  QMetaObject::invokeMethod(
                                      this,
                                      [this, key] {
                                          if (TConnection *next = Find(key))
                                              ProcessInput(*next);
                                      },
                                      Qt::QueuedConnection);
                              }});
}

void TRemoteServer::Notify(const QJsonObject &event)
{
    const QString type = event.value(QStringLiteral("type")).toString();
    for (const auto &connection : fConnections) {
        if (connection->Greeted() && connection->Subscribed.contains(type))
            Write(*connection, NotificationLine(event));
    }
}

void TRemoteServer::Write(TConnection &connection, const QByteArray &line)
{
    if (connection.Closing)
        return;
    connection.Socket->write(line);
    if (connection.Socket->bytesToWrite() > MaxUnsentBytes) {
        // Not from here: a change may be in the middle of being applied.
        connection.Closing = true;
        LetGoLater(connection, QStringLiteral("the client stopped reading"), true);
    }
}

void TRemoteServer::LetGoLater(TConnection &connection, const QString &reason, bool dropped)
{
    QMetaObject::invokeMethod(
        this,
        [this, key = connection.Key, reason, dropped] {
            TConnection *going = Find(key);
            if (!going)
                return;
            const QString name = going->Name;
            Close(*going, reason);
            if (dropped)
                emit ClientDropped(QStringLiteral("Remote client \"%1\" disconnected: it stopped reading.").arg(name));
        },
        Qt::QueuedConnection);
}

void TRemoteServer::CloseAfterWriting(TConnection &connection)
{
    connection.Closing = true;
    connection.HelloTimer.stop();
    connection.Socket->disconnectFromHost();
}

void TRemoteServer::Disconnect(quint64 key)
{
    for (const auto &connection : fConnections) {
        if (connection->Key == key)
            return Close(*connection, QStringLiteral("the operator disconnected the client"));
    }
}

void TRemoteServer::DisconnectWaiting()
{
    for (std::size_t k = fConnections.size(); k-- > 0;) {
        if (!fConnections[k]->Greeted())
            Close(*fConnections[k], QStringLiteral("the operator disconnected it"));
    }
}

void TRemoteServer::DisconnectClient()
{
    while (!fConnections.empty())
        Close(*fConnections.front(), QStringLiteral("the operator disconnected the client"));
}

void TRemoteServer::Close(TConnection &connection, const QString &reason)
{
    const auto it = std::find_if(fConnections.begin(), fConnections.end(),
                                 [&connection](const auto &open) { return open.get() == &connection; });
    if (it == fConnections.end())
        return;
    const std::unique_ptr<TConnection> closing = std::move(*it);
    fConnections.erase(it);
    QTcpSocket *socket = closing->Socket;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    fControl->Drop(closing->Key);
    if (closing->Greeted())
        fEvents->ClientDisconnected(closing->Name, reason);
    emit ClientsChanged();
    emit ConnectionClosed();
}
