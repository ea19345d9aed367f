#!/usr/bin/env python3
"""Recovery of the upload hand-off from every crash state.

For each scenario the real service runs under strace while a handheld uploads, and every
file-system call is recorded. After every call that changes the exchange folder the states a
crash may leave are rebuilt:
  - a power cut on an ordered file system (directory operations reach the disk in the order they
    were made, as on ext4 and NTFS): what was flushed (fsync of a file: its data; fsync of a
    folder: its entries) plus each prefix of the operations not yet flushed, once with the data
    written within the prefix and once without any unflushed data (its directory operations and
    truncations only: a rename or a truncation may reach the disk before the data written
    before or after it);
  - a process kill: everything the program did (the page cache survives).
Each distinct state is then started on: the real service runs on it, and the simulated handheld
does what handhelds do. Without the final +150 it reconnects, reads the announcement and sends
its upload again (resuming from the announced size when the announced CRC is its file's, else
from 0) until it is acknowledged; with the +150 it connects and ends. The service is stopped
and the folder checked: the upload delivered exactly once (named: one append), its record
matching, the other device's record untouched, and no hand-off file left behind.

    crash_points.py VeloraService velora-handheld

Equal states (the same files with the same bytes and the same +150) are started on once. With
VELORA_FAIL_FAST set it stops after the first scenario that fails (scripts/mutants sets it).
"""
import concurrent.futures
import hashlib
import os
import re
import shutil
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
OLD_A = "%s\tAgent A\tPPC1\\To1C.zip\t2026-01-01 00-00-00\t%d\r\n"
TRACED = ("openat,creat,write,pwrite64,lseek,ftruncate,fsync,fdatasync,rename,renameat,renameat2,"
          "unlink,unlinkat,link,linkat,close,sendto")
UNTRACKED = ("log.txt", "LastConnectionTime", "config.xml")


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
    """(name, args, result) of every finished call, resumed ones joined."""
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
                yield m.group(2), split_args(m.group(3)), int(m.group(4))


