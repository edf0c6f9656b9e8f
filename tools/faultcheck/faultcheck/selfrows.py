"""The check's own plausible bugs (tests/self-faults.tsv), judged as the
plug-in's rows are, with pytest and bats as the suite: a row is caught when
the test it names fails on it, alone, and passes on the unchanged copy (the
README's "The check's own tests")."""
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

from . import faults, table
from .copies import copy_tree
from .stages import StageFailed
from .parallel import pool, side_by_side
from .judge import Expectation, Outcome, Verdict

# Set in every run of a row's test: a row that made the check judge its rows
# again from inside its own tests would never end.
INSIDE = "FAULTCHECK_SELF_ROWS"
# As the test command runs the tool's tests: text opened without saying UTF-8
# fails on the first byte that is not ASCII. No bytecode is written: a row and
# its restored file can have the same size and time, and a cached one would
# stand for the other.
ENVIRONMENT = {"LC_ALL": "C", "LANG": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0",
               "PYTHONDONTWRITEBYTECODE": "1", INSIDE: "1"}
# The table, beside the tool's tests.
TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "self-faults.tsv")
# A named test that outlives this is a hang (pytest-timeout and BATS_TEST_TIMEOUT name one sooner).
LIMIT_SECONDS = 600
BATS_SPECIALS = re.compile(r"([][\\.^$*+?(){}|])")
# The process groups of the row tests running now: each runs in a session of
# its own, which no group of the caller's reaches.
RUNNING = set()


def end_running_tests(signum, _frame):
    """Asked to end (the test command ends what runs beside a step that
    failed): the row tests running now end too, then the check at once."""
    for group in list(RUNNING):
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os._exit(128 + signum)


def read_rows(path):
    """(Fault, the rule it breaks) for each row; the Fault's record is the test that catches it."""
    rows = []
    for number, where, fields in table.table_lines(path):
        if len(fields) != 5 or not all(fields[index].strip() for index in (0, 1, 3, 4)):
            raise table.TableError(f"{where}: expected file, text, replacement, the rule it breaks, "
                                   "the test that catches it")
        fault = faults.Fault(number=len(rows) + 1, file=fields[0], text=table.unescape(fields[1]),
                              replacement=table.unescape(fields[2]), line=number, record=fields[4])
        rows.append((fault, fields[3]))
    return rows


