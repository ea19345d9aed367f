#!/usr/bin/env python3
"""A ring of silent connections from a carrier's shared address, and a handheld behind the same
address on a link of --delay seconds each way (the proxy of slow_link.py, from the ring's address).

The ring keeps its address penalized, so the handheld's connections go to the penalty hold,
greeted; a full hold lets go of the one due first, and looks at its answer before. The keys of
the hold are the penalty's end, rounded up from the milliseconds left, so all of one address
fall within one millisecond of each other, and which is "due first" follows where in its
millisecond each came, not how long it has waited: a newcomer that came early in a millisecond
is let go at the next arrival. A handheld whose code comes a round trip after its greeting is
let go before it, unless it happens to come late in a millisecond.

--standing: the handheld authorizes once before the ring starts (the address in good standing):
then the ring holds the address's share of the pool, and a newcomer at the share takes the
place of the address's own oldest silent connection, if one has been silent 3 s; the ring,
renewing thousands a second, takes each such place within microseconds of its freeing.
Prints the handheld's tries and the longest time it was kept out, the ring's counts and the
service's measures."""
import socket
import threading
import time

import common
from shared_ring import probe
from slow_link import Rings, proxy


def main():
    args = common.arguments(__doc__, seconds=25, extra=lambda p: (
        p.add_argument('--delay', type=float, default=0.02, help='one-way delay of the handheld\'s link (s)'),
        p.add_argument('--ring', type=int, default=1400, help='silent connections kept open at once'),
        p.add_argument('--lanes', type=int, default=2, help='processes sharing the ring'),
        p.add_argument('--rate', type=float, default=0, help='renewals a second at most, in all (0: as fast as it goes)'),
        p.add_argument('--lead', type=float, default=3, help='seconds of the ring before the handheld tries'),
        p.add_argument('--source', default='127.0.1.1', help='the shared address'),
        p.add_argument('--standing', action='store_true',
                       help='the handheld authorizes once before the ring starts: its address is in good standing')))
    svc = common.Service(args.port, params={'UnauthorizedPenalty': 60})
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    threading.Thread(target=proxy, args=(listener, svc.port, args.source, args.delay), daemon=True).start()
    rings = None
    try:
        if args.standing:
            first = common.Handheld(svc.port, 1, args.source, time.monotonic() + 10, keep_trying=False)
            first.join()
            print('before the ring: ' + first.summary())
        end = time.monotonic() + args.lead + args.seconds
        sampler = common.Sampler(svc)
        rings = Rings(svc.port, args.lanes, args.ring, args.lead + args.seconds + (20 if args.stop_under_attack else 1),
                      args.rate, args.source)
        time.sleep(args.lead)
        seen = {}
        prober = threading.Thread(target=probe, args=(listener.getsockname()[1], '127.0.0.1', end, seen), daemon=True)
        prober.start()
        hh = common.Handheld(listener.getsockname()[1], 1, '127.0.0.1', end)
        hh.join()
        prober.join()
        measures = sampler.finish()
        if args.stop_under_attack:
            print('stop under attack: the service ended %.1f s after its stop' % svc.stop(args.keep))
        totals = rings.counts()
        print('ring of %d from %s: %d connections opened (%.0f a second), %d closed by the service, %d greeted'
              % (args.ring, args.source, totals[0], totals[0] / (args.lead + args.seconds), totals[1], totals[2]))
        print(hh.summary().replace('127.0.0.1', '%s via a link of +%.0f ms round trip' % (args.source, 2000 * args.delay)))
        print('tries (s from the first: + in, - out): ' + ' '.join('%.0f%s' % (t, '+' if why == 'done' else '-')
                                                                  for t, _, why in hh.tries))
        print('probe (device 2 by the same link): ' + ', '.join('%d %s' % (n, how) for how, n in seen.items()))
        print(measures)
        if args.stop_under_attack:
            return
        print('%d "penalized" lines in the log' % common.log_count(svc, b'penalized: its connections keep ending'))
    finally:
        if rings:
            rings.end()
        listener.close()
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
