#!/usr/bin/env bash
# The README, the maintainers' page and the help pages speak of the plugins
# and how to use and build them: no word of how their development is
# organised, and no reference to documents outside the repository.
#   check_wording.sh FILE_OR_FOLDER...
set -u
pattern='\b(issues?|sessions?|helpers?|tickets?|sprints?|specs?|specifications?)\b|\bPart [0-9]+\.[0-9]+'
if found=$(grep -rniP -- "$pattern" "$@"); then
  echo "$found"
  echo "FAIL: the lines above speak of how the plugins are made, not of the plugins"
  exit 1
fi
echo "wording: nothing found in $*"
