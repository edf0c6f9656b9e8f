#!/usr/bin/env python3
"""The fault check: every row of its fault table and every operator mutant of
the sources project.toml names, applied one at a time to a copy of the tree,
must make a named test fail, crash or hang against each DLL it changes. See
README.md beside this file, and faultcheck/main.py for the options."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultcheck.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