# --- the file-system model ------------------------------------------------------------------
class Model:
    """The folder as the program sees it (live) and as the disk holds it (durable), with the
    operations not yet flushed in the order they were made."""

    def __init__(self, root):
        self.root = root
        self.live, self.disk = {}, {}        # path -> inode
        self.data, self.durable = {}, {}     # inode -> bytes
        self.pending = []                    # ("data", ino, op) / ("dir", folder, op)
        self.fds = {}                        # fd -> [inode, offset, append, path, is_dir]
        self.next = 0
        for folder, _, files in os.walk(root):
            for name in files:
                if name in UNTRACKED:
                    continue
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    ino = self.new(f.read())
                self.live[path] = self.disk[path] = ino
                self.durable[ino] = bytes(self.data[ino])

    def tracked(self, path):
        return path.startswith(self.root + os.sep) and os.path.basename(path) not in UNTRACKED

    def new(self, content=b""):
        self.next += 1
        self.data[self.next] = bytearray(content)
        self.durable[self.next] = b""
        return self.next

    def open(self, fd, path, flags):
        if not self.tracked(path) and "O_DIRECTORY" not in flags:
            return False
        if "O_DIRECTORY" in flags:
            self.fds[fd] = [None, 0, False, path, True]
            return False
        ino = self.live.get(path)
        changed = False
        if ino is None:
            if "O_CREAT" not in flags:
                return False
            ino = self.new()
            self.live[path] = ino
            self.pending.append(("dir", os.path.dirname(path), ("link", path, ino)))
            changed = True
        if "O_TRUNC" in flags and self.data[ino]:
            self.data[ino] = bytearray()
            self.pending.append(("data", ino, ("trunc", 0)))
            changed = True
        self.fds[fd] = [ino, 0, "O_APPEND" in flags, path, False]
        return changed

    def write(self, fd, data, at=None):
        f = self.fds.get(fd)
        if not f or f[4]:
            return False
        content = self.data[f[0]]
        pos = len(content) if f[2] else (f[1] if at is None else at)
        self.pending.append(("data", f[0], ("write", pos, bytes(data))))
        self.put(content, pos, data)
        if at is None:
            f[1] = pos + len(data)
        return True

    @staticmethod
    def put(content, pos, data):
        if len(content) < pos:
            content.extend(b"\0" * (pos - len(content)))
        content[pos:pos + len(data)] = data

    def truncate(self, fd, length):
        f = self.fds.get(fd)
        if not f or f[4]:
            return False
        del self.data[f[0]][length:]
        self.pending.append(("data", f[0], ("trunc", length)))
        return True

    def fsync(self, fd):
        f = self.fds.get(fd)
        if not f:
            return False
        keep = []
        for item in self.pending:
            if (f[4] and item[0] == "dir" and item[1] == f[3]) or (not f[4] and item[0] == "data" and item[1] == f[0]):
                self.apply(self.disk, self.durable, item)
            else:
                keep.append(item)
        changed = len(keep) != len(self.pending)
        self.pending = keep
        return changed

    @staticmethod
    def apply(entries, datas, item):
        kind, _, op = item
        if kind == "data":
            content = bytearray(datas.get(item[1], b""))
            if op[0] == "trunc":
                del content[op[1]:]
            else:
                Model.put(content, op[1], op[2])
            datas[item[1]] = bytes(content)
        elif op[0] == "link":
            entries[op[1]] = op[2]
        elif op[0] == "unlink":
            entries.pop(op[1], None)
        elif op[0] == "rename" and op[1] in entries:
            entries[op[2]] = entries.pop(op[1])

    def rename(self, old, new):
        if old not in self.live or not (self.tracked(old) or self.tracked(new)):
            return False
        self.live[new] = self.live.pop(old)
        self.pending.append(("dir", os.path.dirname(new), ("rename", old, new)))
        return True

    def link(self, old, new):
        if old in self.live and new not in self.live and self.tracked(new):
            self.live[new] = self.live[old]
            self.pending.append(("dir", os.path.dirname(new), ("link", new, self.live[new])))
            return True
        return False

    def unlink(self, path):
        if self.tracked(path) and self.live.pop(path, None) is not None:
            self.pending.append(("dir", os.path.dirname(path), ("unlink", path)))
            return True
        return False

    def power_cuts(self):
        """What the disk may hold after a power cut now: the flushed state plus each prefix of
        the unflushed operations, once with the data written in it and once with its directory
        operations and truncations only (the data not flushed never reached the disk)."""
        entries, datas = dict(self.disk), dict(self.durable)
        bare_entries, bare_datas = dict(self.disk), dict(self.durable)
        yield {p: datas.get(i, b"") for p, i in entries.items()}
        for item in self.pending:
            self.apply(entries, datas, item)
            yield {p: datas.get(i, b"") for p, i in entries.items()}
            if item[0] != "data" or item[2][0] == "trunc":
                self.apply(bare_entries, bare_datas, item)
                yield {p: bare_datas.get(i, b"") for p, i in bare_entries.items()}

    def kill(self):
        return {p: bytes(self.data[i]) for p, i in self.live.items()}


# --- the service and the handheld -----------------------------------------------------------
CONFIG = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<VeloraServer VERSION="1.0">\r\n'
          '\t<ServerConfig PortExternal="%d" />\r\n'
          '\t<PPC DEVICE_ID="%s" PSEUDONIM="Agent A" DIRECTORY="PPC1" />\r\n'
          '\t<PPC DEVICE_ID="%s" PSEUDONIM="Agent B" DIRECTORY="PPC2" />\r\n'
          '</VeloraServer>\r\n')


