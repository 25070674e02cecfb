#!/usr/bin/env python3
"""pd.py EXTDIR [INPROCESS] -- the same operations inside Pd on the external
and on Pd's own objects, with their ratios (make bench-pd).

For each size (BENCH_PD_SIZES, default 1000 10000 100000 1000000) a patch is
written that fills a [vark] and a [text define] from files of that many
entries (one atom of data each) and times each operation with [realtime] in
Pd's one thread, vark and Pd's object taking turns, BENCH_PD_REPEATS times
(default 5); the figures are the medians. A loop's own cost (the [until],
[random], [makefilename] that feed it) is timed alone and taken off.
Then the memory per entry of 1, 4 and 16 atoms (BENCH_PD_MEMORY_N entries,
default 1000000): Pd's resident memory, read from /proc while Pd waits,
before and after the fill, for [vark] and for [text define]; with
INPROCESS, the same read in-process split by where its bytes went.

With INPROCESS (the program vark_inprocess), each size's files are also
read by the runtime alone, in the same run, and the same messages sent to
it there (recall by int and by symbol, the `next` walk and `dump`): the
cost of a message in Pd is set against its cost in-process. Recall by
symbol is timed in Pd twice: with keys made by [makefilename] as they go,
and (sym_made) with keys made before the timing and stepped through by a
[text sequence], as the in-process keys are.

Each ratio is printed with ok or MISS against its target:
  in Pd     a message in Pd             <= 1.5x the same message in-process
  dump      vark's dump per entry       <= 2x [text sequence] "line 0, bang" per line
  next      vark's next                 <= 2x [text sequence] step
  recall    recall by symbol            <= 2x recall by int (the target is for 1M)
  save      saving a patch with entries <= 1x [text define -k]
            (beside it, shown only: vark's save against [text define -k]
            holding vark's records' numbers, INDEX DATA a line: what Pd's
            own formatting of those numbers costs, the floor of the save)
  insert    insert + delete in the middle <= 1x [text insert] + [text delete]
"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [int(s) for s in os.environ.get("BENCH_PD_SIZES", "1000 10000 100000 1000000").split()]
REPEATS = int(os.environ.get("BENCH_PD_REPEATS", "5"))
MEMORY_N = int(os.environ.get("BENCH_PD_MEMORY_N", "1000000"))
PD = shutil.which("pd") or shutil.which("puredata")


class Patch:
    """A Pd patch written object by object; obj() gives the object's number."""

    def __init__(self):
        self.lines = ["#N canvas 0 50 800 600 12;"]
        self.count = 0
        self.links = []

    def obj(self, text, kind="obj"):
        self.lines.append("#X %s 10 10 %s;" % (kind, text))
        self.count += 1
        return self.count - 1

    def msg(self, text):
        # A patch file escapes a message box's semicolons and commas.
        return self.obj(text.replace(";", " \\;").replace(",", " \\,"), "msg")

    def connect(self, a, outlet, b, inlet=0):
        self.links.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def text(self):
        return "\n".join(self.lines + self.links) + "\n"


def timed_block(p, name, body, stop_label):
    """[r NAME] -> reset [realtime], run body (an object fed a bang), stop it,
    print "r: LABEL MS", then bang NAME-done a logical millisecond later."""
    r = p.obj("r %s" % name)
    t = p.obj("t b b b b")
    rt = p.obj("realtime")
    lp = p.obj("list prepend %s" % stop_label)
    pr = p.obj("print r")
    d = p.obj("delay 1")
    s = p.obj("s %s-done" % name)
    p.connect(r, 0, t)
    p.connect(t, 3, rt, 0)
    p.connect(t, 2, body)
    p.connect(t, 1, rt, 1)
    p.connect(rt, 0, lp)
    p.connect(lp, 0, pr)
    p.connect(t, 0, d)
    p.connect(d, 0, s)


def loop(p, count, feed):
    """An object that, banged, bangs `feed` count times; returns it."""
    m = p.msg(str(count))
    u = p.obj("until")
    p.connect(m, 0, u)
    p.connect(u, 0, feed)
    return m


