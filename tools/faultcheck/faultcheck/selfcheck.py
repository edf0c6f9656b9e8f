"""The check judges itself, as mutation tools judge their own code: mechanical
mutants of its own Python, made with the standard library's ast, each run
against its own tests (pytest first, then the fixture and bats for what those
left alive), side by side. Each mutant must be caught by a named test, or be
listed with the reason why no test can tell in tests/self-mutants.tsv.

The operators, in the families of the C++ mutants:
  eq_to_ne ne_to_eq lt_to_le lt_to_ge le_to_lt le_to_gt gt_to_ge gt_to_le
  ge_to_gt ge_to_lt in_to_not_in not_in_to_in is_to_is_not is_not_to_is
                        comparisons and their boundaries
  and_to_or or_to_and   boolean operators
  remove_negation       `not x` becomes x
  add_to_sub sub_to_add mul_to_div div_to_mul   arithmetic, also in +=, -=
  INLINE_CONSTS         an integer constant N becomes N+1 (1 becomes 0)
  TRUE_TO_FALSE FALSE_TO_TRUE                   a boolean constant
  NULL_RETURNS          a returned value becomes None
  remove_call           a call made for its effect is removed
  REMOVE_CONDITIONALS_IF REMOVE_CONDITIONALS_ELSE   an if's condition made true or false
and those of Python's mutation tools (mutmut, cosmic-ray):
  string_changed        a string literal s becomes "XX" + s + "XX"
  number_minus_one      an integer constant N becomes N-1 (beside INLINE_CONSTS' N+1)
  element_removed       one element of a list, tuple, set or dict display removed
  keyword_removed       one keyword argument of a call removed
  slice_bound_removed   a slice's lower or upper bound removed
  exception_replaced    an except clause's types replaced by none (it catches nothing)
  break_to_continue continue_to_break
  default_changed       a parameter's default value becomes None

Nothing inside a docstring or an f-string is mutated.

Beside them, tests/self-faults.tsv: the check's own plausible bugs, as the
fault table is for the plug-in (a wrong key, an off-by-one, an option dropped
from a command, a condition inverted), one a line, in its modules, in this
module (which cannot judge itself) and in the scripts the test command runs.
Each names the rule it breaks and the test that catches it, and must be caught
like a mutant.

Usage: fault_check.py <repo> --self [--modules a,b] [--slots N] [--work DIR]
"""
import ast
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from . import table
from .failures import StageFailed

# The tool's folder: its package, and its tests beside it.
TOOL = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPARISONS = {
    ast.Eq: [("eq_to_ne", ast.NotEq)], ast.NotEq: [("ne_to_eq", ast.Eq)],
    ast.Lt: [("lt_to_le", ast.LtE), ("lt_to_ge", ast.GtE)], ast.LtE: [("le_to_lt", ast.Lt), ("le_to_gt", ast.Gt)],
    ast.Gt: [("gt_to_ge", ast.GtE), ("gt_to_le", ast.LtE)], ast.GtE: [("ge_to_gt", ast.Gt), ("ge_to_lt", ast.Lt)],
    ast.In: [("in_to_not_in", ast.NotIn)], ast.NotIn: [("not_in_to_in", ast.In)],
    ast.Is: [("is_to_is_not", ast.IsNot)], ast.IsNot: [("is_not_to_is", ast.Is)],
}
ARITHMETIC = {ast.Add: ("add_to_sub", ast.Sub), ast.Sub: ("sub_to_add", ast.Add),
              ast.Mult: ("mul_to_div", ast.Div), ast.Div: ("div_to_mul", ast.Mult),
              ast.FloorDiv: ("div_to_mul", ast.Mult)}
BOOLEAN = {ast.And: ("and_to_or", ast.Or), ast.Or: ("or_to_and", ast.And)}


@dataclass
class SelfMutant:
    file: str          # relative to the tree
    operator: str
    line: int
    start: int         # byte offsets of the replaced text in the file
    end: int
    replacement: str
    id: str = ""
    rule: str = ""     # a table row's: the rule or promise it breaks, and the test that catches it
    record: str = ""

    def apply(self, original):
        data = original.encode("utf-8")
        return (data[:self.start] + self.replacement.encode("utf-8") + data[self.end:]).decode("utf-8")


