/*
 * Supplies a generic device panel and its class object. Every class-level operation except Create
 * throws EUnhandledDeviceIntf, naming the operation, and Create makes a generic panel. The panel
 * reads its device's ID and version from the device header, shows them in a header strip that is
 * laid out again on each resize, and leaves the device-state methods empty. DeviceChanged records
 * which input made a change and passes the device ID to the OnDeviceChange callback.
 */
#include "FGenericDeviceInftU.h"

#include "DeviceStateBlock.h"
#include "ui_FGenericDeviceInftU.h"

namespace {

// The message reads, for example, "Unhandled TFGenericDeviceIntf.FormTitle.". Being [[noreturn]]
// lets the non-void methods below end without a return.
[[noreturn]] void Unhandled(const char *operation)
{
    throw EUnhandledDeviceIntf(std::string("Unhandled TFGenericDeviceIntf.") + operation + '.');
}

// Right-hand margin between the version label and the end of its container.
constexpr int VersionRightMargin = 18;

} // namespace

QString TFGenericDeviceIntfClass::FormTitle() const { Unhandled("FormTitle"); }

int32_t TFGenericDeviceIntfClass::DeviceRecordSize() const { Unhandled("DeviceRecordSize"); }

int32_t TFGenericDeviceIntfClass::PXxxx_Initialise(int32_t &, int32_t &, TPXClientInitialiseProc,
                                                   void *) const
{
    Unhandled("PXxxx_Initialise");
}

int32_t TFGenericDeviceIntfClass::PXxxx_Update(int32_t, int32_t &, QByteArray, QByteArray &,
                                               TPXClientUpdateProc, void *) const
{
    Unhandled("PXxxx_Update");
}

int32_t TFGenericDeviceIntfClass::PXxxx_Close(int32_t &, int32_t &, TPXClientCloseProc,
                                              void *) const
{
    Unhandled("PXxxx_Close");
}

// The caller owns the panel through the unique_ptr, while AOwner becomes its Qt parent.
std::unique_ptr<TFGenericDeviceIntf> TFGenericDeviceIntfClass::Create(QWidget *AOwner) const
{
    return std::make_unique<TFGenericDeviceIntf>(AOwner);
}

TDeviceControllerClass TFGenericDeviceIntf::ClassType()
{
    // A function-local static is made once, on the first call. Every call returns a pointer to
    // that same object.
    static const TFGenericDeviceIntfClass genericClass;
    return &genericClass;
}

TFGenericDeviceIntf::TFGenericDeviceIntf(QWidget *AOwner)
    : QFrame(AOwner), header(std::make_unique<Ui::TFGenericDeviceIntf>())
{
    // Widgets paint through Qt's backing store, so the panel is double-buffered
    // whatever its parent does.
    header->setupUi(this);
    // The header's three bars: black, gray and silver in every look.
    const std::pair<QFrame *, QColor> bars[] = {
        {header->Shape1, QColor(0, 0, 0)}, {header->Shape2, QColor(128, 128, 128)}, {header->Shape3, QColor(192, 192, 192)}};
    // The Window colour shows only because autoFillBackground makes each frame paint its own
    // background.
    for (const auto &[bar, colour] : bars) {
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, colour);
        bar->setPalette(palette);
        bar->setAutoFillBackground(true);
    }
}

TFGenericDeviceIntf::~TFGenericDeviceIntf() = default;

void TFGenericDeviceIntf::OnCreate(const uint8_t *DevHdr)
{
    // DevHdr must hold at least the device ID and version words. ShowHeader depends on both being
    // set first.
    fDeviceID = DeviceBlock::Word(DevHdr, DeviceBlock::DeviceIDWord);
    fVersionID = uint32_t(DeviceBlock::Word(DevHdr, DeviceBlock::VersionIDWord));
    ShowHeader();
}

// These do nothing, so GetDeviceState and GetDevicePollState leave the caller's record exactly as
// it was.
void TFGenericDeviceIntf::SelectDevice(QObject *) {}
void TFGenericDeviceIntf::SetDeviceState(const uint8_t *) {}
void TFGenericDeviceIntf::GetDeviceState(uint8_t *) {}
void TFGenericDeviceIntf::GetDevicePollState(uint8_t *) {}

void TFGenericDeviceIntf::KeepUnappliedState(const uint8_t *) {}

void TFGenericDeviceIntf::TakeBackOneShots(const uint8_t *) {}

void TFGenericDeviceIntf::ShowHeader()
{
    header->lblSN->setText(QString::number(fDeviceID));
    // Labels are resized to their text before LayOutHeader, which positions the version label from
    // its width.
    header->lblSN->adjustSize();
    header->lblVersionID->setText(
        QStringLiteral("Version : ")
        + QString::fromStdString(DeviceBlock::VersionText(fVersionID)));
    header->lblVersionID->adjustSize();
    LayOutHeader();
}

void TFGenericDeviceIntf::DeviceChanged(const QObject *input)
{
    // A null input leaves an empty name. The callback runs only if one is set.
    fChangeInput = input ? input->objectName() : QString();
    if (OnDeviceChange)
        OnDeviceChange(this, fDeviceID);
}

void TFGenericDeviceIntf::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The base class handles the event first, then the header is fitted to the new width.
    LayOutHeader();
}

// The header strip spans the panel's width, its version area sits at its right
// end inside the bevel, and the version text grows leftwards from a fixed margin.
void TFGenericDeviceIntf::LayOutHeader()
{
    QWidget *strip = header->pnlHeader;
    strip->setGeometry(0, 0, width(), strip->height());
    QWidget *versionArea = header->pnlVerContr;
    // For a strip 400 wide and an area 100 wide, the area goes to x = 299, one pixel in from the
    // strip's right end.
    versionArea->move(strip->width() - 1 - versionArea->width(), versionArea->y());
    QLabel *version = header->lblVersionID;
    // For an area 100 wide and a label 60 wide, the label goes to x = 22 (100 − 18 − 60), so
    // longer text extends leftwards.
    version->move(versionArea->width() - VersionRightMargin - version->width(), version->y());
}
