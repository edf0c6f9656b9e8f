"""The fault check's pipeline, from the command line: the faults (the table's
rows, then the operator mutants), the check, the report. fault_check.py --help
lists the options, as the README's table of options does."""
import argparse
import dataclasses
import logging
import os
import sys
import time
from pathlib import Path

from . import faults as fault_list, project, report, selfrows, stages, table, trees
from .stages import StageFailed, stage
from .faults import ParseError
from .scheduler import SURVIVED, SURVIVED_KEPT, Check
from .judge import Expectation


LOG = logging.getLogger("faultcheck")


class StandardOutput(logging.StreamHandler):
    """Standard output as it is when a line is said (a caller may have replaced it)."""

    @property
    def stream(self):
        return sys.stdout

    @stream.setter
    def stream(self, _):
        pass


def lines_go(quiet=False, log=None):
    """Where the check's lines go: every one to the log (a FileHandler), when there
    is one; to standard output every one, or with --quiet only the loud ones
    (the counts, the last line, and each problem in full)."""
    for handler in list(LOG.handlers):
        LOG.removeHandler(handler)
        handler.close()
    out = StandardOutput()
    out.setLevel(logging.WARNING if quiet else logging.INFO)
    out.addFilter(lambda record: not getattr(record, "logged_only", False))
    for handler in [out] + ([log] if log else []):
        handler.setFormatter(logging.Formatter("%(message)s"))
        LOG.addHandler(handler)
    if log:
        log.addFilter(lambda record: not getattr(record, "said_only", False))
    LOG.setLevel(logging.INFO)
    LOG.propagate = False


lines_go()


def say(text):
    LOG.info(text)


def loud(text):
    LOG.warning(text)


# The options, as --help gives them and the README's table of options lists them.
OPTIONS = [
    ("--config", {"metavar": "FILE"}, "the configuration, instead of project.toml beside the package"),
    ("--full", {"action": "store_true"}, "the whole suite for every fault, whatever the records say"),
    ("--write-records", {"action": "store_true"}, "write the test that decided each fault into the tables"),
    ("--html", {"action": "store_true"}, "run nothing: make the page of the last report, mutation-report.html"),
    ("--no-mutants", {"action": "store_true"}, "the table's rows, no operator mutants"),
    ("--work", {"metavar": "DIR"}, "another work folder than the configured one"),
    ("--slots", {"metavar": "N", "type": int}, "how many runs go side by side"),
    ("--quiet", {"action": "store_true"}, "say only the counts, the last line and each problem in full"),
    ("--log", {"metavar": "FILE"}, "every line the check says, also into this file"),
    ("--self", {"action": "store_true", "dest": "judge_itself"},
     "judge the check itself: each row of its table of its own bugs must make the test it names fail"),
]


def arguments(argv):
    parser = argparse.ArgumentParser(prog="fault_check.py", description="The fault check: every planted fault and "
                                     "every operator mutant must make a named test fail.")
    parser.add_argument("repo", help="the repository to check")
    parser.add_argument("numbers", nargs="*", type=int, metavar="fault numbers", help="only these faults")
    for flag, settings, text in OPTIONS:
        parser.add_argument(flag, help=text, **settings)
    return parser.parse_intermixed_args(argv)


def all_faults(options):
    """The table's rows, then the mutants with their notes and records; and the
    mutant table's rows. A line that cannot be read stops the check, named."""
    facts = options.project
    try:
        faults = fault_list.table_faults(facts.path(facts.fault_table))
        listed = {}
        if not options.no_mutants:
            mutants = libclang_mutants()
            listed = table.read_mutant_rows(facts.path(facts.mutant_table))
            for mutant in mutants.generate(options.repo, facts.sources, compile_commands(facts),
                                           first_number=len(faults) + 1):
                row = listed.get(mutant.id)
                if row:
                    mutant.claimed, mutant.reason, mutant.record = row["claimed"], row["reason"], row["record"]
                faults.append(mutant)
    except table.TableError as error:
        raise StageFailed("the tables", str(error), "mend that line of the table") from None
    except ParseError as error:
        raise StageFailed("the tables", str(error), f"configure and build the {facts.mutants_preset} "
                          "preset to see why (scripts/faults.sh configures it)") from None
    return faults, listed


def libclang_mutants():
    """The mutants' module, which needs libclang's Python binding, or a StageFailed."""
    try:
        from . import mutants
    except ImportError:
        raise StageFailed("tools", "libclang's Python binding (python3-clang-N) is not installed",
                          "run scripts/setup.sh, which installs the one of the clang installed") from None
    return mutants


def compile_commands(facts):
    """The build folder whose compile commands libclang reads the sources with."""
    return trees.preset_folders(facts.repo, [facts.mutants_preset])[facts.mutants_preset]


def mutant_where(fault, repo):
    line = Path(repo, fault.file).read_text(encoding="utf-8").split("\n")[fault.line - 1].strip()
    return f"{fault.file}:{fault.line}: {line}"


