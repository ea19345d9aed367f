#!/usr/bin/env python3
"""An attacker behind the same address as a handheld (a carrier's NAT) keeps that address
penalized with one connection per thread, more threads than the strikes a penalty takes.

While the address is penalized every connection of it is held unread, to be closed when the
accept loop next looks (up to 0.5 s after the penalty's end). Each thread instead gives up on
a connection that has no greeting within --probe seconds and tries again at once: within that
time of the end 16 of them strike, and the next (doubled) penalty begins before the handheld's
held connection is even closed; it tries again into the new penalty. The handheld's address
must not have authorized in the last 10 minutes (its good standing spares it); a handheld that synchronises
a few times a day is in that state at every session but the first of a quick series.
(shared_address.py struck in bursts from two threads, one wrong code after another.)
With --standing the handheld authorizes once first: the address is then in good standing for
10 minutes, never struck, and the wrong codes go on at the attacker's rate: each one a whole
session (a thread, the greeting, the code, the lookup) for the service.
Prints the handheld's tries and the longest time it was kept out, and the service's CPU."""
import socket
import threading
import time

import common

ADDRESS = '127.0.1.1'
lock = threading.Lock()


def striker(port, end, counts, first, probe):
    """Wrong codes from ADDRESS; a connection that has no greeting within `probe` seconds is
    held by a penalty: dropped (the service keeps holding it, unread, to the penalty's end) and
    tried again at once, so a penalty's end is seen at once rather than when the service gets
    round to closing what it holds."""
    k = first
    while time.monotonic() < end:
        k += 1
        try:
            s = common.connect(port, ADDRESS, probe)
        except OSError:
            time.sleep(0.01)
            continue
        try:
            greeting = common.read_frame(s)
            if greeting is None:
                outcome = 'closed'
            else:
                s.settimeout(5)
                s.sendall(('%08X-0000-4000-8000-%012X' % (0xBAD00000 + (k & 0xFFFFF), k)).encode())
                common.read_frame(s)
                outcome = 'struck'
        except socket.timeout:
            outcome = 'held (penalized)'
        except OSError:
            outcome = 'error'
        s.close()
        with lock:
            counts[outcome] = counts.get(outcome, 0) + 1


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--threads', type=int, default=32),
        p.add_argument("--probe", type=float, default=0.05, help="seconds to wait for the greeting"),
        p.add_argument("--lead", type=float, default=3, help="seconds of attack before the handheld first tries"),
        p.add_argument('--standing', action='store_true',
                       help='the handheld authorizes once before the attack: the address is in good standing')))
    svc = common.Service(args.port)
    if args.standing:
        s = common.authorize(svc.port, ADDRESS, 1)
        if not s:
            raise SystemExit('shared_burst: the handheld could not authorize before the attack')
        s.close()
    counts = {}
    common.beside_handheld(
        svc, args.seconds, [lambda end, i=i: striker(svc.port, end, counts, i << 20, args.probe) for i in range(args.threads)],
        lambda: 'shared_burst: %d threads from the handheld\'s address, %.0f s: %s; penalty lines %d'
                % (args.threads, args.seconds, ', '.join('%s %d' % kv for kv in sorted(counts.items())),
                   common.log_count(svc, b'penalized')),
        args.keep, lead=args.lead, source=ADDRESS, stop_under_attack=args.stop_under_attack)


if __name__ == '__main__':
    main()
