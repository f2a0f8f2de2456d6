/*
 * Turns the main window's signals into timestamped JSON events. A panel's change signal records a
 * cause for its device in fCauses. Each settings block that is not a poll then yields one "sent"
 * event per record, carrying that cause, and the causes are cleared. When a completion is applied,
 * ReportsApplied compares each panel's state with the snapshot in fShown. It emits left, appeared,
 * report and warning events, then keeps the new snapshot.
 */
#include "SessionEvents.h"

#include "DeviceStateBlock.h"
#include "EventClock.h"
#include "FV57ControlFormU.h"
#include "PanelJson.h"
#include "StimulatorRecord.h"
#include "V57SettingRules.h"

#include <QJsonArray>

namespace {

// Holds the fields shared by "appeared" and "left" events; change is read as a Latin-1 C string.
QJsonObject DeviceEvent(const TV57PanelState &state, const char *change)
{
    return {{QStringLiteral("type"), QStringLiteral("device")},
            {QStringLiteral("device"), state.DeviceID},
            {QStringLiteral("change"), QLatin1String(change)}};
}

} // namespace

// Besides the public calls, these signals are the only inputs; a completion that did not reach the
// panels leaves the snapshot untouched.
TSessionEvents::TSessionEvents(TForm1 &window) : fWindow(window)
{
    connect(&window, &TForm1::StatusTextShown, this, &TSessionEvents::StatusShown);
    connect(&window, &TForm1::DeviceChangeRaised, this, &TSessionEvents::ChangeRaised);
    connect(&window, &TForm1::UpdateSent, this, &TSessionEvents::BlockSent);
    connect(&window, &TForm1::CompletionHandled, this, [this](bool applied) {
        if (applied)
            ReportsApplied();
    });
}

// Every event goes through here, so each one gets both timestamps: "t" in milliseconds since
// start, and "utc".
void TSessionEvents::Emit(QJsonObject event)
{
    event.insert(QStringLiteral("t"), EventClock::MillisecondsSinceStart());
    event.insert(QStringLiteral("utc"), EventClock::UtcNow());
    emit EventOccurred(event);
}

void TSessionEvents::StatusShown(const QString &text)
{
    Emit({{QStringLiteral("type"), QStringLiteral("status")}, {QStringLiteral("text"), text}});
}

void TSessionEvents::ClientConnected(const QString &name)
{
    Emit({{QStringLiteral("type"), QStringLiteral("client")},
          {QStringLiteral("change"), QStringLiteral("connected")},
          {QStringLiteral("client"), name}});
}

void TSessionEvents::ClientDisconnected(const QString &name, const QString &reason)
{
    Emit({{QStringLiteral("type"), QStringLiteral("client")},
          {QStringLiteral("change"), QStringLiteral("disconnected")},
          {QStringLiteral("client"), name},
          {QStringLiteral("reason"), reason}});
}

void TSessionEvents::ChangeRaised(QObject *sender)
{
    // Senders that are not device panels are ignored.
    const auto *panel = qobject_cast<const TFGenericDeviceIntf *>(sender);
    if (!panel)
        return;
    // A second change of the same device before the block goes out overwrites the first cause.
    // While fRemoteInput is set, the panel's own input is not consulted.
    fCauses[panel->DeviceID()] = fRemoteInput ? QStringLiteral("remote") : panel->ChangeInput();
}