def test_command(test, bats_file):
    """The command that runs the named test alone: a pytest node id, or "<bats file's name>: <test's name>"."""
    prefix = os.path.basename(bats_file) + ": "
    if test.startswith(prefix):
        return ["bats", "-f", "^" + BATS_SPECIALS.sub(r"\\\1", test[len(prefix):]) + "$", bats_file]
    return [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-x", test]


def outcome(test, bats_file, returncode, output):
    """What one run of a named test says: "passed", "failed", or "no such test"."""
    if test.startswith(os.path.basename(bats_file) + ": "):
        if returncode == 0 and re.search(r"^1\.\.0$", output, re.M):
            return "no such test"
        return "passed" if returncode == 0 else "failed"
    # pytest: 1, a test failed; 2, its file failed to load; 4, no such node; 5, nothing collected.
    return {0: "passed", 1: "failed", 2: "failed"}.get(returncode, "no such test")


def verdict(fault, sound, faulted):
    """The row's Verdict from its test's outcome on the unchanged copy and on the row:
    a row of the check's own expects to be caught."""
    test = fault.record
    if sound != "passed":
        return Verdict(Outcome.INCONCLUSIVE, test, f"{test} names no test that exists" if sound == "no such test"
                       else f"{test} fails on the unchanged tree", expectation=Expectation.CAUGHT)
    # A test that exists unchanged and cannot even be collected on the row (its
    # file failed to load: pytest then says "not found") fails on it too.
    if faulted != "passed":
        return Verdict(Outcome.HANG if faulted == "hang" else Outcome.CAUGHT, test, expectation=Expectation.CAUGHT)
    return Verdict(Outcome.SURVIVED, test, f"{test} passes with the row applied", expectation=Expectation.CAUGHT)


class Copy:
    """A copy of the tree as git lists it, a repository of its own with one
    commit (the tests read the tree's git), with links to what the checkout's
    tests run with: its builds, its Wine prefix, its npm packages."""

    def __init__(self, project, path):
        self.path, self.bats_file = path, os.path.join(path, project.scripts_tests)
        copy_tree(project.repo, path)
        for relative in project.linked:
            os.makedirs(os.path.dirname(os.path.join(path, relative)), exist_ok=True)
            os.symlink(os.path.join(os.path.abspath(project.repo), relative), os.path.join(path, relative))
        git = ["git", "-c", "user.name=self-rows", "-c", "user.email=self-rows@example.invalid"]
        subprocess.run(git + ["init", "-q"], cwd=path, check=True)
        with open(os.path.join(path, ".git", "info", "exclude"), "a", encoding="utf-8") as exclude:
            exclude.writelines(f"/{relative}\n" for relative in project.linked)
        subprocess.run(git + ["add", "-A"], cwd=path, check=True)
        subprocess.run(git + ["commit", "-qm", "the tree the rows are applied to"], cwd=path, check=True)

    def run(self, test):
        """The named test alone, in a process group that goes whole when it ends:
        "passed", "failed", "no such test", or "hang" past the limit."""
        process = subprocess.Popen(test_command(test, self.bats_file), cwd=self.path, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   start_new_session=True, env={**os.environ, **ENVIRONMENT})
        RUNNING.add(process.pid)
        try:
            output, _ = process.communicate(timeout=LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            output = None
        try:
            os.killpg(process.pid, signal.SIGKILL)   # what the test left running, or all of it past the limit
        except ProcessLookupError:
            pass
        RUNNING.discard(process.pid)
        if output is None:
            process.communicate()
            return "hang"
        return outcome(test, self.bats_file, process.returncode, output)

    def run_faulted(self, fault):
        """The named test's outcome with the row applied to this copy, the file
        restored after; or the Verdict of a row that does not apply."""
        source = Path(self.path, fault.file)
        original = source.read_text(encoding="utf-8")
        faulted, why = fault.apply(original)
        if faulted is None:
            return Verdict(Outcome.DOES_NOT_APPLY, fault.record, why, expectation=Expectation.CAUGHT)
        try:
            source.write_text(faulted, encoding="utf-8")
            return self.run(fault.record)
        finally:
            source.write_text(original, encoding="utf-8")


def judge_rows(project, work, slots, say):
    """Every row of the self table, side by side on `slots` copies: (Fault, rule, Verdict) for each, in table order."""
    if os.environ.get(INSIDE):
        raise StageFailed("the self rows", "they were asked for inside a row's own tests",
                          "a row made the check judge its rows again; nothing to do here")
    began = time.monotonic()
    try:
        rows = read_rows(TABLE)
    except table.TableError as error:
        raise StageFailed("the self rows", str(error), "mend that line of the table") from None
    tests = sorted({fault.record for fault, _ in rows})
    slots = max(1, min(slots, len(rows)))
    copies = side_by_side(lambda index: Copy(project, os.path.join(work, f"self-{index}")), range(slots))
    earlier = signal.signal(signal.SIGTERM, end_running_tests)
    try:
        return judged_on_copies(project, rows, tests, copies, say, began)
    finally:
        signal.signal(signal.SIGTERM, earlier)


def judged_on_copies(project, rows, tests, copies, say, began):
    """The rows and their tests unchanged, side by side on the copies; what is said of them."""
    slots, free, seconds = len(copies), list(copies), {}

    def on_a_copy(work_on, item):
        copy, started = free.pop(), time.monotonic()
        try:
            return work_on(copy, item)
        finally:
            seconds[id(item)] = time.monotonic() - started
            free.append(copy)

    # The tests unchanged and the rows, all side by side: a verdict needs both.
    with pool(slots) as runs:
        sound = {test: runs.submit(on_a_copy, Copy.run, test) for test in tests}
        faulted = [runs.submit(on_a_copy, Copy.run_faulted, fault) for fault, _ in rows]
        verdicts = [ran.result() if isinstance(ran.result(), Verdict) else
                    verdict(fault, sound[fault.record].result(), ran.result()) for (fault, _), ran in zip(rows, faulted)]
    problems = [(fault, rule, found) for (fault, rule), found in zip(rows, verdicts) if found.problem]
    for fault, rule, found in problems:
        say(f"{os.path.relpath(TABLE, project.repo)}:{fault.line}: {found.counted} [{rule}]: {found.note}\n"
            f"  {fault.file}: {fault.text!r} -> {fault.replacement!r}")
    slowest = max(rows, key=lambda row: seconds[id(row[0])])[0]
    say(f"self rows: {len(rows)} judged, {len(rows) - len(problems)} caught, {len(problems)} problems; "
        f"{len(tests)} tests, {time.monotonic() - began:.0f} s, {slots} side by side; the slowest, line "
        f"{slowest.line}, {seconds[id(slowest)]:.0f} s")
    return [(fault, rule, found) for (fault, rule), found in zip(rows, verdicts)]
