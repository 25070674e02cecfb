#!/usr/bin/env python3
# scale_table.py JSON [PNG] -- the growth table of the scale_ figures: cost
# per message at each size, its ratio to the 1,000-entry figure, the
# targets with ok or MISS, and (with PNG, when gnuplot is there) a log-log
# picture of cost per message against entries.
import json
import os
import shutil
import subprocess
import sys
import tempfile

import table

data = json.load(open(sys.argv[1]))
png = sys.argv[2] if len(sys.argv) > 2 else None
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

runs = table.median_runs(data, "scale_")

sizes = [10, 1000, 10000, 100000, 1000000]


def per_message(fig, n):
    b = runs.get(f"{fig}/{n}")
    if b is None or b.get("error_occurred") or not b.get("messages"):
        return None
    return b["real_time"] * scale[b["time_unit"]] / b["messages"]


def counter(fig, n, key):
    b = runs.get(f"{fig}/{n}")
    return None if b is None else b.get(key)


def show(v):
    if v is None:
        return "-"
    if v >= 1e6:
        return f"{v/1e6:.2f}ms"
    if v >= 1e4:
        return f"{v/1e3:.1f}us"
    return f"{v:.0f}ns" if v >= 100 else f"{v:.1f}ns"


def ratio(a, b):
    return a / b if a is not None and b else None


def check(r, limit, at_least=False):
    if r is None:
        return "-"
    good = r >= limit if at_least else r <= limit
    return "ok" if good else f"MISS ({'at least' if at_least else 'at most'} {limit:g})"


figures = [
    ("scale_build_int", "build by store, int index", 3.0),
    ("scale_build_symbol", "build by store, symbol index", 3.0),
    ("scale_recall_int", "random recall by int", 3.0),
    ("scale_recall_symbol", "random recall by symbol", 3.0),
    ("scale_store_replace", "store that replaces", 3.0),
    ("scale_goto", "goto", 3.0),
    ("scale_nth", "nth", 3.0),
    ("scale_walk_remove", "next walk removing each (step)", 3.0),
    ("scale_insert_front", "insert at the front", None),
    ("scale_insert_middle", "insert in the middle", None),
    ("scale_build_int.plain", "baseline: plain walk, build by int", None),
    ("scale_recall_int.plain", "baseline: plain walk, random recall", None),
    ("scale_insert_front.plain", "baseline: plain walk, insert at front", None),
]

rows = [["per message"] + [f"{n:,}" for n in sizes] + ["1M/1k", "check"]]
for fig, label, limit in figures:
    c = [per_message(fig, n) for n in sizes]
    r = ratio(c[4], c[1])
    rows.append([label] + [show(v) for v in c] + [f"{r:.2f}" if r else "-",
                                                   check(r, limit) if limit else ""])

first = per_message("scale_recall_first", 1000)
targets = [["target", "figure", "check"]]
for fig, label in [("scale_recall_int", "int"), ("scale_recall_symbol", "symbol")]:
    r = ratio(per_message(fig, 1000000), first)
    targets.append([f"random recall by {label} at 1M / recall of the first of 1k ({show(first)})",
                    f"{r:.2f}" if r else "-", check(r, 3.0)])
floor = per_message("scale_recall_floor", 1000000)
r = ratio(per_message("scale_recall_int", 1000000), floor)
targets.append([f"random recall by int at 1M / its floor at 1M (hash map find + atom copy, "
                f"each key after the last answer: {show(floor)})", f"{r:.2f}" if r else "-", ""])
for fig, label in [("scale_build_int", "build by store"), ("scale_recall_int", "random recall")]:
    r = ratio(per_message(fig + ".plain", 100000), per_message(fig, 100000))
    targets.append([f"{label} at 100k: plain walk / index", f"{r:.0f}x" if r else "-",
                    check(r, 100.0, at_least=True)])
    r = ratio(per_message(fig, 10), per_message(fig + ".plain", 10))
    targets.append([f"{label} at 10: index / plain walk", f"{r:.2f}" if r else "-", check(r, 1.1)])
# Memory beside the entries: the index and the entry list (with its element
# map, as a used ledger has it) of the same ledger, at most 32 bytes per
# entry together from 1,000 entries up; at 10 entries the figure is mostly
# the fixed size of an empty list and tables, shown without a check.
def figures_line(vals):
    return " ".join("-" if v is None else f"{v:.1f}" for v in vals)


for fig, label in [("scale_build_int", "int"), ("scale_build_symbol", "symbol")]:
    index = [counter(fig, n, "index_bytes_per_entry") for n in sizes]
    lists = [counter(fig, n, "list_bytes_per_entry") for n in sizes]
    both = [a + b if a is not None and b is not None else None for a, b in zip(index, lists)]
    checked = [(n, v) for n, v in zip(sizes, both) if n >= 1000]
    over = [f"{n:,}" for n, v in checked if v is not None and v > 32.0]
    verdict = "-" if any(v is None for _, v in checked) else "ok"
    if over:
        verdict = f"MISS (at most 32; at {', '.join(over)})"
    targets.append([f"index bytes per entry, {label} ledger, 10 .. 1M", figures_line(index), ""])
    targets.append([f"list bytes per entry, {label} ledger, 10 .. 1M", figures_line(lists), ""])
    targets.append([f"index + list bytes per entry, {label} ledger, 10 .. 1M", figures_line(both),
                    verdict])
