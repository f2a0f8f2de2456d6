/*
 * The stimulator panel's widget side: it builds and styles the digit rows, the warning flags and
 * the output choice, then wires every arrow, list, button and the warning timer to a handler. A
 * device report enters through SetDeviceState, which stores each value in its field and redraws it
 * through the Show methods, which also serve the panel's own changes. An operator step or choice
 * sets a field, marks the setting with Ask, redraws and raises DeviceChanged. GetDeviceState then
 * writes a request carrying only the asked settings and the pending one-shots. Control tags tell
 * programmatic updates from operator input and count the warning flags' ticks.
 */
#include "FV57ControlFormU.h"

#include "DebugOutput.h"
#include "ResourceImage.h"
#include "StimulatorRecord.h"
#include "V57SettingRules.h"
#include "ui_FGenericDeviceInftU.h"
#include "ui_FV57ControlFormU.h"

#include <QApplication>
#include <QMouseEvent>

#include <array>
#include <utility>

using namespace V57SettingRules;
using Panels::RowOf;
using Panels::SetTag;
using Panels::Tag;

namespace {

// Ids in fOutputItems, so checkedId and button(id) map straight to disabled or enabled;
// InternalSourceItem is the source list's item for the internal source.
constexpr int OutputDisabledItem = 0;
constexpr int OutputEnabledItem = 1;
constexpr int InternalSourceItem = 0;

// Qt names no scroll-bar colour; Mid is the system shade nearest to it and
// stands well apart from the button face.
constexpr QPalette::ColorRole ScrollBarColour = QPalette::Mid;
constexpr QPalette::ColorRole ButtonFaceColour = QPalette::Button;

// Large serves the demand digits and Panel11, small the other rows' digits, and the limit label is
// drawn bold.
constexpr int LargeDigitPixels = 40;
constexpr int SmallDigitPixels = 21;
constexpr int LimitPixels = 17;

// Designer fonts carry whole points only; these heights are pixel heights.
void SetPixelFont(QWidget *control, int pixels, bool bold = false)
{
    // Starting from the control's own font keeps its family; setPixelSize replaces the point size,
    // and bold is set on every call, so the default clears it.
    QFont font = control->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    control->setFont(font);
}

void FillFace(QWidget *digit, QPalette::ColorRole systemColour)
{
    QPalette palette = digit->palette();
    // The colour comes from the application palette for this widget, so a digit follows the system
    // look rather than any palette it carried.
    palette.setColor(QPalette::Window, QApplication::palette(digit).color(systemColour));
    digit->setPalette(palette);
}

// Red with white text and a raised red bevel, whatever the look.
void PaintWarningFlag(QLabel *flag)
{
    QPalette palette = flag->palette();
    palette.setColor(QPalette::Window, QColor(255, 0, 0));
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
    palette.setColor(QPalette::Light, QColor(255, 128, 128));
    palette.setColor(QPalette::Dark, QColor(153, 0, 0));
    flag->setPalette(palette);
    // Without autofill the label would not paint its Window colour, and the red face would not
    // show.
    flag->setAutoFillBackground(true);
}

// Only the editable digits get the event filter, so only they change shade on hover.
void ShowHovered(QWidget *digit, bool hovered) { FillFace(digit, hovered ? ScrollBarColour : ButtonFaceColour); }

// The glyph's transparent colour is that of its bottom-left pixel.
QImage ArrowGlyph(const QString &resource)
{
    // ARGB32 makes each pixel a QRgb with an alpha channel, so the loop can clear pixels in place.
    QImage glyph = ReadResourceImage(resource, "bmp").convertToFormat(QImage::Format_ARGB32);
    // Every pixel exactly equal to this colour, the reference pixel included, becomes fully
    // transparent.
    const QRgb transparent = glyph.pixel(0, glyph.height() - 1);
    for (int y = 0; y < glyph.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(glyph.scanLine(y));
        for (int x = 0; x < glyph.width(); ++x) {
            if (line[x] == transparent)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return glyph;
}

// The text of one digit panel, shared: every report sets every digit.
QString DigitText(QChar digit)
{
    // Built once; a character from 0 to 9 returns a shared string, and any other character becomes
    // a one-character string of itself.
    static const std::array<QString, 10> texts{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    const int value = digit.digitValue();
    return value >= 0 && value <= 9 ? texts[std::size_t(value)] : QString(digit);
}

// Sets every digit of the row, changed or not, and returns the whole text.
QString ShowDigitRow(int32_t value, const Panels::TDigitRow &row)
{
    // The text must have at least one character per digit: digit k shows character k.
    const QString text = RowText(row.Row, value);
    for (std::size_t k = 0; k < row.Digits.size(); ++k)
        row.Digits[k].Panel->setText(DigitText(text[qsizetype(k)]));
    return text;
}

// A negative value is the device's (or a handler's) "no value".
void StoreValue(int32_t &field, int32_t value)
{
    // Show methods are called with -1 to redraw the stored value, as after a step: ShowDemand(-1)
    // keeps fDEMAND and redraws it.
    if (value >= 0)
        field = value;
}

void SelectItem(QComboBox *combo, int item)
{
    // A code without an item gives a negative item, and the list keeps its current selection.
    if (item >= 0)
        combo->setCurrentIndex(item);
}

} // namespace

TFV57ControlForm::TFV57ControlForm(QWidget *AOwner)
    : TFGenericDeviceIntf(AOwner), ui(std::make_unique<Ui::TFV57ControlForm>()),
      fDescriber(*this, *ui, fDigitRows), tmrWARN(this)
{
    // setupUi has to come first: FormDigitRows gathers widgets that it creates.
    ui->setupUi(this);
    fDigitRows = Panels::FormDigitRows(*ui);

    // The demand's digits are large, and the one that is not editable shows
    // the panel behind it; the other rows fill every digit.
    for (const Panels::TDigitRow &row : fDigitRows) {
        const bool demand = row.Row == TRow::Demand;
        for (const Panels::TDigit &digit : row.Digits) {
            SetPixelFont(digit.Panel, demand ? LargeDigitPixels : SmallDigitPixels);
            if (!demand || digit.Editable())
                FillFace(digit.Panel, ButtonFaceColour);
        }
    }
    SetPixelFont(ui->Panel11, LargeDigitPixels);
    SetPixelFont(ui->lbLimit, LimitPixels, true);
    for (QLabel *flag : {ui->pnlWARN_OOC, ui->pnlWARN_TF, ui->pnlWARN_OE, ui->pnlWARN_FAULT})
        PaintWarningFlag(flag);

    // Before WireControls, so that idToggled is connected to a group that already holds both
    // buttons.
    fOutputItems.addButton(ui->rgOutput_Disabled, OutputDisabledItem);
    fOutputItems.addButton(ui->rgOutput_Enabled, OutputEnabledItem);

    tmrWARN.setObjectName(QStringLiteral("tmrWARN"));
    tmrWARN.setTimerType(Qt::PreciseTimer);
    // Started only by RaiseWarning and stopped by tmrWARNTimer.
    tmrWARN.setInterval(V57Timings::WarnTick);

    WireControls();
    // After wiring, the describer gets the values as first shown.
    fDescriber.Attach(ShownValues());
}

TFV57ControlForm::~TFV57ControlForm() = default;

TV57PanelDescriber::TValues TFV57ControlForm::ShownValues() const
{
    // The four digit rows' values, in the order demand, width, recovery, dwell.
    return {fDEMAND, fWIDTH, fRECOVERY, fDWELL};
}

void TFV57ControlForm::WireControls()
{
    // Decoded once for every panel.
    static const QImage upGlyph = ArrowGlyph(QStringLiteral(":/glyphs/ArrowUp.bmp"));
    static const QImage downGlyph = ArrowGlyph(QStringLiteral(":/glyphs/ArrowDown.bmp"));
    const QIcon up(QPixmap::fromImage(upGlyph));
    const QIcon down(QPixmap::fromImage(downGlyph));
    // Each click calls the row's handler with the arrow itself as Sender, so the handler reads the
    // step from that arrow's tag.
    const auto wireStep = [this](QToolButton *button, const QIcon &glyph, THandler handler) {
        button->setIcon(glyph);
        connect(button, &QToolButton::clicked, this, [this, button, handler] {
            (this->*handler)(button);
        });
    };
    // The handlers of each row's buttons, by TRow.
    using T = TFV57ControlForm;
    // Entry k serves the row whose TRow value is k, so this order must follow TRow's; the assert
    // ties the count to DigitRows.
    const std::pair<THandler, THandler> steps[] = {
        {&T::btnDemandInc, &T::btnDemandDec},
        {&T::btnWidthInc, &T::btnWidthDec},
        {&T::btnRecoveryInc, &T::btnRecoveryDec},
        {&T::btnDwellInc, &T::btnDwellDec},
    };
    static_assert(std::size(steps) == std::size(DigitRows));
    for (const Panels::TDigitRow &row : fDigitRows) {
        const auto &[inc, dec] = steps[std::size_t(row.Row)];
        for (const Panels::TDigit &digit : row.Digits) {
            // A digit that cannot be edited gets no filter, no hover shading and no wired arrows.
            if (!digit.Editable())
                continue;
            digit.Panel->installEventFilter(this);
            wireStep(digit.IncButton, up, inc);
            wireStep(digit.DecButton, down, dec);
        }
    }

    // activated comes from the operator only: a selection made by ShowMode,
    // ShowPolarity or ShowSource never reaches these handlers.
    const std::pair<TDropDownCombo *, THandler> combos[] = {
        {ui->cbMODE, &TFV57ControlForm::cbMODEChange},
        {ui->cbPOLARITY, &TFV57ControlForm::cbPOLARITYChange},
        {ui->cbSOURCE, &TFV57ControlForm::cbSOURCEChange},
    };
    for (const auto &entry : combos) {
        // Named copies, not a structured binding: clang 14 cannot capture one.
        TDropDownCombo *const combo = entry.first;
        const THandler change = entry.second;
        connect(combo, &QComboBox::activated, this, [this, combo, change] { (this->*change)(combo); });
        // The tag stays 1 while a list is open, and SetDeviceState leaves that list alone.
        connect(combo, &TDropDownCombo::droppedDown, this, [this, combo] { cbDropDown(combo); });
        connect(combo, &TDropDownCombo::closedUp, this, [this, combo] { cbCloseUp(combo); });
    }

    // Passing the control as Sender lets DeviceChanged record which input raised the change.
    connect(ui->btnSETLIMIT, &QPushButton::clicked, this, [this] { btnSETLIMITClick(ui->btnSETLIMIT); });
    connect(ui->btnTrigger, &QPushButton::clicked, this, [this] { btnTriggerClick(ui->btnTrigger); });
    connect(ui->btnZero, &QPushButton::clicked, this, [this] { btnZeroClick(ui->btnZero); });
    // These two also fire when ShowOutput and ShowBuzzer set them; the tag
    // tells those apart.
    connect(&fOutputItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // idToggled fires for the button unchecked as well; acting only on the checked one raises
        // one change per choice.
        if (checked)
            rgOutputClick(ui->rgOutput);
    });
    // toggled fires for setChecked too; cbBUZZERClick checks the tag.
    connect(ui->cbBUZZER, &QCheckBox::toggled, this, [this] { cbBUZZERClick(ui->cbBUZZER); });
    connect(&tmrWARN, &QTimer::timeout, this, [this] { tmrWARNTimer(&tmrWARN); });
}

void TFV57ControlForm::ShowHeader()
{
    QFont font = header->lblVersionID->font();
    // The version label is shrunk before the generic header is shown.
    font.setPointSize(8);
    header->lblVersionID->setFont(font);
    TFGenericDeviceIntf::ShowHeader();
}

void TFV57ControlForm::OnCreate(const uint8_t *DevHdr)
{
    // Each editable digit is registered once here, and clicks find their digit through these
    // registrations.
    TFGenericDeviceIntf::OnCreate(DevHdr);
    for (const Panels::TDigitRow &row : fDigitRows) {
        for (const Panels::TDigit &digit : row.Digits) {
            if (digit.Editable())
                AddControlObject(digit.Panel, digit.IncButton, digit.DecButton);
        }
    }
    // No report has been counted yet; CounterWarnings gets this flag together with the stored
    // counters.
    fVALID = false;
    fCOOC = 0;
    fCTOOFAST = 0;

    fDescriber.DeviceShown(DeviceID());
}

void TFV57ControlForm::SetDeviceState(const uint8_t *DeviceState)
{
    const StimulatorRecord::TReport report = StimulatorRecord::ReadReport(DeviceState);
    // From here on the panel shows the device: what was asked has reached it.
    fASKED.reset();
    // Kept for DemandFromInput and for the request records, which carry it with the asked
    // settings.
    fReportedControl = report.Control;
    ShowDemand(report.Demand);
    ShowLimit(report.Limit);
    ShowWidth(report.Width);
    ShowRecovery(report.Recovery);
    ShowDwell(report.Dwell);

    // While its list is open, a combo and its code stay as the operator has them.
    const StimulatorRecord::TControlFields &control = report.Control;
    if (Tag(ui->cbMODE) == 0)
        ShowMode(control.Mode);
    if (Tag(ui->cbPOLARITY) == 0)
        ShowPolarity(control.Polarity);
    if (Tag(ui->cbSOURCE) == 0)
        ShowSource(control.Source);
    // Both redraws set their tags, so the handlers raise no change.
    ShowOutput(control.Output);
    ShowBuzzer(control.BeeperOff);
    // Only after ShowSource, since it reads the source list and the reported control.
    ShowDemandSource();

    // Compared before the fields below are overwritten, so the check sees the previous report's
    // counters against this one's.
    const TWarnings warnings = CounterWarnings(fVALID, {fCOOC, fCTOOFAST}, report.CPulse,
                                               {report.COOC, report.CTooFast});
    if (warnings.OOC)
        RaiseWarning(ui->pnlWARN_OOC);
    if (warnings.TooFast)
        RaiseWarning(ui->pnlWARN_TF);
    fVALID = true;
    fCTOOFAST = report.CTooFast;
    fCOOC = report.COOC;
    fCPULSE = report.CPulse;

    // Beside the steps: the describer follows what they have shown.
    fDescriber.ValuesShown(ShownValues());
    // report.Limit may be negative, in which case ShowLimit kept fLIMIT.
    fDescriber.LimitShown(report.Limit, fLIMIT);
    fDescriber.WarningsRaised(warnings);
}

void TFV57ControlForm::GetDeviceState(uint8_t *DeviceState)
{
    using S = TV57Setting;
    // A setting goes out only when Asked reports it; since SetDeviceState clears fASKED, that
    // means asked since the last report.
    const auto asked = [this](S setting, auto value) {
        return Asked(setting) ? std::optional(value) : std::nullopt;
    };
    StimulatorRecord::TRequest request;
    request.OutputEnabled = asked(S::Output, fOutputItems.checkedId() != OutputDisabledItem);
    request.Mode = asked(S::Mode, fMODE);
    request.Polarity = asked(S::Polarity, fPOLARITY);
    request.SourceInternal = asked(S::Source, ui->cbSOURCE->currentIndex() == InternalSourceItem);
    request.BeepOn = asked(S::Beep, ui->cbBUZZER->isChecked());
    // One-shot requests go into this record only.
    request.Trigger = std::exchange(fTRIGGER, false);
    request.Zero = std::exchange(fZERO, false);
    request.Demand = asked(S::Demand, fDEMAND);
    request.Limit = asked(S::Limit, fLIMIT);
    request.Width = asked(S::Width, fWIDTH);
    request.Recovery = asked(S::Recovery, fRECOVERY);
    request.Dwell = asked(S::Dwell, fDWELL);
    StimulatorRecord::WriteRequest(DeviceState, DeviceID(), request, fReportedControl);
}

void TFV57ControlForm::GetDevicePollState(uint8_t *DeviceState)
{
    // A poll record carries only the device ID.
    StimulatorRecord::WritePoll(DeviceState, DeviceID());
}

void TFV57ControlForm::KeepUnappliedState(const uint8_t *DeviceState)
{
    // Only the control fields are kept; nothing is redrawn and fASKED is left as it is.
    fReportedControl = StimulatorRecord::ReadReport(DeviceState).Control;
}

void TFV57ControlForm::TakeBackOneShots(const uint8_t *DeviceState)
{
    const StimulatorRecord::TOneShots oneShots = StimulatorRecord::OneShotRequests(DeviceState);
    // An OR, so a one-shot asked again in the meantime and one taken back both come out as a
    // single request.
    fTRIGGER = fTRIGGER || oneShots.Trigger;
    fZERO = fZERO || oneShots.Zero;
}

void TFV57ControlForm::AddControlObject(QLabel *Panel, QToolButton *IncButton,
                                        QToolButton *DecButton)
{
    // oObjList owns each object, and oObjIndex holds its panel at the same index for IndexOfPanel.
    oObjList.push_back(std::make_unique<TControlObject>(TControlObject{Panel, IncButton, DecButton}));
    oObjIndex.push_back(Panel);
}

int32_t TFV57ControlForm::IndexOfPanel(const QObject *Panel) const
{
    for (std::size_t i = 0; i < oObjIndex.size(); ++i) {
        if (oObjIndex[i] == Panel)
            return int32_t(i);
    }
    // -1 for a widget that was never registered.
    return -1;
}

// Installed on the editable digits.
bool TFV57ControlForm::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        MouseEnterObj(watched);
        break;
    case QEvent::Leave:
        MouseLeaveObj(watched);
        break;
    case QEvent::MouseButtonPress:
        return true; // the digit takes its own clicks; they never reach the background
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        const auto *digit = static_cast<const QWidget *>(watched);
        // Like a button: a click counts only when the left button is released inside the digit;
        // either way the release is consumed and never reaches the frame.
        if (mouse->button() == Qt::LeftButton && digit->rect().contains(mouse->position().toPoint()))
            MouseClickObj(watched);
        return true;
    }
    default:
        break;
    }
    return TFGenericDeviceIntf::eventFilter(watched, event);
}

