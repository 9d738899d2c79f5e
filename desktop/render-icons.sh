#!/usr/bin/env bash
# Renders the PNG sizes of the icon from its SVG (rsvg-convert, Debian's librsvg2-bin). The PNGs
# are committed, so building needs no renderer: run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/icons/hicolor"
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" scalable/apps/sitelark.svg -o "${size}x${size}/apps/sitelark.png"
done
