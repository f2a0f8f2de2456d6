/*
 * Executes remote protocol requests against the window's stimulator panels. Start looks a method
 * up in a static table, checks role and parameters, and calls its handler. Read-only handlers
 * answer at once. Device-changing ones go through StartChange, which stores the change in fChange
 * and runs it only when the pacer allows. The session's UpdateSent and CompletionHandled signals
 * then move it through its stages until FinishChange answers with the panel's state, an error or a
 * timeout. fHeld matches each sent record to the change numbers it carries.
 */
#include "RemoteControl.h"

#include "BoundLibrary.h"
#include "DeviceStateBlock.h"
#include "PanelJson.h"
#include "RemoteGuards.h"
#include "StimulatorRecord.h"
#include "V57API.h"

#include <QCoreApplication>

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

TError NotInitialised()
{
    return Error(TErrorCode::NotInitialised, QStringLiteral("the device library is not initialised"));
}

// Refuses a list change while the operator has that list open on the panel, naming the field in
// the error data.
std::optional<TError> ListOpen(const TV57PanelAccess &panel, TV57List list, const char *field)
{
    if (!panel.ListHeldOpen(list))
        return std::nullopt;
    return Error(TErrorCode::ListHeldOpen, QStringLiteral("the operator holds the %1 list open").arg(QLatin1String(field)),
                 {{QStringLiteral("field"), QLatin1String(field)}});
}

// The guards see only demand, limit and what the demand input holds, read from the panel at the
// moment of the check.
RemoteGuards::TPanelView GuardView(const TV57PanelAccess &panel)
{
    const TV57PanelState state = panel.PanelState();
    return {state.Demand, state.Limit, panel.DemandFromInput()};
}

DeviceBlock::TBlockView View(const QByteArray &block)
{
    return {reinterpret_cast<const uint8_t *>(block.constData()), std::size_t(block.size()), StimulatorRecord::Size};
}

// The record of the device in a block, if the block has one.
const uint8_t *RecordOf(const QByteArray &block, int32_t device)
{
    const DeviceBlock::TBlockView view = View(block);
    // Linear search: the first record with the device's ID wins, and null means the block does not
    // carry that device.
    for (int k = 0; k < view.RecordCount(); ++k) {
        if (view.DeviceID(k) == device)
            return view.Record(k);
    }
    return nullptr;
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

const QStringList ChangeParams{QStringLiteral("device"), QStringLiteral("wait")};

// Start's UnknownParam check runs with this list before ReadSettingsChange, so a setting missing
// here would be refused before it is ever read.
QStringList SetParams()
{
    return ChangeParams + QStringList{QStringLiteral("demand"), QStringLiteral("width"),  QStringLiteral("recovery"),
                                      QStringLiteral("dwell"),  QStringLiteral("mode"),   QStringLiteral("polarity"),
                                      QStringLiteral("source"), QStringLiteral("output"), QStringLiteral("beep")};
}

} // namespace

const std::vector<TRemoteControl::TMethod> &TRemoteControl::Methods()
{
    using T = TRemoteControl;
    const QStringList events{QStringLiteral("events")};
    // Each entry gives the wire name, the accepted parameters, whether it changes a device
    // (refused to observers), and the handler. The vector is built on the first call only.
    static const std::vector<TMethod> methods{
        {"hello", {QStringLiteral("protocol"), QStringLiteral("client"), QStringLiteral("role")}, false, &T::Hello},
        {"devices", {}, false, &T::Devices},
        {"state", {QStringLiteral("device")}, false, &T::State},
        {"subscribe", events, false, &T::Subscribe},
        {"unsubscribe", events, false, &T::Unsubscribe},
        {"set", SetParams(), true, &T::Set},
        {"limit", ChangeParams + QStringList{QStringLiteral("action")}, true, &T::Limit},
        {"trigger", ChangeParams, true, &T::Trigger},
        {"zero", ChangeParams, true, &T::Zero},
    };
    return methods;
}

const QStringList &TRemoteControl::EventTypes()
{
    static const QStringList types{QStringLiteral("device"), QStringLiteral("report"), QStringLiteral("warning"),
                                   QStringLiteral("sent"),   QStringLiteral("status"), QStringLiteral("client")};
    return types;
}

