#!/usr/bin/env python3
"""One stolen code, many sessions at once: does "one session per device" bound what it holds?

Threads from a few addresses each connect, present the stolen device's code (device 2) and then
stay silent until the service closes the connection, and connect again. Once authorized a
connection leaves the unauthorized pool and counts only against the total; a newer session of
the same device supersedes the older, and a session waits up to 30 s for the older to let go.
Prints how many attacker connections the service held open at most, and the real handheld's
(device 1) tries."""
import common

STOLEN = 2


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--addresses', type=int, default=4),
        p.add_argument('--threads', type=int, default=300, help='sessions kept trying in all')))
    svc = common.Service(args.port)
    counts = {}
    common.beside_handheld(
        svc, args.seconds,
        [lambda end, i=i: common.hold(svc.port, '127.0.8.%d' % (1 + i % args.addresses), end, counts,
                                      common.guid(STOLEN).encode()) for i in range(args.threads)],
        lambda: 'one_code_many_sessions: %d threads from %d addresses with one code, %.0f s: opened %d, '
                'refused at once %d, held open at once at most %d; "superseded" lines %d'
                % (args.threads, args.addresses, args.seconds, counts.get('opened', 0), counts.get('refused', 0),
                   counts.get('most', 0), common.log_count(svc, b'superseded')),
        args.keep, stop_under_attack=args.stop_under_attack)


if __name__ == '__main__':
    main()