class Service:
    def __init__(self, exe, work, ex, traced=None):
        # A port found free may be taken by another program before the service binds it: then
        # the service is started again on another one.
        for _ in range(5):
            if self.start(exe, work, ex, traced):
                return
        raise RuntimeError("the service did not start on %s:\n%s" % (ex, open(self.output, errors="replace").read()[-2000:]))

    def start(self, exe, work, ex, traced):
        self.port = free_port()
        with open(os.path.join(ex, "config.xml"), "w", newline="") as f:
            f.write(CONFIG % (self.port, DEV_A, DEV_B))
        params = os.path.join(work, "params.ini")
        with open(params, "w") as f:
            f.write("[SYSTEM\\CurrentControlSet\\Services\\VeloraService\\Parameters\\Exchange]\n"
                    "ExchFolder=sz:%s\n" % ex)
        self.env = dict(os.environ, VELORA_PARAMS=params, ASAN_OPTIONS="detect_leaks=0")
        cmd = [exe, "-debug"]
        if traced:
            cmd = ["strace", "-f", "-qq", "-xx", "-s", "1000000", "-y", "-e", "trace=" + TRACED, "-o", traced] + cmd
        self.output = os.path.join(work, "service.out")
        with open(self.output, "wb") as out:
            self.proc = subprocess.Popen(cmd, env=self.env, stdout=out, stderr=subprocess.STDOUT)
        self.traced = traced
        log = os.path.join(ex, "log.txt")
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(log) and b"Service started!" in open(log, "rb").read():
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        self.stop()
        return False

    def stop(self):
        pids = [self.proc.pid]
        if self.traced:  # strace hands a signal of its own on by detaching: signal its child
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                pids = [int(c) for c in f.read().split()]
        for pid in pids:
            os.kill(pid, signal.SIGINT)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            self.proc.wait()

    def handheld(self, exe, *args):
        r = subprocess.run([exe, "--quiet", "--port", str(self.port), "--code", DEV_A, "--timeout", "30"] +
                           list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env)
        return r.returncode == 0, r.stdout.decode(errors="replace")


def local(work, name, n, seed):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(bytes((i * 7919 + seed * 104729) % 251 for i in range(n)))
    return path


# --- scenarios ------------------------------------------------------------------------------
# Each: the files before it, and the sessions the handheld runs: (arguments, exit 0 expected,
# the handheld counts this session's final +150 as received, a setup to run before it).
def scenarios(work):
    old = b"old upload 1C has not taken"
    base = {"PPC1/To1C.zip": old, "PPC2/To1C.zip": b"device B",
            "Status.txt": (OLD_A % (DEV_A, zlib.crc32(old)) + RECORD_B).encode()}
    parts = dict(base, **{"PPC1/report.dat.clt": b"part one;", "PPC1/report.dat": b"part one;"})
    plain = local(work, "plain.bin", 20000, 1)
    named = local(work, "named.bin", 9000, 2)
    resumed = local(work, "resumed.bin", 30000, 3)
    block = lambda name: lambda ex: os.mkdir(os.path.join(ex, name))
    unblock = lambda name: lambda ex: os.rmdir(os.path.join(ex, name))
    up, upas = ["--upload", plain], ["--upload-as", named, "report.dat"]
    return [
        ("default over an unprocessed To1C.zip", base, [(up, True, True, None)], plain, False),
        ("named onto existing parts", parts, [(upas, True, True, None)], named, True),
        ("default, the record failing once", base,
         [(up, False, False, block("Status.txt.new")), (["--resume-upload"] + up, True, True, unblock("Status.txt.new"))],
         plain, False),
        ("named, the record failing once", parts,
         [(upas, False, False, block("Stack.txt.new")), (upas, True, True, unblock("Stack.txt.new"))], named, True),
        ("a repeat after a lost +150", parts, [(upas + ["--no-end"], True, False, None), (upas, True, True, None)],
         named, True),
        ("a resumed upload", base,
         [(["--close-after", "5"] + up[:1] + [resumed], False, False, None),
          (["--resume-upload", "--upload", resumed], True, True, None)], resumed, False),
    ]


def expected(start, upload, named):
    """(file -> content, record file, recorded path, CRC) once the upload is delivered once."""
    data = open(upload, "rb").read()
    if named:
        clt = start["PPC1/report.dat.clt"] + data
        return {"PPC1/report.dat.clt": clt, "PPC1/report.dat": clt}, "Stack.txt", "PPC1\\report.dat", zlib.crc32(clt)
    return {"PPC1/To1C.zip": data}, "Status.txt", "PPC1\\To1C.zip", zlib.crc32(data)


