"""The project's facts, from the check's configuration file (project.toml beside
the package, or the one --config names): its tables, the sources to mutate,
the presets, the paths of what it runs, the long tests and the budgets."""
import functools
import os
import tomllib
from dataclasses import dataclass

from .stages import StageFailed

AS_ROOT = "as root:"

DEFAULT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "project.toml")


@dataclass(frozen=True)
class Wine:
    """How the tests' programs run under Wine, as the project's file of it
    says: the environment, and the command root runs them under."""
    environment: tuple      # (name, value)
    as_root: tuple

    def command(self, *arguments):
        return (list(self.as_root) if os.geteuid() == 0 else []) + list(arguments)

    def environment_for(self, prefix, **extra):
        return dict(os.environ, **dict(self.environment), WINEPREFIX=prefix, **extra)


@functools.lru_cache(maxsize=None)
def read_wine(path):
    """The Wine file: NAME=value lines, and one "as root:" line."""
    environment, as_root = [], ()
    with open(path, encoding="utf-8") as lines:
        for line in (line.strip() for line in lines):
            if line.startswith(AS_ROOT):
                as_root = tuple(line[len(AS_ROOT):].split())
            elif line and not line.startswith("#"):
                name, equals, value = line.partition("=")
                if not equals or not name.isidentifier():
                    raise ValueError(f"{path}: {line!r} is no NAME=value")
                environment.append((name, value))
    return Wine(tuple(environment), as_root)


@dataclass(frozen=True)
class Project:
    repo: str
    name: str
    fault_table: str        # relative to the repository, as the check's lines name them
    mutant_table: str
    sources: tuple          # glob patterns, relative to the repository
    mutants_preset: str     # whose compile commands libclang reads the sources with
    test_sources: tuple     # the same, for the tests' sources the report lists
    presets: tuple          # the first one's DLL ships
    target: str
    dll: str
    configure: tuple
    inputs: tuple           # glob patterns, relative: the files the DLLs are built from
    tests: str              # absolute paths from here on
    wineprefix: str
    npm: str
    work: str
    long_tests: str
    filter: str             # a gtest filter every run keeps to ("": every test)
    budget_factor: float
    budget_seconds: float
    scripts_tests: str      # relative: the bats tests the self-check runs last
    linked: tuple           # relative: the checkout's folders a copy of the tree links to
    wine_file: str

    @property
    def wine(self):
        """How Wine runs the tests, read when it is first asked (OSError or ValueError)."""
        return read_wine(self.wine_file)

    @property
    def shipped(self):
        return self.presets[0]

    def path(self, relative):
        return os.path.join(self.repo, relative)


def load(repo, config=None):
    """The project in repo, as config (or the default file) gives it."""
    config = config or DEFAULT
    try:
        with open(config, "rb") as text:
            facts = tomllib.load(text)
        paths, build, runs = facts["paths"], facts["build"], facts["runs"]
        return Project(
            repo=repo, name=facts["name"], fault_table=facts["tables"]["faults"],
            mutant_table=facts["tables"]["mutants"], sources=tuple(facts["mutants"]["sources"]),
            mutants_preset=facts["mutants"]["preset"],
            test_sources=tuple(facts["tests"]["sources"]),
            presets=tuple(build["presets"]), target=build["target"], dll=build["dll"],
            configure=tuple(build["configure"]), inputs=tuple(build["inputs"]),
            tests=os.path.join(repo, paths["tests"]), wineprefix=os.path.join(repo, paths["wineprefix"]),
            npm=os.path.join(repo, paths["npm"]), work=os.path.join(repo, paths["work"]),
            long_tests=runs["long_tests"], filter=runs["filter"], budget_factor=runs["budget_factor"],
            budget_seconds=runs["budget_seconds"], scripts_tests=facts["selfcheck"]["scripts_tests"],
            linked=tuple(facts["selfcheck"]["linked"]), wine_file=os.path.join(repo, paths["wine"]))
    except (OSError, tomllib.TOMLDecodeError, KeyError, TypeError) as error:
        what = f"no {error} in it" if isinstance(error, KeyError) else str(error)
        raise StageFailed("the configuration", f"{config}: {what}",
                          "mend it (tools/faultcheck/README.md lists what it holds)") from None
