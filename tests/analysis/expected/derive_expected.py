#!/usr/bin/env python3
"""Derives the expected printer streams of the worked example from the report layouts.

Independent of the program: the loan is simulated here month by month, money text is
produced digit by digit, and every line is put together from its pieces as the report
layouts give them. Run it from this folder to rewrite the four .prn files.
"""
from decimal import Decimal, ROUND_HALF_EVEN

LETTERHEAD = ["Harbor Point Lending", "410 Quay Street", "Port Ellery, ME 04011",
              "(207) 555-0142"]
CLIENT = "Dana & Lee Whitcombe"


def round_cents(x):
    return float("%.2f" % x)


def simulate(plan):
    loan, rate, term = 100000.00, 10.000, 360
    fee, credit_rate = 2.65, 6.0
    r = rate / 1200
    pi = round_cents((r / (1 - (1 + r) ** -term)) * loan)
    assert "%.2f" % pi == "877.57"
    impounds = addl = 0.0
    tmp = (pi + addl) + impounds
    if plan == "S":
        plan_payment = (((tmp / 2 + fee) + pi / 24) + impounds / 24) + addl / 24
    else:
        plan_payment = tmp / 2 + fee
    pp = pi + addl
    m = b = loan
    acc = [0.0] * 4
    years = []
    tot = dict(mi=0.0, pi=0.0, mp=0.0, pp=0.0, saved=0.0)
    for month in range(1, 361):
        i = round_cents(r * m)
        p = pi - i
        if p > m:
            p = m
        acc[0] += i
        acc[1] += p
        m -= p
        i = round_cents(r * b)
        p = ((pp - i) + pp / 12) + impounds / 12 if plan == "S" else pp - i
        if p > b:
            p = b
        acc[2] += i
        acc[3] += p
        b -= p
        if month % 6 == 0:
            base = ((pp + impounds) / 8) * (credit_rate / 100)
            c = round_cents(base) if plan == "S" else round_cents((base + pp / 2) + impounds / 2)
            if c > b:
                c = b
            acc[3] += c
            b -= c
            if month % 12 == 0:
                saved = acc[0] - acc[2]
                years.append(dict(mi=acc[0], mp=acc[1], mb=m, pi=acc[2], pp=acc[3], pb=b,
                                  eg=(m - b) if b > 0 else 0.0, saved=saved))
                tot["mi"] += acc[0]
                tot["pi"] += acc[2]
                tot["mp"] += acc[1]
                tot["pp"] += acc[3]
                tot["saved"] += saved
                acc = [0.0] * 4
    tot["mp"] += m
    return dict(pi=pi, tmp=tmp, plan_payment=plan_payment, years=years, rounding=m, tot=tot)


