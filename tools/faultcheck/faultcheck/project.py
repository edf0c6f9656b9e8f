"""The project's facts, from the check's configuration file (project.toml beside
the package, or the one --config names): its tables, the sources to mutate,
the presets, the paths of what it runs, the long tests and the budgets."""
import os
import tomllib
from dataclasses import dataclass

from .failures import StageFailed

DEFAULT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "project.toml")


@dataclass(frozen=True)
class Project:
    repo: str
    name: str
    fault_table: str        # relative to the repository, as the check's lines name them
    mutant_table: str
    sources: tuple          # glob patterns, relative to the repository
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
    budget_factor: float
    budget_seconds: float
    scripts_tests: str      # relative: the bats tests the self-check runs last
    linked: tuple           # relative: the checkout's folders a copy of the tree links to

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
            test_sources=tuple(facts["tests"]["sources"]),
            presets=tuple(build["presets"]), target=build["target"], dll=build["dll"],
            configure=tuple(build["configure"]), inputs=tuple(build["inputs"]),
            tests=os.path.join(repo, paths["tests"]), wineprefix=os.path.join(repo, paths["wineprefix"]),
            npm=os.path.join(repo, paths["npm"]), work=os.path.join(repo, paths["work"]),
            long_tests=runs["long_tests"], budget_factor=runs["budget_factor"],
            budget_seconds=runs["budget_seconds"], scripts_tests=facts["selfcheck"]["scripts_tests"],
            linked=tuple(facts["selfcheck"]["linked"]))
    except (OSError, tomllib.TOMLDecodeError, KeyError, TypeError) as error:
        what = f"no {error} in it" if isinstance(error, KeyError) else str(error)
        raise StageFailed("the configuration", f"{config}: {what}",
                          "mend it (tools/faultcheck/README.md lists what it holds)") from None
