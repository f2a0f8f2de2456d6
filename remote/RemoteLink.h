// One client's side of the remote protocol, with no socket: the bytes the
// client sent go in, the lines it is to receive come out through its carrier.
// It frames lines, keeps the hello gate (nothing but a valid hello, in its
// time, is taken from a connection that has not said one), and hands each
// request to TRemoteControl in order, one at a time. The server carries the
// bytes over TCP; a fuzz target carries them in memory.
#pragma once

#include "RemoteProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class TRemoteControl;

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

class TRemoteLink : public QObject {
    Q_OBJECT

public:
    // What the link asks of whoever carries its bytes.
    struct TCarrier {
        std::function<void(const QByteArray &)> Write;
        // Ends the connection once what was written has gone.
        std::function<void()> Close;
        // The link finished a request: it takes bytes again.
        std::function<void()> Ready;
    };
    // Whether a hello in this role finds room beside the other links; when
    // taken, why, in words for the client.
    enum class TRoom { Free, Taken, MayFree };
    using TAdmission = std::function<TRoom(RemoteProtocol::TRole role, QString &whyTaken)>;

    TRemoteLink(quint64 key, TRemoteControl &control, TCarrier carrier, TAdmission admission);
    ~TRemoteLink() override;

    // Takes what the client sent. While the link is busy with a request the
    // bytes wait in it; the carrier hears when it is ready for more.
    void Receive(const QByteArray &bytes);
    // The next event, if the client subscribed to its type.
    void Notify(const QJsonObject &event);
    // Takes nothing more, and answers nothing more.
    void Stop();

    quint64 Key() const { return fKey; }
    bool Greeted() const { return !fName.isEmpty(); }
    bool Busy() const { return fBusy; }
    // It has taken every whole line it holds and may take more: until then
    // the client's further requests wait in the socket, and a client that
    // floods is held back by TCP, not by this buffer.
    bool WantsBytes() const { return !fBusy && !fStopped && !fBuffer.contains('\n'); }
    bool Stopped() const { return fStopped; }
    const QString &Name() const { return fName; }
    RemoteProtocol::TRole Role() const { return fRole; }

signals:
    void HelloSaid();
    void CommandReceived(const QString &command);
    // No hello came in time.
    void TimedOut();

private:
    void ProcessLines();
    void HandleHello(const QByteArray &line);
    void Admit(const RemoteProtocol::TRequest &request, const RemoteProtocol::THello &hello);
    void HandleLine(const QByteArray &line);
    void RefuseLongLine();
    void Write(const QByteArray &line);
    void CloseAfterWriting();
    void Finished(const QByteArray &answer);

    const quint64 fKey;
    TRemoteControl &fControl;
    TCarrier fCarrier;
    TAdmission fAdmission;
    QByteArray fBuffer;
    // The rest of a line over the limit is skipped up to its newline.
    bool fSkippingLine = false;
    bool fBusy = false;
    bool fStopped = false;
    QString fName;
    RemoteProtocol::TRole fRole = RemoteProtocol::TRole::Controller;
    QSet<QString> fSubscribed;
    QTimer fHelloTimer;
};