TRemoteControl::TRemoteControl(TRemoteSession &session, bool scriptsMayRaiseLimit)
    : fSession(session), fScriptsMayRaiseLimit(scriptsMayRaiseLimit)
{
    // Single-shot and precise: one timeout per waited change, fired as close to WaitTimeout as the
    // timer allows.
    fWaitTimer.setSingleShot(true);
    fWaitTimer.setTimerType(Qt::PreciseTimer);
    connect(&fWaitTimer, &QTimer::timeout, this, &TRemoteControl::TimedOut);
    connect(&session, &TRemoteSession::UpdateSent, this, &TRemoteControl::OnUpdateSent);
    connect(&session, &TRemoteSession::CompletionHandled, this, &TRemoteControl::OnCompletionHandled);
    // Lets the session ask which change numbers a record carries, so its sent events can name
    // them.
    session.SetChangeNumbers([this](const uint8_t *record) { return CarriedBy(record); });
}

TRemoteControl::~TRemoteControl() = default;

QJsonObject TRemoteControl::Greeting() const
{
    return {{QStringLiteral("program"), QStringLiteral("Pellix Control Panel")},
            {QStringLiteral("version"), QCoreApplication::applicationVersion()},
            {QStringLiteral("protocol"), RemoteProtocol::Version},
            {QStringLiteral("library"), BoundLibrary::Path()},
            {QStringLiteral("simulator"), Simulator()}};
}

TV57PanelAccess *TRemoteControl::Panel(int32_t device) const
{
    for (TV57PanelAccess *panel : fSession.Panels()) {
        if (panel->PanelState().DeviceID == device)
            return panel;
    }
    return nullptr;
}

void TRemoteControl::Answer(const TCall &call, const QJsonValue &result)
{
    // A request without an id still calls Finished, with an empty line instead of a result.
    call.Caller.Finished(call.Request.HasId ? ResultLine(call.Request.Id, result) : QByteArray());
}

void TRemoteControl::Refuse(const TCall &call, const TError &error)
{
    call.Caller.Finished(call.Request.HasId ? ErrorLine(call.Request.Id, error) : QByteArray());
}

void TRemoteControl::Start(const TRequest &request, const TRemoteCaller &caller)
{
    const TCall call{request, caller};
    // Names compare exactly against the table. The checks run in order: method, role, unknown
    // parameters, then the handler. So an observer calling set is refused for its role even when
    // its parameters are also bad.
    const auto method = std::find_if(Methods().begin(), Methods().end(),
                                     [&request](const TMethod &m) { return request.Method == QLatin1String(m.Name); });
    if (method == Methods().end())
        return Refuse(call, Error(TErrorCode::MethodNotFound, QStringLiteral("no method %1").arg(request.Method)));
    if (method->ChangesDevice && caller.Role == TRole::Observer)
        return Refuse(call, Error(TErrorCode::ObserverOnly,
                                  QStringLiteral("an observer may not change a device: say hello as the controller")));
    if (const auto unknown = UnknownParam(request.Params, method->Params))
        return Refuse(call, *unknown);
    (this->*method->Handler)(call);
}

void TRemoteControl::Hello(const TCall &call)
{
    Refuse(call, Error(TErrorCode::InvalidRequest, QStringLiteral("hello was said already on this connection")));
}

void TRemoteControl::Devices(const TCall &call)
{
    QJsonArray devices;
    for (const TV57PanelAccess *panel : fSession.Panels()) {
        const TV57PanelState state = panel->PanelState();
        devices.append(QJsonObject{
            {QStringLiteral("device"), state.DeviceID},
            {QStringLiteral("version"), QString::fromStdString(DeviceBlock::VersionText(state.VersionID))}});
    }
    Answer(call, QJsonObject{{QStringLiteral("devices"), devices}});
}

void TRemoteControl::State(const TCall &call)
{
    // The device is read first, so a malformed device is refused even when the library is not
    // initialised.
    const auto device = IntegerParam(call.Request.Params, QStringLiteral("device"));
    if (const TError *error = std::get_if<TError>(&device))
        return Refuse(call, *error);
    if (!fSession.LibraryInitialised())
        return Refuse(call, NotInitialised());
    const TV57PanelAccess *panel = Panel(std::get<int32_t>(device));
    if (!panel)
        return Refuse(call, UnknownDevice(std::get<int32_t>(device)));
    Answer(call, PanelJson::StateObject(panel->PanelState()));
}

void TRemoteControl::Subscribe(const TCall &call) { ChangeSubscriptions(call, true); }

void TRemoteControl::Unsubscribe(const TCall &call) { ChangeSubscriptions(call, false); }

