#include "pe_file.h"

#include <windows.h>

#include <cstring>

namespace {

struct Image {
    const std::string& bytes;
    const IMAGE_SECTION_HEADER* sections;
    unsigned sectionCount;

    // File offset of a relative virtual address, or 0 outside every section.
    size_t Offset(DWORD rva) const
    {
        for (unsigned i = 0; i < sectionCount; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData)
                return rva - s.VirtualAddress + s.PointerToRawData;
        }
        return 0;
    }
    template <typename T> const T* At(DWORD rva) const
    {
        size_t offset = Offset(rva);
        return offset && offset + sizeof(T) <= bytes.size() ? reinterpret_cast<const T*>(bytes.data() + offset)
                                                            : nullptr;
    }
    std::string Text(DWORD rva) const
    {
        size_t offset = Offset(rva);
        return offset ? std::string(bytes.c_str() + offset) : std::string();
    }
};

} // namespace

PeTables ReadPeTables(const std::string& bytes)
{
    PeTables tables;
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
        return tables;
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew + sizeof(IMAGE_NT_HEADERS32) > bytes.size())
        return tables;
    const IMAGE_NT_HEADERS32* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return tables;
    tables.machine = nt->FileHeader.Machine;
    tables.fileCharacteristics = nt->FileHeader.Characteristics;
    tables.dllCharacteristics = nt->OptionalHeader.DllCharacteristics;
    tables.imageBase = nt->OptionalHeader.ImageBase;
    tables.operatingSystemVersion =
        MAKELONG(nt->OptionalHeader.MinorOperatingSystemVersion, nt->OptionalHeader.MajorOperatingSystemVersion);
    tables.subsystemVersion =
        MAKELONG(nt->OptionalHeader.MinorSubsystemVersion, nt->OptionalHeader.MajorSubsystemVersion);
    tables.timeStamp = nt->FileHeader.TimeDateStamp;
    tables.relocationsSize = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;
    Image image{bytes, IMAGE_FIRST_SECTION(nt), nt->FileHeader.NumberOfSections};
    for (unsigned i = 0; i < image.sectionCount; ++i) {
        const IMAGE_SECTION_HEADER& header = image.sections[i];
        PeSection section;
        const char* name = reinterpret_cast<const char*>(header.Name);
        section.name = std::string(name, strnlen(name, sizeof header.Name));
        section.characteristics = header.Characteristics;
        section.fileOffset = header.PointerToRawData;
        section.fileSize = header.SizeOfRawData;
        tables.sections.push_back(section);
    }

    const IMAGE_DATA_DIRECTORY& exportDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (const IMAGE_EXPORT_DIRECTORY* exports = image.At<IMAGE_EXPORT_DIRECTORY>(exportDir.VirtualAddress)) {
        tables.exportedModuleName = image.Text(exports->Name);
        tables.exportTimeStamp = exports->TimeDateStamp;
        for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
            const DWORD* function = image.At<DWORD>(exports->AddressOfFunctions + 4 * i);
            if (function && *function)
                tables.exportsByOrdinal[exports->Base + i] = "";
        }
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            const DWORD* name = image.At<DWORD>(exports->AddressOfNames + 4 * i);
            const WORD* index = image.At<WORD>(exports->AddressOfNameOrdinals + 2 * i);
            if (name && index)
                tables.exportsByOrdinal[exports->Base + *index] = image.Text(*name);
        }
    }
    const IMAGE_DATA_DIRECTORY& importDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (DWORD at = importDir.VirtualAddress; importDir.VirtualAddress; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR* import = image.At<IMAGE_IMPORT_DESCRIPTOR>(at);
        if (!import || import->Name == 0)
            break;
        tables.importedModules.push_back(image.Text(import->Name));
    }
    tables.valid = true;
    return tables;
}
