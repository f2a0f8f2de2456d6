// The session's events, watched from beside the main window: devices that
// appear and leave, what their reports change, the settings blocks that go to
// the library and why, the warnings, the status messages and the remote
// client. Each event is a JSON object with its type and both timestamps; the
// event record writes them and the remote client may subscribe to them.
#pragma once

#include "FMainU.h"
#include "V57PanelState.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

class TSessionEvents : public QObject {
    Q_OBJECT

public:
    explicit TSessionEvents(TForm1 &window);

    // While a remote request applies its change, the change's cause is the
    // remote client rather than a control.
    void SetRemoteInput(bool remote) { fRemoteInput = remote; }
    // With remote control on: the numbers of the remote changes whose values
    // a settings record carries, listed in its "sent" event.
    void SetChangeNumbers(std::function<QJsonArray(const uint8_t *record)> numbers) { fChangeNumbers = std::move(numbers); }
    void ClientConnected(const QString &name);
    void StatusShown(const QString &text);
    void ClientDisconnected(const QString &name, const QString &reason);

signals:
    void EventOccurred(const QJsonObject &event);

private:
    void Emit(QJsonObject event);
    void ChangeRaised(QObject *panel);
    void BlockSent(TForm1::TUpdateKind kind, const QByteArray &block, int32_t result);
    void ReportsApplied();

    TForm1 &fWindow;
    bool fRemoteInput = false;
    // What each device's panel showed when last looked at.
    std::map<int32_t, TV57PanelState> fShown;
    // Why each device's settings changed since the last block went out.
    std::map<int32_t, QString> fCauses;
    std::function<QJsonArray(const uint8_t *)> fChangeNumbers;
};
