#!/usr/bin/env python3
"""Runs kelvo-admin migrate over many damaged copies of an Access register and counts what happened to each:
a crash (a signal), a hang, a refusal (exit 1), a clean migration of the whole register, and a false success
(exit 0 while libmdb printed anything, or with other counts than the original's).

Usage: scripts/access-mutants.py KELVO_ADMIN SOURCE_FOLDER [--count N] [--seed S] [--jobs J] [--real] [--keep DIR]
SOURCE_FOLDER holds Kelvo.mdb and Password.mdb (tests/operations/fixtures/access); only Kelvo.mdb is damaged.
--real migrates for real (otherwise --dry-run) and also counts runs that left anything but the data folder on the
desktop; --keep copies the mutants that crashed or falsely succeeded into DIR.
"""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile

PAGE = 4096
COUNTS = re.compile(r"igrate\w* (\d+) records and (\d+) accounts")


def mutate(data: bytes, rng: random.Random) -> bytes:
    out = bytearray(data)
    kind = rng.randrange(4)
    if kind == 0:  # a few bytes anywhere
        for _ in range(rng.randint(1, 8)):
            out[rng.randrange(len(out))] = rng.randrange(256)
    elif kind == 1:  # a page's header, where libmdb finds its way
        page = rng.randrange(len(out) // PAGE)
        for _ in range(rng.randint(1, 4)):
            out[page * PAGE + rng.randrange(64)] = rng.randrange(256)
    elif kind == 2:  # a 32-bit word set to a boundary value
        at = rng.randrange(len(out) - 4)
        out[at:at + 4] = rng.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x00", b"\xff\xff\xff\x7f", b"\x01\x00\x00\x80"])
    else:  # the first pages: the database header, the catalog, the table definitions
        for _ in range(rng.randint(1, 4)):
            out[rng.randrange(min(len(out), 16 * PAGE))] = rng.randrange(256)
    return bytes(out)


def run(admin, source, mutant, real, index, expected):
    work = tempfile.mkdtemp(prefix="kelvo-mutant-")
    try:
        folder = os.path.join(work, "old")
        os.mkdir(folder)
        with open(os.path.join(folder, "Kelvo.mdb"), "wb") as f:
            f.write(mutant)
        shutil.copy(os.path.join(source, "Password.mdb"), folder)
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "Desktop"))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_QPA_PLATFORM="offscreen")
        args = [admin, "migrate", folder] + ([] if real else ["--dry-run"])
        try:
            p = subprocess.run(args, env=env, capture_output=True, timeout=120, cwd=work)
        except subprocess.TimeoutExpired:
            return index, "hang", ""
        err = p.stderr.decode("utf-8", "replace")
        out = p.stdout.decode("utf-8", "replace")
        left = sorted(e for e in os.listdir(os.path.join(home, "Desktop")) if e != "password")
        if p.returncode < 0:
            outcome = "crash:" + signal.Signals(-p.returncode).name
        elif p.returncode == 0:
            counts = COUNTS.search(out)
            got = (int(counts.group(1)), int(counts.group(2))) if counts else None
            # Kelvo prints nothing on stderr when it migrates: anything there came from libmdb.
            outcome = "false success" if err.strip() or got != expected else "migrated"
        elif p.returncode == 1 and "damaged" in err:
            outcome = "refused: damaged"
        elif p.returncode == 1:
            outcome = "refused: other"
        else:
            outcome = "exit %d" % p.returncode
        if real and (left or (outcome.startswith("refused") and os.path.exists(os.path.join(home, "Desktop", "password")))):
            outcome += " +left behind"
        return index, outcome, err[-300:]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("admin")
    parser.add_argument("source")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--real", action="store_true")
    parser.add_argument("--keep")
    a = parser.parse_args()
    a.admin = os.path.abspath(a.admin)
    with open(os.path.join(a.source, "Kelvo.mdb"), "rb") as f:
        original = f.read()
    rng = random.Random(a.seed)
    # What the undamaged pair migrates to.
    base = subprocess.run([a.admin, "migrate", "--dry-run", a.source], capture_output=True,
                          env=dict(os.environ, HOME=tempfile.mkdtemp(prefix="kelvo-mutant-home-")))
    m = COUNTS.search(base.stdout.decode())
    expected = (int(m.group(1)), int(m.group(2)))
    tally = {}
    def record(job):
        index, outcome, mutant = job.result()
        tally[outcome] = tally.get(outcome, 0) + 1
        if a.keep and (outcome.startswith(("crash", "false", "hang")) or "left" in outcome):
            os.makedirs(a.keep, exist_ok=True)
            with open(os.path.join(a.keep, "mutant-%05d.mdb" % index), "wb") as f:
                f.write(mutant)

    # Made in order from one generator, so a seed always gives the same mutants; only a few are held at a time.
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        pending = set()
        for i in range(a.count):
            mutant = mutate(original, rng)
            pending.add(pool.submit(lambda m=mutant, i=i: run(a.admin, a.source, m, a.real, i, expected)[:2] + (m,)))
            if len(pending) >= 4 * a.jobs:
                done, pending = concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for job in done:
                    record(job)
        for job in concurrent.futures.as_completed(pending):
            record(job)
    print("mutants: %d (seed %d), original migrates to %d records and %d accounts" % ((a.count, a.seed) + expected))
    for outcome, n in sorted(tally.items(), key=lambda kv: -kv[1]):
        print("%6d  %s" % (n, outcome))
    bad = sum(n for o, n in tally.items() if o.startswith(("crash", "false", "hang")) or "left" in o)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
