// The device session as remote control sees it: the stimulator panels, the
// session's state and the updates it sends. The program's is the main
// window's (TWindowSession); tests drive remote control against a fake one.
#pragma once

#include "V57PanelAccess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <vector>

class TRemoteSession : public QObject {
    Q_OBJECT

public:
    enum class TUpdateKind { Poll, Change, LateUpdate };

    // In panel order (ascending device ID).
    virtual std::vector<TV57PanelAccess *> Panels() const = 0;
    virtual bool LibraryInitialised() const = 0;
    // A poll awaits its completion (or the late update that follows it).
    virtual bool PollOnItsWay() const = 0;
    // The settings block waiting to go when the poll on its way completes.
    virtual const QByteArray *PendingLateUpdate() const = 0;
    // While a remote change is applied, the change's cause is the client.
    virtual void SetRemoteInput(bool remote) = 0;
    // The numbers of the remote changes whose values a settings record
    // carried, for its "sent" event.
    virtual void SetChangeNumbers(std::function<QJsonArray(const uint8_t *record)> numbers) = 0;

signals:
    void UpdateSent(TRemoteSession::TUpdateKind kind, const QByteArray &block, int32_t result);
    // A completion was handled; applied when its block reached the panels.
    void CompletionHandled(bool applied);
};
