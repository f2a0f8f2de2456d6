// Right of the status text while remote control is on: the port, the
// client's name once it has said hello, its last command in the tooltip, and
// a menu through which the operator cuts the client off.
#pragma once

#include <QToolButton>

class QStatusBar;
class TRemoteServer;

class TRemoteIndicator : public QToolButton {
    Q_OBJECT

public:
    // scriptsMayRaiseLimit: which limit rule the tooltip states.
    TRemoteIndicator(QStatusBar &statusBar, TRemoteServer &server, bool scriptsMayRaiseLimit);

private:
    void Show();

    TRemoteServer &fServer;
    QAction *fDisconnect = nullptr;
    QString fLastCommand;
    const bool fScriptsMayRaiseLimit;
};
