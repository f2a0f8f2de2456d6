"""Starts the real program with its remote control on the simulator.

PELLIX_PROGRAM is the program's command line (split like a shell would; run
from the repository's root, so relative paths work), by default
build/app/pellix-control-panel. A Windows build under Wine works too, e.g.
PELLIX_PROGRAM="build-windows-x64/wine-run build-windows-x64/bin/pellix-control-panel.exe".
PELLIX_V57SIM is the simulator's control tool (default build/simulator/v57sim);
the tests that need it skip without it, and always for a Windows build (its
control socket is a named pipe).

Records the program writes are checked line by line against
docs/record-schema.json, with Debian's python3-jsonschema.
"""

import functools
import json
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

CLIENT_DIR = Path(__file__).resolve().parents[1]
REPO = CLIENT_DIR.parents[1]
sys.path.insert(0, str(CLIENT_DIR))

import pellix  # noqa: E402

# Under Wine the program takes several seconds to start.
START_TIMEOUT = float(os.environ.get("PELLIX_START_TIMEOUT", "20"))


def program_command():
    given = os.environ.get("PELLIX_PROGRAM")
    if given:
        return shlex.split(given)
    default = REPO / "build" / "app" / "pellix-control-panel"
    if not default.exists():
        pytest.skip("program not built: {} (or set PELLIX_PROGRAM)".format(default))
    return [str(default)]


def is_windows_build(command):
    return any(word.lower().endswith(".exe") for word in command)


def program_path(path, command):
    """A file name as the program sees it: Wine maps the Unix root to Z:."""
    if is_windows_build(command) and os.name != "nt":
        return "Z:" + str(path).replace("/", "\\")
    return str(path)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Program:
    """One running program: `port` (a free one unless given), `record` (a
    path or None), `sim_socket`; `may_raise_limit` lets scripts raise the
    limit."""

    def __init__(self, tmp_dir, record=False, sim_socket=None, may_raise_limit=False, port=None):
        self.command = program_command()
        self.port = port or free_port()
        self.record = tmp_dir / "record.jsonl" if record else None
        self.sim_socket = sim_socket
        self.output = tmp_dir / "program-output.txt"
        arguments = ["--remote={}".format(self.port)]
        if may_raise_limit:
            arguments.append("--remote-may-raise-limit")
        if self.record:
            arguments.append("--record=" + program_path(self.record, self.command))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        # The default devices, and no socket another run might be using.
        env.pop("PXV57_SIM_SCENARIO", None)
        env.pop("PXV57_SIM_SOCKET", None)
        if sim_socket:
            env["PXV57_SIM_SOCKET"] = str(sim_socket)
        self._output_file = open(self.output, "wb")
        # Its own process group: wine-run's children go with it at the end.
        self.process = subprocess.Popen(self.command + arguments, cwd=REPO, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self._output_file,
                                        stderr=subprocess.STDOUT, start_new_session=(os.name != "nt"))
        try:
            self._wait_until_listening()
            self._wait_for_devices(2)
        except BaseException:
            self.stop()
            raise

    def _wait_until_listening(self):
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.process.poll() is not None:
                pytest.fail("the program ended ({}) before listening:\n{}".format(
                    self.process.returncode, self.output_text()))
            try:
                probe = socket.create_connection(("127.0.0.1", self.port), timeout=1)
            except OSError:
                if time.monotonic() > deadline:
                    pytest.fail("the program did not listen on {} within {} s:\n{}".format(
                        self.port, START_TIMEOUT, self.output_text()))
                time.sleep(0.1)
                continue
            # Closing first and waiting for the program's close means the
            # slot is free again before the first test connects.
            with probe:
                probe.shutdown(socket.SHUT_WR)
                probe.settimeout(5)
                try:
                    while probe.recv(4096):
                        pass
                except OSError:
                    pass
            return

    def _wait_for_devices(self, count):
        # The panels come with the library's first reports, after the port opens.
        deadline = time.monotonic() + START_TIMEOUT
        with self.connect("pytest-start") as client:
            client.subscribe("device")
            while len(client.devices()) < count:
                try:
                    client.wait_event("device", change="appeared", timeout=deadline - time.monotonic())
                except TimeoutError:
                    pytest.fail("no {} devices within {} s: {}\n{}".format(
                        count, START_TIMEOUT, client.devices(), self.output_text()))

    def connect(self, client="pytest", **options):
        return pellix.Pellix(self.port, client=client, **options)

    def output_text(self):
        self._output_file.flush()
        return self.output.read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            if os.name == "nt":
                self.process.terminate()
            else:
                os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                if os.name == "nt":
                    self.process.kill()
                else:
                    os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(10)
        self._output_file.close()