void TRemoteControl::ChangeSubscriptions(const TCall &call, bool subscribe)
{
    // Without an events member, the call covers every event type.
    QStringList types = EventTypes();
    const QJsonObject &params = call.Request.Params;
    if (params.contains(QStringLiteral("events"))) {
        const QJsonValue listed = params.value(QStringLiteral("events"));
        types.clear();
        for (const QJsonValue type : listed.toArray()) {
            if (EventTypes().contains(type.toString()))
                types << type.toString();
        }
        // Every listed entry must be a known type name. A non-array, a non-string or an unknown
        // name leaves types shorter than the list, and the whole call is refused. An empty array
        // is accepted and changes nothing.
        if (!listed.isArray() || types.size() != listed.toArray().size())
            return Refuse(call, InvalidParams(QStringLiteral("events"), QStringLiteral("events must list event types"),
                                              EventTypes().join(QStringLiteral(", "))));
    }
    QSet<QString> &subscribed = *call.Caller.Subscribed;
    for (const QString &type : types) {
        if (subscribe)
            subscribed.insert(type);
        else
            subscribed.remove(type);
    }
    QJsonArray now;
    for (const QString &type : EventTypes()) {
        if (subscribed.contains(type))
            now.append(type);
    }
    Answer(call, QJsonObject{{QStringLiteral("events"), now}});
}