void TFV57ControlForm::mouseReleaseEvent(QMouseEvent *event)
{
    // Releases over digits are consumed in eventFilter, so only background clicks arrive here.
    if (event->button() == Qt::LeftButton)
        FrameClick(this);
    TFGenericDeviceIntf::mouseReleaseEvent(event);
}

void TFV57ControlForm::MouseClickObj(QObject *Sender)
{
    // At most one digit shows its arrows: the previous one hides first, even when the same digit
    // is clicked again.
    if (CurrentObj) {
        CurrentObj->bINC->hide();
        CurrentObj->bDEC->hide();
        CurrentObj = nullptr;
    }
    const int32_t i = IndexOfPanel(Sender);
    // An unregistered widget, as before OnCreate, leaves no digit selected.
    if (i >= 0) {
        CurrentObj = oObjList[std::size_t(i)].get();
        CurrentObj->bINC->show();
        CurrentObj->bDEC->show();
    }
}

void TFV57ControlForm::MouseEnterObj(QObject *Sender) { ShowHovered(qobject_cast<QWidget *>(Sender), true); }

void TFV57ControlForm::MouseLeaveObj(QObject *Sender) { ShowHovered(qobject_cast<QWidget *>(Sender), false); }

// A click on the panel's background keeps the selected digit.
void TFV57ControlForm::FrameClick(QObject *) {}

