"""record_to_csv.py on hand-written records: the shapes the program writes,
appended runs, a cut-off last line, a schema it does not know."""

import csv
import io
import json
import subprocess
import sys
from pathlib import Path

import pytest

import record_to_csv
from conftest import assert_record_lines

SCRIPT = Path(record_to_csv.__file__)

HEADER = {"record": "Pellix Control Panel", "schema": 1, "version": "1.0.0",
          "library": {"path": "/usr/lib/x86_64-linux-gnu/libV57API.so"},
          "started": "2026-12-12T14:03:01.000Z"}
# A record that asked for the demand and the output: the control word goes
# with all its fields.
SENT = {"type": "sent", "t": 5120, "utc": "2026-12-12T14:03:06.120Z", "device": 1,
        "settings": {"demand": 12.3, "mode": "Mono-phasic", "polarity": "Positive",
                     "source": "Internal", "output": "Enabled", "beep": True},
        "trigger": False, "zero": False, "cause": "remote", "late": False, "result": 997, "changes": [3, 4]}
ASKED_NOTHING = dict(SENT, device=2, cause=None, settings={}, changes=[])
APPEARED = {"type": "device", "t": 300, "utc": "2026-12-12T14:03:01.300Z", "device": 9,
            "change": "appeared", "version": "1.2.3.4",
            "state": {"device": 9, "demand": 10.0, "limit": 1000.0, "width": 200, "recovery": 100,
                      "dwell": 10, "mode": None, "polarity": "Positive", "source": "Internal",
                      "output": "Disabled", "beep": True,
                      "counters": {"pulses": 3, "ooc": 0, "too_fast": 1}}}
REPORT = {"type": "report", "t": 10482, "utc": "2026-12-12T14:03:11.482Z", "device": 1,
          "field": "beep", "old": True, "new": False}
WARNING = {"type": "warning", "t": 10500, "utc": "2026-12-12T14:03:11.500Z", "device": 1,
           "flag": "Too Fast", "counter": "too_fast", "old": 4, "new": 5}
STATUS = {"type": "status", "t": 11000, "utc": "2026-12-12T14:03:12.000Z",
          "text": 'Error "7", 200 µs\nsecond line'}
CLIENT = {"type": "client", "t": 4000, "utc": "2026-12-12T14:03:05.000Z",
          "change": "disconnected", "client": "staircase", "reason": "the client closed the connection",
          "peer": "127.0.0.1"}


def rows_of(*lines):
    out = io.StringIO()
    warnings = []
    record_to_csv.convert(io.StringIO("".join(lines)), out, warn=warnings.append)
    out.seek(0)
    reader = csv.DictReader(out)
    assert reader.fieldnames == record_to_csv.COLUMNS
    return list(reader), warnings


def jl(obj):
    return json.dumps(obj, ensure_ascii=False) + "\n"


def test_each_event_type_flattens_into_its_columns():
    rows, warnings = rows_of(jl(HEADER), jl(SENT), jl(ASKED_NOTHING), jl(APPEARED), jl(REPORT),
                             jl(WARNING), jl(STATUS), jl(CLIENT))
    assert warnings == []
    sent, asked_nothing, appeared, report, warning, status, client = rows
    assert {k: v for k, v in sent.items() if v} == {
        "t": "5120", "utc": "2026-12-12T14:03:06.120Z", "type": "sent", "device": "1",
        "cause": "remote", "late": "false", "trigger": "false", "zero": "false", "result": "997",
        "changes": "[3,4]", "demand": "12.3", "mode": "Mono-phasic", "polarity": "Positive", "source": "Internal",
        "output": "Enabled", "beep": "true", "session": "1"}
    assert {k for k, v in asked_nothing.items() if v} == {
        "t", "utc", "type", "device", "late", "trigger", "zero", "result", "changes", "session"}
    # The state's own device ID is the event's: no clash, nothing extra.
    assert (appeared["change"], appeared["version"], appeared["device"], appeared["mode"],
            appeared["pulses"], appeared["too_fast"], appeared["extra"]) == \
        ("appeared", "1.2.3.4", "9", "", "3", "1", "")
    assert (report["field"], report["old"], report["new"]) == ("beep", "true", "false")
    assert (warning["flag"], warning["counter"], warning["old"], warning["new"]) == ("Too Fast", "too_fast", "4", "5")
    assert status["text"] == STATUS["text"]
    # A member no column names is kept, not dropped.
    assert (client["change"], client["client"], client["reason"], json.loads(client["extra"])) == \
        ("disconnected", "staircase", "the client closed the connection", {"peer": "127.0.0.1"})


