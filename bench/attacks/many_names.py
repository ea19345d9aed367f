#!/usr/bin/env python3
"""The stolen code (device 2) uploads small files under ever new names.

Every named upload leaves NAME and NAME.clt in the device folder and a row in Stack.txt (one
file for the whole exchange folder, rewritten whole under the exchange-wide lock at every
record); nothing ages them out, and no device has a quota: only the free-space reserve stops
the growth. Meanwhile a real handheld (device 1) uploads every 2 s. Prints per 10 s the files
and bytes the attacker left, the size of Stack.txt and the time of the real handheld's uploads."""
import os
import subprocess
import time

import common

STOLEN = 2


def folder_size(folder):
    names, total = os.listdir(folder), 0
    for n in names:
        try:
            total += os.path.getsize(os.path.join(folder, n))
        except OSError:
            pass  # a side file of a hand-off, gone meanwhile
    return len(names), total


def main():
    args = common.arguments(__doc__, extra=lambda p: (
        p.add_argument('--per-session', type=int, default=200, help='named uploads per attacker session'),
        p.add_argument('--size', type=int, default=1024, help='bytes of each upload')))
    svc = common.Service(args.port)
    try:
        payload = os.path.join(svc.work, 'payload.bin')
        with open(payload, 'wb') as f:
            f.write(os.urandom(args.size))
        real = os.path.join(svc.work, 'real.zip')
        with open(real, 'wb') as f:
            f.write(os.urandom(64 * 1024))
        end = time.monotonic() + args.seconds
        sampler = common.Sampler(svc)
        hh = common.Handheld(svc.port, 1, '127.0.1.1', end, upload=real)
        folder = os.path.join(svc.exchange, 'PPC%04d' % STOLEN)
        stack = os.path.join(svc.exchange, 'Stack.txt')
        k, uploads, report = 0, 0, time.monotonic() + 10
        while time.monotonic() < end:
            cmd = [common.HANDHELD, '--port', str(svc.port), '--source', '127.0.9.2', '--timeout', '30',
                   '--code', common.guid(STOLEN), '--quiet']
            for _ in range(args.per_session):
                cmd += ['--upload-as', payload, 'n%07d.dat' % k]
                k += 1
            t0 = time.monotonic()
            r = subprocess.run(cmd, capture_output=True, text=True)
            if r.returncode == 0:
                uploads += args.per_session
            if time.monotonic() >= report:
                report += 10
                print('  %5.0f s: %d uploads, device folder %d files %d bytes, Stack.txt %d bytes; '
                      'last batch of %d: %.2f s; real handheld %s'
                      % ((args.seconds - (end - time.monotonic()), uploads) + folder_size(folder) + (
                         os.path.getsize(stack) if os.path.exists(stack) else 0, args.per_session,
                         time.monotonic() - t0,
                         'last try %.2f s (%s)' % (hh.tries[-1][1], hh.tries[-1][2]) if hh.tries else '-')))
        hh.join()
        print('many_names: %d named uploads of %d bytes in %.0f s: the device folder holds %d files, %d bytes; '
              'Stack.txt %d bytes, %d rows'
              % ((uploads, args.size, args.seconds) + folder_size(folder) + (
                 os.path.getsize(stack) if os.path.exists(stack) else 0,
                 open(stack, 'rb').read().count(b'\n') if os.path.exists(stack) else 0)))
        times = [secs for _, secs, why in hh.tries if why == 'done']
        print(hh.summary() + ('; its upload took %.2f s at first, %.2f s at the end, %.2f s at most'
                              % (times[0], times[-1], max(times)) if times else ''))
        print(sampler.finish())
    finally:
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
