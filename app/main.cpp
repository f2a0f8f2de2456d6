#include "Application.h"
#include "DebugOutput.h"
#include "EventClock.h"
#include "ExperimentHub.h"
#include "FMainU.h"
#include "ProgramOptions.h"
#include "SimulatorMarker.h"
#include "UserMessage.h"

namespace {

constexpr const char *ProgramName = "pellix-control-panel";

QStringList Arguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int Refuse(const QString &reason)
{
    ShowUserMessage(QStringLiteral("%1: %2\n").arg(QLatin1String(ProgramName), reason), true);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    EventClock::Start();
    // Neither needs a display: answered before the application object exists.
    if (AsksForHelpOrVersion(Arguments(argc, argv))) {
        const bool help = !Arguments(argc, argv).contains(QStringLiteral("--version"));
        ShowUserMessage(help ? ProgramHelpText(QLatin1String(ProgramName))
                             : QStringLiteral("Pellix Control Panel %1\n").arg(QLatin1String(PELLIX_VERSION)),
                        false);
        return 0;
    }
    // Every refusal before the toolkit starts, which without a display
    // would end the program before a word could be said.
    const auto options = ParseProgramOptions(WithoutQtOptions(Arguments(argc, argv)));
    if (const QString *refusal = std::get_if<QString>(&options))
        return Refuse(*refusal);
    if (const auto refusal = TExperimentHub::Check(std::get<TProgramOptions>(options), argc, argv))
        return Refuse(*refusal);
    const bool qtStyle = QtStyleRequested(argc, argv);
    TApplication application(argc, argv);
    auto prepared = TExperimentHub::Prepare(std::get<TProgramOptions>(options));
    if (const QString *refusal = std::get_if<QString>(&prepared))
        return Refuse(*refusal);
    std::unique_ptr<TExperimentHub> hub = std::move(std::get<std::unique_ptr<TExperimentHub>>(prepared));

    InstallDebugOutputChannel();
    EnsureTahoma();
    if (qtStyle || !ApplyVisualStyle(QStringLiteral("Ruby Graphite")))
        KeepQtStyle();
    TForm1 mainWindow;
    // Beside the window, nearest the status text: says so while the simulator is bound.
    TSimulatorMarker::ShowIfSimulator(*mainWindow.sbStatus);
    if (hub)
        hub->Attach(mainWindow);
    // Decoding the icon's images takes longer than making the window, and the
    // window's first frame does without it.
    AfterFirstExpose(mainWindow, ShowProgramIcon);
    mainWindow.show();
    TApplication::exec();
    hub.reset();
    return 0;
}
