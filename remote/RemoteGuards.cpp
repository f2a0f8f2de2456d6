/*
 * Two checks that each return an error to refuse a script's request, or nothing to let it through.
 * CheckSettings judges only a change that carries a demand; CheckLimit judges the limit the limit
 * action would leave. Both build their limit refusal through LimitKept, so its data always names
 * the field and the panel's present limit in milliamperes.
 */
#include "RemoteGuards.h"

#include "PanelJson.h"
#include "V57SettingRules.h"

using RemoteProtocol::TError;
using RemoteProtocol::TErrorCode;

namespace RemoteGuards {

namespace {

// Converts a panel value through PanelJson::Milliamperes and prints it with one decimal and the
// unit, as the refusal messages show it.
QString MilliampereText(int32_t tenths) { return QStringLiteral("%1 mA").arg(PanelJson::Milliamperes(tenths), 0, 'f', 1); }

TError LimitKept(const QString &message, const TPanelView &panel, const char *field)
{
    return {TErrorCode::LimitIsOperators, message,
            {{QStringLiteral("field"), QLatin1String(field)},
             {QStringLiteral("limit"), PanelJson::Milliamperes(panel.Limit)}}};
}

} // namespace

std::optional<TError> CheckSettings(const TPanelView &panel, const TV57SettingsChange &change,
                                    bool scriptsMayRaiseLimit)
{
    // Only the demand is checked here, so a change without one passes whatever else it sets.
    if (!change.Demand)
        return std::nullopt;
    // The request's own source choice counts: a demand goes with Internal.
    const bool fromInput = change.SourceItem ? *change.SourceItem == V57SettingRules::ExternalSourceItem
                                             : panel.DemandFromInput;
    if (fromInput)
        return TError{TErrorCode::DemandFromInput,
                      QStringLiteral("the External source gives the demand: choose the Internal source first"),
                      {{QStringLiteral("field"), QStringLiteral("demand")}}};
    // A demand equal to the limit passes; only one above it is refused. For example, a demand of
    // 120 against a limit of 100 (panel units) is refused, while 100 passes.
    if (!scriptsMayRaiseLimit && *change.Demand > panel.Limit)
        return LimitKept(QStringLiteral("demand %1 is above the limit %2")
                             .arg(MilliampereText(*change.Demand), MilliampereText(panel.Limit)),
                         panel, "demand");
    return std::nullopt;
}

std::optional<TError> CheckLimit(const TPanelView &panel, bool setToDemand, bool scriptsMayRaiseLimit)
{
    // Set takes the present demand and Reset takes full scale. Without the operator's leave, Reset
    // passes only when the limit already sits at full scale, and Set passes when the demand is at
    // or below the limit, which lowers or keeps the limit.
    const int32_t limit = setToDemand ? panel.Demand : V57SettingRules::FullScale;
    if (scriptsMayRaiseLimit || limit <= panel.Limit)
        return std::nullopt;
    return LimitKept(QStringLiteral("the limit is the operator's: %1 would raise it from %2 to %3")
                         .arg(QLatin1String(setToDemand ? "set" : "reset"), MilliampereText(panel.Limit),
                              MilliampereText(limit)),
                     panel, "limit");
}

} // namespace RemoteGuards
