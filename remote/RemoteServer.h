// The remote-control server: TCP on the loopback interfaces only, each
// connection carried to a TRemoteLink, which keeps the protocol. A few
// connections may wait for their hello at once; a hello makes one the
// controller (one at a time) or an observer (a few beside it). Events go to
// every link. Everything runs on the main window's thread.
#pragma once

#include "RemoteLink.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;
class TRemoteControl;
class TSessionEvents;

class TRemoteServer : public QObject {
    Q_OBJECT

public:
    TRemoteServer();
    ~TRemoteServer() override;

    // Listens on 127.0.0.1, and on ::1 where the machine has IPv6; false,
    // with the reason, when either cannot be had.
    bool Listen(quint16 port, QString &error);
    // Whether Listen would have the port, found by binding it without
    // listening: no client can connect meanwhile and take it for the server.
    static bool PortFree(quint16 port, QString &error);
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
    // The operator cuts one client off, those waiting for hello, or every
    // connection.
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
    struct TConnection {
        QTcpSocket *Socket = nullptr;
        std::unique_ptr<TRemoteLink> Link;
    };

    void AcceptConnections();
    void Serve(QTcpSocket *socket);
    TRemoteLink::TRoom Room(RemoteProtocol::TRole role, QString &whyTaken) const;
    // Hands the link what the socket holds, while it wants it.
    void Feed(TConnection &connection);
    void Write(TConnection &connection, const QByteArray &bytes);
    void Close(quint64 key, const QString &reason);
    // Lets the connection go once the event loop is back: never from inside
    // a request or a notification.
    void CloseLater(quint64 key, const QString &reason, bool dropped);
    TConnection *Find(quint64 key);
    const TRemoteLink *Controller() const;

    QTcpServer fLoopback4;
    QTcpServer fLoopback6;
    quint16 fPort = 0;
    TRemoteControl *fControl = nullptr;
    TSessionEvents *fEvents = nullptr;
    std::vector<TConnection> fConnections;
    quint64 fNextKey = 1;
};
