// Start-up of the main window, the waiting animation and the library's
// initialise request.
#include "FMainU.h"

#include "ModuleResources.h"
#include "ResourceImage.h"
#include "TConnectorU.h"
#include "TimerSwitch.h"
#include "ui_FMainU.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace {

// A precise timer owned by the window, created stopped; its object name makes it findable by name.
QTimer *MakeTimer(QObject *owner, const char *name, std::chrono::milliseconds interval)
{
    auto *timer = new QTimer(owner);
    timer->setObjectName(QLatin1String(name));
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(interval);
    return timer;
}

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    sbStatus = ui->sbStatus;
    imgSpinner = ui->imgSpinner;
    fPanelHost = ui->pnlPanelHost;
    tmrPoll = MakeTimer(this, "tmrPoll", MainTimings::PollInterval);
    tmrWatchDog = MakeTimer(this, "tmrWatchDog", MainTimings::WatchDogInterval);
    tmrAnimate = MakeTimer(this, "tmrAnimate", MainTimings::AnimateInterval);
    connect(tmrPoll, &QTimer::timeout, this, [this] { tmrPollTimer(tmrPoll); });
    connect(tmrWatchDog, &QTimer::timeout, this, [this] { tmrWatchDogTimer(tmrWatchDog); });
    connect(tmrAnimate, &QTimer::timeout, this, [this] { tmrAnimateTimer(tmrAnimate); });
    // Runs last, once the layout's controls and all three timers exist, because it starts the
    // animation timer and sends the initialise request.
    FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(QObject *)
{
    ControllerClass = TConnector::DeviceControllerClass();
    setWindowTitle(ControllerClass->FormTitle());
    // Resets the panel list and the animation state so that start-up begins from nothing.
    fDeviceFrames.clear();
    pngSpin.clear();
    pngSpinIndex = 0;
    BuildGearsImageList();
    BackgroundVisability(true);

    int32_t initResult = 0;
    // The callback gets the window's handle, never a pointer to the window:
    // it may run after the window has gone.
    const int32_t result = ControllerClass->PXxxx_Initialise(
        fDevRef, initResult, &TForm1::InitialiseCallback, reinterpret_cast<void *>(Handle()));
    // Only PXV57_PENDING means the request was accepted; the outcome arrives later through
    // InitialiseCallback and WMInitComplete, which starts polling.
    if (result != PXV57_PENDING)
        SetStatusText(QStringLiteral("Error loading API library. (%1)").arg(result));
}

void TForm1::BuildGearsImageList()
{
    // Only the paths are gathered here; one null pixmap per path keeps a slot for each frame until
    // it is first shown.
    pngSpinPaths = NumberedFramePaths(TModuleResources(), QStringLiteral("PngImage_"));
    pngSpin.assign(pngSpinPaths.size(), QPixmap());
}

void TForm1::BackgroundVisability(bool Visable)
{
    SetTimerEnabled(tmrAnimate, Visable);
    imgSpinner->setVisible(Visable);
}

void TForm1::tmrAnimateTimer(QObject *)
{
    // With no frames there is nothing to cycle, and the empty vector is never indexed.
    if (pngSpin.empty())
        return;
    QPixmap &frame = pngSpin[std::size_t(pngSpinIndex)];
    // A null slot has not been decoded yet; once decoded it stays cached.
    if (frame.isNull())
        frame = QPixmap::fromImage(ReadResourceImage(pngSpinPaths[std::size_t(pngSpinIndex)], "png"));
    imgSpinner->setPixmap(frame);
    // Wraps after the last frame: with 12 frames, say, the index runs 0 to 11 and back to 0.
    if (++pngSpinIndex >= int32_t(pngSpin.size()))
        pngSpinIndex = 0;
}

void PXV57_CALL TForm1::InitialiseCallback(int32_t Result, void *CallbackParam)
{
    // Runs on the library's thread: post and return; Post throws nothing.
    const TMessage message{WM_INIT_COMPLETE, std::uintptr_t(std::intptr_t(Result)), 0};
    // The window handle travels as the callback parameter; the result rides in WParam,
    // sign-extended so that a negative code survives the trip.
    PostedMessages::Post(reinterpret_cast<TWindowHandle>(CallbackParam), message);
}

void TForm1::WMInitComplete(const TMessage &Message)
{
    // Casting back to a signed integer restores negative codes: -5 is shown as -5, not as a huge
    // unsigned number.
    const auto code = std::intptr_t(Message.WParam);
    if (code == 0) {
        fLibraryInitialised = true;
        SetStatusText(QStringLiteral("API library Initialised."));
        SetTimerEnabled(tmrPoll, true);
    } else {
        SetStatusText(QStringLiteral("Initialise Error. (%1)").arg(qint64(code)));
    }
}

bool TForm1::event(QEvent *e)
{
    if (e->type() != TPostedMessageEvent::EventType())
        return QMainWindow::event(e);
    auto *posted = static_cast<TPostedMessageEvent *>(e);
    switch (posted->Message().Msg) {
    case WM_INIT_COMPLETE:
        WMInitComplete(posted->Message());
        break;
    case WM_UPDATE_COMPLETE:
        // The update message is taken before its handler runs, since that handler frees the packet
        // itself; an init message carries only a number and is not taken.
        posted->Take();
        WMUpdateComplete(posted->Message());
        break;
    }
    // Every posted message counts as handled, including one whose Msg matches neither case.
    return true;
}

void TForm1::SetStatusText(const QString &text)
{
    // The status bar and the observers get the same text.
    sbStatus->showMessage(text);
    emit StatusTextShown(text);
}
