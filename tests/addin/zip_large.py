"""A file over 4 GiB through the component's zip methods: a sparse file (zeros with marked
bytes at the start, across the 4 GiB line and at the end) is packed with zip64 sizes, checked
by Info-ZIP and Python's zipfile, and unpacked whole. Long (it reads and writes 4 GiB): label
"large", so that quick runs can leave it out with -LE large. The unpacked copy takes 4 GiB of
disk: the i686 and x86-64 trees, run side by side, take turns (a lock in the temporary folder),
and a disk without room for it fails with that said, not with the component's write error.
    zip_large.py HOST1C.EXE VeloraAddIn.dll WORK-DIR"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from host1c_driver import run_tests, win_path

HOST = None
WORK = None
SIZE = (4 << 30) + 3 * 65536 + 5
MARKS = {0: b'first', (4 << 30) - 2: b'across', SIZE - 4: b'last'}


class LargeFile(unittest.TestCase):
    def test_a_file_over_4_gib_packs_and_unpacks(self):
        with open(os.path.join(tempfile.gettempdir(), 'velora-zip-large.lock'), 'w') as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.pack_and_unpack()

    def pack_and_unpack(self):
        folder = os.path.join(WORK, 'large')
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, 'out'))
        self.addCleanup(shutil.rmtree, folder, True)  # a failure leaves no 4 GiB behind for later tests
        free = shutil.disk_usage(folder).free
        self.assertGreater(free, SIZE + (256 << 20), f'{free >> 20} MiB free under {WORK}: the test needs 4.3 GiB')
        source = os.path.join(folder, 'big.bin')
        with open(source, 'wb') as f:
            f.truncate(SIZE)
            for offset, mark in MARKS.items():
                f.seek(offset)
                f.write(mark)
        archive = os.path.join(folder, 'big.zip')
        start = time.monotonic()
        self.assertEqual([0, 0], HOST.codes([('ZipAdd', ['big.bin', win_path(source)]),
                                             ('ZipPack', [win_path(archive), 0])]))
        packed = time.monotonic()
        os.remove(source)  # the disk holds one copy at a time
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo('big.bin')
            self.assertEqual(SIZE, info.file_size)
            self.assertGreater(info.extract_version, 44, 'zip64')
        test = subprocess.run(['unzip', '-tq', archive], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(0, test.returncode, test.stdout)
        checked = time.monotonic()
        self.assertEqual([0], HOST.codes([('ZipUnPack', [win_path(archive), win_path(os.path.join(folder, 'out'))])]))
        unpacked = time.monotonic()
        back = os.path.join(folder, 'out', 'big.bin')
        self.assertEqual(SIZE, os.path.getsize(back))
        with open(back, 'rb') as f:
            for offset, mark in MARKS.items():
                f.seek(offset)
                self.assertEqual(mark, f.read(len(mark)), offset)
        print(f'pack {packed - start:.0f} s, unzip -t {checked - packed:.0f} s, unpack {unpacked - checked:.0f} s',
              file=sys.stderr)


if __name__ == '__main__':
    run_tests(sys.modules[__name__], [('unzip', 'unzip')])