def line_offsets(data):
    offsets, position = [0], 0
    for line in data.split(b"\n"):
        position += len(line) + 1
        offsets.append(position)
    return offsets


def skipped_nodes(tree):
    """The nodes inside docstrings and f-strings: never mutated."""
    skipped = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.JoinedStr):
            skipped.update(id(inner) for inner in ast.walk(node))
        if isinstance(node, (ast.Module, ast.FunctionDef, ast.ClassDef, ast.AsyncFunctionDef)) and node.body and \
                isinstance(node.body[0], ast.Expr) and isinstance(node.body[0].value, ast.Constant):
            skipped.update(id(inner) for inner in ast.walk(node.body[0]))
    return skipped


def copied(node, **changes):
    new = type(node)(**{name: getattr(node, name) for name in node._fields})
    for name, value in changes.items():
        setattr(new, name, value)
    return new


def expression(node):
    return f"({ast.unparse(node)})"


def candidates(source):
    """(operator, node, replacement text) for every mutant of one module."""
    tree = ast.parse(source)
    skipped = skipped_nodes(tree)
    found = []
    for node in ast.walk(tree):
        if id(node) in skipped:
            continue
        if isinstance(node, ast.Compare):
            for index, op in enumerate(node.ops):
                for name, other in COMPARISONS.get(type(op), []):
                    ops = list(node.ops)
                    ops[index] = other()
                    found.append((name, node, expression(copied(node, ops=ops))))
        elif isinstance(node, ast.BoolOp):
            name, other = BOOLEAN[type(node.op)]
            found.append((name, node, expression(copied(node, op=other()))))
        elif isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.Not):
            found.append(("remove_negation", node, expression(node.operand)))
        elif isinstance(node, ast.BinOp) and type(node.op) in ARITHMETIC and \
                not (isinstance(node.left, ast.Constant) and isinstance(node.left.value, str)):
            name, other = ARITHMETIC[type(node.op)]
            found.append((name, node, expression(copied(node, op=other()))))
        elif isinstance(node, ast.AugAssign) and type(node.op) in ARITHMETIC:
            name, other = ARITHMETIC[type(node.op)]
            found.append((name, node, ast.unparse(copied(node, op=other()))))
        elif isinstance(node, ast.Constant) and type(node.value) is bool:
            found.append(("TRUE_TO_FALSE" if node.value else "FALSE_TO_TRUE", node, str(not node.value)))
        elif isinstance(node, ast.Constant) and type(node.value) is int:
            found.append(("INLINE_CONSTS", node, str(0 if node.value == 1 else node.value + 1)))
        elif isinstance(node, ast.Return) and node.value is not None and \
                not (isinstance(node.value, ast.Constant) and node.value.value is None):
            found.append(("NULL_RETURNS", node, "return None"))
        elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call):
            found.append(("remove_call", node, "pass"))
        elif isinstance(node, ast.If):
            found.append(("REMOVE_CONDITIONALS_IF", node.test, "True"))
            found.append(("REMOVE_CONDITIONALS_ELSE", node.test, "False"))
        found += widened(node)
    return found


def widened(node):
    """The mutants of Python's mutation tools that one node makes."""
    found = []
    if isinstance(node, ast.Constant) and type(node.value) is str:
        found.append(("string_changed", node, repr("XX" + node.value + "XX")))
    elif isinstance(node, ast.Constant) and type(node.value) is int and node.value != 0:
        found.append(("number_minus_one", node, str(node.value - 1)))
    elif isinstance(node, (ast.List, ast.Tuple, ast.Set)) and isinstance(node.ctx if hasattr(node, "ctx") else ast.Load(),
                                                                         ast.Load):
        for index in range(len(node.elts)):
            fewer = copied(node, elts=node.elts[:index] + node.elts[index + 1:])
            found.append(("element_removed", node, "set()" if isinstance(node, ast.Set) and not fewer.elts
                          else expression(fewer)))
    elif isinstance(node, ast.Dict):
        for index in range(len(node.keys)):
            found.append(("element_removed", node, expression(copied(
                node, keys=node.keys[:index] + node.keys[index + 1:], values=node.values[:index] + node.values[index + 1:]))))
    elif isinstance(node, ast.Call):
        for index in range(len(node.keywords)):
            found.append(("keyword_removed", node, expression(copied(
                node, keywords=node.keywords[:index] + node.keywords[index + 1:]))))
    elif isinstance(node, ast.Slice):
        for bound in ("lower", "upper"):
            if getattr(node, bound) is not None:
                found.append(("slice_bound_removed", node, ast.unparse(copied(node, **{bound: None}))))
    elif isinstance(node, ast.ExceptHandler) and node.type is not None:
        found.append(("exception_replaced", node.type, "()"))
    elif isinstance(node, ast.Break):
        found.append(("break_to_continue", node, "continue"))
    elif isinstance(node, ast.Continue):
        found.append(("continue_to_break", node, "break"))
    elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
        for default in node.args.defaults + [d for d in node.args.kw_defaults if d is not None]:
            if not (isinstance(default, ast.Constant) and default.value is None):
                found.append(("default_changed", default, "None"))
    return found


