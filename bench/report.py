#!/usr/bin/env python3
# report.py -- the table bench/run prints from the benchmark program's JSON
# output: each figure, its baseline and their ratio; for the walks the cost
# per entry at each size, its growth and its ratio to the vector walk that
# copies the same atoms; the memory per entry; the host runtime's own
# figures (its list, small blocks, outlets).
#   bench/report.py bench.json
import json, sys

import table

data = json.load(open(sys.argv[1]))
runs = table.median_runs(data)

scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

def ns(name):
    b = runs.get(name)
    if b is None or b.get("error_occurred"):
        return None
    return b["real_time"] * scale[b["time_unit"]]

def counter(name, key):
    b = runs.get(name)
    return None if b is None else b.get(key)

def error(name):
    b = runs.get(name)
    if b is None:
        return "not run"
    return b.get("error_message") if b.get("error_occurred") else None

def show(v, digits=2):
    if v is None:
        return "-"
    if abs(v) >= 1e6:
        return f"{v/1e6:.{digits}f}M"
    if abs(v) >= 1e4:
        return f"{v/1e3:.{digits}f}k"
    return f"{v:.{digits}f}"

def verdict(ratio, limit):
    if ratio is None:
        return ""
    return "ok" if ratio <= limit else f"MISS (limit {limit})"

sizes = [1000, 10000, 100000]
rows = []
notes = []

def row(*cells):
    rows.append([str(c) for c in cells])

def per(name, n, div):
    t = ns(f"{name}/{n}")
    return None if t is None or not div else t / div

def note_errors(name):
    for n in sizes:
        e = error(f"{name}/{n}")
        if e:
            notes.append(f"{name}/{n}: {e}")

# Recall: cost per step against the vector's step over the same records.
# "ns/step" divides the whole recall by its steps; "step ns" first takes off
# the fixed cost of a recall (that of the first entry, one step), and is the
# figure held to twice the vector's step.
row("figure", "size", "ns/op", "ns/step", "step ns", "vector ns/step", "ratio", "check")
note_errors("recall_first")
for fig in ["recall_hit", "recall_miss"]:
    note_errors(fig)
    for n in sizes:
        steps = counter(f"{fig}/{n}", "steps")
        t, first = ns(f"{fig}/{n}"), ns(f"recall_first/{n}")
        a = per(fig, n, steps)
        step = (t - first) / (steps - 1) if t and first and steps and steps > 1 else None
        b = per(f"{fig}.vector", n, counter(f"{fig}.vector/{n}", "steps"))
        r = step / b if step and b else None
        row(fig, n, show(t), show(a), show(step), show(b), show(r), verdict(r, 2.0))
note_errors("store")
for n in sizes:
    steps = counter(f"store/{n}", "steps")
    a = per("store", n, steps)
    b = per("store.vector", n, counter(f"store.vector/{n}", "steps"))
    r = a / b if a and b else None
    row("store (all n)", n, show(ns(f"store/{n}")), show(a), "", show(b), show(r), "")
print_tables = [rows]

# Walks: cost per entry at each size and its growth from 1,000 to 100,000;
# against walk.vector, a vector walk over the same records that copies each
# entry's index and data atoms as an outlet hands them on, at each size.
# `next` is held to 8 times that walk and `dump` to 5 times, at every size.
# The vector key scan (recall_miss.vector, which copies nothing) stands
# below for reference.
walk_limits = {"walk_next": 8.0, "walk_dump": 5.0}
walks = []
walks.append(["walk", "ns/entry 1k", "ns/entry 10k", "ns/entry 100k", "100k/1k", "check",
              "ratio 1k", "ratio 10k", "ratio 100k", "check"])
