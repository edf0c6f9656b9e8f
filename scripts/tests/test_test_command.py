"""The test command's promises, with the real test.sh and wine-env.sh in a
sandbox where every step and every run it starts beside another is a
stand-in that can fail as the real one fails (a status, and many lines of what
it said):
- each one's failure fails the command, names it, shows what it said whole,
  and no later step starts; the table's last step is the one it failed in;
- when all pass, every step runs in its order, and a passing step says only
  what the command shows of it (its last line, or its summary);
- with arguments, ctest gets them and the command ends after ctest, with
  neither the artifact's suite nor any later step.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest
import pytest_timeout  # noqa: F401  (Debian's python3-pytest-timeout)

pytestmark = pytest.mark.timeout(300, method="thread")

REPO = pathlib.Path(__file__).resolve().parents[2]
LINES = 40

# The command's steps, in their order, as its table names them.
STEPS = ["set-up: the tools this machine lacks", "build: preset mingw", "static checks", "tests under Wine",
         "fault check", "release archive", "reproduce", "the tools' own tests"]

# Each stand-in: the step it starts in, and the step whose table line it
# fails under. A run started beside is waited for in a later step: Wine's
# start (after the set-up) in the tests', the artifact's suite after the fault
# check, which it runs beside.
STAND_INS = {
    "setup": (0, 0), "cmake": (1, 1), "check": (2, 2), "wine": (0, 3), "ctest": (3, 3),
    "faultcheck": (4, 4), "artifact": (3, 4), "release": (5, 5), "reproduce": (6, 6),
    "selfrows": (7, 7), "bats": (7, 7), "pytest-check": (7, 7), "pytest-scripts": (7, 7),
}
# A tool inside a step whose own log the step keeps apart: the step shows its
# last lines and names the log (a build's, Wine's start); every other shows
# all it said.
LAST_LINES = {"cmake": (30, "work/logs/mingw.log"), "wine": (20, "work/logs/wine-start.log")}
# What the command says of a failure started beside another, naming it.
BESIDE_NAMES = {"wine": "Wine's start failed (above)",
                "artifact": "the suite from the test programs' artifact failed (above)",
                "faultcheck": "the fault check failed (above",
                "selfrows": "the check's own rows failed (above)",
                "bats": "the scripts' promises (bats) failed (above)",
                "pytest-check": "the fault check's tests (pytest) failed (above)",
                "pytest-scripts": "the scripts' and the workflows' tests (pytest) failed (above)"}

# Says LINES lines, then fails when $FAIL names it; records each call.
BODY = """echo "{name} $*" >>"$RECORD"
i=1
while [ "$i" -le {lines} ]; do echo "{name} says line $i"; i=$((i + 1)); done
{extra}
if [ "$FAIL" = {name} ]; then echo "{name} fails here" >&2; echo "{name}-ended" >>"$RECORD"; exit 3; fi
echo "{name} passed"
echo "{name}-ended" >>"$RECORD"
"""


def stand_in(path, name, extra="", lines=LINES):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + BODY.format(name=name, lines=lines, extra=extra), encoding="utf-8")
    path.chmod(0o755)


@pytest.fixture
def sandbox(tmp_path):
    top = tmp_path / "sandbox"
    (top / "scripts").mkdir(parents=True)
    for name in ("test.sh", "wine-env.sh", "wine.env"):
        shutil.copy2(REPO / "scripts" / name, top / "scripts" / name)
    for script, name in (("setup.sh", "setup"), ("release.sh", "release"), ("reproduce.sh", "reproduce")):
        stand_in(top / "scripts" / script, name)
    # The static checks leave a process of their own running where $LEAVE says so, in a session of its own,
    # as Wine's server and desktop are: no process group of the command's holds it.
    stand_in(top / "scripts" / "check.sh", "check",
             '[ -n "$LEAVE" ] && { setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! >"$LEAVE"; }')
    # The built DLL the command takes the digest of, and a prefix already made.
    (top / "build" / "mingw").mkdir(parents=True)
    (top / "build" / "mingw" / "Velisto.dll").write_bytes(b"MZ")
    (top / "work" / "wineprefix").mkdir(parents=True)
    (top / "work" / "wineprefix" / ".velisto-ready-2").touch()
    bin_folder = tmp_path / "bin"
    stand_in(bin_folder / "cmake", "cmake")
    stand_in(bin_folder / "ctest", "ctest", 'echo "100% tests passed, 0 tests failed out of 1"')
    stand_in(bin_folder / "bats", "bats", 'echo "ok 1 a promise"')
    # Wine's start ends only once the static checks have, and the artifact's
    # suite only once the fault check has; then only when the command is
    # blocked in a wait with no other child, so can only be waiting for it, or
    # when another stand-in has started since (each at most 120 s): what must
    # wait for them starts before they end unless the command waits, however
    # slow the machine. A command between two of its own steps runs, or waits
    # for another child: neither ends them.
    waits_for = ('main=${{VELISTO_TEST_COMMAND%%.*}}; i=0; while [ "$i" -lt 2400 ]; do '
                 'if grep -qx {0}-ended "$RECORD"; then '
                 'sed -n "/^{0}-ended\\$/,\\$p" "$RECORD" | grep -qvx -e {0}-ended -e {1} -e {1}-ended && break; n=0; '
                 'for s in /proc/[0-9]*/stat; do read -r _ _ _ parent _ 2>/dev/null <"$s" && '
                 '[ "$parent" = "$main" ] && n=$((n + 1)); done; '
                 '[ "$n" -le 1 ] && [ "$(cat /proc/$main/wchan 2>/dev/null)" = do_wait ] && break; fi; '
                 'sleep 0.05; i=$((i + 1)); done')
    stand_in(bin_folder / "wine", "wine", waits_for.format("check", "wine"))
    stand_in(top / "scripts" / "artifact.sh", "artifact", waits_for.format("faultcheck", "artifact"))
    (bin_folder / "wineserver").write_text("#!/bin/sh\nexit 0\n", encoding="utf-8")
    (bin_folder / "wineserver").chmod(0o755)
    # The fault check, and its own rows (--self), by the file test.sh runs.
    check = top / "tools" / "faultcheck" / "fault_check.py"
    check.parent.mkdir(parents=True)
    check.write_text(f"""import os, sys
