"""Runs every example in 1C's language that the documents show (```1c blocks) with the host
emulator, the built component and its stand-ins, and compares what the example shows with
Сообщить against the ```text block that follows it in the document. An HTML comment before a
block gives host1c options (<!-- host1c: --events 1 -->) or starts the Map9 stand-in with a
request and the answer it must get (<!-- map9: EVENT DATA => result: 0 -->).
The examples' folders are made afresh for each one in the Wine prefix's C: drive:
C:\\VeloraSrvRoot (an exchange folder with two delivered files), C:\\Обмен (1C's files); the
handheld is the device emulator (rapi.dll), and the FTP server "ftp.example.ru:2121" of the
examples is a pyftpdlib server on a free loopback port.
    doc_examples.py HOST1C.EXE VeloraAddIn.dll RAPI-DIR MAP9.EXE WORK-DIR DOCUMENT.md..."""
import logging
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:
    sys.exit('FAIL: the Python module pyftpdlib is needed (Debian package python3-pyftpdlib)')

logging.getLogger('pyftpdlib').addHandler(logging.NullHandler())  # keeps the server quiet
logging.getLogger('pyftpdlib').propagate = False
FTP_ADDRESS = 'ftp.example.ru:2121'
IDS = ('4A1F0C2E-9B6D-4E21-8D3A-1B2C3D4E5F60', '5B2E1D3F-AC7E-4F32-9E4B-2C3D4E5F6071')


def win_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def examples(path):
    """(line, code, options, map9, expected lines) for every ```1c block of the document."""
    found = []
    lines = open(path, encoding='utf-8').read().split('\n')
    comments = []
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        m = re.match(r'<!--\s*(host1c|map9):\s*(.*?)\s*-->$', line)
        if m:
            comments.append((m[1], m[2]))
        elif line == '```1c':
            start = i + 1
            end = lines.index('```', start)
            code = lines[start:end]
            options = [w for kind, text in comments if kind == 'host1c' for w in text.split()]
            map9 = [text for kind, text in comments if kind == 'map9']
            found.append([start, code, options, map9[0] if map9 else None, None])
            comments = []
            i = end
        elif line == '```text' and found and found[-1][4] is None:
            end = lines.index('```', i + 1)
            found[-1][4] = lines[i + 1:end]
            i = end
        elif line.startswith('```'):
            comments = []
        i += 1
    return found


class Ftp:
    def __init__(self, root):
        authorizer = DummyAuthorizer()
        authorizer.add_user('agent', 'secret', root, perm='elradfmwMT')
        handler = type('Handler', (FTPHandler,), {'authorizer': authorizer, 'use_sendfile': False})
        self.server = FTPServer(('127.0.0.1', 0), handler)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={'timeout': 0.2}, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.close_all()
        self.thread.join(10)


def bmp(width, height):
    """A grey picture with a dark grid, as a 24-bit BMP."""
    row = bytearray()
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            v = 90 if x % 40 == 0 or y % 40 == 0 else 215
            row += bytes((v, v, v))
        row += b'\0' * ((4 - len(row) % 4) % 4)
        rows.append(bytes(row))
    pixels = b''.join(reversed(rows))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode('utf-8'))


def fixture(drive, work):
    """The folders the examples name, as an office would have them."""
    exchange, office = os.path.join(drive, 'VeloraSrvRoot'), os.path.join(drive, 'Обмен')
    for folder in (exchange, office, os.path.join(work, 'device'), os.path.join(work, 'ftp')):
        shutil.rmtree(folder, ignore_errors=True)
    write(os.path.join(exchange, 'config.xml'),
          '<?xml version="1.0" encoding="UTF-8"?>\r\n<VeloraServer VERSION="1.0">\r\n'
          '\t<ServerConfig PortExternal="5555" SyncTime="1" />\r\n'
          f'\t<PPC DEVICE_ID="{IDS[0]}" PSEUDONIM="Иванов" DIRECTORY="PPC1" />\r\n'
          f'\t<PPC DEVICE_ID="{IDS[1]}" PSEUDONIM="Петров" DIRECTORY="PPC2" />\r\n</VeloraServer>\r\n')
    status = ''
    for n, (device, agent) in enumerate(zip(IDS, ('Иванов', 'Петров')), 1):
        # An empty archive, recorded with its CRC as the service records it.
        delivered = b'PK\x05\x06' + bytes(18)
        write(os.path.join(exchange, f'PPC{n}', 'To1C.zip'), delivered)
        status += f'{device}\t{agent}\tPPC{n}\\To1C.zip\t2026-12-10 09-15-3{n}\t{zlib.crc32(delivered)}\r\n'
    write(os.path.join(exchange, 'Status.txt'), status.encode('cp1251'))
    write(os.path.join(office, 'From1C.zip'), bytes(range(250)) * 4)
    write(os.path.join(office, 'Выгрузка', 'Заказы.txt'), 'Заказ 1\r\nЗаказ 2\r\n'.encode('cp1251'))
    write(os.path.join(office, 'Выгрузка', 'Остатки.txt'), 'Чай 10\r\n'.encode('cp1251'))
    write(os.path.join(office, 'Прайс.txt'), 'Чай «Байховый»\t120,50\r\nКофе\t300\r\n'.encode('cp1251'))
    os.makedirs(os.path.join(office, 'Проверка'))
    write(os.path.join(office, 'Карта.bmp'), bmp(640, 480))
    write(os.path.join(work, 'device', 'My Documents', 'To1C.zip'), b'PK\x05\x06' + bytes(18))
    write(os.path.join(work, 'ftp', 'out', 'price.zip'), b'price' * 100)
    os.makedirs(os.path.join(work, 'ftp', 'in'))
    write(os.path.join(work, 'rapi.ini'), f'[Device]\r\nRoot={win_path(os.path.join(work, "device"))}\r\n'
                                          f'Log={win_path(os.path.join(work, "rapi.log"))}\r\n')


