"""Runs kelvo-admin migrate and mdb-export alternately and prints the ratios (bench/migrate.sh sets it up)."""
import os
import shutil
import statistics
import sys

import measure

admin = os.environ["KELVO_ADMIN"]
work = os.environ["KELVO_BENCH_WORK"]
large = os.environ["KELVO_LARGE"]
small = os.environ["KELVO_SMALL"]
repetitions = int(os.environ.get("REPETITIONS", "5"))
home = os.path.join(work, "home")


def run(args):
    """Wall-clock seconds and peak resident kilobytes of one process, its output thrown away."""
    return measure.run(args, home)


def migrate(folder):
    shutil.rmtree(home, ignore_errors=True)  # migrate makes a new data folder
    os.makedirs(home)
    return run([admin, "migrate", folder])


def export(folder):
    return run(["mdb-export", "-b", "raw", os.path.join(folder, "Kelvo.mdb"), "Kelvo"])


# Alternately, so that both meet the same load of a shared machine.
m_large, m_small, e_large, e_small = [], [], [], []
rss_large, rss_small = [], []
for _ in range(repetitions):
    t, rss = migrate(large)
    m_large.append(t)
    rss_large.append(rss)
    e_large.append(export(large)[0])
    t, rss = migrate(small)
    m_small.append(t)
    rss_small.append(rss)
    e_small.append(export(small)[0])
ml, ms, el, es = (statistics.median(x) for x in (# Alternately, so that both meet the same load of a shared machine.
m_large, m_small, e_large, e_small))
rl, rs = max(rss_large), max(rss_small)


def dry_rss(folder):
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    return run([admin, "migrate", "--dry-run", folder])[1]


# Without the accounts' hashing (64 MB each, one at a time), whose memory would hide the records'.
dl, ds = dry_rss(large), dry_rss(small)

rows = []
# The 4,976 records more: start-up and the four accounts' hashing, the same in both runs, cancel out.
r = (ml - ms) / (el - es)
rows.append(("migrate 5000 records, the records' part (vs mdb-export -b raw)", f"{ml - ms:.2f} s", f"{el - es:.2f} s",
             f"{r:.2f}", "<= 2", "pass" if r <= 2 else "FAIL"))
rows.append(("  migrate 5000 records, whole run (vs mdb-export -b raw)", f"{ml:.2f} s", f"{el:.2f} s",
             f"{ml / el:.2f}", "-", "info"))
rows.append(("  migrate 24 records, whole run: start-up and 4 hashes", f"{ms:.2f} s", f"{es:.2f} s",
             f"{ms / es:.2f}", "-", "info"))
rows.append(("migrate peak RSS, 5000 records (vs 24)", f"{rl / 1024:.1f} MB", f"{rs / 1024:.1f} MB", f"{rl / rs:.2f}",
             "<= 1.5", "pass" if rl / rs <= 1.5 else "FAIL"))
rows.append(("migrate --dry-run peak RSS, 5000 records (vs 24)", f"{dl / 1024:.1f} MB", f"{ds / 1024:.1f} MB",
             f"{dl / ds:.2f}", "<= 1.5", "pass" if dl / ds <= 1.5 else "FAIL"))

sys.path.insert(0, os.environ["KELVO_BENCH_DIR"])
from ratio_table import print_table
print_table(rows)
