#!/usr/bin/env bash
# Starts the program on a private Xvfb display and has it save a screenshot of the gallery.
#   gallery_screenshot.sh <kelo program> <output png>
# Exits 77 (skipped) when xvfb-run is not installed.
set -euo pipefail
program=$1
out=$2
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed (scripts/install-deps installs xvfb)"
  exit 77
fi
rm -f "$out"
unset QT_QPA_PLATFORM QT_SCALE_FACTOR
timeout 60 xvfb-run -a -s "-screen 0 1024x700x24 -nolisten tcp" "$program" --screenshot "$out"
size=$(stat -c %s "$out")
# A blank screen packs into a few hundred bytes; the gallery into tens of kilobytes.
if [ "$size" -lt 8000 ]; then
  echo "the screenshot $out holds only $size bytes: the gallery did not show"
  exit 1
fi
echo "gallery screenshot: $out ($size bytes)"