void TFV57ControlForm::ShowDemand(int32_t Value)
{
    StoreValue(fDEMAND, Value);
    ShowDigitRow(fDEMAND, RowOf(fDigitRows, TRow::Demand));
}

void TFV57ControlForm::ShowWidth(int32_t Value)
{
    StoreValue(fWIDTH, Value);
    const QString text = ShowDigitRow(fWIDTH, RowOf(fDigitRows, TRow::Duration));
    // The width's full row text goes to the debug log each time it is shown.
    qCDebug(lcDebugOutput).noquote() << text;
}

void TFV57ControlForm::ShowRecovery(int32_t Value)
{
    StoreValue(fRECOVERY, Value);
    ShowDigitRow(fRECOVERY, RowOf(fDigitRows, TRow::Recovery));
}

void TFV57ControlForm::ShowDwell(int32_t Value)
{
    StoreValue(fDWELL, Value);
    ShowDigitRow(fDWELL, RowOf(fDigitRows, TRow::Dwell));
}

void TFV57ControlForm::ShowLimit(int32_t Value)
{
    StoreValue(fLIMIT, Value);
    // Value is passed as given, so a -1 from a handler is distinct from a report's limit.
    const TLimitDisplay display = LimitDisplay(Value, fLIMIT);
    ui->lbLimit->setText(display.Limit);
    ui->lbScale->setText(display.Scale);
    ui->btnSETLIMIT->setEnabled(display.ButtonEnabled);
    // With no caption the button keeps its text.
    if (display.ButtonCaption)
        ui->btnSETLIMIT->setText(*display.ButtonCaption);
}

