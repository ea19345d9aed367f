"""The Debian package installed into a scratch root (dpkg --root, maintainer scripts run
outside it with DPKG_ROOT): its files, the conffile, the system user and the exchange folder
that its scripts make; the unit checked by systemd-analyze; the installed service run with the
unit's own command line, environment and user against the installed handheld simulator, its
readiness and stop reports read from a notify socket as systemd would, SIGTERM with a session
still running, and starts that fail; then remove and purge, which keeps handheld data.
Needs root (dpkg, the service's user).
    deb_check.py PACKAGE.deb WORK-FOLDER"""
import gzip
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

UNIT = 'lib/systemd/system/velora.service'
CODE1 = '5E1F0000-0000-4000-8000-000000000001'
CODE2 = '5E1F0000-0000-4000-8000-000000000002'
failures = []


def check(ok, what):
    print(('ok   ' if ok else 'FAIL ') + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120, **kw)


class Root:
    def __init__(self, path, deb):
        self.path, self.deb = path, deb

    def __call__(self, *parts):
        return os.path.join(self.path, *[p.lstrip('/') for p in parts])

    def make(self):
        shutil.rmtree(self.path, ignore_errors=True)
        for d in ('var/lib/dpkg/info', 'var/lib/dpkg/updates', 'var/lib/dpkg/triggers', 'var/log', 'etc'):
            os.makedirs(self(d))
        # The host's package database stands for what the scratch root would have installed,
        # so dpkg checks the package's dependencies against it.
        shutil.copy('/var/lib/dpkg/status', self('var/lib/dpkg/status'))
        open(self('var/lib/dpkg/available'), 'w').close()
        os.chmod(self.path, 0o755)

    def dpkg(self, *args):
        return run('dpkg', '--root=' + self.path, '--force-script-chrootless', *args)


def passwd_entry(root, name):
    with open(root('etc/passwd')) as f:
        for line in f:
            fields = line.rstrip('\n').split(':')
            if fields[0] == name:
                return fields
    return None


def unit_settings(root):
    settings = {}
    with open(root(UNIT)) as f:
        for line in f:
            m = re.match(r'^(\w+)=(.*)$', line.strip())
            if m:
                settings.setdefault(m.group(1), []).append(m.group(2))
    return settings


