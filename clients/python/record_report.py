#!/usr/bin/env python3
"""A session report from an event record of Pellix Control Panel.

    record_report.py FILE [-o OUT]

FILE is what ``--record=FILE`` wrote (JSON lines; see "The record" in
docs/remote-control.md). OUT defaults to FILE with the suffix ``.pdf``; it
may end in ``.pdf`` or ``.html`` (every page in one file), ``.png`` or
``.svg`` (one file per page: OUT, then OUT-2, OUT-3, ...). Needs matplotlib
(Debian: python3-matplotlib; elsewhere: pip install matplotlib).

For each program run in the file, a page for the session (start, end,
length, program version, the device library and whether it is our
simulator, an overview of every device) and a page per device: the demand
as sent, the limit, the output's enabled spans, each trigger sent, each
pulse the device counted, its warnings, and every change of a setting
coloured by who made it, beside a table of what the subject received.

Who made a change: the operator (a "sent" event whose cause names a
control), a script (cause "remote"), or the device itself (a "report" of a
setting that no accepted "sent" event asked for since that setting's last
report: set at the instrument, or an external demand).

The simulator: the header says it (`simulator`, as the status bar's marker
does). Records from before that member: the library's file name tells
nothing (ours and a vendor's share it), but the header names the file the
program bound; it is our simulator when it is where our builds
and packages put it: a file whose folder is a build's ``simulator``, or the
package's in /usr/lib (dpkg lets no other package own it); on Windows, where
both live beside the program, a file version equal to the program's own
(our DLL carries it; a vendor's carries its own). Anything else is taken
for a vendor's library.

The largest charge per phase is the pulse current (the demand as the device
reported it, capped by its limit) times the pulse duration. A device counts
its pulses between two reports: each may have had the settings of the
report before (if the output was on then) or of the one that counted it (if
the output is still on), and the larger counts. A lost update is the
watchdog's status message, once until the link shows life again (it
repeats every 5 s meanwhile).

Bad input is reported, not guessed at: a line cut short (the program
stopped while writing it), a line that is not an event, a run whose header
names a schema other than 1 (skipped whole) each get a note on the session
page and on standard error. An empty or unreadable file, or one with no
run to report, is one line on standard error and exit status 2.
"""

import argparse
import gc
import html
import importlib.util
import io
import json
import math
import re
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

SCHEMA = 1
ACCEPTED = 997
FULL_SCALE = 1000.0
COUNTER_RANGE = 1 << 32
SETTINGS = ("demand", "limit", "width", "recovery", "dwell", "mode", "polarity", "source", "output", "beep")
WATCHDOG = "WatchDog:"
# Entries a timeline keeps: one or two per pixel across a page.
CAP = 1500
# More demand changes than this are drawn as small dots.
DENSE = 300
# Distinct status texts a session page lists; more are counted together.
STATUS_TEXTS = 12
# Reports further apart than this (ms) come from different completions.
BATCH_MS = 2
# Notes of one kind listed line by line before they are counted together.
NOTES_LISTED = 5

MAKERS = ("operator", "script", "device", "unattributed")
MAKER_COLOURS = {"operator": "#1f5fbf", "script": "#e07b00", "device": "#8e3ab8", "unattributed": "#7f7f7f"}
MAKER_LABELS = {"operator": "operator", "script": "script (remote)", "device": "at the device",
                "unattributed": "no cause recorded"}


class Timeline:
    """What happened when, in bounded memory. Entries are kept as recorded
    until there are more than CAP; then they merge into time buckets whose
    width (ms) doubles whenever there are more again. An entry keeps
    its start time, the lowest, highest and last value it saw (None for bare
    events) and how many things it counts: a step line keeps its envelope
    and a count stays exact, whatever the record's length."""

    def __init__(self):
        self.cap = CAP
        self.width = 0
        self.t, self.low, self.high, self.last, self.count = [], [], [], [], []

    def __len__(self):
        return len(self.t)

    def add(self, t, value=None, count=1):
        if self.width:
            start = t - t % self.width
            if self.t and start <= self.t[-1]:
                self._merge(value, value, value, count)
                return
            t = start
        self.t.append(t)
        self.low.append(value)
        self.high.append(value)
        self.last.append(value)
        self.count.append(count)
        if len(self.t) > self.cap:
            self._coarsen()

    def _merge(self, low, high, last, count):
        if last is not None:
            if low < self.low[-1]:
                self.low[-1] = low
            if high > self.high[-1]:
                self.high[-1] = high
            self.last[-1] = last
        self.count[-1] += count

    def _coarsen(self):
        width = max(1, self.width * 2)
        while (self.t[-1] - self.t[0]) // width >= self.cap // 2:
            width *= 2
        entries = list(zip(self.t, self.low, self.high, self.last, self.count))
        self.width = width
        self.t, self.low, self.high, self.last, self.count = [], [], [], [], []
        for t, low, high, last, count in entries:
            start = t - t % width
            if self.t and start <= self.t[-1]:
                self._merge(low, high, last, count)
            else:
                self.t.append(start)
                self.low.append(low)
                self.high.append(high)
                self.last.append(last)
                self.count.append(count)

    def times(self):
        """Each entry's time (ms): as recorded, or its bucket's middle."""
        return [t + self.width / 2 for t in self.t] if self.width else list(self.t)

    def steps(self, end):
        """(times, values) of a step line to `end`; a bucket is drawn as a
        stroke from its lowest to its highest value."""
        xs, ys = [], []
        for t, low, high, last in zip(self.t, self.low, self.high, self.last):
            if self.width and low != high:
                xs += [t, t]
                ys += [low, high]
            xs.append(t)
            ys.append(last)
        if xs:
            xs.append(max(end, xs[-1]))
            ys.append(ys[-1])
        return xs, ys

    def spans(self, end):
        """(start, end) of the time a 0/1 timeline was 1; a bucket that saw
        a 1 counts whole."""
        found = []
        start = None
        for t, high, last in zip(self.t, self.high, self.last):
            if high and start is None:
                start = t
            if start is not None and not last:
                found.append((start, t + self.width))
                start = None
        if start is not None:
            found.append((start, max(end, start)))
        return found


