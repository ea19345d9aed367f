#!/usr/bin/env python3
"""A handheld on a slow link (GPRS: a round trip of a few hundred milliseconds) beside a ring of
silent connections, each from an address of its own, renewed as soon as the service closes one.

The ring keeps the pool of unauthorized connections and the waiting room full. A full room lets
its oldest go for every newcomer: with the ring renewing at R connections a second, an entry
lives about 256 / R seconds in the room. The handheld that comes to the room is greeted at
once and answers one round trip later; when 256 newcomers came first, it was let go before its
code arrived. No address of the ring ever holds more than one connection nor loses a place in
the pool twice, so neither the per-address share nor the "lost a place lately" rule applies.

The handheld (device 1) connects through a proxy on 127.0.0.1 that forwards each piece after
--delay seconds in either direction (a round trip of twice that), from --source to the service.
--delay 0 is loopback's own round trip; --ring 0 is the handheld through the proxy alone.
Prints the handheld's tries and the longest time it was kept out, the ring's counts and the
service's measures."""
import multiprocessing
import selectors
import socket
import subprocess
import threading
import time

import common


def pump(src, dst, delay):
    """Forwards what `src` sends to `dst`, each piece `delay` seconds late, until either ends."""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if delay:
                time.sleep(delay)
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def proxy(listener, port, source, delay):
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        try:
            upstream = common.connect(port, source, 30)
            upstream.settimeout(None)
        except OSError:
            client.close()
            continue
        client.settimeout(None)
        threading.Thread(target=pump, args=(client, upstream, delay), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, delay), daemon=True).start()


def slow_link(port, source, delay):
    """A proxy on 127.0.0.1 to the service's `port` from `source`, each piece `delay` seconds late
    in either direction; returns its listening socket (closed to end it)."""
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    threading.Thread(target=proxy, args=(listener, port, source, delay), daemon=True).start()
    return listener


def ring(port, lane, lanes, width, seconds, rate, out, source=None, answer=0):
    """`width` silent connections, each from a fresh address (or all from `source`); one closed
    by the service (or refused) is renewed at once (at most `rate` a second, 0: no limit) from
    the next address. With `answer` (1..36) each greeted connection answers with that many bytes
    of a device code of no device (36: a whole wrong code). Puts (opened, closed by the service,
    greeted) on `out`."""
    sel = selectors.DefaultSelector()
    k = lane
    opened = closed = greeted = 0
    due = time.monotonic()

    def open_one():
        nonlocal k, opened, due
        if rate:
            due = max(due + 1.0 / rate, time.monotonic() - 0.1)
            wait = due - time.monotonic()  # read once: a second read may be past `due`
            if wait > 0:
                time.sleep(wait)
        while True:
            k += lanes
            s = socket.socket()
            s.setblocking(False)
            try:
                s.bind((source or common.fresh_address(k), 0))
                s.connect_ex(('127.0.0.1', port))
            except OSError:
                s.close()
                time.sleep(0.01)
                continue
            opened += 1
            sel.register(s, selectors.EVENT_READ)
            return

    for _ in range(width):
        open_one()
    due = time.monotonic()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in sel.select(0.2):
            s = key.fileobj
            data = common.received(s)
            if data is None:
                continue
            if data:
                greeted += 1
                if answer and data.startswith(b'+100'):
                    code = ('%08X-0000-4000-8000-%012X' % (0xBAD00000 + (k & 0xFFFFF), k)).encode()
                    try:
                        s.send(code[:answer])
                    except OSError:
                        pass
                continue
            closed += 1
            sel.unregister(s)
            s.close()
            open_one()
    out.put((opened, closed, greeted))


class Rings:
    """The ring shared by `lanes` processes: started at once, counted by counts(), ended by end()."""

    def __init__(self, port, lanes, width, seconds, rate=0, source=None, answer=0):
        self.out = multiprocessing.Queue()
        self.procs = []
        for lane in range(lanes if width else 0):
            p = multiprocessing.Process(target=ring, args=(port, lane, lanes, width // lanes, seconds, rate / lanes,
                                                           self.out, source, answer))
            p.start()
            self.procs.append(p)

    def counts(self):
        """(opened, closed by the service, greeted) over the lanes, once they ended."""
        totals = [0, 0, 0]
        for p in self.procs:
            for i, v in enumerate(self.out.get(timeout=30)):
                totals[i] += v
            p.join(10)
        return totals

    def end(self):
        for p in self.procs:
            if p.is_alive():
                p.terminate()


def main():
    args = common.arguments(__doc__, seconds=40, extra=lambda p: (
        p.add_argument('--delay', type=float, default=0.2, help='one-way delay of the handheld\'s link (s)'),
        p.add_argument('--ring', type=int, default=1200, help='silent connections kept open at once'),
        p.add_argument('--lanes', type=int, default=2, help='processes sharing the ring'),
        p.add_argument('--rate', type=float, default=0, help='renewals a second at most, in all (0: as fast as it goes)'),
        p.add_argument('--source', default='127.0.1.1', help='the handheld\'s address'),
        p.add_argument('--answer', type=int, default=0,
                       help='bytes of a wrong code each ring connection answers its greeting with (36: whole)'),
        p.add_argument('--nofile', type=int, default=0,
                       help='the service\'s descriptor limit, set once it runs (0: as inherited)')))
    svc = common.Service(args.port)
    if args.nofile:
        subprocess.run(['prlimit', '--pid', str(svc.pid), '--nofile=%d:%d' % (args.nofile, args.nofile)], check=True)
    listener = slow_link(svc.port, args.source, args.delay)
    rings = None
    try:
        end = time.monotonic() + args.seconds
        sampler = common.Sampler(svc)
        rings = Rings(svc.port, args.lanes, args.ring, args.seconds + (20 if args.stop_under_attack else 1),
                      args.rate, None, args.answer)
        time.sleep(3)
        hh = common.Handheld(listener.getsockname()[1], 1, '127.0.0.1', end)
        hh.join()
        measures = sampler.finish()
        if args.stop_under_attack:
            print('stop under attack: the service ended %.1f s after its stop' % svc.stop(args.keep))
        totals = rings.counts()
        print('answers of %d bytes; ' % args.answer if args.answer else '', end='')
        print('ring of %d, handheld round trip +%.0f ms: %d connections opened (%.0f a second), %d closed by the '
              'service, %d greeted' % (args.ring, 2000 * args.delay, totals[0], totals[0] / args.seconds, totals[1],
                                       totals[2]))
        print(hh.summary().replace('127.0.0.1', '%s via the slow link' % args.source))
        print(measures)
        if args.stop_under_attack:
            return
        print('rooms: %d "closed to make room" lines, %d refusals "too many unauthorized connections"' % (
            common.log_count(svc, b'closed to make room'), common.log_count(svc, b'too many unauthorized')))
    finally:
        if rings:
            rings.end()
        listener.close()
        svc.stop(args.keep)


if __name__ == '__main__':
    main()
