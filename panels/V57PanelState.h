// What a stimulator panel shows, and a change to its settings, in the panel's
// own units and codes: for whoever watches or drives the panel from outside
// its controls (the event record, remote control). No widgets.
#pragma once

#include <cstdint>
#include <optional>

struct TV57PanelState {
    int32_t DeviceID = 0;
    uint32_t VersionID = 0;
    // Demand and limit in tenths of a mA, duration and dwell in us, recovery in %.
    int32_t Demand = 0;
    int32_t Limit = 0;
    int32_t Width = 0;
    int32_t Recovery = 0;
    int32_t Dwell = 0;
    // List items as selected, -1 for none.
    int ModeItem = -1;
    int PolarityItem = -1;
    int SourceItem = 0;
    bool OutputEnabled = false;
    bool BeepOn = true;
    // The device's counters in its last applied report.
    uint32_t CPulse = 0;
    uint32_t COOC = 0;
    uint32_t CTooFast = 0;

    bool operator==(const TV57PanelState &) const = default;
};

// The settings to change; an empty member is left as it is. Values are in
// the panel's units, items are list indexes.
struct TV57SettingsChange {
    std::optional<int32_t> Demand;
    std::optional<int32_t> Width;
    std::optional<int32_t> Recovery;
    std::optional<int32_t> Dwell;
    std::optional<int> ModeItem;
    std::optional<int> PolarityItem;
    std::optional<int> SourceItem;
    std::optional<bool> OutputEnabled;
    std::optional<bool> BeepOn;

    bool operator==(const TV57SettingsChange &) const = default;
};

// The settings a panel can ask its device for, each on its own.
enum class TV57Setting { Output, Mode, Polarity, Source, Beep, Demand, Limit, Width, Recovery, Dwell, Count };

// The panel's drop-down lists, which the operator may hold open.
enum class TV57List { Mode, Polarity, Source };
