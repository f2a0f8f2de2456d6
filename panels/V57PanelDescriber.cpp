/*
 * Keeps the panel's screen-reader names, tooltips and warning tallies in step with what the panel
 * shows. Attach installs two event filters. The panel's first paint queues NameControls, which
 * sets fNamed and names every control from the values stored so far. Until then, the notification
 * methods only record their input, though tooltips are set at once. Each name or tooltip is cached
 * as the optional input it was last built from, so a repeat call with the same input costs only a
 * comparison. Warning tallies grow in WarningsRaised and are read only when the Errors group's
 * tooltip is about to show.
 */
#include "V57PanelDescriber.h"

#include "ui_FV57ControlFormU.h"

#include <QAbstractItemView>
#include <QEvent>

using V57SettingRules::TRow;

namespace {

// These are indexes into fFlags, fFlagOn and fTallies, which keep the same order.
constexpr std::size_t OOC = 0;
constexpr std::size_t TooFast = 1;

// Setters that cost a screen reader a notification: skipped for the same text.
void SetAccessibleName(QWidget *control, const QString &name)
{
    // Compares before setting, so an unchanged name raises no accessibility notification.
    if (control->accessibleName() != name)
        control->setAccessibleName(name);
}

// Every digit label of the row gets the same tooltip, so hovering any digit shows it.
void SetToolTip(const Panels::TDigitRow &row, const QString &text)
{
    for (const Panels::TDigit &digit : row.Digits)
        digit.Panel->setToolTip(text);
}

} // namespace

TV57PanelDescriber::TV57PanelDescriber(QWidget &panel, const Ui::TFV57ControlForm &ui,
                                       const Panels::TDigitRows &rows)
    : fPanel(panel), ui(ui), fRows(rows)
{
}

void TV57PanelDescriber::Attach(const TValues &values)
{
    // The flag labels must be stored before NameControls or WarningFlagsTicked reads them, so
    // Attach has to run before either.
    fFlags[OOC] = ui.pnlWARN_OOC;
    fFlags[TooFast] = ui.pnlWARN_TF;
    ui.GroupBox7->installEventFilter(this);
    // Sets the tooltips now. Row names are skipped because fNamed is still false, but the values
    // are kept in fValues for the naming pass.
    ValuesShown(values);
    // Installed last; its filter waits for the panel's first paint.
    fPanel.installEventFilter(this);
}

void TV57PanelDescriber::NameControls()
{
    // Set first, so the NameRow, DeviceShown, NameLimit and NameFlag calls below name the controls
    // instead of only recording.
    fNamed = true;
    for (const Panels::TDigitRow &row : fRows) {
        for (const Panels::TDigit &digit : row.Digits) {
            // A digit without arrow buttons has no buttons to name.
            if (!digit.Editable())
                continue;
            digit.IncButton->setAccessibleName(V57PanelTexts::StepButtonName(row.Row, true, digit.Step));
            digit.DecButton->setAccessibleName(V57PanelTexts::StepButtonName(row.Row, false, digit.Step));
        }
    }
    const std::pair<QComboBox *, QString> combos[] = {
        {ui.cbMODE, QStringLiteral("Mode")},
        {ui.cbPOLARITY, QStringLiteral("Polarity")},
        {ui.cbSOURCE, QStringLiteral("Demand source")},
    };
    for (const auto &[combo, name] : combos) {
        combo->setAccessibleName(name);
        // The popup list gets its own name, so it is announced apart from the closed box.
        combo->view()->setAccessibleName(name + QStringLiteral(" choices"));
    }
    ui.btnZero->setAccessibleName(QStringLiteral("Zero the external input"));
    ui.rgOutput_Disabled->setAccessibleName(QStringLiteral("Output disabled"));
    ui.rgOutput_Enabled->setAccessibleName(QStringLiteral("Output enabled"));
    ui.cbBUZZER->setAccessibleName(QStringLiteral("OOC beep"));
    for (QLabel *flag : {ui.pnlWARN_OE, ui.pnlWARN_FAULT})
        flag->setAccessibleName(V57PanelTexts::WarningFlagName(flag->text(), false));
    // Names both flags from the on or off state that WarningsRaised recorded before naming.
    for (const std::size_t flag : {OOC, TooFast})
        NameFlag(flag, fFlagOn[flag]);
    // Every fRowOf entry is still empty, so each row gets named. The charge and recovery caches
    // already match, so the tooltips are not set again.
    ValuesShown(fValues);
    // The device and limit are named only if they were reported before this pass.
    if (fDeviceID)
        DeviceShown(*fDeviceID);
    if (fScaleOf)
        NameLimit();
}

void TV57PanelDescriber::DeviceShown(int32_t deviceID)
{
    // Kept even before naming, so NameControls can name the panel later.
    fDeviceID = deviceID;
    if (fNamed)
        fPanel.setAccessibleName(QStringLiteral("Stimulator, device ID %1").arg(deviceID));
}

