#include "ExperimentHub.h"

#include "EventRecord.h"
#include "FMainU.h"
#include "RemoteControl.h"
#include "RemoteIndicator.h"
#include "RemoteServer.h"
#include "SessionEvents.h"

#include <QStatusBar>

TExperimentHub::TExperimentHub() = default;
TExperimentHub::~TExperimentHub() = default;

std::variant<std::unique_ptr<TExperimentHub>, QString> TExperimentHub::Prepare(const TProgramOptions &options)
{
    if (!options.RemotePort && options.RecordPath.isEmpty())
        return std::unique_ptr<TExperimentHub>();
    std::unique_ptr<TExperimentHub> hub(new TExperimentHub);
    QString error;
    if (!options.RecordPath.isEmpty()) {
        hub->fRecord = TEventRecord::Open(options.RecordPath, error);
        if (!hub->fRecord)
            return QStringLiteral("cannot write the record %1: %2").arg(options.RecordPath, error);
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
    if (fRecord)
        QObject::connect(fEvents.get(), &TSessionEvents::EventOccurred, fEvents.get(),
                         [record = fRecord.get()](const QJsonObject &event) { record->Write(event); });
    // A message shown while the window was made (a refused initialise).
    if (const QString shown = window.sbStatus->currentMessage(); !shown.isEmpty())
        fEvents->StatusShown(shown);
    if (!fServer)
        return;
    fControl = std::make_unique<TRemoteControl>(window, *fEvents, fScriptsMayRaiseLimit);
    fServer->Attach(*fControl, *fEvents);
    new TRemoteIndicator(*window.sbStatus, *fServer, fScriptsMayRaiseLimit);
    QObject::connect(fServer.get(), &TRemoteServer::ClientDropped, window.sbStatus,
                     [&window](const QString &message) { window.sbStatus->showMessage(message); });
}
