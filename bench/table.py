# table.py -- prints the benchmark reports' tables: the first row is the
# heading, underlined; the first column is left-aligned, the others right.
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
