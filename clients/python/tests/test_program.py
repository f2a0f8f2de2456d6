"""The client against the real program on the simulator (see conftest.py)."""

import contextlib
import csv
import errno
import ipaddress
import json
import re
import signal
import socket
import subprocess
import sys
import time

import pytest

import pellix
from conftest import CLIENT_DIR, DEFAULTS, assert_record_lines

STATE_KEYS = {"device", "demand", "limit", "width", "recovery", "dwell", "mode", "polarity",
              "source", "output", "beep", "counters"}
# A record that writes the control word carries all of them.
CONTROL_FIELDS = ("mode", "polarity", "source", "output", "beep")
UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def other_device(client, device):
    return next(d["device"] for d in client.devices() if d["device"] != device)


def assert_stamped(event):
    assert isinstance(event["t"], int) and event["t"] >= 0
    assert UTC.match(event["utc"]), event["utc"]


class Raw:
    """A bare connection, for what the client never sends."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def request(self, method, params=None, id=1):
        message = {"jsonrpc": "2.0", "id": id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(json.dumps(message).encode() + b"\n")

    def read(self):
        """The next line as an object; None at the end of the stream."""
        while b"\n" not in self.buffer:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def answer(self):
        """The next answer, skipping notifications."""
        while True:
            message = self.read()
            if message is None or "id" in message:
                return message

    def close(self):
        # Wait for the program's close, so the next client finds the slot free.
        try:
            self.sock.shutdown(socket.SHUT_WR)
            while self.sock.recv(65536):
                pass
        except OSError:
            pass
        self.sock.close()


# -- the basics -----------------------------------------------------------

def test_hello_devices_and_state(client, device):
    assert client.server["program"] == "Pellix Control Panel"
    assert client.server["protocol"] == 1
    assert isinstance(client.server["version"], str) and client.server["version"]
    assert isinstance(client.server["library"], str) and client.server["library"]
    assert client.server["simulator"] == {"name": "Pellix stimulator simulator",
                                          "version": client.server["version"]}

    devices = client.devices()
    ids = [d["device"] for d in devices]
    assert len(ids) == 2 and ids == sorted(ids) and device == ids[0]
    for entry in devices:
        assert set(entry) == {"device", "version"} and isinstance(entry["version"], str)

    state = client.state(device)
    assert set(state) == STATE_KEYS
    assert set(state["counters"]) == {"pulses", "ooc", "too_fast"}
    assert {k: state[k] for k in DEFAULTS} == DEFAULTS
    assert (state["device"], state["limit"]) == (device, 1000.0)


@pytest.mark.parametrize("fields", [
    {"demand": 12.3},
    {"demand": 0.0, "width": 50, "recovery": 10, "dwell": 1},
    {"demand": 1000.0, "width": 2000, "recovery": 100, "dwell": 990},
    {"dwell": 20, "mode": "Bi-phasic", "polarity": "Alternating", "beep": False, "output": "Enabled"},
    {"polarity": "Negative", "source": "External"},
], ids=["demand 12.3", "lowest", "highest", "lists", "external"])
def test_set_with_wait_shows_the_values(client, device, fields):
    answer = client.set(device, wait=True, **fields)
    assert {k: answer[k] for k in fields} == fields
    # The state, and the change's own number.
    assert answer.pop("change") >= 1
    assert client.state(device) == answer


@pytest.mark.parametrize("bad", [
    {"demand": 1000.1}, {"demand": -0.1}, {"demand": 12.34},
    {"width": 49}, {"width": 2001}, {"width": 200.5},
    {"recovery": 9}, {"recovery": 101},
    {"dwell": 0}, {"dwell": 5}, {"dwell": 15}, {"dwell": 995}, {"dwell": 1000},
    {"mode": "Tri-phasic"}, {"polarity": "Upward"}, {"source": "Both"}, {"output": "On"},
    {"demand": "12.3"}, {"beep": "yes"}, {"output": True},
    {"colour": "red"},
], ids=lambda bad: "{}={!r}".format(*next(iter(bad.items()))))
def test_one_bad_field_refuses_the_whole_set(client, device, bad):
    before = client.state(device)
    fields = {"demand": 12.3, "width": 300, "mode": "Bi-phasic"}
    fields.update(bad)
    (field,) = bad
    with pytest.raises(pellix.InvalidParams) as refused:
        client.set(device, wait=True, **fields)
    assert refused.value.data["field"] == field
    if field in STATE_KEYS:
        assert refused.value.data.get("range")
    assert client.state(device) == before


def test_set_needs_a_field(client, device):
    with pytest.raises(pellix.InvalidParams):
        client.set(device, wait=True)


@pytest.mark.parametrize("call", [
    lambda c, d: c.state(d),
    lambda c, d: c.set(d, demand=1.0, wait=True),
    lambda c, d: c.limit(d, "set"),
    lambda c, d: c.trigger(d, wait=True),
    lambda c, d: c.zero(d),
], ids=["state", "set", "limit", "trigger", "zero"])
def test_unknown_device(client, call):
    missing = max(d["device"] for d in client.devices()) + 1
    with pytest.raises(pellix.NoSuchDevice) as refused:
        call(client, missing)
    assert refused.value.data["device"] == missing


@pytest.mark.parametrize("panel_source, fields", [
    ("External", {"demand": 12.3}),
    ("External", {"demand": 12.3, "width": 300}),
    ("Internal", {"demand": 12.3, "source": "External"}),
], ids=["external on the panel", "with another field", "external in the request"])
def test_demand_the_input_gives_is_refused_whole(client, device, panel_source, fields):
    client.set(device, source=panel_source, wait=True)
    before = client.state(device)
    client.subscribe("sent")
    with pytest.raises(pellix.DemandFromInput) as refused:
        client.set(device, wait=True, **fields)
    assert refused.value.data == {"field": "demand"}
    assert client.state(device) == before
    # Nothing went out: the next record of this client carries the beep alone.
    client.set(device, beep=False, wait=True)
    sent = client.wait_event("sent", device=device, cause="remote")
    assert sent["settings"] == dict({k: before[k] for k in CONTROL_FIELDS}, beep=False)


def test_demand_goes_with_the_internal_source_chosen(client, device):
    client.set(device, source="External", wait=True)
    answer = client.set(device, demand=12.3, source="Internal", wait=True)
    assert (answer["demand"], answer["source"]) == (12.3, "Internal")


# -- the limit ------------------------------------------------------------
# A script cannot raise a limit it lowered: each test has a program of its own.

def test_a_script_may_lower_the_limit_never_raise_it(start_program):
    program = start_program()
    with program.connect() as client:
        device = client.devices()[0]["device"]
        client.set(device, demand=20.0, wait=True)
        assert client.limit(device, "set", wait=True)["limit"] == 20.0
        before = client.state(device)

        with pytest.raises(pellix.LimitIsOperators) as refused:
            client.set(device, demand=20.1, width=300, wait=True)
        assert refused.value.data == {"field": "demand", "limit": 20.0}
        assert "20.1 mA" in refused.value.message and "20.0 mA" in refused.value.message
        with pytest.raises(pellix.LimitIsOperators) as refused:
            client.limit(device, "reset", wait=True)
        assert refused.value.data == {"field": "limit", "limit": 20.0}
        assert client.state(device) == before

        client.set(device, demand=12.5, wait=True)
        assert client.limit(device, "set", wait=True)["limit"] == 12.5
        assert client.set(device, demand=12.5, width=300, wait=True)["width"] == 300


def test_limit_lowered_at_the_instrument_below_the_demand(start_program, v57sim):
    socket_path, sim = v57sim
    program = start_program(sim_socket=socket_path)
    with program.connect() as client:
        device = client.devices()[0]["device"]
        client.subscribe("report")
        sim("set", str(device), "limit", "50")
        client.wait_event("report", device=device, field="limit", new=5.0)
        # Taking the demand of 10.0 mA as the limit would raise it.
        with pytest.raises(pellix.LimitIsOperators) as refused:
            client.limit(device, "set", wait=True)
        assert refused.value.data == {"field": "limit", "limit": 5.0}
        client.set(device, demand=4.0, wait=True)
        assert client.limit(device, "set", wait=True)["limit"] == 4.0


def test_may_raise_limit_lets_a_script_raise_it(start_program):
    program = start_program(may_raise_limit=True)
    with program.connect() as client:
        device = client.devices()[0]["device"]
        client.set(device, demand=25.5, wait=True)
        assert client.limit(device, "set", wait=True)["limit"] == 25.5
        assert client.set(device, demand=30.0, wait=True)["demand"] == 30.0
        assert client.limit(device, "set", wait=True)["limit"] == 30.0
        assert client.limit(device, "reset", wait=True)["limit"] == 1000.0
        with pytest.raises(pellix.InvalidParams):
            client.limit(device, "toggle")


# -- trigger and zero -----------------------------------------------------

def test_each_trigger_gives_one_pulse(client, device):
    client.set(device, output="Enabled", wait=True)
    before = client.state(device)["counters"]
    assert client.trigger(device, wait=True)["counters"]["pulses"] == before["pulses"] + 1
    # Back to back: the later ones go with later polls, none is lost or
    # doubled, and waiting on the last one waits for them all.
    client.trigger(device)
    client.trigger(device)
    after = client.trigger(device, wait=True)["counters"]
    assert after == dict(before, pulses=before["pulses"] + 4)
    assert client.state(device)["counters"] == after


def test_zero_needs_the_external_source(client, device):
    with pytest.raises(pellix.ControlDisabled) as refused:
        client.zero(device, wait=True)
    assert refused.value.data.get("field")
    client.set(device, source="External", wait=True)
    assert client.zero(device, wait=True)["source"] == "External"


def test_wait_never_confirmed_times_out_with_the_state(start_program, v57sim):
    socket_path, sim = v57sim
    program = start_program(sim_socket=socket_path)
    with program.connect() as client:
        device = client.devices()[0]["device"]
        # A link slower than the wait: the device's report comes too late.
        sim("delay", "7000")
        started = time.monotonic()
        with pytest.raises(pellix.WaitTimedOut) as refused:
            client.set(device, demand=50.0, wait=True)
        assert time.monotonic() - started >= 4.5
        state = refused.value.data["state"]
        assert set(state) == STATE_KEYS and (state["device"], state["demand"]) == (device, 50.0)


# -- events ---------------------------------------------------------------

def test_own_set_is_sent_as_remote_and_reported(client, device):
    assert sorted(client.subscribe("sent", "report")) == ["report", "sent"]
    other = other_device(client, device)
    client.clear_events()
    client.set(device, demand=12.3, wait=True)

    sent = client.wait_event("sent", device=device, cause="remote")
    assert_stamped(sent)
    # A record asks only for what was changed.
    assert sent["settings"] == {"demand": 12.3}
    assert (sent["trigger"], sent["zero"], sent["result"]) == (False, False, 997)
    assert isinstance(sent["late"], bool)
    # The block carries every panel's record; the untouched one has no cause
    # and asks for nothing.
    untouched = client.wait_event("sent", device=other)
    assert (untouched["cause"], untouched["settings"]) == (None, {})

    report = client.wait_event("report", device=device, field="demand")
    assert_stamped(report)
    assert (report["old"], report["new"]) == (10.0, 12.3)
    assert report["t"] >= sent["t"]


def test_out_of_compliance_pulse_raises_the_ooc_warning(client, device):
    client.subscribe("warning", "report")
    # Above 100.0 mA the default 1 kOhm load needs more than the 100 V compliance.
    client.set(device, demand=150.0, output="Enabled", wait=True)
    before = client.state(device)["counters"]
    after = client.trigger(device, wait=True)["counters"]
    assert after["ooc"] == before["ooc"] + 1
    warning = client.wait_event("warning", device=device)
    assert_stamped(warning)
    assert warning["flag"] == "OOC"
    assert (warning["old"], warning["new"]) == (before["ooc"], after["ooc"])
    report = client.wait_event("report", device=device, field="ooc")
    assert (report["old"], report["new"]) == (before["ooc"], after["ooc"])


def test_no_events_before_subscribe_nor_after_unsubscribe(client, device):
    client.set(device, demand=11.1, wait=True)
    assert list(client.events(timeout=0)) == []

    assert sorted(client.subscribe()) == sorted(pellix.EVENT_TYPES)
    assert sorted(client.unsubscribe("report", "sent")) == sorted(set(pellix.EVENT_TYPES) - {"report", "sent"})
    assert client.unsubscribe() == []
    # Whatever came before the last answer was still subscribed.
    client.clear_events()
    client.set(device, demand=12.3, output="Enabled", wait=True)
    client.trigger(device, wait=True)
    assert list(client.events(timeout=0)) == []


# -- connections ----------------------------------------------------------

def test_second_client_is_refused_and_the_first_goes_on(program):
    with program.connect("first") as first:
        with pytest.raises(pellix.AnotherClient):
            program.connect("second")
        assert len(first.devices()) == 2
    # The slot is free again once the first has gone.
    with program.connect("third") as third:
        assert len(third.devices()) == 2


def test_an_observer_watches_beside_the_controller(program, client, device):
    with program.connect("watcher", role="observer") as observer:
        assert observer.devices() == client.devices()
        assert observer.subscribe("sent") == ["sent"]
        answer = client.set(device, demand=12.3, wait=True)
        sent = observer.wait_event("sent", device=device, cause="remote")
        assert (sent["settings"], sent["changes"]) == ({"demand": 12.3}, [answer["change"]])
        assert observer.state(device)["demand"] == 12.3


@pytest.mark.parametrize("change", [
    lambda c, d: c.set(d, demand=1.0, wait=True),
    lambda c, d: c.limit(d, "set", wait=True),
    lambda c, d: c.trigger(d, wait=True),
    lambda c, d: c.zero(d, wait=True),
], ids=["set", "limit", "trigger", "zero"])
def test_an_observer_changes_nothing(program, client, device, change):
    client.set(device, source="External", wait=True)  # so that zero is not disabled
    before = client.state(device)
    with program.connect("watcher", role="observer") as observer:
        with pytest.raises(pellix.NotController):
            change(observer, device)
        assert observer.state(device) == before


def test_change_numbers_name_what_each_record_carried(client, device):
    client.subscribe("sent")
    client.clear_events()
    # Without wait several changes may share a block: the numbers say which
    # record carried each. Other fields each, so that none replaces another.
    numbers = [client.set(device, width=300)["change"], client.set(device, recovery=50)["change"],
               client.trigger(device, wait=True)["change"]]
    assert numbers == sorted(set(numbers))
    carried = [e for e in client.events(timeout=0) if e["type"] == "sent" and e["device"] == device]
    assert sorted(n for e in carried for n in e["changes"]) == numbers
    assert numbers[-1] in next(e for e in carried if e["trigger"])["changes"]


def own_addresses():
    """This machine's addresses other than loopback ones."""
    found = set()
    for family, target in ((socket.AF_INET, "10.255.255.255"), (socket.AF_INET6, "2001:db8::1")):
        try:
            with socket.socket(family, socket.SOCK_DGRAM) as probe:
                probe.connect((target, 1))  # sends nothing: picks the outgoing address
                found.add(probe.getsockname()[0])
        except OSError:
            pass
    return sorted(a for a in found if not ipaddress.ip_address(a.split("%")[0]).is_loopback)