void TSessionEvents::BlockSent(TForm1::TUpdateKind kind, const QByteArray &block, int32_t result)
{
    // Polls produce no events and keep the collected causes for the next change or late update.
    if (kind == TForm1::TUpdateKind::Poll)
        return;
    // The block is split into records of StimulatorRecord::Size bytes each.
    const DeviceBlock::TBlockView view(reinterpret_cast<const uint8_t *>(block.constData()),
                                       std::size_t(block.size()), StimulatorRecord::Size);
    for (int k = 0; k < view.RecordCount(); ++k) {
        const PanelJson::TSentRecord sent = PanelJson::ReadSettingsRecord(view.Record(k));
        // A device with no recorded cause, or an empty one, gets a null "cause".
        const auto cause = fCauses.find(sent.DeviceID);
        QJsonObject event{{QStringLiteral("type"), QStringLiteral("sent")},
                          {QStringLiteral("device"), sent.DeviceID},
                          {QStringLiteral("settings"), sent.Settings},
                          {QStringLiteral("trigger"), sent.Trigger},
                          {QStringLiteral("zero"), sent.Zero},
                          {QStringLiteral("cause"), cause == fCauses.end() || cause->second.isEmpty()
                                                        ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(cause->second)},
                          {QStringLiteral("late"), kind == TForm1::TUpdateKind::LateUpdate},
                          {QStringLiteral("result"), result}};
        // The "changes" field appears only once SetChangeNumbers has supplied a function.
        if (fChangeNumbers)
            event.insert(QStringLiteral("changes"), fChangeNumbers(view.Record(k)));
        Emit(event);
    }
    // Causes belong to one block, so a later block with no new change reports null causes.
    fCauses.clear();
}

void TSessionEvents::ReportsApplied()
{
    // Keyed by device ID, so events come in ascending ID order; only frames of the V57 panel class
    // count.
    std::map<int32_t, TV57PanelState> shown;
    for (const auto &frame : fWindow.DeviceFrames()) {
        const auto *panel = qobject_cast<const TFV57ControlForm *>(frame.get());
        if (panel)
            shown.emplace(panel->DeviceID(), panel->PanelState());
    }
    // Leaving devices are reported first, with the state they last showed.
    for (const auto &[id, before] : fShown) {
        if (!shown.contains(id))
            Emit(DeviceEvent(before, "left"));
    }
    for (const auto &[id, now] : shown) {
        const auto before = fShown.find(id);
        // A new device gets one "appeared" event with its version text and full state, but no
        // report or warning events in the same pass.
        if (before == fShown.end()) {
            QJsonObject appeared = DeviceEvent(now, "appeared");
            appeared.insert(QStringLiteral("version"),
                            QString::fromStdString(DeviceBlock::VersionText(now.VersionID)));
            appeared.insert(QStringLiteral("state"), PanelJson::StateObject(now));
            Emit(appeared);
            continue;
        }
        if (before->second == now)
            continue;
        // Emits one "report" event per changed field, in the order PanelJson::Changes returns
        // them.
        for (const PanelJson::TFieldChange &change : PanelJson::Changes(before->second, now)) {
            Emit({{QStringLiteral("type"), QStringLiteral("report")},
                  {QStringLiteral("device"), id},
                  {QStringLiteral("field"), change.Field},
                  {QStringLiteral("old"), change.Old},
                  {QStringLiteral("new"), change.New}});
        }
        // The same comparison the panel's flags follow.
        const V57SettingRules::TWarnings warnings = V57SettingRules::CounterWarnings(
            true, {before->second.COOC, before->second.CTooFast}, now.CPulse, {now.COOC, now.CTooFast});
        // A named copy: clang 14 cannot capture a structured binding.
        const int32_t device = id;
        // Widening to qint64 keeps counters above the int32 range exact in JSON.
        const auto warn = [&](const char *flag, const char *counter, uint32_t old, uint32_t value) {
            Emit({{QStringLiteral("type"), QStringLiteral("warning")},
                  {QStringLiteral("device"), device},
                  {QStringLiteral("flag"), QLatin1String(flag)},
                  {QStringLiteral("counter"), QLatin1String(counter)},
                  {QStringLiteral("old"), qint64(old)},
                  {QStringLiteral("new"), qint64(value)}});
        };
        if (warnings.OOC)
            warn("OOC", "ooc", before->second.COOC, now.COOC);
        if (warnings.TooFast)
            warn("Too Fast", "too_fast", before->second.CTooFast, now.CTooFast);
    }
    // A device missing now drops out of the snapshot, so if it returns it is reported as appeared
    // again.
    fShown = std::move(shown);
}