void TRemoteControl::Set(const TCall &call)
{
    // ChangeParams are passed as known non-settings, so device and wait pass the unknown-key
    // check.
    const auto read = PanelJson::ReadSettingsChange(call.Request.Params, ChangeParams);
    if (const auto *refusal = std::get_if<PanelJson::TRefusal>(&read))
        return Refuse(call, InvalidParams(refusal->Field, refusal->Message, refusal->Range));
    const TV57SettingsChange settings = std::get<TV57SettingsChange>(read);
    // Runs later, inside Run, against the panel as it is then. Holds are checked only for the
    // lists actually changed, then the guards run, and only then is anything applied.
    const auto apply = [this, settings](TV57PanelAccess &panel) -> std::optional<TError> {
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
    StartChange(call, TRemotePacer::TKind::Settings, apply, settings);
}

void TRemoteControl::Limit(const TCall &call)
{
    const QString action = call.Request.Params.value(QStringLiteral("action")).toString();
    if (action != QLatin1String("set") && action != QLatin1String("reset"))
        return Refuse(call, InvalidParams(QStringLiteral("action"), QStringLiteral("action must be \"set\" or \"reset\""),
                                          QStringLiteral("\"set\", \"reset\"")));
    const bool toDemand = action == QLatin1String("set");
    const auto apply = [this, toDemand](TV57PanelAccess &panel) -> std::optional<TError> {
        if (auto error = RemoteGuards::CheckLimit(GuardView(panel), toDemand, fScriptsMayRaiseLimit))
            return error;
        panel.ApplyLimit(toDemand);
        // The resulting limit is known only after applying. Run adds it to the held values, and
        // OnCompletionHandled waits for the panel to show it.
        fChange->ExpectedLimit = panel.PanelState().Limit;
        return std::nullopt;
    };
    // No expected settings are passed, so the limit change is confirmed by ExpectedLimit alone.
    StartChange(call, TRemotePacer::TKind::Settings, apply);
}

void TRemoteControl::Trigger(const TCall &call)
{
    StartChange(call, TRemotePacer::TKind::Trigger, [](TV57PanelAccess &panel) -> std::optional<TError> {
        panel.RequestTrigger();
        return std::nullopt;
    });
}

void TRemoteControl::Zero(const TCall &call)
{
    StartChange(call, TRemotePacer::TKind::Zero, [](TV57PanelAccess &panel) -> std::optional<TError> {
        // Zero is refused when the panel does not offer it, with the error naming the zero field.
        if (!panel.ZeroAvailable())
            return Error(TErrorCode::ControlDisabled, QStringLiteral("Zero needs the External source"),
                         {{QStringLiteral("field"), QStringLiteral("zero")}});
        panel.RequestZero();
        return std::nullopt;
    });
}

void TRemoteControl::StartChange(const TCall &call, TRemotePacer::TKind kind, TApply apply,
                                 const TV57SettingsChange &expected)
{
    TChange change;
    change.Call = call;
    change.Kind = kind;
    change.Apply = std::move(apply);
    change.Expected = expected;
    // Device and wait are checked before the library and the panel, so a malformed request is
    // refused without touching fChange.
    const QJsonObject &params = call.Request.Params;
    const auto device = IntegerParam(params, QStringLiteral("device"));
    if (const TError *error = std::get_if<TError>(&device))
        return Refuse(change.Call, *error);
    const auto wait = FlagParam(params, QStringLiteral("wait"));
    if (const TError *error = std::get_if<TError>(&wait))
        return Refuse(change.Call, *error);
    change.Device = std::get<int32_t>(device);
    change.Wait = std::get<bool>(wait);
    if (!fSession.LibraryInitialised())
        return Refuse(change.Call, NotInitialised());
    if (!Panel(change.Device))
        return Refuse(change.Call, UnknownDevice(change.Device));
    change.Number = fNextNumber++;
    fChange = std::move(change);
    if (fChange->Wait) {
        // From the request, not from when its turn came.
        fWaitTimer.start(RemoteTimings::WaitTimeout);
    }
    TryRun();
}

// Searches only a late update the session still holds. A trigger or zero counts as waiting when
// that update's record for this device already has the same bit set; settings never wait here.
bool TRemoteControl::OneShotWaiting(int32_t device, TRemotePacer::TKind kind) const
{
    const QByteArray *pending = fSession.PendingLateUpdate();
    const uint8_t *record = pending ? RecordOf(*pending, device) : nullptr;
    if (!record)
        return false;
    const StimulatorRecord::TOneShots oneShots = StimulatorRecord::OneShotRequests(record);
    return kind == TRemotePacer::TKind::Trigger ? oneShots.Trigger : kind == TRemotePacer::TKind::Zero && oneShots.Zero;
}

void TRemoteControl::TryRun()
{
    // A one-shot the panel's own request already waits for would merge with
    // it into one bit: it goes with the block after.
    if (fChange && fChange->Stage == TStage::Paced
        && fPacer.MayRun(fChange->Device, fChange->Kind, fSession.PollOnItsWay(), fUpdatesOnTheirWay)
        && !OneShotWaiting(fChange->Device, fChange->Kind))
        Run();
}

void TRemoteControl::Run()
{
    TV57PanelAccess *panel = Panel(fChange->Device);
    // The device may have gone while the change waited for its turn.
    if (!panel)
        return FinishChange(DeviceLeft(fChange->Device));
    fChange->Stage = TStage::AwaitingSend;
    // Held before it is applied: the block may go out inside the panel's
    // change event, and its "sent" event names the change.
    THeld held{fChange->Number, fChange->Device, PanelJson::ChangeValues(fChange->Expected),
               fChange->Kind == TRemotePacer::TKind::Trigger, fChange->Kind == TRemotePacer::TKind::Zero};
    fHeld.push_back(held);
    // The send happens inside the panel's change event, or later for a
    // late update: either way OnUpdateSent notes its result.
    fApplying = true;
    // fApplying keeps OnUpdateSent from calling AfterSend in the middle of Apply; Run calls it
    // itself afterwards. Remote input is flagged only for the duration of Apply.
    fSession.SetRemoteInput(true);
    const std::optional<TError> refused = fChange->Apply(*panel);
    fSession.SetRemoteInput(false);
    fApplying = false;
    if (refused) {
        // A refused change applied nothing, so its held entry is removed and the error answers the
        // call.
        std::erase_if(fHeld, [number = held.Number](const THeld &h) { return h.Number == number; });
        return FinishChange(refused);
    }
    if (fChange->ExpectedLimit) {
        // What the limit action took, now that it is known.
        for (THeld &h : fHeld) {
            if (h.Number == held.Number)
                h.Values.insert(QStringLiteral("limit"), PanelJson::Milliamperes(*fChange->ExpectedLimit));
        }
    }
    fPacer.Ran(fChange->Device, fChange->Kind, fSession.PollOnItsWay());
    AfterSend();
}

void TRemoteControl::AfterSend()
{
    TChange &change = *fChange;
    // SendResult is set only by OnUpdateSent, for a non-poll block carrying this device. Without
    // one, a change that does not wait is answered now. A waiting one stays in AwaitingSend until
    // such a block is reported.
    if (!change.SendResult) {
        // Held for the poll on its way.
        if (!change.Wait)
            FinishChange(std::nullopt);
        return;
    }
    // Only PXV57_PENDING counts as accepted; any other code refuses the call and carries the code
    // in the error data.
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
        // A trigger or zero waits for as many completions as updates were on their way once it was
        // sent: 2 pending updates need 2 CompletionHandled signals.
        change.CompletionsLeft = fUpdatesOnTheirWay;
    }
}

