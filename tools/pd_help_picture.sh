#!/usr/bin/env bash
# pd_help_picture.sh EXTDIR OUT.png -- a picture of the help patch as Pd's
# GUI shows it, for the README.
#
# Pd runs with its GUI under a virtual X server (xvfb-run) whose screen is
# kept in a file (Xvfb -fbdir, X's window dump format); the help patch of
# EXTDIR is opened, and after a few seconds the part of the screen where
# its window lies is written as a PNG by the Python below (no image tools
# needed). Not a test: the picture is looked at, not compared.
set -eu
extdir=$(cd "$1" && pwd)
out=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vark-picture.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/fb" "$work/plugin"
# A GUI plugin moves the pointer off the window (to the screen's corner).
echo 'after 1000 {catch {event generate .pdwindow <Motion> -warp 1 -x 4000 -y 4000}}' \
    >"$work/plugin/vark_picture-plugin.tcl"
# The help window's place and size, from its first line.
read -r x y w h < <(sed -n '1s/^#N canvas \([0-9]*\) \([0-9]*\) \([0-9]*\) \([0-9]*\) .*/\1 \2 \3 \4/p' "$extdir/vark-help.pd")
xvfb-run -a -s "-screen 0 $((x + w + 40))x$((y + h + 80))x24 -fbdir $work/fb" \
    pd -noprefs -nrt -nosound -nomidi -path "$extdir" -path "$work/plugin" -open "$extdir/vark-help.pd" >/dev/null 2>&1 &
pid=$!
sleep 6
cp "$work/fb/Xvfb_screen0" "$work/screen.xwd"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
# Pd's window has its menu bar above the canvas: the crop starts at the
# window's top and takes the bar in.
python3 - "$work/screen.xwd" "$out" "$x" "$y" "$w" "$((h + 30))" <<'PY'
import struct, sys, zlib
src, out, cx, cy, cw, ch = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
data = open(src, "rb").read()
f = struct.unpack(">25I", data[:100])
header, width, height, order, bpp, stride, ncolors = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
if bpp != 32:
    sys.exit("pd_help_picture: %d bits a pixel, not 32" % bpp)
pixels = data[header + 12 * ncolors:]
cw, ch = min(cw, width - cx), min(ch, height - cy)
rows = []
for row in range(cy, cy + ch):
    line = pixels[row * stride + cx * 4:row * stride + (cx + cw) * 4]
    rgb = bytearray()
    for i in range(0, len(line), 4):
        p = line[i:i + 4]
        b, g, r = (p[0], p[1], p[2]) if order == 0 else (p[3], p[2], p[1])
        rgb += bytes((r, g, b))
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", cw, ch, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(out, "wb").write(png)
PY
echo "wrote $out"
