#!/usr/bin/env python3
"""Many addresses, one connection each, that send the first byte of a device code after the
greeting and then nothing; each is renewed as soon as the service closes it.

A connection that has sent a byte is no longer "silent", so the full pool never closes it to
make room: it keeps its place until its code deadline (which shrinks to 5 s in a full pool). One
connection per address is never dropped early, and an address ends at most 12 connections a
minute unauthorized, below the 16 strikes that bring a penalty. With --bytes 0 the connections
stay silent instead (the shape the eviction was built against), for comparison.
Prints the real handheld's tries and the longest time it was kept out, and the service's
measures."""
import common


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--addresses', type=int, default=64),
        p.add_argument('--bytes', type=int, default=1, help='code bytes each connection sends (0: silent)')))
    svc = common.Service(args.port)
    counts = {}
    sources = ['127.0.%d.%d' % (6 + i // 250, 1 + i % 250) for i in range(args.addresses)]
    common.beside_handheld(
        svc, args.seconds,
        [lambda end, src=src: common.hold(svc.port, src, end, counts, b'0' * args.bytes, 0.05) for src in sources],
        lambda: 'one_byte_each: %d addresses, %d code byte(s) each, %.0f s: attacker connections opened %d, '
                'refused at once %d; penalty lines in the log %d'
                % (args.addresses, args.bytes, args.seconds, counts.get('opened', 0), counts.get('refused', 0),
                   common.log_count(svc, b'penalized')),
        args.keep, stop_under_attack=args.stop_under_attack)


if __name__ == '__main__':
    main()
