#!/usr/bin/env bash
# Renders help pages of a package in headless Chromium, as the IDE's help
# viewer would show them, into PNG files to look at: the index and one class
# page (the first in the package unless named).
#
#   screenshot_help.sh PACKAGE OUTDIR [PAGE.html]...
#
# KS_SHOT_HEIGHT (default 2000) makes the window taller, for the examples at
# the foot of long pages.
# Not part of the test command: it needs Chromium, and what it checks is
# judged by eye. Exit status 1 when a page cannot be rendered.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: screenshot_help.sh PACKAGE OUTDIR [PAGE.html]..." >&2
  exit 2
fi
package=$(realpath "$1") out=$2
shift 2
browser=$(command -v chromium || command -v chromium-browser || command -v google-chrome || true)
[[ -n $browser ]] || { echo "screenshot_help.sh: no Chromium installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && unzip -q "$package")
help=$(find "$work" -path '*/IDE Resources/Help' -type d | head -n 1)
[[ -n $help ]] || { echo "screenshot_help.sh: no IDE Resources/Help in $package" >&2; exit 1; }
pages=("$@")
if [[ ${#pages[@]} -eq 0 ]]; then
  first_class=$(cd "$help" && ls | grep -E '^[A-Z].*\.html$' | head -n 1)
  pages=(index.html "$first_class")
fi

mkdir -p "$out"
name=$(basename "$package" .xojo_plugin)
status=0
for page in "${pages[@]}"; do
  png=$out/$name-${page%.html}.png
  rm -f "$png"
  # Tall enough for most pages; a wider window than the IDE's viewer would
  # hide wrapping faults, so it stays near a laptop's width.
  timeout 60 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --window-size=1100,"${KS_SHOT_HEIGHT:-2000}" --screenshot="$png" "file://$help/$page" >/dev/null 2>&1 || true
  if [[ -s $png ]]; then
    echo "$png"
  else
    echo "screenshot_help.sh: $page was not rendered" >&2
    status=1
  fi
done
exit $status