def counter_step(old, new):
    """How far a 32-bit counter moved from `old` to `new`, and whether it
    went back (a device that started counting again) rather than wrapped."""
    step = (new - old) % COUNTER_RANGE
    if step > COUNTER_RANGE // 2:
        return new, True
    return step, False


class DeviceLog:
    """One device in one run: what was sent and reported, aggregated."""

    def __init__(self, device):
        self.device = device
        self.version = None
        self.state = {}
        self.known = {}
        self.pending = set()
        self.demand = Timeline()
        self.limit = Timeline()
        self.output = Timeline()
        self.present = Timeline()
        self.triggers = Timeline()
        self.pulses = Timeline()
        self.marks = {"OOC": Timeline(), "Too Fast": Timeline()}
        self.refused_marks = Timeline()
        self.demand_changes = {}
        self.changes = {}
        self.pulse_count = 0
        self.warning_counts = {"ooc": 0, "too_fast": 0}
        self.trigger_counts = dict.fromkeys(MAKERS, 0)
        self.change_counts = dict.fromkeys(MAKERS, 0)
        self.refused = 0
        self.refused_codes = {}
        self.enabled_demand = None
        self.charge = None
        self.before = None
        self.batch_t = -math.inf
        self.restarts = []

    def enabled(self):
        return self.state.get("output") == "Enabled"

    def pulse_settings(self):
        """(demand, limit, width) as reported."""
        state = self.state
        return state.get("demand"), state.get("limit"), state.get("width")

    def note_enabled_demand(self):
        demand = self.state.get("demand")
        if self.enabled() and isinstance(demand, (int, float)):
            low, high = self.enabled_demand or (demand, demand)
            self.enabled_demand = (min(low, demand), max(high, demand))

    def batch(self, t):
        """At the first report of a completion: the state the completion
        before left is settled (a completion's reports come one field at a
        time), and the pulses this one counts may have had its settings."""
        if t - self.batch_t > BATCH_MS:
            if self.enabled():
                self.note_enabled_demand()
                self.before = self.pulse_settings()
            else:
                self.before = None
        self.batch_t = t

    def finish(self):
        self.note_enabled_demand()

    def appeared(self, t, version, state):
        self.version = version if isinstance(version, str) else self.version
        self.state = {k: state.get(k) for k in SETTINGS}
        self.known = dict(self.state)
        self.pending.clear()
        counters = state.get("counters") if isinstance(state.get("counters"), dict) else {}
        self.state.update({k: counters.get(k) for k in ("pulses", "ooc", "too_fast")})
        self.present.add(t, 1)
        for name, line in (("demand", self.demand), ("limit", self.limit)):
            if isinstance(self.state[name], (int, float)):
                line.add(t, self.state[name])
        self.output.add(t, 1 if self.enabled() else 0)
        self.before = None
        self.batch_t = t
        self.note_enabled_demand()

    def left(self, t):
        self.note_enabled_demand()
        self.present.add(t, 0)
        self.output.add(t, 0)

    def reported(self, t, field, old, new):
        self.batch(t)
        if field in ("pulses", "ooc", "too_fast"):
            self.counted(t, field, old, new)
            return
        if field not in SETTINGS:
            return
        if field in self.pending:
            self.pending.discard(field)
        elif self.state.get(field, old) != new:
            self.changed(t, field, new, "device")
        self.state[field] = new
        self.known[field] = new
        if field == "limit" and isinstance(new, (int, float)):
            self.limit.add(t, new)
        elif field == "output":
            self.output.add(t, 1 if new == "Enabled" else 0)

    def counted(self, t, field, old, new):
        if not isinstance(new, int):
            return
        before = self.state.get(field)
        if not isinstance(before, int):
            before = old if isinstance(old, int) else new
        step, restarted = counter_step(before, new)
        self.state[field] = new
        if restarted and len(self.restarts) < NOTES_LISTED:
            self.restarts.append((t, field, before, new))
        if not step:
            return
        if field == "pulses":
            self.pulse_count += step
            self.pulses.add(t, count=step)
            # Pulses go out only while the output is on: a completion that
            # switched it off counted pulses of the settings before it.
            now = self.pulse_settings()
            for settings in [s for s in (self.before, now if self.enabled() else None) if s] or [now]:
                charge = charge_per_phase(*settings)
                if charge and (self.charge is None or charge[0] > self.charge[0]):
                    self.charge = charge + (t,)
        else:
            self.warning_counts[field] += step

    def warned(self, t, flag, old, new):
        if flag in self.marks and isinstance(old, int) and isinstance(new, int):
            self.marks[flag].add(t, count=counter_step(old, new)[0])

    def sent(self, t, settings, trigger, cause, result):
        maker = maker_of(cause)
        if result != ACCEPTED:
            self.refused += 1
            self.refused_codes[result] = self.refused_codes.get(result, 0) + 1
            self.refused_marks.add(t)
            return
        for field, value in settings.items():
            if field in SETTINGS and self.known.get(field) != value:
                self.known[field] = value
                self.pending.add(field)
                self.changed(t, field, value, maker)
        if trigger is True:
            self.trigger_counts[maker] += 1
            self.triggers.add(t)

    def changed(self, t, field, value, maker):
        self.change_counts[maker] += 1
        self.changes.setdefault(field, {}).setdefault(maker, Timeline()).add(t)
        if field == "demand" and isinstance(value, (int, float)):
            self.demand.add(t, value)
            self.demand_changes.setdefault(maker, Timeline()).add(t, value)


