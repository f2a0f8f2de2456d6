#include "RemoteControl.h"

#include "BoundLibrary.h"
#include "DeviceStateBlock.h"
#include "FV57ControlFormU.h"
#include "PanelJson.h"
#include "RemoteGuards.h"
#include "SessionEvents.h"
#include "StimulatorRecord.h"

#include <QCoreApplication>
#include <QJsonArray>

using namespace RemoteProtocol;

namespace {

TError Error(TErrorCode code, const QString &message, const QJsonObject &data = {})
{
    return {code, message, data};
}

TError UnknownDevice(int32_t device)
{
    return Error(TErrorCode::UnknownDevice, QStringLiteral("no device %1").arg(device),
                 {{QStringLiteral("device"), device}});
}

TError DeviceLeft(int32_t device)
{
    return Error(TErrorCode::DeviceLeft, QStringLiteral("device %1 left").arg(device),
                 {{QStringLiteral("device"), device}});
}

std::optional<TError> ListOpen(const TFV57ControlForm &panel, TV57List list, const char *field)
{
    if (!panel.ListHeldOpen(list))
        return std::nullopt;
    return Error(TErrorCode::ListHeldOpen, QStringLiteral("the operator holds the %1 list open").arg(QLatin1String(field)),
                 {{QStringLiteral("field"), QLatin1String(field)}});
}

RemoteGuards::TPanelView GuardView(const TFV57ControlForm &panel)
{
    const TV57PanelState state = panel.PanelState();
    return {state.Demand, state.Limit, panel.DemandFromInput()};
}

bool BlockCarries(const QByteArray &block, int32_t device)
{
    return DeviceBlock::TBlockView(reinterpret_cast<const uint8_t *>(block.constData()),
                                   std::size_t(block.size()), StimulatorRecord::Size)
        .ContainsDevice(device);
}

// Our simulator's name and version, null for any other library: what the
// status bar's marker shows.
QJsonValue Simulator()
{
    const auto identity = BoundLibrary::Simulator();
    if (!identity)
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("name"), identity->Name}, {QStringLiteral("version"), identity->Version}};
}

} // namespace

TRemoteControl::TRemoteControl(TForm1 &window, TSessionEvents &events, bool scriptsMayRaiseLimit)
    : fWindow(window), fEvents(events), fScriptsMayRaiseLimit(scriptsMayRaiseLimit)
{
    fWaitTimer.setSingleShot(true);
    fWaitTimer.setInterval(RemoteTimings::WaitTimeout);
    connect(&fWaitTimer, &QTimer::timeout, this, &TRemoteControl::TimedOut);
    connect(&window, &TForm1::UpdateSent, this, &TRemoteControl::OnUpdateSent);
    connect(&window, &TForm1::CompletionHandled, this, &TRemoteControl::OnCompletionHandled);
}

QJsonObject TRemoteControl::Greeting() const
{
    return {{QStringLiteral("program"), QStringLiteral("Pellix Control Panel")},
            {QStringLiteral("version"), QCoreApplication::applicationVersion()},
            {QStringLiteral("protocol"), RemoteProtocol::Version},
            {QStringLiteral("library"), BoundLibrary::Path()},
            {QStringLiteral("simulator"), Simulator()}};
}

TFV57ControlForm *TRemoteControl::Panel(int32_t device) const
{
    for (const auto &frame : fWindow.DeviceFrames()) {
        if (frame->DeviceID() == device)
            return qobject_cast<TFV57ControlForm *>(frame.get());
    }
    return nullptr;
}

QJsonObject TRemoteControl::State(const TFV57ControlForm &panel) const
{
    return PanelJson::StateObject(panel.PanelState());
}

void TRemoteControl::Answer(const TRequest &request, const QJsonValue &result)
{
    emit Finished(request.HasId ? ResultLine(request.Id, result) : QByteArray());
}

void TRemoteControl::Refuse(const TRequest &request, const TError &error)
{
    emit Finished(request.HasId ? ErrorLine(request.Id, error) : QByteArray());
}

void TRemoteControl::Start(const TRequest &request)
{
    const QString &method = request.Method;
    if (method == QLatin1String("devices")) {
        QJsonArray devices;
        for (const auto &frame : fWindow.DeviceFrames())
            devices.append(QJsonObject{
                {QStringLiteral("device"), frame->DeviceID()},
                {QStringLiteral("version"), QString::fromStdString(DeviceBlock::VersionText(frame->VersionID()))}});
        Answer(request, QJsonObject{{QStringLiteral("devices"), devices}});
    } else if (method == QLatin1String("state")) {
        StartState(request);
    } else if (method == QLatin1String("set") || method == QLatin1String("limit")
               || method == QLatin1String("trigger") || method == QLatin1String("zero")) {
        StartChange(request);
    } else if (method == QLatin1String("hello")) {
        Answer(request, Greeting());
    } else {
        Refuse(request, Error(TErrorCode::MethodNotFound, QStringLiteral("no method %1").arg(method)));
    }
}

