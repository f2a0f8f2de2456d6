// The remote-control server: TCP on the loopback interfaces only, one client
// at a time, one JSON request per line. The first line must be a valid
// hello; anything else closes the connection with nothing done, so that
// bytes a web page sends to a local port never reach a setting. Requests go
// to TRemoteControl one at a time, in order; events go to the client for
// the types it subscribed to. Everything runs on the main window's thread.
#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpServer>

class QTcpSocket;
class TRemoteControl;
class TSessionEvents;

class TRemoteServer : public QObject {
    Q_OBJECT

public:
    TRemoteServer();
    ~TRemoteServer() override;

    // Listens on 127.0.0.1 (and ::1 where the machine has it); false, with
    // the reason, when 127.0.0.1 cannot be had.
    bool Listen(quint16 port, QString &error);
    quint16 Port() const { return fPort; }
    // Clients are served from here on.
    void Attach(TRemoteControl &control, TSessionEvents &events);

    // The name the client gave in its hello; empty while none has.
    const QString &ClientName() const { return fClientName; }
    // A connection is open, whether or not it has said hello.
    bool HasConnection() const { return fSocket != nullptr; }
    // The operator cuts the client off.
    void DisconnectClient();

signals:
    void ClientChanged(const QString &name);
    void CommandReceived(const QString &command);
    // The client was cut off for what it did (or failed to do).
    void ClientDropped(const QString &message);
    // The connection has gone, for whatever reason.
    void ConnectionClosed();

private:
    void AcceptConnections();
    void Serve(QTcpSocket *socket);
    void Refuse(QTcpSocket *socket);
    void ProcessInput();
    // Reads from the socket into the line buffer; false when nothing came.
    bool ReadMore();
    void HandleLine(const QByteArray &line);
    void RefuseLongLine();
    void HandleHello(const QByteArray &line);
    void Subscribe(const QJsonObject &params, const QJsonValue &id, bool subscribe);
    void RequestFinished(const QByteArray &answer);
    void Write(const QByteArray &line);
    void Notify(const QJsonObject &event);
    // Closes the connection once what was written has gone.
    void CloseAfterWriting();
    void ClientGone(const QString &reason);
    // Lets the connection go once the event loop is back: never from inside
    // a request or a notification.
    void LetGoLater(const QString &reason, bool dropped);

    QTcpServer fLoopback4;
    QTcpServer fLoopback6;
    quint16 fPort = 0;
    TRemoteControl *fControl = nullptr;
    TSessionEvents *fEvents = nullptr;

    QTcpSocket *fSocket = nullptr;
    // Connections that came while another was open: served if it closes
    // within a moment (a script that reconnects at once), else refused.
    QList<QTcpSocket *> fWaiting;
    QByteArray fBuffer;
    // The rest of a line over the limit is skipped up to its newline.
    bool fSkippingLine = false;
    bool fClosing = false;
    bool fBusy = false;
    QString fClientName;
    QSet<QString> fSubscribed;
};