def within(repo, *names):
    """A path of the tool's folder, relative to the repository it checks."""
    return os.path.join(os.path.relpath(TOOL, repo), *names)


def generate(repo, package=None):
    """Every mutant of the package's modules, with ids that survive lines
    moving: the file, the operator, the text of its line, its occurrence."""
    mutants = []
    package = package or within(repo, "faultcheck")
    for name in sorted(os.listdir(os.path.join(repo, package))):
        if not name.endswith(".py") or name == os.path.basename(__file__):
            continue
        relative = os.path.join(package, name)
        with open(os.path.join(repo, relative), encoding="utf-8") as file:
            source = file.read()
        data = source.encode("utf-8")
        offsets = line_offsets(data)
        lines = source.split("\n")
        seen = {}
        made = set()
        for operator, node, replacement in sorted(candidates(source), key=lambda c: (c[1].lineno, c[1].col_offset)):
            start = offsets[node.lineno - 1] + node.col_offset
            end = offsets[node.end_lineno - 1] + node.end_col_offset
            if data[start:end].decode("utf-8") == replacement or (start, end, replacement) in made:
                continue
            made.add((start, end, replacement))
            text = lines[node.lineno - 1].strip()
            key = (operator, text)
            seen[key] = seen.get(key, 0) + 1
            digest = hashlib.sha1(f"{text}\0{seen[key]}".encode()).hexdigest()[:10]
            mutants.append(SelfMutant(relative, operator, node.lineno, start, end, replacement,
                                      f"{name}:{operator}:{digest}"))
    return mutants


