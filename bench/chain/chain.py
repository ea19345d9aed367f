#!/usr/bin/env python3
"""The whole chain from the handheld to 1C and back, under kills of the service.

Started by bench/chain/run, which builds the programs, makes the exchange folder and the
Wine prefix and says how the service is started, killed and stopped. Here:
  - handhelds (velora-handheld processes, one device each) upload zips of numbered orders
    (orders.txt: "upload PPCd U N", then N lines "order PPCd U K", K counting up per device),
    retrying each upload until its final +150 arrives, and download what 1C left for them;
    now and then a session is cut after a few blocks, and the next one resumes;
  - 1C (host1c running office.1c under Wine) imports the uploads into its journal and writes
    From1C.zip for random devices, keeping a copy of each archive it finished;
  - the service is killed (SIGKILL) or stopped (the Service Control Manager, or SIGTERM as
    systemd sends it) at random moments and started again.
At the end the handhelds finish their pending uploads, 1C imports everything, and the journal,
the service's logs and the downloads are checked. The last line:
  chain: uploads U, acknowledged A, imported I, replaced R, lost L, duplicated D, downloads W,
         partial P, kills K (...)
Exit status 0 only when nothing was lost, duplicated or partial.
"""
import argparse
import glob
import hashlib
import io
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zipfile
import zlib


def log(*parts):
    print("chain:", *parts, file=sys.stderr, flush=True)


def guid(i):
    return "%08X-0000-4000-8000-%012X" % (i, i)


class Service:
    """Starts, kills and stops the service; `mode` is "wine" (the Windows service through the
    Service Control Manager) or "native" (the Linux service in the foreground)."""

    def __init__(self, args):
        self.args = args
        self.proc = None
        self.kills = 0
        self.stops = 0

    def wine(self, *words, timeout=20):
        """A Wine command; one that hangs (`sc` while Wine's services.exe starts again) is ended
        and answers nothing, and the caller asks again."""
        try:
            return subprocess.run(["wine"] + list(words), capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(words, -1, b"", b"")

    def scm_state(self):
        out = self.wine("sc", "query", "VeloraService").stdout.decode("utf-8", "replace")
        m = re.search(r"STATE\s*:\s*(\d+)", out)
        return int(m.group(1)) if m else 0

    def pid(self, program=b"\\VeloraService.exe"):
        """A Windows process of this Wine prefix (other prefixes run their own)."""
        mine = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
        for p in glob.glob("/proc/[0-9]*"):
            try:
                with open(p + "/cmdline", "rb") as f:
                    if program not in f.read().split(b"\0")[0]:
                        continue
                with open(p + "/environ", "rb") as f:
                    if mine in f.read().split(b"\0"):
                        return int(os.path.basename(p))
            except OSError:
                pass
        return None

    def listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.args.port), timeout=2):
                return True
        except OSError:
            return False

    def start(self):
        if self.args.mode == "wine":
            for _ in range(30):
                if self.scm_state() == 4:
                    break
                self.wine("sc", "start", "VeloraService")
                time.sleep(1)
        else:
            env = dict(os.environ, VELORA_PARAMS=self.args.params, ASAN_OPTIONS="detect_leaks=0")
            out = open(os.path.join(self.args.work, "service.out"), "ab")
            self.proc = subprocess.Popen([self.args.service, "-debug"], env=env, stdout=out, stderr=out)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.listening():
            time.sleep(0.2)
        if not self.listening():
            raise SystemExit("chain: the service does not listen on port %d" % self.args.port)

    def kill(self):
        """kill -9 of the service's process, as a crash or TerminateProcess ends it."""
        self.kills += 1
        if self.args.mode == "wine":
            pid = self.pid()
            if pid:
                os.kill(pid, signal.SIGKILL)
            # Windows' Service Control Manager sees its service's process end; Wine's (8.0) keeps
            # the service RUNNING for ever, and `sc start` refuses it. So Wine's services.exe of
            # this prefix is ended too: the next `sc` starts a fresh one, which finds the service
            # stopped, as Windows' would.
            scm = self.pid(b"\\services.exe")
            if scm:
                os.kill(scm, signal.SIGKILL)
                for _ in range(100):  # gone, or a zombie
                    try:
                        with open("/proc/%d/stat" % scm) as f:
                            if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                                break
                    except OSError:
                        break
                    time.sleep(0.1)
        else:
            self.proc.kill()
            self.proc.wait()

    def stop(self):
        """An orderly stop: the Service Control Manager's, or SIGTERM as systemd sends it."""
        self.stops += 1
        if self.args.mode == "wine":
            self.wine("sc", "stop", "VeloraService")
            for _ in range(240):
                if self.scm_state() == 1:
                    return
                time.sleep(0.5)
            raise SystemExit("chain: the service did not stop within 120 s")
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            raise SystemExit("chain: the service did not stop within 120 s")


