# Sourced by the scripts: the shipped preset's build folder, and a headless
# 32-bit Wine prefix beside the build folders (in work/, which keeps what the
# scripts make apart from CMake's builds: removing build/ keeps it).
# Our programs get a Japanese Windows' ANSI code page (932) from their
# manifest, in an English locale, as they would on an English Windows.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/mingw"
work="$repo/work"
logs="$work/logs"
export WINEPREFIX="$work/wineprefix"

# The scripts' git commands trust this checkout whoever owns it. In a CI
# container the steps run as root in a folder the runner's user owns, and git
# refuses such a repository ("dubious ownership"). Whoever runs these scripts
# already runs this checkout's own code (its build, its tests), so trusting its
# repository adds no trust; the user's git configuration stays as it is. Git
# takes this from the environment (GIT_CONFIG_COUNT, after any the caller set).
trust_this_checkout() {
  local i=0 key value real
  real=$(cd "$repo" && pwd -P)
  while [ "$i" -lt "${GIT_CONFIG_COUNT:-0}" ]; do
    key="GIT_CONFIG_KEY_$i" value="GIT_CONFIG_VALUE_$i"
    [ "${!key:-}" != safe.directory ] || [ "${!value:-}" != "$real" ] || return 0
    i=$((i + 1))
  done
  export "GIT_CONFIG_KEY_$i=safe.directory" "GIT_CONFIG_VALUE_$i=$real" "GIT_CONFIG_COUNT=$((i + 1))"
}
trust_this_checkout

# How Wine runs our programs (scripts/wine.env, which the fault check and
# ctest read too): Wine's commands run in its environment, and as root under
# its command; the scripts themselves, apt and the build keep the user's
# locale. Its WINE* settings are exported for every Wine command.
wine_environment=()
as_windows_user=()
while IFS= read -r line; do
  case "$line" in
    "as root:"*) [ "$(id -u)" -ne 0 ] || read -ra as_windows_user <<<"${line#as root:}" ;;
    [A-Za-z_]*=*) wine_environment+=("$line") ;;
  esac
done <"$repo/scripts/wine.env"
for setting in "${wine_environment[@]}"; do
  [[ "$setting" != WINE* ]] || export "${setting?}"
done
in_wine_environment=("${as_windows_user[@]}" env "${wine_environment[@]}")
wine() { "${in_wine_environment[@]}" wine "$@"; }
winepath() { "${in_wine_environment[@]}" winepath "$@"; }
wineserver() { "${in_wine_environment[@]}" wineserver "$@"; }

# A locale whose encoding is ASCII, for the Python tests (Python's own UTF-8
# mode and locale coercion off): text opened without saying UTF-8 fails there.
ascii_locale=(env LC_ALL=C LANG=C PYTHONUTF8=0 PYTHONCOERCECLOCALE=0)

# The Python that has Debian's packages (pytest and its timeout, jsonschema, pefile, yaml, libclang's
# binding): the system's own, when another python3 comes first on PATH.
python=python3
if ! python3 -c 'import jsonschema, pytest, pytest_timeout, pefile, yaml, clang.cindex' 2>/dev/null && [ -x /usr/bin/python3 ]; then
  python=/usr/bin/python3
fi

# The build folder of a configure preset: CMakePresets.json's base preset
# builds every preset in build/<preset>.
preset_folder() {
  echo "$repo/build/$1"
}

# Configures and builds a preset (targets as further arguments), quietly:
# only a failure shows, with the end of the build's own output.
velisto_build_preset() {
  local preset=$1 log="$logs/$1.log" targets=()
  shift
  [ $# -eq 0 ] || targets=(--target "$@")
  mkdir -p "$logs"
  echo "Building the $preset preset${1:+ ($*)}, output in work/logs/$preset.log"
  # CMake reads the presets of the folder it runs in: the checkout's, wherever the script was called from.
  if ! (cd "$repo" && cmake --preset "$preset" && cmake --build --preset "$preset" -j"$(nproc)" "${targets[@]}") \
    >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "the $preset build failed (whole output: $log)" >&2
    return 1
  fi
}

# Creates the prefix once, then starts wineserver detached so no test inherits
# its pipes. The null graphics driver gives windows with no display. No
# debugger is started for a crashing program (by default winedbg, which can
# wait for minutes): it ends at once, its exception printed by Wine. What
# Wine's commands say goes to work/logs/wine-start.log, shown when one fails.
wine_start() {
  local log="$logs/wine-start.log"
  mkdir -p "$logs"
  : >"$log"
  if [ ! -f "$WINEPREFIX/.velisto-ready-2" ]; then
    wineserver -k >/dev/null 2>&1 || true  # none running is fine; one left running would never end below
    wine_step "making the prefix" wine wineboot -i
    wine_step "choosing the null graphics driver" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    wine_step "turning off the debugger for crashes" \
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f
    # Until every process of the first start has ended: the desktop process it
    # started uses the default driver, and only a new one takes the null driver.
    wine_step "waiting for the first start to end" wineserver -w
    touch "$WINEPREFIX/.velisto-ready-2"
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine; wineboot starts one otherwise
  wine_step "starting Wine" wine wineboot
}
# One of wine_start's commands, its output in the log; a failure names it.
wine_step() {
  local what=$1 log="$logs/wine-start.log"
  shift
  "$@" </dev/null >>"$log" 2>&1 && return 0
  tail -n 20 "$log" >&2
  echo "Wine's prefix $WINEPREFIX: $what failed ($*; whole output: $log)" >&2
  return 1
}

# Runs a program under Wine with its stderr kept aside (Wine's own notices),
# and shows it when the program fails, so that a crash says what it was.
wine_run() {
  local errors="$logs/wine-stderr.log"
  if ! wine "$@" 2>"$errors"; then
    tail -n 20 "$errors" >&2
    echo "$(basename "$1") failed under Wine (its stderr: $errors)" >&2
    return 1
  fi
}

# Stops the prefix's server, which ends every process of it, and waits until it has.
wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

# Runs a command beside the script, in a process group of its own (job control
# on for its start alone), so that ending the group ends all it started,
# Wine's processes too: a process that outlived its step would hold what it
# inherited, a pipe that its reader then waits on for ever. $! is the group.
beside_groups=()
beside() {
  set -m
  "$@" &
  set +m
  beside_groups+=("$!")
}
# Ends every group started beside: asked first, so that a script among them
# stops its own Wine server on the way out, then killed with whatever is left.
# For the caller's EXIT trap; a group that already ended is no error.
end_beside() {
  local group
  [ ${#beside_groups[@]} -ne 0 ] || return 0
  for group in "${beside_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${beside_groups[@]}"; do wait "$group" 2>/dev/null || true; done  # its status is not asked
  for group in "${beside_groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null || true; done
  # A killed process ends when it next runs, which under load is not at once:
  # the caller goes on only when none is left (a hang detector: at most 120 s a group).
  for group in "${beside_groups[@]}"; do
    for _ in $(seq 1200); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
  done
}

# Installs what is missing (extra package names as arguments), builds, and
# starts Wine until the calling script exits.
velisto_ready_to_run() {
  "$repo/scripts/setup.sh" "$@"
  velisto_build_preset mingw
  wine_start
  trap wine_stop EXIT
}
