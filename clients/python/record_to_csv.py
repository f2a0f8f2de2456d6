#!/usr/bin/env python3
"""Turn an event record of Pellix Control Panel into CSV for a spreadsheet.

    record_to_csv.py FILE [OUT]

FILE is what ``--record=FILE`` wrote (or what examples/recorder.py wrote):
JSON lines, each an event, with a header line (``"record": ...``) at the
start of each run that appended to the file. OUT defaults to FILE with the
suffix ``.csv``; ``-`` writes to standard output.

One row per event, always the same columns (empty where an event has no such
member): the settings of a ``sent`` event and the state of a ``device`` that
appeared are spread over the setting columns, the counters over ``pulses``,
``ooc`` and ``too_fast``. A ``sent`` event holds only the settings its record
asked the device for, so the cells of the others stay empty. Members no
column names go to ``extra`` as JSON, so nothing is lost. ``session`` counts
the header lines: ``t`` starts again at 0 with each run of the program. A
cut-off last line (the program stopped while writing it) is skipped with a
warning.
"""

import argparse
import csv
import json
import sys
from pathlib import Path

COLUMNS = [
    "t", "utc", "type", "device",
    "field", "flag", "counter", "change", "old", "new",
    "cause", "late", "trigger", "zero", "result",
    "demand", "limit", "width", "recovery", "dwell",
    "mode", "polarity", "source", "output", "beep",
    "pulses", "ooc", "too_fast",
    "version", "client", "reason", "text",
    "session", "extra",
]
_FLAT = set(COLUMNS) - {"session", "extra"}
_NESTED = ("settings", "state")


def cell(value):
    """A JSON value as spreadsheet text: true/false, empty for null, JSON
    for lists and objects."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (dict, list)):
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return str(value)


def event_row(event, session):
    """The CSV row (a dict over COLUMNS) of one event."""
    row = dict.fromkeys(COLUMNS, "")
    row["session"] = str(session)
    extra = {}

    def put(name, value, where):
        if name in _FLAT and row[name] == "":
            row[name] = cell(value)
        elif name in _FLAT and row[name] == cell(value):
            pass  # e.g. the state's own device ID
        else:
            extra[where + name] = value

    for name, value in event.items():
        if name in _NESTED and isinstance(value, dict):
            continue
        put(name, value, "")
    for nested in _NESTED:
        members = event.get(nested)
        if not isinstance(members, dict):
            continue
        for name, value in members.items():
            if name == "counters" and isinstance(value, dict):
                for counter, count in value.items():
                    put(counter, count, nested + ".counters.")
            else:
                put(name, value, nested + ".")
    if extra:
        row["extra"] = json.dumps(extra, ensure_ascii=False, separators=(",", ":"))
    return row


def convert(lines, out, warn=lambda text: print(text, file=sys.stderr)):
    """Write the CSV of the record's `lines` to the text stream `out`;
    returns the number of event rows."""
    writer = csv.DictWriter(out, fieldnames=COLUMNS, lineterminator="\n")
    writer.writeheader()
    session = 0
    rows = 0
    for number, line in enumerate(lines, 1):
        if not line.strip():
            continue
        try:
            event = json.loads(line)
        except ValueError:
            warn("line {}: not JSON (cut off?): skipped".format(number))
            continue
        if not isinstance(event, dict):
            warn("line {}: not an object: skipped".format(number))
            continue
        if "record" in event:
            session += 1
            continue
        writer.writerow(event_row(event, session))
        rows += 1
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description="Turn an event record into CSV.")
    parser.add_argument("file", type=Path, help="the record (JSON lines)")
    parser.add_argument("out", nargs="?", help="the CSV file (default: FILE.csv; - for standard output)")
    args = parser.parse_args(argv)

    out_name = args.out if args.out is not None else str(args.file.with_suffix(".csv"))
    with open(args.file, encoding="utf-8", newline="") as record:
        if out_name == "-":
            convert(record, sys.stdout)
        else:
            if Path(out_name).resolve() == args.file.resolve():
                parser.error("OUT would overwrite the record")
            with open(out_name, "w", encoding="utf-8", newline="") as out:
                rows = convert(record, out)
            print("{} events to {}".format(rows, out_name), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
