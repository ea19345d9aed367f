#!/usr/bin/env python3
"""Crash points of the upload hand-off.

Runs the real service under strace while a handheld uploads (a plain upload, a broken one
resumed, two named ones, one whose record fails once and is resumed), records every file-system
call, and replays the states that a file system keeping only what was flushed may be left in at
the moment each final +150 leaves the socket: everything not flushed lost (file data, renames,
new and removed directory entries), and each unflushed directory change alone surviving. In none
of them may the acknowledged upload be missing or short, its record missing, or the other
device's record lost.

    crash_points.py VeloraService velora-handheld
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

DEV_A = "0000000A-0000-4000-8000-00000000000A"
DEV_B = "0000000B-0000-4000-8000-00000000000B"
RECORD_B = "%s\tAgent B\tPPC2\\To1C.zip\t2026-01-01 00-00-00\t12345\r\n" % DEV_B
TRACED = ("openat,creat,write,pwrite64,lseek,ftruncate,fsync,fdatasync,rename,renameat,renameat2,"
          "unlink,unlinkat,link,linkat,mkdir,close,sendto")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- strace's lines -------------------------------------------------------------------------
CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(<[^>]*>)?")


def split_args(text):
    args, depth, cur, quoted = [], 0, "", False
    i = 0
    while i < len(text):
        c = text[i]
        if quoted:
            cur += c
            if c == "\\":
                cur += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted, cur = True, cur + c
        elif c in "[{(":
            depth, cur = depth + 1, cur + c
        elif c in "]})":
            depth, cur = depth - 1, cur + c
        elif c == "," and depth == 0:
            args.append(cur.strip())
            cur = ""
        else:
            cur += c
        i += 1
    if cur.strip():
        args.append(cur.strip())
    return args


def string(arg):
    """A quoted strace string (-xx: every byte as \\xNN) as bytes."""
    body = arg[arg.index('"') + 1:arg.rindex('"')]
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", body))


def annotation(arg):
    """What strace -y says a descriptor is (a path, "socket:[inode]")."""
    m = re.search(r"<(.*)>$", arg)
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-f]{2})", m.group(1))).decode("latin-1") if m else ""


def fd_of(arg):
    return int(re.match(r"-?\d+", arg).group(0))


def calls(trace_path):
    """(pid, name, args, result, annotation) of every finished call, resumed ones joined."""
    pending = {}
    with open(trace_path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^(\d+)\s+(.*)<unfinished \.\.\.>$", line)
            if m:
                pending[m.group(1)] = m.group(2)
                continue
            m = re.match(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$", line)
            if m:
                line = m.group(1) + " " + pending.pop(m.group(1), "") + m.group(2)
            m = CALL.match(line)
            if m:
                yield m.group(2), split_args(m.group(3)), int(m.group(4)), m.group(5) or ""


# --- the file-system model ------------------------------------------------------------------
class Model:
    """The folder as the program sees it (live) and as the disk holds it (durable)."""

    def __init__(self, root):
        self.live, self.disk = {}, {}        # path -> inode
        self.data, self.flushed = {}, {}     # inode -> bytes
        self.pending = []                    # directory changes not yet flushed: (dir, op)
        self.fds = {}                        # fd -> [inode, offset, append, path, is_dir]
        self.next = 0
        for folder, _, files in os.walk(root):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    ino = self.new(f.read())
                self.live[path] = self.disk[path] = ino
                self.flushed[ino] = self.data[ino]

    def new(self, content=b""):
        self.next += 1
        self.data[self.next] = bytearray(content)
        self.flushed[self.next] = b""
        return self.next

    def dir_change(self, path, op):
        self.pending.append((os.path.dirname(path), op))

    def open(self, fd, path, flags):
        if "O_DIRECTORY" in flags:
            self.fds[fd] = [None, 0, False, path, True]
            return
        ino = self.live.get(path)
        if ino is None:
            if "O_CREAT" not in flags:
                return
            ino = self.new()
            self.live[path] = ino
            self.dir_change(path, ("link", path, ino))
        if "O_TRUNC" in flags:
            self.data[ino] = bytearray()
        self.fds[fd] = [ino, 0, "O_APPEND" in flags, path, False]

    def write(self, fd, data, at=None):
        f = self.fds.get(fd)
        if not f or f[4]:
            return
        content = self.data[f[0]]
        pos = len(content) if f[2] else (f[1] if at is None else at)
        if len(content) < pos:
            content.extend(b"\0" * (pos - len(content)))
        content[pos:pos + len(data)] = data
        if at is None:
            f[1] = pos + len(data)

    def fsync(self, fd):
        f = self.fds.get(fd)
        if not f:
            return
        if f[4]:  # a folder: its entries reach the disk
            keep = []
            for folder, op in self.pending:
                if folder == f[3]:
                    self.apply(self.disk, op)
                else:
                    keep.append((folder, op))
            self.pending = keep
        else:
            self.flushed[f[0]] = bytes(self.data[f[0]])

    @staticmethod
    def apply(entries, op):
        if op[0] == "link":
            entries[op[1]] = op[2]
        elif op[0] == "unlink":
            entries.pop(op[1], None)
        elif op[0] == "rename" and op[1] in entries:
            entries[op[2]] = entries.pop(op[1])

    def rename(self, old, new):
        if old in self.live:
            self.live[new] = self.live.pop(old)
            self.dir_change(new, ("rename", old, new))
            if os.path.dirname(old) != os.path.dirname(new):
                self.dir_change(old, ("rename", old, new))

    def link(self, old, new):
        if old in self.live and new not in self.live:
            self.live[new] = self.live[old]
            self.dir_change(new, ("link", new, self.live[new]))

    def unlink(self, path):
        if self.live.pop(path, None) is not None:
            self.dir_change(path, ("unlink", path))

    def crash_states(self):
        """(label, {path: bytes}) of what the disk may hold after a power cut now."""
        def state(entries):
            return {p: bytes(self.flushed[i]) for p, i in entries.items()}
        yield "only what was flushed", state(self.disk)
        for k, (_, op) in enumerate(self.pending):
            entries = dict(self.disk)
            self.apply(entries, op)
            yield "flushed + %s" % (op,), state(entries)
        yield "nothing lost", {p: bytes(self.data[i]) for p, i in self.live.items()}


def stop(tracer):
    """Stops the traced service (strace hands a signal of its own on by detaching)."""
    with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as f:
        children = [int(c) for c in f.read().split()]
    for pid in children:
        os.kill(pid, signal.SIGINT)
    try:
        tracer.wait(30)
    except subprocess.TimeoutExpired:
        for pid in children:
            os.kill(pid, signal.SIGKILL)
        tracer.wait()


# --- the run --------------------------------------------------------------------------------
def main(service, handheld):
    work = tempfile.mkdtemp(prefix="velora-crash-")
    ex = os.path.join(work, "exchange")
    for d in ("PPC1", "PPC2"):
        os.makedirs(os.path.join(ex, d))
    port = free_port()
    with open(os.path.join(ex, "config.xml"), "w", newline="") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\r\n<VeloraServer VERSION="1.0">\r\n'
                '\t<ServerConfig PortExternal="%d" />\r\n'
                '\t<PPC DEVICE_ID="%s" PSEUDONIM="Agent A" DIRECTORY="PPC1" />\r\n'
                '\t<PPC DEVICE_ID="%s" PSEUDONIM="Agent B" DIRECTORY="PPC2" />\r\n'
                '</VeloraServer>\r\n' % (port, DEV_A, DEV_B))
    with open(os.path.join(ex, "Status.txt"), "w", newline="") as f:
        f.write(RECORD_B)
    params = os.path.join(work, "params.ini")
    with open(params, "w") as f:
        f.write("[SYSTEM\\CurrentControlSet\\Services\\VeloraService\\Parameters\\Exchange]\n"
                "ExchFolder=sz:%s\n" % ex)
    env = dict(os.environ, VELORA_PARAMS=params, ASAN_OPTIONS="detect_leaks=0")
    model = Model(ex)
    trace = os.path.join(work, "trace.txt")
    svc = subprocess.Popen(["strace", "-f", "-qq", "-xx", "-s", "1000000", "-y", "-e", "trace=" + TRACED,
                            "-o", trace, service, "-debug"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = os.path.join(ex, "log.txt")
    for _ in range(300):
        if os.path.exists(log) and b"Service started!" in open(log, "rb").read():
            break
        time.sleep(0.1)
    else:
        stop(svc)
        sys.exit("the service did not start")

    def run(*args, ok=True):
        r = subprocess.run([handheld, "--quiet", "--port", str(port), "--code", DEV_A, "--timeout", "30"] +
                           list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        if (r.returncode == 0) != ok:
            sys.exit("handheld %s: exit %d\n%s" % (args, r.returncode, r.stdout.decode(errors="replace")))

    def local(name, n, seed):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(bytes((i * 7919 + seed * 104729) % 251 for i in range(n)))
        return path

    # Every session in order; an acknowledged one with what it must have left on the disk:
    # (file, content, record file, recorded path).
    sessions = []
    plain = local("plain.bin", 20000, 1)
    run("--upload", plain)
    sessions.append(("PPC1/To1C.zip", open(plain, "rb").read(), "Status.txt", "PPC1\\To1C.zip"))
    resumed = local("resumed.bin", 30000, 2)
    run("--close-after", "5", "--upload", resumed, ok=False)
    sessions.append(None)
    run("--resume-upload", "--upload", resumed)
    sessions.append(("PPC1/To1C.zip", open(resumed, "rb").read(), "Status.txt", "PPC1\\To1C.zip"))
    collected = b""
    for seed in (3, 4):
        part = local("named%d.bin" % seed, 9000, seed)
        run("--upload-as", part, "report.dat")
        collected += open(part, "rb").read()
        sessions.append(("PPC1/report.dat", collected, "Stack.txt", "PPC1\\report.dat"))
    busy = local("busy.bin", 12000, 5)
    side = os.path.join(ex, "Status.txt.new")
    os.mkdir(side)  # the record cannot be written: not acknowledged, handed back for a resume
    run("--upload", busy, ok=False)
    sessions.append(None)
    os.rmdir(side)
    run("--resume-upload", "--upload", busy)
    sessions.append(("PPC1/To1C.zip", open(busy, "rb").read(), "Status.txt", "PPC1\\To1C.zip"))

    stop(svc)

    # Replay: the state at every final +150, the last +150 of each acknowledged session's
    # connection (strace names a connection by its socket's inode, so a reused descriptor is
    # not taken for the same one).
    events = list(calls(trace))
    connections, last150 = [], {}
    for i, (name, args, result, _) in enumerate(events):
        if name == "sendto" and annotation(args[0]).startswith("socket:"):
            conn = annotation(args[0])
            if conn not in last150:
                connections.append(conn)
                last150[conn] = None
            if string(args[1]) == b"+150 OK\0":
                last150[conn] = i
    if len(connections) != len(sessions):
        sys.exit("%d connections in the trace, %d sessions run" % (len(connections), len(sessions)))
    pairs = sorted((last150[c], want) for c, want in zip(connections, sessions) if want)
    if any(p is None for p, _ in pairs):
        sys.exit("an acknowledged session sent no +150")
    points = [p for p, _ in pairs]

    failures, checked = [], 0
    point_iter = iter(pairs)
    point, want = next(point_iter)
    for i, (name, args, result, ret) in enumerate(events):
        if i == point:
            for label, disk in model.crash_states():
                checked += 1
                failures += check(disk, ex, want, label)
            nxt = next(point_iter, None)
            if nxt is None:
                break
            point, want = nxt
        if result < 0:
            continue
        if name == "openat":
            path = string(args[1]).decode("utf-8", "replace")
            model.open(result, os.path.normpath(path), args[2])
        elif name == "creat":
            model.open(result, os.path.normpath(string(args[0]).decode()), "O_CREAT|O_TRUNC")
        elif name == "write":
            model.write(fd_of(args[0]), string(args[1]))
        elif name == "pwrite64":
            model.write(fd_of(args[0]), string(args[1]), int(args[3]))
        elif name == "lseek" and args[2] == "SEEK_SET":
            f = model.fds.get(fd_of(args[0]))
            if f:
                f[1] = result
        elif name == "ftruncate":
            f = model.fds.get(fd_of(args[0]))
            if f and not f[4]:
                del model.data[f[0]][int(args[1]):]
        elif name in ("fsync", "fdatasync"):
            model.fsync(fd_of(args[0]))
        elif name == "rename":
            model.rename(os.path.normpath(string(args[0]).decode()), os.path.normpath(string(args[1]).decode()))
        elif name in ("renameat", "renameat2"):
            model.rename(os.path.normpath(string(args[1]).decode()), os.path.normpath(string(args[3]).decode()))
        elif name == "link":
            model.link(os.path.normpath(string(args[0]).decode()), os.path.normpath(string(args[1]).decode()))
        elif name == "linkat":
            model.link(os.path.normpath(string(args[1]).decode()), os.path.normpath(string(args[3]).decode()))
        elif name == "unlink":
            model.unlink(os.path.normpath(string(args[0]).decode()))
        elif name == "unlinkat" and "AT_REMOVEDIR" not in args[-1]:
            model.unlink(os.path.normpath(string(args[1]).decode()))
        elif name == "close":
            model.fds.pop(fd_of(args[0]), None)
    if failures:
        print("\n".join(failures[:20]))
        sys.exit("%d of %d crash states lose an acknowledged upload or a record" % (len(failures), checked))
    print("crash points: %d acknowledged uploads, %d crash states, all hold their upload and records"
          % (len(points), checked))


def check(disk, ex, want, label):
    rel, content, records, recorded = want
    out = []
    got = disk.get(os.path.join(ex, rel))
    if got is None:
        out.append("%s: %s missing (%s)" % (rel, rel, label))
    elif got != content:
        out.append("%s: %s holds %d bytes, %d acknowledged (%s)" % (rel, rel, len(got), len(content), label))
    lines = disk.get(os.path.join(ex, records), b"").decode("cp1251").split("\r\n")
    crc = str(zlib.crc32(content) & 0xFFFFFFFF)
    if not any(l.split("\t")[0] == DEV_A and l.split("\t")[2:3] == [recorded] and l.split("\t")[4:5] == [crc]
               for l in lines if l.count("\t") >= 4):
        out.append("%s: no record with CRC %s in %s (%s)" % (rel, crc, records, label))
    status = disk.get(os.path.join(ex, "Status.txt"), b"").decode("cp1251")
    if RECORD_B not in status:
        out.append("%s: the other device's record is gone from Status.txt (%s)" % (rel, label))
    return out


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
