#!/usr/bin/env python3
"""A stolen handheld's code buys its addresses immunity, then two addresses fill the pool.

Each attacker address first authorizes once with the stolen device's code (device 2): an address
one of whose handhelds authorized is spared penalties for 10 minutes. Then each holds as many
connections as it may (32 per address), each sending one byte of a code and then nothing, and
retries every refusal at once: its refusals (per address, early drops) cost it nothing.
Prints the real handheld's (device 1) tries and the longest time it was kept out."""
import common

STOLEN = 2


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--addresses', type=int, default=2),
        p.add_argument('--per-address', type=int, default=40, help='connections each address keeps trying to hold'),
        p.add_argument('--no-code', action='store_true', help='the same without the stolen code (for comparison)')))
    svc = common.Service(args.port)
    sources = ['127.0.7.%d' % (1 + i) for i in range(args.addresses)]
    good = 0
    for src in ([] if args.no_code else sources):
        s = common.authorize(svc.port, src, STOLEN)
        if s:
            good += 1
            s.sendall(b'+001 \0')
            s.close()
    counts = {}
    common.beside_handheld(
        svc, args.seconds,
        [lambda end, src=src: common.hold(svc.port, src, end, counts, b'0', 0.005)
         for src in sources for _ in range(args.per_address)],
        lambda: 'good_standing: %d addresses (%d authorized once with the stolen code), %d connections tried each, '
                '%.0f s: opened %d, refused at once %d; penalty lines in the log %d'
                % (len(sources), good, args.per_address, args.seconds, counts.get('opened', 0),
                   counts.get('refused', 0), common.log_count(svc, b'penalized')),
        args.keep, stop_under_attack=args.stop_under_attack)


if __name__ == '__main__':
    main()