void TFV57ControlForm::ShowMode(int32_t Value)
{
    // The code is stored even when it has no item; the list then keeps its old selection.
    StoreValue(fMODE, Value);
    SelectItem(ui->cbMODE, ModeItem(fMODE));
}

void TFV57ControlForm::ShowPolarity(int32_t Value)
{
    StoreValue(fPOLARITY, Value);
    SelectItem(ui->cbPOLARITY, PolarityItem(fPOLARITY));
}

void TFV57ControlForm::ShowSource(int32_t Value)
{
    StoreValue(fSOURCE, Value);
    const int item = SourceItem(fSOURCE);
    // With no item, both the list and the Zero button are left unchanged.
    if (item < 0)
        return;
    ui->cbSOURCE->setCurrentIndex(item);
    // Zero is offered only for the external source.
    ui->btnZero->setEnabled(item == ExternalSourceItem);
}

// Most reports change neither control, and then setChecked signals nothing:
// the tag (a dynamic property, costly to set at every poll) is left alone.
void TFV57ControlForm::ShowOutput(int32_t Value)
{
    // Any non-zero value means enabled.
    QAbstractButton *item = fOutputItems.button(Value != 0 ? OutputEnabledItem : OutputDisabledItem);
    if (item->isChecked())
        return;
    // The tag is 1 only around setChecked, so rgOutputClick ignores that toggle.
    SetTag(ui->rgOutput, 1);
    item->setChecked(true);
    SetTag(ui->rgOutput, 0);
}