def record_run(service, handheld, work, start, sessions):
    """Runs the scenario traced; the model's states after every change: (kill, power cuts,
    whether the handheld holds a final +150)."""
    ex = os.path.join(work, "exchange")
    for rel, content in start.items():
        os.makedirs(os.path.dirname(os.path.join(ex, rel)), exist_ok=True)
        with open(os.path.join(ex, rel), "wb") as f:
            f.write(content)
    os.makedirs(os.path.join(ex, "PPC2"), exist_ok=True)
    trace = os.path.join(work, "trace.txt")
    model = Model(ex)
    svc = Service(service, work, ex, traced=trace)
    outcomes = []
    try:
        for args, ok, kept, setup in sessions:
            if setup:
                setup(ex)
            done, out = svc.handheld(handheld, *args)
            if done != ok:
                raise RuntimeError("handheld %s: %s\n%s" % (args, done, out))
            outcomes.append(ok and kept)
    finally:
        svc.stop()
    # The final +150 of each acknowledged session the handheld keeps.
    events = list(calls(trace))
    connections, last150 = [], {}
    for i, (name, args, _) in enumerate(events):
        if name == "sendto" and annotation(args[0]).startswith("socket:"):
            conn = annotation(args[0])
            if conn not in last150:
                connections.append(conn)
                last150[conn] = None
            if string(args[1]) == b"+150 OK\0":
                last150[conn] = i
    if len(connections) != len(sessions):
        raise RuntimeError("%d connections in the trace, %d sessions run" % (len(connections), len(sessions)))
    acks = {last150[c] for c, kept in zip(connections, outcomes) if kept}
    states, had = [], False
    for i, (name, args, result) in enumerate(events):
        changed = False
        if result >= 0:
            changed = apply_call(model, name, args, result)
        if i in acks:
            had, changed = True, True
        if changed:
            states.append((model.kill(), list(model.power_cuts()), had))
    return states


def apply_call(model, name, args, result):
    path = lambda a: os.path.normpath(string(a).decode("utf-8", "replace"))
    if name == "openat":
        return model.open(result, path(args[1]), args[2])
    if name == "creat":
        return model.open(result, path(args[0]), "O_CREAT|O_TRUNC")
    if name == "write":
        return model.write(fd_of(args[0]), string(args[1]))
    if name == "pwrite64":
        return model.write(fd_of(args[0]), string(args[1]), int(args[3]))
    if name == "lseek" and args[2] == "SEEK_SET":
        f = model.fds.get(fd_of(args[0]))
        if f:
            f[1] = result
        return False
    if name == "ftruncate":
        return model.truncate(fd_of(args[0]), int(args[1]))
    if name in ("fsync", "fdatasync"):
        return model.fsync(fd_of(args[0]))
    if name == "rename":
        return model.rename(path(args[0]), path(args[1]))
    if name in ("renameat", "renameat2"):
        return model.rename(path(args[1]), path(args[3]))
    if name == "link":
        return model.link(path(args[0]), path(args[1]))
    if name == "linkat":
        return model.link(path(args[1]), path(args[3]))
    if name == "unlink":
        return model.unlink(path(args[0]))
    if name == "unlinkat" and "AT_REMOVEDIR" not in args[-1]:
        return model.unlink(path(args[1]))
    if name == "close":
        model.fds.pop(fd_of(args[0]), None)
    return False


def early_record(state, want):
    """1C reads the records without any lock, also while the service is down: a record of the
    new upload on the disk must never name a file that does not hold it yet."""
    files, records, recorded, crc = want
    text = state.get(records, b"").decode("cp1251")
    named = recorded.replace("\\", "/")
    if any(l.split("\t")[0] == DEV_A and l.split("\t")[2:3] == [recorded] and l.split("\t")[4:5] == [str(crc)]
           for l in text.split("\r\n") if l.count("\t") >= 4) and zlib.crc32(state.get(named, b"")) != crc:
        return ["the record of the upload is on the disk before %s holds it" % named]
    return []


LEFTOVER = re.compile(r"(HandOff|.*\.new|replaced\.(tmp|cpy)|dwnldclt\.tmp|download\.tmp|CRC)$")


