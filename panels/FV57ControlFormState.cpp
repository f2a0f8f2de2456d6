// The stimulator panel seen and driven from outside its controls: what it
// shows, and the changes its controls make, through the same fields, redraws
// and change event.
#include "FV57ControlFormU.h"

#include "V57SettingRules.h"
#include "ui_FV57ControlFormU.h"

using namespace V57SettingRules;
using Panels::Tag;

TV57PanelState TFV57ControlForm::PanelState() const
{
    TV57PanelState state;
    state.DeviceID = DeviceID();
    state.VersionID = VersionID();
    state.Demand = fDEMAND;
    state.Limit = fLIMIT;
    state.Width = fWIDTH;
    state.Recovery = fRECOVERY;
    state.Dwell = fDWELL;
    // The codes a settings record sends, as items; a code without one is none.
    state.ModeItem = ModeItem(fMODE);
    state.PolarityItem = PolarityItem(fPOLARITY);
    state.SourceItem = ui->cbSOURCE->currentIndex();
    state.OutputEnabled = ui->rgOutput_Enabled->isChecked();
    state.BeepOn = ui->cbBUZZER->isChecked();
    state.CPulse = fCPULSE;
    state.COOC = fCOOC;
    state.CTooFast = fCTOOFAST;
    return state;
}

bool TFV57ControlForm::ListHeldOpen(TV57List list) const
{
    switch (list) {
    case TV57List::Mode: return Tag(ui->cbMODE) != 0;
    case TV57List::Polarity: return Tag(ui->cbPOLARITY) != 0;
    case TV57List::Source: return Tag(ui->cbSOURCE) != 0;
    }
    return false;
}

bool TFV57ControlForm::ZeroAvailable() const { return ui->btnZero->isEnabled(); }

bool TFV57ControlForm::DemandFromInput() const
{
    return ui->cbSOURCE->currentIndex() == ExternalSourceItem
           || SourceItem(fReportedControl.Source) == ExternalSourceItem;
}

void TFV57ControlForm::ApplySettings(const TV57SettingsChange &change)
{
    using S = TV57Setting;
    const auto applyValue = [this](S setting, const std::optional<int32_t> &value, int32_t &field, TShow show) {
        if (!value)
            return;
        field = *value;
        Ask(setting);
        (this->*show)(-1);
    };
    applyValue(S::Demand, change.Demand, fDEMAND, &TFV57ControlForm::ShowDemand);
    applyValue(S::Width, change.Width, fWIDTH, &TFV57ControlForm::ShowWidth);
    applyValue(S::Recovery, change.Recovery, fRECOVERY, &TFV57ControlForm::ShowRecovery);
    applyValue(S::Dwell, change.Dwell, fDWELL, &TFV57ControlForm::ShowDwell);
    // As an operator's choice: the code follows the item; the Zero button
    // waits for the device to report the new source.
    if (change.ModeItem) {
        ui->cbMODE->setCurrentIndex(*change.ModeItem);
        fMODE = ItemCode(*change.ModeItem);
        Ask(S::Mode);
    }
    if (change.PolarityItem) {
        ui->cbPOLARITY->setCurrentIndex(*change.PolarityItem);
        fPOLARITY = ItemCode(*change.PolarityItem);
        Ask(S::Polarity);
    }
    if (change.SourceItem) {
        ui->cbSOURCE->setCurrentIndex(*change.SourceItem);
        Ask(S::Source);
        ShowDemandSource();
    }
    // These two would raise a change each; the tag keeps them still.
    if (change.OutputEnabled) {
        ShowOutput(*change.OutputEnabled ? 1 : 0);
        Ask(S::Output);
    }
    if (change.BeepOn) {
        ShowBuzzer(*change.BeepOn ? 0 : 1);
        Ask(S::Beep);
    }
    fDescriber.ValuesShown(ShownValues());
    DeviceChanged(nullptr);
}

void TFV57ControlForm::RequestTrigger() { btnTriggerClick(nullptr); }

void TFV57ControlForm::RequestZero() { btnZeroClick(nullptr); }

void TFV57ControlForm::ApplyLimit(bool setToDemand)
{
    fLIMIT = setToDemand ? fDEMAND : FullScale;
    Ask(TV57Setting::Limit);
    ShowLimit(-1);
    fDescriber.LimitShown(-1, fLIMIT);
    DeviceChanged(nullptr);
}