def main(argv=None):
    """The check; 0 when every fault was judged with no problem, 1 when some
    were not, 2 when a stage could not run (said in one line on stderr)."""
    options = arguments(sys.argv[1:] if argv is None else argv)
    try:
        log = logging.FileHandler(options.log, mode="w", encoding="utf-8") if options.log else None
    except OSError as error:
        print(StageFailed("the log", f"{options.log}: {error.strerror}", "give --log a file this user may write"),
              file=sys.stderr, flush=True)
        return 2
    lines_go(options.quiet, log)
    try:
        options.project = configured(options)
        work = options.project.work
        if options.html:
            with stage("the report", work):
                return write_page(options.project, work)
        if options.judge_itself:
            with stage("the self rows", work):
                judged = selfrows.judge_rows(options.project, os.path.join(work, "self"),
                                             options.slots or len(os.sched_getaffinity(0)), say)
                return 1 if any(found.problem for _, _, found in judged) else 0
        return check_all(options, work)
    except StageFailed as failure:
        print(failure, file=sys.stderr, flush=True)
        LOG.error(str(failure), extra={"logged_only": True})
        return 2
    finally:
        lines_go()


def configured(options):
    """The project's facts, with another work folder when one is given."""
    facts = project.load(options.repo, options.config)
    return dataclasses.replace(facts, work=options.work) if options.work else facts


def check_all(options, work):
    """The pipeline: the tables, what the check runs with, the check, what it
    says and writes of its decisions."""
    began = time.monotonic()
    with stage("the tables", work):
        faults, listed = all_faults(options)
    ready_to_run(options.project)
    selected = [fault for fault in faults if not options.numbers or fault.number in options.numbers]
    rows = sum(not fault.mutant for fault in faults)
    say(f"faults: {rows} rows of the table, {len(faults) - rows} operator mutants of the plug-in's code")
    check = Check(options.project, selected, say, full=options.full, tests=options.project.filter or None,
                  slots=options.slots, warn=loud)
    if not check.run():
        return 1
    decisions = [check.decisions[fault.number] for fault in selected if fault.number in check.decisions]
    problems = sum(decision.problem for decision in decisions)
    if options.quiet:
        say_problems_again(decisions)
    with stage("the tables", work):
        problems += say_and_write_the_tables(options, faults, decisions, listed)
    say_where_the_time_went(check.runner.spent)
    say_counts(decisions)
    with stage("the report", work):
        problems += write_mutation_report(options, decisions, work)
    unobservable = say_the_faults_apart(decisions)
    loud(f"faults: {len(decisions)} judged, {problems} problems, {unobservable} not observable under Wine; "
         f"{check.runner.runs} test runs, {time.monotonic() - began:.0f} s in all, {check.slots} runs side by side on "
         f"{check.cpus} CPUs")
    return 1 if problems else 0


def ready_to_run(facts):
    """What the check runs with is there: Wine's settings, the tools, the build."""
    try:
        wine = facts.wine
    except (OSError, ValueError) as error:
        raise StageFailed("the configuration", f"{facts.wine_file}: {error}",
                          "mend it (scripts/wine.env says what it holds)") from None
    stages.check_tools(wine.command()[:1])
    stages.check_build([(facts.tests, f"build the {facts.shipped} preset"), (facts.wineprefix, "set up its Wine prefix"),
                        (os.path.join(facts.npm, report.SCHEMA), "install the report's schema")])


def say_and_write_the_tables(options, faults, decisions, listed):
    """The mutant table's rows that no longer name a mutant, and the records;
    the number of problems (each stale claim is one: the table stays true)."""
    generated = {fault.id for fault in faults if fault.mutant}
    gone = {mutant_id: row for mutant_id, row in listed.items() if mutant_id not in generated}
    stale = {mutant_id: row for mutant_id, row in gone.items() if row["claimed"]}
    if stale:
        loud(f"\n{len(stale)} equivalent or not observable mutants of {options.project.mutant_table} are no longer "
             "generated (their line changed or is gone: judge the new mutants and remove these):")
        for mutant_id, row in stale.items():
            loud(f"  {mutant_id} (table line {row['line']}, was {row['where']})")
    if len(gone) > len(stale):
        say(f"\n{len(gone) - len(stale)} records of {options.project.mutant_table} name mutants that are no longer "
            f"generated{' (dropped now)' if options.write_records else ' (scripts/faults.sh --write-records drops them)'}")
    write_records(options, faults, decisions, stale)
    return len(stale)


def say_where_the_time_went(spent):
    say("where the time went (each kind: how many, seconds in all, longest):")
    for kind, seconds in sorted(spent.items(), key=lambda item: -sum(item[1])):
        say(f"  {kind}: {len(seconds)}, {sum(seconds):.0f} s, longest {max(seconds):.1f} s")


