"""Runs kelvo-admin and its sqlite3 baselines alternately and prints the ratios (bench/admin.sh sets it up)."""
import os
import shutil
import statistics
import subprocess
import sys
import time

admin = os.environ["KELVO_ADMIN"]
home = os.environ["KELVO_BENCH_HOME"]
work = os.environ["KELVO_BENCH_WORK"]
repetitions = int(os.environ.get("REPETITIONS", "5"))
register = os.path.join(home, "Desktop", "password", "Kelvo.mdb")
accounts = os.path.join(home, "Desktop", "password", "Password.mdb")

FIELDS = ["車牌號碼", "停車證號", "身分證字號", "姓名", "科系", "班級", "學號", "住址", "聯絡電話 (手機)",
          "聯絡電話 (宅)", "部別"]
COLUMNS = ", ".join(f'"{f}"' for f in FIELDS)


def env_for(h):
    e = dict(os.environ)
    e.pop("XDG_CONFIG_HOME", None)
    e["HOME"] = h
    return e


def run(args, h=home, stdout=subprocess.DEVNULL, stdin=None):
    """Wall-clock seconds and peak resident kilobytes of one process."""
    start = time.perf_counter()
    p = subprocess.Popen(args, env=env_for(h), stdout=stdout, stderr=subprocess.PIPE, stdin=stdin)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({p.returncode}): {err}")
    return elapsed, usage.ru_maxrss


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def empty_register(h):
    """A new data folder under HOME h, made by kelvo-admin init."""
    fresh(h)
    p = subprocess.run([admin, "init"], env=env_for(h), input=b"admin\nsecret123\n", capture_output=True)
    if p.returncode != 0:
        sys.exit(p.stderr.decode())


def alternate(measured, baseline, before=None):
    """Runs both `repetitions` times, alternately, and returns their medians."""
    m, b = [], []
    for _ in range(repetitions):
        for fn, out in ((measured, m), (baseline, b)):
            if before:
                before()
            out.append(fn())
    return statistics.median(m), statistics.median(b)


os.makedirs(work, exist_ok=True)
rows = []


def ratio(figure, m, b, target, unit="s"):
    r = m / b
    rows.append((figure, f"{m:.2f} {unit}", f"{b:.2f} {unit}", f"{r:.2f}", f"<= {target}",
                 "pass" if r <= target else "FAIL"))


# Export: the eleven text fields of every record, to a file.
csv = os.path.join(work, "register.csv")
sql_csv = os.path.join(work, "sqlite3.csv")
m, b = alternate(lambda: run([admin, "export", "-o", csv])[0],
                 lambda: run(["sqlite3", "-csv", "-header", register,
                              f".once {sql_csv}", f"SELECT {COLUMNS} FROM Kelvo ORDER BY Id"])[0])
ratio("export 100000 records (vs sqlite3 -csv)", m, b, 1.5)

# Import of that file: into an empty register, against .import --csv into a table of the same columns and indexes.
# The demo register repeats a few plates, which import refuses as conflicts (plates alike with case, spaces and "-"
# left out): those get a suffix, so that all 100,000 rows go in.
import csv as csvmodule
unique_csv = os.path.join(work, "import.csv")
seen = set()
with open(csv, encoding="utf-8-sig", newline="") as source, open(unique_csv, "w", encoding="utf-8-sig", newline="") as target:
    writer = csvmodule.writer(target, lineterminator="\r\n")
    for i, row in enumerate(csvmodule.reader(source)):
        key = lambda plate: plate.upper().replace(" ", "").replace("-", "")
        if i and key(row[0]) in seen:
            row[0] = f"{row[0]}-{i}"
        seen.add(key(row[0]))
        writer.writerow(row)
import_home = os.path.join(work, "import-home")
baseline_db = os.path.join(work, "import-baseline.db")


def reset_import():
    empty_register(import_home)
    if os.path.exists(baseline_db):
        os.remove(baseline_db)
    table = ", ".join(f'"{f}" TEXT' for f in FIELDS)
    # The baseline's table gets the same indexes as the register init made, whatever they are now.
    made = os.path.join(import_home, "Desktop", "password", "Kelvo.mdb")
    indexes = subprocess.run(["sqlite3", made, "SELECT sql FROM sqlite_master WHERE type = 'index' AND "
                              "tbl_name = 'Kelvo' AND sql IS NOT NULL"],
                             check=True, capture_output=True, text=True).stdout.splitlines()
    subprocess.run(["sqlite3", baseline_db, f"CREATE TABLE Kelvo ({table})"] + indexes, check=True)


m, b = alternate(lambda: run([admin, "import", unique_csv], h=import_home)[0],
                 lambda: run(["sqlite3", baseline_db, f".import --csv --skip 1 {unique_csv} Kelvo"])[0],
                 before=reset_import)
