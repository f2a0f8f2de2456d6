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
asked the device for, so the cells of the others stay empty; its ``changes``
(the remote changes it carried) is a JSON list such as ``[3,4]``. Members no
column names go to ``extra`` as JSON, so nothing is lost. ``session`` counts
the header lines: ``t`` starts again at 0 with each run of the program. A
cut-off last line (the program stopped while writing it) is skipped with a
warning.

A header names the record's format in ``schema``; this reader knows schema 1
(docs/record-schema.json). A header without ``schema`` comes from a program
older than the numbering and is read as schema 1, its format. A run of any
other schema refuses the whole record, with one line and exit code 2, and no
CSV file is written (standard output has had the rows before that run): a
later schema changes what members mean.
"""

import argparse
import csv
import json
import os
import sys
from pathlib import Path

SCHEMA = 1

COLUMNS = [
    "t", "utc", "type", "device",
    "field", "flag", "counter", "change", "old", "new",
    "cause", "late", "trigger", "zero", "result", "changes",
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


class UnknownSchema(ValueError):
    """A header names a schema this reader does not know."""


def check_header(header, number):
    """Raise UnknownSchema unless the header on line `number` is of a
    schema this reader knows."""
    schema = header.get("schema", SCHEMA)
    # JSON's true is no schema number, though Python finds it equal to 1.
    if isinstance(schema, bool) or schema != SCHEMA:
        raise UnknownSchema("line {}: record schema {}; this reader knows schema {} only".format(
            number, json.dumps(schema), SCHEMA))


def convert(lines, out, warn=lambda text: print(text, file=sys.stderr)):
    """Write the CSV of the record's `lines` to the text stream `out`;
    returns the number of event rows. Raises UnknownSchema at a header of
    another schema."""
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
            check_header(event, number)
            session += 1
            continue
        writer.writerow(event_row(event, session))
        rows += 1
    return rows


def write_csv(record, path):
    """Convert into a file beside `path` and put it in place only when the
    whole record was read: a refusal leaves no half CSV, nor harms a file
    already there. Returns the number of event rows."""
    unfinished = path.with_name(path.name + ".tmp")
    try:
        with open(unfinished, "w", encoding="utf-8", newline="") as out:
            rows = convert(record, out)
        os.replace(unfinished, path)
    except BaseException:
        unfinished.unlink(missing_ok=True)
        raise
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description="Turn an event record into CSV.")
    parser.add_argument("file", type=Path, help="the record (JSON lines)")
    parser.add_argument("out", nargs="?", help="the CSV file (default: FILE.csv; - for standard output)")
    args = parser.parse_args(argv)

    out_name = args.out if args.out is not None else str(args.file.with_suffix(".csv"))
    if out_name != "-" and Path(out_name).resolve() == args.file.resolve():
        parser.error("OUT would overwrite the record")
    try:
        with open(args.file, encoding="utf-8", newline="") as record:
            if out_name == "-":
                convert(record, sys.stdout)
            else:
                rows = write_csv(record, Path(out_name))
                print("{} events to {}".format(rows, out_name), file=sys.stderr)
    except UnknownSchema as error:
        print("{}: {}: {}".format(parser.prog, args.file, error), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