# The slowest single messages at a million entries, against the machine's
# own floors: the slowest of a million empty timed intervals, and the
# slowest page fault of touching fresh memory.
def us(v):
    return "-" if v is None else f"{v / 1000:.1f} us"


latency = [["slowest messages, 1M", "slowest", "99.9 %", "median", "slowest without a page fault",
            "with a page fault", "check"]]
for fig, label, limit in [("scale_latency_build", "a build by store", 50000),
                          ("scale_latency_recall", "random recalls by int", None)]:
    slowest = counter(fig, 1000000, "slowest_ns")
    latency.append([label, us(slowest), us(counter(fig, 1000000, "p999_ns")),
                    show(counter(fig, 1000000, "median_ns")), us(counter(fig, 1000000, "slowest_unfaulted_ns")),
                    "-" if counter(fig, 1000000, "faulted") is None else f"{counter(fig, 1000000, 'faulted'):.0f}",
                    "" if limit is None or slowest is None else
                    ("ok" if slowest < limit else f"MISS (under {limit / 1000:g} us)")])
latency.append(["floor: the slowest of 1M empty timed intervals", us(counter("scale_timer_floor", 1000000, "slowest_ns")),
                "", "", "", "", ""])
latency.append(["floor: the slowest page fault, 256 MiB touched", us(counter("scale_fault_floor", 1000000, "slowest_ns")),
                "", "", "", "", ""])

# The first store of a fresh process, each process its own (module loaded
# and box made untimed), beside that process's second and hundredth store:
# the same 50 us line as a build's slowest store.
processes = 15
fresh = [[f"first stores, {processes} fresh processes", "slowest", "median", "slowest without a page fault",
          "with a page fault", "check"]]
for key, label, limit in [("first", "the first store", 50000),
                          ("second", "the second store", None),
                          ("later", "the 100th store", None)]:
    def of_store(what):
        return counter("scale_first_store", processes, f"{key}_{what}")
    slowest, faulted = of_store("slowest_ns"), of_store("faulted")
    fresh.append([label, show(slowest), show(of_store("median_ns")),
                  "-" if faulted is None or faulted == processes else show(of_store("slowest_unfaulted_ns")),
                  "-" if faulted is None else f"{faulted:.0f}",
                  "" if limit is None or slowest is None else
                  ("ok" if slowest < limit else f"MISS (under {limit / 1000:g} us)")])

stopped = [n for n in sizes if counter("scale_walk_remove", n, "stopped")]
notes = [f"scale_walk_remove/{n}: stopped at the time budget, {counter('scale_walk_remove', n, 'stopped'):.0f}"
         " entries left; its figure is the mean over the steps done" for n in stopped]

table.print_tables((rows, targets, latency, fresh), notes)

if not png:
    sys.exit(0)
if not shutil.which("gnuplot"):
    print("note: no gnuplot here, so no picture (apt-get install gnuplot-nox)")
    sys.exit(0)

plotted = [
    ("scale_build_int", "store, int (build)", "#1f77b4", 7),
    ("scale_build_symbol", "store, symbol (build)", "#17becf", 7),
    ("scale_recall_int", "recall by int", "#2ca02c", 5),
    ("scale_recall_symbol", "recall by symbol", "#8c564b", 5),
    ("scale_store_replace", "store that replaces", "#bcbd22", 9),
    ("scale_goto", "goto", "#e377c2", 11),
    ("scale_nth", "nth", "#7f7f7f", 13),
    ("scale_walk_remove", "next + remove (step)", "#000000", 9),
    ("scale_insert_front", "insert at front", "#9467bd", 15),
    ("scale_build_int.plain", "baseline: store, plain walk", "#1f77b4", 6),
    ("scale_recall_int.plain", "baseline: recall, plain walk", "#2ca02c", 4),
    ("scale_insert_front.plain", "baseline: insert, plain walk", "#9467bd", 14),
]
with tempfile.TemporaryDirectory() as tmp:
    plots = []
    for k, (fig, title, colour, point) in enumerate(plotted):
        points = [(n, per_message(fig, n)) for n in sizes if per_message(fig, n)]
        if not points:
            continue
        path = os.path.join(tmp, f"{k}.dat")
        with open(path, "w") as f:
            for n, v in points:
                f.write(f"{n} {v}\n")
        dash = " dt 2" if ".plain" in fig else ""
        plots.append(f"'{path}' using 1:2 with linespoints lc rgb '{colour}' pt {point}{dash} lw 2 "
                     f"title '{title}'")
    if not plots:
        print("note: no growth figures in this run, so no picture")
        sys.exit(0)
    if first:
        plots.append(f"{first} with lines lc rgb '#888888' dt 3 lw 2 title 'fixed cost of a recall'")
    script = f"""
set terminal pngcairo size 1000,650 font 'sans,10'
set output '{png}'
set logscale xy
set xrange [7:1.5e6]
set format x '10^{{%L}}'
set format y '10^{{%L}}'
set xlabel 'entries in the ledger'
set ylabel 'ns per message'
set title 'Cost per message against ledger size (dashed: the plain walk the ledger had before its index)'
set key outside right top
set grid
plot {', '.join(plots)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
print(f"picture: {png}")
