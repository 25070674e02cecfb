#!/usr/bin/env python3
"""help_driver.py HELP DRIVER -- writes a patch that clicks through a help
patch as a reader would.
help_driver.py --errors HELP PRINTED -- each error Pd printed (a line
"error: TEXT" of the file PRINTED) is one the help patch announces: TEXT
stands in one of its comments, as Pd shows it. Prints the others.

DRIVER, run in Pd with HELP open beside it (HELP's folder is the one it is
opened from), opens the help patch and each of its subpatches in file order
and clicks each message box of it in turn, top to bottom as the file lists
them, a clock tick of 5 ms apart (so deferred file work runs in between),
with Pd's own mouse messages to the canvas. Then it closes the help patch
without asking and quits Pd.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_help_layout import records, shown, width_split  # noqa: E402


def clicks(path):
    """(canvas receiver, x, y) for each message box, and the receivers."""
    name = "pd-" + os.path.basename(path)
    out, stack, order = [], [], []
    with open(path, encoding="utf-8") as f:
        for r in records(f.read()):
            if r[:2] == ["#N", "canvas"]:
                stack.append(name if not stack else "pd-" + r[6])
                order.append(stack[-1])
            elif r[:2] == ["#X", "restore"]:
                stack.pop()
            elif r[:2] == ["#X", "msg"] and stack:
                out.append((stack[-1], int(r[2]) + 3, int(r[3]) + 3))
    return out, order


def unannounced(help_path, printed_path):
    with open(help_path, encoding="utf-8") as f:
        comments = [" ".join(shown(width_split(r[4:])[0]).split())
                    for r in records(f.read()) if r[:2] == ["#X", "text"]]
    bad = []
    with open(printed_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("error: "):
                text = " ".join(line[len("error: "):].split())
                if not any(text in c for c in comments):
                    bad.append(line)
    return bad


def main():
    if sys.argv[1] == "--errors":
        bad = unannounced(sys.argv[2], sys.argv[3])
        for line in bad:
            print(line)
        return 1 if bad else 0
    help_path, driver = sys.argv[1], sys.argv[2]
    boxes, canvases = clicks(help_path)
    folder = os.path.dirname(os.path.abspath(help_path))
    top = canvases[0]
    steps = ["\\; pd open %s %s" % (os.path.basename(help_path), folder)]
    # Every canvas is opened, those without message boxes too.
    steps += ["\\; %s vis 1" % c for c in canvases[1:] if c not in {b[0] for b in boxes}]
    shown = set()
    for canvas, x, y in boxes:
        step = ""
        if canvas not in shown:
            shown.add(canvas)
            step = "\\; %s vis 1 " % canvas
        steps.append(step + "\\; %s mouse %d %d 0 0 \\; %s mouseup %d %d 0" % (canvas, x, y, canvas, x, y))
    steps.append("\\; %s menuclose 1 \\; pd quit" % top)
    lines = ["#N canvas 0 50 450 300 12;", "#X obj 10 10 loadbang;"]
    conns = []
    prev = 0
    for i, step in enumerate(steps):
        lines.append("#X obj 10 %d delay 5;" % (40 + 60 * i))
        lines.append("#X msg 10 %d %s;" % (70 + 60 * i, step))
        d = 1 + 2 * i
        conns.append("#X connect %d 0 %d 0;" % (prev, d))
        conns.append("#X connect %d 0 %d 0;" % (d, d + 1))
        prev = d
    with open(driver, "w", encoding="utf-8") as f:
        f.write("\n".join(lines + conns) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
