"""The component's zip archives against independent tools: archives it writes are read by
Python's zipfile and Info-ZIP's unzip; archives that zipfile and Info-ZIP's zip write are
unpacked by it; names outside Windows-1251 go both ways as flagged UTF-8; crafted archives
(names leaving the folder, damaged entries, entries that lie about their size) are refused;
a pack that fails leaves the old archive.
    zip_interop.py HOST1C.EXE VeloraAddIn.dll WORK-DIR"""
import os
import random
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
import zlib

from host1c_driver import need_tool, run_tests, win_path

HOST = None
WORK = None


def stored_names(archive):
    """Entry names as the bytes the archive holds, decoded as the office's code page 1251
    (zipfile shows names without the UTF-8 flag as cp437)."""
    with zipfile.ZipFile(archive) as z:
        return sorted(i.filename.encode('cp437').decode('cp1251') if not i.flag_bits & 0x800 else i.filename
                      for i in z.infolist())


def zip_name(name):
    """How zipfile shows a name stored in code page 1251 without the UTF-8 flag."""
    return name.encode('cp1251').decode('cp437')


def tree(folder):
    """{relative path with backslashes: bytes} of every file below the folder."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, 'rb') as f:
                files[os.path.relpath(path, folder).replace('/', '\\')] = f.read()
    return files


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


class ZipCrypto:
    """The traditional PKWARE encryption, to craft encrypted entries zipfile cannot write."""
    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    @staticmethod
    def crc(value, byte):
        return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, byte):
        k = self.keys
        k[0] = self.crc(k[0], byte)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self.crc(k[2], k[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(c ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(c)
        return bytes(out)


def craft_entries(path, entries, same_data=()):
    """Entries of (name, stored data, method, declared crc, declared size); each header says
    what is declared whatever the data holds, and a size from 4 GiB up goes into a zip64
    field of the central record. Each name in `same_data` gets no data of its own: its
    central record points at the previous entry's (the overlapping-entry bomb)."""
    body, directory = b'', b''
    offset = 0
    for name, data, method, crc, size, *rest in entries:
        flags = rest[0] if rest else 0
        name = name.encode('utf-8')
        big = size >= 0xFFFFFFFF
        if name.decode('utf-8') not in same_data:
            offset = len(body)
            body += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, flags, method, 0, 0x21, crc, len(data),
                                0xFFFFFFFF if big else size, len(name), 0) + name + data
        extra = struct.pack('<HHQ', 1, 8, size) if big else b''
        directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 45 if big else 20, 45 if big else 20, flags,
                                 method, 0, 0x21, crc, len(data), 0xFFFFFFFF if big else size, len(name), len(extra),
                                 0, 0, 0, 0, offset) + name + extra
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    with open(path, 'wb') as f:
        f.write(body + directory + end)


def craft_zip(path, name, data, method, crc, size, flags=0):
    craft_entries(path, [(name, data, method, crc, size, flags)])


def deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def text_like(size):
    """Compressible lines, as 1C's exchange files are: a stream that ends early or is damaged
    can still inflate to something plausible."""
    rows, i = [], 0
    while sum(map(len, rows)) < size:
        rows.append(f'{i};Товар {i * 7919 % 1000};{i * 31 % 977}.{i % 100:02d};шт\r\n'.encode('cp1251'))
        i += 1
    return b''.join(rows)[:size]


class ZipTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.join(WORK, self.id().split('.')[-1])
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.src = os.path.join(self.dir, 'src')
        self.files = {
            'отчёт.txt': 'Остатки на складе\r\n'.encode('cp1251'),
            'empty.dat': b'',
            'random.bin': os.urandom(300000),
            'Docs/a.txt': b'a' * 5000,
            'Docs/Вложенная/b.bin': bytes(range(256)) * 40,
        }
        for name, data in self.files.items():
            write(os.path.join(self.src, name), data)

    def p(self, *parts):
        return win_path(os.path.join(self.dir, *parts))

    def s(self, name):
        return win_path(os.path.join(self.src, name))


