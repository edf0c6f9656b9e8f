#!/usr/bin/env python3
"""Makes the release archive from a build tree, the same bytes every time:
<dist>/Velisto-<version>.zip (Velisto.dll, readme_ja.txt, readme.txt, LICENSE.txt,
stored uncompressed, with fixed entry times and attributes), a copy of the
DLL and its map file (which resolves a crash address) beside it, and
SHA256SUMS listing all three.

The entry times are SOURCE_DATE_EPOCH, or else the time of the commit the tree
was built from, in UTC whatever the machine's time zone. Without either (no
git, or a git that refuses the checkout) it makes nothing and says why: a
release must come out of its commit.

Usage: package.py <repo> <build dir> <dist dir>
"""
import hashlib
import os
import re
import subprocess
import sys
import time
import zipfile


def source_epoch(repo):
    """SOURCE_DATE_EPOCH, or the commit's time; a SystemExit that says why when neither can be had."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "")
    if given:
        if not given.isdigit():
            sys.exit(f"package.py: SOURCE_DATE_EPOCH is {given!r}, not a number of seconds")
        return int(given)
    try:
        commit = subprocess.run(["git", "-C", repo, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    except OSError as error:
        sys.exit(f"package.py: no SOURCE_DATE_EPOCH, and git cannot run ({error}): the zip's entry times"
                 " come from the commit")
    if commit.returncode != 0 or not commit.stdout.strip().isdigit():
        sys.exit(f"package.py: no SOURCE_DATE_EPOCH, and git gives no commit time for {repo}: "
                 f"{commit.stderr.strip() or 'no commit'}")
    return int(commit.stdout)


def version(build):
    with open(os.path.join(build, "generated", "velisto_version.h")) as header:
        return re.search(r'#define VELISTO_VERSION_TEXT "([^"]+)"', header.read()).group(1)


def main():
    repo, build, release = sys.argv[1], sys.argv[2], sys.argv[3]
    stamp = time.gmtime(source_epoch(repo))[:6]
    entries = [("Velisto.dll", os.path.join(build, "Velisto.dll")),
               ("readme_ja.txt", os.path.join(build, "release-stage", "readme_ja.txt")),
               ("readme.txt", os.path.join(build, "release-stage", "readme.txt")),
               ("LICENSE.txt", os.path.join(build, "release-stage", "LICENSE.txt"))]
    os.makedirs(release, exist_ok=True)
    archive = f"Velisto-{version(build)}.zip"
    with zipfile.ZipFile(os.path.join(release, archive), "w", zipfile.ZIP_STORED) as zip_file:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 0  # made on "MS-DOS": no Unix owner or mode bits
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE, as Windows' own zip folders write
            with open(path, "rb") as data:
                zip_file.writestr(info, data.read())
    for name in ("Velisto.dll", "Velisto.map"):
        with open(os.path.join(build, name), "rb") as source, open(os.path.join(release, name), "wb") as copy:
            copy.write(source.read())
    sums = []
    for name in (archive, "Velisto.dll", "Velisto.map"):
        with open(os.path.join(release, name), "rb") as data:
            sums.append(f"{hashlib.sha256(data.read()).hexdigest()}  {name}\n")
    with open(os.path.join(release, "SHA256SUMS"), "w", newline="\n") as listing:
        listing.writelines(sums)
    print(os.path.join(release, archive))
    print("".join(sums), end="")


if __name__ == "__main__":
    main()
