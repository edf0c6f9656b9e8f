#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 or 13: every tool the
# scripts call is checked, and the packages of the missing ones are installed
# (as root, or with sudo that asks no password), with one line saying what and
# why. Extra packages for one script come as arguments after --for "reason".
# Does nothing when all is present, and then needs no root. Without root or
# such a sudo it stops at once, naming the packages and the command to run.
#
# Usage: setup.sh [--for "why" package...]
set -Eeuo pipefail
trap 'echo "setup.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

need=()
needs_command() { command -v "$1" >/dev/null 2>&1 || need+=("$2"); }
needs_package() { dpkg -s "$1" >/dev/null 2>&1 || need+=("$1"); }

# The build: CMake with make (a Recommends of cmake only, so not always
# there), the i686 MinGW-w64 cross compiler (posix threads, for GoogleTest),
# its resource compiler and GoogleTest's sources.
needs_command cmake cmake
needs_command make make
needs_command i686-w64-mingw32-g++-posix g++-mingw-w64-i686
needs_command i686-w64-mingw32-gcc-posix gcc-mingw-w64-i686
needs_command i686-w64-mingw32-windres binutils-mingw-w64-i686
[ -d /usr/src/googletest/googletest ] || need+=(googletest)
# Running: 32-bit Wine, and the ja_JP.UTF-8 locale (without it Wine cannot map
# Japanese file names or command lines).
needs_command wine wine
needs_package wine32:i386
[ -d /usr/share/i18n/locales ] && command -v localedef >/dev/null 2>&1 || need+=(locales)
# The scripts: git (the fault check and the reproduce step copy the tracked
# files), Python 3 (the fault check, the archive), iconv (the Japanese readme).
needs_command git git
needs_command python3 python3
needs_command iconv libc-bin
# Ninja: the fault check rebuilds the plug-in for every row with it (twice as
# fast as make for one changed file).
needs_command ninja ninja-build
# The fault check's own tests (pytest, bats), the schema check of its report
# (jsonschema), and npm, which fetches that schema and the report's page.
needs_package python3-pytest
needs_package python3-jsonschema
needs_command bats bats
needs_command npm npm

why="to build the plug-in, the stand-in host and the tests, to run them under 32-bit Wine, and to test the fault check"
extra_why=""
if [ "${1:-}" = --for ]; then
  extra_why=$2
  shift 2
fi
extras=()
for extra in "$@"; do
  dpkg -s "$extra" >/dev/null 2>&1 || extras+=("$extra")
done

# Root only when something must be installed or made. Without root, sudo
# only if it needs no password: the set-up never waits at a prompt.
has_locale() { locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; }
sudo=()
if [ "$(id -u)" -ne 0 ] && { [ ${#need[@]} -ne 0 ] || [ ${#extras[@]} -ne 0 ] || ! has_locale; }; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    packages=("${need[@]}" "${extras[@]}")
    commands=()
    dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || commands+=("dpkg --add-architecture i386")
    [ ${#packages[@]} -eq 0 ] ||
      commands+=("apt-get update" "apt-get install -y --no-install-recommends ${packages[*]}")
    has_locale || commands+=("localedef -i ja_JP -f UTF-8 ja_JP.UTF-8")
    missing=("${packages[@]}")
    has_locale || missing+=("the ja_JP.UTF-8 locale")
    joined=$(printf ' && %s' "${commands[@]}")
    echo "setup.sh: this machine lacks ${missing[*]}, and installing needs root (there is no sudo without a" \
      "password); as root, run: ${joined# && }" >&2
    exit 1
  fi
fi

install_packages() {
  local reason=$1 log
  shift
  echo "Installing $* ($reason)"
  log=$(mktemp)
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  if ! { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$@"; } \
    >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "setup.sh: apt-get could not install $*" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

[ ${#need[@]} -eq 0 ] || install_packages "$why" "${need[@]}"
[ ${#extras[@]} -eq 0 ] || install_packages "${extra_why:-asked for}" "${extras[@]}"

if ! has_locale; then
  echo "Making the ja_JP.UTF-8 locale (Wine's Japanese code page)"
  "${sudo[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

# The mutation report's schema and page, from npm at the versions locked in
# scripts/faultcheck/package-lock.json, into build/npm.
packages="$(cd "$(dirname "$0")" && pwd)/faultcheck"
npm_folder="$(cd "$(dirname "$0")/.." && pwd)/build/npm"
if ! cmp -s "$packages/package-lock.json" "$npm_folder/package-lock.json" ||
  [ ! -d "$npm_folder/node_modules/mutation-testing-report-schema" ]; then
  echo "Installing mutation-testing-report-schema and mutation-testing-elements from npm into build/npm (the fault check's report: its schema and its page)"
  mkdir -p "$npm_folder"
  cp "$packages/package.json" "$packages/package-lock.json" "$npm_folder/"
  log=$(mktemp)
  if ! (cd "$npm_folder" && npm ci --no-audit --no-fund --ignore-scripts) >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    rm -f "$npm_folder/package-lock.json" "$log"
    echo "setup.sh: npm could not install the report's packages" >&2
    exit 1
  fi
  rm -f "$log"
fi
