#!/usr/bin/env python3
"""The service under attack beside real work (run by bench/run; everything on 127.0.0.0/8).

    attack.py --port P --exchange DIR --handheld EXE --file FILE --pid PID --first N [--seconds S]
    attack.py --headers --port P --pid PID --first N [--sessions 256]

Attack: from 16 loopback addresses (127.0.0.10-25) 64 silent connections each, renewed as
the service drops them, and a loop of bad device codes from 127.0.0.9. Meanwhile 50 handhelds
from addresses of their own (127.0.1.x) and 50 from one shared address (127.0.2.1) each
deliver FILE (devices N..N+99), retrying at once when refused; each must be done within 10 s
of its first try. Prints the slowest, the service's peak memory and threads, the log lines
added, and where the handhelds' time went (failed tries by their reason; the successful try's
wait for the greeting plus authorization, and the transfer with the rest). With --headers: that many authorized sessions (devices N...) each announce an upload
and send a block header of the largest length and no data; prints the service's memory.
First the same 100 handhelds run with no attack (the baseline line), so that the attack's own cost
shows apart from the machine's. Bounded: every loop ends by --seconds (default 60).

    attack.py --kinds addresses,codes [--rule absolute|baseline] [--timeout S] [--grace S]
              --port P --exchange DIR --handheld EXE --file FILE --pid PID [--also-pid PID] --first N [--seconds S]

First the same 100 handhelds with no attack (the baseline), then each kind alone beside them:
"addresses", 128 addresses (127.0.4.x) with one silent connection each, renewed as the service
drops them; "codes", wrong device codes in a loop from 15 addresses (127.0.5.x), meant for a
service configured with 1000 devices. The attack lasts --seconds, and on while a handheld still
works; a handheld tries until it is done or --seconds + --grace (60) have passed, each try with
a deadline of --timeout seconds (5) for every read and write. Prints per run the handhelds done
and the slowest, the service's CPU seconds (and those of --also-pid, e.g. Wine's server), its
peak resident memory, the bytes added to log.txt and the highest 1-minute load average of the
machine, and per kind whether the rule holds: "absolute", none failed and every handheld within
10 s; "baseline", none failed and the slowest within the baseline's slowest + 3 s."""
import argparse
import os
import re
import socket
import subprocess
import threading
import time

MAX_BLOCK = 16 * 1024 * 1024


def guid(n):
    return '%08X-0000-4000-8000-%012X' % (n, n)


def status(pid):
    fields = {}
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                k, _, v = line.partition(':')
                fields[k] = v.strip()
    except OSError:
        pass
    return fields


def kib(text):
    return int(text.split()[0]) if text else 0


class Sampler(threading.Thread):
    """The service's resident memory and threads, sampled every 0.1 s."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.rss, self.threads, self.load, self.stop = pid, 0, 0, 0.0, False

    def run(self):
        while not self.stop:
            s = status(self.pid)
            self.rss = max(self.rss, kib(s.get('VmRSS')))
            self.threads = max(self.threads, int(s.get('Threads', '0') or 0))
            try:
                with open('/proc/loadavg') as f:
                    self.load = max(self.load, float(f.read().split()[0]))
            except (OSError, ValueError, IndexError):
                pass
            time.sleep(0.1)


def connect(port, source, timeout=5):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(('127.0.0.1', port))
    return s


def read_frame(s):
    out = b''
    while True:
        c = s.recv(1)
        if not c:
            return None
        if c == b'\0':
            return out
        out += c


def silent_flood(port, source, going, counts):
    held = []
    while going():
        alive = []
        for s in held:
            try:
                s.setblocking(False)
                if s.recv(256) == b'':
                    s.close()
                    counts['dropped'] += 1
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                counts['dropped'] += 1
                continue
            alive.append(s)
        held = alive
        while len(held) < 64 and going():
            try:
                held.append(connect(port, source, 2))
                counts['opened'] += 1
            except OSError:
                break
        time.sleep(0.05)
    for s in held:
        s.close()


def bad_codes(port, going, counts, source='127.0.0.9', code=lambda k: 'BAD%033d' % k, pause=0.01):
    """A loop of device codes that no row has, from one address."""
    k = 0
    while going():
        try:
            s = connect(port, source, 2)
            if read_frame(s) is not None:
                s.sendall(code(k).encode())
                read_frame(s)
                counts['bad'] += 1
            s.close()
        except OSError:
            pass
        k += 1
        time.sleep(pause)


def one_each(port, going, counts, first_address=4):
    """128 addresses (127.0.<first_address>.1-128) with one silent connection each, each renewed
    as soon as the service drops it."""
    held = {}
    while going():
        for i in range(1, 129):
            s = held.get(i)
            if s is not None:
                try:
                    s.setblocking(False)
                    if s.recv(256) != b'':
                        continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                s.close()
                counts['dropped'] += 1
            try:
                held[i] = connect(port, '127.0.%d.%d' % (first_address, i), 2)
                counts['opened'] += 1
            except OSError:
                held.pop(i, None)
        time.sleep(0.05)
    for s in held.values():
        s.close()


class Until:
    """Whether a loop goes on: until a time, or until stopped before it."""

    def __init__(self, at):
        self.at, self.stopped = at, False

    def __call__(self):
        return not self.stopped and time.monotonic() < self.at


def cpu_seconds(pid):
    """User and system time of the process so far."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
    except (OSError, IndexError, ValueError):
        return 0.0


