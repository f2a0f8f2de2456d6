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
#     nothing installed; so is a folder holding a V57API.dll that is no DLL;
#   - the uninstaller leaves the folder empty.
# With --across, each package silently over the other's installation, as a
# lab moving to the other architecture would: over our simulator alone, the
# new package's program starts on its own simulator, the old folder gone;
# over the test double of the old architecture, kept as a vendor's library,
# the installer stops with exit code 2 and its message in the log, and
# changes nothing; with /LIBRARY= naming the new architecture's double, it
# goes on.
#
#   packaging/windows/check-installed.sh BUILD_DIR ARCH [SCREENSHOT_DIR]
#   packaging/windows/check-installed.sh --across X64_BUILD_DIR X86_BUILD_DIR
# Needs WINEPREFIX set up (./dev windows does), xvfb-run, xdotool, imagemagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pellix Control Panel'
export WINEDEBUG=${WINEDEBUG:--all}

fail() { echo "check-installed ($arch): $*" >&2; exit 1; }
v57sim() { wine "$folder/v57sim.exe" -s "$pipe" "$@" 2>/dev/null | tr -d '\r'; }
value_of() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

# use_package ARCH: the build, installer and folder the helpers below use.
use_package() {
    arch=$1
    build=${builds[$arch]}
    installer=$(ls "$build"/pellix-control-panel-*-win*.exe)
    folder_windows="C:\\Pellix-$arch"
    folder=$WINEPREFIX/drive_c/Pellix-$arch
    pipe=pellix-check-$arch-$$
    program="$folder/pellix-control-panel.exe"
}

# install [OPTION...]: the installer, silently, into the package's folder.
install() {
    local status=0
    timeout 300 wine "$installer" /S "$@" "/D=$folder_windows" || status=$?
    wineserver -w
    return $status
}

# fresh_start FOLDER...: a fresh Wine session on this display, none of the
# folders and no installation registered. A check stopped part-way leaves an
# installation registered; the installer would offer to remove it first and,
# finding its folder gone, stop on a message box that silent mode does not
# answer.
fresh_start() {
    wineserver -k 2>/dev/null || true
    rm -rf "$@"
    wine reg delete "$uninstall_key" /reg:32 /f >/dev/null 2>&1 || true
}

# check_package: one package, installed, used, reinstalled and uninstalled.
check_package() {
    fresh_start "$folder"
    install || fail "the installer did not finish"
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
    install "/LIBRARY=$(double_of "$arch")" || fail "the install with /LIBRARY= failed"
    cmp -s "$build/bin-double/V57API.dll" "$folder/V57API.dll" || fail "/LIBRARY= did not install the double"
    [ "$(bound_simulator)" = "null" ] || fail "the double was not the library bound"
    install || fail "the upgrade failed"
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

    # So is a plain install into a folder whose V57API.dll cannot be kept,
    # here no DLL at all: the file stays as it was.
    mkdir -p "$other_folder"
    echo "not a DLL" > "$other_folder/V57API.dll"
    status=0
    timeout 300 wine "$installer" /S "/D=C:\\Pellix-$arch-refused" || status=$?
    wineserver -w
    [ "$status" = 2 ] || fail "a folder's V57API.dll that is no DLL did not stop the installer (exit $status)"
    [[ $(tail -1 "$log") == *"Pellix-$arch-refused\V57API.dll is not a Windows DLL."* ]] \
        || fail "the stop is not the log's last line: $(tail -1 "$log")"
    [ "$(ls "$other_folder")" = V57API.dll ] && [ "$(cat "$other_folder/V57API.dll")" = "not a DLL" ] \
        || fail "a stopped install changed $other_folder: $(ls "$other_folder")"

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

# start_program: the installed program, started on the simulator's pipe
# ($started), and its main window once shown ($window).
start_program() {
    PXV57_SIM_SOCKET=$pipe wine "$program" >/dev/null 2>&1 &
    started=$!
    window=$(timeout 60 xdotool search --sync --name '^Pellix Control Panel$' | head -1) || true
    [ -n "$window" ] || fail "the program showed no window"
}

stop_program() {
    wineserver -k 2>/dev/null || true
    wait $started 2>/dev/null || true
}

# wait_for_simulator: the simulator's two stimulators answer on the pipe.
wait_for_simulator() {
    local devices=""
    for k in $(seq 1 60); do
        devices=$(v57sim devices || true)
        [ "$devices" = "devices 0x00A1B201 0x00A1B214" ] && return
        sleep 1
    done
    fail "no simulator answers: '$devices'"
}

# run_at_dpi DPI SCALE: starts the installed program at Windows' DPI setting,
# waits for its devices, screenshots it, clicks an arrow, closes it.
run_at_dpi() {
    local dpi=$1 scale=$2 started window
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wineserver -w
    start_program
    wait_for_simulator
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
    stop_program
}

# machine_of DLL: its PE header's machine, 014c (x86) or 8664 (x64).
machine_of() {
    local header
    header=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    od -An -t x2 -j $((header + 4)) -N 2 "$1" | tr -d ' '
}

# registered: the installation's uninstaller, as registered.
registered() {
    wine reg query "$uninstall_key" /v UninstallString /reg:32 2>/dev/null | tr -d '\r' | grep UninstallString
}

# snapshot: every file of both packages' folders, and the registration.
snapshot() {
    (cd "$WINEPREFIX/drive_c" && find Pellix-x64 Pellix-x86 -type f -exec sha1sum {} + 2>/dev/null | sort)
    registered
}

# replaces OLD NEW simulator|double [OPTION...]: NEW's installer, silently
# over OLD's installation, replaces it: OLD's folder gone, NEW's registered,
# a V57API.dll of NEW's architecture beside it, and the program starts and
# shows its window, on our simulator (which answers) or on NEW's double.
replaces() {
    local old=$1 new=$2 library=$3 started window
    shift 3
    use_package "$new"
    install "$@" || fail "over the $old installation, the installer failed"
    [ ! -e "$WINEPREFIX/drive_c/Pellix-$old" ] || fail "the $old installation left $(ls "$WINEPREFIX/drive_c/Pellix-$old")"
    registered | grep -q "Pellix-$new.Uninstall.exe" || fail "the $new installation is not the one registered"
    [ "$(machine_of "$folder/V57API.dll")" = "${machine[$new]}" ] \
        || fail "over $old, V57API.dll is for machine $(machine_of "$folder/V57API.dll")"
    start_program
    case $library in
    simulator) wait_for_simulator ;;
    double) cmp -s "$build/bin-double/V57API.dll" "$folder/V57API.dll" || fail "over $old, V57API.dll is not the double" ;;
    esac
    stop_program
    echo "check-installed ($new over $old): replaced it; the program starts on the $new $library${*:+, with $*}"
}

