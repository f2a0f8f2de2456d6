/*
 * Reads the program's command line. It strips the toolkit's own options, spots help or version
 * requests early, turns the remaining arguments into options or a one-line refusal, and builds the
 * help text. --remote takes its port only after '=', while --record also takes its file from the
 * next argument.
 */
#include "ProgramOptions.h"

namespace {

bool IsHelp(const QString &argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

bool IsVersion(const QString &argument) { return argument == QLatin1String("--version"); }

std::optional<quint16> Port(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // Accepts only the digits 0 to 9, at least one of them, whatever else toUInt would read:
    // "8080" gives 8080 and "80a" is refused.
    const bool digitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    // Zero and values above 65535 fail, so 70000 is refused rather than wrapped to fit quint16.
    if (!ok || !digitsOnly || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// Qt's options that take a value, as "-name value" or "-name=value", with
// one dash or two.
const QStringList &QtOptionsWithValue()
{
    static const QStringList names{
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),   QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("session"),        QStringLiteral("style"),
        QStringLiteral("stylesheet"),   QStringLiteral("display"),        QStringLiteral("geometry"),
        QStringLiteral("title"),        QStringLiteral("name"),           QStringLiteral("visual"),
        QStringLiteral("ncols"),        QStringLiteral("cmap"),           QStringLiteral("qmljsdebugger")};
    return names;
}

const QStringList &QtFlags()
{
    static const QStringList names{QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                                   QStringLiteral("dograb"), QStringLiteral("sync")};
    return names;
}

} // namespace

// Drops each argument whose name is a toolkit flag or valued option. The name is taken after one
// or two leading dashes and before any '='. A valued option without '=' also drops the argument
// after it. Everything else, including words without a dash, is kept in order.
QStringList WithoutQtOptions(const QStringList &arguments)
{
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        QString name = argument.section(QLatin1Char('='), 0, 0);
        if (!name.startsWith(QLatin1Char('-'))) {
            ours << argument;
            continue;
        }
        // Both -style and --style reduce to style; --record reduces to record, which is in neither
        // list, so it is kept.
        name.remove(0, name.startsWith(QLatin1String("--")) ? 2 : 1);
        if (QtFlags().contains(name))
            continue;
        if (!QtOptionsWithValue().contains(name)) {
            ours << argument;
            continue;
        }
        // -style fusion drops both words and -style=fusion only the one; a valued option given
        // last just ends the loop.
        if (!argument.contains(QLatin1Char('=')))
            ++i; // its value
    }
    return ours;
}

bool AsksForHelpOrVersion(const QStringList &arguments)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const QString &argument) { return IsHelp(argument) || IsVersion(argument); });
}

std::variant<TProgramOptions, QString> ParseProgramOptions(const QStringList &arguments)
{
    TProgramOptions options;
    bool recordGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // For --remote=80 the value is 80 and hasValue is true; for a bare --remote the value is
        // empty and hasValue is false.
        const QString value = argument.section(QLatin1Char('='), 1);
        const bool hasValue = argument.contains(QLatin1Char('='));
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        // Help and version must match the whole argument, so --help=x falls through to the
        // unknown-option refusal.
        if (IsHelp(argument)) {
            options.Help = true;
        } else if (IsVersion(argument)) {
            options.Version = true;
        } else if (name == QLatin1String("--remote")) {
            if (options.RemotePort)
                return QStringLiteral("--remote is given twice");
            // A bare --remote takes the default port; --remote= with an empty value fails Port and
            // is refused.
            options.RemotePort = hasValue ? Port(value) : DefaultRemotePort;
            if (!options.RemotePort)
                return QStringLiteral("--remote=%1: the port must be a number from 1 to 65535").arg(value);
        } else if (argument == QLatin1String("--remote-may-raise-limit")) {
            options.ScriptsMayRaiseLimit = true;
        } else if (name == QLatin1String("--record")) {
            if (recordGiven)
                return QStringLiteral("--record is given twice");
            recordGiven = true;
            // --record FILE takes the next argument as the file, even one starting with a dash. A
            // trailing --record, or --record=, leaves the path empty and is refused.
            if (!hasValue && i + 1 < arguments.size())
                options.RecordPath = arguments[++i];
            else
                options.RecordPath = value;
            if (options.RecordPath.isEmpty())
                return QStringLiteral("--record needs a file: --record=FILE");
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return QStringLiteral("unknown option %1 (see --help)").arg(argument);
        } else {
            return QStringLiteral("unexpected argument %1 (see --help)").arg(argument);
        }
    }
    // Checked after the loop, so the flag may come before --remote.
    if (options.ScriptsMayRaiseLimit && !options.RemotePort)
        return QStringLiteral("--remote-may-raise-limit needs --remote");
    return options;
}

QString ProgramHelpText(const QString &programName)
{
    return QStringLiteral(
               "Usage: %1 [OPTION]...\n"
               "Pellix Control Panel: one panel per connected stimulator.\n"
               "\n"
               "  --remote[=PORT]   let an experiment script drive the panels over TCP on\n"
               "                    this machine only (127.0.0.1, ::1), port %2 by default;\n"
               "                    a script may lower a device's limit, never raise it,\n"
               "                    nor set a demand above it\n"
               "  --remote-may-raise-limit\n"
               "                    let scripts raise the limit and set any demand\n"
               "  --record=FILE     append every event (changes, triggers, warnings,\n"
               "                    messages) to FILE as JSON lines\n"
               "  --help            show this text and stop\n"
               "  --version         show the version and stop\n"
               "\n"
               "Qt's own options work too, for example -style fusion or -platform offscreen.\n"
               "Neither remote control nor the record is ever on unless asked for here.\n")
        .arg(programName)
        .arg(DefaultRemotePort);
}
