#include "RemoteServer.h"

#include "RemoteControl.h"
#include "RemoteProtocol.h"
#include "SessionEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

using namespace RemoteProtocol;

namespace {

// How long a new connection waits for the open one to close.
constexpr std::chrono::milliseconds ReconnectGrace{200};

const QStringList &EventTypes()
{
    static const QStringList types{QStringLiteral("device"), QStringLiteral("report"),  QStringLiteral("warning"),
                                   QStringLiteral("sent"),   QStringLiteral("status"),  QStringLiteral("client")};
    return types;
}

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

TRemoteServer::TRemoteServer() = default;

TRemoteServer::~TRemoteServer()
{
    if (fSocket)
        fSocket->disconnect(this);
    for (QTcpSocket *socket : std::as_const(fWaiting))
        socket->disconnect(this);
}

bool TRemoteServer::Listen(quint16 port, QString &error)
{
    if (!fLoopback4.listen(QHostAddress::LocalHost, port)) {
        error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(fLoopback4.errorString());
        return false;
    }
    fPort = fLoopback4.serverPort();
    // Without IPv6 the IPv4 loopback serves alone.
    fLoopback6.listen(QHostAddress::LocalHostIPv6, fPort);
    return true;
}

void TRemoteServer::Attach(TRemoteControl &control, TSessionEvents &events)
{
    fControl = &control;
    fEvents = &events;
    connect(&control, &TRemoteControl::Finished, this, &TRemoteServer::RequestFinished);
    connect(&events, &TSessionEvents::EventOccurred, this, &TRemoteServer::Notify);
    for (QTcpServer *server : {&fLoopback4, &fLoopback6})
        connect(server, &QTcpServer::newConnection, this, &TRemoteServer::AcceptConnections);
    AcceptConnections();
}

void TRemoteServer::AcceptConnections()
{
    for (QTcpServer *server : {&fLoopback4, &fLoopback6}) {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            if (!fSocket) {
                Serve(socket);
                continue;
            }
            // The open connection may be closing already, its end not yet read.
            fWaiting.append(socket);
            QTimer::singleShot(ReconnectGrace, socket, [this, socket] {
                if (fWaiting.removeOne(socket))
                    Refuse(socket);
            });
        }
    }
}

void TRemoteServer::Serve(QTcpSocket *socket)
{
    fSocket = socket;
    // Unread requests stay in the operating system's buffers, so a client
    // that floods is held back by TCP itself.
    fSocket->setReadBufferSize(MaxLineBytes);
    // Answers are small and awaited: no waiting for more to send.
    fSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(fSocket, &QTcpSocket::readyRead, this, &TRemoteServer::ProcessInput);
    connect(fSocket, &QTcpSocket::disconnected, this,
            [this] { LetGoLater(QStringLiteral("the client closed the connection"), false); });
    ProcessInput();
}

void TRemoteServer::Refuse(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(ErrorLine(QJsonValue::Null, {TErrorCode::ClientConnected,
                                               QStringLiteral("another client is connected: %1").arg(fClientName),
                                               {}}));
    socket->disconnectFromHost();
}

bool TRemoteServer::ReadMore()
{
    const QByteArray chunk = fSocket->read(MaxLineBytes);
    if (chunk.isEmpty())
        return false;
    fBuffer += chunk;
    if (fSkippingLine) {
        const qsizetype end = fBuffer.indexOf('\n');
        fBuffer.remove(0, end < 0 ? fBuffer.size() : end + 1);
        fSkippingLine = end < 0;
    }
    // A line that cannot end within the limit is refused before it all came.
    if (fBuffer.size() > MaxLineBytes + 1 && fBuffer.indexOf('\n') < 0) {
        fBuffer.clear();
        fSkippingLine = true;
        RefuseLongLine();
    }
    return true;
}

void TRemoteServer::RefuseLongLine()
{
    const QString message = QStringLiteral("a line may hold at most %1 bytes").arg(MaxLineBytes);
    if (fClientName.isEmpty()) {
        Write(ErrorLine(QJsonValue::Null, {TErrorCode::HelloRequired, message, {}}));
        CloseAfterWriting();
    } else {
        Write(ErrorLine(QJsonValue::Null, {TErrorCode::InvalidRequest, message, {}}));
    }
}

void TRemoteServer::ProcessInput()
{
    while (fSocket && !fBusy && !fClosing) {
        const qsizetype end = fBuffer.indexOf('\n');
        if (end < 0) {
            if (!ReadMore())
                return;
            continue;
        }
        QByteArray line = fBuffer.left(end);
        fBuffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxLineBytes) {
            RefuseLongLine();
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        if (fClientName.isEmpty())
            HandleHello(line);
        else
            HandleLine(line);
    }
}