name = "selfrows" if "--self" in sys.argv else "faultcheck"
with open(os.environ["RECORD"], "a") as record:
    record.write(name + "\\n")
for i in range(1, {LINES} + 1):
    print(name, "says line", i)
with open(os.environ["RECORD"], "a") as record:
    record.write(name + "-ended\\n")
if os.environ.get("FAIL") == name:
    sys.exit(name + " fails here")
print(name, "passed")
""", encoding="utf-8")
    # python3: pytest is a stand-in for each of its two runs, by the folder it
    # is given; anything else the real Python with Debian's packages.
    for run in ("check", "scripts"):
        stand_in(bin_folder / f"pytest-{run}", f"pytest-{run}")
    python = shutil.which("python3", path="/usr/bin") or sys.executable
    (bin_folder / "python3").write_text(f"""#!/bin/sh
if [ "$1 $2" = "-m pytest" ]; then
  for last; do :; done
  case "$last" in
    */tools/faultcheck/tests) exec "{bin_folder / 'pytest-check'}" "$@" ;;
    */scripts/tests) exec "{bin_folder / 'pytest-scripts'}" "$@" ;;
  esac
  exit 99
fi
exec "{python}" "$@"
""", encoding="utf-8")
    (bin_folder / "python3").chmod(0o755)
    return top


def run_command(sandbox, fail="", arguments=(), leave=""):
    record = sandbox.parent / "record"
    record.write_text("")
    env = {**os.environ, "PATH": f"{sandbox.parent / 'bin'}:{os.environ['PATH']}", "FAIL": fail,
           "RECORD": str(record), "LEAVE": leave}
    # One stream, as a user's terminal shows them: the table comes last.
    done = subprocess.run([str(sandbox / "scripts" / "test.sh"), *arguments], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL, timeout=240)
    ran = [line.split()[0] for line in record.read_text().splitlines()]
    return done, done.stdout, [name for name in ran if not name.endswith("-ended")], ran


def table_lines(said):
    """The table's step lines, and its verdict line."""
    table = said[said.index("\nstep "):].splitlines()[2:]
    return [line.rsplit(None, 1)[0] for line in table[:-1]], table[-1]


