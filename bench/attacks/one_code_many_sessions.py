#!/usr/bin/env python3
"""One stolen code, many sessions at once: does "one session per device" bound what it holds?

Threads from a few addresses each connect, present the stolen device's code (device 2) and then
stay silent until the service closes the connection, and connect again. Once authorized a
connection leaves the unauthorized pool and counts only against the total; a newer session of
the same device supersedes the older. Prints how many attacker connections the service held
open at most (sampled), and the real handheld's (device 1) tries."""
import threading
import time

import common

STOLEN = 2


def session(port, source, end, counts, lock):
    while time.monotonic() < end:
        try:
            s = common.connect(port, source, 40)
        except OSError:
            time.sleep(0.01)
            continue
        counts['opened'] += 1
        held = False
        try:
            if common.read_frame(s) is None:
                counts['refused'] += 1
                s.close()
                time.sleep(0.01)
                continue
            s.sendall(common.guid(STOLEN).encode())
            with lock:
                counts['open'] += 1
                counts['most'] = max(counts['most'], counts['open'])
            held = True
            while time.monotonic() < end:
                s.settimeout(max(0.1, end - time.monotonic()))
                if not s.recv(4096):
                    break
        except OSError:
            pass
        if held:
            with lock:
                counts['open'] -= 1
        s.close()


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--addresses', type=int, default=4),
        p.add_argument('--threads', type=int, default=300, help='sessions kept trying in all')))
    svc = common.Service(args.port)
    try:
        end = time.monotonic() + args.seconds
        counts = {'opened': 0, 'refused': 0, 'open': 0, 'most': 0}
        lock = threading.Lock()
        sampler = common.Sampler(svc)
        threads = [threading.Thread(target=session, daemon=True,
                                    args=(svc.port, '127.0.8.%d' % (1 + i % args.addresses), end, counts, lock))
                   for i in range(args.threads)]
        for t in threads:
            t.start()
        time.sleep(3)
        hh = common.Handheld(svc.port, 1, '127.0.1.1', end)
        hh.join()
        for t in threads:
            t.join()
        log = open(svc.log_path(), 'rb').read()
        print('one_code_many_sessions: %d threads from %d addresses with one code, %.0f s: opened %d, refused at once %d, '
              'held open at once at most %d; "superseded" lines %d'
              % (args.threads, args.addresses, args.seconds, counts['opened'], counts['refused'], counts['most'],
                 log.count(b'superseded')))
        print(hh.summary())
        print(sampler.finish())
    finally:
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
