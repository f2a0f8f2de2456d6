"""The README's Python snippet, as a new user runs it: saved to a file and
started from the repository's root, against a program on the default port."""

import os
import re
import socket
import subprocess
import sys

import pytest

import pellix
from conftest import REPO


def readme_snippet():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    section = re.search(r"^## Driving it from an experiment script\n(.*?)^## ", text, re.M | re.S).group(1)
    (snippet,) = re.findall(r"^```python\n(.*?)^```", section, re.M | re.S)
    return snippet


def default_port_taken():
    with socket.socket() as probe:
        # As the program binds: a listener refuses it, a closed
        # connection's leftovers do not.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", pellix.DEFAULT_PORT))
        except OSError:
            return True
    return False


# Both end with the output disabled: the operator's lower limit refuses the
# snippet's ceiling, and with the output on before it, only its finally
# turns it off.
@pytest.mark.parametrize("operators_limit, limit, failure", [
    (None, 20.0, None),
    (5.0, 5.0, "LimitIsOperators"),
], ids=["as written", "refused on the way"])
def test_readme_python_snippet(start_program, tmp_path, operators_limit, limit, failure):
    if default_port_taken():
        pytest.skip("port {} is taken: the snippet connects there".format(pellix.DEFAULT_PORT))
    program = start_program(port=pellix.DEFAULT_PORT)
    # Lost the port to another program after all: that one is not ours to drive.
    if program.process.poll() is not None:
        pytest.skip("port {} was taken as the program started".format(pellix.DEFAULT_PORT))
    with program.connect("operator") as operator:
        device = operator.devices()[0]["device"]
        if operators_limit is not None:
            operator.set(device, demand=operators_limit, wait=True)
            operator.limit(device, "set", wait=True)
            operator.set(device, output="Enabled", wait=True)
        pulses = operator.state(device)["counters"]["pulses"]

    script = tmp_path / "experiment.py"
    script.write_text(readme_snippet(), encoding="utf-8")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([sys.executable, str(script)], cwd=REPO, env=env, capture_output=True, text=True,
                          timeout=60)

    with program.connect("after") as after:
        state = after.state(device)
    assert (state["output"], state["limit"]) == ("Disabled", limit)
    if failure is None:
        assert done.returncode == 0, done.stderr
        assert state["counters"]["pulses"] == pulses + 1
        assert done.stdout.strip() == str(state["counters"])
    else:
        assert done.returncode == 1 and failure in done.stderr, done.stderr
        assert state["counters"]["pulses"] == pulses
