#!/usr/bin/env python3
"""Record the events of Pellix Control Panel as JSON lines.

Subscribes to every event type (or those of --types) and writes each event
as one JSON line to --out (default: standard output) until Ctrl+C, or for
--duration seconds. The lines are those of the program's own --record, so
record_to_csv.py turns them into CSV. It connects as an observer, which may
look but not change, so it runs beside the script that drives the devices.

    python3 recorder.py --out session.jsonl
    python3 recorder.py --types report warning --duration 60
"""

import argparse
import contextlib
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import pellix  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description="Record the program's events as JSON lines.")
    parser.add_argument("--port", type=int, default=pellix.DEFAULT_PORT)
    parser.add_argument("--out", default="-", help="output file (appended to; - for standard output)")
    parser.add_argument("--duration", type=float, help="stop after this many seconds")
    parser.add_argument("--types", nargs="+", choices=pellix.EVENT_TYPES, help="event types (default: all)")
    args = parser.parse_args(argv)

    with contextlib.ExitStack() as stack:
        if args.out == "-":
            out = sys.stdout
        else:
            out = stack.enter_context(open(args.out, "a", encoding="utf-8", newline="\n"))
        client = stack.enter_context(pellix.Pellix(args.port, client="recorder", role="observer"))
        types = client.subscribe(*(args.types or ()))
        print("recording {} (Ctrl+C to stop)".format(", ".join(types)), file=sys.stderr, flush=True)
        count = 0
        try:
            for event in client.events(timeout=args.duration):
                out.write(json.dumps(event, ensure_ascii=False, separators=(",", ":")) + "\n")
                out.flush()
                count += 1
        except KeyboardInterrupt:
            pass
        except pellix.ConnectionClosed:
            print("the program closed the connection", file=sys.stderr)
            return 1
        finally:
            print("{} events".format(count), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
