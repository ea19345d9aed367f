#!/usr/bin/env python3
"""An attacker behind the same address as a handheld (a carrier's NAT, as GPRS handhelds have)
gets that address penalized and keeps it so.

The attacker sends wrong codes from the handheld's address in bursts: 16 strikes bring a
penalty, during which every connection of the address (the handheld's too) is held unread and
closed when the penalty ends. The attacker's own held connections tell it when the penalty has
ended, and it strikes again at once. The real handheld, which has not authorized in the last 10
minutes (else its address would be spared), tries every 2 s from the same address.
Prints the handheld's tries and the longest time it was kept out."""
import time

import common

ADDRESS = '127.0.1.1'


def attacker(port, end, counts):
    k = 0
    while time.monotonic() < end:
        # A burst of strikes; a connection that gets no greeting is held by a penalty and comes
        # back (closed) when the penalty ends: then the next burst at once.
        for _ in range(20):
            k += 1
            outcome = common.wrong_code(port, ADDRESS, k, 120)
            counts[outcome] = counts.get(outcome, 0) + 1
            if outcome == 'closed':
                break


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--threads', type=int, default=2)))
    svc = common.Service(args.port)
    counts = {}
    common.beside_handheld(
        svc, args.seconds, [lambda end: attacker(svc.port, end, counts)] * args.threads,
        lambda: 'shared_address: %d attacker threads from the handheld\'s address, %.0f s: %s; penalty lines %d'
                % (args.threads, args.seconds, ', '.join('%s %d' % kv for kv in sorted(counts.items())),
                   common.log_count(svc, b'penalized')),
        args.keep, lead=1, source=ADDRESS)


if __name__ == '__main__':
    main()