def handheld(args, device, source, results, going):
    """Delivers FILE; appends (seconds since the first try or None, tries, device, the tries'
    outcomes): each outcome is (seconds it took, why it failed or 'done', ms to authorize)."""
    first = time.monotonic()
    tries = []
    while going():
        t0 = time.monotonic()
        r = subprocess.run([args.handheld, '--port', str(args.port), '--source', source,
                            '--timeout', str(args.timeout), '--code', guid(device), '--upload', args.file],
                           capture_output=True, text=True)
        auth = re.search(r'^authorized in ([0-9.]+) ms', r.stdout, re.M)
        why = 'done' if r.returncode == 0 else (re.findall(r'^error: (.*)$', r.stdout + r.stderr, re.M) or ['?'])[-1]
        tries.append((time.monotonic() - t0, why, float(auth.group(1)) if auth else None))
        if r.returncode == 0:
            results.append((time.monotonic() - first, len(tries), device, tries))
            return
        time.sleep(0.05)
    results.append((None, len(tries), device, tries))


def breakdown(results):
    """Where the time of the handhelds went: failed tries by their reason, and the successful
    try split into waiting for the greeting plus authorizing, and the rest (transfer, hand-off)."""
    failed = {}
    auth, rest = [], []
    for _, _, _, tries in results:
        for secs, why, ms in tries:
            if why == 'done':
                auth.append(ms / 1000 if ms is not None else 0)
                rest.append(secs - auth[-1])
            else:
                key = re.sub(r'[0-9]+', 'N', why)[:60]
                n, total = failed.get(key, (0, 0.0))
                failed[key] = (n + 1, total + secs)
    def stats(v):
        v = sorted(v)
        return 'median %.2f s, most %.2f s' % (v[len(v) // 2], v[-1]) if v else 'none'
    lines = ['attack breakdown: successful try: greeting and authorization %s; transfer and the rest %s'
             % (stats(auth), stats(rest))]
    for key, (n, total) in sorted(failed.items(), key=lambda x: -x[1][1]):
        lines.append('attack breakdown: %d failed tries (%.1f s in all): %s' % (n, total, key))
    return '\n'.join(lines)


def run_handhelds(args, going):
    """The 100 handhelds at once: 50 from addresses of their own, 50 from one shared address."""
    results = []
    workers = [threading.Thread(target=handheld, args=(args, args.first + i, '127.0.1.%d' % (1 + i), results, going))
               for i in range(50)]
    workers += [threading.Thread(target=handheld, args=(args, args.first + 50 + i, '127.0.2.1', results, going))
                for i in range(50)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    return results


def baseline(args):
    """The same 100 handhelds with no attack, so that what the attack costs them shows apart from
    what the machine needs for the work itself."""
    results = run_handhelds(args, Until(time.monotonic() + args.seconds))
    times = sorted(t for t, _, _, _ in results if t is not None)
    print('attack baseline: the same 100 handhelds with no attack: %d done, slowest %.2f s, median %.2f s'
          % (len(times), times[-1] if times else float('nan'), times[len(times) // 2] if times else float('nan')))
    for i in range(100):  # what the attack's handhelds deliver is checked on its own
        try:
            os.remove(os.path.join(args.exchange, 'PPC%04d' % (args.first + i), 'To1C.zip'))
        except OSError:
            pass


def kinds(args):
    """The baseline, then each attack kind alone beside the 100 handhelds: per run, the handhelds
    done and the slowest, the service's CPU seconds, peak resident memory, the bytes added to
    log.txt and the machine's load; per kind, whether the rule holds."""
    log = os.path.join(args.exchange, 'log.txt')
    base = None
    for kind in ['baseline'] + args.kinds.split(','):
        # The attack lasts --seconds and on while a handheld still works, so that each meets it
        # to its end; the handhelds try until all are done, or for --seconds + --grace at most.
        start = time.monotonic()
        bound = start + args.seconds + args.grace
        attack_going, handhelds_going = Until(bound), Until(bound)
        counts = {'opened': 0, 'dropped': 0, 'bad': 0}
        if kind == 'baseline':
            attackers = []
        elif kind == 'addresses':
            attackers = [threading.Thread(target=one_each, args=(args.port, attack_going, counts))]
        elif kind == 'codes':
            wrong = lambda k: '%08X-0000-4000-8000-%012X' % (0xBAD00000 + k, k)  # of GUID form, as the rows
            attackers = [threading.Thread(target=bad_codes, args=(args.port, attack_going, counts, '127.0.5.%d' % (1 + i), wrong, 0))
                         for i in range(15)]
        else:
            raise SystemExit('attack.py: unknown kind ' + kind)
        size_before = os.path.getsize(log) if os.path.exists(log) else 0
        cpu_before = cpu_seconds(args.pid)
        also_before = cpu_seconds(args.also_pid) if args.also_pid else 0.0
        sampler = Sampler(args.pid)
        sampler.start()
        for t in attackers:
            t.start()
        if attackers:
            time.sleep(4)  # the pool fills and its connections grow old first
        results = run_handhelds(args, handhelds_going)
        time.sleep(max(0.0, start + args.seconds - time.monotonic()))
        attack_going.stopped = True
        for t in attackers:
            t.join()
        sampler.stop = True
        ran = time.monotonic() - start
        times = [t for t, _, _, _ in results if t is not None]
        failed = len(results) - len(times)
        slowest = max(times) if times else float('nan')
        size_after = os.path.getsize(log) if os.path.exists(log) else 0
        also = ' (Wine server %.1f CPU s)' % (cpu_seconds(args.also_pid) - also_before) if args.also_pid else ''
        print('attack %s: %d/100 handhelds done, %d failed, slowest %.2f s, median %.2f s, %d over 10 s; '
              'service %.1f CPU s%s, peak %d KiB resident; log.txt +%d bytes; load average %.1f at most; '
              'silent connections opened %d, dropped %d; wrong codes %d (ran %.0f s)'
              % (kind, len(times), failed, slowest, sorted(times)[len(times) // 2] if times else float('nan'),
                 sum(1 for t in times if t > 10), cpu_seconds(args.pid) - cpu_before, also, sampler.rss,
                 size_after - size_before, sampler.load, counts['opened'], counts['dropped'], counts['bad'], ran))
        if kind == 'baseline':
            base = slowest
        else:
            limit, text = (base + 3, 'slowest within the baseline %.2f s + 3 s' % base) if args.rule == 'baseline' \
                else (10.0, 'every handheld within 10 s')
            holds = failed == 0 and slowest <= limit
            print('attack %s rule (none failed, %s): %s' % (kind, text, 'yes' if holds else 'NO'))
        print(breakdown(results).replace('attack breakdown:', 'attack %s breakdown:' % kind))
        for i in range(100):
            try:
                os.remove(os.path.join(args.exchange, 'PPC%04d' % (args.first + i), 'To1C.zip'))
            except OSError:
                pass


def attack(args):
    if args.kinds:
        return kinds(args)
    baseline(args)
    end = time.monotonic() + args.seconds
    log = os.path.join(args.exchange, 'log.txt')
    lines_before = sum(1 for _ in open(log, 'rb')) if os.path.exists(log) else 0
    sampler = Sampler(args.pid)
    sampler.start()
    counts = {'opened': 0, 'dropped': 0, 'bad': 0}
    attackers = [threading.Thread(target=silent_flood, args=(args.port, '127.0.0.%d' % (10 + i), Until(end), counts))
                 for i in range(16)]
    attackers.append(threading.Thread(target=bad_codes, args=(args.port, Until(end), counts)))
    for t in attackers:
        t.start()
    time.sleep(3)  # the pool fills first
    results = run_handhelds(args, Until(end))
    done_at = time.monotonic()
    for t in attackers:
        t.join()
    sampler.stop = True
    lines_after = sum(1 for _ in open(log, 'rb')) if os.path.exists(log) else 0
    intact = 0
    with open(args.file, 'rb') as f:
        expected = f.read()
    for i in range(100):
        path = os.path.join(args.exchange, 'PPC%04d' % (args.first + i), 'To1C.zip')
        try:
            with open(path, 'rb') as f:
                intact += f.read() == expected
        except OSError:
            pass
    times = [t for t, _, _, _ in results if t is not None]
    failed = len(results) - len(times)
    slowest = max(times) if times else float('nan')
    over = sum(1 for t in times if t > 10)
    print('attack: %d handhelds (50 own addresses, 50 one shared) done, %d failed, %d over 10 s, '
          'slowest %.2f s after its first try (%d tries at most), %d/100 files intact; '
          'silent connections opened %d, dropped by the service %d; bad codes %d; '
          'service peak %d KiB resident, %d threads; log.txt +%d lines (attack ran %.0f s)'
          % (len(times), failed, over, slowest, max(n for _, n, _, _ in results), intact,
             counts['opened'], counts['dropped'], counts['bad'], sampler.rss, sampler.threads,
             lines_after - lines_before, done_at - (end - args.seconds)))
    print(breakdown(results))


def headers(args):
    before = kib(status(args.pid).get('VmRSS'))
    sampler = Sampler(args.pid)
    sampler.start()
    held = []
    for i in range(args.sessions):
        try:
            s = connect(args.port, '127.0.3.%d' % (1 + i % 250), 10)
            read_frame(s)
            s.sendall(guid(args.first + i).encode())
            welcome = read_frame(s)
            read_frame(s)  # the announcement
            if welcome != b'+110 Welcome!':
                s.close()
                continue
            s.sendall(b'+212 0,%d,0,0,To1C.zip\0' % (2 * MAX_BLOCK))
            s.sendall(b'%09d:%09d:%010d' % (1, MAX_BLOCK, 0))
            held.append(s)
        except OSError:
            pass
    time.sleep(3)
    sampler.stop = True
    time.sleep(0.2)
    print('headers: %d authorized sessions each announced a block of %d bytes and sent no data: '
          'service resident %d KiB before, %d KiB at most (%d threads)'
          % (len(held), MAX_BLOCK, before, sampler.rss, sampler.threads))
    for s in held:
        s.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--port', type=int, required=True)
    p.add_argument('--pid', type=int, required=True)
    p.add_argument('--first', type=int, required=True)
    p.add_argument('--exchange')
    p.add_argument('--handheld')
    p.add_argument('--file')
    p.add_argument('--seconds', type=float, default=60)
    p.add_argument('--headers', action='store_true')
    p.add_argument('--sessions', type=int, default=256)
    p.add_argument('--kinds', help='addresses,codes: the baseline, then each attack kind alone')
    p.add_argument('--rule', choices=('absolute', 'baseline'), default='absolute',
                   help='with --kinds: every handheld within 10 s, or within the baseline + 3 s')
    p.add_argument('--grace', type=float, default=60,
                   help='with --kinds: how long past --seconds the handhelds may go on trying')
    p.add_argument('--timeout', type=int, default=5, help="the handhelds' deadline of each read and write")
    p.add_argument('--also-pid', type=int, help='with --kinds: another process whose CPU seconds count')
    args = p.parse_args()
    headers(args) if args.headers else attack(args)


if __name__ == '__main__':
    main()