class ComponentWrites(ZipTest):
    def pack_pending(self, password=''):
        calls = [('=proc', 'ZipSetPassword', [password]),
                 ('ZipAdd', [0, self.s('отчёт.txt')]),
                 ('ZipAdd', ['', self.s('empty.dat')]),
                 ('ZipAdd', ['Данные\\случайные.bin', self.s('random.bin')]),
                 ('ZipAdd', [0, self.s('Docs') + '\\']),
                 ('ZipPack', [self.p('out.zip'), 0])]
        self.assertEqual([0] * 5, HOST.codes(calls))
        return os.path.join(self.dir, 'out.zip')

    def expected(self):
        return {'отчёт.txt': self.files['отчёт.txt'], 'empty.dat': b'',
                'Данные\\случайные.bin': self.files['random.bin'],
                'Docs\\a.txt': self.files['Docs/a.txt'],
                'Docs\\Вложенная\\b.bin': self.files['Docs/Вложенная/b.bin']}

    def test_pending_list_names_and_contents(self):
        archive = self.pack_pending()
        self.assertEqual(sorted(self.expected()), stored_names(archive))
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            for info in z.infolist():
                name = info.filename.encode('cp437').decode('cp1251')
                self.assertEqual(self.expected()[name], z.read(info), name)
                self.assertEqual(zipfile.ZIP_DEFLATED, info.compress_type)
                self.assertFalse(info.flag_bits & 1, 'not encrypted without a password')
        test = subprocess.run(['unzip', '-tq', archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, test.returncode, test.stdout)

    def test_password_protected_archive(self):
        archive = self.pack_pending('пароль-1')
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo(zip_name('Данные\\случайные.bin'))
            self.assertTrue(all(i.flag_bits & 1 for i in z.infolist()), 'every entry encrypted')
            with self.assertRaises(RuntimeError):  # "password required"
                z.read(info)
            with self.assertRaises((RuntimeError, zipfile.BadZipFile, zlib.error)):  # "Bad password"
                z.read(info, pwd=b'wrong')
            z.setpassword('пароль-1'.encode('cp1251'))
            for i in z.infolist():
                self.assertEqual(self.expected()[i.filename.encode('cp437').decode('cp1251')], z.read(i))
        bad = subprocess.run(['unzip', '-tq', '-P', 'wrong', archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertNotEqual(0, bad.returncode)

    def test_list_mode_trims_names_and_uses_paths_exactly(self):
        # A path with a leading blank names a different file than the trimmed one.
        write(os.path.join(self.src, ' blank'), b'blanks are part of the path')
        write(os.path.join(self.src, 'blank'), b'trimmed')
        tab = '\t'
        listing = tab.join(['  первый.txt ', self.s('отчёт.txt'), '\tпусто', self.s('empty.dat'),
                            ' с пробелами ', self.s(' blank')])
        self.assertEqual([0], HOST.codes([('ZipPack', [self.p('list.zip'), listing])]))
        self.assertEqual(['первый.txt', 'пусто', 'с пробелами'], stored_names(os.path.join(self.dir, 'list.zip')))
        with zipfile.ZipFile(os.path.join(self.dir, 'list.zip')) as z:
            self.assertEqual(b'blanks are part of the path', z.read(zip_name('с пробелами')))


class ComponentUnpacks(ZipTest):
    def unpack(self, archive, password='', dest='out'):
        os.makedirs(os.path.join(self.dir, dest), exist_ok=True)
        return HOST.codes([('=proc', 'ZipSetPassword', [password]),
                           ('ZipUnPack', [win_path(archive), self.p(dest)])])[0]

    def expected(self):
        return {k.replace('/', '\\'): v for k, v in self.files.items()}

    def test_python_zipfile_archive(self):
        archive = os.path.join(self.dir, 'py.zip')
        with zipfile.ZipFile(archive, 'w') as z:
            for i, (name, data) in enumerate(self.files.items()):
                z.writestr(name, data, zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
            z.writestr('Пустая папка/', b'')
        self.assertEqual(0, self.unpack(archive))
        self.assertEqual(self.expected(), tree(os.path.join(self.dir, 'out')))
        self.assertTrue(os.path.isdir(os.path.join(self.dir, 'out', 'Пустая папка')))

    def info_zip(self, *options):
        # Info-ZIP on Linux stores names in the locale's UTF-8 without marking them, which no
        # office tool reads as such: its archives here carry ASCII names.
        need_tool('zip', 'zip')
        os.rename(os.path.join(self.src, 'отчёт.txt'), os.path.join(self.src, 'report.txt'))
        os.rename(os.path.join(self.src, 'Docs', 'Вложенная'), os.path.join(self.src, 'Docs', 'inner'))
        self.files = {'report.txt': self.files['отчёт.txt'], 'Docs/inner/b.bin': self.files['Docs/Вложенная/b.bin'],
                      **{k: v for k, v in self.files.items() if k not in ('отчёт.txt', 'Docs/Вложенная/b.bin')}}
        archive = os.path.join(self.dir, 'info.zip')
        made = subprocess.run(['zip', '-qr', *options, archive, '.'], cwd=self.src,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, made.returncode, made.stdout)
        return archive

    def test_info_zip_archive(self):
        self.assertEqual(0, self.unpack(self.info_zip()))
        self.assertEqual(self.expected(), tree(os.path.join(self.dir, 'out')))

    def test_info_zip_archive_with_password(self):
        archive = self.info_zip('-P', 'tajna')
        self.assertEqual(55, self.unpack(archive, 'wrong'))
        self.assertEqual(55, self.unpack(archive, ''))
        self.assertEqual({}, tree(os.path.join(self.dir, 'out')), 'a wrong password leaves no files')
        self.assertEqual(0, self.unpack(archive, 'tajna'))
        self.assertEqual(self.expected(), tree(os.path.join(self.dir, 'out')))

    def test_names_leaving_the_folder_extract_nothing(self):
        for bad in ['../climb.txt', '..\\climb.txt', 'sub/../../climb.txt', '/absolute.txt', '\\absolute.txt',
                    'C:\\drive.txt', 'C:drive.txt', 'ok.txt:stream']:
            with self.subTest(name=bad):
                archive = os.path.join(self.dir, 'slip.zip')
                with zipfile.ZipFile(archive, 'w') as z:
                    z.writestr('first.txt', b'first')
                    z.writestr(zipfile.ZipInfo(bad), b'outside')
                    z.writestr('last.txt', b'last')
                shutil.rmtree(os.path.join(self.dir, 'out', 'in'), ignore_errors=True)
                self.assertEqual(54, self.unpack(archive, dest='out/in'))
                self.assertEqual({}, tree(os.path.join(self.dir, 'out')), 'nothing extracted anywhere')
                self.assertFalse(os.path.exists('/climb.txt') or os.path.exists('/absolute.txt'))

    def test_damaged_entry_fails_the_whole_unpack(self):
        # A 200 KB text-like entry between two good ones, damaged in several ways; the folder
        # holds an older good.txt. Each unpack must fail and leave the folder as it was.
        text = text_like(200000)
        crc, packed = zlib.crc32(text), deflate(text)
        rng = random.Random(41)
        cases = {
            'a stream that ends early': (deflate(text[:120000]), 8, crc, len(text)),
            # The CRC of what it holds: only the count of bytes shows the loss.
            'a stream that ends early, its CRC over what it holds':
                (deflate(text[:120000]), 8, zlib.crc32(text[:120000]), len(text)),
            'a stored entry shorter than declared, its CRC over what it holds':
                (text[:150000], 0, zlib.crc32(text[:150000]), len(text)),
            'a truncated stream': (packed[:len(packed) // 2], 8, crc, len(text)),
            'a stored entry shorter than declared': (text[:150000], 0, crc, len(text)),
            'a wrong CRC over correct data': (packed, 8, crc ^ 0x10, len(text)),
        }
        # Single bit flips anywhere but the last byte, whose spare bits carry nothing.
        for at in sorted(rng.sample(range(len(packed) - 1), 24)):
            flipped = bytearray(packed)
            flipped[at] ^= 1 << rng.randrange(8)
            cases[f'bit flip at {at}'] = (bytes(flipped), 8, crc, len(text))
        archives = {}
        for label, (data, method, declared_crc, size) in cases.items():
            archives[label] = os.path.join(self.dir, f'damaged{len(archives)}.zip')
            craft_entries(archives[label], [('good.txt', b'new', 0, zlib.crc32(b'new'), 3),
                                            ('bad.txt', data, method, declared_crc, size),
                                            ('after.txt', b'after', 0, zlib.crc32(b'after'), 5)])
        write(os.path.join(self.dir, 'out', 'good.txt'), b'old')
        codes = HOST.codes([('ZipUnPack', [win_path(a), self.p('out')]) for a in archives.values()])
        for label, code in zip(archives, codes):
            with self.subTest(damage=label):
                self.assertEqual(54, code)
        self.assertEqual({'good.txt': b'old'}, tree(os.path.join(self.dir, 'out')), 'nothing replaced, nothing left')
        # The same entry undamaged unpacks, so the damage is what was refused.
        craft_entries(archives['a wrong CRC over correct data'], [('bad.txt', packed, 8, crc, len(text))])
        self.assertEqual(0, self.unpack(archives['a wrong CRC over correct data']))
        self.assertEqual(text, tree(os.path.join(self.dir, 'out'))['bad.txt'])

    def test_entries_sharing_data_or_naming_a_nul_are_refused(self):
        text = text_like(50000)
        crc, packed = zlib.crc32(text), deflate(text)
        bomb = os.path.join(self.dir, 'overlap.zip')
        craft_entries(bomb, [('a.txt', packed, 8, crc, len(text)), ('b.txt', packed, 8, crc, len(text))],
                      same_data=('b.txt',))
        nul = os.path.join(self.dir, 'nul.zip')
        os.makedirs(os.path.join(self.dir, 'out'))
        craft_entries(nul, [('ok.txt', b'ok', 0, zlib.crc32(b'ok'), 2),
                            ('x.txt\0.exe', b'x', 0, zlib.crc32(b'x'), 1)])
        self.assertEqual([54, 54], HOST.codes([('ZipUnPack', [win_path(bomb), self.p('out')]),
                                               ('ZipUnPack', [win_path(nul), self.p('out')])]))
        self.assertEqual({}, tree(os.path.join(self.dir, 'out')))

    def test_entries_that_together_exceed_the_free_space_are_not_begun(self):
        # Each entry alone would fit; all of them would not.
        os.makedirs(os.path.join(self.dir, 'out'))
        part = shutil.disk_usage(os.path.join(self.dir, 'out')).free * 6 // 10
        archive = os.path.join(self.dir, 'sum.zip')
        craft_entries(archive, [(f'part{i}.bin', b'x' * 100, 0, zlib.crc32(b'x' * 100), part) for i in range(2)])
        write(os.path.join(self.dir, 'out', 'part0.bin'), b'kept')
        self.assertEqual(6, self.unpack(archive))
        self.assertEqual({'part0.bin': b'kept'}, tree(os.path.join(self.dir, 'out')))

    def test_file_that_cannot_be_created(self):
        archive = os.path.join(self.dir, 'blocked.zip')
        with zipfile.ZipFile(archive, 'w') as z:
            z.writestr('blocked', b'data')
        os.makedirs(os.path.join(self.dir, 'out', 'blocked'))
        self.assertEqual(6, self.unpack(archive))



# Windows-1251 holds the Cyrillic name, not the others: those go as UTF-8 with bit 11.
NAMES = {'Ελληνικά.txt': b'greek', 'ქართული.txt': b'georgian', '中文名.txt': b'cjk', 'Отчёт.txt': b'cyrillic'}
UTF8_LOCALE = dict(os.environ, LANG='C.UTF-8', LC_ALL='C.UTF-8')


class NamesBothWays(ZipTest):
    def test_component_writes_names_that_zipfile_and_unzip_read(self):
        for name, data in NAMES.items():
            write(os.path.join(self.src, 'names', name), data)
        listing = '\t'.join(f'{n}\t{self.s("names/" + n)}' for n in NAMES)
        self.assertEqual([0, 0, 0], HOST.codes([('ZipPack', [self.p('list.zip'), listing]),
                                                ('ZipAdd', [0, self.s('names')]),
                                                ('ZipPack', [self.p('folder.zip'), 0])]))
        for archive, prefix in (('list.zip', ''), ('folder.zip', 'names\\')):
            with self.subTest(archive=archive), zipfile.ZipFile(os.path.join(self.dir, archive)) as z:
                self.assertIsNone(z.testzip())
                got = {}
                for info in z.infolist():
                    if info.flag_bits & 0x800:
                        got[info.filename] = z.read(info)
                    else:  # stored in 1251 as before, what handhelds and 1C read
                        got[info.filename.encode('cp437').decode('cp1251')] = z.read(info)
                self.assertEqual({prefix + n: d for n, d in NAMES.items()}, got)
                flagged = {i.filename for i in z.infolist() if i.flag_bits & 0x800}
                self.assertEqual({prefix + n for n in NAMES if n != 'Отчёт.txt'}, flagged)
            out = os.path.join(self.dir, 'unzip-' + archive)
            done = subprocess.run(['unzip', '-q', '-o', os.path.join(self.dir, archive), '-d', out], env=UTF8_LOCALE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            # 1: a warning, that the folder's entries use backslashes (as handhelds expect)
            self.assertIn(done.returncode, (0, 1), done.stdout)
            found = {k.replace(prefix, ''): v for k, v in tree(out).items()}
            for name in NAMES:
                if name != 'Отчёт.txt':
                    self.assertEqual(NAMES[name], found.get(name), f'{name} in {sorted(found)}')

    def test_component_unpacks_names_that_zipfile_and_zip_write(self):
        python = os.path.join(self.dir, 'py.zip')
        with zipfile.ZipFile(python, 'w') as z:
            for name, data in NAMES.items():
                z.writestr('папка/' + name, data)
        for name, data in NAMES.items():
            write(os.path.join(self.dir, 'iz', 'папка', name), data)
        # Info-ZIP on Linux stores the names' UTF-8 bytes without the flag, as made by Unix.
        info_zip = os.path.join(self.dir, 'iz.zip')
        made = subprocess.run(['zip', '-qr', info_zip, 'папка'], cwd=os.path.join(self.dir, 'iz'),
                              env=UTF8_LOCALE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, made.returncode, made.stdout)
        for archive in (python, info_zip):
            with self.subTest(archive=os.path.basename(archive)):
                shutil.rmtree(os.path.join(self.dir, 'out'), ignore_errors=True)
                os.makedirs(os.path.join(self.dir, 'out'))
                self.assertEqual([0], HOST.codes([('ZipUnPack', [win_path(archive), self.p('out')])]))
                self.assertEqual({'папка\\' + n: d for n, d in NAMES.items()}, tree(os.path.join(self.dir, 'out')))


class NothingDestroyed(ZipTest):
    def unpack(self, archive):
        os.makedirs(os.path.join(self.dir, 'out'), exist_ok=True)
        return HOST.codes([('=proc', 'ZipSetPassword', ['tajna']), ('ZipUnPack', [win_path(archive), self.p('out')])])[0]

    def test_an_encrypted_entry_stops_at_its_declared_size(self):
        # 8 MiB of zeros declared as 1000 bytes, with the CRC of all 8 MiB: inflated without a
        # bound it would come out whole and check.
        plain = bytes(8 * 1048576)
        crc = zlib.crc32(plain)
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        deflated = packer.compress(plain) + packer.flush()
        cipher = ZipCrypto(b'tajna')
        data = cipher.encrypt(os.urandom(11) + bytes([crc >> 24])) + cipher.encrypt(deflated)
        archive = os.path.join(self.dir, 'bomb.zip')
        craft_zip(archive, 'bomb.bin', data, 8, crc, 1000, flags=1)
        write(os.path.join(self.dir, 'out', 'bomb.bin'), b'kept')
        self.assertEqual(54, self.unpack(archive))
        self.assertEqual({'bomb.bin': b'kept'}, tree(os.path.join(self.dir, 'out')))

    def test_an_entry_larger_than_the_free_space_is_not_begun(self):
        archive = os.path.join(self.dir, 'huge.zip')
        craft_zip(archive, 'huge.bin', b'x' * 100, 0, zlib.crc32(b'x' * 100), 1 << 60)
        write(os.path.join(self.dir, 'out', 'huge.bin'), b'kept')
        self.assertEqual(6, self.unpack(archive))
        self.assertEqual({'huge.bin': b'kept'}, tree(os.path.join(self.dir, 'out')))

    def test_a_failed_pack_keeps_the_old_archive(self):
        old = os.path.join(self.dir, 'old.zip')
        with zipfile.ZipFile(old, 'w') as z:
            z.writestr('old.txt', b'the archive from yesterday')
        with open(old, 'rb') as f:
            before = f.read()
        listing = '\t'.join(['a.txt', self.s('Docs/a.txt'), 'missing.txt', self.s('missing.txt')])
        self.assertEqual([51], HOST.codes([('ZipPack', [self.p('old.zip'), listing])]))
        with open(old, 'rb') as f:
            self.assertTrue(before == f.read(), 'the old archive is untouched')
        self.assertEqual(['old.zip', 'src'], sorted(os.listdir(self.dir)), 'no partial archive beside it')

    def test_a_link_back_into_the_folder_is_not_followed(self):
        os.symlink('..', os.path.join(self.src, 'Docs', 'Вложенная', 'loop'))
        self.assertEqual([0, 0], HOST.codes([('ZipAdd', [0, self.s('Docs')]), ('ZipPack', [self.p('loop.zip'), 0])]))
        self.assertEqual(['Docs\\a.txt', 'Docs\\Вложенная\\b.bin'], stored_names(os.path.join(self.dir, 'loop.zip')))

    def test_an_archive_packed_into_its_own_folder(self):
        # The archive being written is beside the files: it is not packed into itself.
        self.assertEqual([0, 0], HOST.codes([('ZipAdd', [0, self.s('Docs')]),
                                             ('ZipPack', [self.s('Docs/self.zip'), 0])]))
        self.assertEqual(['Docs\\a.txt', 'Docs\\Вложенная\\b.bin'], stored_names(os.path.join(self.src, 'Docs', 'self.zip')))


if __name__ == '__main__':
    run_tests(sys.modules[__name__], [('unzip', 'unzip'), ('zip', 'zip')])