def charge_per_phase(demand, limit, width):
    """(µC, current mA, width µs) of a pulse: the demand capped by the limit."""
    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in (demand, limit, width)):
        return None
    current = min(demand, limit)
    return current * width / 1000.0, current, width


def maker_of(cause):
    if cause == "remote":
        return "script"
    if isinstance(cause, str) and cause:
        return "operator"
    return "unattributed"


class Notes:
    """What could not be read, by what was wrong: how often, and the first
    few lines."""

    def __init__(self):
        self.found = {}

    def add(self, line, text):
        count, lines = self.found.get(text, (0, []))
        if len(lines) < NOTES_LISTED:
            lines.append(line)
        self.found[text] = (count + 1, lines)

    def lines(self):
        for text, (count, lines) in self.found.items():
            more = " and {} more".format(count - len(lines)) if count > len(lines) else ""
            yield "line{} {}{}: {}".format("s" if count > 1 else "", ", ".join(map(str, lines)), more, text)


class Run:
    """One run of the program in the record: its header, its devices and
    what could not be read."""

    def __init__(self, number, header, first_line):
        self.number = number
        self.header = header
        self.first_line = first_line
        self.last_line = first_line
        self.devices = {}
        self.first_t = None
        self.end_t = 0
        self.first_utc = None
        self.last_utc = None
        self.status = {}
        self.lost = []
        self.link_quiet = False
        self.clients = []
        self.unknown_types = {}
        self.notes = Notes()

    def device(self, device):
        log = self.devices.get(device)
        if log is None:
            log = self.devices[device] = DeviceLog(device)
        return log

    def clock(self, event):
        t = event["t"]
        if self.first_t is None:
            self.first_t = t
            self.first_utc = event.get("utc")
        if t >= self.end_t:
            self.end_t = t
            self.last_utc = event.get("utc")
        return t

    def event(self, event, line):
        t = self.clock(event)
        kind = event["type"]
        handler = _HANDLERS.get(kind)
        if handler is None:
            self.unknown_types[kind] = self.unknown_types.get(kind, 0) + 1
            return
        try:
            handler(self, event, t)
        except (KeyError, TypeError, AttributeError, ValueError):
            self.notes.add(line, "a {} event without the members it needs: skipped".format(kind))

    def on_device(self, event, t):
        log = self.device(event["device"])
        self.link_quiet = False
        if event["change"] == "appeared":
            log.appeared(t, event.get("version"), event["state"])
        elif event["change"] == "left":
            log.left(t)

    def on_report(self, event, t):
        self.link_quiet = False
        self.device(event["device"]).reported(t, event["field"], event.get("old"), event["new"])

    def on_warning(self, event, t):
        self.device(event["device"]).warned(t, event["flag"], event["old"], event["new"])

    def on_sent(self, event, t):
        self.link_quiet = False
        settings = event["settings"]
        if not isinstance(settings, dict):
            raise TypeError
        self.device(event["device"]).sent(t, settings, event.get("trigger"), event.get("cause"), event["result"])

    def on_status(self, event, t):
        text = str(event["text"])
        if text.startswith(WATCHDOG):
            # The watchdog repeats every 5 s until a completion comes: one
            # lost update until the link shows life again.
            if not self.link_quiet:
                self.lost.append(t)
                self.link_quiet = True
        if text in self.status or len(self.status) < STATUS_TEXTS:
            self.status[text] = self.status.get(text, 0) + 1
        else:
            self.status[None] = self.status.get(None, 0) + 1

    def on_client(self, event, t):
        if event["change"] == "connected" and len(self.clients) < STATUS_TEXTS:
            name = str(event["client"])
            if name not in self.clients:
                self.clients.append(name)


_HANDLERS = {"device": Run.on_device, "report": Run.on_report, "warning": Run.on_warning,
             "sent": Run.on_sent, "status": Run.on_status, "client": Run.on_client}


class Record:
    """A record file read through: its runs (those of an unknown schema
    skipped), with what could not be read."""

    def __init__(self, path):
        self.path = Path(path)
        self.runs = []
        self.skipped_runs = []
        self.notes = Notes()


class RecordError(Exception):
    """The file cannot be reported at all."""


def _recover_tail(line):
    """A line that is not JSON may be a line cut short with a complete line
    written after it (the program stopped, then ran again and appended):
    that later line, or None."""
    decoder = json.JSONDecoder()
    text = line.rstrip("\r\n")
    start = text.find("{", 1)
    while start > 0:
        try:
            value, end = decoder.raw_decode(text, start)
        except ValueError:
            value, end = None, 0
        if end == len(text) and isinstance(value, dict) and ("record" in value or "type" in value):
            return value
        start = text.find("{", start + 1)
    return None


