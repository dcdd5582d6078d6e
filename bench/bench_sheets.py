"""Workbooks of many empty sheets: the one-shot write (a dict of N sheets) and the streaming writer
(N start_sheet calls), each N in its own fresh process, with wall and CPU time, peak RSS and the
CPU-time ratio from one N to the next, which stays under the ratio of the counts when the work is
linear in the sheets (the sheet-name checks once compared every name with every earlier one). Not
a timed test: run it by hand.

    python bench/bench_sheets.py [--sheets 100000,1000000] [--repeat 3] [--timeout 600]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

CHILD = r"""
import json, sys, time
import tessary
def hwm():
    # The peak of this process image: ru_maxrss would carry the parent's peak across exec.
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
n, how = int(sys.argv[1]), sys.argv[2]
names = [f"Sheet{i}" for i in range(n)]
t0, c0 = time.perf_counter(), time.process_time()
if how == "write":
    data = tessary.write({"sheets": [{"name": s} for s in names]})
else:
    w = tessary.create_writer()
    for s in names:
        w.start_sheet({"name": s})
    data, _ = w.finish()
wall, cpu = time.perf_counter() - t0, time.process_time() - c0
peak = hwm()
print(json.dumps({"wall": wall, "cpu": cpu, "peak": peak, "size": len(data)}))
"""


def run(python, n, how, timeout):
    try:
        done = subprocess.run([python, "-c", CHILD, str(n), how], capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        raise SystemExit(done.stderr)
    return json.loads(done.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--sheets", default="100000,1000000")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=600)
    a = ap.parse_args()
    counts = [int(x) for x in a.sheets.split(",")]
    print(f"interpreter {a.python}; load {os.getloadavg()[0]:.2f}")
    print(f"{'path':8} {'sheets':>9} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'file MiB':>9} "
          f"{'cpu / previous':>15}")
    for how in ("write", "stream"):
        previous = None
        for n in counts:
            runs = [r for r in (run(a.python, n, how, a.timeout) for _ in range(a.repeat)) if r]
            if not runs:
                print(f"{how:8} {n:9} {'> ' + str(int(a.timeout)):>8}")
                previous = None
                continue
            cpu = statistics.median(r["cpu"] for r in runs)
            ratio = f"{cpu / previous:.2f}" if previous else ""
            print(f"{how:8} {n:9} {statistics.median(r['wall'] for r in runs):8.2f} {cpu:8.2f} "
                  f"{statistics.median(r['peak'] for r in runs) / 2**20:9.0f} "
                  f"{runs[0]['size'] / 2**20:9.1f} {ratio:>15}", flush=True)
            previous = cpu


if __name__ == "__main__":
    main()