// Returns the numbers of held changes that match the record. A match needs the same device, the
// held one-shots present in the record, and every held value equal to the record's. A held change
// with no values, like a trigger, matches on device and bit alone.
QJsonArray TRemoteControl::CarriedBy(const uint8_t *record) const
{
    const PanelJson::TSentRecord sent = PanelJson::ReadSettingsRecord(record);
    QJsonArray numbers;
    for (const THeld &held : fHeld) {
        if (held.Device != sent.DeviceID || (held.Trigger && !sent.Trigger) || (held.Zero && !sent.Zero))
            continue;
        bool carried = true;
        for (auto it = held.Values.begin(); it != held.Values.end() && carried; ++it)
            carried = sent.Settings.value(it.key()) == it.value();
        if (carried)
            numbers.append(held.Number);
    }
    return numbers;
}

void TRemoteControl::OnUpdateSent(TRemoteSession::TUpdateKind kind, const QByteArray &block, int32_t result)
{
    // Counts accepted sends of every kind, polls included; OnCompletionHandled counts them down.
    if (result == PXV57_PENDING)
        ++fUpdatesOnTheirWay;
    if (kind != TRemoteSession::TUpdateKind::Poll) {
        fPacer.BlockSent();
        // Whatever they carried has gone, or is lost with a refused block.
        std::erase_if(fHeld, [&block](const THeld &held) { return RecordOf(block, held.Device) != nullptr; });
    }
    // The handler that sent it has not finished yet: a change made now would
    // not see the poll, or the late update, on its way.
    QMetaObject::invokeMethod(this, &TRemoteControl::TryRun, Qt::QueuedConnection);
    // Only a non-poll block carrying the awaited device settles a change still in AwaitingSend.
    if (kind == TRemoteSession::TUpdateKind::Poll || !fChange || fChange->Stage != TStage::AwaitingSend
        || !RecordOf(block, fChange->Device))
        return;
    fChange->SendResult = result;
    if (!fApplying)
        AfterSend();
}

void TRemoteControl::OnCompletionHandled(bool applied)
{
    // Clamped at zero, so a completion with no counted update does not make the count negative.
    fUpdatesOnTheirWay = std::max(0, fUpdatesOnTheirWay - 1);
    if (!fChange)
        return;
    TChange &change = *fChange;
    const TV57PanelAccess *panel = Panel(change.Device);
    // A change still waiting its turn may now be allowed to run. It is retried through the queue,
    // after this handler returns.
    if (change.Stage == TStage::Paced) {
        QMetaObject::invokeMethod(this, &TRemoteControl::TryRun, Qt::QueuedConnection);
        return;
    }
    if (!panel)
        return FinishChange(DeviceLeft(change.Device));
    // A settings change ends only on an applied completion after which the panel shows every
    // requested value, and, for a limit action, the limit it took. Otherwise it keeps waiting for
    // the next completion or the timeout.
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
    // fChange is cleared before the answer goes out, so TryRun, OnCompletionHandled and TimedOut
    // find no change from here on.
    const TChange change = std::move(*fChange);
    fChange.reset();
    if (error)
        return Refuse(change.Call, *error);
    const TV57PanelAccess *panel = Panel(change.Device);
    if (!panel)
        return Refuse(change.Call, DeviceLeft(change.Device));
    // Success answers with the device's state at this moment, plus the change number that sent
    // events name.
    QJsonObject state = PanelJson::StateObject(panel->PanelState());
    state.insert(QStringLiteral("change"), change.Number);
    Answer(change.Call, state);
}

void TRemoteControl::TimedOut()
{
    if (!fChange)
        return;
    QJsonObject data;
    if (const TV57PanelAccess *panel = Panel(fChange->Device))
        data.insert(QStringLiteral("state"), PanelJson::StateObject(panel->PanelState()));
    // The error carries the panel's state when the device is still there, so the script sees what
    // was shown at the timeout.
    FinishChange(Error(TErrorCode::WaitTimedOut,
                       QStringLiteral("the device did not confirm within %1 ms of the request")
                           .arg(RemoteTimings::WaitTimeout.count()),
                       data));
}

void TRemoteControl::Drop(quint64 callerKey)
{
    // Only the dropping caller's change is discarded, and no answer is sent; its entries in fHeld
    // stay until a block for its device is sent.
    if (!fChange || fChange->Call.Caller.Key != callerKey)
        return;
    fWaitTimer.stop();
    fChange.reset();
}