def test_the_fixtures_are_lines_the_program_could_write(tmp_path):
    record = tmp_path / "fixtures.jsonl"
    record.write_text("".join(jl(line) for line in (HEADER, SENT, ASKED_NOTHING, APPEARED, REPORT, WARNING,
                                                    STATUS, CLIENT)), encoding="utf-8")
    assert_record_lines(record)


def test_clashing_nested_member_goes_to_extra():
    event = dict(APPEARED, state=dict(APPEARED["state"], device=10))
    (row,), _ = rows_of(jl(event))
    assert row["device"] == "9"
    assert json.loads(row["extra"]) == {"state.device": 10}


def test_appended_runs_count_sessions_and_a_cut_off_line_is_skipped():
    rows, warnings = rows_of(jl(REPORT),  # events without a header (recorder.py)
                             jl(HEADER), jl(SENT), "\n",
                             jl(HEADER), jl(REPORT), json.dumps(STATUS)[:30])
    assert [(r["session"], r["type"]) for r in rows] == [("0", "report"), ("1", "sent"), ("2", "report")]
    assert len(warnings) == 1 and "line 7" in warnings[0]


@pytest.mark.parametrize("out_argument", [None, "chosen.csv", "-"])
def test_command_line_writes_where_asked(tmp_path, out_argument):
    record = tmp_path / "session.jsonl"
    record.write_text(jl(HEADER) + jl(SENT) + jl(STATUS), encoding="utf-8")
    arguments = [sys.executable, str(SCRIPT), str(record)]
    if out_argument:
        arguments.append(out_argument)
    done = subprocess.run(arguments, cwd=tmp_path, capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    if out_argument == "-":
        text = done.stdout.decode("utf-8")
    else:
        text = (tmp_path / (out_argument or "session.csv")).read_text(encoding="utf-8")
    rows = list(csv.DictReader(io.StringIO(text, newline="")))
    assert [r["type"] for r in rows] == ["sent", "status"]
    assert rows[1]["text"] == STATUS["text"]


def test_command_line_refuses_to_overwrite_the_record(tmp_path):
    record = tmp_path / "session.csv"
    record.write_text(jl(SENT), encoding="utf-8")
    done = subprocess.run([sys.executable, str(SCRIPT), str(record)], capture_output=True, timeout=60)
    assert done.returncode != 0
    assert record.read_text(encoding="utf-8") == jl(SENT)


OLDER_HEADER = {k: v for k, v in HEADER.items() if k != "schema"}


# A header without "schema" is the format before it was numbered: schema 1.
@pytest.mark.parametrize("headers, refusal", [
    ([HEADER], None),
    ([OLDER_HEADER], None),
    ([dict(HEADER, schema=1.0)], None),
    ([dict(HEADER, schema=2)], "line 1: record schema 2;"),
    ([dict(HEADER, schema="1")], 'line 1: record schema "1";'),
    ([dict(HEADER, schema=True)], "line 1: record schema true;"),
    ([HEADER, dict(HEADER, schema=2)], "line 3: record schema 2;"),
], ids=["1", "none", "1.0", "2", "text", "true", "a later run of 2"])
def test_only_a_known_schema_is_read(tmp_path, headers, refusal):
    record = tmp_path / "session.jsonl"
    record.write_text("".join(jl(header) + jl(REPORT) for header in headers), encoding="utf-8")
    out = tmp_path / "session.csv"
    out.write_text("kept\n", encoding="utf-8")
    done = subprocess.run([sys.executable, str(SCRIPT), str(record)], capture_output=True, text=True,
                          timeout=60)
    if refusal is None:
        assert done.returncode == 0, done.stderr
        assert [r["type"] for r in csv.DictReader(io.StringIO(out.read_text(encoding="utf-8")))] == \
            ["report"] * len(headers)
    else:
        assert done.returncode == 2
        (line,) = done.stderr.splitlines()
        assert refusal in line and "knows schema 1" in line
        # Nothing half-written, nothing overwritten.
        assert out.read_text(encoding="utf-8") == "kept\n"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["session.csv", "session.jsonl"]
