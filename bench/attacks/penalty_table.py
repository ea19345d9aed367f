#!/usr/bin/env python3
"""The penalty table (4096 addresses) filled with addresses in good standing, then attacks from
fresh addresses that were never authorized.

A table entry in good standing (an address one of whose handhelds authorized, 10 minutes) is
never dropped to make room; with every entry so, a new address is not tracked at all and so is
never penalized. The stolen code (device 2) is presented once from each of 4096 addresses (the
connection closed at once after the code), then two fresh addresses send 64 wrong codes each
(counted: penalized or not), and then hold connections as good_standing.py does, beside the real
handheld. With --no-fill the table is left empty (for comparison)."""
import threading

import common

STOLEN = 2


def fill(port, first, count):
    for i in range(first, first + count):
        try:
            s = common.connect(port, common.fresh_address((1 << 22) + i), 10)
            if common.read_frame(s) is not None:
                s.sendall(common.guid(STOLEN).encode())
                common.read_frame(s)  # the welcome: authorized
            s.close()
        except OSError:
            pass


def main():
    args = common.arguments(__doc__, extra=lambda p: p.add_argument('--no-fill', action='store_true'))
    svc = common.Service(args.port)
    if not args.no_fill:
        threads = [threading.Thread(target=fill, args=(svc.port, k * 1100, 1100)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    fresh = ['127.0.12.1', '127.0.12.2']
    for src in fresh:
        for k in range(64):
            common.wrong_code(svc.port, src, k)
    penalized = common.log_count(svc, b'penalized')
    counts = {}
    common.beside_handheld(
        svc, args.seconds,
        [lambda end, src=src: common.hold(svc.port, src, end, counts, b'0', 0.005) for src in fresh for _ in range(40)],
        lambda: 'penalty_table: table %s; 2 fresh addresses, 64 wrong codes each: %d penalty lines; then %.0f s of '
                'holding: opened %d, refused at once %d; penalty lines now %d'
                % ('left empty' if args.no_fill else 'filled by 4400 authorizations of the stolen code', penalized,
                   args.seconds, counts.get('opened', 0), counts.get('refused', 0), common.log_count(svc, b'penalized')),
        args.keep, stop_under_attack=args.stop_under_attack)


if __name__ == '__main__':
    main()
