#!/usr/bin/env python3
"""A ring of silent connections from the handheld's own address (a carrier's shared address),
each renewed as soon as the service closes it, against the penalty hold.

The ring takes its address's share of the pool and is struck for the rest, so the address is
penalized, and then held: a penalized address's connections wait in the hold, greeted, and one
that answers with a configured device's code is let in. The hold has no share per address: a
full hold closes the connection due first for a newcomer, and all of one address are due at
its penalty's end (within a millisecond of each other). Renewed faster than the hold is looked
at (every 50 ms), the ring closes the handheld's held connection before its code is looked at;
the longer the penalty (they double to UnauthorizedPenalty), the more of the ring came before
it, and the more surely it is the one due first.

With --standing the handheld authorized first, so the address is spared penalties: then the
ring holds the address's share of the pool (its silent connections have the whole code time
while the pool is at most half full), and the handheld is refused for the address's excess,
with no strike and no penalty, for as long as the ring goes on.

The real handheld (device 1) connects from the ring's address, straight, or with --delay on a
link of that many seconds each way (slow_link.py's proxy, from the ring's address). A full hold
lets go of one due first: its keys are the penalty's end reached from the milliseconds left
rounded up, so all of one address fall within one millisecond, ordered by where in its
millisecond each came, not by how long it waited (hold_order.py times it). With --standing and
--rate 50 --ring 40 --lanes 1 the ring is small and slow, and still takes every place its own
silent connections make before a handheld trying every 2 s.
Prints the handheld's tries and the longest time it was kept out, the ring's counts, the
penalty lines and the service's measures."""
import threading
import time

import common
from slow_link import Rings, slow_link


def probe(port, source, end, seen):
    """Beside the real handheld: device 2's code from the shared address every 2 s; records in
    `seen` how each try went: refused before a greeting, greeted and closed before its code was
    answered (held, then let go), or welcomed."""
    while time.monotonic() < end:
        started = time.monotonic()
        try:
            s = common.connect(port, source, 10)
            try:
                if common.read_frame(s) is None:
                    how = 'closed before its greeting'
                else:
                    s.sendall(common.guid(2).encode())
                    answer = common.read_frame(s)
                    how = 'welcomed' if answer and answer.startswith(b'+110') else 'greeted, then closed unanswered'
            finally:
                s.close()
        except OSError as e:
            how = 'greeted, then reset (%s)' % e.__class__.__name__
        seen[how] = seen.get(how, 0) + 1
        time.sleep(max(0, 2 - (time.monotonic() - started)))


def main():
    args = common.arguments(__doc__, seconds=30, extra=lambda p: (
        p.add_argument('--ring', type=int, default=1400, help='silent connections kept open at once'),
        p.add_argument('--lanes', type=int, default=2, help='processes sharing the ring'),
        p.add_argument('--lead', type=float, default=3, help='seconds of the ring before the handheld tries'),
        p.add_argument('--source', default='127.0.1.1', help='the shared address'),
        p.add_argument('--rate', type=float, default=0, help='renewals a second at most, in all (0: as fast as it goes)'),
        p.add_argument('--delay', type=float, default=-1,
                       help='one-way delay of the handheld\'s link (s; default: straight, no proxy)'),
        p.add_argument('--standing', action='store_true',
                       help='the handheld authorizes once before the ring starts: its address is in good standing')))
    svc = common.Service(args.port, params={'UnauthorizedPenalty': 60})
    rings = listener = None
    port, source, link = svc.port, args.source, ''
    try:
        if args.standing:
            first = common.Handheld(svc.port, 1, args.source, time.monotonic() + 10, keep_trying=False)
            first.join()
            print('before the ring: ' + first.summary())
        end = time.monotonic() + args.lead + args.seconds
        sampler = common.Sampler(svc)
        rings = Rings(svc.port, args.lanes, args.ring, args.lead + args.seconds + (20 if args.stop_under_attack else 1),
                      args.rate, args.source)
        if args.delay >= 0:  # the handheld and the probe by the slow link, from the ring's address
            listener = slow_link(svc.port, args.source, args.delay)
            port, source = listener.getsockname()[1], '127.0.0.1'
            link = ' via a link of +%.0f ms round trip' % (2000 * args.delay)
        time.sleep(args.lead)
        seen = {}
        prober = threading.Thread(target=probe, args=(port, source, end, seen), daemon=True)
        prober.start()
        hh = common.Handheld(port, 1, source, end)
        hh.join()
        prober.join()
        measures = sampler.finish()
        if args.stop_under_attack:
            print('stop under attack: the service ended %.1f s after its stop' % svc.stop(args.keep))
        totals = rings.counts()
        print('ring of %d from %s: %d connections opened (%.0f a second), %d closed by the service, %d greeted'
              % (args.ring, args.source, totals[0], totals[0] / (args.lead + args.seconds), totals[1], totals[2]))
        print(hh.summary().replace(source, args.source + link))
        print(common.tries_line(hh))
        print('probe (device 2 from the same address): ' + ', '.join('%d %s' % (n, how) for how, n in seen.items()))
        print(measures)
        if args.stop_under_attack:
            return
        print(common.penalized_lines(svc))
    finally:
        if rings:
            rings.end()
        if listener:
            listener.close()
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
