#!/usr/bin/env bash
# Installs a Windows build's installer silently under Wine and uses the
# installed program as a lab would, on an X server of its own (Xvfb):
#   - it starts, shows the two simulated stimulators, "API library Initialised.";
#   - a real mouse click on a duration arrow changes what the simulated
#     device reports (read back with the installed v57sim.exe);
#   - a plain install binds the simulator, which hello reports (the marker);
#   - started with --remote, the Python staircase example drives it;
#   - screenshots at scale 1 and 2 (Windows' own 96 and 192 dpi);
#   - reinstalled with /LIBRARY= naming the scripted test double's DLL, the
#     double is the one bound (no simulator); an upgrade keeps it;
#   - a DLL of the other architecture is refused, in the log too, and
#     nothing installed;
#   - the uninstaller leaves the folder empty.
#
#   packaging/windows/check-installed.sh BUILD_DIR ARCH [SCREENSHOT_DIR]
# Needs WINEPREFIX set up (./dev windows does), xvfb-run, xdotool, imagemagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1") arch=$2 shots=${3:-}
installer=$(ls "$build"/pellix-control-panel-*-win*.exe)
folder_windows="C:\\Pellix-$arch"
folder=$WINEPREFIX/drive_c/Pellix-$arch
pipe=pellix-check-$arch-$$
program="$folder/pellix-control-panel.exe"
export WINEDEBUG=${WINEDEBUG:--all}

fail() { echo "check-installed ($arch): $*" >&2; exit 1; }
v57sim() { wine "$folder/v57sim.exe" -s "$pipe" "$@" 2>/dev/null | tr -d '\r'; }
value_of() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

inside_x() {
    # A fresh Wine session on this display.
    wineserver -k 2>/dev/null || true
    # Where the installer writes what it did, or why it stopped.
    log=$(winepath -u "$(wine cmd /c 'echo %TEMP%' | tr -d '\r')")/pellix-control-panel-install.log
    rm -rf "$folder"
    # A check stopped part-way leaves an installation registered; the
    # installer would offer to remove it first and, finding its folder gone,
    # stop on a message box that silent mode does not answer.
    wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellix Control Panel' \
        /reg:32 /f >/dev/null 2>&1 || true
    timeout 300 wine "$installer" /S "/D=$folder_windows" || fail "the installer did not finish"
    wineserver -w
    for file in pellix-control-panel.exe V57API.dll v57sim.exe Qt6Core.dll Qt6Network.dll README.txt \
                platforms/qwindows.dll styles/qwindowsvistastyle.dll clients/python/pellix.py \
                clients/matlab/PellixClient.m docs/remote-control.md Uninstall.exe; do
        [ -f "$folder/$file" ] || fail "the installer left out $file"
    done
    local menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Pellix Control Panel"
    [ -f "$menu/Pellix Control Panel.lnk" ] || fail "no Start-menu entry"
    [ -f "$menu/Pellix Control Panel (remote control).lnk" ] || fail "no Start-menu entry with remote control"

    [ "$(bound_simulator)" = "Pellix stimulator simulator" ] || fail "a plain install did not bind the simulator"
    run_at_dpi 96 1
    run_at_dpi 192 2
    remote_staircase

    # The test double chosen on the command line is the library installed and
    # bound, and an upgrade (no choice) keeps it.
    local double
    double=$(winepath -w "$build/bin-double/V57API.dll" 2>/dev/null)
    timeout 300 wine "$installer" /S "/LIBRARY=$double" "/D=$folder_windows" || fail "the install with /LIBRARY= failed"
    wineserver -w
    cmp -s "$build/bin-double/V57API.dll" "$folder/V57API.dll" || fail "/LIBRARY= did not install the double"
    [ "$(bound_simulator)" = "null" ] || fail "the double was not the library bound"
    timeout 300 wine "$installer" /S "/D=$folder_windows" || fail "the upgrade failed"
    wineserver -w
    cmp -s "$build/bin-double/V57API.dll" "$folder/V57API.dll" || fail "an upgrade put the simulator over the double"
    echo "check-installed ($arch): /LIBRARY= installed the double, bound with no marker; an upgrade kept it"

    # A DLL of the other architecture is refused before anything is installed,
    # saying so in the log. Wine's own is copied out of the system folders,
    # where a 32-bit program, as both installers are, sees its own
    # architecture's.
    local other_folder=$WINEPREFIX/drive_c/Pellix-$arch-refused wrong=$build/other-architecture.dll status=0
    case $arch in
    x64) cp "$WINEPREFIX/drive_c/windows/syswow64/version.dll" "$wrong" ;;
    x86) cp "$WINEPREFIX/drive_c/windows/system32/version.dll" "$wrong" ;;
    esac
    rm -rf "$other_folder"
    timeout 300 wine "$installer" /S "/LIBRARY=$(winepath -w "$wrong")" "/D=C:\\Pellix-$arch-refused" || status=$?
    wineserver -w
    [ "$status" = 2 ] || fail "a DLL of the other architecture was not refused (exit $status)"
    [[ $(tail -1 "$log") == *"other-architecture.dll is a "*"-bit DLL, and this installer is for a "*"-bit one."* ]] \
        || fail "the refusal is not the log's last line: $(tail -1 "$log")"
    [ ! -e "$other_folder/pellix-control-panel.exe" ] || fail "a refused install left files"
    [ "$(cmp -s "$build/bin-double/V57API.dll" "$folder/V57API.dll" && echo same)" = same ] \
        || fail "a refused install changed the installed library"

    # The library in the folder is the one the loader binds.
    WINEDEBUG=+loaddll timeout 20 wine "$program" > "$build/loaddll.log" 2>&1 &
    local started=$!
    sleep 8
    wineserver -k 2>/dev/null || true
    wait $started 2>/dev/null || true
    grep -qi "Loaded L\"C:\\\\\\\\Pellix-$arch\\\\\\\\V57API.dll\".*native" "$build/loaddll.log" \
        || fail "the program did not bind the V57API.dll in its folder"
    cmp -s "$build/bin-double/V57API.dll" "$folder/V57API.dll" || fail "the double was replaced"

    timeout 300 wine "$folder/Uninstall.exe" /S || fail "the uninstaller did not finish"
    wineserver -w
    for k in $(seq 1 20); do [ -e "$folder/pellix-control-panel.exe" ] || break; sleep 1; done
    [ ! -e "$folder/pellix-control-panel.exe" ] || fail "the uninstaller left the program"
    [ -z "$(ls -A "$folder" 2>/dev/null)" ] || fail "the uninstaller left $(ls -A "$folder" | tr '\n' ' ')"
    echo "check-installed ($arch): passed"
}

