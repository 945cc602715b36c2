#!/usr/bin/env python3
"""Runs every benchmark beside its baseline, in one run on one machine, and prints one table.

run_benchmarks.py BUILD_DIR   (make bench; QV_BENCH_LOANS sets the book's size, 200000 by default)

Each row gives a figure, the baseline measured in the same run and figure / baseline: for a
rate (loans or amounts per second) a ratio above 1 is ahead of the baseline, for a time
(milliseconds) one below 1 is.
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, which has python3-numpy


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def engine_figures(build):
    out = run([os.path.join(build, "quorvant_bench_engine"), "--benchmark_format=json",
               "--benchmark_min_time=0.5"])
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if "items_per_second" in b:
            figures[b["name"]] = b["items_per_second"]
    return figures


def batch_figures(build, book, threads):
    # The best of three turns, one thread and all, as the machine's other work allows.
    out = run([os.path.join(build, "quorvant_bench_batch"), "--book", book] +
              ["1", str(threads)] * 3)
    figures = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\d+) threads?\s*: (\d+) loans in [\d.]+ s, (\d+) loans/s", line)
        if m:
            figures[int(m.group(1))] = max(figures.get(int(m.group(1)), 0), float(m.group(3)))
    return figures


def timed(commands):
    """Seconds from starting every command at once to the end of the last; each one's output
    goes to /dev/null, as a run into a file would not be timed by the disk."""
    start = time.perf_counter()
    procs = [subprocess.Popen(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for c in commands]
    for p in procs:
        if p.wait() not in (0, 1):
            sys.exit(f"{' '.join(commands[0])}: exit status {p.returncode}")
    return time.perf_counter() - start


def batch_cores_rows(build, loans, threads):
    """quorvant-batch on every core over a book of `loans` generated loans, beside the same
    program on one thread and beside `threads` one-thread runs at once, each on its share of
    the loans: what the machine gives work that shares nothing."""
    program = os.path.join(build, "quorvant-batch")
    book = os.path.join(build, "bench-book-cores.csv")
    with open(book, "w") as f:
        subprocess.run([PYTHON, os.path.join(HERE, "loan_book.py"), str(loans)], stdout=f,
                       check=True)
    with open(book) as f:
        header, *lines = f.read().splitlines(keepends=True)
    shares = []
    for i in range(threads):
        share = os.path.join(build, f"bench-book-cores-{i}.csv")
        with open(share, "w") as f:
            f.write(header)
            f.writelines(lines[i * len(lines) // threads:(i + 1) * len(lines) // threads])
        shares.append(share)
    # The best of three turns each, as the machine's other work allows.
    every_core = min(timed([[program, "--jobs", str(threads), "--quiet", book]])
                     for _ in range(3))
    one_thread = min(timed([[program, "--jobs", "1", "--quiet", book]]) for _ in range(3))
    apart = min(timed([[program, "--jobs", "1", "--quiet", s] for s in shares])
                for _ in range(3))
    for path in shares + [book]:
        os.remove(path)
    figure = loans / every_core
    what = f"quorvant-batch: {threads} threads"
    return [(what, figure, "loans", "quorvant-batch: 1 thread", loans / one_thread, "rate"),
            (what, figure, "loans", f"{threads} runs of 1 thread, apart", loans / apart, "rate")]


def numpy_figure(book):
    out = run([PYTHON, os.path.join(HERE, "numpy_baseline.py"), book, "3"])
    return float(re.search(r"([\d.]+) loans/s", out).group(1))


def startup_rows(build):
    program = os.path.join(build, "quorvant_bench_startup")
    if not os.path.exists(program):
        return []
    rows = []
    # A hundred runs each: a start takes a few milliseconds, and twenty leave the median noisy.
    for line in run([program, "100"]).splitlines():
        m = re.match(r"(.+?)\s+median\s+([\d.]+) ms \(min\s+[\d.]+\)\s+(.+?)\s+median\s+"
                     r"([\d.]+) ms", line)
        if m:
            rows.append(("start-up: " + m.group(1).strip(), float(m.group(2)), "ms",
                         m.group(3).strip(), float(m.group(4)), "time"))
    return rows


def web_figures(build):
    """The browser front end's figures (bench/web_bench.py), or None without a browser."""
    if not os.path.exists(os.path.join(build, "quorvant-web")):
        return None
    done = subprocess.run([PYTHON, os.path.join(HERE, "web_bench.py"), build, "200", "--json"],
                          capture_output=True, text=True)
    if done.returncode == 77:  # no Chromium or WebDriver here
        return None
    if done.returncode != 0:
        sys.exit("web_bench.py: " + done.stderr)
    return json.loads(done.stdout.splitlines()[-1])


