#!/usr/bin/env bash
# Opens the page of the fault check's last report in a headless Chromium and
# reads it as a reader would: the Tests view with every test, a test file with
# a test that killed, and a killed mutant's "Killed by"
# (tools/faultcheck/page/check_page.mjs). Not part of the test command: run it
# after a change to the report. The first run installs Chromium and
# playwright-core.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
"$scripts/setup.sh" --page
source "$scripts/wine-env.sh"
"$scripts/faults.sh" --html
cp "$repo/tools/faultcheck/page/check_page.mjs" "$work/npm/page/"
node "$work/npm/page/check_page.mjs" "$work/faults/mutation-report.html" "$work/faults/mutation-report.json" \
  "$(command -v chromium)"
