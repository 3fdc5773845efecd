"""Peak memory of kelvo-admin import of 1,000,000 rows against 100,000, in processes of their own (bench/import.sh).

The rows are made here, all different and all good, with every field filled and each permit dated (one in 50
revoked), so that every row writes its permit too: a dry run (the check alone) and an
import into an empty register, of CSV files and of a workbook. Exits non-zero when a million rows cost more than
1.5 times the memory of 100,000."""
import os
import random
import shutil
import subprocess
import sys
import zipfile

from measure import env_for, run

admin = os.environ["KELVO_ADMIN"]
work = os.environ["KELVO_BENCH_WORK"]
sizes = [int(n) for n in os.environ.get("KELVO_BENCH_SIZES", "100000 1000000").split()]
target = 1.5

FIELDS = ["車牌號碼", "停車證號", "身分證字號", "姓名", "科系", "班級", "學號", "住址", "聯絡電話 (手機)",
          "聯絡電話 (宅)", "部別", "有效期限", "狀態"]


def empty_register(h):
    shutil.rmtree(h, ignore_errors=True)
    os.makedirs(h)
    p = subprocess.run([admin, "init"], env=env_for(h), input=b"admin\nsecret123\n", capture_output=True)
    if p.returncode != 0:
        sys.exit(p.stderr.decode())


def rows(n):
    rng = random.Random(n)
    surnames = "陳林黃張李王吳劉蔡楊"
    for i in range(n):
        yield [f"K{i:07d}", f"P{i:07d}", f"A{rng.randrange(10**9):09d}", rng.choice(surnames) + "志明",
               "資訊管理系", f"資管{1 + i % 4}甲", f"S{i:08d}", f"新北市板橋區文化路{i % 500}號",
               f"09{rng.randrange(10**8):08d}", f"02-{rng.randrange(10**8):08d}", "日間部",
               "116/07/31" if i % 2 else "2027-07-31", "註銷" if i % 50 == 0 else "有效"]


def write_csv(path, n):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(",".join(FIELDS) + "\r\n")
        for row in rows(n):
            f.write(",".join(row) + "\r\n")


def write_xlsx(path, n):
    """Inline strings, as kelvo-admin export writes them, streamed into the zip."""
    main = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", f'<workbook {main} xmlns:r="{rel}"><sheets><sheet name="a" sheetId="1" '
                                      'r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" '
                                                 'Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as sheet:
            def line(number, values):
                cells = "".join(f'<c t="inlineStr"><is><t>{v}</t></is></c>' for v in values)
                sheet.write(f'<row r="{number}">{cells}</row>'.encode())
            sheet.write(f"<worksheet {main}><sheetData>".encode())
            line(1, FIELDS)
            for i, row in enumerate(rows(n)):
                line(i + 2, row)
            sheet.write(b"</sheetData></worksheet>")


os.makedirs(work, exist_ok=True)
home = os.path.join(work, "home")
results = {}
for n in sizes:
    csv = os.path.join(work, f"permits-{n}.csv")
    xlsx = os.path.join(work, f"permits-{n}.xlsx")
    if not os.path.exists(csv):
        write_csv(csv, n)
    if not os.path.exists(xlsx):
        write_xlsx(xlsx, n)
    empty_register(home)
    results[("CSV dry run", n)] = run([admin, "import", "--dry-run", csv], home)
    results[("CSV import", n)] = run([admin, "import", csv], home)
    empty_register(home)
    results[(".xlsx dry run", n)] = run([admin, "import", "--dry-run", xlsx], home)
    results[(".xlsx import", n)] = run([admin, "import", xlsx], home)

small, large = sizes[0], sizes[-1]
failed = False
print(f"| figure | {large:,} rows | {small:,} rows | ratio | target |")
print("|---|---|---|---|---|")
for figure in ("CSV dry run", "CSV import", ".xlsx dry run", ".xlsx import"):
    (t_large, rss_large), (t_small, rss_small) = results[(figure, large)], results[(figure, small)]
    ratio = rss_large / rss_small
    met = ratio <= target
    failed |= not met
    print(f"| {figure} peak RSS | {rss_large / 1024:.1f} MB | {rss_small / 1024:.1f} MB | {ratio:.2f} | "
          f"≤ {target} {'met' if met else 'MISSED'} |")
    print(f"|   {figure} time | {t_large:.1f} s | {t_small:.1f} s | {t_large / t_small:.1f} | |")
sys.exit(1 if failed else 0)
