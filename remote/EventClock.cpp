/*
 * Keeps one monotonic timer for elapsed milliseconds, started on first use or by Start, and
 * formats the current UTC wall-clock time with milliseconds.
 */
#include "EventClock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace EventClock {

namespace {

QElapsedTimer &Clock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock;
}

} // namespace

void Start() { Clock(); }

qint64 MillisecondsSinceStart() { return Clock().elapsed(); }

QString UtcNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

} // namespace EventClock
