"""The client against a scripted server: framing, queuing and error mapping
that the real program cannot be made to show on demand (split lines, late
answers, a refused connection)."""

import errno
import itertools
import json
import socket
import threading

import pytest

import pellix

HELLO_RESULT = {"program": "Pellix Control Panel", "version": "1.0.0", "protocol": 1,
                "library": "/lib/libV57API.so"}


class ScriptedServer:
    """Accepts one connection on a free loopback port and runs `script(conn)`
    on a thread; the test's end re-raises whatever the script raised."""

    def __init__(self, script):
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self.requests = []
        self._script = script
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        try:
            conn, _ = self._listener.accept()
            with conn:
                conn.settimeout(10)
                self._conn = conn
                self._buffer = b""
                self._script(self)
        except BaseException as error:  # reported by finish()
            self._error = error
        finally:
            self._listener.close()

    def read_request(self):
        while b"\n" not in self._buffer:
            chunk = self._conn.recv(65536)
            if not chunk:
                raise EOFError("client closed")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        request = json.loads(line)
        self.requests.append(request)
        return request

    def send(self, data):
        self._conn.sendall(data)

    def answer(self, request, result):
        self.send(line({"jsonrpc": "2.0", "id": request["id"], "result": result}))

    def greet(self):
        self.answer(self.read_request(), HELLO_RESULT)

    def wait_for_close(self):
        while self._conn.recv(65536):
            pass

    def finish(self):
        self._thread.join(10)
        assert not self._thread.is_alive(), "scripted server still running"
        if self._error is not None:
            raise self._error


def line(obj, ending=b"\n"):
    return json.dumps(obj).encode() + ending


def event(**params):
    return line({"jsonrpc": "2.0", "method": "event", "params": params})


@pytest.fixture
def serve():
    servers = []

    def start(script):
        server = ScriptedServer(script)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.finish()


@pytest.fixture
def refusing_port():
    """A loopback port that is bound but not listening: connecting is refused."""
    with socket.socket() as bound:
        bound.bind(("127.0.0.1", 0))
        yield bound.getsockname()[1]


# A controller's hello names no role, as programs before observers take it.
@pytest.mark.parametrize("options, role_param", [
    ({}, {}),
    ({"role": "controller"}, {}),
    ({"role": "observer"}, {"role": "observer"}),
])
def test_hello_then_requests_with_increasing_ids(serve, options, role_param):
    def script(s):
        s.greet()
        for _ in range(3):
            request = s.read_request()
            s.answer(request, {"devices": [{"device": request["id"], "version": "1.0.0"}]})
        s.wait_for_close()

    server = serve(script)
    with pellix.Pellix(server.port, client="wire-test", **options) as client:
        assert client.server == HELLO_RESULT
        assert [client.devices()[0]["device"] for _ in range(3)] == [2, 3, 4]
    hello = server.requests[0]
    assert hello == {"jsonrpc": "2.0", "id": 1, "method": "hello",
                     "params": dict({"protocol": 1, "client": "wire-test"}, **role_param)}
    assert [r["id"] for r in server.requests] == [1, 2, 3, 4]


def test_unknown_role_is_refused_before_connecting(refusing_port):
    with pytest.raises(ValueError, match="watcher"):
        pellix.Pellix(refusing_port, role="watcher")


@pytest.mark.parametrize("chunking", ["byte by byte", "all in one send", "crlf endings"])
def test_events_before_an_answer_are_queued_in_order(serve, chunking):
    def script(s):
        s.greet()
        request = s.read_request()
        ending = b"\r\n" if chunking == "crlf endings" else b"\n"
        data = (event(type="sent", t=1, device=7).rstrip(b"\n") + ending
                + b"\n"  # a blank line is skipped
                + event(type="report", t=2, device=7, field="demand", old=1.0, new=1.5).rstrip(b"\n") + ending
                + line({"jsonrpc": "2.0", "id": request["id"], "result": {"device": 7, "demand": 1.5}}, ending)
                + event(type="status", t=3, text="after the answer").rstrip(b"\n") + ending)
        if chunking == "byte by byte":
            for i in range(len(data)):
                s.send(data[i:i + 1])
        else:
            s.send(data)
        s.wait_for_close()

    server = serve(script)
    with pellix.Pellix(server.port) as client:
        assert client.set(7, demand=1.5, wait=True) == {"device": 7, "demand": 1.5}
        assert [e["t"] for e in itertools.islice(client.events(timeout=5), 3)] == [1, 2, 3]
    assert server.requests[1]["params"] == {"device": 7, "demand": 1.5, "wait": True}


