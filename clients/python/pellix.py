"""Python client for the remote control of Pellix Control Panel.

The program listens only when started with ``--remote[=PORT]`` (port 5757 by
default), on the loopback interface. The protocol is described in
``docs/remote-control.md``; this module is one file and needs nothing beyond
the standard library (Python 3.9+), so it can be copied next to a script.

    from pellix import Pellix

    with Pellix(client="staircase") as pellix:
        device = pellix.devices()[0]["device"]
        pellix.set(device, demand=12.3, output="Enabled", wait=True)
        state = pellix.trigger(device, wait=True)
        print(state["counters"]["pulses"])

One controller at a time may change the devices; a recorder or a live plot
says hello as an observer (``Pellix(role="observer")``) and runs beside it.

Every error this client raises at run time is a ``PellixError``: the
program's error answers, with a subclass per code, and the client's own
errors (``ClientTimeout``, ``CannotConnect``, ``ConnectionClosed``,
``ProtocolError``). A call refused before anything is sent (an unknown role,
a request over 64 KiB) raises ``ValueError``: that is a mistake in the
script, not something that happens to it.

A ``Pellix`` object is not thread-safe: use it from one thread.
"""

from __future__ import annotations

import collections
import json
import socket
import time
from typing import Any, Deque, Dict, Iterator, List, Optional

__all__ = [
    "Pellix",
    "PellixError",
    "ParseError",
    "InvalidRequest",
    "MethodNotFound",
    "InvalidParams",
    "NoSuchDevice",
    "LibraryRefused",
    "LibraryNotInitialised",
    "ListOpen",
    "WaitTimedOut",
    "DeviceLeft",
    "AnotherClient",
    "NotHello",
    "ControlDisabled",
    "DemandFromInput",
    "LimitIsOperators",
    "NotController",
    "ClientError",
    "ClientTimeout",
    "CannotConnect",
    "ConnectionClosed",
    "ProtocolError",
    "DEFAULT_PORT",
    "PROTOCOL",
    "ROLES",
    "EVENT_TYPES",
]

DEFAULT_PORT = 5757
PROTOCOL = 1
ROLES = ("controller", "observer")
EVENT_TYPES = ("device", "report", "warning", "sent", "status", "client")

# The server skips longer lines with an error; refusing them here says which
# call was at fault.
MAX_LINE_BYTES = 65536

# A JSON object as json.loads gives it: a state, an event, a result.
Message = Dict[str, Any]


class PellixError(Exception):
    """Base of every error this client raises at run time.

    For an error answer of the program, ``code`` is the JSON-RPC error code,
    ``message`` its text and ``data`` its details (a dict, or None). Each
    documented code has a subclass, so ``except pellix.InvalidParams``
    catches only that one. The client's own errors (``ClientError``) have
    ``code`` and ``data`` None.
    """

    code: Optional[int] = None

    def __init__(self, code: Optional[int], message: str, data: Any = None) -> None:
        super().__init__(code, message, data)
        self.code = code
        self.message = message
        self.data = data

    def __str__(self) -> str:
        if self.code is None:
            return self.message
        text = "{} ({})".format(self.message, self.code)
        if self.data is not None:
            text += " " + json.dumps(self.data, ensure_ascii=False)
        return text

    @staticmethod
    def from_error(error: Any) -> PellixError:
        """Build the matching exception from a JSON-RPC ``error`` object."""
        if not isinstance(error, dict):
            return ProtocolError("error is not an object: {!r}".format(error))
        code = error.get("code")
        cls = _ERRORS_BY_CODE.get(code, PellixError)
        return cls(code, str(error.get("message", "")), error.get("data"))


class ParseError(PellixError):
    """-32700: the line sent was not JSON."""

    code = -32700


class InvalidRequest(PellixError):
    """-32600: not a valid request (or a line over 64 KiB, or a second
    ``hello``)."""

    code = -32600


class MethodNotFound(PellixError):
    """-32601: no such method."""

    code = -32601


