// What each remote method does to the main window and its panels, declared
// once in one table: its name, its parameters, whether it changes a device
// (controllers only) and its handler. Requests are answered now or, for a
// paced change or a wait, later. Changes reach a panel through the same
// fields, redraws and change event as the operator's controls, and go out
// through the session's own cycle.
#pragma once

#include "RemotePacer.h"
#include "RemoteProtocol.h"
#include "RemoteSession.h"
#include "V57PanelAccess.h"

#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace RemoteTimings {
using namespace std::chrono_literals;
// A wait for the device ends this long after its request came.
constexpr auto WaitTimeout = 5000ms;
} // namespace RemoteTimings

// Who sent a request, and where its answer goes.
struct TRemoteCaller {
    quint64 Key = 0;
    RemoteProtocol::TRole Role = RemoteProtocol::TRole::Controller;
    // The caller's subscriptions, which subscribe and unsubscribe change.
    QSet<QString> *Subscribed = nullptr;
    // Called once per request, now or later, with the answer line (empty
    // for a request without an id).
    std::function<void(const QByteArray &)> Finished;
};

class TRemoteControl : public QObject {
    Q_OBJECT

public:
    // scriptsMayRaiseLimit: the operator lets scripts raise the limit and
    // set a demand above it; otherwise both are refused. In the program the
    // session is the main window's; any other (a fake in tests) will do.
    TRemoteControl(TRemoteSession &session, bool scriptsMayRaiseLimit);
    ~TRemoteControl() override;
    bool ScriptsMayRaiseLimit() const { return fScriptsMayRaiseLimit; }

    // hello's answer.
    QJsonObject Greeting() const;
    // The event types a client may subscribe to.
    static const QStringList &EventTypes();

    // Starts a request; the caller's Finished follows once, now or later.
    // A controller has one change at a time.
    void Start(const RemoteProtocol::TRequest &request, const TRemoteCaller &caller);
    // The caller went: its change in progress is dropped unanswered.
    void Drop(quint64 callerKey);

private:
    struct TCall {
        RemoteProtocol::TRequest Request;
        TRemoteCaller Caller;
    };
    struct TMethod {
        const char *Name;
        QStringList Params;
        bool ChangesDevice;
        void (TRemoteControl::*Handler)(const TCall &call);
    };
    static const std::vector<TMethod> &Methods();

    enum class TStage { Paced, AwaitingSend, AwaitingReport, AwaitingCompletions };
    // Checks the panel and applies the change; an error refuses it.
    using TApply = std::function<std::optional<RemoteProtocol::TError>(TV57PanelAccess &)>;
    // A change request on its way: what it does, and what ends its wait.
    struct TChange {
        TCall Call;
        // Its number in answers and in the "sent" events of the blocks that
        // carried it.
        qint64 Number = 0;
        int32_t Device = 0;
        TRemotePacer::TKind Kind = TRemotePacer::TKind::Settings;
        bool Wait = false;
        TApply Apply;
        // What a report must show to end a settings wait.
        TV57SettingsChange Expected;
        std::optional<int32_t> ExpectedLimit;
        TStage Stage = TStage::Paced;
        std::optional<int32_t> SendResult;
        int CompletionsLeft = 0;
    };
    // A change applied to its panel whose block has not gone yet.
    struct THeld {
        qint64 Number = 0;
        int32_t Device = 0;
        // The values it set, as a "sent" event names them.
        QJsonObject Values;
        bool Trigger = false;
        bool Zero = false;
    };

    // The methods, each with its call's parameters known to be of its list.
    void Hello(const TCall &call);
    void Devices(const TCall &call);
    void State(const TCall &call);
    void Subscribe(const TCall &call);
    void Unsubscribe(const TCall &call);
    void Set(const TCall &call);
    void Limit(const TCall &call);
    void Trigger(const TCall &call);
    void Zero(const TCall &call);

    TV57PanelAccess *Panel(int32_t device) const;
    void Answer(const TCall &call, const QJsonValue &result);
    void Refuse(const TCall &call, const RemoteProtocol::TError &error);
    void ChangeSubscriptions(const TCall &call, bool subscribe);

    // The device and wait of a change request, then the change on its way;
    // a settings change's wait ends when a report shows `expected`.
    void StartChange(const TCall &call, TRemotePacer::TKind kind, TApply apply,
                     const TV57SettingsChange &expected = {});
    void TryRun();
    void Run();
    // Moves the change on after its block was sent (or held for the poll).
    void AfterSend();
    void OnUpdateSent(TRemoteSession::TUpdateKind kind, const QByteArray &block, int32_t result);
    void OnCompletionHandled(bool applied);
    void FinishChange(const std::optional<RemoteProtocol::TError> &error);
    void TimedOut();
    // The numbers of the held changes whose values a record carries.
    QJsonArray CarriedBy(const uint8_t *record) const;
    // The panel's own one-shot request of this kind waits in the late update.
    bool OneShotWaiting(int32_t device, TRemotePacer::TKind kind) const;

    TRemoteSession &fSession;
    const bool fScriptsMayRaiseLimit;
    TRemotePacer fPacer;
    // Updates the library accepted whose completions have not been handled.
    int fUpdatesOnTheirWay = 0;
    std::optional<TChange> fChange;
    bool fApplying = false;
    QTimer fWaitTimer;
    qint64 fNextNumber = 1;
    std::vector<THeld> fHeld;
};
