/*
 * Listens on the loopback addresses, wraps each accepted socket in a TRemoteLink and carries bytes
 * between the two. Attach connects the listeners and the session's events. From then on Serve
 * builds a link whose carrier reaches back into the server by connection key, Feed pulls socket
 * bytes into the link while it wants them, and Write sends answers, cutting off a client whose
 * unsent bytes pass the limit. Lookups go by key because a request or a close may remove
 * connections while a callback still runs, and Close is where a connection leaves.
 */
#include "RemoteServer.h"

#include "SessionEvents.h"

#include <QTcpSocket>

#include <algorithm>

using namespace RemoteProtocol;

TRemoteServer::TRemoteServer() = default;

TRemoteServer::~TRemoteServer()
{
    // Cutting the sockets' connections to this server first means no readyRead or disconnected
    // signal during teardown runs a lambda that reaches into a server being destroyed.
    for (const TConnection &connection : fConnections)
        connection.Socket->disconnect(this);
}

namespace {

// The machine has no IPv6 loopback: the IPv4 one serves alone.
bool NoIPv6(QAbstractSocket::SocketError why)
{
    return why == QAbstractSocket::SocketAddressNotAvailableError || why == QAbstractSocket::UnsupportedSocketOperationError;
}

QString CannotListen(const QString &address, quint16 port, const QString &why)
{
    return QStringLiteral("cannot listen on %1:%2: %3").arg(address).arg(port).arg(why);
}

} // namespace

bool TRemoteServer::PortFree(quint16 port, QString &error)
{
    const auto mode = QAbstractSocket::DontShareAddress | QAbstractSocket::ReuseAddressHint;
    QTcpSocket loopback4;
    // Both test sockets close when they go out of scope, so the port is free again for Listen.
    if (!loopback4.bind(QHostAddress::LocalHost, port, mode)) {
        error = CannotListen(QStringLiteral("127.0.0.1"), port, loopback4.errorString());
        return false;
    }
    QTcpSocket loopback6;
    // A machine without an IPv6 loopback passes, as in Listen; any other failure on ::1, such as
    // the port already held there, does not.
    if (!loopback6.bind(QHostAddress::LocalHostIPv6, port, mode) && !NoIPv6(loopback6.error())) {
        error = CannotListen(QStringLiteral("[::1]"), port, loopback6.errorString());
        return false;
    }
    return true;
}

bool TRemoteServer::Listen(quint16 port, QString &error)
{
    // With port 0 the system picks one; serverPort then gives the real port, which the IPv6
    // listener must share.
    if (!fLoopback4.listen(QHostAddress::LocalHost, port)) {
        error = CannotListen(QStringLiteral("127.0.0.1"), port, fLoopback4.errorString());
        return false;
    }
    fPort = fLoopback4.serverPort();
    if (fLoopback6.listen(QHostAddress::LocalHostIPv6, fPort))
        return true;
    // With IPv6, a script that resolves localhost to ::1 would reach
    // whatever holds the port there.
    if (NoIPv6(fLoopback6.serverError()))
        return true;
    error = CannotListen(QStringLiteral("[::1]"), fPort, fLoopback6.errorString());
    // The IPv4 listener closes again, so a failed Listen leaves nothing listening.
    fLoopback4.close();
    return false;
}

void TRemoteServer::Attach(TRemoteControl &control, TSessionEvents &events)
{
    fControl = &control;
    fEvents = &events;
    // Every link, greeted or not, gets each event and passes on only the types its client
    // subscribed to.
    connect(&events, &TSessionEvents::EventOccurred, this, [this](const QJsonObject &event) {
        for (TConnection &connection : fConnections)
            connection.Link->Notify(event);
    });
    for (QTcpServer *server : {&fLoopback4, &fLoopback6})
        connect(server, &QTcpServer::newConnection, this, &TRemoteServer::AcceptConnections);
    // Connections queued between Listen and Attach are served now, as their newConnection signals
    // came before the connects above.
    AcceptConnections();
}

TRemoteServer::TConnection *TRemoteServer::Find(quint64 key)
{
    const auto it = std::find_if(fConnections.begin(), fConnections.end(),
                                 [key](const TConnection &open) { return open.Link->Key() == key; });
    return it == fConnections.end() ? nullptr : &*it;
}

const TRemoteLink *TRemoteServer::Controller() const
{
    for (const TConnection &connection : fConnections) {
        if (connection.Link->Greeted() && connection.Link->Role() == TRole::Controller)
            return connection.Link.get();
    }
    return nullptr;
}

