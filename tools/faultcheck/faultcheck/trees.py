"""Copies of the tree, each configured for every toolchain: a fault applied,
the plug-in built with each preset, the file restored."""
import hashlib
import json
import os
import re
import shutil
import subprocess
from collections import namedtuple
from pathlib import Path

from .copies import copy_tree
from .parallel import side_by_side
from .runs import lower_priority

# What -Werror refuses when a fault leaves a name unused, or used only where it
# is not evaluated (GCC's and clang's spellings).
UNUSED_WARNING = re.compile(r"-W(?:error[=,]-?W?)?(?:unused|unneeded-internal-declaration)")

# What a tree built of a fault: whether it applied, the kept DLLs ({preset:
# path}, or None when it did not build), the log (why it did not apply, or the
# build's), and the replacement built.
Built = namedtuple("Built", "applied dlls log replacement")


def preset_folders(tree, chosen):
    """The build folder of each chosen configure preset, as the tree's CMakePresets.json
    gives it: its own binaryDir, or the first one it inherits."""
    configure = {preset["name"]: preset for preset in
                 json.loads(Path(tree, "CMakePresets.json").read_text(encoding="utf-8"))["configurePresets"]}

    def binary_dir(name):
        preset = configure[name]
        if "binaryDir" in preset:
            return preset["binaryDir"]
        parents = preset.get("inherits", [])
        return next(filter(None, map(binary_dir, [parents] if isinstance(parents, str) else parents)), None)

    return {name: binary_dir(name).replace("${sourceDir}", tree).replace("${presetName}", name) for name in chosen}


def digest(path):
    with open(path, "rb") as data:
        return hashlib.file_digest(data, "sha256").hexdigest()


class Tree:
    """A copy of the sources with the plug-in configured for every toolchain;
    only the plug-in is built (the tests load it at run time)."""

    def __init__(self, project, path):
        self.path = os.path.abspath(path)
        self.presets = list(project.presets)
        self.target, self.dll, self.configure_options = project.target, project.dll, list(project.configure)
        copy_tree(project.repo, self.path)
        self.folders = preset_folders(self.path, self.presets)

    def configure(self, preset, folder):
        # Ninja rebuilds one file in half the time make takes; the DLL's bytes are the same.
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        return subprocess.run(["cmake", "--preset", preset, "-B", folder] + self.configure_options + generator,
                              cwd=self.path, capture_output=True, text=True, preexec_fn=lower_priority)

    def build(self, fresh=False):
        """Builds the DLL with every preset: ({preset: path}, ""), or (None, log).
        fresh: in new build folders (a toolchain file is read at configure only)."""
        def build_one(preset):
            folder = self.folders[preset] + ("-fresh" if fresh else "")
            if fresh:
                shutil.rmtree(folder, ignore_errors=True)
            if fresh or not os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
                result = self.configure(preset, folder)
                if result.returncode != 0:
                    return None, result.stdout + result.stderr
            # At the runs' priority: the whole check yields to the rest of the machine.
            result = subprocess.run(["cmake", "--build", folder, "--target", self.target], cwd=self.path,
                                    capture_output=True, text=True, preexec_fn=lower_priority)
            if result.returncode != 0:
                return None, result.stdout + result.stderr
            return os.path.join(folder, self.dll), ""

        results = dict(zip(self.presets, side_by_side(build_one, self.presets)))
        logs = [log for dll, log in results.values() if not dll]
        if logs:
            return None, "\n".join(logs)
        return {preset: dll for preset, (dll, _) in results.items()}, ""

    def with_fault(self, fault, keep):
        """Applies the fault, builds, restores the file: what was built (Built).
        A mutant that -Werror refuses only for a name it left unused is built
        again in the form that keeps the name referenced."""
        source = Path(self.path, fault.file)
        original = source.read_text(encoding="utf-8")
        changed, why = fault.apply(original)
        if changed is None:
            return Built(False, None, why, fault.replacement)
        replacement = fault.replacement
        fresh = fault.file.startswith("cmake/")
        try:
            source.write_text(changed, encoding="utf-8")
            built, log = self.build(fresh)
            if not built and fault.dead_code and UNUSED_WARNING.search(log):
                replacement = fault.dead_code
                source.write_text(fault.apply(original, dead_code=True)[0], encoding="utf-8")
                built, log = self.build(fresh)
        finally:
            source.write_text(original, encoding="utf-8")
        kept = {preset: os.path.join(keep, preset, self.dll) for preset in built or {}}
        for preset, dll in kept.items():
            os.makedirs(os.path.dirname(dll), exist_ok=True)
            shutil.copy2(built[preset], dll)
        if fresh:
            for preset in self.presets:
                shutil.rmtree(self.folders[preset] + "-fresh", ignore_errors=True)
        # Paths within the tree, wherever the work folder is.
        return Built(True, kept if built else None, log.replace(self.path + os.sep, "")[-2000:], replacement)
