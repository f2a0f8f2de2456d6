/*
 * Converts between a stimulator panel's settings and JSON in each direction: state to an object, a
 * raw settings record to named values, a change to values, two states to field changes, and a set
 * request's parameters to a checked change or a refusal. The list names are shared, so every
 * direction writes items the same way. Currents are held as tenths of a mA but appear in JSON as
 * mA.
 */
#include "PanelJson.h"

#include "StimulatorRecord.h"
#include "V57SettingRules.h"

#include <cmath>
#include <functional>
#include <optional>

namespace PanelJson {

namespace {

using namespace V57SettingRules;

QJsonValue ItemName(const QStringList &names, int item)
{
    // An index outside the list, negative or past its end, becomes JSON null.
    return item >= 0 && item < names.size() ? QJsonValue(names[item]) : QJsonValue(QJsonValue::Null);
}

// A JSON number that is a whole number within [low, high].
std::optional<int32_t> WholeIn(const QJsonValue &value, int32_t low, int32_t high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // A fraction such as 50.5 differs from its floor and is refused; both bounds are inclusive.
    if (number != std::floor(number) || number < low || number > high)
        return std::nullopt;
    return int32_t(number);
}

// mA on the 0.1 mA grid, as tenths: 12.3 is 123, whatever its binary form.
std::optional<int32_t> TenthsIn(const QJsonValue &value, int32_t low, int32_t high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double scaled = value.toDouble() * 10.0;
    const double tenths = std::round(scaled);
    // The tolerance absorbs binary error. 12.3 scales to 123, or a hair from it, rounds to 123 and
    // passes. 12.34 scales to 123.4, is 0.4 off its rounding, and is refused.
    if (std::fabs(scaled - tenths) > 1e-6 || tenths < low || tenths > high)
        return std::nullopt;
    return int32_t(tenths);
}

std::optional<int> ItemNamed(const QJsonValue &value, const QStringList &names)
{
    // indexOf is exact and case-sensitive; a non-string or an unknown name gives -1 and so no
    // item.
    const int item = value.isString() ? int(names.indexOf(value.toString())) : -1;
    return item >= 0 ? std::optional<int>(item) : std::nullopt;
}

QString Quoted(const QStringList &names)
{
    // Builds a refusal's range text: Internal and External become "Internal", "External".
    return QLatin1Char('"') + names.join(QStringLiteral("\", \"")) + QLatin1Char('"');
}

} // namespace

const QStringList &ModeNames()
{
    static const QStringList names{QStringLiteral("Mono-phasic"), QStringLiteral("Bi-phasic")};
    return names;
}

const QStringList &PolarityNames()
{
    static const QStringList names{QStringLiteral("Positive"), QStringLiteral("Negative"),
                                   QStringLiteral("Alternating")};
    return names;
}

const QStringList &SourceNames()
{
    static const QStringList names{QStringLiteral("Internal"), QStringLiteral("External")};
    return names;
}

const QStringList &OutputNames()
{
    static const QStringList names{QStringLiteral("Disabled"), QStringLiteral("Enabled")};
    return names;
}

double Milliamperes(int32_t tenths) { return double(tenths) / 10.0; }

// Demand and limit are converted from tenths to mA. Output is always one of the two names, never
// null. The counters are cast to qint64 and nested in their own object, which Changes flattens.
QJsonObject StateObject(const TV57PanelState &state)
{
    return {
        {QStringLiteral("device"), state.DeviceID},
        {QStringLiteral("demand"), Milliamperes(state.Demand)},
        {QStringLiteral("limit"), Milliamperes(state.Limit)},
        {QStringLiteral("width"), state.Width},
        {QStringLiteral("recovery"), state.Recovery},
        {QStringLiteral("dwell"), state.Dwell},
        {QStringLiteral("mode"), ItemName(ModeNames(), state.ModeItem)},
        {QStringLiteral("polarity"), ItemName(PolarityNames(), state.PolarityItem)},
        {QStringLiteral("source"), ItemName(SourceNames(), state.SourceItem)},
        {QStringLiteral("output"), OutputNames()[state.OutputEnabled ? 1 : 0]},
        {QStringLiteral("beep"), state.BeepOn},
        {QStringLiteral("counters"),
         QJsonObject{{QStringLiteral("pulses"), qint64(state.CPulse)},
                     {QStringLiteral("ooc"), qint64(state.COOC)},
                     {QStringLiteral("too_fast"), qint64(state.CTooFast)}}},
    };
}

// Keeps only the words that ask for a change. The control fields are written all together, or not
// at all when the control word as a whole is NoChange.
TSentRecord ReadSettingsRecord(const uint8_t *record)
{
    using StimulatorRecord::NoChange;
    const StimulatorRecord::TReport words = StimulatorRecord::ReadReport(record);
    TSentRecord sent;
    sent.DeviceID = words.DeviceID;
    // The shown value is computed before the check, so a NoChange demand is still converted, just
    // not stored.
    const auto value = [&sent](const char *name, int32_t word, const QJsonValue &shown) {
        if (word != NoChange)
            sent.Settings.insert(QLatin1String(name), shown);
    };
    value("demand", words.Demand, Milliamperes(words.Demand));
    value("limit", words.Limit, Milliamperes(words.Limit));
    value("width", words.Width, words.Width);
    value("recovery", words.Recovery, words.Recovery);
    value("dwell", words.Dwell, words.Dwell);
    // A control word of NoChange asks for none of its fields.
    if (DeviceBlock::Word(record, StimulatorRecord::ControlWord) == NoChange)
        return sent;
    const StimulatorRecord::TControlFields &control = words.Control;
    sent.Trigger = control.Trigger;
    sent.Zero = control.Zero;
    sent.Settings.insert(QStringLiteral("mode"), ItemName(ModeNames(), ModeItem(control.Mode)));
    sent.Settings.insert(QStringLiteral("polarity"), ItemName(PolarityNames(), PolarityItem(control.Polarity)));
    sent.Settings.insert(QStringLiteral("source"), ItemName(SourceNames(), SourceItem(control.Source)));
    sent.Settings.insert(QStringLiteral("output"), OutputNames()[control.Output != 0 ? 1 : 0]);
    // The record holds beeper-off, so beep is its negation: a BeeperOff of 0 writes true.
    sent.Settings.insert(QStringLiteral("beep"), control.BeeperOff == 0);
    return sent;
}

// Each set member is written under the name and in the form ReadSettingsRecord uses, so held
// values can be compared key by key with a sent record's settings.
QJsonObject ChangeValues(const TV57SettingsChange &change)
{
    QJsonObject values;
    const auto put = [&values](const char *name, const auto &member, auto shown) {
        if (member)
            values.insert(QLatin1String(name), shown(*member));
    };
    const auto same = [](auto value) { return QJsonValue(value); };
    put("demand", change.Demand, [](int32_t tenths) { return QJsonValue(Milliamperes(tenths)); });
    put("width", change.Width, same);
    put("recovery", change.Recovery, same);
    put("dwell", change.Dwell, same);
    put("mode", change.ModeItem, [](int item) { return ItemName(ModeNames(), item); });
    put("polarity", change.PolarityItem, [](int item) { return ItemName(PolarityNames(), item); });
    put("source", change.SourceItem, [](int item) { return ItemName(SourceNames(), item); });
    put("output", change.OutputEnabled, [](bool enabled) { return QJsonValue(OutputNames()[enabled ? 1 : 0]); });
    put("beep", change.BeepOn, same);
    return values;
}

// Compares the state objects field by field, skipping the nested counters, then compares the
// counters separately so they are reported under their own keys.
std::vector<TFieldChange> Changes(const TV57PanelState &before, const TV57PanelState &after)
{
    const QJsonObject old = StateObject(before);
    const QJsonObject now = StateObject(after);
    std::vector<TFieldChange> changes;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (it.key() == QLatin1String("counters"))
            continue;
        // QJsonValue equality: a null item name against a named one counts as a change, and two
        // equal numbers do not.
        if (old.value(it.key()) != it.value())
            changes.push_back({it.key(), old.value(it.key()), it.value()});
    }
    const QJsonObject oldCounters = old.value(QStringLiteral("counters")).toObject();
    const QJsonObject counters = now.value(QStringLiteral("counters")).toObject();
    for (auto it = counters.begin(); it != counters.end(); ++it) {
        if (oldCounters.value(it.key()) != it.value())
            changes.push_back({it.key(), oldCounters.value(it.key()), it.value()});
    }
    return changes;
}