# Set for the tests a self-check runs: a self-check is never started inside one.
INSIDE = "VELISTO_INSIDE_SELF_CHECK"
# The pytest stages run in an ASCII locale, as the test command runs them: a
# file opened without saying UTF-8 then fails on its first text that is not ASCII.
ASCII_LOCALE = {"LC_ALL": "C", "LANG": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0"}
# How many tests that fail beside the others but pass alone a stage leaves out before it gives up
# (a mutant that breaks the order of threads may fail several such tests before one that holds it).
RACES = 10
# A stage's limit: this many times its time on the unmutated check, plus this many seconds.
LIMIT_FACTOR, LIMIT_SECONDS = 5, 30


def stage_limits(times):
    """Each stage's limit, from its seconds on the unmutated check."""
    return [LIMIT_FACTOR * seconds + LIMIT_SECONDS for seconds in times]


def failing_tests(output, bats):
    """pytest's failing tests, or the failing tests of the bats file named, in the order given."""
    tests = re.findall(r"^(?:FAILED|ERROR) (\S+)", output, re.M)
    tests += [f"{os.path.basename(bats)}: {name}" for name in re.findall(r"^not ok \d+ (.*)$", output, re.M)]
    return tests


def verdict_text(caught, what):
    if not caught:
        return "SURVIVED" if what == "every test passed" else what
    return what if what.startswith("hang in ") else "caught by " + what


def hung_test(output, tests):
    """The test Python's fault handler found still running (its stacks, most recent
    call first, name the test's function in its file, or the fixture that sets the
    test up), or "". tests: the tests' folder, as pytest names it."""
    frames = re.findall(r'File "[^"]*?(' + re.escape(tests + "/") + r'test_\w+\.py)", line \d+ in (\w+)', output)
    test = next((frame for frame in frames if frame[1].startswith("test_")), None)
    if test:
        return f"{test[0]}::{test[1]}"
    return f"{frames[0][0]}::{frames[0][1]} (the fixture of the test)" if frames else ""


class Slot:
    """A copy of the tree to mutate, with links to what the checkout's check runs
    with (the fixture runs the real check on them)."""

    def __init__(self, project, path):
        repo = project.repo
        self.path = path
        self.tests = within(repo, "tests")
        self.scripts_tests = project.scripts_tests
        self.linked = project.linked
        self.limits = [600, 600, 900]   # seconds for each stage, until the unmutated run has set them
        listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=repo, check=True,
                                capture_output=True).stdout.decode().split("\0")
        shutil.rmtree(path, ignore_errors=True)
        for name in filter(None, listed):
            if os.path.isfile(os.path.join(repo, name)):
                os.makedirs(os.path.dirname(os.path.join(path, name)), exist_ok=True)
                shutil.copy2(os.path.join(repo, name), os.path.join(path, name))
        # The fixture's check copies the tree's files as git lists them; the
        # links are no files of the tree (the scripts' tests copy the tree's files,
        # and must not build into the checkout's build folder through a link).
        subprocess.run(["git", "init", "-q"], cwd=path, check=True)
        for relative in self.linked:
            os.makedirs(os.path.dirname(os.path.join(path, relative)), exist_ok=True)
            os.symlink(os.path.join(os.path.abspath(repo), relative), os.path.join(path, relative))
        with open(os.path.join(path, ".git", "info", "exclude"), "a", encoding="utf-8") as exclude:
            exclude.writelines(f"/{relative}\n" for relative in self.linked)
        subprocess.run(["git", "add", "-A"], cwd=path, check=True)
        # A commit, as the checkout has one (the report names it).
        subprocess.run(["git", "-c", "user.name=self-check", "-c", "user.email=self-check@example.invalid", "commit",
                        "-qm", "the tree to mutate"], cwd=path, check=True)

    def stages(self):
        """The fast tests (the check's, and the scripts' pytest tests beside their
        bats file), then the fixture, then the scripts' promises: the first that fails decides."""
        fixture = os.path.join(self.tests, "test_fixture.py")
        scripts = os.path.dirname(self.scripts_tests)
        return (lambda limit, left_out: self.pytest([self.tests, scripts, "--ignore", fixture, "-x"] + left_out, limit),
                lambda limit, left_out: self.pytest([fixture, "-x"] + left_out, limit),
                lambda limit, left_out: None if left_out else self.bats(limit))

    def first_failure(self, times=None):
        """None when every test passed; else (whether a test is named, what happened):
        the first failing test, or the test that hung (Python's fault handler shows
        where each test still running waits). A stage that fails or outlives its
        limit naming no test is no catch. A failing test that passes alone (a race)
        is no catch either: its stage runs again without it, up to RACES times.
        times, when given, receives each stage's seconds."""
        raced = []
        for stage, limit in zip(self.stages(), self.limits):
            left_out = []
            while len(left_out) < 2 * RACES:
                started = time.monotonic()
                try:
                    result = stage(limit, left_out)
                except subprocess.TimeoutExpired as stopped:
                    hung = hung_test(stopped.output or "", self.tests)
                    if hung:
                        return True, f"hang in {hung} (still running after {limit:.0f} s)"
                    return False, f"INCONCLUSIVE: the tests did not end within {limit:.0f} s, and no test is named"
                if times is not None and not left_out:
                    times.append(time.monotonic() - started)
                if result is None or result.returncode == 0:
                    break
                tests = failing_tests(result.stdout, self.scripts_tests)
                if not tests:
                    return False, f"INCONCLUSIVE: exit {result.returncode}, and no test is named: {result.stdout[-300:]}"
                if self.fails_alone(tests[0], limit):
                    return True, tests[0]
                raced.append(tests[0])
                left_out += ["--deselect", tests[0].split("[")[0]]
        if raced:
            return False, f"INCONCLUSIVE: {', '.join(raced)} failed beside the other tests, but passed alone"
        return None

    def fails_alone(self, test, limit):
        """Whether a failing test fails again alone (every case of it), on the same
        copy: one that fails only beside the others (a race, an order) catches nothing."""
        bats_name = os.path.basename(self.scripts_tests) + ": "
        try:
            if test.startswith(bats_name):
                exact = "^" + re.sub(r"([][\\.^$*+?(){}|])", r"\\\1", test[len(bats_name):]) + "$"
                alone = self.stage(["bats", "-f", exact, self.scripts_tests], limit)
            else:
                alone = self.pytest([test.split("[")[0], "-x"], limit)
        except subprocess.TimeoutExpired as stopped:
            # A hang alone is a catch only where the fault handler names the test; a timeout never is.
            return bool(hung_test(stopped.output or "", self.tests))
        # pytest: 1, a test failed; 2, its file failed to load; 4 or 5, there was nothing to run.
        return alone.returncode not in (0, 4, 5)

    def judge(self, mutant):
        """(caught, the catching test or what survived it, seconds)."""
        started = time.monotonic()
        file = os.path.join(self.path, mutant.file)
        with open(file, encoding="utf-8") as source:
            original = source.read()
        try:
            with open(file, "w", encoding="utf-8") as source:
                source.write(mutant.apply(original))
            failure = self.first_failure()
            if failure is None:
                return False, "every test passed", time.monotonic() - started
            return failure[0], failure[1], time.monotonic() - started
        finally:
            with open(file, "w", encoding="utf-8") as source:
                source.write(original)
            shutil.rmtree(os.path.join(self.path, os.path.dirname(mutant.file), "__pycache__"), ignore_errors=True)

    def pytest(self, arguments, limit):
        # A test still running near the limit has its threads' stacks written out, so the hang names it.
        handler = f"faulthandler_timeout={max(int(limit) - 10, 5)}"
        return self.stage([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rfE", "-o", handler]
                          + arguments, limit, ASCII_LOCALE)

    def bats(self, limit):
        return self.stage(["bats", self.scripts_tests], limit)

    def stage(self, command, limit, locale=None):
        """One stage in a process group of its own, which goes whole at its limit:
        a mutant's tests may have started checks of their own (a mutant that made
        every run of the check judge the check again once started them without end)."""
        process = subprocess.Popen(command, cwd=self.path, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, text=True, start_new_session=True,
                                   env=dict(os.environ, **(locale or {}), **{INSIDE: "1"}))
        try:
            output, _ = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            raise subprocess.TimeoutExpired(command, limit, output=output) from None
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)   # whatever the stage left running
            except ProcessLookupError:
                pass
        return subprocess.CompletedProcess(command, process.returncode, output)