def test_listens_on_loopback_only(program):
    try:
        socket.socket(socket.AF_INET6).close()
        with program.connect(host="::1") as client:
            assert client.server["protocol"] == 1
    except OSError as error:
        if error.errno not in (errno.EAFNOSUPPORT, errno.EADDRNOTAVAIL, errno.ENETUNREACH):
            raise
    addresses = own_addresses()
    if not addresses:
        pytest.skip("no address but loopback")
    for address in addresses:
        with pytest.raises(OSError):
            socket.create_connection((address, program.port), timeout=5).close()


@pytest.mark.parametrize("first_line", [
    b"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
    b'{"jsonrpc":"2.0","id":1,"method":"set","params":{"device":DEVICE,"demand":77.7}}\n',
    b"hello\n",
    b'{"id":1,"method":"hello","params":{"protocol":1,"client":"x"}}\n',
    b'{"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":2,"client":"x"}}\n',
    b'{"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":""}}\n',
    b'{"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"' + b"x" * 65 + b'"}}\n',
], ids=["http", "set", "not json", "no jsonrpc", "protocol 2", "empty name", "long name"])
def test_first_line_not_hello_is_refused_and_closed(program, first_line):
    with program.connect() as client:
        device = client.devices()[0]["device"]
        before = client.state(device)
    raw = Raw(program.port)
    try:
        raw.send(first_line.replace(b"DEVICE", str(device).encode()))
        answer = raw.read()
        if first_line.startswith(b"GET"):
            # The program may close with the rest of the request unread,
            # and a reset can overtake its answer.
            assert answer is None or answer["error"]["code"] == -32008
        else:
            assert answer is not None and answer["error"]["code"] == -32008
        if answer is not None:
            assert raw.read() is None
    finally:
        raw.close()
    with program.connect() as client:
        assert client.state(device) == before