def test_events_iterator_stops_at_its_timeout_and_wait_event_keeps_the_rest(serve):
    release = threading.Event()

    def script(s):
        s.greet()
        s.answer(s.read_request(), {"events": ["report", "sent"]})
        s.send(event(type="sent", t=1) + event(type="report", t=2, field="demand")
               + event(type="report", t=3, field="width"))
        release.wait(10)
        s.send(event(type="report", t=4, field="pulses"))
        s.wait_for_close()

    server = serve(script)
    with pellix.Pellix(server.port) as client:
        assert client.subscribe("report", "sent") == ["report", "sent"]
        assert client.wait_event("report", field="width")["t"] == 3
        with pytest.raises(TimeoutError):
            client.wait_event("report", timeout=0.2, field="pulses")
        release.set()
        assert client.wait_event("report", field="pulses")["t"] == 4
        # The skipped events are still there, in their order.
        assert [e["t"] for e in client.events(timeout=0.2)] == [1, 2]


@pytest.mark.parametrize("code, cls", [
    (-32700, pellix.ParseError),
    (-32600, pellix.InvalidRequest),
    (-32601, pellix.MethodNotFound),
    (-32602, pellix.InvalidParams),
    (-32001, pellix.NoSuchDevice),
    (-32002, pellix.LibraryRefused),
    (-32003, pellix.LibraryNotInitialised),
    (-32004, pellix.ListOpen),
    (-32005, pellix.WaitTimedOut),
    (-32006, pellix.DeviceLeft),
    (-32009, pellix.ControlDisabled),
    (-32010, pellix.DemandFromInput),
    (-32011, pellix.LimitIsOperators),
    (-32012, pellix.NotController),
    (-32099, pellix.PellixError),
])
def test_error_answer_raises_its_class_and_the_connection_goes_on(serve, code, cls):
    data = {"field": "demand", "range": "0 to 1000.0 mA in steps of 0.1 mA"}

    def script(s):
        s.greet()
        request = s.read_request()
        s.send(line({"jsonrpc": "2.0", "id": request["id"],
                     "error": {"code": code, "message": "refused", "data": data}}))
        s.answer(s.read_request(), {"devices": []})
        s.wait_for_close()

    server = serve(script)
    with pellix.Pellix(server.port) as client:
        with pytest.raises(pellix.PellixError) as caught:
            client.set(1, demand=1200)
        assert type(caught.value) is cls
        assert (caught.value.code, caught.value.message, caught.value.data) == (code, "refused", data)
        assert client.devices() == []


@pytest.mark.parametrize("refusal", ["error line then close", "close without a word"])
def test_refused_connection_raises_from_the_constructor(serve, refusal):
    def script(s):
        if refusal == "error line then close":
            s.send(line({"jsonrpc": "2.0", "id": None,
                         "error": {"code": -32007, "message": "another client is connected"}}))

    server = serve(script)
    expected = pellix.AnotherClient if refusal == "error line then close" else pellix.ConnectionClosed
    with pytest.raises(expected):
        pellix.Pellix(server.port)


def _nothing_listens(serve, refusing_port):
    pellix.Pellix(refusing_port)


def _no_answer(serve, refusing_port):
    def script(s):
        s.greet()
        s.read_request()
        s.wait_for_close()

    with pellix.Pellix(serve(script).port, timeout=0.2) as client:
        client.devices()