ROW_OPERATOR = "table row"


def read_rows(repo, path=None):
    """The self-fault table's rows (or another table's), as mutants: file, text
    (exactly once in its file), replacement, the rule it breaks, the test that catches it."""
    path = path or os.path.join(repo, within(repo, "tests", "self-faults.tsv"))
    rows = []
    for number, where, fields in table.table_lines(path):
        if len(fields) != 5 or not fields[3].strip():
            raise table.TableError(f"{where}: expected file, text, replacement, the rule it breaks, "
                                   "the test that catches it")
        text, replacement = table.unescape(fields[1]), table.unescape(fields[2])
        try:
            with open(os.path.join(repo, fields[0]), encoding="utf-8") as file:
                source = file.read()
        except OSError as error:
            raise table.TableError(f"{where}: {fields[0]}: {error.strerror}") from None
        if source.count(text) != 1:
            raise table.TableError(f"{where}: the text is in {fields[0]} {source.count(text)} times, not once")
        before = source[:source.index(text)]
        start = len(before.encode("utf-8"))
        rows.append(SelfMutant(fields[0], ROW_OPERATOR, before.count("\n") + 1, start,
                               start + len(text.encode("utf-8")), replacement, f"row {number}", fields[3],
                               fields[4]))
    return rows


def module_of(mutant):
    return os.path.splitext(os.path.basename(mutant.file))[0]


def read_table(repo, path=None):
    """id -> reason, from the self-mutants table (or another: id, where, reason)."""
    path = path or os.path.join(repo, within(repo, "tests", "self-mutants.tsv"))
    reasons = {}
    if not os.path.isfile(path):
        return reasons
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3 or not fields[2].startswith("equivalent: ") or not fields[2][12:].strip():
                raise table.TableError(f"{path}:{number}: expected id, where, and 'equivalent: <reason>'")
            reasons[fields[0]] = fields[2][12:]
    return reasons