QList<TRemoteServer::TClient> TRemoteServer::Clients() const
{
    QList<TClient> clients;
    for (const TConnection &connection : fConnections) {
        const TRemoteLink &link = *connection.Link;
        if (link.Greeted())
            clients.append({link.Key(), link.Name(), link.Role()});
    }
    // stable_sort keeps fConnections order within each role while the comparator moves the
    // controller ahead of the observers.
    std::stable_sort(clients.begin(), clients.end(), [](const TClient &a, const TClient &b) {
        return a.Role == TRole::Controller && b.Role != TRole::Controller;
    });
    return clients;
}

QString TRemoteServer::ClientName() const
{
    const TRemoteLink *controller = Controller();
    return controller ? controller->Name() : QString();
}

int TRemoteServer::WaitingForHello() const
{
    return int(std::count_if(fConnections.begin(), fConnections.end(),
                             [](const TConnection &open) { return !open.Link->Greeted(); }));
}

TRemoteLink::TRoom TRemoteServer::Room(TRole role, QString &whyTaken) const
{
    if (role == TRole::Controller) {
        const TRemoteLink *controller = Controller();
        if (!controller)
            return TRemoteLink::TRoom::Free;
        // The controller's place frees once the present controller goes, so it reads MayFree; a
        // full set of observers reads Taken.
        whyTaken = QStringLiteral("another controller is connected: %1").arg(controller->Name());
        return TRemoteLink::TRoom::MayFree;
    }
    const auto observers = std::count_if(fConnections.begin(), fConnections.end(), [](const TConnection &open) {
        return open.Link->Greeted() && open.Link->Role() == TRole::Observer;
    });
    // Example: with 8 greeted observers the count is not below MaxObservers, so a ninth is
    // refused; connections still waiting for hello do not count.
    if (observers < RemoteLimits::MaxObservers)
        return TRemoteLink::TRoom::Free;
    whyTaken = QStringLiteral("%1 observers are connected").arg(RemoteLimits::MaxObservers);
    return TRemoteLink::TRoom::Taken;
}

void TRemoteServer::AcceptConnections()
{
    for (QTcpServer *server : {&fLoopback4, &fLoopback6}) {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            // The one that has waited longest makes room: whoever floods the
            // port with silent connections keeps no script out.
            if (WaitingForHello() >= RemoteLimits::MaxWaitingForHello) {
                // Connections are appended in arrival order, so the first ungreeted one has waited
                // longest; with at least 8 waiting, one always exists.
                const auto oldest = std::find_if(fConnections.begin(), fConnections.end(),
                                                 [](const TConnection &open) { return !open.Link->Greeted(); });
                // Eight waiting, one closed, and the new one makes eight again, so the count never
                // passes MaxWaitingForHello.
                Close(oldest->Link->Key(), QStringLiteral("too many connections waiting for hello"));
            }
            Serve(socket);
        }
    }
}

void TRemoteServer::Serve(QTcpSocket *socket)
{
    // Keys start at 1 and only grow, so the key of a closed connection never finds a later one.
    const quint64 key = fNextKey++;
    // Unread requests stay in the operating system's buffers, so a client
    // that floods is held back by TCP itself.
    socket->setReadBufferSize(MaxLineBytes);
    // Answers are small and awaited: no waiting for more to send.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Each carrier function looks the connection up by key and does nothing once it has been
    // closed, so a late callback reaches no freed socket.
    TRemoteLink::TCarrier carrier{
        [this, key](const QByteArray &bytes) {
            if (TConnection *connection = Find(key))
                Write(*connection, bytes);
        },
        [this, key] {
            if (TConnection *connection = Find(key))
                connection->Socket->disconnectFromHost();
        },
        [this, key] {
            if (TConnection *connection = Find(key))
                Feed(*connection);
        }};
    auto link = std::make_unique<TRemoteLink>(key, *fControl, std::move(carrier),
                                              [this](TRole role, QString &whyTaken) { return Room(role, whyTaken); });
    connect(link.get(), &TRemoteLink::HelloSaid, this, [this, key] {
        if (const TConnection *connection = Find(key))
            fEvents->ClientConnected(connection->Link->Name());
        emit ClientsChanged();
    });
    connect(link.get(), &TRemoteLink::CommandReceived, this, &TRemoteServer::CommandReceived);
    // Timeouts and client disconnects go through CloseLater with dropped false: only a client that
    // stopped reading is reported through ClientDropped.
    connect(link.get(), &TRemoteLink::TimedOut, this,
            [this, key] { CloseLater(key, QStringLiteral("no hello within the time allowed"), false); });
    connect(socket, &QTcpSocket::readyRead, this, [this, key] {
        if (TConnection *connection = Find(key))
            Feed(*connection);
    });
    connect(socket, &QTcpSocket::disconnected, this,
            [this, key] { CloseLater(key, QStringLiteral("the client closed the connection"), false); });
    fConnections.push_back({socket, std::move(link)});
    emit ClientsChanged();
    // Bytes that came with the connection may already be buffered with no further readyRead to
    // announce them, so the link is fed now.
    Feed(fConnections.back());
}

