"""The Wine prefixes of the runs side by side: each a copy of the main one,
with a server and a desktop of its own, and ended whole."""
import os
import queue
import re
import signal
import subprocess
import time

from .copies import copy_prefixes
from .parallel import side_by_side

# Wine's own commands start with no output of ours to inherit and hold open.
DETACHED = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# Past this, a killed process that is still there is left to the system (it
# ends when it next runs); a hang detector, not a speed.
ENDING_SECONDS = 120
QUIET_LOOKS = 3
# What Wine runs as: its loader (wine, wine64, and their preloaders) and its
# server, or the shell script /usr/bin/wine is on Debian before it execs the
# loader ("/bin/sh -e /usr/bin/wine ...").
WINE_PROGRAM = re.compile(r"^(wine(64)?(-preloader)?|wineserver(32|64)?)$")


def is_wine(pid):
    """Whether a process runs one of Wine's programs, by the file it runs or by
    the first words of its command line."""
    with open(f"/proc/{pid}/cmdline", "rb") as line:
        words = line.read().split(b"\0")[:3]
    names = [os.readlink(f"/proc/{pid}/exe")] + [os.fsdecode(word) for word in words]
    return any(WINE_PROGRAM.match(os.path.basename(name)) for name in names)


def same_root(pid):
    """Whether a process sees the file system from the same root as this one:
    a checkout at the same path in a chroot (two bare Debians tried at once)
    names its prefix with the same words, and is another prefix."""
    seen, ours = os.stat(f"/proc/{pid}/root"), os.stat("/")
    return (seen.st_dev, seen.st_ino) == (ours.st_dev, ours.st_ino)


def processes_of(prefix):
    """Every Wine program whose environment names the prefix as WINEPREFIX (Wine
    passes it on to all it starts), seen from this process's root; the scripts
    that run the check name it too, and are not Wine's."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            if not is_wine(name) or not same_root(name):
                continue
            with open(f"/proc/{name}/environ", "rb") as environment:
                if wanted in environment.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            continue    # ended meanwhile, or another user's
    return found


def quiet(prefix):
    """Whether a prefix has no process, in each of a few looks 0.1 s apart:
    one that was being started (between its fork and its exec) is in none
    of them, and shows in a later one."""
    for look in range(QUIET_LOOKS):
        if look:
            time.sleep(0.1)
        if processes_of(prefix):
            return False
    return True


def end_prefix(wine, prefix):
    """Ends a prefix whole, and returns once it has: its server asked to end
    every process of it, and waited for (it writes the registry as it ends);
    then any process the server no longer knew, killed. One whose server went
    first starts a server of its own: so again, until a round finds nothing."""
    environment = wine.environment_for(prefix)
    deadline = time.monotonic() + ENDING_SECONDS
    # A prefix with no process has none being started either: its server
    # alone is asked to end, and nothing needs a second look.
    if not processes_of(prefix):
        subprocess.run(wine.command("wineserver", "-k"), env=environment, **DETACHED)
        return
    while True:
        subprocess.run(wine.command("wineserver", "-k"), env=environment, **DETACHED)
        subprocess.run(wine.command("wineserver", "-w"), env=environment, **DETACHED)
        if quiet(prefix) or time.monotonic() > deadline:
            return
        while (left := processes_of(prefix)) and time.monotonic() < deadline:
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass    # ended meanwhile
            time.sleep(0.1)


class Prefixes:
    """Copies of the main prefix, one a run, each with a server and a desktop of
    its own: runs in one prefix queue on its server and take each other's
    keyboard focus. The main prefix is copied once it is ended whole: its
    server writes the registry while it runs."""

    def __init__(self, main, work, count, say, wine):
        self.free, self.wine, self.made = queue.Queue(), wine, []
        end_prefix(wine, main)
        self.made, how = copy_prefixes(main, work, count)
        say(f"  Wine prefixes: {how}")
        try:
            for prefix in self.made:
                subprocess.run(wine.command("wineserver", "-p"), env=wine.environment_for(prefix), **DETACHED)
            starts = [subprocess.Popen(wine.command("wine", "wineboot"), env=wine.environment_for(prefix),
                                       **DETACHED) for prefix in self.made]
            for start, prefix in zip(starts, self.made):
                start.wait()
                self.free.put(prefix)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        """Every prefix ended whole, side by side (one after another, the servers took half a second each)."""
        side_by_side(lambda prefix: end_prefix(self.wine, prefix), self.made)