class InvalidParams(PellixError):
    """-32602: a field out of range, off its grid, unknown or of the wrong
    type; ``data`` names the ``field`` and its ``range``."""

    code = -32602


class NoSuchDevice(PellixError):
    """-32001: no device of that ID; ``data["device"]``."""

    code = -32001


class LibraryRefused(PellixError):
    """-32002: the device library refused the update; ``data["code"]`` is
    its result code."""

    code = -32002


class LibraryNotInitialised(PellixError):
    """-32003: the device library is not initialised."""

    code = -32003


class ListOpen(PellixError):
    """-32004: the operator holds that list open; ``data["field"]``."""

    code = -32004


class WaitTimedOut(PellixError):
    """-32005: a wait found no confirmation within 5 s; ``data["state"]`` is
    what the panel showed then."""

    code = -32005


class DeviceLeft(PellixError):
    """-32006: the device left while the request waited."""

    code = -32006


class AnotherClient(PellixError):
    """-32007: another controller is connected (for an observer: 8
    observers are); the program closed this connection. A controller that
    closes within 200 ms of this hello makes room for it."""

    code = -32007


class NotHello(PellixError):
    """-32008: the first line was not a valid ``hello``; the program closed
    the connection."""

    code = -32008


class ControlDisabled(PellixError):
    """-32009: the control is disabled on the panel (Zero with the Internal
    source); ``data["field"]``."""

    code = -32009


class DemandFromInput(PellixError):
    """-32010: a ``set`` of ``demand`` while the External source gives the
    demand (chosen in the same request, or selected or reported on the
    panel); nothing changed. A ``set`` that chooses ``source="Internal"``
    may carry the demand. ``data["field"]``."""

    code = -32010


class LimitIsOperators(PellixError):
    """-32011: the request would raise the device's limit or set a demand
    above it; nothing changed. The limit is the operator's: a script may
    lower it, never raise it, unless the program was started with
    ``--remote-may-raise-limit``. ``data["field"]`` ("demand" or "limit")
    and ``data["limit"]``, the present limit in mA."""

    code = -32011


class NotController(PellixError):
    """-32012: this connection said hello as an observer, which may look
    (``devices``, ``state``, events) but not change: ``set``, ``limit``,
    ``trigger`` and ``zero`` are the controller's."""

    code = -32012


_ERRORS_BY_CODE = {
    cls.code: cls
    for cls in (
        ParseError,
        InvalidRequest,
        MethodNotFound,
        InvalidParams,
        NoSuchDevice,
        LibraryRefused,
        LibraryNotInitialised,
        ListOpen,
        WaitTimedOut,
        DeviceLeft,
        AnotherClient,
        NotHello,
        ControlDisabled,
        DemandFromInput,
        LimitIsOperators,
        NotController,
    )
}


class ClientError(PellixError):
    """An error of this client itself rather than an answer of the program;
    ``code`` and ``data`` are None."""

    def __init__(self, message: str) -> None:
        super().__init__(None, message)
        # A copy or a pickle rebuilds the error from its args.
        self.args = (message,)


class ClientTimeout(ClientError, TimeoutError):
    """Nothing came in time: no answer within the client's ``timeout``, or
    no matching event within ``wait_event``'s. Also a ``TimeoutError``. Not
    the program's own -32005, ``WaitTimedOut``."""


class CannotConnect(ClientError, ConnectionError):
    """Nothing took the connection: no program listening on that port (is
    it running with ``--remote``?), or none within ``connect_timeout``. Also
    a ``ConnectionError`` with the socket error's ``errno``; that error is
    its ``__cause__``."""


class ConnectionClosed(ClientError, ConnectionError):
    """The connection is closed: by the program, by ``close()``, or broken
    while sending. Also a ``ConnectionError``."""


class ProtocolError(ClientError):
    """The program sent something this client cannot read."""