def _quiet(line):
    """A settings record that asks for nothing, of a device nobody changed,
    that the library accepted: most of a long record's lines, with nothing
    to report but their time. Told without parsing: outside its strings,
    JSON text has quotes only around names, and within them a quote is
    escaped."""
    return ('"settings":{}' in line and '"cause":null' in line and '"result":997' in line
            and '"trigger":false' in line and '"zero":false' in line and '"type":"sent"' in line
            and line.endswith("}\n"))


class _Reader:
    """Reads lines into a Record: opens a run at each header, skips a run
    of an unknown schema, notes what it cannot read."""

    def __init__(self, record):
        self.record = record
        self.run = None
        self.skipping = None
        self.quiet = None
        self.decode = json.JSONDecoder().decode

    def note(self, line, text):
        (self.run if self.run is not None else self.record).notes.add(line, text)

    def line(self, line, number):
        if _quiet(line) and self.skipping is None and self.run is not None:
            self.quiet = line
            return
        try:
            value = self.decode(line)
        except ValueError:
            if not line.strip():
                return
            value = _recover_tail(line)
            if value is None:
                if self.skipping is None:
                    self.note(number, "not JSON: skipped" if line.endswith("\n") else
                              "the last line is cut short (the program stopped while writing it): skipped")
                return
            self.note(number, "an event cut short (the program stopped while writing it), then "
                                             "a complete line: the event skipped, the line read")
        if not isinstance(value, dict):
            if self.skipping is None:
                self.note(number, "not a JSON object: skipped")
            return
        if "record" in value:
            self.close(number - 1)
            # A header without a schema is from before the format was
            # numbered: schema 1. JSON's true is no number, though Python
            # finds it equal to 1.
            schema = value.get("schema", SCHEMA)
            if isinstance(schema, bool) or schema != SCHEMA:
                self.skipping = {"line": number, "schema": json.dumps(schema), "started": value.get("started")}
                return
            self.run = Run(len(self.record.runs) + 1, value, number)
            self.record.runs.append(self.run)
            return
        if self.skipping is not None:
            return
        t = value.get("t")
        if not isinstance(value.get("type"), str) or not isinstance(t, int) or isinstance(t, bool):
            self.note(number, "not an event (no type or t): skipped")
            return
        if self.run is None:
            # Events before any header: a recorder's file, or a header lost.
            self.run = Run(len(self.record.runs) + 1, None, number)
            self.record.runs.append(self.run)
        self.quiet = None
        self.run.event(value, number)

    def close(self, last):
        """Ends the open run, or the skipped one, at line `last`."""
        if self.skipping is not None:
            self.skipping["last"] = last
            self.record.skipped_runs.append(self.skipping)
            self.skipping = None
        if self.run is not None:
            if self.quiet is not None:
                self.run.clock(self.decode(self.quiet))
            self.run.last_line = last
            for log in self.run.devices.values():
                log.finish()
        self.run = None
        self.quiet = None


def read_record(path):
    """Reads the record at `path` line by line (memory stays bounded
    whatever its length) into a Record. Raises RecordError for a file that
    cannot be read or holds no line at all."""
    record = Record(path)
    reader = _Reader(record)
    number = 0
    try:
        with open(path, encoding="utf-8", errors="replace", newline="") as source:
            for line in source:
                number += 1
                reader.line(line, number)
    except OSError as error:
        raise RecordError("cannot read {}: {}".format(path, error.strerror or error)) from None
    reader.close(number)
    if number == 0:
        raise RecordError("{} is empty: no record to report".format(path))
    return record


# -- what the record says ---------------------------------------------------

def library_kind(header):
    """("simulator" | "vendor" | "unknown", why) for a run's header."""
    # Said by the program itself since the header carries it.
    if isinstance(header, dict) and "simulator" in header:
        identity = header["simulator"]
        if isinstance(identity, dict):
            return "simulator", "the program said so: {} {}".format(identity.get("name"), identity.get("version"))
        return "vendor", "the program found no simulator bound"
    library = header.get("library") if isinstance(header, dict) else None
    path = library.get("path") if isinstance(library, dict) else None
    if not isinstance(path, str) or not path:
        return "unknown", "the record does not name the device library"
    file_version = library.get("file_version")
    windows = "\\" in path or re.match(r"^[A-Za-z]:", path) is not None or file_version is not None
    if windows:
        program = header.get("version")
        own = isinstance(program, str) and file_version in (program, program + ".0")
        if own:
            return "simulator", "its file version {} is the program's own".format(file_version)
        return "vendor", ("its file version {} is not the program's".format(file_version) if file_version
                          else "it carries no file version (our simulator's DLL does)")
    parts = Path(path).parts
    if len(parts) >= 2 and parts[-2] == "simulator":
        return "simulator", "it is a build's simulator/{}".format(parts[-1])
    if path.startswith("/usr/lib/"):
        return "simulator", "it is the package's file in /usr/lib"
    return "vendor", "it is not where our builds and packages put the simulator"


def parse_utc(text):
    if not isinstance(text, str):
        return None
    try:
        return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
    except ValueError:
        return None


def utc_text(moment):
    return moment.strftime("%Y-%m-%d %H:%M:%S UTC") if moment else "unknown"


