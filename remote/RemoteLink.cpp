/*
 * Reads one client's byte stream as newline-ended lines and passes them to TRemoteControl as
 * requests, one at a time. Until a hello is accepted, each line goes to HandleHello, which asks
 * the admission callback for room and may wait a grace period for a closing controller. After
 * that, HandleLine starts each request, and fBusy keeps later lines in fBuffer until Finished.
 * Answers go out through the carrier, which is told Ready once nothing is pending; after Stop,
 * nothing more is read or written.
 */
#include "RemoteLink.h"

#include "RemoteControl.h"

#include <QJsonDocument>
#include <QPointer>

using namespace RemoteProtocol;

namespace {

// What the tooltip shows of a command: its method and parameters, as parsed.
QString CommandSummary(const TRequest &request)
{
    // A longer summary is cut to 159 characters plus an ellipsis, 160 in all.
    constexpr int MaxLength = 160;
    QString text = request.Method;
    if (!request.Params.isEmpty())
        text += QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(request.Params).toJson(QJsonDocument::Compact));
    return text.size() > MaxLength ? text.left(MaxLength - 1) + QChar(0x2026) : text;
}

} // namespace

TRemoteLink::TRemoteLink(quint64 key, TRemoteControl &control, TCarrier carrier, TAdmission admission)
    : fKey(key), fControl(control), fCarrier(std::move(carrier)), fAdmission(std::move(admission))
{
    // The hello timer runs from construction; Admit stops it once a hello is accepted, and Stop
    // stops it too.
    fHelloTimer.setSingleShot(true);
    fHelloTimer.setTimerType(Qt::PreciseTimer);
    fHelloTimer.setInterval(RemoteLimits::HelloTimeout);
    connect(&fHelloTimer, &QTimer::timeout, this, &TRemoteLink::TimedOut);
    fHelloTimer.start();
}

TRemoteLink::~TRemoteLink()
{
    // Its change in progress, if any, goes unanswered.
    fControl.Drop(fKey);
}

void TRemoteLink::Stop()
{
    // Stop only sets a flag. Receive, ProcessLines, Admit and Write all check it, so nothing is
    // handled or sent afterwards.
    fStopped = true;
    fHelloTimer.stop();
}

void TRemoteLink::Receive(const QByteArray &bytes)
{
    if (fStopped)
        return;
    fBuffer += bytes;
    // After a refused overlong line, bytes up to and including its newline are dropped. If no
    // newline has come yet, everything received is dropped and skipping goes on.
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
    ProcessLines();
}

