/*
 * Writes JSON objects to a file opened for appending, one compact line each. Open writes a header
 * naming the program, schema, bound library, simulator identity and start time. Write appends each
 * later event and flushes it.
 */
#include "EventRecord.h"

#include "BoundLibrary.h"
#include "EventClock.h"

#include <QCoreApplication>
#include <QJsonDocument>

std::unique_ptr<TEventRecord> TEventRecord::Open(const QString &path, QString &error)
{
    std::unique_ptr<TEventRecord> record(new TEventRecord(path));
    // Append mode keeps the lines already in the file; a failed open returns null, and the record
    // is destroyed along with its file.
    if (!record->fFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        error = record->fFile.errorString();
        return nullptr;
    }
    QJsonObject library{{QStringLiteral("path"), BoundLibrary::Path()}};
    const QString fileVersion = BoundLibrary::FileVersion();
    if (!fileVersion.isEmpty())
        library.insert(QStringLiteral("file_version"), fileVersion);
    // What the status bar's marker shows: our simulator's name and version,
    // null for any other library (it drives real stimulators).
    const auto simulator = BoundLibrary::Simulator();
    const QJsonValue simulatorIdentity =
        simulator ? QJsonValue(QJsonObject{{QStringLiteral("name"), simulator->Name},
                                           {QStringLiteral("version"), simulator->Version}})
                  : QJsonValue(QJsonValue::Null);
    record->Write({{QStringLiteral("record"), QStringLiteral("Pellix Control Panel")},
                   {QStringLiteral("schema"), Schema},
                   {QStringLiteral("simulator"), simulatorIdentity},
                   {QStringLiteral("version"), QCoreApplication::applicationVersion()},
                   {QStringLiteral("library"), library},
                   {QStringLiteral("started"), EventClock::UtcNow()}});
    return record;
}

void TEventRecord::Write(const QJsonObject &event)
{
    // Compact JSON has no newlines of its own, so the added newline ends exactly one line per
    // event.
    fFile.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
    fFile.flush();
}
