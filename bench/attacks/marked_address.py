#!/usr/bin/env python3
"""A handheld whose address has "lost a place lately", beside a slow ring from fresh addresses.

A full waiting room lets go first of the connections of an address that lost a silent
connection to make room in the pool within the last 30 s (an attacker's, it assumes), and only
then of the oldest. An attacker behind the handheld's address (a carrier's shared address)
keeps a few silent connections from it (--shared, renewed at most --shared-rate a second): the pool closes one of them to make room
when the ring fills it (they came first), and from then on for 30 s every connection from that address that comes to the
room is the first to go, the handheld's too, at the next newcomer, whatever its age. A ring from
fresh addresses at a modest rate (--rate) keeps the pool and the room full and brings those
newcomers; the handheld on a link of --delay seconds each way answers its greeting a round
trip later, long after a newcomer came.
--shared 0 is the control: the same ring and link, the handheld's address not marked.
Prints the handheld's tries and the longest time it was kept out, the rings' counts and the
service's measures."""
import time

import common
from slow_link import Rings, slow_link


def main():
    args = common.arguments(__doc__, seconds=25, extra=lambda p: (
        p.add_argument('--delay', type=float, default=0.05, help='one-way delay of the handheld\'s link (s)'),
        p.add_argument('--ring', type=int, default=2400, help='silent connections from fresh addresses'),
        p.add_argument('--rate', type=float, default=200, help='renewals of the fresh ring a second, in all'),
        p.add_argument('--shared', type=int, default=4, help='silent connections from the handheld\'s address'),
        p.add_argument('--shared-rate', type=float, default=10, help='their renewals a second at most'),
        p.add_argument('--lead', type=float, default=6, help='seconds of the rings before the handheld tries'),
        p.add_argument('--source', default='127.0.1.1', help='the handheld\'s (shared) address')))
    svc = common.Service(args.port)
    listener = slow_link(svc.port, args.source, args.delay)
    rings = shared = None
    try:
        end = time.monotonic() + args.lead + args.seconds
        sampler = common.Sampler(svc)
        length = args.lead + args.seconds + (20 if args.stop_under_attack else 1)
        shared = Rings(svc.port, 1, args.shared, length, args.shared_rate, args.source)
        time.sleep(1)  # its silent connections in the pool first, to be closed to make room 3 s on
        rings = Rings(svc.port, 2, args.ring, length, args.rate)
        time.sleep(args.lead)
        hh = common.Handheld(listener.getsockname()[1], 1, '127.0.0.1', end)
        hh.join()
        measures = sampler.finish()
        if args.stop_under_attack:
            print('stop under attack: the service ended %.1f s after its stop' % svc.stop(args.keep))
        totals, own = rings.counts(), shared.counts()
        print('fresh ring of %d: %d opened (%.0f a second), %d closed by the service; %d silent from %s: %d opened, '
              '%d closed by the service' % (args.ring, totals[0], totals[0] / (args.lead + args.seconds), totals[1],
                                            args.shared, args.source, own[0], own[1]))
        print(hh.summary().replace('127.0.0.1', '%s via a link of +%.0f ms round trip' % (args.source, 2000 * args.delay)))
        print(common.tries_line(hh))
        print(measures)
        if args.stop_under_attack:
            return
        print('%d lines "Connection from %s closed to make room"' % (
            common.log_count(svc, ('Connection from %s closed to make room' % args.source).encode()), args.source))
    finally:
        for r in (rings, shared):
            if r:
                r.end()
        listener.close()
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
