// Remote control and the event record, as the command line asks for them:
// prepared before the main window opens (a record that cannot be opened or a
// port that cannot be had stops the start), then watching the window.
#pragma once

#include "ProgramOptions.h"

#include <QString>

#include <memory>
#include <optional>
#include <variant>

class TEventRecord;
class TForm1;
class TRemoteControl;
class TRemoteServer;
class TSessionEvents;
class TWindowSession;

class TExperimentHub {
public:
    // What Prepare would refuse, found before the toolkit starts (so that the
    // refusal is the same with no display): a record that cannot be written,
    // a port that cannot be had. Needs no application object.
    static std::optional<QString> Check(const TProgramOptions &options, int argc, char *argv[]);
    // Null when the options ask for neither; a refusal is one line of text.
    static std::variant<std::unique_ptr<TExperimentHub>, QString> Prepare(const TProgramOptions &options);
    ~TExperimentHub();

    void Attach(TForm1 &window);

private:
    TExperimentHub();

    bool fScriptsMayRaiseLimit = false;
    std::unique_ptr<TEventRecord> fRecord;
    std::unique_ptr<TSessionEvents> fEvents;
    std::unique_ptr<TWindowSession> fSession;
    std::unique_ptr<TRemoteControl> fControl;
    // Last, so that it goes first: its client is let go while the rest stands.
    std::unique_ptr<TRemoteServer> fServer;
};
