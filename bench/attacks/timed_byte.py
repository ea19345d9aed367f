#!/usr/bin/env python3
"""Connections timed to the full pool's two 3 s rules: silent for just under 3 s (too young to
be closed for silence), then one byte of a code (the "began its code 3 s ago" clock starts only
now), then nothing; each lane lets go of its connection itself just before the second 3 s run
out and reconnects at once, from the next of its addresses.

No connection of the pool is ever old enough to be closed to make room, so a full pool refuses
every newcomer (the handheld too). Each lane cycles through a few addresses, so an address
ends one connection unauthorized every ~17 s (3.5 a minute), far below the 16 strikes that
bring a penalty, and a refusal of an address that holds nothing in the pool is no strike.
--spares lanes more than the pool holds keep trying, so a place that comes free is taken by
an attacker before the handheld's next try. --quiet-for and --byte-at change the timing
(e.g. --byte-at 0 sends the byte at once, for comparison; --byte-at not below --hold-for
sends nothing).
Prints the real handheld's tries and the longest time it was kept out, and the service's
measures."""
import socket
import threading
import time

import common

lock = threading.Lock()


def in_turn(sources, end):
    """The lane's addresses one after another until `end`."""
    k = 0
    while time.monotonic() < end:
        yield sources[k % len(sources)]
        k += 1


def lane(port, sources, end, counts, byte_at, hold_for, pause):
    for src in in_turn(sources, end):
        try:
            s = common.connect(port, src, 10)
        except OSError:
            time.sleep(pause)
            continue
        try:
            if common.read_frame(s) is None:
                with lock:
                    counts['refused'] = counts.get('refused', 0) + 1
                s.close()
                time.sleep(pause)
                continue
            with lock:
                counts['held'] = counts.get('held', 0) + 1
            t0 = time.monotonic()
            if byte_at < hold_for:
                time.sleep(byte_at)
                s.sendall(b'{')  # a code-shaped first byte; the rest never comes
            # Hold until just before the "began its code and stalled" rule would apply, or
            # until the service closes it (its code deadline).
            s.settimeout(max(0.05, t0 + hold_for - time.monotonic()))
            try:
                if not s.recv(64):
                    with lock:
                        counts['closed by service'] = counts.get('closed by service', 0) + 1
            except socket.timeout:
                pass
        except OSError:
            pass
        finally:
            s.close()


def gone(port, sources, end, counts, every):
    """Connects and closes at once, from the next of its addresses every `every` seconds: the
    service keeps such a connection in its waiting room (it looks whether the peer has gone
    only when it offers it a place) while a live one waits ahead of it."""
    for src in in_turn(sources, end):
        try:
            s = common.connect(port, src, 2)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\0' * 8)
            s.close()
            with lock:
                counts['gone at once'] = counts.get('gone at once', 0) + 1
        except OSError:
            pass
        time.sleep(every)


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--lanes', type=int, default=64, help='lanes that hold a place (the pool holds 64)'),
        p.add_argument('--spares', type=int, default=16, help='lanes more, that take the places that come free'),
        p.add_argument('--addresses-per-lane', type=int, default=3),
        p.add_argument('--byte-at', type=float, default=2.7, help='seconds of silence before the byte'),
        p.add_argument('--hold-for', type=float, default=5.6, help='seconds a lane keeps a connection'),
        p.add_argument('--pause', type=float, default=0.1, help='seconds after a refusal'),
        p.add_argument('--gone', type=int, default=0, help='lanes more that connect and close at once'),
        p.add_argument('--gone-every', type=float, default=2.0)))
    svc = common.Service(args.port)
    counts = {}
    lanes = []
    for i in range(args.lanes + args.spares):
        n = i * args.addresses_per_lane
        lanes.append(['127.20.%d.%d' % ((n + j) // 250, 1 + (n + j) % 250) for j in range(args.addresses_per_lane)])
    common.beside_handheld(
        svc, args.seconds,
        [lambda end, src=src: lane(svc.port, src, end, counts, args.byte_at, args.hold_for, args.pause)
         for src in lanes] +
        [lambda end, i=i: gone(svc.port, ['127.30.%d.%d' % (i, j) for j in range(1, 4)], end, counts, args.gone_every)
         for i in range(args.gone)],
        lambda: 'timed_byte: %d lanes + %d spares, %d addresses each, byte at %.1f s, held %.1f s, %.0f s: %s; '
                'penalty lines in the log %d, displacement lines %d'
                % (args.lanes, args.spares, args.addresses_per_lane, args.byte_at, args.hold_for, args.seconds,
                   ', '.join('%s %d' % kv for kv in sorted(counts.items())),
                   common.log_count(svc, b'penalized'), common.log_count(svc, b'to make room')),
        args.keep, stop_under_attack=args.stop_under_attack)


if __name__ == '__main__':
    main()
