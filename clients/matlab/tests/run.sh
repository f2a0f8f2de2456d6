#!/usr/bin/env bash
# Runs the MATLAB/Octave client's tests under GNU Octave against the real
# program: starts it with --remote on free ports (three times: see below),
# waits until each listens, runs tests/run_tests.m, stops them. Exits
# non-zero when anything fails.
#
#   clients/matlab/tests/run.sh
#   PELLIX_PROGRAM="build-windows-x64/wine-run build-windows-x64/bin/pellix-control-panel.exe" \
#       clients/matlab/tests/run.sh
#
# PELLIX_PROGRAM is split like a shell command line (default: the Linux
# build's program). PELLIX_START_TIMEOUT (seconds, default 60) bounds the
# start-up: Wine is slow. PELLIX_TESTS picks tests, e.g. "session events".
# OCTAVE names the Octave to use.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
if [ -n "${PELLIX_PROGRAM:-}" ]; then
    eval "program=($PELLIX_PROGRAM)"
else
    program=("$repo/build/app/pellix-control-panel")
fi
start_timeout=${PELLIX_START_TIMEOUT:-60}
octave=${OCTAVE:-octave}

command -v "$octave" >/dev/null || { echo "run.sh: no $octave" >&2; exit 2; }
[ -e "${program[0]}" ] || command -v "${program[0]}" >/dev/null ||
    { echo "run.sh: no program ${program[0]} (build it, or set PELLIX_PROGRAM)" >&2; exit 2; }

# A port nothing listens on now; the program refuses to start if it is
# taken in the meantime, which the wait below reports.
free_port() {
    if command -v python3 >/dev/null; then
        python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
    else
        local p
        while :; do
            p=$((20000 + RANDOM % 40000))
            (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
        done
    fi
}

# Listening, seen without connecting: a probe connection would be a client
# the program has to notice leaving before the tests' own may connect.
listening() {
    if command -v ss >/dev/null; then
        [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
    else
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
    fi
}

# kill -0 also finds a process that has ended but is not yet waited for.
alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

work=$(mktemp -d "${TMPDIR:-/tmp}/pellix-matlab-tests.XXXXXX")
# The programs started, in order: their ports and process IDs.
ports=()
pids=()

log_of() {
    echo "$work/program-$1.log"
}

# The program on port $1: the process that listens there. Under Wine that
# is the Windows program, below wine-run, wine and cmd (which end once it
# has ended), and maybe outside their process group.
listener_pids() {
    command -v ss >/dev/null || return 0
    local p
    for p in $(ss -Hltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 | sort -u); do
        ps -o args= -p "$p" 2>/dev/null | grep -qi pellix-control-panel && echo "$p"
    done
}

# Stops the program started as process $1, listening on port $2.
stop_program() {
    local pid=$1 p
    for p in $(listener_pids "$2"); do
        kill -TERM "$p" 2>/dev/null
    done
    for _ in $(seq 100); do
        alive "$pid" || break
        sleep 0.1
    done
    # Still there: the whole process group it was started in.
    if alive "$pid"; then
        kill -TERM -- "-$pid" 2>/dev/null
        for _ in $(seq 50); do
            alive "$pid" || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
}

stop_programs() {
    local k
    for k in "${!pids[@]}"; do
        stop_program "${pids[$k]}" "${ports[$k]}"
    done
    pids=()
}
trap 'stop_programs; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT

# Settings the program saves must not leak into the user's.
export XDG_CONFIG_HOME=$work/config
unset PXV57_SIM_SCENARIO PXV57_SIM_SOCKET

# Starts the program with --remote on a free port and the options given.
start_program() {
    local port
    port=$(free_port)
    while [[ " ${ports[*]} " == *" $port "* ]]; do
        port=$(free_port)
    done
    QT_QPA_PLATFORM=offscreen setsid "${program[@]}" --remote="$port" "$@" >"$(log_of "$port")" 2>&1 </dev/null &
    pids+=("$!")
    ports+=("$port")
    echo "run.sh: ${program[*]} --remote=$port${*:+ $*}"
}

# The one the tests share; one whose limit a test lowers for good (a script
# cannot raise it again); one that lets scripts raise the limit.
start_program
start_program
start_program --remote-may-raise-limit

# They start side by side: waiting for each in turn takes as long as the
# slowest.
waited=0
for k in "${!ports[@]}"; do
    port=${ports[$k]}
    until listening "$port"; do
        if ! alive "${pids[$k]}"; then
            echo "run.sh: the program ended before it listened on $port; its output:" >&2
            cat "$(log_of "$port")" >&2
            exit 1
        fi
        if [ "$waited" -ge $((start_timeout * 10)) ]; then
            echo "run.sh: nothing listens on $port after ${start_timeout} s; the program's output:" >&2
            cat "$(log_of "$port")" >&2
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
done

# Octave 7 ends any session that caught an error with "error: ignoring
# const execution_exception& while preparing to exit", whatever its status.
PELLIX_PORT=${ports[0]} PELLIX_LIMIT_PORT=${ports[1]} PELLIX_RAISE_PORT=${ports[2]} \
    "$octave" --no-gui --no-window-system --quiet --eval "run('$here/run_tests.m')" 2>&1 |
    grep -v --line-buffered '^error: ignoring const execution_exception& while preparing to exit$'
status=${PIPESTATUS[0]}

for k in "${!ports[@]}"; do
    if ! alive "${pids[$k]}"; then
        echo "run.sh: the program on ${ports[$k]} ended during the tests; its output:" >&2
        cat "$(log_of "${ports[$k]}")" >&2
        status=1
    fi
done
exit "$status"
