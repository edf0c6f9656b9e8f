#!/usr/bin/env python3
"""The fault check (scripts/faultcheck): every fault of tests/faults.tsv and
every operator mutant of the plug-in's code, applied one at a time to a copy
of the tree, must make a named test fail, crash or hang against each DLL it
changes. See scripts/faultcheck/main.py for the options."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultcheck.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