void TFV57ControlForm::ShowBuzzer(int32_t Value)
{
    // The device reports the beeper as off, so the box is checked when Value is 0: Value 1 clears
    // it.
    if (ui->cbBUZZER->isChecked() == (Value == 0))
        return;
    SetTag(ui->cbBUZZER, 1);
    ui->cbBUZZER->setChecked(Value == 0);
    SetTag(ui->cbBUZZER, 0);
}

void TFV57ControlForm::ApplyStep(QObject *button, TV57Setting setting, int32_t &field, int32_t value, TShow show)
{
    // Store, Ask, redraw, describe, then raise the change last, so listeners see the new value.
    field = value;
    Ask(setting);
    (this->*show)(-1);
    fDescriber.ValuesShown(ShownValues());
    DeviceChanged(button);
}

void TFV57ControlForm::btnDemandInc(QObject *Sender)
{
    // SteppedUp gets the current value, the pressed arrow's tag as the step, and the row's bounds.
    ApplyStep(Sender, TV57Setting::Demand, fDEMAND, SteppedUp(fDEMAND, Tag(Sender), DemandBounds), &TFV57ControlForm::ShowDemand);
}

void TFV57ControlForm::btnDemandDec(QObject *Sender)
{
    ApplyStep(Sender, TV57Setting::Demand, fDEMAND, SteppedDown(fDEMAND, Tag(Sender), DemandBounds), &TFV57ControlForm::ShowDemand);
}

