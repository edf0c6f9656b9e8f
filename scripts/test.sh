#!/usr/bin/env bash
# The test command. Builds everything (preset mingw); runs the static checks,
# which build the plug-in twice more (presets mingw-clang and clang-cl); runs
# every test under Wine, and beside them the suite from the test programs'
# artifact as the Windows job runs it; runs the fault check, which starts with
# the whole suite against each of the three DLLs and then judges every row of
# the fault table and every operator mutant; then packages the tested
# build/mingw/Velisto.dll into dist/ with its SHA256SUMS, checks that a second build at
# another path gives the same bytes, and runs the fault check's own tests,
# those of the scripts' promises, and the check's own rows. Each step says when it starts, and the
# command ends with a table of the steps and their times. Arguments go to
# ctest (for example -R Settings); with them only ctest runs.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)

step_names=()
step_seconds=()
step_started=0
began=$SECONDS
# Starts the next step: its name and number, at once.
step() {
  end_step
  step_names+=("$1")
  step_started=$SECONDS
  echo "==> [${#step_names[@]}] $1"
}
end_step() {
  [ ${#step_names[@]} -gt ${#step_seconds[@]} ] && step_seconds+=($((SECONDS - step_started)))
  return 0
}
# The table of steps, also when one failed (it is the last one listed).
report_steps() {
  local status=$1 i
  end_step
  echo
  printf '%-78s %8s\n' "step" "seconds"
  for i in "${!step_names[@]}"; do
    printf '%-78s %8s\n' "${step_names[$i]}" "${step_seconds[$i]}"
  done
  printf '%-78s %8s\n' "the test command $([ "$status" -eq 0 ] && echo passed || echo FAILED)" $((SECONDS - began))
}

# The command's own exit status, taken before anything else can change it;
# the table comes also when the set-up fails, before Wine is known.
# However it ends, the steps that ran beside others end first (wine-env.sh's
# end_beside), then the tests' Wine server with every process of its prefix.
trap 'status=$?; ! declare -F end_beside >/dev/null || { end_beside; wine_stop; }; report_steps "$status"' EXIT
step "set-up: the tools this machine lacks"
"$scripts/setup.sh"
source "$scripts/wine-env.sh"
# Wine's prefix is made (the first time, about 20 s of mostly one process)
# and its server started beside the build and the static checks, which need
# no Wine.
mkdir -p "$logs"
beside wine_start >"$logs/wine-start-step.log" 2>&1
wine_starting=$!
step "build: preset mingw (the plug-in, the stand-in host, the tests)"
velisto_build_preset mingw
rm -f "$build/tested-Velisto.dll.sha256"
step "static checks: presets mingw-clang and clang-cl, cppcheck, clang-tidy"
"$scripts/check.sh"
step "tests under Wine (ctest, $(nproc) at a time; the artifact's suite beside them)"
wait "$wine_starting" || { cat "$logs/wine-start-step.log" >&2; exit 1; }
# Beside ctest and the fault check, in a prefix of its own: the suite from the
# test programs' artifact, as the Windows job runs it (mostly waiting, it
# costs the others little).
artifact_run=""
if [ $# -eq 0 ]; then
  # At the lowest priority: it takes only the CPU time the others leave.
  beside nice -n 19 "$scripts/artifact.sh" "$build/Velisto.dll" >"$logs/artifact-step.log" 2>&1
  artifact_run=$!
fi
# Its output is kept in a file by ctest itself: a pipe to a reader could be
# held open by a Wine process started in a test.
(cd "$repo" && "${as_windows_user[@]}" ctest --preset mingw -j "$(nproc)" --output-log "$logs/ctest.log" "$@")
# A test that skips itself protects nothing: ctest counts it as passed.
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$logs/ctest.log")
if [ -n "$skipped" ]; then
  echo "ctest skipped $(wc -l <<<"$skipped") test(s), and no test may skip itself:" >&2
  echo "$skipped" | sed 's/^/  /' >&2
  exit 1
fi
[ $# -eq 0 ] || exit 0

# The fault check runs the whole suite against each DLL first: against the
# clang and MSVC-style builds of the same sources too.
step "fault check: the suite on every DLL, then each table row and operator mutant"
"$python" "$repo/tools/faultcheck/fault_check.py" "$repo"
artifact_status=0
wait "$artifact_run" || artifact_status=$?
cat "$logs/artifact-step.log"
[ "$artifact_status" -eq 0 ] || { echo "the suite from the test programs' artifact failed (above)" >&2; exit 1; }

sha256sum <"$build/Velisto.dll" >"$build/tested-Velisto.dll.sha256"
step "release archive and its SHA256SUMS"
"$scripts/release.sh"
step "reproduce: the shipped files built again at another path"
"$scripts/reproduce.sh"
# The scripts' promises (bats), the fault check's own tests and the
# workflows' (pytest), and the check's own rows, side by side: each mostly
# waits for Wine or for a test of its own.
step "the tools' own tests and the check's own rows (pytest, bats, self-faults.tsv)"
# The check's own plausible bugs and the scripts' (tools/faultcheck/tests/self-faults.tsv), beside the
# runs below, in copies of the tree: each row must make the test it names fail there, alone.
beside "$python" "$repo/tools/faultcheck/fault_check.py" "$repo" --self >"$logs/self-rows.log" 2>&1
self_rows=$!
# Each test has a limit of its own, which names it (the files' BATS_TEST_TIMEOUT,
# pytest-timeout's marks and --timeout); each run has one too, past which it is
# ended with all it started: a process a test left behind that holds the
# run's output would make it wait for ever once every test has ended.
run_limit=900
beside timeout --kill-after=10 "$run_limit" bats "$scripts/tests/scripts.bats" >"$logs/scripts-bats.log" 2>&1
bats_run=$!
# In an ASCII locale, where Python neither coerces the locale nor turns to
# UTF-8 by itself: a file the check or a script opens without saying UTF-8
# then fails on the first text that is not ASCII, as on a user's machine
# whose locale is not UTF-8.
beside "${ascii_locale[@]}" timeout --kill-after=10 "$run_limit" "$python" -m pytest -q -p no:cacheprovider \
  --timeout=300 "$repo/tools/faultcheck/tests" "$repo/scripts/tests"
pytest_status=0
wait "$!" || pytest_status=$?
[ "$pytest_status" -ne 124 ] || echo "pytest did not end within $run_limit s (above: the tests that ended)" >&2
[ "$pytest_status" -eq 0 ] || exit 1
bats_status=0
wait "$bats_run" || bats_status=$?
cat "$logs/scripts-bats.log"
[ "$bats_status" -ne 124 ] ||
  echo "bats did not end within $run_limit s: the tests above ended, and one left a process that holds its output" >&2
[ "$bats_status" -eq 0 ] || { echo "the scripts' promises failed (bats, above)" >&2; exit 1; }
self_status=0
wait "$self_rows" || self_status=$?
cat "$logs/self-rows.log"
[ "$self_status" -eq 0 ] || { echo "the check's own rows failed (above)" >&2; exit 1; }