def set_params(root, values):
    """The administrator's edit of the conffile: values replaced or uncommented in place."""
    path = root('etc/velora/params.ini')
    with open(path, encoding='utf-8') as f:
        text = f.read()
    for name, value in values.items():
        text, n = re.subn(r'(?m)^;?' + name + r'=.*$', lambda m: name + '=' + value, text, count=1)
        assert n == 1, name
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def param_value(path, name):
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith(name + '=sz:'):
                return re.sub(r'%([0-9A-F]{2})', lambda m: chr(int(m.group(1), 16)), line[len(name) + 4:].rstrip('\n'))
    return None


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Service:
    """The installed service started as the unit starts it, with a notify socket of its own."""

    def __init__(self, root, work, uid, gid):
        self.root, self.uid, self.gid = root, uid, gid
        unit = unit_settings(root)
        exec_start = unit['ExecStart'][0].split()
        self.argv = [root(exec_start[0])] + exec_start[1:]
        self.env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LANG': 'C.UTF-8'}
        for line in unit.get('Environment', []):
            for item in line.split():
                name, value = item.split('=', 1)
                self.env[name] = root(value) if value.startswith('/') else value
        self.umask = int(unit['UMask'][0], 8)
        sock_dir = os.path.join(work, 'notify')
        os.makedirs(sock_dir, exist_ok=True)
        os.chmod(sock_dir, 0o755)
        self.sock_path = os.path.join(sock_dir, 'notify.sock')
        if os.path.exists(self.sock_path):
            os.unlink(self.sock_path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.sock_path)
        os.chmod(self.sock_path, 0o666)
        self.env['NOTIFY_SOCKET'] = self.sock_path
        self.lines, self.notes = [], []

    def start(self):
        def drop():
            os.setgroups([])
            os.setgid(self.gid)
            os.setuid(self.uid)
            os.umask(self.umask)
        self.proc = subprocess.Popen(self.argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     preexec_fn=drop)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.sock.settimeout(0.2)

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode('utf-8', 'replace').rstrip('\n'))

    def wait_note(self, key, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for note in self.notes:
                if key in note:
                    return note
            try:
                self.notes.append(self.sock.recv(4096).decode('utf-8', 'replace'))
            except socket.timeout:
                if self.proc.poll() is not None and not self._pending():
                    return None
        return None

    def _pending(self):
        try:
            self.notes.append(self.sock.recv(4096, socket.MSG_DONTWAIT).decode('utf-8', 'replace'))
            return True
        except (BlockingIOError, socket.timeout):
            return False

    def wait_exit(self, seconds):
        try:
            code = self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.reader.join(5)
        while self._pending():
            pass
        return code

    def console(self):
        return '\n'.join(self.lines)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.sock.close()


def write_as(path, data, uid, gid, mode=0o640):
    with open(path, 'wb') as f:
        f.write(data)
    os.chown(path, uid, gid)
    os.chmod(path, mode)


def config_xml(port):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<VeloraServer VERSION="1.0">\n'
            f'\t<ServerConfig PortExternal="{port}" />\n'
            f'\t<PPC DEVICE_ID="{CODE1}" PSEUDONIM="Agent1" DIRECTORY="PPC1" />\n'
            f'\t<PPC DEVICE_ID="{CODE2}" PSEUDONIM="Agent2" DIRECTORY="PPC2" />\n'
            '</VeloraServer>\n').encode()


def installed_files(root):
    for path in ('usr/sbin/VeloraService', 'usr/bin/velora-devices', 'usr/bin/velora-handheld'):
        check(os.access(root(path), os.X_OK), f'{path} installed and executable')
    for page in ('man8/VeloraService.8.gz', 'man5/config.xml.5.gz', 'man1/velora-devices.1.gz',
                 'man1/velora-handheld.1.gz'):
        ok = os.path.exists(root('usr/share/man', page))
        if ok:
            with gzip.open(root('usr/share/man', page), 'rt', encoding='utf-8') as f:
                ok = f.read().startswith('.TH ')
        check(ok, f'manual page {page}')
    for path in (UNIT, 'etc/velora/params.ini', 'usr/lib/sysusers.d/velora-service.conf',
                 'usr/lib/tmpfiles.d/velora-service.conf', 'usr/share/doc/velora-service/guide.md'):
        check(os.path.isfile(root(path)), f'{path} installed')
    status = root.dpkg('-s', 'velora-service').stdout
    check(re.search(r'(?m)^Conffiles:\n /etc/velora/params\.ini [0-9a-f]{32}$', status) is not None,
          '/etc/velora/params.ini is a conffile')
    with open(root('etc/velora/params.ini'), encoding='utf-8') as f:
        params = f.read()
    check(re.search(r'(?m)^ExchFolder=sz:/srv/velora$', params) is not None, 'the parameters name /srv/velora')
    for limit in ('MaxConnections', 'MaxConnectionsPerAddress', 'AuthTimeout', 'DrainTimeout', 'MaxUnauthorized',
                  'UnauthorizedDropStart', 'UnauthorizedDropRate', 'SessionIdleTimeout', 'SessionTimeLimit',
                  'UnauthorizedPenalty', 'FreeSpaceReserveMB', 'LogMaxSizeMB', 'LogFiles', 'PartialUploadDays'):
        check(re.search(r'(?m)^;' + limit + r'=dword:[0-9A-F]{8}$', params) is not None,
              f'{limit} is in the parameters, commented')