void TFV57ControlForm::btnWidthInc(QObject *Sender)
{
    ApplyStep(Sender, TV57Setting::Width, fWIDTH, SteppedUp(fWIDTH, Tag(Sender), WidthBounds), &TFV57ControlForm::ShowWidth);
}

void TFV57ControlForm::btnWidthDec(QObject *Sender)
{
    ApplyStep(Sender, TV57Setting::Width, fWIDTH, SteppedDown(fWIDTH, Tag(Sender), WidthBounds), &TFV57ControlForm::ShowWidth);
}

void TFV57ControlForm::btnRecoveryInc(QObject *Sender)
{
    ApplyStep(Sender, TV57Setting::Recovery, fRECOVERY, SteppedUp(fRECOVERY, Tag(Sender), RecoveryBounds),
              &TFV57ControlForm::ShowRecovery);
}

void TFV57ControlForm::btnRecoveryDec(QObject *Sender)
{
    ApplyStep(Sender, TV57Setting::Recovery, fRECOVERY, SteppedDown(fRECOVERY, Tag(Sender), RecoveryBounds),
              &TFV57ControlForm::ShowRecovery);
}

void TFV57ControlForm::btnDwellInc(QObject *Sender)
{
    // The dwell has its own step rules, with no bounds passed in.
    ApplyStep(Sender, TV57Setting::Dwell, fDWELL, DwellSteppedUp(fDWELL, Tag(Sender)), &TFV57ControlForm::ShowDwell);
}

void TFV57ControlForm::btnDwellDec(QObject *Sender)
{
    ApplyStep(Sender, TV57Setting::Dwell, fDWELL, DwellSteppedDown(fDWELL, Tag(Sender)), &TFV57ControlForm::ShowDwell);
}

