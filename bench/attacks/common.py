"""What every attack in this folder shares: a native service in debug mode on a folder of its own,
a real handheld that retries every 2 s as a handheld does, and the service's measures (CPU
seconds, resident memory, threads, descriptors, log bytes).

Each attack is run by hand from the checkout, after `scripts/build --dir build native`:
    python3 bench/attacks/<shape>.py [--seconds 40]
Everything is on 127.0.0.0/8; loopback gives the attacker as many addresses as it wants."""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from attack import connect, cpu_seconds, read_frame, status as proc_status  # noqa: E402  (bench/attack.py)

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# build/native is built with ASan (its memory and CPU figures are the sanitizer's); an optimised
# tree for figures: cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVELORA_TESTS=OFF, then
# cmake --build build/bench --target VeloraService velora-handheld, and VELORA_ATTACK_TREE=build/bench.
TREE = os.path.join(TOP, os.environ.get('VELORA_ATTACK_TREE', 'build/native'))
SERVICE = os.path.join(TREE, 'service/VeloraService')
HANDHELD = os.path.join(TREE, 'tools/handheld/velora-handheld')
PARAMS_KEY = 'SYSTEM\\CurrentControlSet\\Services\\VeloraService\\Parameters'


def guid(n):
    return '%08X-0000-4000-8000-%012X' % (n, n)


def arguments(doc, seconds=40, extra=None):
    p = argparse.ArgumentParser(description=doc)
    p.add_argument('--seconds', type=float, default=seconds, help='how long the attack runs')
    p.add_argument('--port', type=int, default=0, help='the service port (default: a free one)')
    p.add_argument('--keep', action='store_true', help='keep the work folder')
    p.add_argument('--stop-under-attack', action='store_true',
                   help='at the end stop the service while the attack goes on, and time the stop')
    if extra:
        extra(p)
    return p.parse_args()


def free_port():
    """A free port below the ephemeral range: the attackers' own connections take ports of that
    range, and one of theirs must not be the next service's."""
    import random
    while True:
        port = random.randint(20000, 32000)
        s = socket.socket()
        try:
            s.bind(('0.0.0.0', port))
            return port
        except OSError:
            continue
        finally:
            s.close()


