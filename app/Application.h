// Process-wide start-up: the application object, the visual style and fonts.
#pragma once

#include <QApplication>

#include <functional>

class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv);

    // Reports an error that no handler caught, of any type, instead of
    // ending the program.
    bool notify(QObject *receiver, QEvent *event) override;

protected:
    // The report: a dialog naming the error.
    virtual void ReportUncaughtError(const QString &text);
};

// Applies the named style: "Ruby Graphite", built into the program, or one of
// Qt's. A missing style is named in an error dialog and the default look stays.
bool ApplyVisualStyle(const QString &styleName);

// Whether the command line names one of Qt's own styles (-style NAME, also
// -style=NAME, --style ...). Read before the application object takes its
// options out of argv; such a choice keeps the default look in that style.
bool QtStyleRequested(int argc, const char *const *argv);

// The default look in Qt's style of the moment, with room for the layouts'
// narrow drop-down lists.
void KeepQtStyle();

// The layouts are designed in Tahoma 8 pt, which becomes the program's
// ordinary font; where the system has no Tahoma, the metric-compatible one
// that Debian ships with Wine is registered. The ordinary font is set for the
// whole program so that a widget with a style sheet of its own cannot resolve
// its font from a different one. (The status bar reads the font database
// while the window is made, so registering here costs nothing extra.)
void EnsureTahoma();

// The window icon: the gear, in every size drawn at build time, each decoded
// (longer than the rest of the window takes to make).
void ShowProgramIcon();

// Calls `work` once `window` has been on the screen for the first time: for
// what its first frame does not need.
void AfterFirstExpose(QWidget &window, std::function<void()> work);