class Device:
    def __init__(self, number, args, seed):
        self.n = number
        self.id = guid(number)
        self.dir = "PPC%d" % number
        self.rng = random.Random(seed * 1000 + number)
        self.up = os.path.join(args.work, "handhelds", self.dir + ".zip")
        self.down = os.path.join(args.work, "handhelds", self.dir + ".down")
        self.acknowledged = []  # (upload number, crc, orders)
        self.received = []      # paths of the From1C.zip copies received whole
        self.tries = self.cuts = 0
        self.order = 0


class Chain:
    def __init__(self, args):
        self.args = args
        self.service = Service(args)
        self.uploading = True   # handhelds start new uploads while this is set
        self.lock = threading.Lock()
        self.failures = []
        self.uploads = 0        # uploads started (each sent until acknowledged)

    # --- handhelds -------------------------------------------------------------------------
    def make_upload(self, dev, u):
        count = dev.rng.randint(1, 8)
        orders = list(range(dev.order + 1, dev.order + count + 1))
        dev.order += count
        text = "upload %s %d %d\r\n" % (dev.dir, u, count)
        text += "".join("order %s %d %d\r\n" % (dev.dir, u, k) for k in orders)
        data = io.BytesIO()
        with zipfile.ZipFile(data, "w") as z:
            z.writestr(zipfile.ZipInfo("orders.txt", (2026, 1, 1, 0, 0, 0)), text, zipfile.ZIP_DEFLATED)
            # Photos and the like: uploads of one to many blocks, so that cuts fall inside them.
            z.writestr(zipfile.ZipInfo("extra.bin", (2026, 1, 1, 0, 0, 0)),
                       os.urandom(dev.rng.randint(0, 60000)), zipfile.ZIP_STORED)
        tmp = dev.up + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data.getvalue())
        os.replace(tmp, dev.up)
        return zlib.crc32(data.getvalue()) & 0xFFFFFFFF, orders

    def session(self, dev, upload):
        """One connection: the download when 1C has data, then the upload. True when the upload
        (if any) was acknowledged with its final +150."""
        cmd = [self.args.handheld, "--quiet", "--port", str(self.args.port), "--code", dev.id,
               "--timeout", "20", "--block-size", str(dev.rng.choice([512, 1024, 2048, 4096, 8192])),
               "--resume", "--resume-upload", "--download", dev.down]
        if upload:
            cmd += ["--upload", dev.up]
        if dev.rng.random() < 0.25:
            cmd += ["--close-after", str(dev.rng.randint(1, 8))]
            dev.cuts += 1
        dev.tries += 1
        try:
            out = subprocess.run(cmd, capture_output=True, timeout=180).stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            self.failures.append("%s: a session hung for 180 s" % dev.dir)
            return False
        if re.search(r"^downloaded \d+ bytes", out, re.M):
            kept = os.path.join(self.args.work, "received", "%s_%d.zip" % (dev.dir, len(dev.received) + 1))
            shutil.move(dev.down, kept)
            try:
                os.remove(dev.down + ".crc")
            except OSError:
                pass
            dev.received.append(kept)
        return upload and re.search(r"^uploaded \d+ bytes", out, re.M) is not None

    def handheld(self, dev):
        u = 0
        while self.uploading:
            u += 1
            with self.lock:
                self.uploads += 1
            crc, orders = self.make_upload(dev, u)
            while not self.session(dev, True):
                time.sleep(dev.rng.uniform(0.3, 2.0))
            dev.acknowledged.append((u, crc, orders))
            # An agent sends his orders every few seconds to half a minute: 20 of them keep 1C
            # busy most of the time, and now and then an upload replaces one 1C has not taken.
            time.sleep(dev.rng.uniform(3.0, 30.0))
            if dev.rng.random() < 0.2:  # now and then a handheld only looks for 1C's data
                self.session(dev, False)

    # --- the service's kills ---------------------------------------------------------------
    def killer(self, until):
        try:
            self.kill_at_random(until)
        except BaseException as e:  # a service that does not come back ends the kills
            self.failures.append("the kills stopped: %r" % e)

    def kill_at_random(self, until):
        rng = random.Random(self.args.seed)
        while True:
            pause = rng.uniform(5, 25)
            if time.monotonic() + pause > until:
                return
            time.sleep(pause)
            if rng.random() < 0.7:
                self.service.kill()
            else:
                self.service.stop()
            time.sleep(rng.uniform(0.2, 3.0))
            self.service.start()

    # --- 1C -------------------------------------------------------------------------------
    def start_1c(self):
        out = open(os.path.join(self.args.work, "host1c.out"), "wb")
        return subprocess.Popen(["wine", self.args.host1c, "--dll", self.args.addin_win,
                                 "--wait", str(7 * 24 * 3600 * 1000), self.args.module_win],
                                stdout=out, stderr=subprocess.STDOUT)

    def pending_for_1c(self):
        ex = self.args.exchange
        return [d for d in os.listdir(ex)
                if os.path.isdir(os.path.join(ex, d)) and
                any(os.path.exists(os.path.join(ex, d, f)) for f in ("To1C.zip", "lock"))]

    # --- the run ----------------------------------------------------------------------------
    def run(self):
        a = self.args
        for d in ("handhelds", "received", "from1c", "unpack"):
            os.makedirs(os.path.join(a.work, d), exist_ok=True)
        self.service.start()
        onec = self.start_1c()
        time.sleep(3)
        if onec.poll() is not None:
            raise SystemExit("chain: host1c ended at once:\n" + open(os.path.join(a.work, "host1c.out")).read())
        devices = [Device(i, a, a.seed) for i in range(1, a.devices + 1)]
        start = time.monotonic()
        until = start + a.seconds
        killer = threading.Thread(target=self.killer, args=(until,))
        killer.start()
        threads = [threading.Thread(target=self.handheld, args=(d,)) for d in devices]
        for t in threads:
            t.start()
        time.sleep(max(0, until - time.monotonic()))
        self.uploading = False
        killer.join()
        log("%d s: the handhelds finish their pending uploads" % a.seconds)
        for t in threads:
            t.join()
        # 1C takes what is left: nothing waits for it, and nothing changes, for 10 s.
        quiet_since = None
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            journal = os.path.join(a.work, "journal.txt")
            state = (tuple(self.pending_for_1c()), os.path.getsize(journal) if os.path.exists(journal) else 0)
            if state[0]:
                quiet_since = None
            elif quiet_since is None or quiet_since[1] != state:
                quiet_since = (time.monotonic(), state)
            elif time.monotonic() - quiet_since[0] >= 10:
                break
            if onec.poll() is not None:
                break
            time.sleep(1)
        else:
            self.failures.append("1C did not take everything within 600 s: %s" % self.pending_for_1c())
        if onec.poll() is not None:
            self.failures.append("host1c ended by itself (status %s)" % onec.returncode)
        else:
            onec.terminate()
            onec.wait()
        self.service.stop()
        self.service.stops -= 1  # the last stop is not one of the soak's
        return self.check(devices, time.monotonic() - start)

    # --- the check --------------------------------------------------------------------------
    def check(self, devices, seconds):
        a = self.args
        with open(os.path.join(a.work, "journal.txt"), "rb") as f:
            lines = f.read().decode("utf-16").replace("\r\n", "\n").split("\n")
        imports = []  # [header numbers, orders seen, complete]
        bad = 0
        for line in lines:
            w = line.split()
            if not w:
                continue
            if w[0] == "bad":
                bad += 1
                self.failures.append("1C could not unpack " + line)
            elif w[0] == "import":
                imports.append({"file": w[1], "crc": int(w[2]), "header": None, "orders": [], "done": False})
            elif w[0] == "upload" and imports:
                imports[-1]["header"] = (w[1], int(w[2]), int(w[3]))
            elif w[0] == "order" and imports:
                imports[-1]["orders"].append((w[1], int(w[2]), int(w[3])))
            elif w[0] == "done" and imports:
                imports[-1]["done"] = True
        partial = bad
        seen = {}
        uploads_imported = {}
        for im in imports:
            h = im["header"]
            if h is None or not im["done"] or len(im["orders"]) != h[2] or any(o[:2] != h[:2] for o in im["orders"]):
                partial += 1
                self.failures.append("a partial import: %s" % im)
                continue
            uploads_imported[h[:2]] = uploads_imported.get(h[:2], 0) + 1
            for o in im["orders"]:
                seen[(o[0], o[2])] = seen.get((o[0], o[2]), 0) + 1
        duplicated = sum(1 for n in seen.values() if n > 1)
        for key, n in uploads_imported.items():
            if n > 1:
                self.failures.append("upload %s %d imported %d times" % (key[0], key[1], n))

        # Uploads the service replaced before 1C took them, named in its logs.
        replaced_crcs = set()
        held = kept = 0  # From1C.zip not whole yet; replaced by 1C while it was sent
        for path in glob.glob(os.path.join(a.exchange, "log*.txt")):
            with open(path, "rb") as f:
                for line in f.read().decode("cp1251", "replace").splitlines():
                    held += "is not a whole zip yet" in line
                    kept += "was replaced during the transfer and is kept" in line
                    m = re.search(r" IN (\S+) To1C\.zip replaced before 1C took it: CRC (\d+) size (\d+)", line)
                    if m:
                        replaced_crcs.add((m.group(1), int(m.group(2))))

        acknowledged = imported = replaced = lost = 0
        for dev in devices:
            for u, crc, orders in dev.acknowledged:
                acknowledged += 1
                counts = [seen.get((dev.dir, k), 0) for k in orders]
                if all(c >= 1 for c in counts):
                    imported += 1
                elif all(c == 0 for c in counts) and (dev.id, crc) in replaced_crcs:
                    replaced += 1
                else:
                    lost += 1
                    self.failures.append("lost: %s upload %d (CRC %d, orders %s): in the journal %s times"
                                         % (dev.dir, u, crc, orders, counts))
        known = {(dev.dir, k) for dev in devices for _, _, orders in dev.acknowledged for k in orders}
        foreign = [o for o in seen if o not in known]
        if foreign:
            self.failures.append("orders imported that no acknowledged upload carried: %s" % foreign[:10])

        # Every From1C.zip a handheld received whole is one 1C finished writing, for that device.
        written = {}
        for path in glob.glob(os.path.join(a.work, "from1c", "*.zip")):
            with open(path, "rb") as f:
                written[hashlib.sha256(f.read()).hexdigest()] = os.path.basename(path)
        downloads = 0
        for dev in devices:
            for path in dev.received:
                downloads += 1
                with open(path, "rb") as f:
                    name = written.get(hashlib.sha256(f.read()).hexdigest())
                if name is None or not name.startswith(dev.dir + "_"):
                    partial += 1
                    self.failures.append("%s received %s, not a From1C.zip 1C wrote for it (%s)"
                                         % (dev.dir, os.path.basename(path), name))

        out = os.path.join(a.work, "service.out")  # the native service's sanitizers
        if os.path.exists(out):
            with open(out, "rb") as f:
                for line in f.read().decode("utf-8", "replace").splitlines():
                    if "ERROR: AddressSanitizer" in line or "runtime error" in line:
                        self.failures.append("the service's sanitizers: " + line)
        tries = sum(d.tries for d in devices)
        cuts = sum(d.cuts for d in devices)
        print("chain: %s service, %d handhelds, %.0f s; %d sessions, %d cut on purpose; 1C wrote %d From1C.zip, "
              "%d replaced by 1C while sent, %d held back as not whole"
              % (a.mode, len(devices), seconds, tries, cuts, len(written), kept, held))
        for f in self.failures[:40]:
            print("chain: " + f)
        print("chain: uploads %d, acknowledged %d, imported %d, replaced %d, lost %d, duplicated %d, downloads %d, "
              "partial %d, kills %d (%d kill -9, %d stops)"
              % (self.uploads, acknowledged, imported, replaced, lost, duplicated, downloads, partial,
                 self.service.kills + self.service.stops, self.service.kills, self.service.stops), flush=True)
        return 0 if lost == 0 and duplicated == 0 and partial == 0 and not foreign and not self.failures else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["wine", "native"], required=True)
    p.add_argument("--exchange", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--seconds", type=int, default=120)
    p.add_argument("--devices", type=int, default=20)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--handheld", required=True)
    p.add_argument("--host1c", required=True)
    p.add_argument("--addin-win", required=True)
    p.add_argument("--module-win", required=True)
    p.add_argument("--service", help="the native service (--mode native)")
    p.add_argument("--params", help="its parameters file (--mode native)")
    sys.exit(Chain(p.parse_args()).run())


if __name__ == "__main__":
    main()