void TRemoteServer::HandleHello(const QByteArray &line)
{
    const auto parsed = ParseRequest(line);
    const TRequest *request = std::get_if<TRequest>(&parsed);
    const auto hello = request ? ReadHello(*request) : std::variant<QString, TError>(std::get<TBadRequest>(parsed).Error);
    if (const TError *error = std::get_if<TError>(&hello)) {
        const QJsonValue id = request && request->HasId ? request->Id : QJsonValue(QJsonValue::Null);
        Write(ErrorLine(id, {TErrorCode::HelloRequired, error->Message, {}}));
        CloseAfterWriting();
        return;
    }
    fClientName = std::get<QString>(hello);
    Write(ResultLine(request->Id, fControl->Greeting()));
    fEvents->ClientConnected(fClientName);
    emit ClientChanged(fClientName);
    emit CommandReceived(CommandSummary(*request));
}

void TRemoteServer::HandleLine(const QByteArray &line)
{
    const auto parsed = ParseRequest(line);
    if (const TBadRequest *bad = std::get_if<TBadRequest>(&parsed)) {
        Write(ErrorLine(bad->Id, bad->Error));
        return;
    }
    const TRequest &request = std::get<TRequest>(parsed);
    emit CommandReceived(CommandSummary(request));
    if (request.Method == QLatin1String("subscribe") || request.Method == QLatin1String("unsubscribe")) {
        Subscribe(request.Params, request.HasId ? request.Id : QJsonValue(), request.Method == QLatin1String("subscribe"));
        return;
    }
    fBusy = true;
    fControl->Start(request);
}

void TRemoteServer::Subscribe(const QJsonObject &params, const QJsonValue &id, bool subscribe)
{
    const bool answer = !id.isUndefined();
    QStringList types = EventTypes();
    if (params.contains(QStringLiteral("events"))) {
        const QJsonValue listed = params.value(QStringLiteral("events"));
        types.clear();
        for (const QJsonValue type : listed.toArray()) {
            if (EventTypes().contains(type.toString()))
                types << type.toString();
        }
        if (!listed.isArray() || types.size() != listed.toArray().size()) {
            if (answer)
                Write(ErrorLine(id, InvalidParams(QStringLiteral("events"), QStringLiteral("events must list event types"),
                                                  EventTypes().join(QStringLiteral(", ")))));
            return;
        }
    }
    for (const QString &type : types) {
        if (subscribe)
            fSubscribed.insert(type);
        else
            fSubscribed.remove(type);
    }
    QJsonArray now;
    for (const QString &type : EventTypes()) {
        if (fSubscribed.contains(type))
            now.append(type);
    }
    if (answer)
        Write(ResultLine(id, QJsonObject{{QStringLiteral("events"), now}}));
}

void TRemoteServer::RequestFinished(const QByteArray &answer)
{
    fBusy = false;
    if (!answer.isEmpty())
        Write(answer);
    // Not from inside the session's signal that finished the request.
    QMetaObject::invokeMethod(this, &TRemoteServer::ProcessInput, Qt::QueuedConnection);
}

void TRemoteServer::Notify(const QJsonObject &event)
{
    if (fSocket && !fClientName.isEmpty() && fSubscribed.contains(event.value(QStringLiteral("type")).toString()))
        Write(NotificationLine(event));
}

void TRemoteServer::Write(const QByteArray &line)
{
    if (!fSocket || fClosing)
        return;
    fSocket->write(line);
    if (fSocket->bytesToWrite() > MaxUnsentBytes) {
        // Not from here: a change may be in the middle of being applied.
        fClosing = true;
        LetGoLater(QStringLiteral("the client stopped reading"), true);
    }
}

void TRemoteServer::LetGoLater(const QString &reason, bool dropped)
{
    QMetaObject::invokeMethod(
        this,
        [this, socket = QPointer<QTcpSocket>(fSocket), reason, dropped] {
            if (!socket || socket != fSocket)
                return;
            const QString name = fClientName;
            ClientGone(reason);
            if (dropped)
                emit ClientDropped(QStringLiteral("Remote client \"%1\" disconnected: it stopped reading.").arg(name));
        },
        Qt::QueuedConnection);
}

void TRemoteServer::CloseAfterWriting()
{
    fClosing = true;
    fSocket->disconnectFromHost();
}

void TRemoteServer::DisconnectClient()
{
    if (fSocket)
        ClientGone(QStringLiteral("the operator disconnected the client"));
}

void TRemoteServer::ClientGone(const QString &reason)
{
    QTcpSocket *socket = std::exchange(fSocket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    fControl->Drop();
    fBuffer.clear();
    fSkippingLine = false;
    fClosing = false;
    fBusy = false;
    fSubscribed.clear();
    if (!fClientName.isEmpty()) {
        fEvents->ClientDisconnected(std::exchange(fClientName, QString()), reason);
        emit ClientChanged(QString());
    }
    emit ConnectionClosed();
    // A connection that gave up waiting is not served.
    while (!fWaiting.isEmpty()) {
        QTcpSocket *next = fWaiting.takeFirst();
        if (next->state() == QAbstractSocket::ConnectedState) {
            Serve(next);
            break;
        }
        next->deleteLater();
    }
}