def _no_event(serve, refusing_port):
    def script(s):
        s.greet()
        s.wait_for_close()

    with pellix.Pellix(serve(script).port) as client:
        client.wait_event("report", timeout=0.2)


def _closed_then_called_again(serve, refusing_port):
    def script(s):
        s.greet()

    with pellix.Pellix(serve(script).port) as client:
        # The first call reads the close; the later ones write into a
        # connection the other end has reset.
        for _ in range(3):
            with pytest.raises(pellix.ConnectionClosed):
                client.devices()
            with pytest.raises(pellix.ConnectionClosed):
                client.notify("devices")
        client.devices()


def _unreadable_answer(serve, refusing_port):
    def script(s):
        s.greet()
        s.read_request()
        s.send(b"<html>\n")
        s.wait_for_close()

    with pellix.Pellix(serve(script).port) as client:
        client.devices()


# Each of the client's own failures is a PellixError, and still the builtin
# that scripts written before caught.
@pytest.mark.parametrize("provoke, cls, builtin", [
    (_nothing_listens, pellix.CannotConnect, ConnectionError),
    (_no_answer, pellix.ClientTimeout, TimeoutError),
    (_no_event, pellix.ClientTimeout, TimeoutError),
    (_closed_then_called_again, pellix.ConnectionClosed, ConnectionError),
    (_unreadable_answer, pellix.ProtocolError, Exception),
], ids=["nothing listens", "no answer", "no event", "closed", "unreadable"])
def test_client_failures_are_pellix_errors(serve, refusing_port, provoke, cls, builtin):
    with pytest.raises(pellix.PellixError) as caught:
        provoke(serve, refusing_port)
    assert type(caught.value) is cls and isinstance(caught.value, builtin)
    assert (caught.value.code, caught.value.data) == (None, None)
    assert str(caught.value) == caught.value.message and caught.value.message


def test_cannot_connect_keeps_the_socket_error(refusing_port):
    with pytest.raises(pellix.CannotConnect) as caught:
        pellix.Pellix(refusing_port)
    assert isinstance(caught.value.__cause__, ConnectionRefusedError)
    assert caught.value.errno == caught.value.__cause__.errno == errno.ECONNREFUSED


def test_late_answer_after_a_client_timeout_is_dropped(serve):
    def script(s):
        s.greet()
        slow = s.read_request()
        fast = s.read_request()
        s.answer(slow, {"devices": [{"device": 1, "version": "late"}]})
        s.answer(fast, {"devices": [{"device": 2, "version": "on time"}]})
        s.wait_for_close()

    server = serve(script)
    with pellix.Pellix(server.port, timeout=0.2) as client:
        with pytest.raises(TimeoutError):
            client.devices()
        client.timeout = 10
        assert client.devices() == [{"device": 2, "version": "on time"}]


def test_connection_closed_while_waiting(serve):
    def script(s):
        s.greet()
        s.read_request()
        s.send(b'{"jsonrpc":"2.0","id":2,"res')  # cut off mid-line

    server = serve(script)
    with pellix.Pellix(server.port) as client:
        with pytest.raises(pellix.ConnectionClosed):
            client.trigger(1, wait=True)
        with pytest.raises(pellix.ConnectionClosed):
            list(client.events())


def test_notify_sends_no_id_and_oversized_requests_stay_here(serve):
    def script(s):
        s.greet()
        s.read_request()
        s.answer(s.read_request(), {"devices": []})
        s.wait_for_close()

    server = serve(script)
    with pellix.Pellix(server.port) as client:
        client.notify("set", {"device": 1, "demand": 5.0})
        with pytest.raises(ValueError):
            client.call("hello", {"client": "x" * pellix.MAX_LINE_BYTES})
        assert client.devices() == []
    assert server.requests[1] == {"jsonrpc": "2.0", "method": "set", "params": {"device": 1, "demand": 5.0}}
    assert server.requests[2]["id"] == 2  # the refused call used no id on the wire
