// The Qt application of a fuzz target that drives a window: off screen
// unless a platform is chosen, given none of libFuzzer's options, and never
// destroyed (at exit, Qt's own statics may be gone before it).
#pragma once

#include <QApplication>

inline void StartFuzzApplication(char *program)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int qtArgc = 1;
    static char *qtArgv[] = {program, nullptr};
    new QApplication(qtArgc, qtArgv);
}