void TRemoteServer::Feed(TConnection &connection)
{
    // The key, not the reference: a request may close connections.
    const quint64 key = connection.Link->Key();
    // Each pass finds the connection again by key: Receive may run a request that closes this or
    // another connection, moving entries in fConnections. The loop ends when the link is busy,
    // stopped or holds a whole line, and resumes through the carrier's Ready.
    for (TConnection *open = &connection; open && open->Link->WantsBytes(); open = Find(key)) {
        // At most MaxLineBytes per read, matching the socket's read buffer; an empty read means
        // nothing more is there for now.
        const QByteArray chunk = open->Socket->read(MaxLineBytes);
        if (chunk.isEmpty())
            return;
        open->Link->Receive(chunk);
    }
}

void TRemoteServer::Write(TConnection &connection, const QByteArray &bytes)
{
    connection.Socket->write(bytes);
    // bytesToWrite counts what Qt has not yet handed to the system; past 1 MiB the client is taken
    // as not reading.
    if (connection.Socket->bytesToWrite() > MaxUnsentBytes) {
        // Not from here: a change may be in the middle of being applied.
        connection.Link->Stop();
        CloseLater(connection.Link->Key(), QStringLiteral("the client stopped reading"), true);
    }
}

void TRemoteServer::CloseLater(quint64 key, const QString &reason, bool dropped)
{
    QMetaObject::invokeMethod(
        this,
        [this, key, reason, dropped] {
            // By the time this runs the key may be gone, closed by the operator or an earlier
            // queued close, so a second close of one key does nothing.
            const TConnection *going = Find(key);
            if (!going)
                return;
            // The name is read before Close, which destroys the link.
            const QString name = going->Link->Name();
            Close(key, reason);
            if (dropped)
                emit ClientDropped(QStringLiteral("Remote client \"%1\" disconnected: it stopped reading.").arg(name));
        },
        Qt::QueuedConnection);
}

void TRemoteServer::Disconnect(quint64 key) { Close(key, QStringLiteral("the operator disconnected the client")); }

void TRemoteServer::DisconnectWaiting()
{
    // Walking from the back lets Close erase entries without shifting those not yet visited.
    for (std::size_t k = fConnections.size(); k-- > 0;) {
        if (!fConnections[k].Link->Greeted())
            Close(fConnections[k].Link->Key(), QStringLiteral("the operator disconnected it"));
    }
}

void TRemoteServer::DisconnectClient()
{
    // Closes the front until none are left, since each Close erases from the vector.
    while (!fConnections.empty())
        Close(fConnections.front().Link->Key(), QStringLiteral("the operator disconnected the client"));
}

void TRemoteServer::Close(quint64 key, const QString &reason)
{
    const auto it = std::find_if(fConnections.begin(), fConnections.end(),
                                 [key](const TConnection &open) { return open.Link->Key() == key; });
    if (it == fConnections.end())
        return;
    // Moved out and erased before anything is emitted, so a slot that calls back into the server
    // finds the connection already gone.
    TConnection closing = std::move(*it);
    fConnections.erase(it);
    // Disconnecting from this before abort keeps its disconnected signal from queuing a second
    // close.
    closing.Socket->disconnect(this);
    closing.Socket->abort();
    // deleteLater rather than delete: the socket may be the sender of the signal being handled
    // right now.
    closing.Socket->deleteLater();
    if (closing.Link->Greeted())
        fEvents->ClientDisconnected(closing.Link->Name(), reason);
    // The link is destroyed before ClientsChanged and ConnectionClosed are emitted, so their slots
    // see it already gone.
    closing.Link.reset();
    emit ClientsChanged();
    emit ConnectionClosed();
}
