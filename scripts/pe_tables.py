#!/usr/bin/env python3
"""Prints what a 32-bit PE file imports and exports, read with Debian's
python3-pefile (no objdump, whose layout changes between binutils versions):

  import KERNEL32.dll
  export 1 BKC_OnStart

Usage: pe_tables.py <file>
"""
import sys

import pefile


def tables(data, name):
    """(image base, [imported DLL], [(ordinal, name, RVA) exported]) of a 32-bit PE image."""
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError as error:
        sys.exit(f"{name}: not a PE file ({error})")
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        sys.exit(f"{name}: not a 32-bit image")
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    imports = [entry.dll.decode("ascii") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    exports = [(symbol.ordinal, symbol.name.decode("ascii"), symbol.address)
               for symbol in getattr(getattr(pe, "DIRECTORY_ENTRY_EXPORT", None), "symbols", []) if symbol.name]
    return pe.OPTIONAL_HEADER.ImageBase, imports, exports


def main():
    with open(sys.argv[1], "rb") as image_file:
        _, imports, exports = tables(image_file.read(), sys.argv[1])
    for name in imports:
        print("import", name)
    for ordinal, name, _ in exports:
        print("export", ordinal, name)


if __name__ == "__main__":
    main()