ratio("import 100000 rows (vs sqlite3 .import --csv)", m, b, 2.0)

# The same as a workbook: export against the CSV export, and import of the same rows against the CSV import.
xlsx = os.path.join(work, "register.xlsx")
m, b = alternate(lambda: run([admin, "export", "-o", xlsx])[0], lambda: run([admin, "export", "-o", csv])[0])
ratio("export 100000 records to .xlsx (vs CSV)", m, b, 3.0)
unique_xlsx = os.path.join(work, "import.xlsx")
# Exported from a register holding the import figure's rows.
empty_register(import_home)
run([admin, "import", unique_csv], h=import_home)
run([admin, "export", "-o", unique_xlsx], h=import_home)
m, b = alternate(lambda: run([admin, "import", unique_xlsx], h=import_home)[0],
                 lambda: run([admin, "import", unique_csv], h=import_home)[0],
                 before=lambda: empty_register(import_home))
ratio("import 100000 rows from .xlsx (vs CSV)", m, b, 3.0)

# Backup of both databases (the register ~3 GB with its photos), against the shell's .backup of each.
backups = os.path.join(work, "backups")
m, b = alternate(lambda: run([admin, "backup", backups])[0],
                 lambda: run(["sqlite3", accounts, f".backup {os.path.join(backups, 'Password.mdb')}"])[0]
                 + run(["sqlite3", register, f".backup {os.path.join(backups, 'Kelvo.mdb')}"])[0],
                 before=lambda: fresh(backups))
shutil.rmtree(backups, ignore_errors=True)
ratio("backup, 100000 records with photos (vs sqlite3 .backup)", m, b, 1.5)
# Where the backup's time goes: the integrity check of the copy that kelvo-admin does and .backup does not.
fresh(backups)
run(["sqlite3", register, f".backup {os.path.join(backups, 'Kelvo.mdb')}"])
check = statistics.median(run(["sqlite3", os.path.join(backups, "Kelvo.mdb"), "PRAGMA integrity_check"])[0]
                          for _ in range(max(1, repetitions // 2)))
shutil.rmtree(backups, ignore_errors=True)
rows.append(("  integrity check of the copy, alone", f"{check:.2f} s", f"{b:.2f} s", f"{check / b:.2f}", "-", "info"))

# Photos: peak memory of importing 10,000 JPEGs against 100, the same pictures in both.
photos_home = os.path.join(work, "photos-home")
pictures = os.path.join(work, "jpegs")
if not os.path.exists(os.path.join(pictures, ".complete")):
    fresh(pictures)
    # A handful of distinct camera-sized pictures, copied under each student number.
    for i in range(8):
        subprocess.run(["convert", "-size", "1200x1600", "-seed", str(i), "plasma:fractal", "-quality", "88",
                        os.path.join(pictures, f"base{i}.jpg")], check=True, capture_output=True)
    for n in range(10000):
        shutil.copyfile(os.path.join(pictures, f"base{n % 8}.jpg"), os.path.join(pictures, f"S{n:05d}.jpg"))
    for i in range(8):
        os.remove(os.path.join(pictures, f"base{i}.jpg"))
    open(os.path.join(pictures, ".complete"), "w").close()
hundred = os.path.join(work, "jpegs-100")
fresh(hundred)
for n in range(100):
    shutil.copyfile(os.path.join(pictures, f"S{n:05d}.jpg"), os.path.join(hundred, f"S{n:05d}.jpg"))
students = os.path.join(work, "students.csv")
with open(students, "w", encoding="utf-8") as f:
    f.write("車牌號碼,學號\r\n" + "".join(f"PH-{n:05d},S{n:05d}\r\n" for n in range(10000)))


def photo_run(folder):
    empty_register(photos_home)
    run([admin, "import", students], h=photos_home)
    return run([admin, "photos", "import", folder, "--by", "學號"], h=photos_home)


t_many, rss_many = photo_run(pictures)
t_few, rss_few = photo_run(hundred)
rows.append(("photos import peak RSS, 10000 JPEGs (vs 100)", f"{rss_many / 1024:.1f} MB", f"{rss_few / 1024:.1f} MB",
             f"{rss_many / rss_few:.2f}", "<= 1.5", "pass" if rss_many / rss_few <= 1.5 else "FAIL"))
rows.append(("  photos import time, 10000 JPEGs (vs 100)", f"{t_many:.2f} s", f"{t_few:.2f} s",
             f"{t_many / t_few:.2f}", "-", "info"))

sys.path.insert(0, os.environ["KELVO_BENCH_DIR"])
from ratio_table import print_table
print_table(rows)