note_errors("walk.vector")
vector = [per("walk.vector", n, n) for n in sizes]
for fig in ["walk_next", "walk_dump", "walk_length", "walk_renumber", "insert_front",
            "delete_front"]:
    note_errors(fig)
    c = [per(fig, n, n) for n in sizes]
    growth = c[2] / c[0] if c[0] and c[2] else None
    r = [a / b if a and b else None for a, b in zip(c, vector)]
    limit = walk_limits.get(fig)
    check = ""
    if limit:
        verdicts = [verdict(x, limit) for x in r]
        check = "" if "" in verdicts else ("ok" if all(v == "ok" for v in verdicts)
                                            else f"MISS (limit {limit})")
    walks.append([fig, show(c[0]), show(c[1]), show(c[2]), show(growth), verdict(growth, 1.5)]
                 + [show(x, 1) for x in r] + [check])
for label, fig in [("(vector walk, copies atoms)", "walk.vector"),
                   ("(vector key scan, no copy)", "recall_miss.vector")]:
    c = [per(fig, n, n) for n in sizes]
    growth = c[2] / c[0] if c[0] and c[2] else None
    walks.append([label, show(c[0]), show(c[1]), show(c[2]), show(growth), "", "", "", "", ""])
print_tables.append(walks)

# Sorting against std::stable_sort of the same records.
sorts = [["sort", "size", "ms", "stable_sort ms", "ratio"]]
for fig in ["sort_index", "sort_element"]:
    note_errors(fig)
    for n in sizes:
        a, b = ns(f"{fig}/{n}"), ns(f"{fig}.vector/{n}")
        sorts.append([fig, str(n), show(a and a / 1e6, 3), show(b and b / 1e6, 3),
                      show(a / b if a and b else None)])
print_tables.append(sorts)

# Files against the floors; the file system's share beside them. The
# targets: a read within 3 times the parse floor, a write with the file
# system's time taken off within 2.5 times the write floor (and within 3
# times with it), at every size up to a million entries.
file_sizes = sizes + [1000000]
files = [["file", "size", "ms", "floor ms", "ratio", "check", "file i/o ms",
          "ratio less i/o", "check less i/o"]]
for fig, floor, io, limit, limit_less_io in [
        ("read_text", "parse.floor", "io_read", 3.0, None),
        ("write_text", "write.floor", "io_write", 3.0, 2.5),
        ("read_binary", "parse.floor", "io_read", None, None),
        ("write_binary", "write.floor", "io_write", None, None)]:
    for n in file_sizes:
        e = error(f"{fig}/{n}")
        if e:
            notes.append(f"{fig}/{n}: {e}")
        a, b, c = ns(f"{fig}/{n}"), ns(f"{floor}/{n}"), ns(f"{io}/{n}")
        r = a / b if a and b else None
        less = (a - c) / b if a and b and c else None
        if less is not None and less <= 0:
            # The file system's figure, taken on its own, came out above the
            # whole operation's: at this size its time is noise.
            notes.append(f"{fig}/{n}: the file i/o figure exceeds the figure itself, no ratio less i/o")
            less = None
        files.append([fig, str(n), show(a and a / 1e6, 3), show(b and b / 1e6, 3), show(r),
                      verdict(r, limit) if limit else "(text floor, no limit)",
                      show(c and c / 1e6, 3), show(less),
                      verdict(less, limit_less_io) if limit_less_io else ""])
    if counter(f"{fig}/1000", "module_file") == 0:
        notes.append(f"{fig}: read the bench's own text, the module wrote no file")
print_tables.append(files)

mem = [["memory (100,000 entries)", "bytes/entry", "packed size", "ratio", "check"]]
if error("memory"):
    notes.append(f"memory: {error('memory')}")
packed = counter("memory", "packed_size")
for label, key, limit in [("entry records asked of getbytes", "getbytes_per_entry", None),
                          ("their blocks in the C heap (with header)", "record_blocks_per_entry", None),
                          ("C heap growth (records, host list, index)", "heap_per_entry", None),
                          ("the same once large mappings given back are back", "heap_settled_per_entry", 1.5)]:
    v = counter("memory", key)
    r = v / packed if v is not None and packed else None
    mem.append([label, show(v, 1), show(packed, 0), show(r), verdict(r, limit) if limit else ""])
