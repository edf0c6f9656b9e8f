"""Copies the check makes, and the one module of it the project's scripts may
import (its README says so): the tree as git lists it, and a Wine prefix."""
import errno
import os
import re
import shutil
import subprocess

# Wine rewrites these in place: a linked user.reg took a key written in the copy.
REWRITTEN = (".reg", ".ini")
# The server writing the registry: it replaces a .reg file whole, by renaming
# this file over it once written, so the .reg files are whole whenever they are
# read, and this one is gone by the time it would be copied.
BEING_WRITTEN = re.compile(r"^reg[0-9a-f]+\.tmp$")
# A hard link refused across file systems (a tmpfs /tmp, as Debian 13 has), or
# by the file system; any other error is one.
NO_LINK = (errno.EXDEV, errno.EPERM, errno.EMLINK, errno.EOPNOTSUPP)


def copy_tree(repo, tree):
    """The files git lists in repo (tracked, and untracked but not ignored), copied to tree."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=repo,
                            check=True, capture_output=True).stdout.decode().split("\0")
    shutil.rmtree(tree, ignore_errors=True)
    for name in filter(None, listed):
        if not os.path.isfile(os.path.join(repo, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
        shutil.copy2(os.path.join(repo, name), os.path.join(tree, name))


class Unplaced(Exception):
    """A file of a prefix that could not be placed: its OSError, which stops the copy as it is."""


def copy_prefix(source, target):
    """A copy of a prefix: symbolic links kept (the drive letters), a registry
    file the server is still writing left out, each file hard-linked where the
    file system allows it but one Wine rewrites in place. True when one was linked."""
    linked = []

    def linked_or_copied(file, copy):
        try:
            if not file.endswith(REWRITTEN):
                try:
                    os.link(file, copy)
                    linked.append(copy)
                    return copy
                except OSError as error:
                    if error.errno not in NO_LINK:
                        raise
            return shutil.copy2(file, copy)
        except OSError as error:
            raise Unplaced(error) from None

    try:
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True, copy_function=linked_or_copied,
                        ignore=lambda folder, names: [name for name in names if BEING_WRITTEN.match(name)])
    except Unplaced as unplaced:
        raise unplaced.args[0] from None
    return bool(linked)


def copy_prefixes(main, work, count):
    """count copies of the main prefix in work, (their paths, how they were made):
    the others from the first, which costs one prefix of space where the work
    folder cannot link to the main one."""
    prefixes = [os.path.join(work, f"prefix-{index}") for index in range(count)]
    to_main = copy_prefix(main, prefixes[0])
    to_the_first = [copy_prefix(prefixes[0], prefix) for prefix in prefixes[1:]]
    if to_main:
        return prefixes, f"hard links to {main}"
    if all(to_the_first):
        return prefixes, f"one copy of {main} (no hard links from {work} to it), the others hard links to that copy"
    return prefixes, f"copies of {main} (no hard links in {work})"
