#!/usr/bin/env bash
# Renders the settings dialog, as a user on a Japanese Windows sees it, to
# docs/settings-dialog.png. Works with no display.
set -Eeuo pipefail
trap 'echo "$(basename "$0"): failed at line $LINENO: $BASH_COMMAND" >&2' ERR
source "$(dirname "$0")/wine-env.sh"
velisto_ready_to_run --for "to render the dialog: ImageMagick, a Japanese font, Wine's own fonts and the Japanese locale" \
  imagemagick fonts-ipafont-gothic fonts-wine locales
# The one thing here that needs the Japanese locale: under Wine the caption's
# font follows it, and only a Japanese one draws the dialog's Japanese title,
# as on a Japanese Windows. The tests need no such locale (their manifest
# gives them code page 932).
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "Making the ja_JP.UTF-8 locale (the picture's caption font)"
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  elif ! { command -v sudo >/dev/null 2>&1 && sudo -n localedef -i ja_JP -f UTF-8 ja_JP.UTF-8; }; then
    echo "picture.sh: making the locale needs root; as root, run: localedef -i ja_JP -f UTF-8 ja_JP.UTF-8" >&2
    exit 1
  fi
fi
wine_stop
in_wine_environment+=(LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8)
wine_start

# The dialog's font is "ＭＳ Ｐゴシック"; IPAPGothic is the nearest face here. A .reg
# file in UTF-16LE keeps the Japanese value name intact whatever the command line's code page.
mkdir -p "$work/picture"
reg="$work/picture/font-replacement.reg"
{
  printf '\xff\xfe'
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n"ＭＳ Ｐゴシック"="IPAPGothic"\r\n' |
    iconv -f UTF-8 -t UTF-16LE
} >"$reg"
wine regedit /S "$(winepath -w "$reg")" </dev/null >/dev/null 2>&1
# This Wine does not load its own fonts: without marlett the close box shows as "r".
cp -n /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

bmp="$work/picture/settings-dialog.bmp"
rm -f "$bmp"
wine_run "$build/velisto_host.exe" picture 'C:\velisto-picture' "$(winepath -w "$bmp")"
mkdir -p "$repo/docs"
convert "$bmp" "$repo/docs/settings-dialog.png"
echo "wrote docs/settings-dialog.png"