void TRemoteControl::StartState(const TRequest &request)
{
    for (auto it = request.Params.begin(); it != request.Params.end(); ++it) {
        if (it.key() != QLatin1String("device"))
            return Refuse(request, InvalidParams(it.key(), QStringLiteral("unknown parameter: %1").arg(it.key())));
    }
    const auto device = IntegerParam(request.Params, QStringLiteral("device"));
    if (const TError *error = std::get_if<TError>(&device))
        return Refuse(request, *error);
    if (!fWindow.LibraryInitialised())
        return Refuse(request, Error(TErrorCode::NotInitialised, QStringLiteral("the device library is not initialised")));
    const TFV57ControlForm *panel = Panel(std::get<int32_t>(device));
    if (!panel)
        return Refuse(request, UnknownDevice(std::get<int32_t>(device)));
    Answer(request, State(*panel));
}

std::optional<TError> TRemoteControl::ReadChange(const TRequest &request, TChange &change)
{
    const QJsonObject &params = request.Params;
    const auto device = IntegerParam(params, QStringLiteral("device"));
    if (const TError *error = std::get_if<TError>(&device))
        return *error;
    const auto wait = FlagParam(params, QStringLiteral("wait"));
    if (const TError *error = std::get_if<TError>(&wait))
        return *error;
    change.Device = std::get<int32_t>(device);
    change.Wait = std::get<bool>(wait);
    const QStringList common{QStringLiteral("device"), QStringLiteral("wait")};
    const auto onlyCommon = [&]() -> std::optional<TError> {
        for (auto it = params.begin(); it != params.end(); ++it) {
            if (!common.contains(it.key()) && it.key() != QLatin1String("action"))
                return InvalidParams(it.key(), QStringLiteral("unknown parameter: %1").arg(it.key()));
        }
        return std::nullopt;
    };

    const QString &method = request.Method;
    if (method == QLatin1String("set")) {
        const auto read = PanelJson::ReadSettingsChange(params, common);
        if (const auto *refusal = std::get_if<PanelJson::TRefusal>(&read))
            return InvalidParams(refusal->Field, refusal->Message, refusal->Range);
        const TV57SettingsChange settings = std::get<TV57SettingsChange>(read);
        change.Expected = settings;
        change.Apply = [this, settings](TFV57ControlForm &panel) -> std::optional<TError> {
            if (settings.ModeItem)
                if (auto error = ListOpen(panel, TV57List::Mode, "mode"))
                    return error;
            if (settings.PolarityItem)
                if (auto error = ListOpen(panel, TV57List::Polarity, "polarity"))
                    return error;
            if (settings.SourceItem)
                if (auto error = ListOpen(panel, TV57List::Source, "source"))
                    return error;
            if (auto error = RemoteGuards::CheckSettings(GuardView(panel), settings, fScriptsMayRaiseLimit))
                return error;
            panel.ApplySettings(settings);
            return std::nullopt;
        };
        return std::nullopt;
    }
    if (auto error = onlyCommon())
        return error;
    if (method == QLatin1String("limit")) {
        const QString action = params.value(QStringLiteral("action")).toString();
        if (action != QLatin1String("set") && action != QLatin1String("reset"))
            return InvalidParams(QStringLiteral("action"), QStringLiteral("action must be \"set\" or \"reset\""),
                                 QStringLiteral("\"set\", \"reset\""));
        const bool toDemand = action == QLatin1String("set");
        change.Apply = [this, toDemand](TFV57ControlForm &panel) -> std::optional<TError> {
            if (auto error = RemoteGuards::CheckLimit(GuardView(panel), toDemand, fScriptsMayRaiseLimit))
                return error;
            panel.ApplyLimit(toDemand);
            fChange->ExpectedLimit = panel.PanelState().Limit;
            return std::nullopt;
        };
        return std::nullopt;
    }
    if (params.contains(QStringLiteral("action")))
        return InvalidParams(QStringLiteral("action"), QStringLiteral("unknown parameter: action"));
    if (method == QLatin1String("trigger")) {
        change.Kind = TRemotePacer::TKind::Trigger;
        change.Apply = [](TFV57ControlForm &panel) -> std::optional<TError> {
            panel.btnTriggerClick(nullptr);
            return std::nullopt;
        };
        return std::nullopt;
    }
    change.Kind = TRemotePacer::TKind::Zero;
    change.Apply = [](TFV57ControlForm &panel) -> std::optional<TError> {
        if (!panel.ZeroAvailable())
            return Error(TErrorCode::ControlDisabled, QStringLiteral("Zero needs the External source"),
                         {{QStringLiteral("field"), QStringLiteral("zero")}});
        panel.btnZeroClick(nullptr);
        return std::nullopt;
    };
    return std::nullopt;
}

