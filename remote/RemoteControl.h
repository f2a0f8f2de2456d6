// What each remote method does to the main window and its panels: one
// request at a time, answered now or, for a paced change or a wait, later.
// Changes reach a panel through the same fields, redraws and change event as
// the operator's controls, and go out through the session's own cycle.
#pragma once

#include "FMainU.h"
#include "RemotePacer.h"
#include "RemoteProtocol.h"
#include "V57PanelState.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class TFV57ControlForm;
class TSessionEvents;

namespace RemoteTimings {
using namespace std::chrono_literals;
// A wait for the device ends here, as the watchdog's does.
constexpr auto WaitTimeout = 5000ms;
} // namespace RemoteTimings

class TRemoteControl : public QObject {
    Q_OBJECT

public:
    // scriptsMayRaiseLimit: the operator lets scripts raise the limit and
    // set a demand above it; otherwise both are refused.
    TRemoteControl(TForm1 &window, TSessionEvents &events, bool scriptsMayRaiseLimit);
    bool ScriptsMayRaiseLimit() const { return fScriptsMayRaiseLimit; }

    // hello's answer.
    QJsonObject Greeting() const;

    // Starts a request; Finished follows once, now or later. One at a time.
    void Start(const RemoteProtocol::TRequest &request);
    // The client went: the request in progress is dropped unanswered.
    void Drop();

signals:
    // The answer line, empty for a request without an id.
    void Finished(const QByteArray &answer);

private:
    enum class TStage { Paced, AwaitingSend, AwaitingReport, AwaitingCompletions };
    // A change request on its way: what it does, and what ends its wait.
    struct TChange {
        RemoteProtocol::TRequest Request;
        int32_t Device = 0;
        TRemotePacer::TKind Kind = TRemotePacer::TKind::Settings;
        bool Wait = false;
        // Checks the panel and applies the change; an error refuses it.
        std::function<std::optional<RemoteProtocol::TError>(TFV57ControlForm &)> Apply;
        // What a report must show to end a settings wait.
        TV57SettingsChange Expected;
        std::optional<int32_t> ExpectedLimit;
        TStage Stage = TStage::Paced;
        std::optional<int32_t> SendResult;
        int CompletionsLeft = 0;
    };

    TFV57ControlForm *Panel(int32_t device) const;
    QJsonObject State(const TFV57ControlForm &panel) const;
    void Answer(const RemoteProtocol::TRequest &request, const QJsonValue &result);
    void Refuse(const RemoteProtocol::TRequest &request, const RemoteProtocol::TError &error);

    void StartState(const RemoteProtocol::TRequest &request);
    void StartChange(const RemoteProtocol::TRequest &request);
    // The change request's own parameters, or an error.
    std::optional<RemoteProtocol::TError> ReadChange(const RemoteProtocol::TRequest &request,
                                                      TChange &change);
    void TryRun();
    void Run();
    // Moves the change on after its block was sent (or held for the poll).
    void AfterSend();
    void OnUpdateSent(TForm1::TUpdateKind kind, const QByteArray &block, int32_t result);
    void OnCompletionHandled(bool applied);
    void FinishChange(const std::optional<RemoteProtocol::TError> &error);
    void TimedOut();

    TForm1 &fWindow;
    TSessionEvents &fEvents;
    const bool fScriptsMayRaiseLimit;
    TRemotePacer fPacer;
    // Updates the library accepted whose completions have not been handled.
    int fUpdatesOnTheirWay = 0;
    std::optional<TChange> fChange;
    bool fApplying = false;
    QTimer fWaitTimer;
};
