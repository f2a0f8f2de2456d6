// The program's own command-line options, all opt-in: remote control, the
// event record, help and version. Qt's own options (-style, -platform ...)
// are taken out by the application object before these are read. No widgets.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

constexpr quint16 DefaultRemotePort = 5757;

struct TProgramOptions {
    bool Help = false;
    bool Version = false;
    std::optional<quint16> RemotePort;
    // The operator lets scripts raise the limit and set a demand above it.
    bool ScriptsMayRaiseLimit = false;
    QString RecordPath;
};

// The arguments after the program's name; a refusal is one line of text.
std::variant<TProgramOptions, QString> ParseProgramOptions(const QStringList &arguments);

// The arguments without Qt's own options (-style NAME, -platform=NAME ...),
// which the toolkit takes: what is left is the program's to read, before the
// toolkit starts.
QStringList WithoutQtOptions(const QStringList &arguments);

// Whether the arguments ask for help or the version, which need no display:
// read before the application object exists.
bool AsksForHelpOrVersion(const QStringList &arguments);

QString ProgramHelpText(const QString &programName);