@pytest.mark.parametrize("failing", sorted(STAND_INS))
def test_a_failing_step_or_run_beside_fails_the_command_names_it_and_shows_its_output_whole(sandbox, failing):
    done, said, ran, _ = run_command(sandbox, failing)
    assert done.returncode != 0, said
    # All it said, every line of it (or its last lines, and where the rest is).
    shown, log = LAST_LINES.get(failing, (LINES, None))
    for line in [f"{failing} says line {i}" for i in range(LINES - shown + 2, LINES + 1)] + [f"{failing} fails here"]:
        assert line in said, f"{line!r} is not shown:\n{said}"
    assert log is None or str(sandbox / log) in said
    if failing in BESIDE_NAMES:
        assert BESIDE_NAMES[failing] in said, said
    steps, verdict = table_lines(said)
    at = STAND_INS[failing][1]
    assert steps[-1].startswith(STEPS[at]) and len(steps) == at + 1, steps
    assert verdict.startswith("the test command FAILED"), verdict
    # Nothing of a later step started.
    later = {name for name, (starts, _) in STAND_INS.items() if starts > at}
    assert not later & set(ran), ran
    assert f"==> [{at + 2}]" not in said


def test_when_every_step_passes_each_runs_in_order_and_says_only_its_summary(sandbox):
    done, said, ran, events = run_command(sandbox)
    assert done.returncode == 0, said
    steps, verdict = table_lines(said)
    assert [step[:len(expected)] for step, expected in zip(steps, STEPS)] == STEPS and len(steps) == len(STEPS)
    assert verdict.startswith("the test command passed")
    assert set(ran) == set(STAND_INS)
    order = [ran.index(name) for name in ("setup", "cmake", "check", "ctest", "faultcheck", "release", "reproduce")]
    assert order == sorted(order)
    # What each waits for before it starts: the step before it, Wine's start
    # before anything runs under Wine, the artifact's suite before the release.
    waits = [("setup", "cmake"), ("cmake", "check"), ("check", "ctest"), ("wine", "ctest"), ("wine", "artifact"),
             ("ctest", "faultcheck"), ("faultcheck", "release"), ("artifact", "release"), ("release", "reproduce"),
             ("reproduce", "selfrows"), ("reproduce", "bats"), ("reproduce", "pytest-check"),
             ("reproduce", "pytest-scripts")]
    for first, then in waits:
        assert events.index(f"{first}-ended") < events.index(then), (first, then, events)
    # A passing step shows its last line (or its summary) alone.
    for name in ("check", "reproduce", "artifact", "pytest-check", "pytest-scripts", "bats", "wine"):
        assert not re.search(rf"(?m)^\s*{name} says line 1$", said), name
    for name in ("check", "reproduce", "artifact", "pytest-check", "pytest-scripts", "selfrows"):
        assert f"{name} passed" in said, name
    assert "100% tests passed" in said and "1 bats tests of the scripts' promises passed" in said


def test_arguments_go_to_ctest_and_the_command_ends_after_it(sandbox):
    done, said, ran, _ = run_command(sandbox, arguments=("-R", "Settings"))
    assert done.returncode == 0, said
    steps, verdict = table_lines(said)
    assert len(steps) == 4 and steps[-1].startswith("tests under Wine") and verdict.startswith("the test command passed")
    assert set(ran) == {"setup", "cmake", "check", "wine", "ctest"}
    # Not even started: its log is made as it starts, before the stand-in runs a line.
    assert not (sandbox / "work" / "logs" / "artifact-step.log").exists()
    record = (sandbox.parent / "record").read_text().splitlines()
    assert [line for line in record if line.startswith("ctest ")] == [f"ctest --preset mingw -j {len(os.sched_getaffinity(0))} -R "
                                                                      "Settings"]


def test_a_process_a_step_left_running_fails_the_command_named_and_is_ended(sandbox):
    left = sandbox.parent / "left-pid"
    done, said, _, _ = run_command(sandbox, leave=str(left))
    pid = int(left.read_text())
    try:
        assert done.returncode == 1, said
        assert "the test command left these running (ended now):\n" in said
        assert re.search(rf"(?m)^  *{pid} sleep 300$", said), said
        steps, verdict = table_lines(said)
        assert len(steps) == len(STEPS) and verdict.startswith("the test command FAILED")
        assert not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z"
    finally:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
