#!/usr/bin/env python3
"""Peak memory of quorvant-batch over a book with one very long line, on every core and on one.

long_line_memory.py BUILD_DIR   (QV_BENCH_LINE_MB sets the line's size, 1024 by default)

The book is a header, a good row, the long line (one unquoted field) and another good row. The
long line is refused as a field too long; the two good rows are analysed either way. Peak
memory is GNU time's maximum resident set size.
"""
import os
import subprocess
import sys
import tempfile


def write_book(path, megabytes):
    row = b"Good,100000,360,6.5\n"
    chunk = b"x" * (1 << 20)
    with open(path, "wb") as book:
        book.write(b"client_name,original_loan_amount,original_term,annual_rate\n" + row)
        for _ in range(megabytes):
            book.write(chunk)
        book.write(b",1,2,3\n" + row)


def peak_megabytes(program, book, jobs):
    args = ["/usr/bin/time", "-f", "%M", program, "--quiet", book] + jobs
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 1:
        sys.exit(f"{' '.join(args)}: exit status {run.returncode}: {run.stderr}")
    if run.stdout.count("\n") != 3:  # the header and the two good rows
        sys.exit(f"{' '.join(args)}: expected 2 result rows:\n{run.stdout}")
    return int(run.stderr.strip().splitlines()[-1]) / 1024


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.join(sys.argv[1], "quorvant-batch")
    megabytes = int(os.environ.get("QV_BENCH_LINE_MB", "1024"))
    with tempfile.TemporaryDirectory() as folder:
        book = os.path.join(folder, "long-line.csv")
        write_book(book, megabytes)
        print(f"one line of {megabytes} MB:")
        for label, jobs in (("jobs default", []), ("--jobs 1", ["--jobs", "1"])):
            print(f"  {label:12}: peak {peak_megabytes(program, book, jobs):.1f} MB")


if __name__ == "__main__":
    main()
