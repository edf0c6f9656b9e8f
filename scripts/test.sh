#!/usr/bin/env bash
# The test command: every step below, each with its whole output in
# work/logs/. A step that passes says one line or a few of what it found; one
# that fails shows its output whole, and the command stops there. The command
# ends with a table of the steps and their times. Arguments go to ctest (for
# example -R Settings); with them the command ends after ctest.
#
#  1. set-up: installs what this machine lacks (scripts/setup.sh)
#  2. build: the preset mingw (the plug-in, the stand-in host, the tests)
#  3. static checks: the plug-in built with clang (mingw-clang) and clang-cl,
#     each map's exports, cppcheck, clang-tidy, the workflows (scripts/check.sh)
#  4. every test under Wine (ctest), and beside it the suite from the test
#     programs' artifact as the Windows job runs it (scripts/artifact.sh)
#  5. the fault check: the suite against each of the three DLLs, then every
#     row of its table and every operator mutant (tools/faultcheck)
#  6. the release archive and its SHA256SUMS, from the tested DLL
#  7. the shipped files built again at another path, byte for byte
#  8. the tools' own tests (pytest, bats) and the fault check's own rows
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
scripts=$(cd "$(dirname "$0")" && pwd)
logs="$(cd "$scripts/.." && pwd)/work/logs"
mkdir -p "$logs"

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
  echo "every step's whole output is in ${logs#"$PWD/"}/"
  printf '%-78s %8s\n' "step" "seconds"
  for i in "${!step_names[@]}"; do
    printf '%-78s %8s\n' "${step_names[$i]}" "${step_seconds[$i]}"
  done
  printf '%-78s %8s\n' "the test command $([ "$status" -eq 0 ] && echo passed || echo FAILED)" $((SECONDS - began))
}
# What a step found, indented under its name.
found() { sed 's/^/    /'; }
# A step's log shown whole when it failed, and where it is.
show_failed() {
  echo "---- $1, whole:"
  cat "$1"
  echo "---- (that output is kept in $1)"
}
# Runs a command with its output in a log: the log is shown whole when it fails.
logged() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || show_failed "$log" >&2
  return "$status"
}
# Waits for a command started beside: its log's last line when it passed, its
# log whole when it failed (124: it outran its limit, and what ended is above).
waited() {
  local pid=$1 log=$2 what=$3 status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] && { tail -n 1 "$log" | found; return 0; }
  show_failed "$log" >&2
  [ "$status" -ne 124 ] || what="$what: it did not end within its limit, and left a process that holds its output"
  echo "$what failed (above)" >&2
  return 1
}

