/*
 * A status bar button that shows the remote server's state and lets the operator disconnect
 * clients. Show rebuilds the text, tooltip and accessible name from the server whenever the client
 * list changes or a command arrives; the only thing kept between calls is the last command.
 * FillMenu rebuilds the menu from the present clients on each click, so it lists them as they are
 * at that moment.
 */
#include "RemoteIndicator.h"

#include "RemoteServer.h"

#include <QMenu>
#include <QStatusBar>

namespace {

// A long client name is elided here and given whole in the tooltip: the
// status text beside it must stay in sight.
constexpr int MaxNamePixels = 140;

} // namespace

TRemoteIndicator::TRemoteIndicator(QStatusBar &statusBar, TRemoteServer &server, bool scriptsMayRaiseLimit)
    : QToolButton(&statusBar), fServer(server), fMenu(new QMenu(this)), fScriptsMayRaiseLimit(scriptsMayRaiseLimit)
{
    setObjectName(QStringLiteral("btnRemoteControl"));
    setAutoRaise(true);
    // A click opens the menu above the button; as the button's own menu it
    // would draw an arrow over the text.
    connect(this, &QToolButton::clicked, fMenu, [this] {
        FillMenu();
        // Shifting up by the menu's size-hint height puts the menu's bottom edge at the button's
        // top-left corner.
        fMenu->popup(mapToGlobal(QPoint(0, -fMenu->sizeHint().height())));
    });
    connect(&server, &TRemoteServer::ClientsChanged, this, &TRemoteIndicator::Show);
    connect(&server, &TRemoteServer::CommandReceived, this, [this](const QString &command) {
        fLastCommand = command;
        Show();
    });
    // As a permanent widget it sits at the right of the bar, and temporary status messages do not
    // cover it.
    statusBar.addPermanentWidget(this);
    Show();
}

void TRemoteIndicator::Show()
{
    const QString controller = fServer.ClientName();
    const QList<TRemoteServer::TClient> clients = fServer.Clients();
    // A named controller is one of the clients and every other client counts as an observer. For
    // example, three clients with a named controller show "+2 observers", and with no name all
    // three count.
    const qsizetype observers = clients.size() - (controller.isEmpty() ? 0 : 1);
    const QString port = QStringLiteral(":%1").arg(fServer.Port());
    QString text = QStringLiteral("Remote %1").arg(port);
    if (!controller.isEmpty())
        text += QStringLiteral(" \u2013 %1").arg(fontMetrics().elidedText(controller, Qt::ElideRight, MaxNamePixels));
    if (observers > 0)
        text += QStringLiteral(" +%1 observer%2").arg(observers).arg(observers == 1 ? "" : "s");
    setText(text);

    QString tip = QStringLiteral("Remote control on 127.0.0.1%1 (this machine only)").arg(port);
    if (clients.isEmpty())
        tip += QStringLiteral("\nNo client connected");
    for (const TRemoteServer::TClient &client : clients) {
        const bool controls = client.Role == RemoteProtocol::TRole::Controller;
        tip += QStringLiteral("\n%1: %2").arg(controls ? QStringLiteral("Controller") : QStringLiteral("Observer"),
                                             client.Name);
    }
    if (const int waiting = fServer.WaitingForHello())
        tip += QStringLiteral("\nConnections waiting for hello: %1").arg(waiting);
    // The last command is kept even without a controller, but it is shown only while one is named.
    if (!controller.isEmpty() && !fLastCommand.isEmpty())
        tip += QStringLiteral("\nLast command: %1").arg(fLastCommand);
    tip += fScriptsMayRaiseLimit ? QStringLiteral("\nScripts may raise the limit (--remote-may-raise-limit)")
                                 : QStringLiteral("\nScripts may lower the limit, never raise it");
    setToolTip(tip);
    setAccessibleName(QStringLiteral("Remote control, %1")
                          .arg(controller.isEmpty() ? QStringLiteral("no controller") : controller));
}

void TRemoteIndicator::FillMenu()
{
    fMenu->clear();
    const QList<TRemoteServer::TClient> clients = fServer.Clients();
    for (const TRemoteServer::TClient &client : clients) {
        QAction *cut = fMenu->addAction(QStringLiteral("Disconnect \"%1\"").arg(client.Name), this,
                                        [this, key = client.Key] { fServer.Disconnect(key); });
        // Each action gets its own object name from the key, so every client's entry can be found
        // by name.
        cut->setObjectName(QStringLiteral("actRemoteDisconnect%1").arg(client.Key));
    }
    if (const int waiting = fServer.WaitingForHello()) {
        fMenu->addAction(QStringLiteral("Disconnect %1 waiting for hello").arg(waiting), &fServer,
                         &TRemoteServer::DisconnectWaiting);
    }
    // When there is nobody to cut off, a disabled entry keeps the menu from popping up empty.
    if (fMenu->isEmpty())
        fMenu->addAction(QStringLiteral("Disconnect client"))->setEnabled(false);
}
