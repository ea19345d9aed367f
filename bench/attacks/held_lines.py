#!/usr/bin/env python3
"""Below the disk's free-space reserve only summary lines may be logged; a stolen code gets its
ordinary lines written there anyway, through the lines a session holds back.

Once a device's sessions keep failing (five failures in the refusal interval), each new session
of it holds its lines back until it ends; a session that ends well writes them all at once,
and that write does not look at the reserve. The attacker (the stolen code of device 2) makes
the device "keep failing" with a few sessions that send a refused upload name (every 40th
session), and otherwise runs empty sessions that end well, each with its line ("No data file
from 1C"). The disk is put below the reserve by the reserve itself (FreeSpaceReserveMB larger
than the disk), so nothing is filled. --control runs only the empty sessions (no failures):
then nothing but the one "below its reserve" line should be written.
Prints the log bytes and lines written below the reserve, by kind."""
import re
import threading
import time

import common

STOLEN = 2


def sessions(port, end, counts, control):
    k = 0
    while time.monotonic() < end:
        failing = not control and k % 40 == 0
        s = common.authorize(port, '127.0.9.1', STOLEN)
        if not s:
            time.sleep(0.01)
            continue
        k += 1
        try:
            s.sendall(b'+212 0,10,0,1,CON\0' if failing else b'+001 \0')
            common.read_frame(s)
            counts['failing' if failing else 'empty'] += 1
        except OSError:
            pass
        s.close()


def main():
    args = common.arguments(__doc__, seconds=30, extra=lambda p: (
        p.add_argument('--control', action='store_true', help='no failing sessions')))
    svc = common.Service(args.port, params={'FreeSpaceReserveMB': 0x7FFFFFFF})
    try:
        time.sleep(1.5)  # the log's look at the free space is once a second
        log0 = svc.log_bytes()
        lines0 = open(svc.log_path(), 'rb').read().count(b'\n')
        counts = {'failing': 0, 'empty': 0}
        sampler = common.Sampler(svc)
        end = time.monotonic() + args.seconds
        t = threading.Thread(target=sessions, args=(svc.port, end, counts, args.control))
        t.start()
        t.join()
        measures = sampler.finish()
        text = open(svc.log_path(), 'rb').read()
        kinds = {}
        for line in text.decode('cp1251').splitlines()[lines0:]:
            kind = re.sub(r'[0-9A-F]{8}-[0-9A-F-]{27}', 'ID', line[20:])
            kind = re.sub(r'[0-9]+', 'N', kind)[:80]
            kinds[kind] = kinds.get(kind, 0) + 1
        print('held_lines%s: %d empty sessions that end well, %d failing, in %.0f s, the disk below its reserve; '
              'log +%d bytes, +%d lines'
              % (' --control' if args.control else '', counts['empty'], counts['failing'], args.seconds,
                 svc.log_bytes() - log0, sum(kinds.values())))
        for kind, n in sorted(kinds.items(), key=lambda x: -x[1])[:4]:
            print('  %d x "%s"' % (n, kind))
        print(measures)
    finally:
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
