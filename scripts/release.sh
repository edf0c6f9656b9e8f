#!/usr/bin/env bash
# Builds the release archive build/release/Velisto-<version>.zip.
set -euo pipefail
"$(dirname "$0")/setup.sh"
source "$(dirname "$0")/wine-env.sh" 2>/dev/null
velisto_build >/dev/null
(cd "$build" && cpack -G ZIP >/dev/null)
ls "$build"/release/Velisto-*.zip