void TRemoteLink::ProcessLines()
{
    // fBusy halts the loop while a request or the hello grace wait is pending; later lines stay in
    // fBuffer until then.
    while (!fBusy && !fStopped) {
        const qsizetype end = fBuffer.indexOf('\n');
        if (end < 0)
            return;
        QByteArray line = fBuffer.left(end);
        fBuffer.remove(0, end + 1);
        // Both LF and CRLF line endings are accepted.
        if (line.endsWith('\r'))
            line.chop(1);
        // A line that arrived whole in a single read can still be too long; only that line is
        // refused, and reading continues.
        if (line.size() > MaxLineBytes) {
            RefuseLongLine();
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        if (Greeted())
            HandleLine(line);
        else
            HandleHello(line);
    }
}

void TRemoteLink::RefuseLongLine()
{
    const QString message = QStringLiteral("a line may hold at most %1 bytes").arg(MaxLineBytes);
    // Before hello, an overlong line ends the connection; after it, only that line is refused.
    if (!Greeted()) {
        Write(ErrorLine(QJsonValue::Null, {TErrorCode::HelloRequired, message, {}}));
        CloseAfterWriting();
    } else {
        Write(ErrorLine(QJsonValue::Null, {TErrorCode::InvalidRequest, message, {}}));
    }
}

void TRemoteLink::HandleHello(const QByteArray &line)
{
    const auto parsed = ParseRequest(line);
    const TRequest *request = std::get_if<TRequest>(&parsed);
    // A line that does not parse becomes the same kind of TError as a rejected hello, so both take
    // the refusal path below.
    const auto hello = request ? ReadHello(*request) : std::variant<THello, TError>(std::get<TBadRequest>(parsed).Error);
    if (const TError *error = std::get_if<TError>(&hello)) {
        // A request without an id is never answered, a bad hello neither.
        if (!request || request->HasId)
            Write(ErrorLine(request ? request->Id : QJsonValue(QJsonValue::Null),
                            {TErrorCode::HelloRequired, error->Message, error->Data}));
        CloseAfterWriting();
        return;
    }
    const THello &greeting = std::get<THello>(hello);
    QString whyTaken;
    // Any answer but MayFree goes straight to Admit, which refuses everything except Free.
    if (fAdmission(greeting.Role, whyTaken) != TRoom::MayFree)
        return Admit(*request, greeting);
    // The controller may be closing already, its end not yet read.
    fBusy = true;
    // The request and hello are copied into the lambda. With the link as context, the timer does
    // not fire after the link is destroyed.
    QTimer::singleShot(RemoteLimits::ReconnectGrace, this, [this, taken = *request, greeting] {
        fBusy = false;
        Admit(taken, greeting);
        ProcessLines();
    });
}

void TRemoteLink::Admit(const TRequest &request, const THello &hello)
{
    // A link stopped during the grace wait admits nothing and writes nothing.
    if (fStopped)
        return;
    QString whyTaken;
    // Admission is asked again, since the room may have changed; an answer of MayFree here is
    // refused as well.
    if (fAdmission(hello.Role, whyTaken) != TRoom::Free) {
        Write(ErrorLine(request.Id, {TErrorCode::ClientConnected, whyTaken, {}}));
        CloseAfterWriting();
        return;
    }
    fHelloTimer.stop();
    fName = hello.Client;
    fRole = hello.Role;
    Write(ResultLine(request.Id, fControl.Greeting()));
    emit HelloSaid();
    emit CommandReceived(CommandSummary(request));
}

void TRemoteLink::HandleLine(const QByteArray &line)
{
    const auto parsed = ParseRequest(line);
    if (const TBadRequest *bad = std::get_if<TBadRequest>(&parsed)) {
        Write(ErrorLine(bad->Id, bad->Error));
        return;
    }
    const TRequest &request = std::get<TRequest>(parsed);
    // Only a controller's commands are reported, because the indicator shows the controller's last
    // command.
    if (fRole == TRole::Controller)
        emit CommandReceived(CommandSummary(request));
    fBusy = true;
    // Through the QPointer, an answer that arrives after the link is destroyed is dropped rather
    // than used on a dead object.
    QPointer<TRemoteLink> self(this);
    fControl.Start(request, {fKey, fRole, &fSubscribed, [self](const QByteArray &answer) {
                                 if (self)
                                     self->Finished(answer);
                             }});
}

void TRemoteLink::Finished(const QByteArray &answer)
{
    fBusy = false;
    if (!answer.isEmpty())
        Write(answer);
    // Not from inside the session's signal that finished the request.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lines that arrived while the request was pending are handled first. Ready goes to
            // the carrier only if none of them started a new request.
            ProcessLines();
            if (!fBusy && !fStopped)
                fCarrier.Ready();
        },
        Qt::QueuedConnection);
}

void TRemoteLink::Notify(const QJsonObject &event)
{
    // An event goes only to a greeted link subscribed to its type; fSubscribed is the set that
    // TRemoteControl changes through subscribe and unsubscribe.
    if (Greeted() && fSubscribed.contains(event.value(QStringLiteral("type")).toString()))
        Write(NotificationLine(event));
}

void TRemoteLink::Write(const QByteArray &line)
{
    if (!fStopped)
        fCarrier.Write(line);
}

void TRemoteLink::CloseAfterWriting()
{
    // Stopping first means nothing is read or written between here and the close.
    Stop();
    fCarrier.Close();
}
