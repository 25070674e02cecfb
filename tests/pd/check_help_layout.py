#!/usr/bin/env python3
"""check_help_layout.py PATCH -- a Pd patch file's boxes and comments sit
apart, inside their windows, and its comments hold no number Pd rewrites.

Each canvas of the file (the patch and every subpatch) is checked on its
own. A box's or comment's rectangle is worked out from its coordinates and
its text the way Pd 0.53 lays it out at zoom 1 in the patch's default font
size 12 (7 by 16 pixels a character; Pd's nominal metrics for that size):
the text as Pd shows it (escapes undone, no space before a comma or a
semicolon, a line break after a semicolon), wrapped at 60 characters or at
the width the record gives (", f N"), word by word; 2 pixels of margin left
and right, 3 above and 1 below; a message box's flag adds a quarter of its
height on the right. A number box is as wide as its digits; a bang is the
square its size gives. No two rectangles of one canvas may intersect, and
each must lie inside the width of the canvas's window as the file opens
it (a window may be scrolled down, as a long reference is, but nothing
should need scrolling sideways).

Every word of a comment that Pd reads as a number must read back as the
same text: Pd keeps a comment's numbers as 32-bit floats and writes them
back with 6 digits, so "16777216" would come back as "1.67772e+07" and
"1.50" as "1.5".

What the check cannot see: the fonts the GUI really has (another font, or
a font size other than 12, moves every edge); Pd's own line breaking where
it differs from word by word (a word longer than the width, a line that
ends exactly at it); wires, which may cross comments and boxes; canvases
([cnv]), which are decoration and may lie under text on purpose (their
labels are checked, at the label's font size); graphs and arrays. It reads only the records listed
above and ignores the rest.
"""
import re
import struct
import sys

FONT_WIDTH, FONT_HEIGHT = 7, 16
LEFT, RIGHT, TOP, BOTTOM = 2, 2, 3, 1
DEFAULT_COLUMNS = 60
PD_NUMBER = re.compile(r"^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")


def records(text):
    """The file's records as lists of words, escapes kept ("\\," stays)."""
    out, words, word, i = [], [], "", 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            word += text[i:i + 2]
            i += 2
            continue
        if c in " \t\n\r" or c == ";" or c == ",":
            if word:
                words.append(word)
                word = ""
            if c == ";":
                out.append(words)
                words = []
            elif c == ",":
                words.append(",")
        else:
            word += c
        i += 1
    if word:
        words.append(word)
    if words:
        out.append(words)
    return out


def shown(words):
    """What Pd shows of a text's words."""
    out = ""
    for w in words:
        plain = re.sub(r"\\(.)", r"\1", w)
        if plain in (",", ";") and w.startswith("\\"):
            out = out.rstrip(" ") + plain + ("\n" if plain == ";" else " ")
        else:
            out += plain + " "
    return out.rstrip(" ")


def wrapped(text, columns):
    """The lines Pd makes of the text, word by word at `columns`."""
    lines = []
    for para in text.split("\n"):
        para = para.strip(" ")
        while len(para) > columns:
            cut = para.rfind(" ", 0, columns + 1)
            if cut <= 0:
                cut = columns
            lines.append(para[:cut])
            para = para[cut:].lstrip(" ")
        lines.append(para)
    return lines


def width_split(words):
    """The words without a trailing ", f N" (a comma of the file, not of
    the text: that one is escaped), and N (or None)."""
    if len(words) >= 3 and words[-3] == "," and words[-2] == "f" and words[-1].isdigit():
        return words[:-3], int(words[-1])
    return words, None


def text_rect(kind, x, y, words):
    words, columns = width_split(words)
    lines = wrapped(shown(words), columns or DEFAULT_COLUMNS)
    chars = max(len(line) for line in lines)
    if columns and kind != "text":
        chars = columns  # a box given a width is that wide
    w = chars * FONT_WIDTH + LEFT + RIGHT
    h = len(lines) * FONT_HEIGHT + TOP + BOTTOM
    if kind == "msg":
        w += h // 4
    return (x, y, x + w, y + h), lines


def rewritten_numbers(words):
    """The words of a comment that Pd would write back otherwise."""
    bad = []
    for w in words:
        if PD_NUMBER.match(w):
            f = struct.unpack("f", struct.pack("f", float(w)))[0]
            if "%g" % f != w:
                bad.append("%s (Pd writes %g)" % (w, f))
    return bad


class Canvas:
    def __init__(self, name, width, height):
        self.name, self.width, self.height = name, width, height
        self.items = []  # (rect, label)


def check(path):
    problems = []
    stack, done = [], []
    with open(path, encoding="utf-8") as f:
        recs = records(f.read())
    for r in recs:
        if len(r) < 2:
            continue
        head = r[0], r[1]
        if head == ("#N", "canvas"):
            name = r[6] if len(r) > 7 else "the patch"
            stack.append(Canvas(name, int(r[4]), int(r[5])))
            continue
        if not stack or r[0] != "#X":
            continue
        c = stack[-1]
        kind = r[1]
        if kind == "restore":
            done.append(stack.pop())
            if not stack:
                continue
            c = stack[-1]
            kind, r = "obj", ["#X", "obj"] + r[2:]
        if kind not in ("obj", "msg", "text", "floatatom", "symbolatom", "listbox"):
            continue
        x, y, words = int(r[2]), int(r[3]), r[4:]
        label = "%s %s" % (kind, shown(words)[:50].replace("\n", " "))
        if kind == "obj" and words and words[0] == "cnv":
            # The canvas is decoration; its label is text. Pd centres the
            # label on its offset, in the label's font size (characters
            # about 0.6 of it wide).
            if len(words) >= 11 and words[6] != "empty":
                lx, ly, size = x + int(words[7]), y + int(words[8]), int(words[10])
                cw = (size * 6 + 9) // 10
                rect = (lx, ly - size // 2 - 1, lx + len(words[6]) * cw, ly + size // 2 + 2)
                c.items.append((rect, "cnv label " + words[6]))
            continue
        if kind == "obj" and words and words[0] == "bng":
            size = int(words[1])
            rect = (x, y, x + size, y + size)
        elif kind in ("floatatom", "symbolatom", "listbox"):
            chars = int(words[0]) if words and words[0].isdigit() and int(words[0]) > 0 else 5
            rect = (x, y, x + chars * FONT_WIDTH + LEFT + RIGHT + 2, y + FONT_HEIGHT + TOP + BOTTOM)
        else:
            rect, _ = text_rect(kind, x, y, words)
        if kind == "text":
            for bad in rewritten_numbers(width_split(words)[0]):
                problems.append("%s: %s: a number Pd rewrites: %s" % (c.name, label, bad))
        c.items.append((rect, label))
    done.extend(stack)
    for c in done:
        for i, (a, la) in enumerate(c.items):
            if a[0] < 0 or a[1] < 0 or a[2] > c.width:
                problems.append("%s: %s: outside its window, %d wide (%d %d %d %d)"
                                % (c.name, la, c.width, *a))
            for b, lb in c.items[i + 1:]:
                if a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]:
                    problems.append("%s: %s (%d %d %d %d) overlaps %s (%d %d %d %d)"
                                    % (c.name, la, *a, lb, *b))
    return problems


def main():
    if len(sys.argv) != 2:
        print("usage: check_help_layout.py PATCH", file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