# bound_simulator: what the installed program's hello says of its library:
# the simulator's name, or null for any other.
bound_simulator() {
    local port=$((20000 + ($$ + 7) % 20000))
    wine "$program" "--remote=$port" >/dev/null 2>&1 &
    local started=$! answer=""
    for k in $(seq 1 60); do
        answer=$(PYTHONPATH="$here/../../clients/python" python3 -c '
import sys
from pellix import Pellix
with Pellix(port=int(sys.argv[1]), client="check", connect_timeout=1) as stim:
    simulator = stim.server["simulator"]
    print(simulator["name"] if simulator else "null")' "$port" 2>/dev/null) && break
        sleep 1
    done
    wineserver -k 2>/dev/null || true
    wait $started 2>/dev/null || true
    echo "$answer"
}

# remote_staircase: the installed program with remote control, driven by the
# Python staircase example from this machine's side of Wine.
remote_staircase() {
    local port=$((20000 + $$ % 20000))
    wine "$program" "--remote=$port" >/dev/null 2>&1 &
    local started=$!
    local done=1
    for k in $(seq 1 60); do
        if python3 "$here/../../clients/python/examples/staircase.py" --port "$port" --auto \
               --threshold 4 --trials 4 > "$build/remote-staircase.log" 2>&1; then
            done=0
            break
        fi
        sleep 1
    done
    wineserver -k 2>/dev/null || true
    wait $started 2>/dev/null || true
    [ $done -eq 0 ] || fail "the staircase example could not drive the program: $(tail -3 "$build/remote-staircase.log")"
}

# run_at_dpi DPI SCALE: starts the installed program at Windows' DPI setting,
# waits for its devices, screenshots it, clicks an arrow, closes it.
run_at_dpi() {
    local dpi=$1 scale=$2
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wineserver -w
    PXV57_SIM_SOCKET=$pipe wine "$program" >/dev/null 2>&1 &
    local started=$!
    local devices=""
    for k in $(seq 1 60); do
        devices=$(v57sim devices || true)
        [ "$devices" = "devices 0x00A1B201 0x00A1B214" ] && break
        sleep 1
    done
    [ "$devices" = "devices 0x00A1B201 0x00A1B214" ] || fail "no simulator answers: '$devices'"
    local window
    window=$(xdotool search --sync --name '^Pellix Control Panel$' | head -1)
    sleep 3 # the first polls reach the panels
    [ -n "$shots" ] && import -window "$window" "$shots/windows-$arch-${scale}x.png"

    if [ "$scale" = 1 ]; then
        # The first panel's second duration digit, then its up arrow: 10 us more.
        local before after x y
        before=$(v57sim state 0x00A1B201 | value_of width)
        eval "$(xdotool getwindowgeometry --shell "$window")"
        x=$X y=$Y
        xdotool mousemove $((x + 72)) $((y + 256)) click 1
        sleep 1
        xdotool mousemove $((x + 72)) $((y + 231)) click 1
        for k in $(seq 1 20); do
            after=$(v57sim state 0x00A1B201 | value_of width)
            [ "$after" = $((before + 10)) ] && break
            sleep 0.5
        done
        [ "$after" = $((before + 10)) ] || fail "a click on the arrow left the width at $after (was $before)"
        echo "check-installed ($arch): a click on btnWidthInc2 took the device's width from $before to $after us"
    fi
    wineserver -k 2>/dev/null || true
    wait $started 2>/dev/null || true
}

if [ "${CHECK_INSIDE_X:-}" = 1 ]; then
    inside_x
else
    [ -n "$shots" ] && mkdir -p "$shots" && shots=$(realpath "$shots")
    CHECK_INSIDE_X=1 xvfb-run -a -s "-screen 0 1600x1400x24" "$0" "$build" "$arch" "$shots"
fi