def user_and_folder(root):
    entry = passwd_entry(root, 'velora')
    if not check(entry is not None, 'the creation script made the user velora'):
        return None
    uid, gid = int(entry[2]), int(entry[3])
    check(0 < uid < 1000 and entry[5] == '/var/lib/velora' and entry[6] == '/usr/sbin/nologin',
          f'velora is a system user without a shell ({":".join(entry)})')
    st = os.stat(root('srv/velora'))
    check((st.st_uid, st.st_gid, st.st_mode & 0o7777) == (uid, gid, 0o750),
          '/srv/velora is the service user\'s, mode 0750')
    with open(root('usr/share/velora-service/config.xml'), 'rb') as f:
        template = f.read()
    with open(root('srv/velora/config.xml'), 'rb') as f:
        check(f.read() == template and b'<PPC DEVICE_ID=' in template,
              'the exchange folder has the template config.xml')
    unit = unit_settings(root)
    check(unit.get('User') == ['velora'] and unit.get('ReadWritePaths') == ['-/srv/velora'],
          'the unit runs as velora with /srv/velora writable')
    return uid, gid


def systemd_checks(root):
    # systemd-analyze looks for the units the package's unit refers to in the same root.
    run('cp', '-an', '/lib/systemd/system/.', root('lib/systemd/system'))
    r = run('systemd-analyze', 'verify', '--man=no', '--root=' + root.path, 'velora.service')
    check(r.returncode == 0 and r.stdout.strip() == '', 'systemd-analyze verify: ' + (r.stdout.strip() or 'clean'))
    # The threshold is in tenths: the unit's exposure must stay at 2.0 or below.
    r = run('systemd-analyze', 'security', '--offline=true', '--threshold=20', '--root=' + root.path, 'velora.service')
    score = re.search(r'Overall exposure level for velora\.service: ([0-9.]+ \w+)', r.stdout)
    check(r.returncode == 0 and score is not None,
          'systemd-analyze security: ' + (score.group(1) if score else r.stdout[-300:]))