def walk(p, start, step, target, n, passes):
    """A body that sends `start` then n times `step` to target, passes times."""
    t = p.obj("t b b")
    st = p.msg(start)
    sm = p.msg(step)
    p.connect(t, 1, st)
    p.connect(st, 0, target)
    p.connect(t, 0, loop(p, n, sm))
    p.connect(sm, 0, target)
    return loop(p, passes, t)


def bench_patch(n, folder):
    """The patch for size n and the names of its blocks, in order."""
    p = Patch()
    m_rand = 100000
    passes = max(1, 100000 // n)  # walks over small ledgers go round again
    m_edit = 200 if n <= 100000 else 50
    blocks = []  # (receiver name) in running order

    vi = p.obj("vark bench_int")
    vs = p.obj("vark bench_sym")
    td = p.obj("text define bench_t")
    p.obj("text define bench_keys")  # symbol keys made beforehand, one a line
    tq = p.obj("text sequence bench_t")

    # Set-up: fill both from files; the save patches.
    setup = p.msg("; bench_t read t.txt; pd menunew vsave.pd %s; pd menunew tsave.pd %s; "
                  "pd-vsave.pd obj 10 10 r vsbox; pd-vsave.pd obj 10 40 vark bench_int; "
                  "pd-vsave.pd connect 0 0 1 0; vsbox flags 1 0; "
                  "pd-tsave.pd obj 10 10 text define -k bench_k; pd menunew fsave.pd %s; "
                  "pd-fsave.pd obj 10 10 text define -k bench_f"
                  % (folder, folder, folder))
    rs = p.obj("r setup")
    p.connect(rs, 0, setup)
    reads = p.msg("read v_int.txt")
    p.connect(rs, 0, reads)
    p.connect(reads, 0, vi)
    reads2 = p.msg("read v_sym.txt")
    p.connect(rs, 0, reads2)
    p.connect(reads2, 0, vs)
    kread = p.msg("; bench_k read t.txt; bench_f read f.txt; bench_keys read keys.txt")
    p.connect(rs, 0, kread)
    ds = p.obj("delay 10")
    p.connect(rs, 0, ds)
    sd = p.obj("s setup-done")
    p.connect(ds, 0, sd)
    blocks.append("setup")

    def block(name, label, body):
        timed_block(p, name, body, label)
        blocks.append(name)

    # Loop costs: random keys by int and by symbol, and a plain loop.
    def rand_int_feed(target):
        r = p.obj("random %d" % n)
        plus = p.obj("+ 1")
        p.connect(r, 0, plus)
        p.connect(plus, 0, target)
        return r

    def rand_sym_feed(target):
        r = p.obj("random %d" % n)
        plus = p.obj("+ 1")
        mk = p.obj("makefilename k%d")
        p.connect(r, 0, plus)
        p.connect(plus, 0, mk)
        p.connect(mk, 0, target)
        return r

    def made_sym_feed(target, count):
        """The keys of bench_keys in order, made before any timing: a body."""
        t = p.obj("t b b")
        seq = p.obj("text sequence bench_keys")
        first = p.msg("line 0")
        step = p.msg("step")
        p.connect(t, 1, first)
        p.connect(first, 0, seq)
        p.connect(t, 0, loop(p, count, step))
        p.connect(step, 0, seq)
        p.connect(seq, 0, target)
        return t

    def seeded(feed_obj, count):
        """Seeds the random object, then loops: one body for a block."""
        t = p.obj("t b b")
        seed = p.msg("seed 7")
        p.connect(t, 1, seed)
        p.connect(seed, 0, feed_obj)
        m = loop(p, count, feed_obj)
        p.connect(t, 0, m)
        return t

    for rep in range(REPEATS):
        sink = p.obj("t b")
        block("li%d" % rep, "loop_int", seeded(rand_int_feed(sink), m_rand))
        sink = p.obj("t b")
        block("ls%d" % rep, "loop_sym", seeded(rand_sym_feed(sink), m_rand))
        block("ri%d" % rep, "recall_int", seeded(rand_int_feed(vi), m_rand))
        block("rs%d" % rep, "recall_sym", seeded(rand_sym_feed(vs), m_rand))
        # The same by symbol with keys Pd holds already, as in-process.
        sink = p.obj("t b")
        block("lk%d" % rep, "loop_made", made_sym_feed(sink, m_rand))
        block("rk%d" % rep, "recall_made", made_sym_feed(vs, m_rand))

        # next against step: passes over every entry, each from the start.
        sink = p.obj("t b")
        block("ln%d" % rep, "loop_next", walk(p, "start", "next", sink, n, passes))
        block("vn%d" % rep, "next_vark", walk(p, "start", "next", vi, n, passes))
        block("tn%d" % rep, "next_text", walk(p, "line 0", "step", tq, n, passes))

        # dump against line 0, bang.
        dm = p.msg("dump")
        p.connect(dm, 0, vi)
        block("vd%d" % rep, "dump_vark", loop(p, passes, dm))
        lb = p.msg("line 0, bang")
        p.connect(lb, 0, tq)
        block("td%d" % rep, "dump_text", loop(p, passes, lb))

        # Saving a patch that holds the entries, small ones several times
        # over so that one save's chance delays weigh little.
        for key, label, window in (("vs", "save_vark", "vsave"), ("ts", "save_text", "tsave"),
                                   ("fs", "save_floor", "fsave")):
            sv = p.msg("; pd-%s.pd menusave" % window)
            block("%s%d" % (key, rep), label, loop(p, passes, sv))

        # Insert then delete in the middle, m_edit times.
        mid = n // 2
        ed = p.msg("insert %d 7, delete %d" % (mid, mid))
        p.connect(ed, 0, vi)
        block("ve%d" % rep, "edit_vark", loop(p, m_edit, ed))
        ti = p.obj("text insert bench_t %d" % mid)
        tdl = p.obj("text delete bench_t")
        tt = p.obj("t b b")
        li = p.msg("list 7")
        p.connect(tt, 1, li)
        p.connect(li, 0, ti)
        dl = p.msg(str(mid))
        p.connect(tt, 0, dl)
        p.connect(dl, 0, tdl)
        block("te%d" % rep, "edit_text", loop(p, m_edit, tt))

    # The chain: each block's done starts the next; the last ends Pd.
    lb = p.obj("loadbang")
    first = p.obj("s setup")
    p.connect(lb, 0, first)
    for a, b in zip(blocks, blocks[1:]):
        r = p.obj("r %s-done" % a)
        s = p.obj("s %s" % b)
        p.connect(r, 0, s)
    r = p.obj("r %s-done" % blocks[-1])
    q = p.msg("; pd quit")
    p.connect(r, 0, q)
    return p.text(), m_rand, m_edit, passes


def write_files(folder, n, atoms=1):
    data = lambda i: " ".join(str((i * 7 + k) % 1000) for k in range(atoms))
    with open(os.path.join(folder, "v_int.txt"), "w") as f:
        for i in range(1, n + 1):
            f.write("%d, %s;\n" % (i, data(i)))
    with open(os.path.join(folder, "v_sym.txt"), "w") as f:
        for i in range(1, n + 1):
            f.write("k%d, %s;\n" % (i, data(i)))
    with open(os.path.join(folder, "t.txt"), "w") as f:
        for i in range(1, n + 1):
            f.write("%s;\n" % data(i))
    with open(os.path.join(folder, "f.txt"), "w") as f:
        for i in range(1, n + 1):
            f.write("%d %s;\n" % (i, data(i)))


def run_inprocess(program, folder, n, m_rand, passes):
    """The in-process figures for the files in folder: {name: ns}."""
    out = subprocess.run([program, folder, str(n), str(m_rand), str(passes), str(REPEATS)],
                         capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        print("  in-process: " + (out.stderr.strip() or "failed (%d)" % out.returncode))
        return {}
    found = {}
    for line in out.stdout.splitlines():
        m = re.match(r"(\w+) ([-\d.e+]+)$", line.strip())
        if m:
            found[m.group(1)] = float(m.group(2))
    return found


def run_size(extdir, n, inprocess=None):
    folder = tempfile.mkdtemp(prefix="vark-bench-pd-")
    try:
        write_files(folder, n)
        text, m_rand, m_edit, passes = bench_patch(n, folder)
        keys = random.Random(7)
        with open(os.path.join(folder, "keys.txt"), "w") as f:
            for _ in range(m_rand):
                f.write("k%d;\n" % (keys.randrange(n) + 1))
        with open(os.path.join(folder, "bench.pd"), "w") as f:
            f.write(text)
        out = subprocess.run([PD, "-batch", "-noprefs", "-stderr", "-path", extdir, "-open",
                              os.path.join(folder, "bench.pd")], capture_output=True, text=True,
                             timeout=1800, cwd=folder)
        times = {}
        for line in (out.stderr + out.stdout).splitlines():
            m = re.match(r"r: (?:list )?(\w+) ([-\d.e+]+)$", line.strip())
            if m:
                times.setdefault(m.group(1), []).append(float(m.group(2)))
            elif "error" in line:
                print("  pd: " + line.strip())
        alone = run_inprocess(inprocess, folder, n, m_rand, passes) if inprocess else {}
        return ({k: statistics.median(v) for k, v in times.items()}, alone, m_rand, m_edit,
                passes)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def verdict(ratio, target):
    return "ok" if ratio <= target else "MISS"


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def memory(extdir, atoms, side):
    """Resident KiB of Pd before and after filling one object from a file."""
    folder = tempfile.mkdtemp(prefix="vark-bench-pdmem-")
    try:
        write_files(folder, MEMORY_N, atoms)
        p = Patch()
        box = p.obj("vark mem") if side == "vark" else p.obj("text define mem")
        lb = p.obj("loadbang")
        d1 = p.obj("delay 1000")
        fill = p.msg("read v_int.txt" if side == "vark" else "read t.txt")
        d2 = p.obj("delay 1000")
        done = p.msg("filled")
        prt = p.obj("print mem")
        d3 = p.obj("delay 1500")
        q = p.msg("; pd quit")
        rd = p.obj("print mem")
        ready = p.msg("ready")
        p.connect(lb, 0, ready)
        p.connect(ready, 0, rd)
        p.connect(lb, 0, d1)
        p.connect(d1, 0, fill)
        p.connect(fill, 0, box)
        p.connect(d1, 0, d2)
        p.connect(d2, 0, done)
        p.connect(done, 0, prt)
        p.connect(d2, 0, d3)
        p.connect(d3, 0, q)
        path = os.path.join(folder, "mem.pd")
        with open(path, "w") as f:
            f.write(p.text())
        proc = subprocess.Popen([PD, "-nogui", "-nosound", "-nomidi", "-noprefs", "-stderr",
                                 "-path", extdir, "-open", path], stderr=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, text=True, cwd=folder)
        before = after = 0
        for line in proc.stderr:
            if "mem: ready" in line:
                time.sleep(0.5)
                before = rss_kib(proc.pid)
            elif "mem: filled" in line:
                time.sleep(0.5)
                after = rss_kib(proc.pid)
        proc.wait(timeout=600)
        return (after - before) * 1024.0 / MEMORY_N
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def memory_parts(inprocess, atoms):
    """Where the memory of a read of MEMORY_N entries goes, in-process."""
    folder = tempfile.mkdtemp(prefix="vark-bench-pdparts-")
    try:
        write_files(folder, MEMORY_N, atoms)
        out = subprocess.run([inprocess, "--memory", os.path.join(folder, "v_int.txt"),
                              str(MEMORY_N)], capture_output=True, text=True, timeout=600)
        parts = []
        for line in out.stdout.splitlines():
            m = re.match(r"(\w+) ([-\d.e+]+)$", line.strip())
            if m:
                parts.append((m.group(1), float(m.group(2))))
        return parts
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3) or not PD:
        print("usage: pd.py EXTDIR [INPROCESS] (and Pd's program pd installed)")
        return 2
    extdir = os.path.abspath(sys.argv[1])
    inprocess = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else None
    if inprocess and not os.access(inprocess, os.X_OK):
        print("pd.py: %s is not a program" % inprocess)
        return 2
    print("Inside Pd, medians of %d turns; per operation in ns (the loop's own cost taken off)"
          % REPEATS)
    print("%-8s %-9s %10s %10s %7s %7s" % ("size", "operation", "vark", "Pd's", "ratio", "target"))
    glue = []  # (size, operation, in Pd, in-process)
    for n in SIZES:
        t, alone, m_rand, m_edit, passes = run_size(extdir, n, inprocess)
        ns = lambda ms, count: ms * 1e6 / count

        def get(key):
            return t.get(key, float("nan"))

        rows = [
            ("dump", ns(get("dump_vark"), n * passes), ns(get("dump_text"), n * passes), 2.0),
            ("next", ns(get("next_vark") - get("loop_next"), n * passes),
             ns(get("next_text") - get("loop_next"), n * passes), 2.0),
            ("recall", ns(get("recall_sym") - get("loop_sym"), m_rand),
             ns(get("recall_int") - get("loop_int"), m_rand), 2.0),
            ("save", ns(get("save_vark"), n * passes), ns(get("save_text"), n * passes), 1.0),
            ("savefloor", ns(get("save_vark"), n * passes), ns(get("save_floor"), n * passes),
             None),
            ("insert", ns(get("edit_vark"), m_edit), ns(get("edit_text"), m_edit), 1.0),
        ]
        for name, a, b, target in rows:
            ratio = a / b if b > 0 else float("nan")
            # The recall target holds for the largest size; below it, shown only.
            if target is None:
                print("%-8d %-9s %10.1f %10.1f %7.2f %6s -" % (n, name, a, b, ratio, "-"))
                continue
            mark = verdict(ratio, target) if (name != "recall" or n >= 1000000) else "-"
            print("%-8d %-9s %10.1f %10.1f %7.2f %5.1fx %s" % (n, name, a, b, ratio, target, mark))
        sys.stdout.flush()
        in_pd = {"recall_int": rows[2][2], "recall_sym": rows[2][1], "next": rows[1][1],
                 "dump": rows[0][1],
                 "sym_made": ns(get("recall_made") - get("loop_made"), m_rand)}
        # sym_made: recall by symbol with keys made beforehand in Pd too.
        for name, alone_name in (("recall_int", "recall_int"), ("recall_sym", "recall_sym"),
                                 ("sym_made", "recall_sym"), ("next", "next"), ("dump", "dump")):
            if alone_name in alone:
                glue.append((n, name, in_pd[name], alone[alone_name]))
    print("(recall: vark by symbol against vark by int; savefloor: vark's save against")
    print(" [text define -k] saving the same numbers, INDEX DATA a line)")
    if glue:
        print()
        print("A message in Pd against the same message in-process (vark_inprocess, same files),")
        print("ns per operation (per entry for next and dump; sym_made: recall by symbol of")
        print("keys Pd made before the timing, stepped through by [text sequence])")
        print("%-8s %-10s %10s %10s %7s %7s" % ("size", "operation", "in Pd", "in-process",
                                               "ratio", "target"))
        for n, name, a, b in glue:
            ratio = a / b if b > 0 else float("nan")
            print("%-8d %-10s %10.1f %10.1f %7.2f %5.1fx %s" % (n, name, a, b, ratio, 1.5,
                                                           verdict(ratio, 1.5)))
        sys.stdout.flush()
    print()
    print("Memory in Pd per entry, %d entries: resident bytes added by the fill" % MEMORY_N)
    print("%-6s %10s %12s %7s" % ("atoms", "vark", "text define", "ratio"))
    for atoms in (1, 4, 16):
        v = memory(extdir, atoms, "vark")
        d = memory(extdir, atoms, "text")
        print("%-6d %10.1f %12.1f %7.2f %s" % (atoms, v, d, v / d if d > 0 else float("nan"),
                                            verdict(v / d, 1.0) if d > 0 else ""))
        sys.stdout.flush()
    if inprocess:
        print()
        print("Where a read's memory goes, the same read in-process (vark_inprocess --memory),")
        print("bytes per entry: resident growth, slabs (entry records), C heap in use (list")
        print("leaves), C heap freed but kept, large tables (index, list map), mappings still")
        print("to be given back a piece at a time (the file's buffer)")
        for atoms in (1, 4, 16):
            parts = memory_parts(inprocess, atoms)
            print("%-6d %s" % (atoms, "  ".join("%s %.1f" % p for p in parts)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