# Every process the command starts carries this in its environment, Wine's
# own too (Wine hands the environment on to every process it starts), so
# that none can outlive the command unseen, whoever started it.
export VELISTO_TEST_COMMAND="$$.$RANDOM"
outlived() {
  env -u VELISTO_TEST_COMMAND grep -lsxz "VELISTO_TEST_COMMAND=$VELISTO_TEST_COMMAND" /proc/[0-9]*/environ |
    env -u VELISTO_TEST_COMMAND sed 's|^/proc/\([0-9]*\)/environ$|\1|'
}
# Whether a process is ending already: killed (SIGKILL pending), or a zombie.
ending() {
  local line state="" masks=0
  while read -r line; do
    case "$line" in
      State:*) state=${line#State:} ;;
      SigPnd:* | ShdPnd:*) masks=$((masks | 0x${line##*[[:space:]]})) ;;
    esac
  done <"/proc/$1/status" 2>/dev/null || return 0
  [[ "$state" == *[ZX]* ]] || (((masks >> 8) & 1))
}
# What is left once every step has ended: a process that is ending goes by
# itself (waited for, at most 120 s); any other is named, ended, and fails
# the command.
end_what_outlived() {
  local left pid tries=0 staying=""
  left=$(outlived)
  for pid in $left; do ending "$pid" || staying="$staying $pid"; done
  while [ -z "$staying" ] && [ -n "$left" ] && [ "$tries" -lt 1200 ]; do
    sleep 0.1
    tries=$((tries + 1))
    left=$(outlived)
  done
  left=${staying:-$left}
  [ -n "$left" ] || return 0
  echo "the test command left these running (ended now):" >&2
  # shellcheck disable=SC2086  # one pid a word
  ps -o pid=,args= -p "$(echo $left | tr ' ' ,)" | sed 's/^/  /' >&2 || true
  for _ in $(seq 1200); do
    [ -n "$left" ] || break
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null || true
    sleep 0.1
    left=$(outlived)
  done
  return 1
}
# The command's own exit status, taken before anything else can change it;
# the table comes also when the set-up fails, before Wine is known.
# However it ends, the steps that ran beside others end first (wine-env.sh's
# end_beside), then the tests' Wine server with every process of its prefix,
# then anything of the command's still running, which fails it.
trap 'status=$?; ! declare -F end_beside >/dev/null || { end_beside; wine_stop; }; end_what_outlived || status=1
report_steps "$status"; exit "$status"' EXIT
step "set-up: the tools this machine lacks"
logged "$logs/setup.log" "$scripts/setup.sh" || exit
if [ -s "$logs/setup.log" ]; then found <"$logs/setup.log"; else echo "nothing to install" | found; fi
source "$scripts/wine-env.sh"
# Wine's prefix is made (the first time, about 20 s of mostly one process)
# and its server started beside the build and the static checks, which need
# no Wine.
beside wine_start >"$logs/wine-start-step.log" 2>&1
wine_starting=$!
step "build: preset mingw (the plug-in, the stand-in host, the tests)"
logged "$logs/build-step.log" velisto_build_preset mingw || exit
rm -f "$build/tested-Velisto.dll.sha256"
echo "Velisto.dll $(sha256sum <"$build/Velisto.dll" | cut -d' ' -f1)" | found
step "static checks: presets mingw-clang and clang-cl, cppcheck, clang-tidy"
logged "$logs/static-checks.log" "$scripts/check.sh" || exit
tail -n 1 "$logs/static-checks.log" | found
step "tests under Wine (ctest, $(nproc) at a time; the artifact's suite beside them)"
waited "$wine_starting" "$logs/wine-start-step.log" "Wine's start" >/dev/null || exit
# Beside ctest and the fault check, in a prefix of its own: the suite from the
# test programs' artifact, as the Windows job runs it (mostly waiting, it
# costs the others little).
artifact_run=""
if [ $# -eq 0 ]; then
  # At the lowest priority: it takes only the CPU time the others leave.
  beside nice -n 19 "$scripts/artifact.sh" "$build/Velisto.dll" >"$logs/artifact-step.log" 2>&1
  artifact_run=$!
fi
# Its output in a file, never a pipe: a Wine process started in a test could
# hold a pipe open, and its reader would wait for it.
(cd "$repo" && logged "$logs/ctest.log" "${as_windows_user[@]}" ctest --preset mingw -j "$(nproc)" "$@") || exit
# A test that skips itself protects nothing: ctest counts it as passed.
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$logs/ctest.log")
if [ -n "$skipped" ]; then
  echo "ctest skipped $(wc -l <<<"$skipped") test(s), and no test may skip itself:" >&2
  echo "$skipped" | sed 's/^/  /' >&2
  exit 1
fi
grep -E '^[0-9]+% tests passed' "$logs/ctest.log" | found
[ $# -eq 0 ] || exit 0

# The fault check runs the whole suite against each DLL first: against the
# clang and MSVC-style builds of the same sources too. Quiet, it says its
# counts and its last line, and each problem in full; its log has every line.
step "fault check: the suite on every DLL, then each table row and operator mutant"
fault_check_status=0
"$python" "$repo/tools/faultcheck/fault_check.py" "$repo" --quiet --log "$logs/fault-check.log" \
  >"$logs/fault-check-said.log" 2>&1 || fault_check_status=$?
found <"$logs/fault-check-said.log"
[ "$fault_check_status" -eq 0 ] || { echo "the fault check failed (above; every line it said: $logs/fault-check.log)" >&2; exit 1; }
waited "$artifact_run" "$logs/artifact-step.log" "the suite from the test programs' artifact" || exit

sha256sum <"$build/Velisto.dll" >"$build/tested-Velisto.dll.sha256"
step "release archive and its SHA256SUMS"
logged "$logs/release.log" "$scripts/release.sh" || exit
found <"$logs/release.log"
step "reproduce: the shipped files built again at another path"
logged "$logs/reproduce.log" "$scripts/reproduce.sh" || exit
tail -n 1 "$logs/reproduce.log" | found
# The scripts' promises (bats and pytest), the fault check's own tests and
# the workflows' (pytest), and the check's own rows, side by side: each mostly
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
# whose locale is not UTF-8. The check's tests and the scripts' in two runs
# side by side: one after the other they took as long as the rest together.
pytest_run() {
  beside "${ascii_locale[@]}" timeout --kill-after=10 "$run_limit" "$python" -m pytest -q -p no:cacheprovider \
    --timeout=300 "$1" >"$2" 2>&1
}
pytest_run "$repo/tools/faultcheck/tests" "$logs/pytest.log"
check_tests=$!
pytest_run "$repo/scripts/tests" "$logs/pytest-scripts.log"
waited "$!" "$logs/pytest-scripts.log" "the scripts' and the workflows' tests (pytest)" || exit
waited "$check_tests" "$logs/pytest.log" "the fault check's tests (pytest)" || exit
waited "$bats_run" "$logs/scripts-bats.log" "the scripts' promises (bats)" >/dev/null || exit
echo "$(grep -c '^ok ' "$logs/scripts-bats.log") bats tests of the scripts' promises passed" | found
waited "$self_rows" "$logs/self-rows.log" "the check's own rows" || exit
