"""Hostile packages against parse(): each small package of python/tests/hostile.py read in a fresh
process, with its wall and CPU time, peak RSS and the size of what came back, beside the budget
of 3 x max(text returned, members read) + 64 MiB. Not a timed test: run it by hand, for example
with an older build's interpreter (--python) to compare.

    python bench/bench_untrusted.py [--python PATH] [--limit-gib 16] [--only NAME] [--repeat N]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))
import hostile  # noqa: E402

# (reproducer, parse() arguments after the bytes)
CASES = [
    ("shared member x1000 (45 KB)", []),
    ("shared member x150 (1 MiB)", []),
    ("unused 3.9 GiB of zeros", []),
    ("200 sheets at row 1048576", []),
    ("200 sheets at row 1048576", ["csv"]),
    ("3000 rows at XFD", []),
    ("3000 rows at XFD", ["md"]),
    ("Markdown 1048576 x 16384", ["md"]),
    ("1 MiB shared string x3000", ["csv"]),
]

CHILD = r"""
import json, resource, sys, time
def hwm():
    # The peak of this process image: ru_maxrss would carry the parent's peak across exec.
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
limit = int(sys.argv[3])
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import tessary
data = open(sys.argv[1], "rb").read()
args = json.loads(sys.argv[2])
t0, c0 = time.perf_counter(), time.process_time()
try:
    out = tessary.parse(data, *args)
    result = len(out.encode())
    del out
except BaseException as e:
    result = f"{type(e).__name__}: {getattr(e, 'message', e)}"
wall, cpu = time.perf_counter() - t0, time.process_time() - c0
peak = hwm()
print(json.dumps({"wall": wall, "cpu": cpu, "peak": peak, "result": result}))
"""

WORKBOOK_PARTS = ("xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/styles.xml")


def members_read(data):
    """The inflated size of the members a reader needs (each name once), by zipfile."""
    try:
        z = zipfile.ZipFile(__import__("io").BytesIO(data))
        seen = {}
        for info in z.infolist():
            seen.setdefault(info.filename, info.file_size)
        return sum(size for name, size in seen.items()
                   if name in WORKBOOK_PARTS or name.startswith("xl/worksheets/"))
    except Exception:
        return 0


def run(python, path, args, limit, timeout):
    try:
        done = subprocess.run([python, "-c", CHILD, path, json.dumps(args), str(limit)],
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"wall": timeout, "cpu": float("nan"), "peak": 0, "result": "timeout"}
    if done.returncode != 0:
        return {"wall": float("nan"), "cpu": float("nan"), "peak": 0,
                "result": f"exit {done.returncode}: {done.stderr.strip()[-200:]}"}
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--limit-gib", type=float, default=16, help="address-space cap of each child")
    ap.add_argument("--timeout", type=float, default=180)
    ap.add_argument("--repeat", type=int, default=1, help="fresh processes per case; medians shown")
    ap.add_argument("--only", default=None)
    a = ap.parse_args()
    limit = int(a.limit_gib * (1 << 30))
    print(f"interpreter {a.python}; load {os.getloadavg()[0]:.2f}")
    print(f"{'case':34} {'args':6} {'package':>9} {'wall s':>7} {'cpu s':>7} {'peak MiB':>9} "
          f"{'budget MiB':>10}  result")
    with tempfile.TemporaryDirectory() as tmp:
        for name, args in CASES:
            if a.only and a.only not in name:
                continue
            data = hostile.REPRODUCERS[name]()
            path = os.path.join(tmp, "book.xlsx")
            with open(path, "wb") as f:
                f.write(data)
            runs = [run(a.python, path, args, limit, a.timeout) for _ in range(a.repeat)]
            wall = statistics.median(r["wall"] for r in runs)
            cpu = statistics.median(r["cpu"] for r in runs)
            peak = statistics.median(r["peak"] for r in runs)
            result = runs[0]["result"]
            text = result if isinstance(result, int) else 0
            budget = 3 * max(text, members_read(data)) + (64 << 20)
            shown = f"{result / 2**20:.1f} MiB of text" if isinstance(result, int) else result
            print(f"{name:34} {','.join(args) or 'json':6} {len(data) / 1024:8.1f}K {wall:7.2f} {cpu:7.2f} "
                  f"{peak / 2**20:9.0f} {budget / 2**20:10.0f}  {shown}", flush=True)


if __name__ == "__main__":
    main()