def test_lines_after_hello(program):
    raw = Raw(program.port)
    try:
        raw.request("hello", {"protocol": 1, "client": "raw"}, id=0)
        assert raw.answer()["result"]["protocol"] == 1
        device = None
        for line, expected in [
            (b"{not json\n", -32700),
            (b"[1, 2]\n", -32600),
            (b'{"id":2,"method":"devices"}\n', -32600),
            (b'{"jsonrpc":"2.0","id":3,"method":"fly"}\n', -32601),
            (b'{"jsonrpc":"2.0","id":4,"method":"devices"}\r\n', "result"),
            (b'{"jsonrpc":"2.0","id":"five","method":"devices"}\n', "result"),
            (b'{"jsonrpc":"2.0","id":7,"method":"state","params":{"device":"one"}}\n', -32602),
        ]:
            raw.send(line)
            answer = raw.answer()
            assert answer is not None, line[:60]
            if expected == "result":
                assert answer["id"] == json.loads(line)["id"]
                device = answer["result"]["devices"][0]["device"]
            else:
                assert answer["error"]["code"] == expected, line[:60]

        # Without an id: carried out, never answered. Several requests in one
        # write: handled and answered in order.
        raw.send(b"".join(json.dumps(m).encode() + b"\n" for m in [
            {"jsonrpc": "2.0", "method": "set", "params": {"device": device, "demand": 33.3}},
            {"jsonrpc": "2.0", "method": "set", "params": {"device": device, "demand": 1e9}},
            {"jsonrpc": "2.0", "id": 10, "method": "state", "params": {"device": device}},
            {"jsonrpc": "2.0", "id": 11, "method": "set", "params": {"device": device, "demand": 44.4}},
            {"jsonrpc": "2.0", "id": 12, "method": "state", "params": {"device": device}},
        ]))
        answers = [raw.answer() for _ in range(3)]
        assert [a["id"] for a in answers] == [10, 11, 12]
        assert [a["result"]["demand"] for a in answers] == [33.3, 44.4, 44.4]
        raw.request("set", {"device": device, "demand": 10.0, "wait": True}, id=13)
        assert raw.answer()["id"] == 13
    finally:
        raw.close()


