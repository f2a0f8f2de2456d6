#include "RemoteIndicator.h"

#include "RemoteServer.h"

#include <QMenu>
#include <QStatusBar>

TRemoteIndicator::TRemoteIndicator(QStatusBar &statusBar, TRemoteServer &server, bool scriptsMayRaiseLimit)
    : QToolButton(&statusBar), fServer(server), fScriptsMayRaiseLimit(scriptsMayRaiseLimit)
{
    setObjectName(QStringLiteral("btnRemoteControl"));
    setAutoRaise(true);
    // A click opens the menu above the button; as the button's own menu it
    // would draw an arrow over the text.
    auto *menu = new QMenu(this);
    fDisconnect = menu->addAction(QString(), &server, &TRemoteServer::DisconnectClient);
    fDisconnect->setObjectName(QStringLiteral("actRemoteDisconnect"));
    connect(this, &QToolButton::clicked, menu, [this, menu] {
        menu->popup(mapToGlobal(QPoint(0, -menu->sizeHint().height())));
    });
    connect(&server, &TRemoteServer::ClientChanged, this, &TRemoteIndicator::Show);
    connect(&server, &TRemoteServer::CommandReceived, this, [this](const QString &command) {
        fLastCommand = command;
        Show();
    });
    statusBar.addPermanentWidget(this);
    Show();
}

void TRemoteIndicator::Show()
{
    const QString &client = fServer.ClientName();
    const QString port = QStringLiteral(":%1").arg(fServer.Port());
    setText(client.isEmpty() ? QStringLiteral("Remote %1").arg(port)
                             : QStringLiteral("Remote %1 \u2013 %2").arg(port, client));
    QString tip = QStringLiteral("Remote control on 127.0.0.1%1 (this machine only)\n").arg(port);
    tip += client.isEmpty() ? QStringLiteral("No client connected") : QStringLiteral("Client: %1").arg(client);
    if (!client.isEmpty() && !fLastCommand.isEmpty())
        tip += QStringLiteral("\nLast command: %1").arg(fLastCommand);
    tip += fScriptsMayRaiseLimit ? QStringLiteral("\nScripts may raise the limit (--remote-may-raise-limit)")
                                 : QStringLiteral("\nScripts may lower the limit, never raise it");
    setToolTip(tip);
    setAccessibleName(QStringLiteral("Remote control, %1")
                          .arg(client.isEmpty() ? QStringLiteral("no client") : client));
    fDisconnect->setText(client.isEmpty() ? QStringLiteral("Disconnect client")
                                          : QStringLiteral("Disconnect \"%1\"").arg(client));
    fDisconnect->setEnabled(!client.isEmpty());
}
