#!/usr/bin/env bash
# Renders banner.svg into the demo picture that the back end carries inside
# the executable: 1920x1080, 8-bit RGB, not interlaced, and only the IHDR,
# IDAT and IEND chunks. The committed PNG is what ships; run this only to
# change the picture (fonts on the machine shape the text).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../native/src/demo_seed/demo_image.png}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
vips svgload "$here/banner.svg" "$tmp/banner.v"
vips flatten "$tmp/banner.v" "$tmp/flat.v" --background "13 18 34"
vips cast "$tmp/flat.v" "$tmp/rgb.v" uchar
vips pngsave "$tmp/rgb.v" "$tmp/raw.png" --strip --compression 9
python3 - "$tmp/raw.png" "$out" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
out, pos = [data[:8]], 8
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    chunk = data[pos:pos + 12 + length]
    if kind in (b'IHDR', b'IDAT', b'IEND'):
        out.append(chunk)
    pos += 12 + length
open(sys.argv[2], 'wb').write(b''.join(out))
PY
vipsheader "$out"
