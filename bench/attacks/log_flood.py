#!/usr/bin/env python3
"""How fast an attacker writes the log, by the kind of line, and whether what it writes stays
bounded (log.txt is rotated: 10 MiB x 5 files by default).

Shapes (--shape):
  addresses  wrong device codes, each from a fresh loopback address: the refusal summary keeps
             five lines per address per minute, so every new address gets its line;
  sessions   the stolen code (device 2) in a loop of empty sessions that end well ("No data
             file from 1C"): a session that succeeds is never summarised;
  names      the stolen code, upload commands with a refused name (the failure summary holds
             these back once the device keeps failing).
Prints the lines and bytes added per second and the log files' total at the end, and the time
the default rotation (50 MiB) would take to push the log's history out at that rate."""
import os
import threading
import time

import common

STOLEN = 2


def wrong_codes(port, end, counts, first):
    k = first
    while time.monotonic() < end:
        k += 1
        if common.wrong_code(port, common.fresh_address(k), k) == 'struck':
            counts['sessions'] += 1


def stolen_sessions(port, end, counts, src, command):
    """Sessions of the stolen device, each sending `command` and ending."""
    while time.monotonic() < end:
        s = common.authorize(port, src, STOLEN)
        if not s:
            time.sleep(0.01)
            continue
        try:
            s.sendall(command)
            common.read_frame(s)
            counts['sessions'] += 1
        except OSError:
            pass
        s.close()


def main():
    args = common.arguments(__doc__, seconds=30, extra=lambda p: (
        p.add_argument('--shape', default='addresses', choices=['addresses', 'sessions', 'names']),
        p.add_argument('--threads', type=int, default=4)))
    svc = common.Service(args.port)
    try:
        lines0 = open(svc.log_path(), 'rb').read().count(b'\n')
        end = time.monotonic() + args.seconds
        counts = {'sessions': 0}
        sampler = common.Sampler(svc)
        if args.shape == 'addresses':
            threads = [threading.Thread(target=wrong_codes, args=(svc.port, end, counts, i << 20)) for i in range(args.threads)]
        else:
            # One thread: sessions of one device supersede each other.
            command = b'+001 \0' if args.shape == 'sessions' else b'+212 0,10,0,1,CON\0'
            threads = [threading.Thread(target=stolen_sessions, args=(svc.port, end, counts, '127.0.9.1', command))]
        t0 = time.monotonic()
        for t in threads:
            t.start()
        hh = common.Handheld(svc.port, 1, '127.0.1.1', end)
        for t in threads:
            t.join()
        hh.join()
        secs = time.monotonic() - t0
        added = sampler.log0
        measures = sampler.finish()
        added = svc.log_bytes() - added
        lines = sum(open(os.path.join(svc.exchange, n), 'rb').read().count(b'\n')
                    for n in os.listdir(svc.exchange) if n.startswith('log') and n.endswith('.txt')) - lines0
        rate = added / secs if secs else 0
        print('log_flood %s: %d attacker sessions in %.0f s; log +%d lines, +%d bytes (%.0f bytes/s, %.1f GB a day '
              'unrotated); log files now %s; the 50 MiB of the default rotation pushed out in %s'
              % (args.shape, counts['sessions'], secs, lines, added, rate, rate * 86400 / 1e9,
                 sorted(n for n in os.listdir(svc.exchange) if n.startswith('log')),
                 ('%.0f min' % (50 * 2 ** 20 / rate / 60)) if rate else 'never'))
        print(hh.summary())
        print(measures)
    finally:
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
