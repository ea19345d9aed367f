#!/usr/bin/env python3
"""A stolen handheld's code buys its addresses immunity, then two addresses fill the pool.

Each attacker address first authorizes once with the stolen device's code (device 2): an address
one of whose handhelds authorized is spared penalties for 10 minutes. Then each holds as many
connections as it may (32 per address), each sending one byte of a code and then nothing, and
retries every refusal at once: its refusals (per address, early drops) cost it nothing.
Prints the real handheld's (device 1) tries and the longest time it was kept out."""
import threading
import time

import common

STOLEN = 2


def holder(port, source, end, counts):
    while time.monotonic() < end:
        try:
            s = common.connect(port, source, 40)
        except OSError:
            time.sleep(0.01)
            continue
        counts['opened'] += 1
        try:
            if common.read_frame(s) is None:
                counts['refused'] += 1
                s.close()
                time.sleep(0.005)
                continue
            s.sendall(b'0')
            while time.monotonic() < end:
                s.settimeout(max(0.1, end - time.monotonic()))
                if not s.recv(256):
                    break
        except OSError:
            pass
        s.close()


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--addresses', type=int, default=2),
        p.add_argument('--per-address', type=int, default=40, help='connections each address keeps trying to hold'),
        p.add_argument('--no-code', action='store_true', help='the same without the stolen code (for comparison)')))
    svc = common.Service(args.port)
    try:
        sources = ['127.0.7.%d' % (1 + i) for i in range(args.addresses)]
        good = 0
        for src in ([] if args.no_code else sources):
            s = common.authorize(svc.port, src, STOLEN)
            if s:
                good += 1
                s.sendall(b'+001 \0')
                s.close()
        end = time.monotonic() + args.seconds
        counts = {'opened': 0, 'refused': 0}
        sampler = common.Sampler(svc)
        threads = [threading.Thread(target=holder, daemon=True, args=(svc.port, src, end, counts))
                   for src in sources for _ in range(args.per_address)]
        for t in threads:
            t.start()
        time.sleep(3)
        hh = common.Handheld(svc.port, 1, '127.0.1.1', end)
        hh.join()
        for t in threads:
            t.join()
        penalized = open(svc.log_path(), 'rb').read().count(b'penalized')
        print('good_standing: %d addresses (%d authorized once with the stolen code), %d connections tried each, '
              '%.0f s: opened %d, refused at once %d; penalty lines in the log %d'
              % (len(sources), good, args.per_address, args.seconds, counts['opened'], counts['refused'], penalized))
        print(hh.summary())
        print(sampler.finish())
    finally:
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
