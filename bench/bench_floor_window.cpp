// The floor of the whole-program figures: a bare Qt main window with one
// 200 ms timer, asking the library for nothing but its initialise (so the
// bench library notes the same start-up events as for the program).
//
// With --posted each tick also wakes a worker thread that posts one event
// back to the GUI thread: the program's device library completes each poll
// on a thread of its own, so its event loop wakes twice a tick.
//
// With --text the window shows one line of text in its status bar, as the
// program's does: the first text costs the font configuration.
#include "V57API.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

void PXV57_CALL Ignore(int32_t, void *) {}

// Posts one event to `receiver` for each Tick(), from a thread of its own.
class TPoster {
public:
    explicit TPoster(QObject *receiver)
        : fWorker([this, receiver] {
              std::unique_lock guard(fLock);
              for (;;) {
                  fWake.wait(guard, [this] { return fStopping || fTicks > 0; });
                  if (fStopping)
                      return;
                  --fTicks;
                  QCoreApplication::postEvent(receiver, new QEvent(QEvent::User));
              }
          })
    {
    }
    ~TPoster()
    {
        {
            std::lock_guard guard(fLock);
            fStopping = true;
        }
        fWake.notify_one();
        fWorker.join();
    }
    void Tick()
    {
        {
            std::lock_guard guard(fLock);
            ++fTicks;
        }
        fWake.notify_one();
    }

private:
    std::mutex fLock;
    std::condition_variable fWake;
    int fTicks = 0;
    bool fStopping = false;
    std::thread fWorker;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(462, 276);
    int32_t reference = 0;
    PXV57_Initialise(&reference, nullptr, &Ignore, nullptr);
    QObject receiver;
    std::optional<TPoster> poster;
    if (QApplication::arguments().contains("--posted"))
        poster.emplace(&receiver);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&poster] {
        if (poster)
            poster->Tick();
    });
    timer.start(200);
    if (QApplication::arguments().contains("--text"))
        window.statusBar()->showMessage(QStringLiteral("Waiting for devices"));
    window.show();
    return QApplication::exec();
}