class Pellix:
    """One connection to the program's remote control.

    Connects to ``host:port``, says ``hello`` with the ``client`` name (1 to
    64 characters, shown in the program's status bar) and keeps the
    program's answer in ``server`` (program, version, protocol, library,
    simulator).

    ``role`` is "controller" (the default: the one connection that may
    change devices) or "observer" (one of up to 8 beside it, which may call
    ``devices``, ``state``, ``subscribe`` and ``unsubscribe``; a change
    raises ``NotController``). While a controller is connected, another
    controller's hello raises ``AnotherClient``.

    ``timeout`` bounds the wait for each answer in seconds (None: no bound);
    the program itself ends a waiting request after 5 s, so the default
    leaves room for a busy machine. A request that times out here raises
    ``ClientTimeout``; its late answer is dropped when it arrives.

    Event notifications that arrive while a request waits for its answer are
    queued and come out of ``events()`` / ``wait_event()`` in order.
    """

    def __init__(self, port: int = DEFAULT_PORT, host: str = "127.0.0.1", client: str = "python",
                 timeout: Optional[float] = 30.0, connect_timeout: Optional[float] = 10.0, *,
                 role: str = "controller") -> None:
        if role not in ROLES:
            raise ValueError("role is one of {}, not {!r}".format(", ".join(ROLES), role))
        self.timeout = timeout
        self.role = role
        self.server: Optional[Message] = None
        self._next_id = 1
        self._buffer = bytearray()
        self._closed_by_peer = False
        self._events: Deque[Message] = collections.deque()
        try:
            self._sock: Optional[socket.socket] = socket.create_connection(
                (host, port), timeout=connect_timeout)
        except OSError as error:
            failure = CannotConnect("cannot connect to {}:{} (is the program running with --remote?): {}".format(
                host, port, error))
            failure.errno = error.errno
            raise failure from error
        hello: Message = {"protocol": PROTOCOL, "client": client}
        # A controller's hello stays as programs before observers take it.
        if role != "controller":
            hello["role"] = role
        try:
            self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.server = self._request("hello", hello, send_may_fail=True)
        except BaseException:
            self._sock.close()
            raise

    # -- connection -------------------------------------------------------

    def close(self) -> None:
        """Close the connection. Safe to call more than once.

        Waits briefly for the program to close its end, so that a client
        connecting right after this one is not taken for a second one.
        """
        sock, self._sock = self._sock, None
        if sock is None:
            return
        try:
            if not self._closed_by_peer:
                sock.shutdown(socket.SHUT_WR)
                sock.settimeout(2.0)
                while sock.recv(65536):
                    pass
        except OSError:
            pass
        finally:
            sock.close()

    def __enter__(self) -> Pellix:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once ``close()`` was called."""
        return self._sock is None

    # -- methods ----------------------------------------------------------
    # The answers to set, limit, trigger and zero are the state with one
    # more member, "change": the change's number, which the "sent" event of
    # each settings record that carried it lists in "changes".

    def devices(self) -> List[Message]:
        """The connected devices in panel order: a list of
        ``{"device": ID, "version": TEXT}``."""
        return self._request("devices")["devices"]

    def state(self, device: int) -> Message:
        """Everything the panel of ``device`` shows, as a dict (demand,
        limit, width, recovery, dwell, mode, polarity, source, output, beep,
        counters)."""
        return self._request("state", {"device": device})

    def set(self, device: int, wait: bool = False, **fields: Any) -> Message:
        """Change settings of ``device`` as one operator change.

        ``fields`` is any subset of demand, width, recovery, dwell, mode,
        polarity, source, output, beep. One bad field refuses the whole
        request (``InvalidParams``) and nothing changes; so does a demand
        above the limit (``LimitIsOperators``) or while the External source
        gives it (``DemandFromInput``). With ``wait`` the answer comes once
        the device reports the new values. Returns the state after the
        change, with its number in ``change``.
        """
        params: Message = {"device": device}
        params.update(fields)
        params["wait"] = bool(wait)
        return self._request("set", params)

    def limit(self, device: int, action: str, wait: bool = False) -> Message:
        """The Limit button: ``action`` "set" takes the present demand as the
        limit, "reset" puts it back to full scale. Returns the state, with
        the change's number in ``change``.

        A script may only lower the limit (``LimitIsOperators`` otherwise),
        unless the program was started with ``--remote-may-raise-limit``: to
        set one, ``set`` the demand to the ceiling, then
        ``limit(device, "set")``."""
        return self._request("limit", {"device": device, "action": action, "wait": bool(wait)})

    def trigger(self, device: int, wait: bool = False) -> Message:
        """One trigger, in the next settings block. With ``wait`` the answer
        comes once the update that carried it has completed, so the
        returned counters include its pulse. Returns the state, with the
        change's number in ``change``."""
        return self._request("trigger", {"device": device, "wait": bool(wait)})

    def zero(self, device: int, wait: bool = False) -> Message:
        """The Zero button (External source only, else ``ControlDisabled``).
        Returns the state, with the change's number in ``change``."""
        return self._request("zero", {"device": device, "wait": bool(wait)})

    def subscribe(self, *types: str) -> List[str]:
        """Turn on notifications for the event ``types`` (all when none is
        given). Returns the list of types now subscribed."""
        return self._request("subscribe", {"events": list(types)} if types else {})["events"]

    def unsubscribe(self, *types: str) -> List[str]:
        """Turn off notifications for the event ``types`` (all when none is
        given). Returns the list of types still subscribed."""
        return self._request("unsubscribe", {"events": list(types)} if types else {})["events"]

    def call(self, method: str, params: Optional[Message] = None) -> Any:
        """Send any request and return its ``result`` (raises
        ``PellixError`` for an error answer)."""
        return self._request(method, params)

    def notify(self, method: str, params: Optional[Message] = None) -> None:
        """Send a request without an id: the program carries it out and
        never answers, not even with an error."""
        message: Message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self._send(self._encode(message))

    # -- events -----------------------------------------------------------

    def events(self, timeout: Optional[float] = None) -> Iterator[Message]:
        """Iterate over event notifications: the queued ones first, then
        those that arrive. Each is the event's dict (``type``, ``t``,
        ``utc`` and its members).

        The iteration ends once ``timeout`` seconds have passed since the
        call (None: it goes on until the connection closes, which raises
        ``ConnectionClosed``). ``timeout=0`` takes what has already arrived.
        """
        return self._iterate_events(self._deadline(timeout))

    def _iterate_events(self, deadline: Optional[float]) -> Iterator[Message]:
        while True:
            if self._events:
                yield self._events.popleft()
                continue
            try:
                message = self._read_message(deadline)
            except ClientTimeout:
                return
            self._take_unsolicited(message)

    def wait_event(self, type: Optional[str] = None, timeout: Optional[float] = 10.0,
                   **members: Any) -> Message:
        """Return the first event of ``type`` (any type when None) whose
        members equal ``members``, waiting up to ``timeout`` seconds.

        Events that do not match stay queued in order for ``events()``.
        Raises ``ClientTimeout`` when none comes.
        """

        def matches(event: Message) -> bool:
            if type is not None and event.get("type") != type:
                return False
            return all(key in event and event[key] == value for key, value in members.items())

        for index, event in enumerate(self._events):
            if matches(event):
                del self._events[index]
                return event
        deadline = self._deadline(timeout)
        while True:
            try:
                message = self._read_message(deadline)
            except ClientTimeout:
                raise ClientTimeout("no {} event{} within {} s".format(
                    type or "matching", " with " + repr(members) if members else "", timeout)) from None
            before = len(self._events)
            self._take_unsolicited(message)
            if len(self._events) > before and matches(self._events[-1]):
                return self._events.pop()

    def clear_events(self) -> int:
        """Drop the queued events; returns how many there were."""
        count = len(self._events)
        self._events.clear()
        return count

    # -- the wire ---------------------------------------------------------

    def _request(self, method: str, params: Optional[Message] = None, send_may_fail: bool = False) -> Any:
        request_id = self._next_id
        message: Message = {"jsonrpc": "2.0", "id": request_id, "method": method}
        if params is not None:
            message["params"] = params
        data = self._encode(message)
        self._next_id += 1
        try:
            self._send(data)
        except ConnectionClosed:
            # A program that refuses the connection (-32007) may already
            # have closed it: its error line is still there to read.
            if not send_may_fail or self._sock is None:
                raise
        deadline = self._deadline(self.timeout)
        while True:
            try:
                message = self._read_message(deadline)
            except ClientTimeout:
                raise ClientTimeout("no answer to {} within {} s".format(method, self.timeout)) from None
            if "id" not in message:
                self._take_unsolicited(message)
                continue
            answer_id = message.get("id")
            if answer_id is None and "error" in message:
                # The program could not tell which request it answers
                # (a refused connection, an unreadable line): it is ours.
                raise PellixError.from_error(message["error"])
            if answer_id != request_id:
                # The late answer to a request that timed out here.
                continue
            if "error" in message:
                raise PellixError.from_error(message["error"])
            if "result" not in message:
                raise ProtocolError("answer without result or error: {!r}".format(message))
            return message["result"]

    def _send(self, data: bytes) -> None:
        if self._sock is None:
            raise ConnectionClosed("the connection is closed")
        try:
            self._sock.sendall(data)
        except OSError as error:
            raise ConnectionClosed("the connection broke: {}".format(error)) from error

    @staticmethod
    def _encode(message: Message) -> bytes:
        line = json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        if len(line) > MAX_LINE_BYTES:
            raise ValueError("request of {} bytes; the program takes at most {}".format(
                len(line), MAX_LINE_BYTES))
        return line + b"\n"

    def _take_unsolicited(self, message: Message) -> None:
        if "id" not in message:
            if message.get("method") == "event" and isinstance(message.get("params"), dict):
                self._events.append(message["params"])
            # Other notifications are not part of protocol 1: ignored.
            return
        if message.get("id") is None and "error" in message:
            raise PellixError.from_error(message["error"])
        # Otherwise the late answer to a request that timed out here.

    @staticmethod
    def _deadline(timeout: Optional[float]) -> Optional[float]:
        return None if timeout is None else time.monotonic() + timeout

    def _read_message(self, deadline: Optional[float]) -> Message:
        """The next JSON object from the program; ClientTimeout at the
        deadline, ConnectionClosed at the end of the stream."""
        while True:
            newline = self._buffer.find(b"\n")
            if newline >= 0:
                line = bytes(self._buffer[:newline])
                del self._buffer[:newline + 1]
                if line.endswith(b"\r"):
                    line = line[:-1]
                if not line.strip():
                    continue
                try:
                    message = json.loads(line.decode("utf-8"))
                except ValueError as error:
                    raise ProtocolError("unreadable line from the program: {!r}".format(line)) from error
                if not isinstance(message, dict):
                    raise ProtocolError("line is not a JSON object: {!r}".format(line))
                return message
            if self._closed_by_peer:
                raise ConnectionClosed("the program closed the connection")
            if self._sock is None:
                raise ConnectionClosed("the connection is closed")
            self._receive(self._sock, deadline)

    def _receive(self, sock: socket.socket, deadline: Optional[float]) -> None:
        if deadline is None:
            sock.settimeout(None)
        else:
            remaining = deadline - time.monotonic()
            # settimeout(0) would make the socket non-blocking; a tiny wait
            # still picks up what has arrived.
            sock.settimeout(max(remaining, 0.001))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            raise ClientTimeout("timed out") from None
        except OSError:
            # Reset or aborted: the stream ends as a close would end it.
            chunk = b""
        if not chunk:
            self._closed_by_peer = True
            # A partial last line is all a closed stream leaves: drop it.
            self._buffer.clear()
            return
        self._buffer += chunk