def run(project, work, slots, say, modules=None, rows_only=False):
    """Judges every table row and every mutant of the package (or those of the
    modules named; rows_only: the rows alone); the number of survivors and
    stale equivalents."""
    if os.environ.get(INSIDE):
        raise StageFailed("the self-check", "it was asked for inside a self-check's own tests",
                          "a mutant made the check judge itself again; nothing to do here")
    began = time.monotonic()
    repo = project.repo
    rows = [row for row in read_rows(repo) if not modules or module_of(row) in modules]
    mutants = [] if rows_only else [mutant for mutant in generate(repo) if not modules or module_of(mutant) in modules]
    reasons = read_table(repo)
    say(f"self-check: {len(rows)} table rows and {len(mutants)} mutants of {within(repo, 'faultcheck')}, "
        f"{slots} side by side")
    os.makedirs(work, exist_ok=True)
    with ThreadPoolExecutor(max_workers=slots) as pool:
        made = list(pool.map(lambda index: Slot(project, os.path.join(work, f"self-{index}")), range(slots)))
    # Every test must pass on the unmutated check, or no mutant can be judged;
    # each stage's limit is then five times its time there, and half a minute.
    times = []
    failure = made[0].first_failure(times)
    if failure:
        raise StageFailed("the self-check", f"the check's own tests fail unmutated ({failure[1]})",
                          "run scripts/test.sh and mend that first")
    for slot in made:
        slot.limits = stage_limits(times)
    say("stage limits: " + ", ".join(f"{limit:.0f} s" for limit in made[0].limits))
    free = list(made)
    verdicts = {}

    def judge(mutant):
        slot = free.pop()
        try:
            caught, test, seconds = slot.judge(mutant)
        finally:
            free.append(slot)
        verdicts[mutant.id] = (caught, test)
        say(f"[{len(verdicts)}/{len(judged)}, {time.monotonic() - began:.0f} s] {mutant.file}:{mutant.line} "
            f"[{mutant.operator}] -> {mutant.replacement[:60]!r}: {verdict_text(caught, test)}")

    judged = rows + [mutant for mutant in mutants if mutant.id not in reasons]
    with ThreadPoolExecutor(max_workers=slots) as pool:
        list(pool.map(judge, judged))
    survivors = [mutant for mutant in judged if not verdicts[mutant.id][0]]
    stale = [] if rows_only else sorted(mutant_id for mutant_id in set(reasons) - {mutant.id for mutant in mutants}
                                        if not modules or mutant_id.split(".py:")[0] in modules)
    say("\ntable rows: the rule each breaks, and what caught it")
    for row in rows:
        caught, test = verdicts[row.id]
        # The table names a test without its parameters.
        recorded = "" if not caught or test.split("[")[0] == row.record else f" (the table says {row.record})"
        say(f"  {row.id} {row.file}:{row.line} [{row.rule}]: {verdict_text(caught, test)}{recorded}")
    for by, key in (("module", lambda mutant: mutant.file), ("operator", lambda mutant: mutant.operator)):
        say(f"\nper {by}: mutants made, caught, equivalent, survived")
        for name in sorted({key(mutant) for mutant in mutants}):
            mine = [mutant for mutant in mutants if key(mutant) == name]
            caught = sum(1 for mutant in mine if verdicts.get(mutant.id, (False,))[0])
            equivalent = sum(1 for mutant in mine if mutant.id in reasons)
            say(f"  {name}: {len(mine)} made, {caught} caught, {equivalent} equivalent, "
                f"{len(mine) - caught - equivalent} survived")
    for mutant in survivors:
        with open(os.path.join(repo, mutant.file), encoding="utf-8") as source:
            where = source.read().split("\n")[mutant.line - 1].strip()
        say(f"SURVIVED {mutant.id}\t{mutant.file}:{mutant.line}: {where}\t-> {mutant.replacement}")
    for mutant_id in stale:
        say(f"STALE equivalent {mutant_id}: no longer generated (its line changed or is gone)")
    say(f"self-check: {len(rows)} table rows and {len(mutants)} mutants, {len(survivors)} survived, "
        f"{len(stale)} stale equivalents, "
        f"{time.monotonic() - began:.0f} s")
    return len(survivors) + len(stale)
