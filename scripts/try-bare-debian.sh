#!/usr/bin/env bash
# Tries the README's two commands as a new user would on a bare Debian of the
# given release (bookworm, trixie, ...): makes a minimal system with
# debootstrap (plus git), clones this repository's current commit into it and
# runs ./scripts/demo.sh, then ./scripts/test.sh, there in a clean
# environment, as root in a checkout whose top folder another user owns. Reports each command's result and time, any warning on the
# demo's first screen and the built DLL's SHA-256, then unmounts everything.
# Its /tmp is a tmpfs, as on a default Debian 13.
# Needs root and Debian's archive, whose address comes from this machine's own
# apt sources. About 10 minutes a release. Logs: build/bare-<release>/.
#
# Usage: scripts/try-bare-debian.sh RELEASE [--keep]
set -euo pipefail
trap 'echo "try-bare-debian.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

release=${1:?usage: scripts/try-bare-debian.sh RELEASE [--keep]}
keep=${2:-}
repo=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "try-bare-debian.sh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }

# The main archive this machine installs from (deb822 or one-line sources).
archive_address() {
  local address
  address=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }')
  [ -n "$address" ] || address=$(grep -hsE '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
    awk '{ for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\// && $i !~ /security/) { print $i; exit } }' | head -n 1)
  [ -n "$address" ] || { echo "try-bare-debian.sh: no Debian archive in this machine's apt sources" >&2; exit 1; }
  echo "$address"
}

if ! command -v debootstrap >/dev/null 2>&1; then
  echo "installing debootstrap (to make the bare system)"
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; } ||
    { echo "try-bare-debian.sh: apt-get could not install debootstrap" >&2; exit 1; }
fi

logs="$repo/work/bare-$release"
root="/var/tmp/velisto-bare-$release"
mkdir -p "$logs"
commit=$(git -C "$repo" rev-parse HEAD)

unmount_all() {
  local point
  for point in tmp dev/shm dev/pts dev sys proc; do
    mountpoint -q "$root/$point" 2>/dev/null && umount -l "$root/$point"
  done
  return 0
}
cleanup() {
  unmount_all
  [ "$keep" = --keep ] || rm -rf "$root"
}
trap cleanup EXIT

unmount_all
rm -rf "$root"
echo "making a bare $release in $root (debootstrap --variant=minbase, plus git)"
debootstrap --variant=minbase --include=git,ca-certificates "$release" "$root" "$(archive_address)" \
  >"$logs/debootstrap.log" 2>&1 || { tail -n 20 "$logs/debootstrap.log"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The bare system goes out through this machine's connection: the certificate
# authorities this machine added itself (an egress proxy's, here) go in too,
# or its HTTPS (npm) fails with SELF_SIGNED_CERT_IN_CHAIN.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null 2>&1
fi
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount -t devpts devpts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
# /tmp a tmpfs of half the memory, as Debian 13's default install has it
# (tmp.mount): pytest's folders are then on another file system than the checkout.
mount -t tmpfs -o mode=1777,size=50%,nr_inodes=1m tmpfs "$root/tmp"

git clone -q --no-local "$repo" "$root/root/Velisto"
git -C "$root/root/Velisto" checkout -q "$commit"
# The checkout's top folder belongs to another user, as a CI container's
# workspace belongs to the runner's (uid 1001) while its steps run as root.
chown 1001:1001 "$root/root/Velisto"

# Runs one command inside as a new user's login shell would, with nothing of
# this machine's environment; prints its result and time.
results=()
run_inside() {
  local name=$1 command=$2 started status seconds
  started=$(date +%s)
  set +e
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/Velisto && $command" </dev/null >"$logs/$name.log" 2>&1
  status=$?
  set -e
  seconds=$(($(date +%s) - started))
  results+=("$name: $([ $status -eq 0 ] && echo passed || echo "FAILED (exit $status)") in $((seconds / 60)) min $((seconds % 60)) s")
  echo "${results[-1]}"
  [ $status -eq 0 ] || tail -n 30 "$logs/$name.log"
  return $status
}

overall=0
run_inside demo ./scripts/demo.sh || overall=1
head -n 15 "$logs/demo.log" >"$logs/demo-first-screen.txt"
warnings=$(grep -ciE 'warning|setlocale|locale failed|cannot change locale' "$logs/demo-first-screen.txt" || true)
if [ "$warnings" -ne 0 ]; then
  echo "the demo's first 15 lines carry $warnings warning line(s):"
  grep -iE 'warning|setlocale|locale failed|cannot change locale' "$logs/demo-first-screen.txt"
  overall=1
else
  echo "the demo's first 15 lines carry no warning"
fi
run_inside test ./scripts/test.sh || overall=1

{
  echo "release: $release ($(cat "$root/etc/debian_version")), commit $commit"
  printf '%s\n' "${results[@]}"
  echo "first-screen warnings: $warnings"
  for tool in wine i686-w64-mingw32-g++-posix i686-w64-mingw32-ld clang-tidy; do
    echo "$tool: $(chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin "$tool" --version 2>/dev/null | head -n 1)"
  done
  if [ -f "$root/root/Velisto/build/mingw/Velisto.dll" ]; then
    echo "build/mingw/Velisto.dll: $(sha256sum <"$root/root/Velisto/build/mingw/Velisto.dll" | cut -d' ' -f1)"
  fi
  if [ -f "$root/root/Velisto/dist/SHA256SUMS" ]; then
    echo "dist/SHA256SUMS:"
    cat "$root/root/Velisto/dist/SHA256SUMS"
  fi
} | tee "$logs/summary.txt"
exit $overall