def say_counts(decisions):
    """Each kind of verdict counted, for the rows and the mutants apart, and the
    mutants' by operator."""
    for label, group in (("table rows", [d for d in decisions if not d.fault.mutant]),
                         ("operator mutants", [d for d in decisions if d.fault.mutant])):
        if group:
            counts = report.count_kinds(group)
            loud(f"{label}: " + ", ".join(f"{count} {kind}" for kind, count in sorted(counts.items())))
    if any(decision.fault.mutant for decision in decisions):
        say("operator mutants by operator:")
        for operator, counts in report.by_operator(decisions).items():
            say(f"  {operator}: " + ", ".join(f"{count} {kind}" for kind, count in counts.items()))


def say_the_faults_apart(decisions):
    """The faults that wait for the real host or the Windows job: how many wait for the real host."""
    unobservable = sum(decision.waits_for(Expectation.UNOBSERVABLE) for decision in decisions)
    if unobservable:
        say(f"{unobservable} faults are not observable under Wine: each survived the whole suite here, and waits for "
            "its step of the check in the real host (docs/windows-check.md)")
    elsewhere = sum(decision.waits_for(Expectation.ELSEWHERE) for decision in decisions)
    if elsewhere:
        say(f"{elsewhere} faults change only a DLL the check does not build: the Windows job builds and judges it")
    return unobservable


def say_problems_again(decisions):
    """Quiet, each problem is said at the end, with the change that made it:
    the log has it where it came, with everything else."""
    for decision in decisions:
        if decision.problem:
            fault = decision.fault
            LOG.warning(f"{fault.where()}: {decision.text}\n  {fault.file}: {fault.text!r} -> "
                        f"{(decision.replacement or fault.replacement)!r}", extra={"said_only": True})


def write_records(options, faults, decisions, stale):
    """Reports the records that did not decide their fault; --write-records writes
    them, with the stale claims kept in the mutant table."""
    decided, lines = {}, []
    for decision in decisions:
        fault = decision.fault
        catcher = survived_record(fault.record, decision.claim_key) if decision.claim_key else \
            report.catcher(decision, options.project.shipped)
        if catcher and catcher != fault.record:
            decided[fault.number] = catcher
            lines.append(f"  {fault.where()}: recorded {fault.record or 'nothing'}, decided by {catcher}")
    if lines:
        say(f"\n{len(lines)} records are not the test that decided the fault"
            f"{' (written now)' if options.write_records else ' (scripts/faults.sh --write-records brings them up to date)'}:")
        for line in lines:
            say(line)
    if not options.write_records:
        return
    table.write_records(options.project.path(options.project.fault_table),
                        {fault.line: decided[fault.number] for fault in faults if not fault.mutant and fault.number in decided})
    if options.no_mutants:
        return
    rows = [(fault.id, mutant_where(fault, options.repo), table.note_of(fault.claimed, fault.reason),
             decided.get(fault.number, fault.record)) for fault in faults if fault.mutant]
    rows += [(mutant_id, row["where"], table.note_of(row["claimed"], row["reason"]), row["record"])
             for mutant_id, row in stale.items()]
    table.write_mutant_rows(options.project.path(options.project.mutant_table), rows)


def survived_record(record, key):
    """A claim's record with what it survived now, first, and what it survived on
    other toolchains after it: unchanged when it already holds it."""
    earlier = [entry for entry in record.split() if entry.startswith(SURVIVED)]
    if SURVIVED + key in earlier:
        return record
    return " ".join([SURVIVED + key] + earlier[:SURVIVED_KEPT - 1])


def write_mutation_report(options, decisions, work):
    """Writes verdicts.json and mutation-report.json, and validates the report
    against the schema; the number of problems (0 or 1)."""
    report.write_report(report.verdict_records(decisions), os.path.join(work, "verdicts.json"))
    path = os.path.join(work, "mutation-report.json")
    report.write_report(report.mutation_report(options.project, decisions, report.commit_of(options.repo)), path)
    schema = os.path.join(options.project.npm, report.SCHEMA)
    if not os.path.isfile(schema):
        loud(f"the report's schema is not installed ({schema}): scripts/setup.sh installs it")
        return 1
    complaint = report.validate(path, schema)
    if complaint:
        loud(f"{path} does not follow the mutation-testing-elements schema: {complaint}")
        return 1
    say(f"report: {path} (mutation-testing-elements schema, validated; scripts/faults.sh --html makes its page)")
    return 0


def write_page(project, work):
    """The page of the last check's report, with no run: 0, or a StageFailed."""
    path = os.path.join(work, "mutation-report.json")
    elements = os.path.join(project.npm, report.ELEMENTS)
    if not os.path.isfile(path):
        raise StageFailed("the report", f"{path} is missing", "run the check first (scripts/faults.sh)")
    if not os.path.isfile(elements):
        raise StageFailed("the report", f"{elements} is missing", "run scripts/setup.sh, which installs it")
    page = os.path.join(work, "mutation-report.html")
    report.write_html(path, elements, page, project.name)
    say(f"page: {page} (from the report of the last check)")
    return 0
