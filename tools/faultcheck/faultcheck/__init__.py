"""The fault check: every fault of the plug-in's sources and build must make a
named test fail, crash or hang against each DLL it changes.

One module a stage, in the order the check runs them:
  table      the fault table's rows (file, text, replacement, note, record)
  mutants    operator mutants generated from the current sources
  sources    both kinds of fault, as one list of Fault records
  trees      copies of the tree; a fault applied, the DLLs built, the file restored
  runs       one run of the test executable under Wine, and what came of it
  verdicts   the rules that turn runs into a verdict
  scheduler  trees, run slots and budgets: who does what when
  report     the verdicts in table order, the counts, and mutation-report.json
  selfrows   the check's own plausible bugs, judged with pytest and bats as the suite
  main       the pipeline, from the command line
"""