// The charge per phase shows on the demand and duration digits, the
// recovery phase's amplitude on the recovery digits.
void TV57PanelDescriber::ValuesShown(const TValues &values)
{
    fValues = values;
    NameRow(TRow::Demand, values.Demand);
    NameRow(TRow::Duration, values.Width);
    NameRow(TRow::Recovery, values.Recovery);
    NameRow(TRow::Dwell, values.Dwell);

    const std::pair charge{values.Demand, values.Width};
    if (fChargeOf != charge) {
        fChargeOf = charge;
        const QString text = V57PanelTexts::ChargeToolTip(values.Demand, values.Width);
        SetToolTip(Panels::RowOf(fRows, TRow::Demand), text);
        SetToolTip(Panels::RowOf(fRows, TRow::Duration), text);
    }
    const std::pair recovery{values.Demand, values.Recovery};
    if (fRecoveryOf != recovery) {
        fRecoveryOf = recovery;
        SetToolTip(Panels::RowOf(fRows, TRow::Recovery),
                   V57PanelTexts::RecoveryToolTip(values.Demand, values.Recovery));
    }
}

// The row's digits, and the control beside them (the point or the group),
// all read the row's value.
void TV57PanelDescriber::NameRow(TRow row, int32_t value)
{
    std::optional<int32_t> &named = fRowOf[std::size_t(row)];
    // Before the first naming pass nothing is cached, so the first named call for a row always
    // names it.
    if (!fNamed || named == value)
        return;
    named = value;
    const Panels::TDigitRow &digits = Panels::RowOf(fRows, row);
    const QString name = V57PanelTexts::Reading(row, value);
    for (const Panels::TDigit &digit : digits.Digits)
        digit.Panel->setAccessibleName(name);
    digits.Beside->setAccessibleName(name);
}

// The placeholder waits for the device to confirm a limit.
void TV57PanelDescriber::LimitShown(int32_t shownWith, int32_t limit)
{
    // Any negative shownWith means the placeholder is drawn. It shares the key -1, so shownWith -1
    // with limit 500 and then with 800 retips once. A later shownWith 500 changes the key and
    // retips.
    const int32_t scaleOf = shownWith < 0 ? -1 : limit;
    if (fScaleOf == scaleOf)
        return;
    fScaleOf = scaleOf;
    ui.GroupBox10->setToolTip(shownWith < 0 ? V57PanelTexts::LimitPendingToolTip()
                                            : V57PanelTexts::LimitToolTip(limit));
    // Reads the label and button texts, which ShowLimit has already drawn.
    NameLimit();
}

void TV57PanelDescriber::NameLimit()
{
    if (!fNamed)
        return;
    // Uses the text as drawn: a label "1000" gives "Limit 1000 mA".
    ui.lbLimit->setAccessibleName(QStringLiteral("Limit %1 mA").arg(ui.lbLimit->text()));
    SetAccessibleName(ui.btnSETLIMIT, QStringLiteral("%1 limit").arg(ui.btnSETLIMIT->text()));
}

void TV57PanelDescriber::WarningsRaised(const V57SettingRules::TWarnings &warnings)
{
    // A report without warnings returns here, without reading the clock.
    if (!warnings.OOC && !warnings.TooFast)
        return;
    const auto now = V57PanelTexts::TClock::now();
    for (const auto &[flag, raised] : {std::pair{OOC, warnings.OOC}, {TooFast, warnings.TooFast}}) {
        if (raised) {
            // Counted even before naming. NameFlag then records the flag as on for later.
            fTallies[flag].Note(now);
            NameFlag(flag, true);
        }
    }
}

// A flag is on while it shows.
void TV57PanelDescriber::WarningFlagsTicked()
{
    for (const std::size_t flag : {OOC, TooFast}) {
        // A flag named on turns off only once its label is hidden.
        if (fFlagOn[flag] && fFlags[flag]->isHidden())
            NameFlag(flag, false);
    }
}

void TV57PanelDescriber::NameFlag(std::size_t flag, bool on)
{
    fFlagOn[flag] = on;
    if (fNamed)
        SetAccessibleName(fFlags[flag], V57PanelTexts::WarningFlagName(fFlags[flag]->text(), on));
}

bool TV57PanelDescriber::eventFilter(QObject *watched, QEvent *event)
{
    // Named after the paint, once the whole window's first frame is out.
    if (watched == &fPanel && event->type() == QEvent::Paint) {
        // Removed at once, so only the first paint queues naming.
        fPanel.removeEventFilter(this);
        // Queued, so the naming runs after this paint event has finished rather than inside it.
        QMetaObject::invokeMethod(this, &TV57PanelDescriber::NameControls, Qt::QueuedConnection);
    }
    // Rebuilt on each tooltip event, so "last ... ago" is measured up to the moment it shows.
    if (watched == ui.GroupBox7 && event->type() == QEvent::ToolTip)
        ui.GroupBox7->setToolTip(
            V57PanelTexts::ErrorsToolTip(fTallies[OOC], fTallies[TooFast], V57PanelTexts::TClock::now()));
    // Passes on the base result and consumes no event, so paints and tooltips go ahead.
    return QObject::eventFilter(watched, event);
}
