// What a script may not ask of a stimulator, whatever the ranges allow: the
// device drives current through a person, and two settings stay the
// operator's. While the External source is on, the demand the panel shows is
// the input's, so a script's demand would land on the device's hidden
// internal one. And the limit is the operator's ceiling: a script may lower
// it and stay under it, never raise it, unless the operator started the
// program to let scripts do so. No widgets.
#pragma once

#include "RemoteProtocol.h"
#include "V57PanelState.h"

#include <optional>

namespace RemoteGuards {

// What the checks need to know of the panel.
struct TPanelView {
    int32_t Demand = 0;
    int32_t Limit = 0;
    // The External source is selected or reported.
    bool DemandFromInput = false;
};

// A set request's change, refused whole or not. A demand needs the Internal
// source once the request is carried out: chosen in the same request, or
// selected and reported already.
std::optional<RemoteProtocol::TError> CheckSettings(const TPanelView &panel, const TV57SettingsChange &change,
                                                    bool scriptsMayRaiseLimit);
// The limit action: Set takes the present demand, Reset full scale.
std::optional<RemoteProtocol::TError> CheckLimit(const TPanelView &panel, bool setToDemand,
                                                 bool scriptsMayRaiseLimit);

} // namespace RemoteGuards