void TRemoteControl::StartChange(const TRequest &request)
{
    TChange change;
    change.Request = request;
    if (auto error = ReadChange(request, change))
        return Refuse(request, *error);
    if (!fWindow.LibraryInitialised())
        return Refuse(request, Error(TErrorCode::NotInitialised, QStringLiteral("the device library is not initialised")));
    if (!Panel(change.Device))
        return Refuse(request, UnknownDevice(change.Device));
    fChange = std::move(change);
    TryRun();
}

void TRemoteControl::TryRun()
{
    if (fChange && fChange->Stage == TStage::Paced
        && fPacer.MayRun(fChange->Device, fChange->Kind, fWindow.PollOnItsWay()))
        Run();
}

void TRemoteControl::Run()
{
    TFV57ControlForm *panel = Panel(fChange->Device);
    if (!panel)
        return FinishChange(DeviceLeft(fChange->Device));
    fChange->Stage = TStage::AwaitingSend;
    // The send happens inside the panel's change event, or later for a
    // late update: either way OnUpdateSent notes its result.
    fApplying = true;
    fEvents.SetRemoteInput(true);
    const std::optional<TError> refused = fChange->Apply(*panel);
    fEvents.SetRemoteInput(false);
    fApplying = false;
    if (refused)
        return FinishChange(refused);
    fPacer.Ran(fChange->Device, fChange->Kind);
    if (fChange->Wait)
        fWaitTimer.start();
    AfterSend();
}

void TRemoteControl::AfterSend()
{
    TChange &change = *fChange;
    if (!change.SendResult) {
        // Held for the poll on its way.
        if (!change.Wait)
            FinishChange(std::nullopt);
        return;
    }
    if (*change.SendResult != PXV57_PENDING)
        return FinishChange(Error(TErrorCode::UpdateRefused,
                                  QStringLiteral("the library refused the update (%1)").arg(*change.SendResult),
                                  {{QStringLiteral("code"), *change.SendResult}}));
    if (!change.Wait)
        return FinishChange(std::nullopt);
    if (change.Kind == TRemotePacer::TKind::Settings) {
        change.Stage = TStage::AwaitingReport;
    } else {
        change.Stage = TStage::AwaitingCompletions;
        change.CompletionsLeft = fUpdatesOnTheirWay;
    }
}

void TRemoteControl::OnUpdateSent(TForm1::TUpdateKind kind, const QByteArray &block, int32_t result)
{
    if (result == PXV57_PENDING)
        ++fUpdatesOnTheirWay;
    if (kind == TForm1::TUpdateKind::Poll) {
        fPacer.PollSent(result == PXV57_PENDING);
        // The poll timer's handler has not finished yet: a change made now
        // would not see the poll on its way.
        QMetaObject::invokeMethod(this, &TRemoteControl::TryRun, Qt::QueuedConnection);
        return;
    }
    if (!fChange || fChange->Stage != TStage::AwaitingSend || !BlockCarries(block, fChange->Device))
        return;
    fChange->SendResult = result;
    if (!fApplying)
        AfterSend();
}

void TRemoteControl::OnCompletionHandled(bool applied)
{
    fUpdatesOnTheirWay = std::max(0, fUpdatesOnTheirWay - 1);
    fPacer.CompletionHandled();
    if (!fChange)
        return;
    TChange &change = *fChange;
    const TFV57ControlForm *panel = Panel(change.Device);
    if (change.Stage == TStage::Paced) {
        QMetaObject::invokeMethod(this, &TRemoteControl::TryRun, Qt::QueuedConnection);
        return;
    }
    if (!panel)
        return FinishChange(DeviceLeft(change.Device));
    if (change.Stage == TStage::AwaitingReport && applied) {
        const TV57PanelState shown = panel->PanelState();
        if (PanelJson::Shows(shown, change.Expected) && (!change.ExpectedLimit || *change.ExpectedLimit == shown.Limit))
            FinishChange(std::nullopt);
    } else if (change.Stage == TStage::AwaitingCompletions && --change.CompletionsLeft <= 0) {
        FinishChange(std::nullopt);
    }
}

void TRemoteControl::FinishChange(const std::optional<TError> &error)
{
    fWaitTimer.stop();
    const TChange change = std::move(*fChange);
    fChange.reset();
    if (error)
        return Refuse(change.Request, *error);
    const TFV57ControlForm *panel = Panel(change.Device);
    if (!panel)
        return Refuse(change.Request, DeviceLeft(change.Device));
    Answer(change.Request, State(*panel));
}

void TRemoteControl::TimedOut()
{
    if (!fChange)
        return;
    QJsonObject data;
    if (const TFV57ControlForm *panel = Panel(fChange->Device))
        data.insert(QStringLiteral("state"), State(*panel));
    FinishChange(Error(TErrorCode::WaitTimedOut,
                       QStringLiteral("the device did not confirm within %1 ms").arg(RemoteTimings::WaitTimeout.count()),
                       data));
}

void TRemoteControl::Drop()
{
    fWaitTimer.stop();
    fChange.reset();
}