# stops_over OLD NEW: NEW's installer, silently over OLD's installation, which
# holds OLD's double as a vendor's library, stops with exit code 2 and says
# why in the log, changing nothing.
stops_over() {
    local old=$1 new=$2 before status=0 said
    before=$(snapshot)
    use_package "$new"
    install || status=$?
    [ "$status" = 2 ] || fail "over the $old double, the installer did not stop (exit $status)"
    said=$(tail -1 "$log" | tr -d '\r')
    [[ $said == *"Pellix-$old\V57API.dll is a ${bits[$old]}-bit DLL, and this installer is for a ${bits[$new]}-bit one. Install pellix-control-panel-"*"-win${bits[$old]}.exe to use it."* ]] \
        || fail "over the $old double, the log says: $said"
    [ "$(snapshot)" = "$before" ] || fail "a stopped installation changed the files or the registration"
    echo "check-installed ($new over $old): stopped, nothing changed: $said"
}

# across: each package over the other's installation, on our simulator alone,
# then over the other architecture's double kept as a vendor's library.
across() {
    local -A machine=([x64]=8664 [x86]=014c) bits=([x64]=64 [x86]=32)
    fresh_start "$WINEPREFIX/drive_c/Pellix-x64" "$WINEPREFIX/drive_c/Pellix-x86"
    use_package x64
    install || fail "the installer did not finish"
    replaces x64 x86 simulator
    replaces x86 x64 simulator
    # The x64 installation, upgraded to its double; named with /LIBRARY=,
    # the new architecture's own double goes in all the same.
    install "/LIBRARY=$(double_of x64)" || fail "the install with /LIBRARY= failed"
    stops_over x64 x86
    replaces x64 x86 double "/LIBRARY=$(double_of x86)"
    stops_over x86 x64
    use_package x86
    timeout 300 wine "$folder/Uninstall.exe" /S || fail "the uninstaller did not finish"
    wineserver -w
    echo "check-installed (across): passed"
}

# double_of ARCH: the Windows path of that architecture's test double.
double_of() { winepath -w "${builds[$1]}/bin-double/V57API.dll" 2>/dev/null; }

if [ "$1" = --across ]; then
    declare -A builds=([x64]=$(realpath "$2") [x86]=$(realpath "$3"))
    check=across arch=across shots=""
else
    declare -A builds=([$2]=$(realpath "$1"))
    use_package "$2"
    check=check_package shots=${3:-}
fi
if [ "${CHECK_INSIDE_X:-}" = 1 ]; then
    # Where the installer writes what it did, or why it stopped.
    log=$(winepath -u "$(wine cmd /c 'echo %TEMP%' | tr -d '\r')")/pellix-control-panel-install.log
    $check
else
    [ -n "$shots" ] && mkdir -p "$shots" && shots=$(realpath "$shots") && set -- "$1" "$2" "$shots"
    CHECK_INSIDE_X=1 xvfb-run -a -s "-screen 0 1600x1400x24" "$0" "$@"
fi