class Service:
    """The native service in debug mode, devices 1..devices in folders PPCnnnn; `params` are
    extra DWORD values of the parameters key."""

    def __init__(self, port=0, devices=10, params=None, exchange=None):
        self.port = port or free_port()
        self.work = tempfile.mkdtemp(prefix='velora-attack-')
        self.exchange = exchange or os.path.join(self.work, 'exchange')
        os.makedirs(self.exchange, exist_ok=True)
        with open(os.path.join(self.exchange, 'config.xml'), 'w', newline='') as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\r\n<VeloraServer VERSION="1.0">\r\n')
            f.write('\t<ServerConfig PortExternal="%d" />\r\n' % self.port)
            for i in range(1, devices + 1):
                f.write('\t<PPC DEVICE_ID="%s" PSEUDONIM="Agent%d" DIRECTORY="PPC%04d" />\r\n' % (guid(i), i, i))
            f.write('</VeloraServer>\r\n')
        for i in range(1, devices + 1):
            os.makedirs(os.path.join(self.exchange, 'PPC%04d' % i), exist_ok=True)
        self.params = os.path.join(self.work, 'params.ini')
        with open(self.params, 'w') as f:
            f.write('[%s\\Exchange]\nExchFolder=sz:%s\n' % (PARAMS_KEY, self.exchange))
            if params:
                f.write('[%s]\n' % PARAMS_KEY)
                for k, v in params.items():
                    f.write('%s=dword:%08X\n' % (k, v))
        env = dict(os.environ, VELORA_PARAMS=self.params)
        self.out = open(os.path.join(self.work, 'service.out'), 'wb')
        self.proc = subprocess.Popen([SERVICE, '-debug'], stdout=self.out, stderr=subprocess.STDOUT, env=env)
        self.pid = self.proc.pid
        log = self.log_path()
        for _ in range(300):
            try:
                if b'Service started!' in open(log, 'rb').read():
                    break
            except OSError:
                pass
            time.sleep(0.1)
        else:
            self.stop(keep=True)
            raise SystemExit('the service did not start within 30 s: see %s' % self.work)

    def log_path(self):
        return os.path.join(self.exchange, 'log.txt')

    def log_bytes(self):
        """log.txt and the rotated ones beside it."""
        total = 0
        for name in os.listdir(self.exchange):
            if name.startswith('log') and name.endswith('.txt'):
                total += os.path.getsize(os.path.join(self.exchange, name))
        return total

    def alive(self):
        return self.proc.poll() is None

    def stop(self, keep=False):
        """Stops it (SIGTERM, as Ctrl+C) and returns the seconds it took to end."""
        t0 = time.monotonic()
        if self.out.closed:
            return 0.0  # stopped before
        crashed = self.proc.poll()
        if crashed is not None:
            print('THE SERVICE ENDED BY ITSELF (exit status %d)' % crashed)
            keep = True
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                print('THE SERVICE DID NOT END WITHIN 60 S OF ITS STOP: killed')
                self.proc.kill()
                self.proc.wait()
        took = time.monotonic() - t0
        self.out.close()
        out = open(os.path.join(self.work, 'service.out'), 'rb').read()
        if b'Sanitizer' in out:
            print('SANITIZER REPORT in %s/service.out' % self.work)
            keep = True
        print('tree: %s' % os.path.relpath(TREE, TOP))
        if keep:
            print('work folder kept: %s' % self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return took


def descriptors(pid):
    try:
        return len(os.listdir('/proc/%d/fd' % pid))
    except OSError:
        return 0


class Sampler(threading.Thread):
    """Peaks of the service's resident memory (KiB), threads and descriptors, every 0.2 s, and its
    CPU seconds and log bytes over the run."""

    def __init__(self, service):
        super().__init__(daemon=True)
        self.service = service
        self.rss = self.threads = self.fds = 0
        self.running = True
        self.cpu0 = cpu_seconds(service.pid)
        self.log0 = service.log_bytes()
        self.t0 = time.monotonic()
        self.series = []  # resident KiB every 10 s: a plateau or a climb
        self.start()

    def run(self):
        while self.running:
            s = proc_status(self.service.pid)
            self.rss = max(self.rss, int((s.get('VmRSS') or '0').split()[0]))
            self.threads = max(self.threads, int(s.get('Threads') or 0))
            self.fds = max(self.fds, descriptors(self.service.pid))
            if time.monotonic() - self.t0 >= 10 * len(self.series):
                self.series.append(int((s.get('VmRSS') or '0').split()[0]))
            time.sleep(0.2)

    def finish(self):
        self.running = False
        self.join()
        secs = time.monotonic() - self.t0
        return ('service: %s, %.1f CPU s in %.0f s, peak %d KiB resident, %d threads, %d descriptors; '
                'log +%d bytes; resident KiB every 10 s %s' % ('alive' if self.service.alive() else 'DEAD', cpu_seconds(self.service.pid) - self.cpu0,
                                   secs, self.rss, self.threads, self.fds, self.service.log_bytes() - self.log0,
                                   self.series))


class Handheld(threading.Thread):
    """A real handheld (device `device`, from `source`): a session that ends at once, tried every
    2 s until `end`. Records each try (seconds since the start, done or the error)."""

    def __init__(self, port, device, source, end, upload=None, keep_trying=True):
        super().__init__(daemon=True)
        self.port, self.device, self.source, self.end = port, device, source, end
        self.upload, self.keep_trying = upload, keep_trying
        self.tries = []
        self.start()

    def run(self):
        t0 = time.monotonic()
        while time.monotonic() < self.end:
            started = time.monotonic()
            cmd = [HANDHELD, '--port', str(self.port), '--source', self.source, '--timeout', '10',
                   '--code', guid(self.device), '--quiet']
            if self.upload:
                cmd += ['--upload', self.upload]
            r = subprocess.run(cmd, capture_output=True, text=True)
            why = 'done' if r.returncode == 0 else ((r.stdout + r.stderr).strip().splitlines() or ['?'])[-1]
            self.tries.append((started - t0, time.monotonic() - started, why))
            if r.returncode == 0 and not self.keep_trying:
                return
            rest = 2.0 - (time.monotonic() - started)
            if rest > 0:
                time.sleep(rest)

    def summary(self):
        """Tries, successes, and the longest time the handheld was kept out (from a failed try to
        the next success or the end)."""
        ok = [t for t in self.tries if t[2] == 'done']
        longest, since = 0.0, None
        for start, secs, why in self.tries:
            if why != 'done':
                if since is None:
                    since = start
            else:
                if since is not None:
                    longest = max(longest, start + secs - since)
                since = None
        if since is not None and self.tries:
            last = self.tries[-1]
            longest = max(longest, last[0] + last[1] - since)
        reasons = {}
        for _, _, why in self.tries:
            if why != 'done':
                reasons[why[:70]] = reasons.get(why[:70], 0) + 1
        return ('handheld %s: %d tries, %d succeeded (the slowest in %.1f s), kept out %.1f s at most%s'
                % (self.source, len(self.tries), len(ok), max([t[1] for t in ok] or [0]), longest,
                   ''.join('; %d x "%s"' % (n, w) for w, n in sorted(reasons.items(), key=lambda x: -x[1]))))


def authorize(port, source, device, timeout=10):
    """A session of `device` from `source` up to its announcement; returns the socket (or None)."""
    try:
        s = connect(port, source, timeout)
        if read_frame(s) is None:
            s.close()
            return None
        s.sendall(guid(device).encode())
        welcome = read_frame(s)
        if welcome != b'+110 Welcome!':
            s.close()
            return None
        read_frame(s)  # the announcement
        return s
    except OSError:
        return None


def received(s):
    """What a non-blocking socket has to read: bytes, b'' when its peer closed or reset it, None
    when nothing has come."""
    try:
        return s.recv(4096)
    except BlockingIOError:
        return None
    except OSError:
        return b''


def fresh_address(k):
    """Loopback address number k (127.10.0.1 on), a new one for every k."""
    return '127.%d.%d.%d' % (10 + (k >> 16) % 200, (k >> 8) & 255, 1 + k % 250)


def wrong_code(port, source, k, timeout=5):
    """One session with a device code of GUID form that no row has: 'struck' when the service
    read it, 'closed' when it closed the connection before its greeting (a penalty ended, or a
    refusal), 'error' otherwise."""
    try:
        s = connect(port, source, timeout)
        try:
            if read_frame(s) is None:
                return 'closed'
            s.sendall(('%08X-0000-4000-8000-%012X' % (0xBAD00000 + (k & 0xFFFFF), k)).encode())
            read_frame(s)
            return 'struck'
        finally:
            s.close()
    except OSError:
        return 'error'


def hold(port, source, end, counts, send=b'', pause=0.01):
    """Connects from `source` again and again until `end`: after the greeting sends `send` and
    keeps the connection until the service closes it. Counts in `counts`: opened, refused
    (closed before the greeting), open now and most open at once."""
    while time.monotonic() < end:
        try:
            s = connect(port, source, 40)
        except OSError:
            time.sleep(pause)
            continue
        counts['opened'] = counts.get('opened', 0) + 1
        held = False
        try:
            if read_frame(s) is None:
                counts['refused'] = counts.get('refused', 0) + 1
                time.sleep(pause)
            else:
                if send:
                    s.sendall(send)
                with counts_lock:
                    counts['open'] = counts.get('open', 0) + 1
                    counts['most'] = max(counts.get('most', 0), counts['open'])
                held = True
                while time.monotonic() < end:
                    s.settimeout(max(0.1, end - time.monotonic()))
                    if not s.recv(4096):
                        break
        except OSError:
            pass
        if held:
            with counts_lock:
                counts['open'] -= 1
        s.close()


counts_lock = threading.Lock()


def beside_handheld(svc, seconds, attackers, describe, keep=False, lead=3, source='127.0.1.1', stop_under_attack=False):
    """Runs the `attackers` (functions of the time they end) on threads for `seconds`, with a
    real handheld (device 1 from `source`) trying every 2 s from `lead` seconds on; prints
    describe() (the attack's own counts), the handheld's summary and the service's measures.
    With stop_under_attack the service is stopped while the attackers go on (45 s more)."""
    try:
        end = time.monotonic() + seconds
        sampler = Sampler(svc)
        threads = [threading.Thread(target=a, args=(end + (45 if stop_under_attack else 0),), daemon=True)
                   for a in attackers]
        for t in threads:
            t.start()
        time.sleep(lead)
        hh = Handheld(svc.port, 1, source, end)
        hh.join()
        if not stop_under_attack:
            for t in threads:
                t.join(5)
        print(describe())
        print(hh.summary())
        print(sampler.finish())
        if stop_under_attack:
            print('stop under attack: the service ended %.1f s after its stop' % svc.stop(keep))
            for t in threads:
                t.join(50)
    finally:
        svc.stop(keep)


def tries_line(hh):
    """The handheld's tries, in seconds from the first: + in, - out."""
    return 'tries (s from the first: + in, - out): ' + ' '.join('%.0f%s' % (t, '+' if why == 'done' else '-')
                                                              for t, _, why in hh.tries)


def penalized_lines(svc):
    return '%d "penalized" lines in the log' % log_count(svc, b'penalized: its connections keep ending')


def log_count(svc, text):
    return open(svc.log_path(), 'rb').read().count(text)
