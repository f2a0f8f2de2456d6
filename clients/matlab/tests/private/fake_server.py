"""A scripted stand-in for the program, for the client's framing tests.

    python3 fake_server.py PORTFILE SCRIPT.json

Listens on a free loopback port, writes the port to PORTFILE, accepts one
connection and plays SCRIPT, a JSON list of steps:

    ["expect", METHOD, TEXT...]
                          read one request; it must call METHOD and its
                          line hold each TEXT as written
    ["send", TEXT]        send TEXT as UTF-8; "$ID" stands for the id of
                          the last request read
    ["bytes", [N, ...]]   send raw bytes (e.g. half of a UTF-8 character)
    ["pause", SECONDS]    so that the client's reads split there
    ["close"]             close the connection

An unexpected request is answered with error 1 naming what was expected,
which fails the client's test with that message.
"""

import json
import os
import socket
import sys
import time


def main():
    port_file, script_file = sys.argv[1], sys.argv[2]
    with open(script_file, encoding="utf-8") as f:
        script = json.load(f)
    os.remove(script_file)
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(20)   # never outlives a test that gave up
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.replace(port_file + ".tmp", port_file)
    conn, _ = server.accept()
    server.close()   # a client's retry is refused at once
    conn.settimeout(20)
    reader = conn.makefile("rb")
    last_id = None
    for step in script:
        kind = step[0]
        if kind == "expect":
            text = reader.readline().decode("utf-8")
            try:
                request = json.loads(text)
            except ValueError:
                request = {}
            if not isinstance(request, dict):
                request = {}
            if (request.get("method") != step[1] or request.get("jsonrpc") != "2.0"
                    or not all(part in text for part in step[2:])):
                complaint = {"jsonrpc": "2.0", "id": request.get("id"), "error": {
                    "code": 1, "message": "fake server: expected %s, got %s" % (step[1:], text.strip())}}
                conn.sendall(json.dumps(complaint).encode("utf-8") + b"\n")
                return 1
            last_id = request.get("id")
        elif kind == "send":
            conn.sendall(step[1].replace("$ID", json.dumps(last_id)).encode("utf-8"))
        elif kind == "bytes":
            # One byte comes from MATLAB's jsonencode as a number, not a list.
            conn.sendall(bytes(step[1] if isinstance(step[1], list) else [step[1]]))
        elif kind == "pause":
            time.sleep(step[1])
        elif kind == "close":
            conn.close()
            return 0
        else:
            raise ValueError("unknown step %r" % (step,))
    # Hold the connection until the client lets go.
    try:
        while reader.readline():
            pass
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