def run_service(root, work, uid, gid):
    os.makedirs(root('var/lib/velora'), exist_ok=True)  # StateDirectory=
    os.chown(root('var/lib/velora'), uid, gid)
    port = free_port()
    exchange = root('srv/velora')
    set_params(root, {'ExchFolder': 'sz:' + exchange, 'DrainTimeout': 'dword:00000003'})
    write_as(os.path.join(exchange, 'config.xml'), config_xml(port), uid, gid)
    handheld = root('usr/bin/velora-handheld')

    svc = Service(root, work, uid, gid)
    svc.start()
    try:
        ready = svc.wait_note('READY=1', 60)
        check(ready is not None and f'STATUS=Listening on port {port}' in ready,
              f'the service reports READY=1 and its port ({ready!r})')
        with socket.create_connection(('127.0.0.1', port), timeout=5):
            pass  # listening by the time it says so
        os.makedirs(os.path.join(exchange, 'PPC1'), exist_ok=True)
        from1c = os.urandom(9978) + b'PK\x05\x06' + bytes(18)  # a whole archive's end record
        write_as(os.path.join(exchange, 'PPC1', 'From1C.zip'), from1c, uid, gid)
        upload = os.path.join(work, 'To1C.zip')
        with open(upload, 'wb') as f:
            f.write(os.urandom(7000))
        got = os.path.join(work, 'From1C.zip')
        r = run(handheld, '--port', str(port), '--code', CODE1, '--download', got, '--upload', upload, '--quiet')
        with open(got, 'rb') as f:
            downloaded = f.read() if r.returncode == 0 else b''
        with open(upload, 'rb') as a:
            delivered = os.path.join(exchange, 'PPC1', 'To1C.zip')
            same = os.path.exists(delivered) and open(delivered, 'rb').read() == a.read()
        check(r.returncode == 0 and downloaded == from1c and same,
              'the installed simulator downloads From1C.zip and delivers To1C.zip: ' + r.stdout.strip()[-200:])
        check(os.stat(delivered).st_uid == uid, 'the delivered file is the service user\'s')
        # A 1 MiB upload (512 blocks) adds a few lines to the journal, not two per block.
        with open(upload, 'wb') as f:
            f.write(os.urandom(1 << 20))
        before = len(svc.console().splitlines())
        r = run(handheld, '--port', str(port), '--code', CODE1, '--upload', upload, '--quiet')
        time.sleep(0.5)
        added = len(svc.console().splitlines()) - before
        check(r.returncode == 0 and added < 20, f'a 1 MiB upload adds {added} lines to the journal')

        # SIGTERM with a session still running: it has DrainTimeout (3 s) before it is cut off.
        held = subprocess.Popen([handheld, '--port', str(port), '--code', CODE2, '--hold', '60', '--quiet'],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 20
        seen = os.path.join(exchange, 'PPC2', 'LastConnectionTime')  # written once it is authorized
        while time.monotonic() < end and not os.path.exists(seen):
            time.sleep(0.1)
        time.sleep(1)
        start = time.monotonic()
        svc.proc.send_signal(signal.SIGTERM)
        stopping = svc.wait_note('STOPPING=1', 10)
        check(stopping is not None and 'EXTEND_TIMEOUT_USEC=21000000' in stopping,
              f'SIGTERM: STOPPING=1 with twice DrainTimeout and a margin ({stopping!r})')
        code = svc.wait_exit(30)
        took = time.monotonic() - start
        held.kill()
        held.wait()
        with open(os.path.join(exchange, 'log.txt'), encoding='cp1251') as f:
            log = f.read()
        check(code == 0 and 2.5 < took < 15 and 'Cancelled 1 sessions still running' in log and
              log.rstrip().endswith('Service stoped!'),
              f'SIGTERM stops it after the drain: exit {code} in {took:.1f} s, the held session cancelled')
        console = svc.console()
        check('***** Service started!\n' in console and '<4>***** Cancelled 1 sessions still running\n' in console and
              'Connection accepted' not in console and 'Debugging Velora Service.' not in console,
              'foreground: the log.txt lines on standard output (the journal), warnings with <4>, no debugging lines')
    finally:
        svc.close()

    # Starts that fail: exit status 1, no readiness, and the text of the Error value on the
    # console and in the status line.
    cases = [
        ('the port taken', None, 'Ошибка запуска сервера.'),
        ('a faulty config.xml', b'<VeloraServer><broken', 'Failed to load DOM from xml-file'),
        ('no exchange folder', 'missing', 'Файл не найден'),
    ]
    for name, fault, expected in cases:
        taken = None
        write_as(os.path.join(exchange, 'config.xml'), config_xml(port), uid, gid)
        set_params(root, {'ExchFolder': 'sz:' + exchange})
        if fault is None:
            taken = socket.socket()
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(('0.0.0.0', port))
            taken.listen()
        elif fault == 'missing':
            set_params(root, {'ExchFolder': 'sz:' + root('srv/missing')})
        else:
            write_as(os.path.join(exchange, 'config.xml'), fault, uid, gid)
        svc = Service(root, work, uid, gid)
        svc.start()
        try:
            code = svc.wait_exit(60)
            status = svc.wait_note('STATUS=', 1) or ''
            error = param_value(svc.env['VELORA_PARAMS'], 'Error') or ''
            line = 'Velora Service ended with an error: ' + error
            check(code == 1 and not any('READY=1' in n for n in svc.notes) and expected in error and
                  line in svc.console() and status == 'STATUS=' + line,
                  f'{name}: exit {code}, "{line}" on the console and as the status')
        finally:
            svc.close()
            if taken:
                taken.close()
    write_as(os.path.join(exchange, 'config.xml'), config_xml(port), uid, gid)
    set_params(root, {'ExchFolder': 'sz:/srv/velora'})


def remove_and_purge(root):
    # Installing again keeps the administrator's values (a conffile the package did not change).
    # It also leaves the folder's mode and group as the administrator set them for Samba.
    set_params(root, {'MaxConnections': 'dword:00000040'})
    folder = root('srv/velora')
    uid = os.stat(folder).st_uid
    os.chown(folder, uid, 0)
    os.chmod(folder, 0o2770)
    r = root.dpkg('-i', root.deb)
    with open(root('etc/velora/params.ini'), encoding='utf-8') as f:
        check(r.returncode == 0 and 'MaxConnections=dword:00000040' in f.read(),
              'an upgrade keeps the administrator\'s parameters')
    st = os.stat(folder)
    check((st.st_uid, st.st_gid, st.st_mode & 0o7777) == (uid, 0, 0o2770),
          f'an upgrade keeps the folder\'s owner, group and mode ({st.st_gid}, {oct(st.st_mode & 0o7777)})')
    run('systemd-tmpfiles', '--create', '--root=' + root.path, '/usr/lib/tmpfiles.d/velora-service.conf')
    st = os.stat(folder)
    check((st.st_gid, st.st_mode & 0o7777) == (0, 0o2770), 'systemd-tmpfiles at boot keeps them too')
    r = root.dpkg('-r', 'velora-service')
    check(r.returncode == 0 and not os.path.exists(root('usr/sbin/VeloraService')) and
          os.path.exists(root('etc/velora/params.ini')) and os.path.exists(root('srv/velora/PPC1/To1C.zip')),
          'remove: the programs go, the parameters and the exchange folder stay')
    r = root.dpkg('--purge', 'velora-service')
    check(r.returncode == 0 and not os.path.exists(root('etc/velora/params.ini')) and
          not os.path.exists(root('var/lib/velora')) and os.path.exists(root('srv/velora/PPC1/To1C.zip')) and
          'holds handheld data and is kept' in r.stdout,
          'purge: the parameters go, the exchange folder with handheld data stays')
    # Without handheld data a purge takes what the package and the service made, and keeps the
    # administrator's config.xml, saying so.
    r = root.dpkg('-i', root.deb)
    for folder in ('PPC1', 'PPC2'):
        shutil.rmtree(root('srv/velora', folder), ignore_errors=True)
        os.makedirs(root('srv/velora', folder))
    r = root.dpkg('--purge', 'velora-service')
    kept = sorted(os.listdir(root('srv/velora'))) if os.path.isdir(root('srv/velora')) else None
    check(r.returncode == 0 and kept == ['config.xml'] and 'is kept with what was placed there: config.xml' in r.stdout,
          f'purge: the administrator\'s config.xml stays and is named ({kept})')
    # With the template config.xml only, the folder goes.
    os.remove(root('srv/velora/config.xml'))
    r = root.dpkg('-i', root.deb)
    check(os.path.isfile(root('srv/velora/config.xml')), 'a new installation copies the template again')
    r = root.dpkg('--purge', 'velora-service')
    check(r.returncode == 0 and not os.path.exists(root('srv/velora')), 'purge: an exchange folder holding only the template goes')
    check(passwd_entry(root, 'velora') is not None, 'purge leaves the system user (Debian\'s rule)')


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print('deb_check.py: needs root (dpkg into the scratch root, the service\'s user)')
        return 1
    for tool in ('dpkg', 'systemd-analyze', 'systemd-sysusers', 'systemd-tmpfiles', 'deb-systemd-helper'):
        if not shutil.which(tool):
            print(f'deb_check.py: {tool} is missing (run scripts/setup)')
            return 1
    deb, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    root = Root(os.path.join(work, 'root'), deb)
    root.make()
    started = time.monotonic()
    r = root.dpkg('-i', deb)
    if not check(r.returncode == 0, 'dpkg --root -i ' + os.path.basename(deb) + ('' if r.returncode == 0 else ': ' + r.stdout)):
        return 1
    installed_files(root)
    ids = user_and_folder(root)
    systemd_checks(root)
    if ids:
        run_service(root, work, *ids)
    remove_and_purge(root)
    print(f'deb_check: {len(failures)} failed, {time.monotonic() - started:.0f} s')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
