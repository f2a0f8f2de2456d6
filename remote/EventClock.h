// The events' two clocks: milliseconds since the program started, from a
// monotonic clock, and the wall-clock time in UTC.
#pragma once

#include <QString>

namespace EventClock {

// Called first thing in main(); until then the count starts at the first use.
void Start();
qint64 MillisecondsSinceStart();
// ISO 8601 with milliseconds, e.g. 2026-12-12T14:03:11.482Z.
QString UtcNow();

} // namespace EventClock
