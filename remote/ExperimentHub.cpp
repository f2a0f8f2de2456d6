/*
 * Builds the remote server and the event record from the parsed options, then, once the window
 * exists, wires them to it. Check tries the record file and the port early with throwaway objects.
 * Prepare creates the real ones. Attach creates the session events and connects the record to
 * them. Only when a server exists does it also build the window session, the control and the
 * indicator.
 */
#include "ExperimentHub.h"

#include "EventRecord.h"
#include "FMainU.h"
#include "RemoteControl.h"
#include "RemoteIndicator.h"
#include "RemoteServer.h"
#include "SessionEvents.h"
#include "WindowSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QStatusBar>

#include <algorithm>

TExperimentHub::TExperimentHub() = default;
TExperimentHub::~TExperimentHub() = default;

namespace {

QString RecordRefusal(const QString &path, const QString &error)
{
    return QStringLiteral("cannot write the record %1: %2").arg(path, error);
}

} // namespace

std::optional<QString> TExperimentHub::Check(const TProgramOptions &options, int argc, char *argv[])
{
    if (!options.RecordPath.isEmpty()) {
        QFile record(options.RecordPath);
        // Opening for append creates a missing file and leaves an existing one's content alone;
        // the handle closes on return.
        if (!record.open(QIODevice::WriteOnly | QIODevice::Append))
            return RecordRefusal(options.RecordPath, record.errorString());
    }
    if (!options.RemotePort)
        return std::nullopt;
    // Sockets want an application's thread data: a short-lived core
    // application gives it, long before the window's.
    int probeArgc = std::min(argc, 1);
    QCoreApplication probe(probeArgc, argv);
    QString error;
    if (!TRemoteServer::PortFree(*options.RemotePort, error))
        return error;
    return std::nullopt;
}

std::variant<std::unique_ptr<TExperimentHub>, QString> TExperimentHub::Prepare(const TProgramOptions &options)
{
    // Neither feature is asked for: an empty pointer, not a refusal.
    if (!options.RemotePort && options.RecordPath.isEmpty())
        return std::unique_ptr<TExperimentHub>();
    std::unique_ptr<TExperimentHub> hub(new TExperimentHub);
    QString error;
    if (!options.RecordPath.isEmpty()) {
        hub->fRecord = TEventRecord::Open(options.RecordPath, error);
        if (!hub->fRecord)
            return RecordRefusal(options.RecordPath, error);
    }
    hub->fScriptsMayRaiseLimit = options.ScriptsMayRaiseLimit;
    if (options.RemotePort) {
        hub->fServer = std::make_unique<TRemoteServer>();
        if (!hub->fServer->Listen(*options.RemotePort, error))
            return error;
    }
    return hub;
}

void TExperimentHub::Attach(TForm1 &window)
{
    fEvents = std::make_unique<TSessionEvents>(window);
    // The lambda holds a raw pointer to the record. fEvents is declared after fRecord, so it is
    // destroyed first, taking the connection with it.
    if (fRecord)
        QObject::connect(fEvents.get(), &TSessionEvents::EventOccurred, fEvents.get(),
                         [record = fRecord.get()](const QJsonObject &event) { record->Write(event); });
    // A message shown while the window was made (a refused initialise).
    if (const QString shown = window.sbStatus->currentMessage(); !shown.isEmpty())
        fEvents->StatusShown(shown);
    if (!fServer)
        return;
    fSession = std::make_unique<TWindowSession>(window, *fEvents);
    fControl = std::make_unique<TRemoteControl>(*fSession, fScriptsMayRaiseLimit);
    fServer->Attach(*fControl, *fEvents);
    new TRemoteIndicator(*window.sbStatus, *fServer, fScriptsMayRaiseLimit);
    QObject::connect(fServer.get(), &TRemoteServer::ClientDropped, window.sbStatus,
                     [&window](const QString &message) { window.sbStatus->showMessage(message); });
}
