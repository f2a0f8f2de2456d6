// Right of the status text while remote control is on: the port, the
// controller's name once it has said hello and how many observers watch
// beside it; in the tooltip every client, the connections still to say hello,
// the controller's last command and the limit rule; a menu through which the
// operator cuts any of them off.
#pragma once

#include <QToolButton>

class QMenu;
class QStatusBar;
class TRemoteServer;

class TRemoteIndicator : public QToolButton {
    Q_OBJECT

public:
    // scriptsMayRaiseLimit: which limit rule the tooltip states.
    TRemoteIndicator(QStatusBar &statusBar, TRemoteServer &server, bool scriptsMayRaiseLimit);

private:
    void Show();
    void FillMenu();

    TRemoteServer &fServer;
    QMenu *fMenu = nullptr;
    QString fLastCommand;
    const bool fScriptsMayRaiseLimit;
};
