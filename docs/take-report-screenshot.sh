#!/usr/bin/env bash
# The session report of a real session, for docs/screenshots/: the program on
# the simulator under scenarios/ooc-high-load.scn (a 20 kOhm load, a 2 Hz
# train, the output switched on at the instrument at 3 s), recorded, and the
# staircase example run against it; then record_report.py on the record.
#   docs/take-report-screenshot.sh [BUILD]   (default: build)
# Headless (QT_QPA_PLATFORM=offscreen); needs python3-matplotlib.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
out=$PWD/docs/screenshots
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

QT_QPA_PLATFORM=offscreen PXV57_SIM_SCENARIO=simulator/scenarios/ooc-high-load.scn \
    PXV57_SIM_SOCKET="$work/sim.sock" "$build/app/pellix-control-panel" \
    --remote="$port" --record="$work/session.jsonl" >"$work/program.txt" 2>&1 &
pid=$!
# The train fires out of compliance once the output is on, from 3 s.
sleep 6
# 60 ms a round trip instead of 5: the staircase's steps lie apart on the
# time line, as a subject's answers would set them.
"$build/simulator/v57sim" -s "$work/sim.sock" delay 60 >/dev/null
python3 clients/python/examples/staircase.py --port "$port" --auto --threshold 6.5 \
    --start 2 --step 2 --max 12 --trials 16
sleep 1
kill $pid
wait $pid || true
pid=
/usr/bin/python3 clients/python/record_report.py "$work/session.jsonl" -o "$work/report.png"
cp "$work/report.png" "$out/session-report-1x.png"
cp "$work/report-2.png" "$out/session-report-device-1x.png"
echo "$out/session-report-1x.png $out/session-report-device-1x.png"
