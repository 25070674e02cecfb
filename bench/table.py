# table.py -- what the benchmark reports share: the runs of the benchmark
# program's JSON by name, and printing their tables.


def median_runs(data, prefix=""):
    # The median of the repetitions where there are several, else the one
    # run, by the benchmark's name without its run-shape suffixes.
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        for tail in ("/manual_time", "/iterations:1", "/repeats:1", "/repeats:3"):
            name = name.replace(tail, "")
        if name.startswith(prefix):
            runs[name] = b
    return runs


# The first row of a table is its heading, underlined; the first column is
# left-aligned, the others right.
def print_tables(tables, notes):
    for t in tables:
        widths = [max(len(r[i]) for r in t) for i in range(len(t[0]))]
        for k, r in enumerate(t):
            print("  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))))
            if k == 0:
                print("  ".join("-" * w for w in widths))
        print()
    for n in notes:
        print("note:", n)
