#!/usr/bin/env python3
"""Checks that a DLL's map file resolves its addresses: each exported function's
address (the image base plus its RVA, read from the DLL itself) must be where
the map puts a symbol of that name. The map is GNU ld's (-Map) or the MSVC
linkers' (/MAP); what it says is what a crash address is looked up in.

Usage: map_resolves.py <dll> <map>
"""
import re
import sys

import pefile

GNU_SYMBOL = re.compile(r"^\s+0x([0-9a-f]+)\s+([A-Za-z_]\S*)\s*$", re.M)
MSVC_SYMBOL = re.compile(r"^\s*[0-9a-f]{4}:[0-9a-f]{8}\s+(\S+)\s+([0-9a-f]{8,16})\s", re.M)


def exports(data, name):
    """(image base, [(ordinal, name, RVA) exported]) of a 32-bit PE image, read with Debian's python3-pefile."""
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError as error:
        sys.exit(f"{name}: not a PE file ({error})")
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE:
        sys.exit(f"{name}: not a 32-bit image")
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    return pe.OPTIONAL_HEADER.ImageBase, [
        (symbol.ordinal, symbol.name.decode("ascii"), symbol.address)
        for symbol in getattr(getattr(pe, "DIRECTORY_ENTRY_EXPORT", None), "symbols", []) if symbol.name]


def symbols(text):
    """{address: {undecorated names}} of a map file, GNU's or MSVC's."""
    found = {}
    pairs = [(int(address, 16), name) for address, name in GNU_SYMBOL.findall(text)]
    pairs += [(int(address, 16), name) for name, address in MSVC_SYMBOL.findall(text)]
    for address, name in pairs:
        found.setdefault(address, set()).add(re.sub(r"@\d+$", "", name.lstrip("_")))
    return found


def main():
    with open(sys.argv[1], "rb") as dll, open(sys.argv[2], encoding="utf-8", errors="replace") as map_file:
        image_base, exported = exports(dll.read(), sys.argv[1])
        at = symbols(map_file.read())
    wrong = [name for _, name, rva in sorted(exported) if name not in at.get(image_base + rva, set())]
    if wrong:
        sys.exit(f"{sys.argv[2]} does not resolve {len(wrong)} of the {len(exported)} exports of {sys.argv[1]}: "
                 + ", ".join(wrong))
    print(f"{sys.argv[2]}: resolves all {len(exported)} exports")


if __name__ == "__main__":
    main()