def run_example(number, code, options, map9, args):
    host1c, dll, rapi_dir, map9_exe, work = args
    fixture(os.path.join(os.environ['WINEPREFIX'], 'drive_c'), work)
    ftp = Ftp(os.path.join(work, 'ftp'))
    try:
        text = '\n'.join(code).replace(FTP_ADDRESS, f'127.0.0.1:{ftp.port}')
        script = os.path.join(work, f'example{number}.txt')
        write(script, text + '\n')
        env = dict(os.environ, VELORA_RAPI_CONFIG=win_path(os.path.join(work, 'rapi.ini')),
                   WINEPATH=win_path(rapi_dir))
        command = ['wine', host1c, '--dll', win_path(dll), '--no-profile'] + options + [win_path(script)]
        host = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines, first_message = [], threading.Event()

        def read():
            for raw in host.stdout:
                lines.append(raw.decode('utf-8', 'replace'))
                if shown(''.join(lines)):
                    first_message.set()
            first_message.set()
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        map9_out = None
        if map9:
            # The listener takes requests from Map9ВключитьВзаимодействие on: the stand-in asks
            # once the module's statements have run (its first message).
            request, _, answer = map9.partition('=>')
            first_message.wait(120)
            done = subprocess.run(['wine', map9_exe, '--timeout', '60000'] + request.split(), env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            map9_out = (done.returncode, done.stdout.decode('utf-8', 'replace'), answer.strip())
        host.wait(timeout=180)
        reader.join(10)
        return host.returncode, ''.join(lines), map9_out
    finally:
        ftp.stop()


def shown(output):
    """What the module showed: host1c's own header, the status-line notes and Wine's own
    diagnostics left out."""
    lines = output.replace('\r', '').split('\n')
    return [line for line in lines[1:]
            if line and not line.startswith('  ') and not re.match(r'[0-9a-f]{4}:(err|fixme|warn):', line)]


def main():
    args = sys.argv[1:6]
    documents = sys.argv[6:]
    os.makedirs(args[4], exist_ok=True)
    failures, count = [], 0
    for document in documents:
        found = examples(document)
        if not found:
            failures.append(f'{document}: no ```1c example found')
        for line, code, options, map9, expected in found:
            count += 1
            where = f'{os.path.basename(document)}:{line}'
            if expected is None:
                failures.append(f'{where}: no ```text block with the messages follows the example')
                continue
            started = time.monotonic()
            rc, out, map9_out = run_example(count, code, options, map9, args)
            got = shown(out)
            print(f'{where}: exit {rc}, {len(got)} messages, {time.monotonic() - started:.1f} s')
            if rc != 0 or got != expected:
                failures.append(f'{where}: exit code {rc}; expected messages:\n  ' + '\n  '.join(expected) +
                                '\nhost1c printed:\n  ' + '\n  '.join(out.replace('\r', '').split('\n')))
            if map9_out:
                code_, text, answer = map9_out
                if code_ != 0 or answer not in text:
                    failures.append(f'{where}: velora-map9 ended with {code_}, wanted "{answer}":\n{text}')
    for failure in failures:
        print('FAIL', failure)
    print(f'doc_examples: {count} examples, {len(failures)} failures')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