def web_rows(f):
    """The rows of web_bench.py, each beside its baseline from the same run."""
    if not f:
        return []
    import web_bench  # beside this script
    rows = []
    for what, figure, base_name, base, unit in web_bench.rows(f):
        if what in ("idle sessions opened", "seconds to open them"):
            continue  # said in the row of their memory
        if what == "their programs' memory together":
            what = f"{f['opened']} of {f['sessions']} idle sessions"
        elif what == "key to screen text beside them, median":
            what = f"key to text beside {f['opened']} idle"
        rows.append(("web: " + what, figure, unit, base_name, base,
                     "time" if unit == "ms" else "size"))
    return rows


def rate(x):
    if x >= 1e6:
        return f"{x / 1e6:,.2f} M/s"
    return f"{x:,.0f} /s"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    loans = int(os.environ.get("QV_BENCH_LOANS", "200000"))
    # The all-cores target is set on a million loans: a smaller book is mostly start and end.
    cores_loans = int(os.environ.get("QV_BENCH_CORES_LOANS", "1000000"))
    load_before = os.getloadavg()[0]
    threads = os.cpu_count() or 1
    # Two books of the same loans: most with both fill-ins to run, and all with none.
    book = os.path.join(build, "bench-book.csv")
    given_book = os.path.join(build, "bench-book-given.csv")
    for path, kind in ((book, "typical"), (given_book, "given")):
        with open(path, "w") as f:
            subprocess.run([PYTHON, os.path.join(HERE, "loan_book.py"), str(loans), "--kind", kind],
                           stdout=f, check=True)

    engine = engine_figures(build)
    batch = batch_figures(build, book, threads)
    numpy = numpy_figure(book)
    batch_given = batch_figures(build, given_book, 1)
    numpy_given = numpy_figure(given_book)
    one = engine.get("BM_FullAnalysis", 0)
    cores = batch_cores_rows(build, cores_loans, threads)
    web = web_figures(build)

    rows = []  # (what, figure, unit, baseline name, baseline figure, kind)
    for name, what in (("BM_ManyAnalysesAvx2", "engine: many loans, AVX2 lanes"),
                       ("BM_ManyAnalysesGeneric", "engine: many loans, any x86-64")):
        if name in engine:
            rows.append((what, engine[name], "loans", "engine: one loan at a time", one, "rate"))
    if "BM_AmountFromCents" in engine:
        rows.append(("amount text from whole cents", engine["BM_AmountFromCents"], "amounts",
                     'to_chars "%.2f"', engine.get("BM_AmountToChars", 0), "rate"))
    rows.append(("batch: 1 thread, CSV in and out", batch.get(1, 0), "loans",
                 "numpy, all loans at once", numpy, "rate"))
    rows.append(("batch: 1 thread, no fill-ins", batch_given.get(1, 0), "loans",
                 "numpy, the same loans", numpy_given, "rate"))
    rows.append((f"batch: {threads} threads", batch.get(threads, 0), "loans",
                 "batch: 1 thread", batch.get(1, 0), "rate"))
    rows.append((f"batch: {threads} threads", batch.get(threads, 0), "loans",
                 "numpy, all loans at once", numpy, "rate"))
    rows.extend(cores)
    rows.extend(startup_rows(build))
    rows.extend(web_rows(web))

    print(f"{loans} generated loans ({cores_loans} for quorvant-batch); {threads} cores (nproc); "
          f"one-loan engine {rate(one)} loans; load average {load_before:.1f} at the start, "
          f"{os.getloadavg()[0]:.1f} at the end")
    header = (f"{'benchmark':<40} {'figure':>14}   {'baseline (same run)':<30} {'baseline':>14}"
              "   ratio  better")
    print(header)
    print("-" * len(header))
    for what, figure, unit, base_name, base, kind in rows:
        if kind == "time":
            shown, shown_base, better = f"{figure:.3f} ms", f"{base:.3f} ms", "lower"
        elif kind == "size":
            shown, shown_base, better = f"{figure:,.1f} {unit}", f"{base:,.1f} {unit}", "lower"
        else:
            shown, shown_base, better = rate(figure), rate(base), "higher"
        ratio = figure / base if base else 0
        print(f"{what:<40} {shown:>14}   {base_name:<30} {shown_base:>14}   {ratio:5.2f}x  {better}")
    # The targets are set figures, not measured ones: each beside the figure it is set for.
    all_cores = cores[0][1]
    print(f"target: quorvant-batch on all cores at least {rate(5e6)} on {cores_loans} loans: "
          f"{rate(all_cores)}, {all_cores / 5e6:.2f}x")
    if web:
        import web_bench
        for line in web_bench.targets(web):
            print(line.replace("target: ", "target: web ", 1))
    else:
        print("web: not measured (no quorvant-web, or no Chromium and chromedriver)")


if __name__ == "__main__":
    main()
