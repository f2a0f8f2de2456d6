#!/usr/bin/env python3
"""A threshold staircase over the remote control of Pellix Control Panel.

Each trial sets the demand and waits until the device reports it, triggers
one pulse and waits until it has gone out, then asks whether it was felt:
felt, the demand steps down; not felt, it steps up. The step halves at each
reversal (down to --min-step); the run ends after --reversals reversals or
--trials trials, and the threshold estimate is the mean demand at the
reversals.

By default the answer is typed (y/n). With --auto an imaginary subject feels
every pulse at or above --threshold, so the script runs unattended.

Safety: before the first pulse the script makes --max the device's limit
(it sets the demand to --max, output disabled, and takes it as the limit
with the Limit group's Set); a lower limit the operator set is kept. The
limit stays after the run: only the operator can raise it again. The
staircase never steps above that ceiling: not felt at the ceiling, the run
stops and says so, with no estimate. The output is enabled for the run only
and disabled when it ends, however it ends.

    python3 staircase.py --port 5757 --start 2.0 --step 1.0
    python3 staircase.py --auto --threshold 3.45 --trials 12
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import pellix  # noqa: E402

FULL_SCALE = 1000.0


def ask_stdin(demand):
    """The subject's answer, typed: y or n."""
    while True:
        reply = input("{:.1f} mA: felt it? [y/n] ".format(demand)).strip().lower()
        if reply in ("y", "yes"):
            return True
        if reply in ("n", "no"):
            return False


def threshold_answer(threshold):
    """An answer source that feels every pulse at or above `threshold` mA."""
    return lambda demand: demand >= threshold


def take_ceiling(client, device, maximum):
    """Make `maximum` mA the device's limit, or keep the operator's lower
    one; returns the ceiling in tenths of a mA. Leaves the output disabled
    and the source Internal.

    A script sets a limit by taking the present demand as the limit, so the
    demand goes to the ceiling first, with the output disabled."""
    top = round(maximum * 10)
    limit = round(client.state(device)["limit"] * 10)
    if limit <= top:
        client.set(device, output="Disabled", source="Internal", wait=True)
        return limit
    client.set(device, output="Disabled", source="Internal", demand=top / 10, wait=True)
    client.limit(device, "set", wait=True)
    return top


def run_staircase(client, device, answer, start, step, min_step=0.1, maximum=20.0,
                  trials=30, reversals=8, report=print):
    """Run the staircase on `device`; `answer(demand_mA)` says whether a
    pulse was felt. Returns (trials as (demand, felt) pairs, the demands at
    the reversals, the ceiling in mA when the run stopped there unfelt or
    else None)."""
    # Demands are counted in tenths of a mA, the device's grid: sums of
    # floats such as 0.1 would fall off it.
    tenths = round(start * 10)
    step_tenths = max(1, round(step * 10))
    min_step_tenths = max(1, round(min_step * 10))

    history = []
    reversal_demands = []
    ceiling = None
    try:
        top = take_ceiling(client, device, maximum)
        tenths = min(max(tenths, 0), top)
        client.set(device, demand=tenths / 10, output="Enabled", wait=True)
        for number in range(1, trials + 1):
            demand = tenths / 10
            client.set(device, demand=demand, wait=True)
            client.trigger(device, wait=True)
            felt = bool(answer(demand))
            report("trial {}: {:.1f} mA: {}".format(number, demand, "yes" if felt else "no"))
            if history and history[-1][1] != felt:
                reversal_demands.append(demand)
                step_tenths = max(min_step_tenths, step_tenths // 2)
            history.append((demand, felt))
            if len(reversal_demands) >= reversals:
                break
            if not felt and tenths >= top:
                ceiling = top / 10
                break
            tenths = max(tenths - step_tenths, 0) if felt else min(tenths + step_tenths, top)
    finally:
        client.set(device, output="Disabled", wait=True)
    return history, reversal_demands, ceiling


def main(argv=None):
    parser = argparse.ArgumentParser(description="A threshold staircase.")
    parser.add_argument("--port", type=int, default=pellix.DEFAULT_PORT)
    parser.add_argument("--device", type=int, help="device ID (default: the first panel's)")
    parser.add_argument("--start", type=float, default=2.0, help="first demand, mA (default 2.0)")
    parser.add_argument("--step", type=float, default=1.0, help="first step, mA (default 1.0)")
    parser.add_argument("--min-step", type=float, default=0.1, help="smallest step, mA (default 0.1)")
    parser.add_argument("--max", type=float, default=20.0,
                        help="highest demand, mA, made the device's limit unless the operator's is lower "
                             "(default 20.0)")
    parser.add_argument("--trials", type=int, default=30, help="at most this many trials (default 30)")
    parser.add_argument("--reversals", type=int, default=8, help="stop after this many reversals (default 8)")
    parser.add_argument("--auto", action="store_true", help="answer by --threshold instead of asking")
    parser.add_argument("--threshold", type=float, default=5.0, help="--auto's threshold, mA (default 5.0)")
    args = parser.parse_args(argv)
    if not 0 <= args.max <= FULL_SCALE:
        parser.error("--max must be 0 to {}".format(FULL_SCALE))

    answer = threshold_answer(args.threshold) if args.auto else ask_stdin
    with pellix.Pellix(args.port, client="staircase") as client:
        device = args.device if args.device is not None else client.devices()[0]["device"]
        try:
            _, reversal_demands, ceiling = run_staircase(
                client, device, answer, args.start, args.step, args.min_step, args.max,
                args.trials, args.reversals)
        except (KeyboardInterrupt, EOFError):
            print("stopped; output disabled", file=sys.stderr)
            return 130
    if ceiling is not None:
        print("ceiling reached: not felt at {:.1f} mA, the most this run allows; no estimate".format(ceiling))
    elif reversal_demands:
        print("threshold estimate: {:.2f} mA (mean of {} reversals)".format(
            sum(reversal_demands) / len(reversal_demands), len(reversal_demands)))
    else:
        print("no reversal: no estimate")
    return 0


if __name__ == "__main__":
    sys.exit(main())
