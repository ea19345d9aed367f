#!/usr/bin/env python3
"""The chain soak's check must be able to fail: it is fed journals and logs with a lost upload,
a replaced one, an order imported twice, a partial import and a download 1C never wrote, and
must tell each apart (run by hand: python3 bench/chain/selftest.py; exit 0 when all hold)."""
import contextlib
import io
import os
import sys
import tempfile
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain  # noqa: E402


def imported(u, orders):
    return (["import PPC1\\To1C.zip 5", "upload PPC1 %d %d" % (u, len(orders))]
            + ["order PPC1 %d %d" % (u, k) for k in orders] + ["done PPC1\\To1C.zip 5"])


def check(work, journal, acknowledged, log="", received=()):
    a = types.SimpleNamespace(work=work, exchange=os.path.join(work, "ex"), mode="wine", port=1)
    os.makedirs(os.path.join(work, "ex"), exist_ok=True)
    os.makedirs(os.path.join(work, "from1c"), exist_ok=True)
    with open(os.path.join(work, "journal.txt"), "wb") as f:
        f.write(("\r\n".join(journal) + "\r\n").encode("utf-16"))
    with open(os.path.join(work, "ex", "log.txt"), "w") as f:
        f.write(log)
    c = chain.Chain(a)
    d = chain.Device(1, a, 1)
    d.acknowledged, d.received = acknowledged, list(received)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = c.check([d], 1)
    return status, out.getvalue().splitlines()[-1]


def main():
    replaced = " IN %s To1C.zip replaced before 1C took it: CRC 6 size 9\n" % chain.guid(1)
    with tempfile.TemporaryDirectory() as work:
        bad = os.path.join(work, "half.zip")
        with open(bad, "wb") as f:
            f.write(b"PK half")
        cases = [
            ("all imported", imported(1, [1, 2]) + imported(2, [3]), [(1, 5, [1, 2]), (2, 6, [3])], "", (),
             0, "imported 2, replaced 0, lost 0, duplicated 0"),
            ("one lost", imported(1, [1, 2]), [(1, 5, [1, 2]), (2, 6, [3])], "", (), 1, "lost 1"),
            ("one replaced", imported(1, [1, 2]), [(1, 5, [1, 2]), (2, 6, [3])], replaced, (), 0,
             "replaced 1, lost 0"),
            ("imported twice", imported(1, [1, 2]) * 2, [(1, 5, [1, 2])], "", (), 1, "duplicated 2"),
            ("partial import", imported(1, [1, 2])[:-2] + ["done PPC1\\To1C.zip 5"], [(1, 5, [1, 2])], "", (),
             1, "partial 1"),
            ("foreign download", imported(1, [1]), [(1, 5, [1])], "", (bad,), 1, "downloads 1, partial 1"),
        ]
        failed = 0
        for name, journal, acknowledged, log, received, want_status, want_text in cases:
            status, line = check(work, journal, acknowledged, log, received)
            ok = status == want_status and want_text in line
            failed += not ok
            print("%-16s %s  %s" % (name, "ok" if ok else "WRONG", line))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