@pytest.mark.parametrize("size, refused", [(60000, False), (70000, True), (100000, True), (300000, True)])
def test_over_long_line_is_refused_and_skipped(program, size, refused):
    raw = Raw(program.port)
    try:
        raw.request("hello", {"protocol": 1, "client": "raw"}, id=0)
        raw.answer()
        head = b'{"jsonrpc":"2.0","id":1,"method":"devices","params":{"pad":"'
        tail = b'"}}'
        raw.send(head + b"x" * (size - len(head) - len(tail)) + tail + b"\n")
        raw.request("devices", id=2)
        first = raw.answer()
        if refused:
            assert first.get("error", {}).get("code") == -32600, "a {}-byte line was taken".format(size)
            assert raw.answer()["id"] == 2
        else:
            assert (first["id"], raw.answer()["id"]) == (1, 2)
    finally:
        raw.close()


# -- the examples and the record ------------------------------------------

def run_staircase(program, *arguments):
    """The staircase example's output and its trials as (demand, felt)."""
    done = subprocess.run(
        [sys.executable, str(CLIENT_DIR / "examples" / "staircase.py"), "--port", str(program.port),
         "--auto", *arguments],
        capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stdout + done.stderr
    trials = [(float(m.group(1)), m.group(2) == "yes")
              for m in re.finditer(r"^trial \d+: ([\d.]+) mA: (yes|no)$", done.stdout, re.M)]
    return done.stdout, trials


# The staircase lowers the limit: each run has a program of its own.
def test_staircase_auto(start_program):
    program = start_program()
    with program.connect() as client:
        device = client.devices()[0]["device"]
        pulses = client.state(device)["counters"]["pulses"]

    out, trials = run_staircase(program, "--threshold", "3.45", "--start", "2.0", "--step", "1.0",
                                "--max", "8.0", "--trials", "9", "--reversals", "99")
    assert len(trials) == 9, out
    assert trials[0] == (2.0, False)
    for (demand, felt), (following, _) in zip(trials, trials[1:]):
        assert felt == (demand >= 3.45)
        assert (following < demand) if felt else (following > demand)
    assert "threshold estimate" in out

    with program.connect() as client:
        state = client.state(device)
    assert state["counters"]["pulses"] == pulses + len(trials)
    assert (state["demand"], state["output"], state["limit"]) == (trials[-1][0], "Disabled", 8.0)


@pytest.mark.parametrize("limit, panel, maximum, demands", [
    (None, {}, "4.5", [2.0, 3.0, 4.0, 4.5]),
    (3.7, {"source": "External", "output": "Enabled"}, "20.0", [2.0, 3.0, 3.7]),
], ids=["--max", "the operator's lower limit"])
def test_staircase_stops_at_its_ceiling(start_program, limit, panel, maximum, demands):
    program = start_program()
    with program.connect() as client:
        device = client.devices()[0]["device"]
        if limit is not None:
            client.set(device, demand=limit, wait=True)
            client.limit(device, "set", wait=True)
        if panel:
            client.set(device, wait=True, **panel)

    # Never felt: the staircase climbs to its ceiling and stops there.
    out, trials = run_staircase(program, "--threshold", "50.0", "--start", "2.0", "--step", "1.0",
                                "--max", maximum)
    assert trials == [(demand, False) for demand in demands], out
    assert "ceiling reached: not felt at {:.1f} mA".format(demands[-1]) in out
    assert "threshold estimate" not in out

    with program.connect() as client:
        state = client.state(device)
    assert (state["demand"], state["output"], state["limit"]) == (demands[-1], "Disabled", demands[-1])


def test_recorder_for_a_duration(program, tmp_path):
    out = tmp_path / "events.jsonl"
    done = subprocess.run(
        [sys.executable, str(CLIENT_DIR / "examples" / "recorder.py"), "--port", str(program.port),
         "--out", str(out), "--duration", "0.5", "--types", "report", "status"],
        capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "recording report, status" in done.stderr or "recording status, report" in done.stderr
    assert out.exists()
    assert_record_lines(out)


def test_record_to_csv_of_a_program_record(start_program, tmp_path):
    program = start_program(record=True)
    with program.connect("csv-test") as client:
        device = client.devices()[0]["device"]
        other = other_device(client, device)
        client.set(device, demand=12.3, wait=True)
        client.set(device, width=300, output="Enabled", wait=True)
        client.trigger(device, wait=True)

    header = assert_record_lines(program.record)[0]
    assert (header["record"], header["schema"]) == ("Pellix Control Panel", 1) and header["library"]["path"]

    out = tmp_path / "record.csv"
    done = subprocess.run([sys.executable, str(CLIENT_DIR / "record_to_csv.py"), str(program.record), str(out)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    with open(out, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))

    # Each record carries what it asked for; the cells of the rest stay empty.
    remote = [r for r in rows if r["type"] == "sent" and r["cause"] == "remote"]
    assert [(r["device"], r["demand"], r["width"], r["output"], r["trigger"]) for r in remote] == [
        (str(device), "12.3", "", "", "false"),
        (str(device), "", "300", "Enabled", "false"),
        (str(device), "", "", "Enabled", "true"),
    ]
    assert all(r["result"] == "997" and json.loads(r["changes"]) for r in remote)
    untouched = [r for r in rows if r["type"] == "sent" and r["device"] == str(other) and r["cause"] == ""]
    assert untouched and all(r[column] == "" for r in untouched for column in ("limit", *DEFAULTS))
    assert any(r["type"] == "client" and r["change"] == "connected" and r["client"] == "csv-test" for r in rows)
    assert all(r["t"] and r["utc"] and r["session"] == "1" for r in rows)
    times = [int(r["t"]) for r in rows]
    assert times == sorted(times)


# -- devices that come and go (the simulator's control socket) ------------

def test_device_that_leaves_ends_a_waiting_set(start_program, v57sim):
    socket_path, sim = v57sim
    program = start_program(sim_socket=socket_path)
    with program.connect() as client:
        client.subscribe("device")
        sim("plug", "9", "1.2.3.4")
        appeared = client.wait_event("device", device=9, change="appeared")
        assert_stamped(appeared)
        assert appeared["state"]["device"] == 9 and set(appeared["state"]) == STATE_KEYS
        assert "1.2.3.4" in appeared["version"] or "1.2.3" in appeared["version"]
        assert 9 in [d["device"] for d in client.devices()]
        # A slow link: the update that carries the set completes 1.5 s after
        # it went out, without the device by then. Riding a poll on its way,
        # the set goes up to 1.5 s later still: within the wait's 5 s.
        sim("delay", "1500")

    # A bare connection sends the waiting set, so the unplug can follow the
    # moment the change has gone out, while the wait is still open.
    raw = Raw(program.port)
    try:
        raw.request("hello", {"protocol": 1, "client": "raw"}, id=1)
        raw.answer()
        raw.request("subscribe", {"events": ["sent", "device"]}, id=2)
        raw.answer()
        raw.request("set", {"device": 9, "demand": 50.0, "wait": True}, id=3)
        while True:
            message = raw.read()
            assert message is not None and "id" not in message, message
            event = message["params"]
            if event["type"] == "sent" and event["device"] == 9 and event["cause"] == "remote":
                break
        sim("unplug", "9")
        events = []
        while True:
            message = raw.read()
            assert message is not None
            if "id" in message:
                break
            events.append(message["params"])
        assert message["id"] == 3
        assert message["error"]["code"] == -32006
        assert message["error"]["data"]["device"] == 9
        while not any(e["type"] == "device" and e["device"] == 9 for e in events):
            events.append(raw.read()["params"])
        left = [e for e in events if e["type"] == "device" and e["device"] == 9]
        assert [e["change"] for e in left] == ["left"]
        assert_stamped(left[0])
    finally:
        raw.close()

    with program.connect() as client:
        with pytest.raises(pellix.NoSuchDevice):
            client.state(9)


def test_update_the_library_refuses(start_program, v57sim):
    socket_path, sim = v57sim
    program = start_program(sim_socket=socket_path)
    with program.connect() as client:
        device = client.devices()[0]["device"]
        client.subscribe("sent", "status")
        # Every update from now on, the polls' and the change's alike.
        sim("refuse-updates", "1000000", "1167")
        with pytest.raises(pellix.LibraryRefused) as refused:
            client.set(device, demand=20.0, wait=True)
        assert refused.value.data["code"] == 1167
        sent = client.wait_event("sent", device=device, cause="remote")
        assert sent["result"] == 1167
        status = client.wait_event("status")
        assert "1167" in status["text"]


def test_recorder_until_ctrl_c(start_program, v57sim, tmp_path):
    socket_path, sim = v57sim
    program = start_program(sim_socket=socket_path)
    out = tmp_path / "events.jsonl"
    with recording(program, out):
        sim("plug", "9")
        wait_until_recorded(out, lambda e: e["type"] == "device" and e["device"] == 9)
    assert out.read_text().endswith("\n")
    assert_record_lines(out)


def test_recorder_beside_a_controlling_script(start_program, tmp_path):
    program = start_program(record=True)
    out = tmp_path / "events.jsonl"
    with recording(program, out):
        _, trials = run_staircase(program, "--threshold", "3.45", "--start", "2.0", "--step", "1.0",
                                  "--max", "8.0", "--trials", "4", "--reversals", "99")
        wait_until_recorded(out, lambda e: e["type"] == "client" and e["client"] == "staircase"
                            and e["change"] == "disconnected")
    assert len(trials) == 4
    events = assert_record_lines(out)
    pulses = [e for e in events if e["type"] == "sent" and e["cause"] == "remote" and e["trigger"]]
    assert len(pulses) == len(trials)
    # What the recorder wrote is the program's own record of that time.
    record = assert_record_lines(program.record)
    start = record.index(events[0])
    assert record[start:start + len(events)] == events


@contextlib.contextmanager
def recording(program, out):
    """The recorder example writes to `out` from its subscription until a
    Ctrl+C at the end of the block, which it must take as its normal end."""
    recorder = subprocess.Popen(
        [sys.executable, str(CLIENT_DIR / "examples" / "recorder.py"), "--port", str(program.port),
         "--out", str(out)], stderr=subprocess.PIPE, text=True)
    try:
        assert recorder.stderr.readline().startswith("recording ")
        yield
        recorder.send_signal(signal.SIGINT)
        assert recorder.wait(20) == 0
    finally:
        if recorder.poll() is None:
            recorder.kill()
            recorder.wait()


def wait_until_recorded(out, seen):
    deadline = time.monotonic() + 20
    while not any(seen(event) for event in _events_in(out)):
        assert time.monotonic() < deadline, out.read_text() if out.exists() else "nothing recorded"
        time.sleep(0.05)


def _events_in(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line.endswith("}")]
