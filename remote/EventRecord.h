// The event record: a file of JSON lines, the first naming the program, its
// version, the bound device library and the start time, then one line per
// event, each flushed as it is written so that a crash loses at most the
// line being written.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

#include <memory>

class TEventRecord {
public:
    // The record's format, in its first line. docs/record-schema.json
    // describes it; a reader refuses a schema it does not know.
    static constexpr int Schema = 1;

    // Opens the file for appending and writes the first line; null, with the
    // reason in error, when the file cannot be opened.
    static std::unique_ptr<TEventRecord> Open(const QString &path, QString &error);

    void Write(const QJsonObject &event);

private:
    explicit TEventRecord(const QString &path) : fFile(path) {}
    QFile fFile;
};