// Checks params in two passes. First, every key must be a setting or one of otherMembers. Then
// each setting present is read by its own reader, which stores into change. The first failure is
// returned, and a request naming only otherMembers is refused too.
std::variant<TV57SettingsChange, TRefusal> ReadSettingsChange(const QJsonObject &params,
                                                              const QStringList &otherMembers)
{
    TV57SettingsChange change;
    // Each setting: its range as the refusal states it, and how it is read.
    struct TSetting {
        QString Field;
        QString Range;
        std::function<bool(const QJsonValue &)> Read;
    };
    // Each reader both checks and stores: it assigns its optional in change and returns whether a
    // value was accepted, so a returned change holds just the settings that passed.
    const TSetting settings[] = {
        {QStringLiteral("demand"), QStringLiteral("0 to 1000.0 mA in steps of 0.1 mA"),
         [&](const QJsonValue &v) { return bool(change.Demand = TenthsIn(v, DemandBounds.Low, DemandBounds.High)); }},
        {QStringLiteral("width"), QStringLiteral("50 to 2000 us, whole"),
         [&](const QJsonValue &v) { return bool(change.Width = WholeIn(v, WidthBounds.Low, WidthBounds.High)); }},
        {QStringLiteral("recovery"), QStringLiteral("10 to 100 %, whole"),
         [&](const QJsonValue &v) {
             return bool(change.Recovery = WholeIn(v, RecoveryBounds.Low, RecoveryBounds.High));
         }},
        {QStringLiteral("dwell"), QStringLiteral("1, or 10 to 990 us in steps of 10"),
         [&](const QJsonValue &v) {
             // Dwell must be 1 or a multiple of 10: 1 and 250 pass, while 255 is within the bounds
             // but off the grid, so it is reset and refused.
             change.Dwell = WholeIn(v, DwellBounds.Low, DwellBounds.High);
             if (change.Dwell && *change.Dwell != 1 && *change.Dwell % 10 != 0)
                 change.Dwell.reset();
             return bool(change.Dwell);
         }},
        {QStringLiteral("mode"), Quoted(ModeNames()),
         [&](const QJsonValue &v) { return bool(change.ModeItem = ItemNamed(v, ModeNames())); }},
        {QStringLiteral("polarity"), Quoted(PolarityNames()),
         [&](const QJsonValue &v) { return bool(change.PolarityItem = ItemNamed(v, PolarityNames())); }},
        {QStringLiteral("source"), Quoted(SourceNames()),
         [&](const QJsonValue &v) { return bool(change.SourceItem = ItemNamed(v, SourceNames())); }},
        {QStringLiteral("output"), Quoted(OutputNames()),
         [&](const QJsonValue &v) {
             const std::optional<int> item = ItemNamed(v, OutputNames());
             if (item)
                 change.OutputEnabled = *item == 1;
             return bool(item);
         }},
        {QStringLiteral("beep"), QStringLiteral("true or false"),
         [&](const QJsonValue &v) {
             // Only a JSON bool is taken; 0, 1 or "true" are refused.
             if (v.isBool())
                 change.BeepOn = v.toBool();
             return v.isBool();
         }},
    };
    QStringList known = otherMembers;
    for (const TSetting &setting : settings)
        known << setting.Field;
    for (auto it = params.begin(); it != params.end(); ++it) {
        // Unknown keys are refused before any value is read, so a misspelled setting fails even
        // when the others are valid.
        if (!known.contains(it.key()))
            return TRefusal{it.key(), QString(), QStringLiteral("unknown setting: %1").arg(it.key())};
    }
    bool any = false;
    for (const TSetting &setting : settings) {
        if (!params.contains(setting.Field))
            continue;
        any = true;
        if (!setting.Read(params.value(setting.Field)))
            return TRefusal{setting.Field, setting.Range,
                            QStringLiteral("%1 out of range: %2").arg(setting.Field, setting.Range)};
    }
    // Reached when params hold only otherMembers, or nothing at all.
    if (!any)
        return TRefusal{QString(), QString(), QStringLiteral("set names no setting")};
    return change;
}

bool Shows(const TV57PanelState &state, const TV57SettingsChange &change)
{
    // A member the change leaves unset always matches; a set one must equal what the state shows.
    const auto same = [](const auto &wanted, const auto &shown) { return !wanted || *wanted == shown; };
    return same(change.Demand, state.Demand) && same(change.Width, state.Width)
           && same(change.Recovery, state.Recovery) && same(change.Dwell, state.Dwell)
           && same(change.ModeItem, state.ModeItem) && same(change.PolarityItem, state.PolarityItem)
           && same(change.SourceItem, state.SourceItem)
           && same(change.OutputEnabled, state.OutputEnabled) && same(change.BeepOn, state.BeepOn);
}

} // namespace PanelJson
