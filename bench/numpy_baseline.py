#!/usr/bin/env python3
"""The loan analysis as a numpy user would write it: every loan of a book at once, np.round for
the cents (so some loans come out a cent off). A baseline for the batch benchmark, timed on the
same loans; the CSV is read before the clock starts.

numpy_baseline.py BOOK.CSV [REPEATS]   prints: numpy <loans> loans <seconds> s <loans/s> loans/s
"""
import csv
import sys
import time

import numpy as np

DRAFT_FEE = 2.65
CREDIT_RATE = 6.0


def read_book(path):
    columns = {name: [] for name in ("original_loan_amount", "principal_remaining",
                                     "payments_made", "original_term", "annual_rate",
                                     "pi_payment", "impounds", "additional_principal", "plan")}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            for name, values in columns.items():
                values.append(row.get(name) or ("B" if name == "plan" else "0"))
    book = {name: np.array(values, dtype=float) for name, values in columns.items()
            if name != "plan"}
    book["semi"] = np.array([p.upper() == "S" for p in columns["plan"]])
    return book


def analyse(book):
    amount = book["original_loan_amount"]
    principal = book["principal_remaining"].copy()
    made = book["payments_made"]
    term = book["original_term"]
    rate = book["annual_rate"]
    pi = book["pi_payment"].copy()
    impounds = book["impounds"]
    extra = book["additional_principal"]
    semi = book["semi"]
    r = rate / 1200.0

    # The fill-ins: a missing payment, then a missing principal from the payments made.
    with np.errstate(divide="ignore", invalid="ignore"):
        payment = np.round(r / (1.0 - (1.0 + r) ** -term) * amount, 2)
    pi = np.where(pi == 0, payment, pi)
    derive = principal == 0
    payments = np.where(derive, np.maximum(made, 0), 0)
    balance = amount.copy()
    for n in range(int(payments.max(initial=0))):
        paying = n < payments
        balance = np.where(paying, balance - (pi - np.round(r * balance, 2)), balance)
    principal = np.where(derive, balance, principal)

    total_monthly_payment = pi + extra + impounds
    plan_payment = np.where(semi, total_monthly_payment / 2 + DRAFT_FEE + pi / 24 + impounds / 24
                            + extra / 24, total_monthly_payment / 2 + DRAFT_FEE)
    pp = pi + extra
    credit_base = (pp + impounds) / 8 * (CREDIT_RATE / 100)
    credit = np.round(np.where(semi, credit_base, credit_base + pp / 2 + impounds / 2), 2)
    semi_extra = np.where(semi, pp / 12 + impounds / 12, 0.0)

    count = len(amount)
    years = {k: np.zeros((30, count)) for k in ("mi", "mp", "mb", "bi", "bp", "bb")}
    m_balance = principal.copy()
    b_balance = principal.copy()
    mi_year = np.zeros(count)
    mp_year = np.zeros(count)
    bi_year = np.zeros(count)
    bp_year = np.zeros(count)
    m_payoff = np.zeros(count, dtype=int)
    b_payoff = np.zeros(count, dtype=int)
    # The arrays are updated in place, as a numpy user does to keep temporaries out of a loop.
    mi = np.empty(count)
    mp = np.empty(count)
    bi = np.empty(count)
    bp = np.empty(count)
    for month in range(1, 361):
        np.multiply(r, m_balance, out=mi)
        np.round(mi, 2, out=mi)
        np.subtract(pi, mi, out=mp)
        np.minimum(mp, m_balance, out=mp)
        m_balance -= mp
        mi_year += mi
        mp_year += mp
        np.multiply(r, b_balance, out=bi)
        np.round(bi, 2, out=bi)
        np.subtract(pp, bi, out=bp)
        bp += semi_extra
        np.minimum(bp, b_balance, out=bp)
        b_balance -= bp
        bi_year += bi
        bp_year += bp
        if month % 6 == 0:
            c = np.minimum(credit, b_balance)
            b_balance -= c
            bp_year += c
        if month % 12 == 0:
            y = month // 12 - 1
            for key, value in (("mi", mi_year), ("mp", mp_year), ("mb", m_balance),
                               ("bi", bi_year), ("bp", bp_year), ("bb", b_balance)):
                years[key][y] = value
            mi_year[:] = mp_year[:] = bi_year[:] = bp_year[:] = 0
        m_payoff[(m_payoff == 0) & (m_balance <= 0)] = month
        b_payoff[(b_payoff == 0) & (b_balance <= 0)] = month

    equity_growth = np.where(years["bb"] > 0, years["mb"] - years["bb"], 0.0)
    interest_saved = years["mi"] - years["bi"]
    total_monthly_interest = years["mi"].sum(axis=0)
    total_plan_interest = years["bi"].sum(axis=0)
    total_monthly_principal = years["mp"].sum(axis=0) + m_balance
    total_plan_principal = years["bp"].sum(axis=0)
    total_interest_saved = interest_saved.sum(axis=0)
    # The payoff rule: the month the balance reaches zero, or 360 when less than a payment is
    # left; then the drafts up to the plan's payoff and the interest saved net of them.
    m_month = np.where(m_payoff > 0, m_payoff, np.where((m_balance > 0) & (m_balance < pi), 360, 0))
    b_month = np.where(b_payoff > 0, b_payoff, np.where((b_balance > 0) & (b_balance < pi), 360, 0))
    until = np.where(b_month > 0, b_month, 360)
    draft_fees = DRAFT_FEE * np.where(semi, 2 * until, 26 * until // 12)
    net = np.round(np.round(total_interest_saved, 2) - np.round(draft_fees, 2), 2)
    return (total_monthly_payment, plan_payment, total_monthly_interest, total_plan_interest,
            total_monthly_principal, total_plan_principal, total_interest_saved, equity_growth,
            m_month, b_month, draft_fees, net)


def main():
    book = read_book(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    count = len(book["original_loan_amount"])
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        analyse(book)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    print(f"numpy {count} loans {best:.3f} s {count / best:.0f} loans/s")


if __name__ == "__main__":
    main()
