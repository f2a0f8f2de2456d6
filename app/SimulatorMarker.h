// Right of the status text while the bound device library is our simulator:
// "Simulator" in a colour of its own, so that nobody takes the simulated
// stimulators for real ones. Its tooltip names the library file and its
// version and says how to bind a vendor's library instead. With any other
// library there is no marker and the window is unchanged.
#pragma once

#include "BoundLibrary.h"

#include <QLabel>

class QStatusBar;

class TSimulatorMarker : public QLabel {
    Q_OBJECT

public:
    // The marker in the status bar when the bound library is the simulator;
    // null otherwise.
    static TSimulatorMarker *ShowIfSimulator(QStatusBar &statusBar);

    TSimulatorMarker(QStatusBar &statusBar, const BoundLibrary::TSimulatorIdentity &identity);
};