if counter("memory", "built_by_read") == 0:
    notes.append("memory: the ledger was built by store (read made no entries)")
print_tables.append(mem)

# The whole cost of an entry at a million, in its parts. For scale: Pd's own
# [text define] holds a 1-atom line in 48 bytes at a million (measured in
# Pd; the figure here is in-process, without the Pd glue).
whole = [["per entry at 1,000,000", "record block", "list", "index", "total", "packed size",
          "total / packed"]]
for atoms in [1, 4, 16]:
    name = f"memory_entry/{atoms}"
    if error(name):
        notes.append(f"{name}: {error(name)}")
    total, packed = counter(name, "total_per_entry"), counter(name, "packed_size")
    whole.append([f"entry of {atoms} atom{'s' if atoms > 1 else ''}",
                  show(counter(name, "record_per_entry"), 1), show(counter(name, "list_per_entry"), 1),
                  show(counter(name, "index_per_entry"), 1), show(total, 1), show(packed, 0),
                  show(total / packed if total and packed else None)])
print_tables.append(whole)

# The host runtime's own figures: its ordered list per operation from 1,000
# to 1,000,000 elements and its bytes per element, what a small block of the
# allocator costs against the entry it holds, and the fixed costs of a
# message and of an outlet call.
host_sizes = [1000, 10000, 100000, 1000000]
host = [["host list, ns per operation"] + [f"{n:,}" for n in host_sizes] + ["1M/1k"]]
for fig, label, per_element in [
        ("list_append", "append", True),
        ("list_next", "next", True),
        ("list_objptr2index", "objptr2index, random element", False),
        ("list_getindex", "getindex, random place", False),
        ("list_insert_chuck", "insertindex + getindex + chuckindex, random", False),
        ("list_next_chuck", "removing walk: next + objptr2index + chuckindex", True)]:
    c = []
    for n in host_sizes:
        c.append(per(fig, n, n if per_element else 1))
        if error(f"{fig}/{n}"):
            notes.append(f"{fig}/{n}: {error(f'{fig}/{n}')}")
    host.append([label] + [show(v, 1) for v in c] + [show(c[3] / c[0] if c[0] and c[3] else None)])
for key, label in [("bytes_per_element_unmapped", "list bytes per element, built by append"),
                   ("bytes_per_element", "list bytes per element, with its element map")]:
    c = [counter(f"list_memory/{n}", key) for n in host_sizes]
    host.append([label] + [show(v, 1) for v in c] + [""])
print_tables.append(host)

# A used ledger's list has its element map (any remove, next or substitute
# makes it); the scale table adds the index to it per entry.
blocks = [["small blocks, 1,000,000 of them", "packed size", "bytes/block", "ratio", "check"]]
for atoms in [1, 4, 16]:
    name = f"getbytes_cost/{atoms}"
    if error(name):
        notes.append(f"{name}: {error(name)}")
    r = counter(name, "ratio")
    blocks.append([f"entry of {atoms} atom{'s' if atoms > 1 else ''}",
                   show(counter(name, "block_size"), 0), show(counter(name, "bytes_per_block"), 2),
                   show(r, 3), verdict(r, 1.25)])
print_tables.append(blocks)

calls = [["fixed costs", "ns"]]
for fig, label, div in [("message_bang", "top-level message to a handler that does nothing", 1),
                        ("outlet_int_unlinked", "outlet_int, nothing connected", 1000),
                        ("outlet_list8_unlinked", "outlet_list of 8 atoms, nothing connected", 1000),
                        ("outlet_int_linked", "outlet_int to one box whose handler does nothing", 1000)]:
    if error(fig):
        notes.append(f"{fig}: {error(fig)}")
    t = ns(fig)
    calls.append([label, show(t and t / div, 1)])
print_tables.append(calls)

table.print_tables(print_tables, notes)
