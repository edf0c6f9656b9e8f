#!/usr/bin/env python3
"""The build folders of the configure presets, as CMakePresets.json gives them.

Usage: presets.py <source tree> <preset>   prints that preset's build folder
"""
import json
import os
import sys


def preset_folders(tree):
    with open(os.path.join(tree, "CMakePresets.json")) as presets:
        configure = json.load(presets)["configurePresets"]
    return {p["name"]: p["binaryDir"].replace("${sourceDir}", tree) for p in configure if "binaryDir" in p}


if __name__ == "__main__":
    folders = preset_folders(sys.argv[1])
    if sys.argv[2] not in folders:
        sys.exit(f"presets.py: no configure preset {sys.argv[2]} with a build folder in CMakePresets.json")
    print(folders[sys.argv[2]])
