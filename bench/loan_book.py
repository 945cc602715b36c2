#!/usr/bin/env python3
"""Writes a generated book of loans as CSV: the benchmarks' input and a wide check of the batch.

loan_book.py COUNT [--kind typical|varied] [--seed N]

typical: loans as a lender's book holds them, both fill-ins on most rows.
given:   the same loans with their payment and principal given, so that no fill-in runs.
varied:  the same mixed with the corners: quoted names with commas, quotes and line breaks,
         half-cent ties, zero rates, huge amounts, early payoffs, payments below the interest,
         blank lines, CRLF endings and rows the batch refuses.
"""
import argparse
import random
import sys

HEADER = ("client_name,original_loan_amount,principal_remaining,payments_made,original_term,"
          "annual_rate,pi_payment,impounds,additional_principal,plan")


def typical(i, rng):
    amount = 40000.0 + rng.randrange(56000000) / 100.0
    made = rng.randrange(120)
    term = 180 if rng.random() < 0.25 else 360
    rate = 3.0 + rng.randrange(113) * 0.0625
    impounds = rng.randrange(9) * 37.5
    extra = rng.randrange(5) * 25
    plan = "S" if rng.random() < 0.4 else "B"
    return f'"Client {i}, Jr.",{amount:.2f},0,{made},{term},{rate:.4f},0,{impounds:.2f},{extra},{plan}'


def given(i, rng):
    fields = typical(i, rng).rsplit(",", 9)
    amount, rate, term = float(fields[1]), float(fields[5]), int(fields[4])
    r = rate / 1200.0
    payment = round(r / (1.0 - (1.0 + r) ** -term) * amount, 2)
    fields[2] = fields[1]
    fields[3] = "0"
    fields[6] = f"{payment:.2f}"
    return ",".join(fields)


def corner(i, rng):
    kind = rng.randrange(12)
    name = rng.choice(['"Doe, Jane"', '"Say ""hi"""', '"two\nlines"', 'Plain', '',
                       '"Ren\u00e9e M\u00fcller"', '"tab\there"'])
    amount = f"{rng.randrange(1, 10**8) / 100:.2f}"
    principal = rng.choice(["0", "", amount])
    made = str(rng.randrange(-3, 400))
    term = str(rng.choice([0, 1, 60, 180, 360, 480, 32767]))
    rate = rng.choice(["0", "0.0", "10", "12", "6", "3", "1.5", f"{rng.uniform(0, 30):.3f}"])
    pi = rng.choice(["0", "", f"{rng.randrange(1, 10**6) / 100:.2f}", "0.01"])
    impounds = rng.choice(["0", "", f"{rng.randrange(0, 400000) / 200:.3f}"])
    extra = rng.choice(["0", "", "25", f"{rng.randrange(0, 100000) / 100:.2f}"])
    plan = rng.choice(["B", "S", "b", "s", "", "X"])
    if kind == 0:  # a balance whose first interest lands on a half cent
        rate = "12"
        principal = f"{(2 * rng.randrange(1, 10**7) + 1) / 2:.1f}"
    elif kind == 1:  # huge amounts
        amount = rng.choice(["1e13", "45035996273704.97", "9e15", "1e300", "123456789012345.67"])
        principal = amount
    elif kind == 2:  # paid off at once
        principal = f"{rng.randrange(1, 5000) / 100:.2f}"
    elif kind == 3:  # refused rows
        return rng.choice([f"{name},abc,0,0,360,10,0,0,0,B", f"{name},-5,0,0,360,10,0,0,0,B",
                           'x"y,1,2', '"unclosed,100000,0', f"{name},1,2,3,4,5,6,7,8,B,extra"])
    elif kind == 4:
        return ""  # a blank line
    line = ",".join([name, amount, principal, made, term, rate, pi, impounds, extra, plan])
    return line + ("\r" if kind == 5 else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("count", type=int)
    parser.add_argument("--kind", choices=["typical", "given", "varied"], default="typical")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = sys.stdout
    out.write(HEADER + "\n")
    for i in range(args.count):
        if args.kind == "varied" and rng.random() < 0.3:
            out.write(corner(i, rng) + "\n")
        elif args.kind == "given":
            out.write(given(i, rng) + "\n")
        else:
            out.write(typical(i, rng) + "\n")


if __name__ == "__main__":
    main()
