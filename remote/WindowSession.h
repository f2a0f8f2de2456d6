// The main window's session, as remote control sees it: the one place in
// remote control that knows the window and its panel class.
#pragma once

#include "RemoteSession.h"

class TForm1;
class TSessionEvents;

class TWindowSession : public TRemoteSession {
    Q_OBJECT

public:
    TWindowSession(TForm1 &window, TSessionEvents &events);

    std::vector<TV57PanelAccess *> Panels() const override;
    bool LibraryInitialised() const override;
    bool PollOnItsWay() const override;
    const QByteArray *PendingLateUpdate() const override;
    void SetRemoteInput(bool remote) override;
    void SetChangeNumbers(std::function<QJsonArray(const uint8_t *record)> numbers) override;

private:
    TForm1 &fWindow;
    TSessionEvents &fEvents;
};
