#!/usr/bin/env python3
"""Prints what a 32-bit PE file imports and exports, read from the file itself
(no objdump, whose layout changes between binutils versions):

  import KERNEL32.dll
  export 1 BKC_OnStart

Usage: pe_tables.py <file>
"""
import struct
import sys


def tables(data, name):
    """(image base, [imported DLL], [(ordinal, name, RVA) exported]) of a 32-bit PE image."""
    if data[:2] != b"MZ":
        sys.exit(f"{name}: not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{name}: not a PE file")
    sections_count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        sys.exit(f"{name}: not a 32-bit image")
    image_base = struct.unpack_from("<I", data, optional + 28)[0]
    directories = optional + 96
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, at + 8)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(rva):
        for virtual_address, size, raw_pointer in sections:
            if virtual_address <= rva < virtual_address + size:
                return rva - virtual_address + raw_pointer
        sys.exit(f"{name}: address {rva:#x} lies in no section")

    def text(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    export_rva = struct.unpack_from("<I", data, directories)[0]
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    imports, exports = [], []
    at = import_rva and offset(import_rva)
    while import_rva:
        name_rva = struct.unpack_from("<I", data, at + 12)[0]
        if name_rva == 0:
            break
        imports.append(text(name_rva))
        at += 20
    if export_rva:
        at = offset(export_rva)
        base, _, names, functions_rva, names_rva, ordinals_rva = struct.unpack_from("<IIIIII", data, at + 16)
        for i in range(names):
            name_rva = struct.unpack_from("<I", data, offset(names_rva) + 4 * i)[0]
            index = struct.unpack_from("<H", data, offset(ordinals_rva) + 2 * i)[0]
            function_rva = struct.unpack_from("<I", data, offset(functions_rva) + 4 * index)[0]
            exports.append((base + index, text(name_rva), function_rva))
    return image_base, imports, exports


def main():
    with open(sys.argv[1], "rb") as image_file:
        _, imports, exports = tables(image_file.read(), sys.argv[1])
    for name in imports:
        print("import", name)
    for ordinal, name, _ in exports:
        print("export", ordinal, name)


if __name__ == "__main__":
    main()
