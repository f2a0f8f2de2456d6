"""record_report.py: the figures of a real session on the simulator against
the simulator's own counters, the plotted series read back from the
figure's artists, long records in bounded memory, and bad input."""

import json
import re
import subprocess
import sys
import time

import matplotlib
import pytest

matplotlib.use("Agg")

import long_record  # noqa: E402
import record_report  # noqa: E402
from conftest import assert_record_lines  # noqa: E402

SCRIPT = record_report.__file__
DEVICE = 10596865
HEADER = {"library": {"path": "/home/lab/pellix/build/simulator/libV57API.so"}, "record": "Pellix Control Panel",
          "schema": 1, "started": "2026-12-12T14:03:01.000Z", "version": "1.0.0"}
STATE = {"beep": True, "counters": {"ooc": 0, "pulses": 0, "too_fast": 0}, "demand": 10, "device": DEVICE,
         "dwell": 10, "limit": 1000, "mode": "Mono-phasic", "output": "Disabled", "polarity": "Positive",
         "recovery": 100, "source": "Internal", "width": 200}
CONTROL = {"beep": True, "mode": "Mono-phasic", "polarity": "Positive", "source": "Internal"}


def utc(t):
    return "2026-12-12T14:03:{:02d}.{:03d}Z".format(1 + t // 1000, t % 1000)


def event(type_, t, **members):
    return dict(members, type=type_, t=t, utc=utc(t))


def sent(t, settings, cause="remote", trigger=False, result=997):
    return event("sent", t, device=DEVICE, settings=settings, trigger=trigger, zero=False, cause=cause,
                 late=False, result=result)


def report(t, field, old, new):
    return event("report", t, device=DEVICE, field=field, old=old, new=new)


def warning(t, flag, counter, old, new):
    return event("warning", t, device=DEVICE, flag=flag, counter=counter, old=old, new=new)


# One session by hand: the operator, a script and the device itself each
# change something; pulses from triggers and from a train; a refusal.
SESSION = [
    HEADER,
    event("device", 200, device=DEVICE, change="appeared", version="1.4.0.12", state=STATE),
    sent(1000, {"demand": 11}, cause="btnDemandInc2"),
    report(1005, "demand", 10, 11),
    sent(2000, dict(CONTROL, output="Enabled")),
    report(2005, "output", "Disabled", "Enabled"),
    sent(3000, {"demand": 20}),
    report(3005, "demand", 11, 20),
    sent(3100, dict(CONTROL, output="Enabled"), trigger=True),
    report(3105, "pulses", 0, 1),
    report(3105, "ooc", 0, 1),
    warning(3105, "OOC", "ooc", 0, 1),
    report(4000, "demand", 20, 15),
    sent(4500, {"limit": 12}, result=1167),
    report(5000, "pulses", 1, 4),
    report(5000, "too_fast", 0, 2),
    warning(5000, "Too Fast", "too_fast", 0, 2),
    sent(6000, dict(CONTROL, output="Disabled")),
    report(6005, "output", "Enabled", "Disabled"),
]


def jl(*events):
    return "".join(json.dumps(e) + "\n" for e in events)


def record_of(tmp_path, text, name="session.jsonl"):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return path


def artists(figure, gid):
    found = figure.findobj(lambda artist: artist.get_gid() == gid)
    assert found, "nothing drawn as " + gid
    return found


def positions(figure, gid):
    """The times (s) of an event row or of marks."""
    (artist,) = artists(figure, gid)
    if hasattr(artist, "get_positions"):
        return list(artist.get_positions())
    return [x for x, _ in artist.get_offsets()]


def points(figure, gid):
    (line,) = artists(figure, gid)
    return list(zip(line.get_xdata(), line.get_ydata()))


def spans(figure, gid):
    (bands,) = artists(figure, gid)
    return [(min(path.vertices[:, 0]), max(path.vertices[:, 0])) for path in bands.get_paths()]


def rows_of(run, log):
    return dict(record_report.device_rows(run, log))


def test_series_and_figures_of_a_session(tmp_path):
    record = record_report.read_record(record_of(tmp_path, jl(*SESSION)))
    (run,) = record.runs
    log = run.devices[DEVICE]
    figure = record_report.device_figure(record, run, log)

    # The demand as sent, moved by the device's own change too, to the end.
    assert points(figure, "demand") == [(0.2, 10), (1.0, 11), (3.0, 20), (4.0, 15), (6.005, 15)]
    assert points(figure, "limit") == [(0.2, 1000), (6.005, 1000)]
    assert [list(map(tuple, artist.get_offsets())) for artist in artists(figure, "demand-operator")] == [[(1.0, 11)]]
    assert [list(map(tuple, artist.get_offsets())) for artist in artists(figure, "demand-script")] == [[(3.0, 20)]]
    assert [list(map(tuple, artist.get_offsets())) for artist in artists(figure, "demand-device")] == [[(4.0, 15)]]
    assert spans(figure, "output") == [(2.005, 6.005)]
    assert positions(figure, "triggers") == [3.1]
    assert positions(figure, "pulses") == [3.105, 5.0]
    assert positions(figure, "OOC") == [3.105]
    assert positions(figure, "Too Fast") == [5.0]
    assert positions(figure, "refused") == [4.5]
    assert positions(figure, "changes-demand-operator") == [1.0]
    assert positions(figure, "changes-demand-script") == [3.0]
    assert positions(figure, "changes-demand-device") == [4.0]
    assert positions(figure, "changes-output-script") == [2.0, 6.0]
    # The control fields a record carries as the device reported them are
    # no change; a refused update changes nothing.
    assert sorted(log.changes) == ["demand", "output"]

    rows = rows_of(run, log)
    assert rows["Pulses delivered"] == "4 (triggers sent: 1)"
    assert (rows["OOC warnings"], rows["Too Fast warnings"]) == ("1", "2")
    assert rows["Demand while enabled"] == "11.0 mA to 20.0 mA"
    assert rows["Largest charge/phase"].startswith("4.000 µC (20.0 mA × 200 µs")
    assert rows["Settings changed by"] == "operator 1, script (remote) 3, at the device 1"
    assert rows["Refused updates"] == "1 (code 1167: 1)"


@pytest.mark.parametrize("events, charge", [
    # The pulse came with the update that switched the output off: it had
    # the demand before, not the one that update set.
    ([sent(1000, dict(CONTROL, output="Enabled")), report(1005, "output", "Disabled", "Enabled"),
      sent(2000, dict(CONTROL, output="Disabled", demand=30)), report(2005, "demand", 10, 30),
      report(2005, "output", "Enabled", "Disabled"), report(2005, "pulses", 0, 1)], "2.000 µC (10.0 mA"),
    # A demand raised in the completion that counted the pulse may have
    # been its current; the limit caps it.
    ([sent(1000, dict(CONTROL, output="Enabled", demand=30)), report(1005, "demand", 10, 30),
      report(1005, "output", "Disabled", "Enabled"), sent(1500, {"limit": 25}), report(1505, "limit", 1000, 25),
      report(2005, "pulses", 0, 1)], "5.000 µC (25.0 mA"),
], ids=["switched off", "capped by the limit"])
def test_largest_charge_per_phase(tmp_path, events, charge):
    appeared = event("device", 200, device=DEVICE, change="appeared", version="1.4.0.12", state=STATE)
    record = record_report.read_record(record_of(tmp_path, jl(HEADER, appeared, *events)))
    (run,) = record.runs
    assert rows_of(run, run.devices[DEVICE])["Largest charge/phase"].startswith(charge)


def sim_counters(state_line):
    words = dict(word.split("=", 1) for word in state_line.split())
    return {"pulses": int(words["CPulse"]), "ooc": int(words["COOC"]), "too_fast": int(words["CTooFast"])}


def test_report_of_a_session_on_the_simulator(start_program, v57sim, tmp_path):
    socket_path, sim = v57sim
    program = start_program(record=True, sim_socket=socket_path)
    with program.connect("report-test") as client:
        device = client.devices()[0]["device"]
        # A dried electrode: above 5.0 mA a pulse is out of compliance.
        sim("load", str(device), "20000")
        client.set(device, demand=8.0, output="Enabled", wait=True)
        for _ in range(3):
            client.trigger(device, wait=True)
        client.set(device, demand=3.0, wait=True)
        for _ in range(2):
            client.trigger(device, wait=True)
        # A train faster than the pulse cycle, then a knob at the instrument.
        sim("train", str(device), "1000")
        time.sleep(0.4)
        sim("train", str(device), "0")
        sim("set", str(device), "demand", "45")
        counted = sim_counters(sim("state", str(device)))
        deadline = time.monotonic() + 10
        while client.state(device)["counters"] != counted or client.state(device)["demand"] != 4.5:
            assert time.monotonic() < deadline, (client.state(device), counted)
            time.sleep(0.05)
        client.set(device, output="Disabled", wait=True)
    program.stop()
    events = assert_record_lines(program.record)[1:]

    record = record_report.read_record(program.record)
    (run,) = record.runs
    log = run.devices[device]
    assert counted["pulses"] > 5 and counted["ooc"] == 3 and counted["too_fast"] > 0
    assert (log.pulse_count, log.warning_counts) == (counted["pulses"], {"ooc": counted["ooc"],
                                                                        "too_fast": counted["too_fast"]})
    rows = rows_of(run, log)
    assert rows["Pulses delivered"] == "{} (triggers sent: 5)".format(counted["pulses"])
    assert (rows["OOC warnings"], rows["Too Fast warnings"]) == (str(counted["ooc"]), str(counted["too_fast"]))
    assert rows["Triggers sent by"] == "operator 0, script (remote) 5"
    assert log.change_counts["device"] == 1 and log.change_counts["operator"] == 0
    assert rows["Demand while enabled"] == "3.0 mA to 8.0 mA"
    assert rows["Largest charge/phase"].startswith("1.600 µC (8.0 mA × 200 µs")
    assert record_report.library_kind(run.header)[0] == "simulator"

    # What the figure plots is what the record holds.
    figure = record_report.device_figure(record, run, log)
    mine = [e for e in events if e.get("device") == device]
    demand_points = set(points(figure, "demand"))
    for e in mine:
        if e["type"] == "sent" and "demand" in e["settings"]:
            assert (e["t"] / 1000, e["settings"]["demand"]) in demand_points
    assert (next(e["t"] for e in mine if e["type"] == "report" and e["field"] == "demand" and e["new"] == 4.5) / 1000,
            4.5) in demand_points
    assert positions(figure, "triggers") == [e["t"] / 1000 for e in mine if e["type"] == "sent" and e["trigger"]]
    assert positions(figure, "pulses") == [e["t"] / 1000 for e in mine
                                           if e["type"] == "report" and e["field"] == "pulses"]
    for flag in ("OOC", "Too Fast"):
        assert positions(figure, flag) == [e["t"] / 1000 for e in mine if e["type"] == "warning" and e["flag"] == flag]


def test_long_record_in_bounded_series(tmp_path, monkeypatch):
    monkeypatch.setattr(record_report, "CAP", 64)
    path = tmp_path / "long.jsonl"
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        expected = long_record.write_record(out, hours=0.25, devices=8)
    lines = path.read_text(encoding="utf-8").splitlines(keepends=True)
    assert len(lines) == expected["lines"]
    sample = tmp_path / "sample.jsonl"
    sample.write_text("".join(lines[:40] + lines[40::101] + lines[-5:]), encoding="utf-8")
    assert_record_lines(sample)

    record = record_report.read_record(path)
    (run,) = record.runs
    assert (run.end_t, len(run.lost), list(run.notes.lines())) == (expected["end"], expected["lost"], [])
    for device, log in run.devices.items():
        counts = expected[device]
        assert log.pulse_count == counts["pulses"]
        assert log.warning_counts == {"ooc": counts["ooc"], "too_fast": counts["too_fast"]}
        assert sum(log.trigger_counts.values()) == counts["triggers"]
        assert log.refused == counts["refused"]
        assert {m: log.change_counts[m] for m in ("operator", "script", "device")} == {
            "operator": counts["changes_operator"], "script": counts["changes_script"],
            "device": counts["changes_device"]}
        timelines = [log.demand, log.limit, log.output, log.present, log.triggers, log.pulses, log.refused_marks,
                     *log.marks.values(), *log.demand_changes.values(),
                     *(line for by_maker in log.changes.values() for line in by_maker.values())]
        assert all(len(line) <= 64 for line in timelines)
        assert sum(log.pulses.count) == counts["pulses"]
        if counts["max_demand"]:
            # Merged into buckets, the demand keeps its whole range.
            assert log.demand.width > 0
            assert (min(log.demand.low), max(log.demand.high)) == (1, counts["max_demand"])


def run_main(tmp_path, capsys, text, *arguments):
    path = record_of(tmp_path, text) if text is not None else tmp_path / "missing.jsonl"
    code = record_report.main([str(path), *arguments])
    return code, capsys.readouterr().err


BROKEN = json.dumps(report(7000, "pulses", 4, 5))[:25]
OTHER_SCHEMA = dict(HEADER, schema=2, started="2026-12-12T15:00:00.000Z")


@pytest.mark.parametrize("text, runs, said", [
    (jl(*SESSION) + BROKEN, 1,
     ["line 20: the last line is cut short (the program stopped while writing it): skipped"]),
    (jl(*SESSION) + BROKEN + jl(*SESSION), 2,
     ["line 20: an event cut short (the program stopped while writing it), then a complete line"]),
    (jl(OTHER_SCHEMA, *SESSION[1:]) + jl(*SESSION), 1,
     ["lines 1 to 19: a run of schema 2", "does not read: skipped"]),
    (jl(*SESSION) + jl(*SESSION) + jl(*SESSION), 3, []),
    (jl(*SESSION[:3]) + "not json\n[1, 2]\n" + jl({"type": "report"}, {"t": 5}, *SESSION[3:])
     + jl(event("future", 7000, device=DEVICE)), 1,
     ["line 4: not JSON: skipped", "line 5: not a JSON object: skipped",
      "lines 6, 7: not an event (no type or t): skipped", "1 event of type \"future\", which this report"]),
    (jl(*SESSION[1:]), 1, []),
    # Before the format was numbered a header had no schema: it is schema 1.
    (jl({k: v for k, v in HEADER.items() if k != "schema"}, *SESSION[1:]), 1, []),
], ids=["cut short", "cut short then a new run", "unknown schema", "appended runs", "bad lines", "no header",
        "header before schema numbers"])
def test_bad_input_is_noted_and_the_rest_reported(tmp_path, capsys, text, runs, said):
    code, err = run_main(tmp_path, capsys, text, "-o", str(tmp_path / "report.svg"))
    assert code == 0, err
    for words in said:
        assert words in err
    record = record_report.read_record(tmp_path / "session.jsonl")
    assert len(record.runs) == runs
    # Every page of every run, each run's device with its own figures.
    assert len(list(tmp_path.glob("report*.svg"))) == 2 * runs
    for run in record.runs:
        assert run.devices[DEVICE].pulse_count == 4
    if len(said):
        notes = record_report.record_notes(record) + record_report.run_notes(record.runs[0])
        assert all(any(words in note for note in notes) for words in said)


@pytest.mark.parametrize("text, said", [
    ("", ["is empty: no record to report"]),
    (None, ["cannot read"]),
    ("\n\n", ["no run to report"]),
    (jl(OTHER_SCHEMA, *SESSION[1:]), ["lines 1 to 19: a run of schema 2", "no run to report"]),
    (jl(dict(HEADER, schema=True), *SESSION[1:]), ["lines 1 to 19: a run of schema true", "no run to report"]),
], ids=["empty", "missing", "blank lines", "only another schema", "schema true"])
def test_nothing_to_report_is_said_and_status_2(tmp_path, capsys, text, said):
    code, err = run_main(tmp_path, capsys, text)
    assert code == 2
    lines = err.splitlines()
    assert len(lines) == len(said) and all(words in line for words, line in zip(said, lines))
    assert not list(tmp_path.glob("*.pdf"))


def test_a_folder_is_unreadable(tmp_path, capsys):
    assert record_report.main([str(tmp_path)]) == 2
    assert len(capsys.readouterr().err.splitlines()) == 1


@pytest.mark.parametrize("header, kind", [
    (HEADER, "simulator"),
    (dict(HEADER, library={"path": "/usr/lib/x86_64-linux-gnu/libV57API.so"}), "simulator"),
    (dict(HEADER, library={"path": "/usr/local/lib/libV57API.so"}), "vendor"),
    (dict(HEADER, library={"path": "/opt/vendor/lib/libV57API.so"}), "vendor"),
    (dict(HEADER, library={"path": "C:\\Program Files\\Pellix Control Panel\\V57API.dll",
                           "file_version": "1.0.0.0"}), "simulator"),
    (dict(HEADER, library={"path": "C:\\Program Files\\Pellix Control Panel\\V57API.dll",
                           "file_version": "3.2.0.17"}), "vendor"),
    (dict(HEADER, library={"path": "C:\\Program Files\\Pellix Control Panel\\V57API.dll"}), "vendor"),
    (dict(HEADER, library={"path": ""}), "unknown"),
    (None, "unknown"),
    # The program's own word wins over where the file lies.
    (dict(HEADER, library={"path": "/opt/vendor/lib/libV57API.so"},
          simulator={"name": "Pellix stimulator simulator", "version": "1.0.0"}), "simulator"),
    (dict(HEADER, simulator=None), "vendor"),
], ids=["build", "package", "local", "opt", "windows ours", "windows vendor", "windows no version", "empty",
        "no header", "said: simulator", "said: none"])
def test_which_library_drove_the_session(header, kind):
    assert record_report.library_kind(header)[0] == kind


@pytest.mark.parametrize("suffix", [".pdf", ".html", ".png", ".svg"])
def test_each_format_holds_every_page(tmp_path, suffix):
    record = record_of(tmp_path, jl(*SESSION) + jl(*SESSION))
    arguments = [sys.executable, SCRIPT, str(record)]
    if suffix != ".pdf":
        arguments += ["-o", str(tmp_path / ("report" + suffix))]
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    if suffix == ".pdf":
        data = (tmp_path / "session.pdf").read_bytes()
        assert len(re.findall(rb"/Type /Page\b", data)) == 4
    elif suffix == ".html":
        assert (tmp_path / "report.html").read_text(encoding="utf-8").count("<svg") == 4
    else:
        names = {p.name for p in tmp_path.glob("report*" + suffix)}
        assert names == {"report" + part + suffix for part in ("", "-2", "-3", "-4")}


def test_timeline_keeps_counts_and_envelope_when_merged(monkeypatch):
    monkeypatch.setattr(record_report, "CAP", 16)
    line = record_report.Timeline()
    values = [(t * 37) % 101 for t in range(1000)]
    for t, value in enumerate(values):
        line.add(t * 10, value, count=2)
    assert len(line) <= 16 and line.width >= 1000 // 8
    assert sum(line.count) == 2000
    assert (min(line.low), max(line.high), line.last[-1]) == (min(values), max(values), values[-1])
    xs, ys = line.steps(20000)
    assert (min(ys), max(ys), xs[-1], ys[-1]) == (min(values), max(values), 20000, values[-1])
