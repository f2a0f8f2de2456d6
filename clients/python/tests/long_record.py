#!/usr/bin/env python3
"""Writes a long record as the program would, for the report's tests and
its benchmark, and tells what it holds.

    long_record.py OUT [--hours 10] [--devices 8]

The devices but the last two run a script's trials, each every 1.2 s: set
the demand and wait for its report, then trigger and wait for the pulse
(each settings block carries one record per device, so most lines are the
other devices' empty ones). The second to last drives a high load with a
2 Hz train (every pulse out of compliance); the operator turns its demand
every 10 minutes. The last runs a 1 kHz train, mostly too fast. Once an
hour the library refuses an update; halfway through a completion is lost. 10 hours of 8 devices: about 4 million lines
(0.9 GB).
"""

import argparse
import calendar
import heapq
import json
import sys
import time
from collections import Counter

STARTED_S = calendar.timegm((2026, 12, 12, 9, 0, 0))
POLL_MS = 200
TRIAL_MS = 1200
LINK_MS = 5
CONTROL = '"beep":true,"mode":"Mono-phasic","output":"Enabled","polarity":"Positive","source":"Internal"'
FIRST_DEVICE = 10596865


class Clock:
    """UTC text of a time in ms since the start, a second's text made once."""

    def __init__(self):
        self.second = None
        self.prefix = ""

    def utc(self, t):
        second, ms = divmod(t, 1000)
        if second != self.second:
            self.second = second
            self.prefix = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(STARTED_S + second))
        return "{}.{:03d}Z".format(self.prefix, ms)


def state_json(device):
    return ('{{"beep":true,"counters":{{"ooc":0,"pulses":0,"too_fast":0}},"demand":10,"device":{},"dwell":10,'
            '"limit":1000,"mode":"Mono-phasic","output":"Disabled","polarity":"Positive","recovery":100,'
            '"source":"Internal","width":200}}').format(device)