@pytest.fixture
def start_program(tmp_path):
    """Starts a program of the test's own (`record=True`, `sim_socket=PATH`,
    `may_raise_limit=True`, `port=N`)."""
    programs = []

    def start(**options):
        program = _start_in(tmp_path / "program-{}".format(len(programs)), **options)
        programs.append(program)
        return program

    yield start
    for program in programs:
        program.stop()


def _start_in(directory, **options):
    directory.mkdir()
    return Program(directory, **options)


@pytest.fixture(scope="session")
def program(tmp_path_factory):
    """The program shared by the tests that leave no trace a later test
    would see (each resets the device it uses). A script cannot raise a
    limit again: a test that lowers one starts a program of its own."""
    running = _start_in(tmp_path_factory.mktemp("program") / "shared")
    yield running
    running.stop()


@pytest.fixture
def client(program):
    with program.connect() as connection:
        yield connection


DEFAULTS = dict(demand=10.0, width=200, recovery=100, dwell=10, mode="Mono-phasic",
                polarity="Positive", source="Internal", output="Disabled", beep=True)


@pytest.fixture
def device(client):
    """The first device, back at the simulator's default settings."""
    first = client.devices()[0]["device"]
    assert client.state(first)["limit"] == 1000.0, "a test lowered the shared program's limit"
    client.set(first, wait=True, **DEFAULTS)
    return first


def v57sim_command():
    """The simulator's control tool, or None."""
    given = os.environ.get("PELLIX_V57SIM")
    if given:
        return shlex.split(given)
    default = REPO / "build" / "simulator" / "v57sim"
    return [str(default)] if default.exists() else None


@pytest.fixture
def v57sim():
    """`(socket_path, run)`: `run("plug", "9")` sends one line to the
    simulator of a program started with `sim_socket=socket_path`."""
    command = v57sim_command()
    if command is None:
        pytest.skip("no simulator control tool (build/simulator/v57sim or PELLIX_V57SIM)")
    if is_windows_build(program_command()):
        pytest.skip("a Windows build's control socket is a named pipe")
    # Unix socket paths are short (108 bytes): not under pytest's tmp_path.
    socket_path = Path(tempfile.gettempdir()) / "pellix-pytest-{}-{}.sock".format(os.getpid(), free_port())

    def run(*words):
        done = subprocess.run(command + ["-s", str(socket_path)] + list(words),
                              capture_output=True, text=True, timeout=20)
        assert done.returncode == 0, "v57sim {}: {}{}".format(" ".join(words), done.stdout, done.stderr)
        return done.stdout.strip()

    yield socket_path, run
    if socket_path.exists():
        socket_path.unlink()


@functools.lru_cache(maxsize=None)
def _record_validator():
    try:
        import jsonschema
    except ImportError:
        pytest.fail("checking records needs python3-jsonschema (apt install python3-jsonschema)")
    schema = json.loads((REPO / "docs" / "record-schema.json").read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema), jsonschema.exceptions.best_match


def assert_record_lines(path):
    """Each line of the file at `path` (the program's record, or the
    recorder's events) is a header or an event as docs/record-schema.json
    describes it; returns them parsed."""
    validator, best_match = _record_validator()
    lines = path.read_text(encoding="utf-8").splitlines()
    parsed = []
    for number, line in enumerate(lines, 1):
        value = json.loads(line)
        error = best_match(validator.iter_errors(value))
        assert error is None, "{} line {}: {} at {}\n{}".format(
            path.name, number, error.message, "/".join(map(str, error.absolute_path)), line)
        parsed.append(value)
    return parsed
