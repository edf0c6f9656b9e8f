#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the i686 MinGW-w64
# cross compiler, CMake, 32-bit Wine, Python 3 (the fault check) and the
# ja_JP.UTF-8 locale (without it Wine cannot map Japanese file names or command
# lines). Does nothing when all is present.
set -euo pipefail

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v wine >/dev/null 2>&1 || need+=(wine)
command -v python3 >/dev/null 2>&1 || need+=(python3)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
[ -d /usr/src/googletest/googletest ] || need+=(googletest)
[ -d /usr/share/i18n/locales ] && command -v localedef >/dev/null 2>&1 || need+=(locales)
for extra in "$@"; do
  dpkg -s "$extra" >/dev/null 2>&1 || need+=("$extra")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

make_japanese_locale() {
  locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' || $sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
}

if [ ${#need[@]} -eq 0 ]; then
  make_japanese_locale
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
make_japanese_locale
