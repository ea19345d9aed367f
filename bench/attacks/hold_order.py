#!/usr/bin/env python3
"""How long a greeted connection lives in a full penalty hold, under a ring from its address.

A full hold lets go of the connection due first for each newcomer. Its connections are keyed
by the penalty's end, reached from the milliseconds left rounded up: all of one address fall
within one millisecond of each other, in an order set by where in its millisecond each came,
not by how long it has waited. An observer beside the ring (--ring silent connections from
--source, renewed as the service closes them) opens a silent connection from the same address
every --every seconds and times each from its greeting to its close. A hold that let the
oldest go would keep each for about hold / rate seconds (4096 at the ring's rate); a handheld
must answer within what it gets.
Prints the lifetimes' percentiles, the ring's counts and the service's measures."""
import selectors
import socket
import time

import common
from slow_link import Rings


def main():
    args = common.arguments(__doc__, seconds=20, extra=lambda p: (
        p.add_argument('--ring', type=int, default=6000, help='silent connections kept open at once'),
        p.add_argument('--lanes', type=int, default=2, help='processes sharing the ring'),
        p.add_argument('--lead', type=float, default=6, help='seconds of the ring before the observer starts'),
        p.add_argument('--every', type=float, default=0.02, help='seconds between the observer\'s connections'),
        p.add_argument('--source', default='127.0.1.1', help='the shared address')))
    svc = common.Service(args.port, params={'UnauthorizedPenalty': 60})
    rings = None
    try:
        sampler = common.Sampler(svc)
        rings = Rings(svc.port, args.lanes, args.ring, args.lead + args.seconds + 3, source=args.source)
        time.sleep(args.lead)
        sel = selectors.DefaultSelector()
        greeted_at = {}
        lifetimes, unGreeted, left = [], 0, 0
        end = time.monotonic() + args.seconds
        due = time.monotonic()
        while time.monotonic() < end + 2:
            now = time.monotonic()
            if now >= due and now < end:
                due += args.every
                s = socket.socket()
                s.bind((args.source, 0))
                s.setblocking(False)
                s.connect_ex(('127.0.0.1', svc.port))
                sel.register(s, selectors.EVENT_READ)
            for key, _ in sel.select(0.001):
                s = key.fileobj
                data = common.received(s)
                if data is None:
                    continue
                if data:
                    greeted_at[s] = time.monotonic()
                    continue
                if s in greeted_at:
                    lifetimes.append(time.monotonic() - greeted_at.pop(s))
                else:
                    unGreeted += 1
                sel.unregister(s)
                s.close()
        left = len(greeted_at)
        measures = sampler.finish()
        totals = rings.counts()
        lifetimes.sort()

        def pct(p):
            return lifetimes[min(len(lifetimes) - 1, int(p * len(lifetimes)))] * 1000 if lifetimes else 0
        print('ring of %d from %s: %d opened (%.0f a second), %d closed by the service, %d greeted' % (
            args.ring, args.source, totals[0], totals[0] / (args.lead + args.seconds + 3), totals[1], totals[2]))
        print('observer: %d greeted and closed, %d closed before a greeting, %d still open at the end' % (
            len(lifetimes), unGreeted, left))
        if lifetimes:
            print('lifetime from greeting to close (ms): 10%% %.2f, 25%% %.2f, median %.2f, 75%% %.2f, 90%% %.1f; '
                  'under 1 ms: %d, under 10 ms: %d, under 100 ms: %d of %d' % (
                      pct(.1), pct(.25), pct(.5), pct(.75), pct(.9), sum(t < .001 for t in lifetimes),
                      sum(t < .01 for t in lifetimes), sum(t < .1 for t in lifetimes), len(lifetimes)))
        print(measures)
    finally:
        if rings:
            rings.end()
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