def demand_text(tenths):
    return json.dumps(tenths / 10 if tenths % 10 else tenths // 10)


class Writer:
    """The events of one device as (t, order, text-with-{utc}) tuples, and
    what they add up to."""

    def __init__(self, devices, expected):
        self.devices = devices
        self.expected = expected
        self.changes = 0

    def block(self, t, device, settings, cause, trigger=False, result=997):
        """A settings block: the record of `device`, and the empty ones of
        every other device."""
        for other in self.devices:
            if other == device:
                number = ""
                if cause == "remote":
                    self.changes += 1
                    number = self.changes
                yield t, ('{{"cause":{},"changes":[{}],"device":{},"late":false,"result":{},"settings":{{{}}},'
                          '"t":{},"trigger":{},"type":"sent","utc":"{{utc}}","zero":false}}').format(
                    json.dumps(cause), number, device, result, settings, t, json.dumps(trigger))
            else:
                yield t, ('{{"cause":null,"changes":[],"device":{},"late":false,"result":{},"settings":{{}},'
                          '"t":{},"trigger":false,"type":"sent","utc":"{{utc}}","zero":false}}').format(
                    other, result, t)

    @staticmethod
    def report(t, device, field, old, new):
        return t, '{{"device":{},"field":"{}","new":{},"old":{},"t":{},"type":"report","utc":"{{utc}}"}}'.format(
            device, field, new, old, t)

    @staticmethod
    def warning(t, device, flag, counter, old, new):
        return t, ('{{"counter":"{}","device":{},"flag":"{}","new":{},"old":{},"t":{},"type":"warning",'
                   '"utc":"{{utc}}"}}').format(counter, device, flag, new, old, t)


def script_device(writer, device, index, start, end):
    """Trials: set the demand (a walk between 1.0 and 30.0 mA), trigger."""
    expected = writer.expected[device]
    yield from writer.block(start, device, CONTROL, "remote")
    yield writer.report(start + LINK_MS, device, "output", '"Disabled"', '"Enabled"')
    expected["changes_script"] += 1
    tenths, pulses, step = 100, 0, 7 + index
    t = start + 100 + index * TRIAL_MS // 8
    while t + 2 * LINK_MS + 2 < end:
        new = 10 + (tenths - 10 + step) % 291
        yield from writer.block(t, device, '"demand":' + demand_text(new), "remote")
        yield writer.report(t + LINK_MS, device, "demand", demand_text(tenths), demand_text(new))
        yield from writer.block(t + LINK_MS + 1, device, CONTROL, "remote", trigger=True)
        yield writer.report(t + 2 * LINK_MS + 2, device, "pulses", pulses, pulses + 1)
        expected["changes_script"] += 1
        expected["triggers"] += 1
        expected["pulses"] += 1
        expected["max_demand"] = max(expected["max_demand"], new / 10)
        tenths, pulses = new, pulses + 1
        t += TRIAL_MS


def train_device(writer, device, rate_hz, too_fast_every, start, end, operator):
    """An external train, polled every 200 ms: OOC on every pulse, or Too
    Fast on all but every `too_fast_every`-th trigger; the operator turns
    the demand every 10 minutes."""
    expected = writer.expected[device]
    yield writer.report(start, device, "output", '"Disabled"', '"Enabled"')
    expected["changes_device"] += 1
    triggers = pulses = warnings = 0
    demand = 100
    for t in range(start + POLL_MS, end, POLL_MS):
        if operator and t % 600000 < POLL_MS:
            new = 90 if demand == 100 else 100
            yield from writer.block(t - 20, device, '"demand":' + demand_text(new),
                                    "btnDemandDec3" if new < demand else "btnDemandInc3")
            yield writer.report(t - 20 + LINK_MS, device, "demand", demand_text(demand), demand_text(new))
            expected["changes_operator"] += 1
            demand = new
        now = (t - start) * rate_hz // 1000
        if now == triggers:
            continue
        fired, triggers = now - triggers, now
        delivered = fired // too_fast_every if too_fast_every else fired
        refused = fired - delivered
        if delivered:
            yield writer.report(t, device, "pulses", pulses, pulses + delivered)
            pulses += delivered
        counter, flag = ("too_fast", "Too Fast") if too_fast_every else ("ooc", "OOC")
        step = refused if too_fast_every else delivered
        if step:
            yield writer.report(t, device, counter, warnings, warnings + step)
            yield writer.warning(t, device, flag, counter, warnings, warnings + step)
            warnings += step
    expected["pulses"] = pulses
    expected["too_fast" if too_fast_every else "ooc"] = warnings


def refusals(writer, end):
    """The library refuses an update every hour."""
    for t in range(3600000 - 50, end, 3600000):
        yield from writer.block(t, writer.devices[0], '"demand":1', "remote", result=1167)
        yield t, '{{"t":{},"text":"Update failed. (1167)","type":"status","utc":"{{utc}}"}}'.format(t)
        for device in writer.devices:
            writer.expected[device]["refused"] += 1


def lost_completion(writer, end):
    """Halfway, a completion is lost, and 5 s later the watchdog says so."""
    t = end // 2
    if t > 20000:
        yield t, '{{"t":{},"text":"WatchDog: No callback after update.","type":"status","utc":"{{utc}}"}}'.format(t)
        writer.expected["lost"] = 1


def write_record(out, hours=10.0, devices=8):
    """Writes the record to the text stream `out`; returns what it holds:
    per device (ID) a Counter of pulses, ooc, too_fast, triggers, refused,
    changes_operator, changes_script, changes_device, max_demand; "lost",
    "lines" and "end" (the last t)."""
    if devices < 3:
        raise ValueError("at least 3 devices: scripts, a high load and a fast train")
    ids = [FIRST_DEVICE + 19 * k for k in range(devices)]
    expected = {device: Counter() for device in ids}
    expected["lost"] = 0
    writer = Writer(ids, expected)
    end = int(hours * 3600000)
    start = 5000
    streams = [script_device(writer, device, k, start, end) for k, device in enumerate(ids[:-2])]
    streams.append(train_device(writer, ids[-2], 2, 0, start, end, operator=True))
    streams.append(train_device(writer, ids[-1], 1000, 6, start, end, operator=False))
    streams += [refusals(writer, end), lost_completion(writer, end)]
    clock = Clock()
    out.write('{"library":{"path":"/usr/lib/x86_64-linux-gnu/libV57API.so"},"record":"Pellix Control Panel",'
              '"schema":1,"started":"' + clock.utc(0) + '","version":"1.0.0"}\n')
    lines = 1
    head = ['{{"t":28,"text":"API library Initialised.","type":"status","utc":"{}"}}'.format(clock.utc(28))]
    for device in ids:
        head.append('{{"change":"appeared","device":{},"state":{},"t":238,"type":"device","utc":"{}",'
                    '"version":"1.4.0.12"}}'.format(device, state_json(device), clock.utc(238)))
    head.append('{{"change":"connected","client":"long-run","t":4000,"type":"client","utc":"{}"}}'.format(
        clock.utc(4000)))
    out.write("\n".join(head) + "\n")
    lines += len(head)
    last = 4000
    write = out.write
    utc = clock.utc
    for t, text in heapq.merge(*streams, key=lambda item: item[0]):
        write(text.replace("{utc}", utc(t)) + "\n")
        last = t
        lines += 1
    expected["end"] = last
    expected["lines"] = lines
    return expected


def main(argv=None):
    parser = argparse.ArgumentParser(description="Write a long record for the report's benchmark.")
    parser.add_argument("out", help="the record to write")
    parser.add_argument("--hours", type=float, default=10.0)
    parser.add_argument("--devices", type=int, default=8)
    args = parser.parse_args(argv)
    with open(args.out, "w", encoding="utf-8", newline="\n") as out:
        expected = write_record(out, args.hours, args.devices)
    for device, counts in expected.items():
        print(device, dict(counts) if isinstance(counts, Counter) else counts, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
