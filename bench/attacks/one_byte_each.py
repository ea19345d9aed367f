#!/usr/bin/env python3
"""Many addresses, one connection each, that send the first byte(s) of a device code after the
greeting and then nothing; each is renewed as soon as the service closes it.

A connection that has sent a byte is no longer "silent", so the full pool never closes it to
make room: it keeps its place until its code deadline (which shrinks to 5 s in a full pool). One
connection per address is never dropped early, and an address ends at most 12 connections a
minute unauthorized, below the 16 strikes that bring a penalty. With --bytes 0 the connections
stay silent instead (the shape the eviction was built against), for comparison.
Prints the real handheld's tries and the longest time it was kept out, and the service's
measures."""
import threading
import time

import common


def attacker(port, source, end, nbytes, counts):
    while time.monotonic() < end:
        try:
            s = common.connect(port, source, 40)
        except OSError:
            time.sleep(0.05)
            continue
        counts['opened'] += 1
        try:
            greeting = common.read_frame(s)
            if greeting is None:
                counts['refused'] += 1  # closed at once: the pool was full
            else:
                if nbytes:
                    s.sendall(b'0' * nbytes)
                # The service closes it at the code deadline (or to make room).
                while time.monotonic() < end:
                    s.settimeout(max(0.1, end - time.monotonic()))
                    if not s.recv(256):
                        break
        except OSError:
            pass
        s.close()


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--addresses', type=int, default=64),
        p.add_argument('--bytes', type=int, default=1, help='code bytes each connection sends (0: silent)')))
    svc = common.Service(args.port)
    try:
        end = time.monotonic() + args.seconds
        counts = {'opened': 0, 'refused': 0}
        sampler = common.Sampler(svc)
        threads = [threading.Thread(target=attacker, daemon=True,
                                    args=(svc.port, '127.0.%d.%d' % (6 + i // 250, 1 + i % 250), end, args.bytes, counts))
                   for i in range(args.addresses)]
        for t in threads:
            t.start()
        time.sleep(3)  # the pool fills first
        hh = common.Handheld(svc.port, 1, '127.0.1.1', end)
        hh.join()
        for t in threads:
            t.join()
        penalized = open(svc.log_path(), 'rb').read().count(b'penalized')
        print('one_byte_each: %d addresses, %d code byte(s) each, %.0f s: attacker connections opened %d, '
              'refused at once %d; penalty lines in the log %d'
              % (args.addresses, args.bytes, args.seconds, counts['opened'], counts['refused'], penalized))
        print(hh.summary())
        print(sampler.finish())
    finally:
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
