// The remote-control server: TCP on the loopback interfaces only, one JSON
// request per line. A connection holds nothing until it says hello: a few
// may wait for their hello line at once, each for a short time, and one that
// sends anything else is closed with nothing done, so that bytes a web page
// sends to a local port never reach a setting or keep a script out. A hello
// makes the connection the controller (one at a time) or an observer (a few
// beside it). Requests go to TRemoteControl in each connection's order; events
// go to each client for the types it subscribed to. Everything runs on the
// main window's thread.
#pragma once

#include "RemoteProtocol.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <memory>

class TRemoteControl;
class TSessionEvents;

namespace RemoteLimits {
using namespace std::chrono_literals;
// A connection that has not said hello within this is closed.
constexpr auto HelloTimeout = 2000ms;
// Connections that may wait for their hello at once; a further one closes
// the one that has waited longest.
constexpr int MaxWaitingForHello = 8;
constexpr int MaxObservers = 8;
// How long a controller's hello waits for the controller before it to go
// (a script that reconnects at once).
constexpr auto ReconnectGrace = 200ms;
} // namespace RemoteLimits

class TRemoteServer : public QObject {
    Q_OBJECT

public:
    TRemoteServer();
    ~TRemoteServer() override;

    // Listens on 127.0.0.1, and on ::1 where the machine has IPv6; false,
    // with the reason, when either cannot be had.
    bool Listen(quint16 port, QString &error);
    quint16 Port() const { return fPort; }
    // Clients are served from here on.
    void Attach(TRemoteControl &control, TSessionEvents &events);

    struct TClient {
        quint64 Key = 0;
        QString Name;
        RemoteProtocol::TRole Role = RemoteProtocol::TRole::Controller;
    };
    // The clients that said hello, the controller first.
    QList<TClient> Clients() const;
    // The controller's name; empty while there is none.
    QString ClientName() const;
    int WaitingForHello() const;
    // A connection is open, whether or not it has said hello.
    bool HasConnection() const { return !fConnections.empty(); }
    // The operator cuts one client off, or every connection.
    void Disconnect(quint64 key);
    void DisconnectWaiting();
    void DisconnectClient();

signals:
    // The clients or the connections waiting for hello changed.
    void ClientsChanged();
    void CommandReceived(const QString &command);
    // A client was cut off for what it did (or failed to do).
    void ClientDropped(const QString &message);
    // A connection has gone, for whatever reason.
    void ConnectionClosed();

private:
    class TConnection;

    void AcceptConnections();
    void ProcessInput(TConnection &connection);
    // Reads from the socket into the line buffer; false when nothing came.
    bool ReadMore(TConnection &connection);
    void HandleHello(TConnection &connection, const QByteArray &line);
    void Greet(TConnection &connection, const RemoteProtocol::TRequest &request, const RemoteProtocol::THello &hello);
    void HandleLine(TConnection &connection, const QByteArray &line);
    void RefuseLongLine(TConnection &connection);
    void Notify(const QJsonObject &event);
    void Write(TConnection &connection, const QByteArray &line);
    // Closes the connection once what was written has gone.
    void CloseAfterWriting(TConnection &connection);
    void Close(TConnection &connection, const QString &reason);
    // Lets the connection go once the event loop is back: never from inside
    // a request or a notification.
    void LetGoLater(TConnection &connection, const QString &reason, bool dropped);
    TConnection *Controller() const;
    // The open connection of this key, if it is still open.
    TConnection *Find(quint64 key) const;
    int Count(RemoteProtocol::TRole role) const;

    QTcpServer fLoopback4;
    QTcpServer fLoopback6;
    quint16 fPort = 0;
    TRemoteControl *fControl = nullptr;
    TSessionEvents *fEvents = nullptr;
    std::vector<std::unique_ptr<TConnection>> fConnections;
    quint64 fNextKey = 1;
};