def replay(service, handheld, upload, named, root, ex_rel, state, had, want):
    """Starts the service on one state, lets the handheld act, checks the folder."""
    out = early_record(state, want)
    work = tempfile.mkdtemp(prefix="state-", dir=root)
    ex = os.path.join(work, "exchange")
    for d in ("PPC1", "PPC2"):
        os.makedirs(os.path.join(ex, d))
    for rel, content in state.items():
        path = os.path.join(ex, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    svc = Service(service, work, ex)
    try:
        if had:
            svc.handheld(handheld)  # connect and end
        else:
            action = ["--upload-as", upload, "report.dat"] if named else ["--resume-upload", "--upload", upload]
            for _ in range(3):
                if svc.handheld(handheld, *action)[0]:
                    break
            else:
                return ["the handheld's upload was never acknowledged"]
    finally:
        svc.stop()
    files, records, recorded, crc = want
    for rel, content in files.items():
        got = open(os.path.join(ex, rel), "rb").read() if os.path.exists(os.path.join(ex, rel)) else None
        if got != content:
            out.append("%s holds %s bytes, %d delivered once" % (rel, None if got is None else len(got), len(content)))
    text = open(os.path.join(ex, records), "rb").read().decode("cp1251") if os.path.exists(
        os.path.join(ex, records)) else ""
    if not any(l.split("\t")[0] == DEV_A and l.split("\t")[2:3] == [recorded] and l.split("\t")[4:5] == [str(crc)]
               for l in text.split("\r\n") if l.count("\t") >= 4):
        out.append("no record of %s with CRC %d in %s" % (recorded, crc, records))
    status = open(os.path.join(ex, "Status.txt"), "rb").read().decode("cp1251") if os.path.exists(
        os.path.join(ex, "Status.txt")) else ""
    if RECORD_B not in status:
        out.append("the other device's record is gone")
    left = sorted(n for n in os.listdir(os.path.join(ex, "PPC1")) if LEFTOVER.match(n))
    if left:
        out.append("left behind: %s" % ", ".join(left))
    if not out:
        shutil.rmtree(work, ignore_errors=True)
    return out


def main(service, handheld):
    root = tempfile.mkdtemp(prefix="velora-recovery-")
    started = time.time()
    total, failures, summary = 0, [], []
    for label, start, sessions, upload, named in scenarios(root):
        work = tempfile.mkdtemp(prefix="scenario-", dir=root)
        states = record_run(service, handheld, work, start, sessions)
        want = expected(start, upload, named)
        seen, jobs = set(), []
        for kill, cuts, had in states:
            for kind, state in [("kill", kill)] + [("power cut", c) for c in cuts]:
                rel = {os.path.relpath(p, os.path.join(work, "exchange")): c for p, c in state.items()}
                key = hashlib.sha1(repr((had, sorted(rel.items()))).encode()).hexdigest()
                if key not in seen:
                    seen.add(key)
                    jobs.append((kind, rel, had))
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(lambda j: replay(service, handheld, upload, named, root, "exchange", j[1], j[2],
                                                     want), jobs))
        bad = [(j, r) for j, r in zip(jobs, results) if r]
        for (kind, state, had), r in bad[:5]:
            failures.append("%s: %s state (%s; %s): %s" % (label, kind, "+150 held" if had else "no +150",
                                                            ", ".join("%s=%d" % (p, len(c)) for p, c in sorted(state.items())),
                                                            "; ".join(r)))
        summary.append("%s: %d calls changed the folder, %d distinct states, %d failed" %
                       (label, len(states), len(jobs), len(bad)))
        total += len(jobs)
        if failures and os.environ.get("VELORA_FAIL_FAST"):  # the mutant runner needs one failure
            break
    print("\n".join(summary))
    if failures:
        print("\n".join(failures))
        sys.exit("recovery: %d failures" % len(failures))
    shutil.rmtree(root, ignore_errors=True)
    print("recovery: %d states started on, every upload delivered once under its record (%.0f s)" %
          (total, time.time() - started))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
