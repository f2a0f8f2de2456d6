// A stimulator panel as it is driven from beside its controls (remote
// control): what it shows, and the changes its controls make. The panel
// implements it with the operator's own handlers, so a change made this way
// takes the operator's path: the same fields, redraws and change event.
// No widgets.
#pragma once

#include "V57PanelState.h"

class TV57PanelAccess {
public:
    virtual TV57PanelState PanelState() const = 0;
    // The External source is selected or reported: the demand the panel
    // shows is the input's, not the device's own.
    virtual bool DemandFromInput() const = 0;
    virtual bool ListHeldOpen(TV57List list) const = 0;
    virtual bool ZeroAvailable() const = 0;
    // Applies every member of the change as its control would, then raises
    // one change for them all.
    virtual void ApplySettings(const TV57SettingsChange &change) = 0;
    // What the Limit button does as Set (the present demand becomes the
    // limit) or as Reset (back to full scale).
    virtual void ApplyLimit(bool setToDemand) = 0;
    // What the Trigger and Zero buttons ask for.
    virtual void RequestTrigger() = 0;
    virtual void RequestZero() = 0;

protected:
    ~TV57PanelAccess() = default;
};
