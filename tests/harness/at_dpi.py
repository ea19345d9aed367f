"""Runs Windows test programs on a screen of another DPI: in a Wine prefix of its own (so that
nothing else running sees the setting) whose LogPixels value is DPI. The programs' layout
checks then hold at that scaling and their pictures come out as name-<DPI>dpi.png.
    at_dpi.py DPI WORK-DIR -- COMMAND [ARG]... [-- COMMAND [ARG]...]...
A .exe runs under wine, a .py under the system Python. Exit code 0 when every command did."""
import os
import shutil
import subprocess
import sys


def main():
    dpi, work = sys.argv[1], sys.argv[2]
    commands, current = [], None
    for arg in sys.argv[3:]:
        if arg == '--':
            current = []
            commands.append(current)
        elif current is not None:
            current.append(arg)
    prefix = os.path.join(work, 'prefix')
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(prefix)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=',
               LC_ALL='ru_RU.UTF-8', LANG='ru_RU.UTF-8')
    log = open(os.path.join(work, 'wine-output.txt'), 'w+b')
    subprocess.run(['wineboot', '-i'], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=300)
    subprocess.run(['wineserver', '-w'], env=env, timeout=120)
    subprocess.run(['wine', 'reg', 'add', r'HKCU\Control Panel\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD',
                    '/d', dpi, '/f'], env=env, stdout=log, stderr=subprocess.STDOUT, timeout=120, check=True)
    # Nothing that started before the setting may stay (the desktop process would keep 96).
    subprocess.run(['wineserver', '-k'], env=env, timeout=120)
    subprocess.run(['wineserver', '-w'], env=env, timeout=120)
    # A persistent server: services the programs start outlive each of them.
    server = subprocess.Popen(['wineserver', '-p'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failed = 0
    try:
        for command in commands:
            program = command[0]
            if program.endswith('.exe'):
                command = ['wine'] + command
            elif program.endswith('.py'):
                command = ['/usr/bin/python3'] + command
            print('at %s dpi: %s' % (dpi, ' '.join(command)), flush=True)
            done = subprocess.run(command, env=env, cwd=os.path.dirname(program) or None)
            if done.returncode != 0:
                print('at %s dpi: exit code %d' % (dpi, done.returncode), flush=True)
                failed += 1
    finally:
        subprocess.run(['wineserver', '-k'], env=env)
        server.wait(60)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
