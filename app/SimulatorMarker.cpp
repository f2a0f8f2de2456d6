/*
 * Builds the status bar's simulator marker: ShowIfSimulator asks BoundLibrary for a simulator
 * identity and makes a marker only when one comes back, so other libraries get none. The
 * constructor parents the label to the status bar, styles it, builds its tooltip from the
 * library's name, version, path and optional file version, and adds it as a permanent widget.
 */
#include "SimulatorMarker.h"

#include <QDir>
#include <QStatusBar>

namespace {

// Its own colours in every look, dark on amber, edged so that it stands out on
// a light status bar as well as on Ruby Graphite's dark one.
constexpr auto MarkerStyle = "#lblSimulator { background-color: #ffc845; color: #1e2023;"
                             " border: 1px solid #1e2023; border-radius: 3px; padding: 0px 6px;"
                             " font-weight: bold; }";

} // namespace

TSimulatorMarker *TSimulatorMarker::ShowIfSimulator(QStatusBar &statusBar)
{
    const auto identity = BoundLibrary::Simulator();
    return identity ? new TSimulatorMarker(statusBar, *identity) : nullptr;
}

TSimulatorMarker::TSimulatorMarker(QStatusBar &statusBar, const BoundLibrary::TSimulatorIdentity &identity)
    : QLabel(QStringLiteral("Simulator"), &statusBar)
{
    // The object name is what the style sheet's #lblSimulator selector matches; without it the
    // marker keeps the status bar's colours.
    setObjectName(QStringLiteral("lblSimulator"));
    setStyleSheet(QLatin1String(MarkerStyle));
    QStringList tip{QStringLiteral("The stimulators shown are simulated: no hardware is driven."),
                    QStringLiteral("Device library: %1 %2").arg(identity.Name, identity.Version),
                    QStringLiteral("File: %1").arg(QDir::toNativeSeparators(BoundLibrary::Path()))};
    const QString fileVersion = BoundLibrary::FileVersion();
    // An empty file version adds no line to the tooltip.
    if (!fileVersion.isEmpty())
        tip << QStringLiteral("File version: %1").arg(fileVersion);
    tip << BoundLibrary::VendorLibraryHint();
    setToolTip(tip.join(QLatin1Char('\n')));
    setAccessibleName(QStringLiteral("Simulator: the stimulators are simulated, no hardware is driven"));
    setAccessibleDescription(toolTip());
    statusBar.addPermanentWidget(this);
}
