#!/usr/bin/env python3
"""One stolen code takes every byte above the free-space reserve; then every other device's
upload is refused.

The exchange folder is on a tmpfs of its own (--mb, default 100; needs root), so the machine's
disk is not touched; the reserve is then its default (1 % of that disk). The stolen device
(device 2) fills the disk with --mode:
  named    named uploads of 4 MiB under new names until refused: nothing ages these out;
  partial  one upload cut off near its end: download.tmp is kept for a resume (deleted only
           after PartialUploadDays, and a resume of a byte renews it).
A real handheld (device 1) uploads 1 MiB before the attack (it must succeed) and then every 2 s.
With --flood, meanwhile wrong codes come from ever new addresses, six each: below the reserve
only summary lines are logged, and each such address earns one ("1 more refusals from ...").
Prints the free space left, what the attacker holds, the log's bytes, and the handheld's tries."""
import os
import re
import subprocess
import threading
import time

import common

STOLEN = 2


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True)


def hh_cmd(port, device, source):
    return [common.HANDHELD, '--port', str(port), '--source', source, '--timeout', '30',
            '--code', common.guid(device), '--quiet']


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def reserve_bytes(path):
    """The service's default reserve: the smaller of 64 MiB and 1 % of the disk."""
    st = os.statvfs(path)
    return min(64 << 20, st.f_blocks * st.f_frsize // 100)


def six_each(port, end, first):
    """Six wrong codes from each new address: one more than the log's lines per address."""
    k = first << 20
    while time.monotonic() < end:
        k += 1
        src = common.fresh_address(k)
        for _ in range(6):
            common.wrong_code(port, src, k)


def main():
    args = common.arguments(__doc__, seconds=20, extra=lambda p: (
        p.add_argument('--mb', type=int, default=100),
        p.add_argument('--mode', default='named', choices=['named', 'partial']),
        p.add_argument('--flood', action='store_true', help='wrong codes from new addresses, six each, meanwhile')))
    mount = '/tmp/velora-attack-disk-%d' % os.getpid()
    os.makedirs(mount)
    if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%dm' % args.mb, 'tmpfs', mount]).returncode:
        os.rmdir(mount)
        raise SystemExit('disk_reserve: cannot mount a tmpfs (root needed)')
    svc = None
    try:
        svc = common.Service(args.port, exchange=os.path.join(mount, 'exchange'))
        real = os.path.join(svc.work, 'real.zip')
        with open(real, 'wb') as f:
            f.write(os.urandom(1 << 20))
        before = run(hh_cmd(svc.port, 1, '127.0.1.1') + ['--upload', real]).returncode == 0
        print('disk_reserve: tmpfs of %d MiB, free %d bytes; the real handheld\'s upload before the attack: %s'
              % (args.mb, free_bytes(mount), 'done' if before else 'FAILED'))
        t0 = time.monotonic()
        sampler = common.Sampler(svc)
        held = 0
        if args.mode == 'named':
            # Ever smaller pieces once the larger are refused (a named upload needs twice its size).
            k, size = 0, 4 << 20
            while size >= 4096:
                chunk = os.path.join(svc.work, 'chunk.bin')
                with open(chunk, 'wb') as f:
                    f.write(os.urandom(size))
                r = run(hh_cmd(svc.port, STOLEN, '127.0.9.3') + ['--block-size', '65536', '--upload-as', chunk, 'x%05d.dat' % k])
                if r.returncode:
                    size //= 2
                else:
                    k += 1
            what = '%d named uploads of 4 MiB down to 4 KiB (%d files)' % (k, len(os.listdir(os.path.join(svc.exchange, 'PPC%04d' % STOLEN))))
        else:
            size = free_bytes(mount) - reserve_bytes(mount) - 4096
            big = os.path.join(svc.work, 'big.bin')
            with open(big, 'wb') as f:
                f.write(os.urandom(size))
            blocks = size // 65536 - 2
            run(hh_cmd(svc.port, STOLEN, '127.0.9.3') + ['--block-size', '65536', '--close-after', str(blocks), '--upload', big])
            os.remove(big)
            part = os.path.join(svc.exchange, 'PPC%04d' % STOLEN, 'download.tmp')
            held = os.path.getsize(part) if os.path.exists(part) else 0
            what = 'download.tmp of %d bytes' % held
        print('disk_reserve %s: the attacker holds %s after %.1f s; free now %d bytes, the reserve %d'
              % (args.mode, what, time.monotonic() - t0, free_bytes(mount), reserve_bytes(mount)))
        end = time.monotonic() + args.seconds
        log0 = svc.log_bytes()
        flood = [threading.Thread(target=six_each, args=(svc.port, end, i), daemon=True) for i in range(4 if args.flood else 0)]
        for t in flood:
            t.start()
        hh = common.Handheld(svc.port, 1, '127.0.1.1', end, upload=real)
        hh.join()
        for t in flood:
            t.join()
        print('disk_reserve: log +%d bytes while below the reserve; free at the end %d bytes'
              % (svc.log_bytes() - log0, free_bytes(mount)))
        kinds = {}
        for line in open(svc.log_path(), 'rb').read().decode('cp1251').splitlines():
            kind = re.sub(r'[0-9]+', 'N', line[20:])[:70]
            kinds[kind] = kinds.get(kind, 0) + 1
        for kind, n in sorted(kinds.items(), key=lambda x: -x[1])[:3]:
            print('  log lines: %d x "%s"' % (n, kind))
        print(hh.summary())
        print(sampler.finish())
        refused = open(svc.log_path(), 'rb').read().count(b'free on the disk above its reserve')
        print('log lines "... free on the disk above its reserve": %d' % refused)
    finally:
        if svc:
            svc.stop(args.keep)
        subprocess.run(['umount', mount])
        os.rmdir(mount)


if __name__ == '__main__':
    main()