void TFV57ControlForm::btnSETLIMITClick(QObject *Sender)
{
    // ShowLimit and LimitShown get -1, so they draw from the new fLIMIT.
    fLIMIT = ToggledLimit(fLIMIT, fDEMAND);
    Ask(TV57Setting::Limit);
    ShowLimit(-1);
    fDescriber.LimitShown(-1, fLIMIT);
    DeviceChanged(Sender);
}

void TFV57ControlForm::btnTriggerClick(QObject *Sender)
{
    // No Ask: the trigger goes only into the next settings record.
    fTRIGGER = true;
    DeviceChanged(Sender);
}

// The zero request goes out at once, like a trigger: left waiting, it would
// ride along with some later, unrelated change and zero the input unasked.
void TFV57ControlForm::btnZeroClick(QObject *Sender)
{
    fZERO = true;
    DeviceChanged(Sender);
}

void TFV57ControlForm::cbMODEChange(QObject *Sender)
{
    const int item = ui->cbMODE->currentIndex();
    // With no selection, -1, the code stays, but Ask still sends it.
    if (item >= 0)
        fMODE = ItemCode(item);
    Ask(TV57Setting::Mode);
    DeviceChanged(Sender);
}

void TFV57ControlForm::cbPOLARITYChange(QObject *Sender)
{
    const int item = ui->cbPOLARITY->currentIndex();
    if (item >= 0)
        fPOLARITY = ItemCode(item);
    Ask(TV57Setting::Polarity);
    DeviceChanged(Sender);
}

// The selection itself is what a settings record sends.
void TFV57ControlForm::cbSOURCEChange(QObject *Sender)
{
    // There is no source field: GetDeviceState reads the list's selection.
    Ask(TV57Setting::Source);
    ShowDemandSource();
    DeviceChanged(Sender);
}

void TFV57ControlForm::cbDropDown(QObject *Sender) { SetTag(Sender, 1); }

void TFV57ControlForm::cbCloseUp(QObject *Sender) { SetTag(Sender, 0); }

void TFV57ControlForm::rgOutputClick(QObject *Sender)
{
    // Non-zero while ShowOutput is setting the buttons.
    if (Tag(Sender) != 0)
        return;
    Ask(TV57Setting::Output);
    DeviceChanged(Sender);
}

void TFV57ControlForm::cbBUZZERClick(QObject *Sender)
{
    if (Tag(Sender) != 0)
        return;
    Ask(TV57Setting::Beep);
    DeviceChanged(Sender);
}

void TFV57ControlForm::ShowDemandSource()
{
    const bool fromInput = DemandFromInput();
    // Only a change in source touches the arrows and tooltips.
    if (fromInput == fDemandFromInput)
        return;
    fDemandFromInput = fromInput;
    const QString tip = fromInput ? V57PanelTexts::DemandFromInputToolTip() : QString();
    for (const Panels::TDigit &digit : RowOf(fDigitRows, TRow::Demand).Digits) {
        if (!digit.Editable())
            continue;
        for (QToolButton *arrow : {digit.IncButton, digit.DecButton}) {
            // While the demand comes from the input its arrows are disabled and explain why; an
            // empty tip clears that.
            arrow->setEnabled(!fromInput);
            arrow->setToolTip(tip);
        }
    }
}

void TFV57ControlForm::RaiseWarning(QLabel *flag)
{
    flag->show();
    // The tag counts the ticks left; a repeated warning restarts the count.
    SetTag(flag, WarningTicks);
    if (!tmrWARN.isActive())
        tmrWARN.start();
}

void TFV57ControlForm::tmrWARNTimer(QObject *)
{
    QLabel *const flags[] = {ui->pnlWARN_OOC, ui->pnlWARN_TF};
    for (QLabel *flag : flags) {
        const int ticksLeft = Tag(flag);
        if (ticksLeft > 0) {
            SetTag(flag, ticksLeft - 1);
            // With WarningTicks at 3, the flag stays up after the first two ticks and hides on the
            // third.
            flag->setVisible(ticksLeft - 1 > 0);
        }
    }
    fDescriber.WarningFlagsTicked();
    // With both flags run out there is nothing left to count.
    if (Tag(ui->pnlWARN_OOC) == 0 && Tag(ui->pnlWARN_TF) == 0)
        tmrWARN.stop();
}
