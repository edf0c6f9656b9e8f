"""A stage the check cannot run ends it with one line: the stage, what failed
and what to do. Never a traceback: an error nobody foresaw is kept in the work
folder's traceback.txt, and the line says so."""
import errno
import os
import shutil
import subprocess
import traceback
from contextlib import contextmanager
from pathlib import Path

# What the check runs, and the package that brings each (scripts/setup.sh installs them).
TOOLS = {"wine": "wine", "wineserver": "wine", "cmake": "cmake", "git": "git", "setpriv": "util-linux"}
NO_SPACE = (errno.ENOSPC, errno.EDQUOT)


class StageFailed(Exception):
    def __init__(self, stage, what, todo):
        super().__init__(f"fault check: {stage}: {what}; {todo}")
        self.stage, self.what, self.todo = stage, what, todo


def explained(stage, error, work):
    """The StageFailed that says what an exception of a stage means."""
    if isinstance(error, StageFailed):
        return error
    if isinstance(error, OSError) and error.errno in NO_SPACE:
        where = error.filename or work
        return StageFailed(stage, f"no space left on the disk of {where}",
                           "free some space there, or give --work a folder on a disk with room")
    if isinstance(error, FileNotFoundError) and error.filename in TOOLS:
        return missing_tool(stage, error.filename)
    if isinstance(error, OSError):
        return StageFailed(stage, f"{error.strerror or error} ({error.filename or 'no file named'})",
                           "check that the path exists and that this user may read and write it")
    if isinstance(error, subprocess.CalledProcessError):
        command = " ".join(str(part) for part in error.cmd)
        return StageFailed(stage, f"'{command}' exited with status {error.returncode}",
                           "run it by hand to see why")
    kept = os.path.join(work, "traceback.txt")
    try:
        os.makedirs(work, exist_ok=True)
        Path(kept).write_text("".join(traceback.format_exception(error)), encoding="utf-8")
    except OSError:
        kept = "nowhere (the work folder cannot be written)"
    return StageFailed(stage, f"unexpected {type(error).__name__}: {error}",
                       f"this is a fault of the check itself; its traceback is in {kept}")


@contextmanager
def stage(name, work):
    """Runs a stage; any exception leaves it as the StageFailed that explains it."""
    try:
        yield
    except Exception as error:  # noqa: BLE001  (every failure becomes one line)
        raise explained(name, error, work) from None


def missing_tool(stage_name, tool):
    return StageFailed(stage_name, f"{tool} is not installed (no '{tool}' on PATH)",
                       f"run scripts/setup.sh, which installs the package {TOOLS[tool]}")


def check_tools(extra):
    """The tools every check runs, and the extra ones this user's runs need."""
    for tool in ["wine", "wineserver", "cmake", "git", *extra]:
        if not shutil.which(tool):
            raise missing_tool("tools", tool)


def check_build(needed):
    """Each of the files the check runs with must be there: (path, what makes it)."""
    for path, made_by in needed:
        if not os.path.exists(path):
            raise StageFailed("the build", f"{path} is missing",
                              f"{made_by} first (scripts/test.sh or scripts/faults.sh does)")