def money(value):
    """Money text with two decimals: 18 significant digits carry information, ties to even."""
    neg = str(value).startswith("-")
    mag = abs(Decimal(value))
    if mag == 0:
        return ("-" if neg else "") + "0.00"
    mag18 = mag.quantize(Decimal(1).scaleb(mag.adjusted() - 17), rounding=ROUND_HALF_EVEN)
    e = mag18.adjusted() + 1
    if e <= -2:
        return ("-" if neg else "") + "0.00"
    n = e + 2 if e > 0 else e + 3
    rounded = mag18.quantize(Decimal(1).scaleb(e - n), rounding=ROUND_HALF_EVEN)
    if rounded >= 1:  # also when rounding carried 0.99.. up to 1
        cents = int(rounded.scaleb(2))
        whole, frac = divmod(cents, 100)
        text = "{:,}".format(whole) + ".%02d" % frac
    else:
        mills = int(rounded.scaleb(3))  # one digit more than shown, then cut
        text = "0.%02d" % (mills // 10)
    return ("-" if neg else "") + text


def dollars(value):
    return "$" + money(value)


def r13(value):
    return "%13s" % dollars(value)


def heading(plan):
    title = ("Semi-Monthly" if plan == "S" else "Bi-Weekly") + \
        " Mortgage Payment Plan -- Summary of Benefits"
    return LETTERHEAD + ["", title, "", CLIENT, "", ""]


def wide_lines(plan, sim):
    s = plan == "S"
    sp = lambda n: " " * n
    ye = sim["years"]
    t = sim["tot"]
    L = heading(plan)
    L.append("ORIGINAL LOAN AMOUNT  " + r13(100000) + sp(3) + "CURRENT P & I PAYMENT       " +
             r13(sim["pi"]) + sp(3) + "TOTAL INTEREST-EXISTING PLAN" + r13(t["mi"]))
    L.append("PAYMENTS MADE TO DATE           " + "%3d" % 0 + sp(3) +
             "IMPOUNDS                    " + r13(0) + sp(3) + sp(41))
    L.append("PRINCIPAL REMAINING   " + r13(100000) + sp(3) + "ADDL PRINCIPAL PAYMENT      " +
             r13(0) + sp(3) + ("TOTAL INTEREST-SEMI-MO  PLAN" if s else
                              "TOTAL INTEREST-BIWEEKLY PLAN") + r13(t["pi"]))
    L.append(sp(35) + sp(3) + sp(29) + "-" * 13 + sp(2) + sp(41))
    L.append("ANNUAL INTEREST RATE        " + "%6.3f%%" % 10.0 + sp(3) +
             "TOTAL/NEW MONTHLY PAYMENT   " + r13(sim["tmp"]) + sp(3) +
             "TOTAL INTEREST SAVED        " + r13(t["saved"]))
    L.append("")
    L.append("ORIGINAL TERM OF LOAN           " + "%3d" % 360 + sp(3) +
             ("SEMI-MONTHLY PAYMENT        " if s else "BI-WEEKLY PAYMENT           ") +
             r13(sim["plan_payment"]) + sp(3) + sp(41))
    L += ["", ""]
    L.append(sp(8) + "           Monthly Payment Plan           " + sp(2) +
             ("         Semi-Monthly Payment Plan        " if s else
              "          Bi-Weekly Payment Plan          ") + sp(2) +
             (" Semi-Monthly Plan Benefits " if s else "  Bi-Weekly Plan Benefits   "))
    L.append(sp(8) + "-" * 42 + sp(2) + "-" * 42 + sp(2) + "-" * 28)
    L.append("  Year  " + "   Interest   Prin Reduction   Balance    " + sp(2) +
             "   Interest   Prin Reduction   Balance    " + sp(2) + "Equity Growth   Int Saved   ")
    L.append("------- " + "------------- ------------- --------------" + sp(2) +
             "------------- ------------- --------------" + sp(2) + "-------------- -------------")
    L.append("")
    for y, v in enumerate(ye, 1):
        row = "  %2d    " % y + r13(v["mi"]) + " " + r13(v["mp"]) + " " + r13(v["mb"]) + " "
        row += sp(2) + r13(v["pi"]) + " " + r13(v["pp"]) + " " + r13(v["pb"]) + " " + sp(2)
        row += (r13(v["eg"]) + " " if v["eg"] > 0 else sp(14)) + r13(v["saved"]) + " "
        L.append(row)
    L.append("Rounding              " + r13(sim["rounding"]) + " " + r13(0) + sp(75))
    L.append(sp(9) + " ".join(["-" * 13] * 3) + sp(3) + " ".join(["-" * 13] * 3) + sp(17) +
             "-" * 13)
    L.append("Totals  " + r13(t["mi"]) + " " + r13(t["mp"]) + " " + r13(0) + " " + sp(2) +
             r13(t["pi"]) + " " + r13(t["pp"]) + " " + r13(0) + " " + sp(2) + sp(14) +
             r13(t["saved"]) + " ")
    L.append(sp(9) + " ".join(["=" * 13] * 3) + sp(3) + " ".join(["=" * 13] * 3) + sp(17) +
             "=" * 13)
    L += ["", "NOTE: THIS ANALYSIS IS BASED ON INFORMATION SUPPLIED BY THE CLIENT."]
    return L


def narrow_lines(plan, sim):
    s = plan == "S"
    sp = lambda n: " " * n
    t = sim["tot"]
    L = heading(plan)
    L.append("ORIGINAL LOAN AMOUNT   " + r13(100000) + sp(2) +
             "ANNUAL INTEREST RATE              " + "%6.3f%%" % 10.0)
    L.append("PAYMENTS MADE TO DATE            " + "%3d" % 0 + sp(2) + sp(41))
    L.append("PRINCIPAL REMAINING    " + r13(100000) + sp(2) +
             "ORIGINAL TERM OF LOAN                 " + "%3d" % 360)
    L.append("")
    L.append("CURRENT P & I PYMT     " + r13(sim["pi"]) + sp(2) + "TOTAL INTEREST-EXISTING PLAN" +
             r13(t["mi"]))
    L.append("IMPOUNDS               " + r13(0) + sp(2) + sp(41))
    L.append("ADDL PRINCIPAL PYMT    " + r13(0) + sp(2) +
             ("TOTAL INTEREST-SEMI-MO  PLAN" if s else "TOTAL INTEREST-BIWEEKLY PLAN") +
             r13(t["pi"]))
    L.append(sp(23) + "-" * 13 + sp(2) + sp(41))
    L.append("TOTAL/NEW MONTHLY PYMT " + r13(sim["tmp"]) + sp(2) + "TOTAL INTEREST SAVED        " +
             r13(t["saved"]))
    L.append("")
    L.append(("SEMI-MONTHLY PAYMENT   " if s else "BI-WEEKLY PAYMENT      ") +
             r13(sim["plan_payment"]) + sp(2) + sp(41))
    L.append("")
    L.append(sp(18) + "Balance" + (sp(13) + "Semi-Monthly Plan Benefits " if s else
                                   sp(14) + "Bi-Weekly Plan Benefits   "))
    L.append(sp(8) + "-" * 27 + sp(2) + "-" * 28)
    L.append("  Year     Monthly    " + ("Semi-Monthly" if s else "  Bi-Weekly ") +
             "   Equity Growth   Int Saved   ")
    L.append("------- " + "-" * 13 + " " + "-" * 13 + sp(2) + "-" * 14 + " " + "-" * 13)
    L.append("")
    for y, v in enumerate(sim["years"], 1):
        eg = sp(3) + r13(v["eg"]) + " " if v["eg"] > 0 else sp(17)
        L.append("  %2d   " % y + r13(v["mb"]) + " " + r13(v["pb"]) + eg + r13(v["saved"]))
    L.append(sp(8) + "-" * 13 + " " + "-" * 13 + sp(17) + "-" * 13)
    L.append("Totals " + r13(0) + " " + r13(0) + sp(17) + r13(t["saved"]))
    L.append(sp(8) + "=" * 13 + " " + "=" * 13 + sp(17) + "=" * 13)
    L += ["", "NOTE: BASED ON CLIENT SUPPLIED INFORMATION."]
    return L


def centred(text, width):
    return " " * max(0, width // 2 - len(text) // 2) + text + "\r\n"


def stream(lines, width, top_lines):
    return "".join(centred("", width) for _ in range(top_lines)) + \
        "".join(centred(line, width) for line in lines)


def check_example(bi, semi):
    y1 = bi["years"][0]
    assert [money(v) for v in (y1["mi"], y1["mp"], y1["mb"], y1["pi"], y1["pp"], y1["pb"],
                               y1["eg"], y1["saved"])] == \
        ["9,974.97", "555.87", "99,444.13", "9,952.23", "1,469.35", "98,530.65", "913.48", "22.74"]
    assert [money(bi["tot"][k]) for k in ("mi", "pi", "saved", "mp")] == \
        ["215,929.06", "140,293.61", "75,635.45", "100,000.00"]
    assert money(bi["rounding"]) == "3.86" and money(bi["plan_payment"]) == "441.44"
    assert bi["years"][20]["eg"] > 0 and all(v["eg"] == 0 for v in bi["years"][21:])
    y1 = semi["years"][0]
    assert [money(v) for v in (y1["pi"], y1["pp"], y1["pb"], y1["eg"], y1["saved"])] == \
        ["9,933.29", "1,488.28", "98,511.72", "932.41", "41.68"]
    assert [money(semi["tot"][k]) for k in ("pi", "saved")] == ["139,005.81", "76,923.25"]
    assert semi["years"][19]["eg"] > 0 and all(v["eg"] == 0 for v in semi["years"][20:])
    assert money(semi["plan_payment"]) == "478.00"
    for text, want in ((0, "0.00"), (1234.5, "1,234.50"), (-1234.567, "-1,234.57"),
                       (999.996, "1,000.00"), (1.125, "1.12"), (0.996, "0.99"),
                       (0.9996, "1.00"), (0.0996, "0.10"), (0.009, "0.00"), (-0.004, "-0.00")):
        assert money(text) == want, (text, money(text))


def main():
    sims = {"B": simulate("B"), "S": simulate("S")}
    check_example(sims["B"], sims["S"])
    for plan, name in (("B", "biweekly"), ("S", "semimonthly")):
        wide = wide_lines(plan, sims[plan])
        narrow = narrow_lines(plan, sims[plan])
        assert len(wide) == 60 and len(narrow) == 62
        assert {len(wide[i]) for i in (10, 11, 12, 13, 14, 16)} == {123}
        assert all(len(x) == 124 for x in wide[19:23] + wide[24:58])
        assert {len(narrow[i]) for i in (10, 11, 12, 14, 15, 16, 17, 18, 20)} == {79}
        assert all(len(x) == 65 for x in narrow[22:26] + narrow[57:60:2])
        assert all(len(x) == 64 for x in narrow[27:57] + [narrow[58]])
        assert len(narrow[61]) == 43
        with open("wide_%s.prn" % name, "wb") as f:
            f.write(stream(wide, 132, 2).encode("ascii"))
        with open("narrow_%s.prn" % name, "wb") as f:
            f.write(stream(narrow, 80, 0).encode("ascii"))


if __name__ == "__main__":
    main()
