"""What each shipped Windows binary imports, as objdump -p lists it, exists on Windows 7 SP1,
the oldest Windows the programs are for: only system DLLs that Windows 7 has (nothing to ship
beside them, such as zlib1.dll, which Wine has and Windows has not), and none of the functions
that later Windows versions added. Functions newer than Windows 7 are looked up at run time
(GetProcAddress) where the programs use them.
    imports_check.py OBJDUMP BINARY..."""
import os
import re
import subprocess
import sys
import unittest

OBJDUMP = None
BINARIES = []

# System DLLs every Windows 7 SP1 has (x86 and x64).
WINDOWS7_DLLS = {
    'advapi32.dll', 'comctl32.dll', 'comdlg32.dll', 'crypt32.dll', 'gdi32.dll', 'kernel32.dll', 'msimg32.dll',
    'msvcrt.dll', 'ole32.dll', 'oleaut32.dll', 'rpcrt4.dll', 'shell32.dll', 'shlwapi.dll', 'user32.dll',
    'version.dll', 'windowscodecs.dll', 'wininet.dll', 'ws2_32.dll', 'winmm.dll', 'uxtheme.dll', 'psapi.dll',
    'mpr.dll',  # WNetGetConnection: a mapped drive's share (control panel, log opener)
}

# Functions of those DLLs that came with Windows 8 or later (the ones a program of this kind
# could plausibly call): importing one makes a program fail to start on Windows 7.
NEWER_THAN_WINDOWS7 = {
    'kernel32.dll': {
        'GetSystemTimePreciseAsFileTime', 'CreateFile2', 'CopyFile2', 'GetCurrentThreadStackLimits',
        'SetThreadDescription', 'GetThreadDescription', 'WaitOnAddress', 'WakeByAddressSingle', 'WakeByAddressAll',
        'PrefetchVirtualMemory', 'SetDefaultDllDirectories', 'AddDllDirectory', 'RemoveDllDirectory',
        'GetOverlappedResultEx', 'CreateFileMappingFromApp', 'MapViewOfFileFromApp', 'GetPackageFullName',
        'GetCurrentPackageFullName', 'InitializeSynchronizationBarrier', 'EnterSynchronizationBarrier',
        'GetFirmwareType', 'GetProcessMitigationPolicy', 'SetProcessMitigationPolicy', 'CreateRemoteThreadEx',
        'GetSystemInfoEx', 'VirtualAlloc2', 'MapViewOfFile3', 'GetTempPath2W', 'GetTempPath2A',
        'SetProcessInformation', 'GetProcessInformation', 'GetThreadInformation', 'SetThreadInformation',
    },
    'user32.dll': {
        'GetDpiForWindow', 'GetDpiForSystem', 'SetProcessDpiAwarenessContext', 'SetThreadDpiAwarenessContext',
        'GetThreadDpiAwarenessContext', 'GetWindowDpiAwarenessContext', 'AdjustWindowRectExForDpi',
        'GetSystemMetricsForDpi', 'SystemParametersInfoForDpi', 'EnableNonClientDpiScaling',
        'AreDpiAwarenessContextsEqual', 'IsValidDpiAwarenessContext', 'GetAwarenessFromDpiAwarenessContext',
        'LogicalToPhysicalPointForPerMonitorDPI', 'PhysicalToLogicalPointForPerMonitorDPI',
        'GetPointerType', 'GetPointerInfo', 'EnableMouseInPointer', 'SetDialogDpiChangeBehavior',
        'SetDialogControlDpiChangeBehavior', 'GetDpiForMonitorInternal', 'GetDisplayAutoRotationPreferences',
    },
    'shell32.dll': {'SHGetKnownFolderIDList'},
}


def imports(binary):
    """{dll: {function, ...}} in lower-case DLL names."""
    # In English whatever the locale: binutils translates its headings.
    env = dict(os.environ, LC_ALL='C', LANGUAGE='C')
    text = subprocess.run([OBJDUMP, '-p', binary], check=True, stdout=subprocess.PIPE, env=env).stdout.decode('latin-1')
    table, dll = {}, None
    for line in text.splitlines():
        match = re.match(r'\s*DLL Name: (\S+)', line)
        if match:
            dll = match.group(1).lower()
            table.setdefault(dll, set())
            continue
        match = re.match(r'\s*[0-9a-f]+\s+[0-9]+\s+(\S+)', line)
        if dll and match:
            table[dll].add(match.group(1))
        if line.startswith('The Export Tables') or line.startswith('PE File Base Relocations'):
            dll = None
    return table


class Imports(unittest.TestCase):
    def test_every_import_exists_on_windows_7(self):
        self.assertTrue(BINARIES)
        for binary in BINARIES:
            with self.subTest(binary=binary.rsplit('/', 1)[-1]):
                table = imports(binary)
                self.assertIn('kernel32.dll', table, 'no imports read')
                self.assertEqual(set(), set(table) - WINDOWS7_DLLS, 'DLLs that Windows 7 does not have')
                newer = sorted(f'{dll}!{f}' for dll, functions in table.items()
                               for f in functions & NEWER_THAN_WINDOWS7.get(dll, set()))
                self.assertEqual([], newer, 'functions newer than Windows 7')


if __name__ == '__main__':
    OBJDUMP, BINARIES = sys.argv[1], sys.argv[2:]
    program = unittest.main(argv=[sys.argv[0], '-v'], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