def length_text(ms):
    seconds = ms / 1000.0
    if seconds < 60:
        return "{:.1f} s".format(seconds)
    whole = int(round(seconds))
    return "{}:{:02d}:{:02d} ({:.0f} s)".format(whole // 3600, whole // 60 % 60, whole % 60, seconds)


def ma(value):
    return "{:.1f} mA".format(value)


def run_times(run):
    """(start, end) of a run as UTC datetimes, either None when unknown."""
    started = parse_utc(run.header.get("started")) if run.header else None
    if started is None:
        first = parse_utc(run.first_utc)
        started = first - timedelta(milliseconds=run.first_t or 0) if first else None
    ended = started + timedelta(milliseconds=run.end_t) if started else parse_utc(run.last_utc)
    return started, ended


def makers_text(counts):
    shown = ["{} {}".format(MAKER_LABELS[m], counts[m]) for m in MAKERS if counts[m] or m in ("operator", "script")]
    return ", ".join(shown)


def device_rows(run, log):
    """The rows (name, value) of a device's summary table."""
    rows = [("Device", "{}{}".format(log.device, " (version {})".format(log.version) if log.version else ""))]
    present = log.present.spans(run.end_t)
    if present:
        rows.append(("Connected", "; ".join("{:.1f} to {:.1f} s".format(a / 1000, b / 1000) for a, b in present[:3])
                     + (" and {} more".format(len(present) - 3) if len(present) > 3 else "")))
    triggers = sum(log.trigger_counts.values())
    rows.append(("Pulses delivered", "{} (triggers sent: {})".format(log.pulse_count, triggers)))
    if log.enabled_demand:
        low, high = log.enabled_demand
        rows.append(("Demand while enabled", ma(low) if low == high else "{} to {}".format(ma(low), ma(high))))
    else:
        rows.append(("Demand while enabled", "the output was never enabled"))
    limits = [v for v in log.limit.low if v is not None]
    if limits:
        rows.append(("Lowest limit", "full scale ({})".format(ma(FULL_SCALE)) if min(limits) >= FULL_SCALE
                     else ma(min(limits))))
    if log.charge:
        charge, current, width, t = log.charge
        rows.append(("Largest charge/phase", "{:.3f} µC ({} × {} µs, counted at {:.1f} s)".format(
            charge, ma(current), width, t / 1000)))
    else:
        rows.append(("Largest charge/phase", "no pulse counted"))
    rows.append(("OOC warnings", str(log.warning_counts["ooc"])))
    rows.append(("Too Fast warnings", str(log.warning_counts["too_fast"])))
    rows.append(("Settings changed by", makers_text(log.change_counts)))
    rows.append(("Triggers sent by", makers_text(log.trigger_counts)))
    refused = "{}".format(log.refused)
    if log.refused_codes:
        refused += " (" + ", ".join("code {}: {}".format(c, n) for c, n in sorted(log.refused_codes.items(),
                                                                                  key=str)) + ")"
    rows.append(("Refused updates", refused))
    if run.lost:
        rows.append(("Lost updates (link)", "{}, first at {:.1f} s".format(len(run.lost), run.lost[0] / 1000)))
    for t, field, before, new in log.restarts[:NOTES_LISTED]:
        rows.append(("Counter went back", "{} {} to {} at {:.1f} s".format(field, before, new, t / 1000)))
    return rows


def session_rows(record, run):
    started, ended = run_times(run)
    header = run.header or {}
    library = header.get("library") if isinstance(header.get("library"), dict) else {}
    kind, why = library_kind(header)
    rows = [("File", "{} (lines {} to {})".format(record.path.name, run.first_line, run.last_line)),
            ("Run", "{} of {}".format(run.number, len(record.runs)))]
    if not run.header:
        rows.append(("Header", "none: program version, library and start unknown (a recorder's file?)"))
    rows += [("Started", utc_text(started)),
             ("Ended (last event)", utc_text(ended)),
             ("Length", length_text(run.end_t)),
             ("Program version", str(header.get("version", "unknown")))]
    if library.get("path"):
        rows.append(("Device library", str(library["path"])
                     + (" (file version {})".format(library["file_version"]) if library.get("file_version") else "")))
    rows.append(("Driven by", {"simulator": "THE SIMULATOR: no stimulator, no subject",
                               "vendor": "a vendor's library: real stimulators",
                               "unknown": "unknown"}[kind] + " ({})".format(why)))
    rows.append(("Devices", str(len(run.devices)) + (": " + ", ".join(str(d) for d in sorted(run.devices))
                                                     if run.devices else "")))
    rows.append(("Pulses delivered", ", ".join("{}: {}".format(d, run.devices[d].pulse_count)
                                               for d in sorted(run.devices)) or "none"))
    if run.clients:
        rows.append(("Clients", ", ".join(run.clients)))
    rows.append(("Lost updates", "none" if not run.lost else "{} (watchdog from {})".format(
        len(run.lost), ", ".join("{:.1f} s".format(t / 1000) for t in run.lost[:NOTES_LISTED]))))
    for text, count in sorted(run.status.items(), key=lambda item: -item[1]):
        rows.append(("Status message", "{} × {}".format(count, " ".join(text.split()) if text else "others")))
    return rows


def record_notes(record):
    """What the record skipped outside its runs: lines before any run, runs
    of another schema."""
    lines = list(record.notes.lines())
    for skipped in record.skipped_runs:
        lines.append("lines {} to {}: a run of schema {}{}, which this report does not read: skipped".format(
            skipped["line"], skipped["last"], skipped["schema"],
            " started {}".format(skipped["started"]) if skipped.get("started") else ""))
    return lines


def run_notes(run):
    """What could not be read in a run, as lines of text."""
    lines = list(run.notes.lines())
    for kind, count in sorted(run.unknown_types.items()):
        lines.append("{} event{} of type \"{}\", which this report does not know: ignored".format(
            count, "s" if count > 1 else "", kind))
    return lines


# -- drawing ----------------------------------------------------------------

PAGE = (11.69, 8.27)
OUTPUT_COLOUR = "#c9ebc4"
ABSENT_COLOUR = "#e6e6e6"
PULSE_COLOUR = "#2a8a2a"
TRIGGER_COLOUR = "#222222"
MARK_STYLES = {"OOC": ("v", "#d62728"), "Too Fast": ("X", "#b8860b")}
SIMULATOR_BANNER = "#ffbf00"


def _seconds(values):
    return [v / 1000.0 for v in values]


def _banner(figure, run):
    kind, why = library_kind(run.header or {})
    if kind == "simulator":
        figure.text(0.5, 0.955, "SIMULATOR: this session ran on our simulator ({}): no subject received "
                    "these pulses".format(why), ha="center", va="center", fontsize=10.5, weight="bold",
                    bbox=dict(boxstyle="round,pad=0.35", facecolor=SIMULATOR_BANNER, edgecolor="#a07000"))


def _title(figure, record, run, text):
    started, _ = run_times(run)
    runs = " (run {} of {})".format(run.number, len(record.runs)) if len(record.runs) > 1 else ""
    figure.suptitle("{}{}, started {}".format(text, runs, utc_text(started)), x=0.02, y=0.995,
                    ha="left", va="top", fontsize=13, weight="bold")


def _wrap(text, width):
    lines = []
    for paragraph in text.split("\n"):
        line = ""
        for word in paragraph.split(" "):
            if line and len(line) + 1 + len(word) > width:
                lines.append(line)
                line = word
            else:
                line = "{} {}".format(line, word) if line else word
        lines.append(line)
    return lines


def _table(ax, rows, split=0.36, fontsize=8, highlight=()):
    """Rows of (name, value) from the top of `ax`, values wrapped to the
    column's width."""
    ax.axis("off")
    box = ax.get_position()
    width_pt = box.width * ax.figure.get_figwidth() * 72
    height_pt = box.height * ax.figure.get_figheight() * 72
    chars = max(12, int(width_pt * (1 - split) / (fontsize * 0.52)))
    step = fontsize * 1.3 / height_pt
    y = 1.0
    for name, value in rows:
        lines = _wrap(value, chars)
        ax.text(0.0, y - step * 0.35, name, transform=ax.transAxes, va="top", fontsize=fontsize, weight="bold")
        ax.text(split, y - step * 0.35, "\n".join(lines), transform=ax.transAxes, va="top", fontsize=fontsize,
                linespacing=1.15, gid="table-" + name,
                bbox=dict(facecolor=SIMULATOR_BANNER, edgecolor="none", pad=1.5) if name in highlight else None)
        y -= step * (len(lines) + 0.55)
        ax.plot([0, 1], [y + step * 0.1] * 2, transform=ax.transAxes, color="#cccccc", linewidth=0.6)


def _spans(ax, spans, **style):
    """Time spans (ms) as bands over the axes' height, in one artist."""
    if spans:
        ax.broken_barh([(start / 1000, (stop - start) / 1000) for start, stop in spans], (0, 1),
                       transform=ax.get_xaxis_transform(), linewidth=0, zorder=0, **style)


def _lost_lines(axes, run):
    for ax in axes:
        for t in run.lost:
            ax.axvline(t / 1000, color="#555555", linestyle=":", linewidth=1, gid="lost")


def device_figure(record, run, log):
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    end = max(run.end_t, 1)
    figure = Figure(figsize=PAGE)
    _title(figure, record, run, "Device {}".format(log.device))
    _banner(figure, run)
    fields = [f for f in SETTINGS if f in log.changes]
    grid = figure.add_gridspec(3, 2, width_ratios=[2.15, 1.1], height_ratios=[3.2, 1.35, max(1.0, 0.3 * len(fields))],
                               left=0.1, right=0.985, top=0.86, bottom=0.08, wspace=0.05, hspace=0.12)
    demand_ax = figure.add_subplot(grid[0, 0])
    events_ax = figure.add_subplot(grid[1, 0], sharex=demand_ax)
    changes_ax = figure.add_subplot(grid[2, 0], sharex=demand_ax)
    table_ax = figure.add_subplot(grid[:, 1])

    # The demand, the limit, the output's spans and the device's absence.
    present = log.present.spans(end)
    gaps = [(a, b) for (_, a), (b, _) in zip([(0, present[0][0])] + present, present + [(end, end)]) if b > a] \
        if present else []
    for ax in (demand_ax, events_ax, changes_ax):
        _spans(ax, log.output.spans(end), color=OUTPUT_COLOUR, gid="output" if ax is demand_ax else None)
        _spans(ax, gaps, facecolor=ABSENT_COLOUR, hatch="//")
    xs, ys = log.demand.steps(end)
    demand_ax.plot(_seconds(xs), ys, drawstyle="steps-post", color="#111111", linewidth=1.4, gid="demand", zorder=3)
    limit_x, limit_y = log.limit.steps(end)
    top = max([v for v in log.demand.high if v is not None] + [v for v in log.limit.high
                                                               if v is not None and v < FULL_SCALE] + [1.0])
    demand_ax.plot(_seconds(limit_x), limit_y, drawstyle="steps-post", color="#d62728", linestyle="--",
                   linewidth=1.2, gid="limit", zorder=2)
    if any(v is not None and v > top * 1.15 for v in log.limit.high):
        demand_ax.text(0.005, 0.97, "limit above the axis: {}".format(
            ", ".join(ma(v) for v in sorted({v for v in log.limit.last if v is not None and v > top * 1.15}))),
            transform=demand_ax.transAxes, ha="left", va="top", fontsize=7, color="#d62728")
    for maker, line in log.demand_changes.items():
        times = line.t * (2 if line.width else 1)
        values = (line.low + line.high) if line.width else line.last
        few = len(times) <= DENSE
        demand_ax.scatter(_seconds(times), values, s=22 if few else 4, color=MAKER_COLOURS[maker], zorder=4,
                          edgecolors="white" if few else "none", linewidths=0.5, gid="demand-" + maker)
    demand_ax.set_ylim(0, top * 1.15)
    demand_ax.set_ylabel("mA")
    demand_ax.grid(True, axis="y", color="#dddddd", linewidth=0.6)
    demand_ax.tick_params(labelbottom=False)

    # Triggers sent, pulses counted, warnings, refusals.
    rows = [("trigger sent", log.triggers, TRIGGER_COLOUR, "triggers"),
            ("pulses counted", log.pulses, PULSE_COLOUR, "pulses"),
            ("OOC", log.marks["OOC"], MARK_STYLES["OOC"][1], "OOC"),
            ("Too Fast", log.marks["Too Fast"], MARK_STYLES["Too Fast"][1], "Too Fast"),
            ("update refused", log.refused_marks, "#d62728", "refused")]
    for row, (label, line, colour, gid) in enumerate(rows):
        if not len(line):
            continue
        if label in MARK_STYLES:
            events_ax.scatter(_seconds(line.times()), [row] * len(line), marker=MARK_STYLES[label][0], s=30,
                              color=colour, zorder=3, gid=gid)
        else:
            events_ax.eventplot([_seconds(line.times())], lineoffsets=row, linelengths=0.7, colors=colour,
                                linewidths=1.0, gid=gid)
    events_ax.set_yticks(range(len(rows)), [r[0] for r in rows], fontsize=8)
    events_ax.set_ylim(len(rows) - 0.5, -0.5)
    events_ax.tick_params(labelbottom=False)

    # Every setting change, coloured by who made it.
    for row, field in enumerate(fields):
        for maker, line in log.changes[field].items():
            changes_ax.eventplot([_seconds(line.times())], lineoffsets=row, linelengths=0.7,
                                 colors=MAKER_COLOURS[maker], linewidths=1.3, gid="changes-{}-{}".format(field, maker))
    changes_ax.set_yticks(range(len(fields)), fields, fontsize=8)
    changes_ax.set_ylim(max(len(fields), 1) - 0.5, -0.5)
    if not fields:
        changes_ax.text(0.5, 0.5, "no setting changed", transform=changes_ax.transAxes, ha="center",
                        va="center", fontsize=9, color="#666666")
        changes_ax.set_yticks([])
    changes_ax.set_xlim(0, end / 1000)
    changes_ax.set_xlabel("t (s since the program started, the record's clock)")
    _lost_lines((demand_ax, events_ax, changes_ax), run)

    makers = [m for m in MAKERS if any(m in c for c in log.changes.values()) or m in ("operator", "script", "device")]
    handles = [Line2D([], [], color="#111111", linewidth=1.4, label="demand as sent"),
               Line2D([], [], color="#d62728", linestyle="--", label="limit"),
               Patch(color=OUTPUT_COLOUR, label="output enabled")]
    if gaps and any(b > a for a, b in gaps):
        handles.append(Patch(facecolor=ABSENT_COLOUR, hatch="//", label="not connected"))
    if run.lost:
        handles.append(Line2D([], [], color="#555555", linestyle=":", label="update lost"))
    handles += [Line2D([], [], marker="o", linestyle="", color=MAKER_COLOURS[m], label="change: " + MAKER_LABELS[m])
                for m in makers]
    figure.legend(handles=handles, loc="upper left", bbox_to_anchor=(0.1, 0.925), ncol=min(len(handles), 5),
                  fontsize=8, frameon=False)
    _table(table_ax, device_rows(run, log), split=0.43)
    return figure


def session_figure(record, run):
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    end = max(run.end_t, 1)
    figure = Figure(figsize=PAGE)
    _title(figure, record, run, "Session report: {}".format(record.path.name))
    _banner(figure, run)
    devices = sorted(run.devices)
    notes = (record_notes(record) if run.number == 1 else []) + run_notes(run)
    grid = figure.add_gridspec(2, 2, width_ratios=[1.25, 1], height_ratios=[3, 1.25], left=0.03, right=0.985,
                               top=0.9, bottom=0.07, wspace=0.12, hspace=0.28)
    table_ax = figure.add_subplot(grid[0, 0])
    rows = session_rows(record, run)
    _table(table_ax, rows, split=0.22, highlight=("Driven by",) if library_kind(
        run.header or {})[0] == "simulator" else ())
    notes_ax = figure.add_subplot(grid[1, :])
    notes_ax.axis("off")
    notes_ax.set_title("Notes: what was skipped and why", loc="left", fontsize=10, weight="bold")
    shown = "\n".join(line for note in notes[:12] for line in _wrap(note, 160))
    notes_ax.text(0, 1, shown or "none: every line was read",
                  va="top", ha="left", fontsize=8, transform=notes_ax.transAxes, gid="notes",
                  color="#a00000" if notes else "#333333")

    overview = figure.add_subplot(grid[0, 1])
    overview.set_title("Devices: output enabled, pulses, warnings", loc="left", fontsize=10, weight="bold")
    for row, device in enumerate(devices):
        log = run.devices[device]
        overview.broken_barh([(start / 1000, max(stop - start, 1) / 1000) for start, stop in log.output.spans(end)],
                             (row - 0.35, 0.7), color=OUTPUT_COLOUR)
        if len(log.pulses):
            overview.eventplot([_seconds(log.pulses.times())], lineoffsets=row, linelengths=0.5,
                               colors=PULSE_COLOUR, linewidths=0.8)
        for flag, line in log.marks.items():
            if len(line):
                overview.scatter(_seconds(line.times()), [row - 0.3] * len(line), marker=MARK_STYLES[flag][0],
                                 s=14, color=MARK_STYLES[flag][1], zorder=3)
    overview.set_yticks(range(len(devices)), [str(d) for d in devices], fontsize=8)
    overview.set_ylim(max(len(devices), 1) - 0.5, -0.5)
    overview.set_xlim(0, end / 1000)
    overview.set_xlabel("t (s since the program started)", fontsize=8)
    overview.tick_params(labelsize=8)
    _lost_lines((overview,), run)
    handles = [Patch(color=OUTPUT_COLOUR, label="output enabled"),
               Line2D([], [], marker="|", linestyle="", markersize=9, color=PULSE_COLOUR, label="pulses counted")]
    handles += [Line2D([], [], marker=marker, linestyle="", color=colour, label=flag)
                for flag, (marker, colour) in MARK_STYLES.items()]
    overview.legend(handles=handles, loc="upper left", bbox_to_anchor=(0, -0.12), ncol=4, fontsize=8, frameon=False)
    return figure


def figures(record):
    """Every page of the report, in order: a run's session page, then one
    per device (ascending ID)."""
    for run in record.runs:
        yield session_figure(record, run)
        for device in sorted(run.devices):
            yield device_figure(record, run, run.devices[device])


# -- writing ----------------------------------------------------------------

FORMATS = (".pdf", ".png", ".svg", ".html")


def page_paths(out, count):
    out = Path(out)
    return [out] + [out.with_name("{}-{}{}".format(out.stem, n, out.suffix)) for n in range(2, count + 1)]


def _drawn(record):
    """Each page on an Agg canvas, cleared once written: a long record's
    pages are not all held at once."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    for figure in figures(record):
        FigureCanvasAgg(figure)
        yield figure
        figure.clear()
        gc.collect()


def write_report(record, out):
    """Draws every page and writes them to `out`; returns the files written."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.backends.backend_pdf import PdfPages

    out = Path(out)
    suffix = out.suffix.lower()
    metadata = {"Title": "Session report: {}".format(record.path.name)}
    if suffix == ".pdf":
        with PdfPages(out, metadata=metadata) as pdf:
            for figure in _drawn(record):
                pdf.savefig(figure)
        return [out]
    if suffix == ".html":
        parts = []
        for figure in _drawn(record):
            svg = io.StringIO()
            # Text as text: no glyph definitions for the pages to share.
            with matplotlib.rc_context({"svg.fonttype": "none"}):
                figure.savefig(svg, format="svg")
            text = svg.getvalue()
            parts.append(text[text.index("<svg"):])
        out.write_text("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{}</title>"
                       "<style>body{{margin:0;background:#888}} svg{{display:block;margin:12px auto;"
                       "background:white;max-width:100%;height:auto}}</style></head><body>\n{}\n</body></html>\n"
                       .format(html.escape(metadata["Title"]), "\n".join(parts)), encoding="utf-8")
        return [out]
    paths = page_paths(out, sum(1 + len(run.devices) for run in record.runs))
    for figure, path in zip(_drawn(record), paths):
        figure.savefig(path, dpi=110)
    return paths


def main(argv=None):
    parser = argparse.ArgumentParser(description="A session report (PDF, PNG, SVG or HTML) from an event record.")
    parser.add_argument("file", type=Path, help="the record (JSON lines, --record=FILE)")
    parser.add_argument("-o", "--out", type=Path, help="the report (default: FILE.pdf; .pdf, .png, .svg or .html)")
    args = parser.parse_args(argv)
    out = args.out if args.out is not None else args.file.with_suffix(".pdf")
    if out.suffix.lower() not in FORMATS:
        parser.error("the report's name must end in {}".format(", ".join(FORMATS)))
    if out.resolve() == args.file.resolve():
        parser.error("the report would overwrite the record")
    try:
        record = read_record(args.file)
    except RecordError as error:
        print("record_report.py: {}".format(error), file=sys.stderr)
        return 2
    for line in record_notes(record):
        print("{}: {}".format(args.file, line), file=sys.stderr)
    for run in record.runs:
        for line in run_notes(run):
            print("{}: run {}: {}".format(args.file, run.number, line), file=sys.stderr)
    if not record.runs:
        print("record_report.py: {}: no run to report".format(args.file), file=sys.stderr)
        return 2
    if importlib.util.find_spec("matplotlib") is None:
        print("record_report.py: needs matplotlib (Debian: apt install python3-matplotlib; "
              "elsewhere: pip install matplotlib)", file=sys.stderr)
        return 2
    try:
        written = write_report(record, out)
    except OSError as error:
        print("record_report.py: cannot write {}: {}".format(out, error.strerror or error), file=sys.stderr)
        return 2
    devices = sum(len(run.devices) for run in record.runs)
    print("{} to {}: {} run{}, {} device page{}".format(
        args.file, ", ".join(str(p) for p in written), len(record.runs), "s" if len(record.runs) > 1 else "",
        devices, "s" if devices != 1 else ""), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
