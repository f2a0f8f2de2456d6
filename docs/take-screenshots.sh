#!/usr/bin/env bash
# Screenshots of the main window on the simulator's two default stimulators,
# in both looks and at the scale factors 1, 1.5 and 2, and of the simulator
# marker with its tooltip at 1 and 2, for docs/screenshots/.
#   docs/take-screenshots.sh [PROGRAM]   (default: build/app/pellix-control-panel)
# Needs xvfb-run (xvfb, xauth), import and convert (imagemagick), xwininfo
# (x11-utils) and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/app/pellix-control-panel}")
out=$PWD/docs/screenshots
for tool in xvfb-run import convert xwininfo xdotool; do
    command -v $tool >/dev/null || { echo "missing $tool: apt-get install xvfb xauth imagemagick x11-utils xdotool" >&2; exit 1; }
done

# shoot LOOK SCALE [program options...]: one window, cropped to its own area
# (there is no window manager, so no frame either).
shoot() {
    local look=$1 scale=$2; shift 2
    local file="$out/main-window-$look-${scale/./_}x.png"
    xvfb-run -a -s "-screen 0 2000x2400x24 -dpi 96" bash -c '
        QT_SCALE_FACTOR='"$scale"' "$0" "$@" & pid=$!
        for _ in $(seq 100); do
            id=$(xwininfo -root -tree | awk "/\"Pellix Control Panel\"/ {print \$1; exit}")
            [ -n "$id" ] && break
            sleep 0.1
        done
        [ -n "$id" ] || { echo "no window appeared" >&2; exit 1; }
        sleep 3   # the session starts and the panels replace the gears
        import -window "$id" "'"$file"'"
        kill $pid' "$program" "$@"
    echo "$file"
}

# marker SCALE: the window with the pointer on the simulator marker (the
# right end of the status bar, before the size grip) and its tooltip, cut
# from the black root window around them.
marker() {
    local scale=$1
    local file="$out/simulator-marker-${scale/./_}x.png"
    xvfb-run -a -s "-screen 0 2000x2400x24 -dpi 96 -br" bash -c '
        scale=$1; shift
        QT_SCALE_FACTOR=$scale "$0" "$@" & pid=$!
        for _ in $(seq 100); do
            id=$(xwininfo -root -tree | awk "/\"Pellix Control Panel\"/ {print \$1; exit}")
            [ -n "$id" ] && break
            sleep 0.1
        done
        [ -n "$id" ] || { echo "no window appeared" >&2; exit 1; }
        sleep 3
        # Qt shows tooltips in the active window only; with no window manager
        # the input focus makes it active.
        xdotool windowfocus "$id"
        sleep 0.5
        eval "$(xdotool getwindowgeometry --shell "$id")"
        xdotool mousemove $(awk -v x=$X -v y=$Y -v w=$WIDTH -v h=$HEIGHT -v s=$scale \
            "BEGIN { printf \"%d %d\", x + w - 45 * s, y + h - 10 * s }")
        sleep 0.3
        xdotool mousemove_relative 1 0
        sleep 2   # the tooltip shows
        import -window root "'"$file"'"
        kill $pid' "$program" "$scale"
    convert "$file" -bordercolor black -border 1 -trim +repage "$file"
    echo "$file"
}

scales=${SCALES:-1 1.5 2}
for scale in $scales; do
    shoot ruby-graphite "$scale"
    shoot default "$scale" -style fusion
done
for scale in ${MARKER_SCALES:-1 2}; do
    marker "$scale"
done
