// A stimulator panel's state, a settings record and a change of settings as
// the remote protocol and the event record write them: demand and limit in
// mA, durations in us, recovery in %, list items by the names the panel
// shows. No widgets.
#pragma once

#include "V57PanelState.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <variant>
#include <vector>

namespace PanelJson {

// The panel's list items, as its lists show them.
const QStringList &ModeNames();
const QStringList &PolarityNames();
const QStringList &SourceNames();
const QStringList &OutputNames();

// Tenths of a mA as mA.
double Milliamperes(int32_t tenths);

// Everything the panel shows of its device.
QJsonObject StateObject(const TV57PanelState &state);

// The values a settings record carries, named as a set request names them
// (a word of no change is left out; a control word carries all five of its
// fields), and its one-shot requests.
struct TSentRecord {
    int32_t DeviceID = 0;
    QJsonObject Settings;
    bool Trigger = false;
    bool Zero = false;
};
TSentRecord ReadSettingsRecord(const uint8_t *record);
// The members of a change, named and written as a settings record's are.
QJsonObject ChangeValues(const TV57SettingsChange &change);

// What changed between two states of one device, as the state object names
// it (the counters as pulses, ooc and too_fast).
struct TFieldChange {
    QString Field;
    QJsonValue Old;
    QJsonValue New;
};
std::vector<TFieldChange> Changes(const TV57PanelState &before, const TV57PanelState &after);

// A set request's settings, checked against their ranges and grids. A
// refusal names the field and its range.
struct TRefusal {
    QString Field;
    QString Range;
    QString Message;
};
std::variant<TV57SettingsChange, TRefusal> ReadSettingsChange(const QJsonObject &params,
                                                              const QStringList &otherMembers);

// Whether a state shows every member of a change.
bool Shows(const TV57PanelState &state, const TV57SettingsChange &change);

} // namespace PanelJson
