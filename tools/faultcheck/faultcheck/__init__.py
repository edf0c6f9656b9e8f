"""The fault check: every fault of the plug-in's sources and build must make a
named test fail, crash or hang against each DLL it changes.

One module a stage, in the order the check runs them:
  table      the tables' rows (file, text, replacement, note, record)
  mutants    operator mutants of the current sources, from libclang
  faults     both kinds of fault, as one list of Fault records
  copies     the tree and a Wine prefix copied: the one module the project's scripts may import
  trees      copies of the tree; a fault applied, the DLLs built, the file restored
  prefixes   the runs' Wine prefixes, each ended whole
  runs       one run of the test executable under Wine, and what came of it
  judge      outcomes, expectations and the one table that judges them, as pure functions of runs
  scheduler  trees, run slots and budgets: who does what when
  parallel   how work goes side by side, for every stage
  report     the counts, verdicts.json and mutation-report.json, from the verdicts
  selfrows   the check's own plausible bugs, judged with pytest and bats as the suite
  project    the project's facts, from project.toml, and how Wine runs the tests
  stages     a stage that cannot run: one line, and the tools and build it needs
  main       the pipeline, from the command line
"""
