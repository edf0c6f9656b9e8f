#include "pe_file.h"

#include <windows.h>

#include <cstddef>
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
    // What an entry of the resource tree gives: its id, or 0xFFFFFFFF for a name.
    static unsigned long EntryId(const IMAGE_RESOURCE_DIRECTORY_ENTRY& entry)
    {
        return entry.NameIsString ? 0xFFFFFFFFul : entry.Id;
    }
    // The entries of the resource directory at offset within the resource section.
    const IMAGE_RESOURCE_DIRECTORY_ENTRY* Entries(DWORD root, DWORD offset, unsigned* count) const
    {
        const IMAGE_RESOURCE_DIRECTORY* directory = At<IMAGE_RESOURCE_DIRECTORY>(root + offset);
        *count = 0;
        if (!directory)
            return nullptr;
        unsigned n = directory->NumberOfNamedEntries + directory->NumberOfIdEntries;
        size_t first = Offset(root + offset) + sizeof *directory;
        if (first + n * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) > bytes.size())
            return nullptr;
        *count = n;
        return reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY_ENTRY*>(bytes.data() + first);
    }
    std::string Text(DWORD rva) const
    {
        size_t offset = Offset(rva);
        return offset ? std::string(bytes.c_str() + offset) : std::string();
    }
};

// The image's check sum as the loader's CheckSumMappedFile computes it: the
// 16-bit words of the file with the header's own field left out, carries
// folded in, plus the file's length.
unsigned long ComputedCheckSum(const std::string& bytes, size_t checkSumOffset)
{
    unsigned long sum = 0;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        if (at == checkSumOffset || at == checkSumOffset + 2)
            continue;
        unsigned long word = static_cast<unsigned char>(bytes[at]);
        if (at + 1 < bytes.size())
            word |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return sum + bytes.size();
}

} // namespace

const PeSection* SectionAt(const PeTables& tables, unsigned long rva)
{
    for (const PeSection& section : tables.sections) {
        unsigned long size = section.virtualSize ? section.virtualSize : section.fileSize;
        if (rva >= section.virtualAddress && rva < section.virtualAddress + size)
            return &section;
    }
    return nullptr;
}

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
    const IMAGE_OPTIONAL_HEADER32& optional = nt->OptionalHeader;
    tables.imageVersion = MAKELONG(optional.MinorImageVersion, optional.MajorImageVersion);
    tables.linkerMajor = optional.MajorLinkerVersion;
    tables.linkerMinor = optional.MinorLinkerVersion;
    tables.subsystem = optional.Subsystem;
    tables.win32VersionValue = optional.Win32VersionValue;
    tables.loaderFlags = optional.LoaderFlags;
    tables.rvaCount = optional.NumberOfRvaAndSizes;
    tables.sectionAlignment = optional.SectionAlignment;
    tables.fileAlignment = optional.FileAlignment;
    tables.stackReserve = optional.SizeOfStackReserve;
    tables.stackCommit = optional.SizeOfStackCommit;
    tables.heapReserve = optional.SizeOfHeapReserve;
    tables.heapCommit = optional.SizeOfHeapCommit;
    tables.checkSum = optional.CheckSum;
    size_t checkSumOffset = dos->e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                            offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
    tables.computedCheckSum = ComputedCheckSum(bytes, checkSumOffset);
    tables.symbolTable = nt->FileHeader.PointerToSymbolTable;
    tables.symbolCount = nt->FileHeader.NumberOfSymbols;
    for (unsigned i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i) {
        tables.directories[i].rva = optional.DataDirectory[i].VirtualAddress;
        tables.directories[i].size = optional.DataDirectory[i].Size;
    }
    tables.timeStamp = nt->FileHeader.TimeDateStamp;
    tables.relocationsSize = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size;
    Image image{bytes, IMAGE_FIRST_SECTION(nt), nt->FileHeader.NumberOfSections};
    for (unsigned i = 0; i < image.sectionCount; ++i) {
        const IMAGE_SECTION_HEADER& header = image.sections[i];
        PeSection section;
        const char* name = reinterpret_cast<const char*>(header.Name);
        section.name = std::string(name, strnlen(name, sizeof header.Name));
        section.characteristics = header.Characteristics;
        section.virtualAddress = header.VirtualAddress;
        section.virtualSize = header.Misc.VirtualSize;
        section.fileOffset = header.PointerToRawData;
        section.fileSize = header.SizeOfRawData;
        if (header.SizeOfRawData && header.PointerToRawData + header.SizeOfRawData > tables.endOfSections)
            tables.endOfSections = header.PointerToRawData + header.SizeOfRawData;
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
        if (tables.importedModules.empty())
            tables.importAddressTableRva = import->FirstThunk;
        tables.importedModules.push_back(image.Text(import->Name));
    }
    const IMAGE_DATA_DIRECTORY& debugDir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    for (DWORD at = 0; debugDir.VirtualAddress && at + sizeof(IMAGE_DEBUG_DIRECTORY) <= debugDir.Size;
         at += sizeof(IMAGE_DEBUG_DIRECTORY)) {
        const IMAGE_DEBUG_DIRECTORY* entry = image.At<IMAGE_DEBUG_DIRECTORY>(debugDir.VirtualAddress + at);
        if (!entry)
            break;
        tables.debugEntries.push_back({entry->Type, entry->TimeDateStamp});
    }
    // The resource tree's three levels: type, name, language.
    const DWORD root = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
    unsigned typeCount = 0;
    const IMAGE_RESOURCE_DIRECTORY_ENTRY* types = root ? image.Entries(root, 0, &typeCount) : nullptr;
    for (unsigned t = 0; t < typeCount && types[t].DataIsDirectory; ++t) {
        unsigned nameCount = 0;
        const IMAGE_RESOURCE_DIRECTORY_ENTRY* names = image.Entries(root, types[t].OffsetToDirectory, &nameCount);
        for (unsigned n = 0; n < nameCount && names[n].DataIsDirectory; ++n) {
            unsigned languageCount = 0;
            const IMAGE_RESOURCE_DIRECTORY_ENTRY* languages =
                image.Entries(root, names[n].OffsetToDirectory, &languageCount);
            for (unsigned l = 0; l < languageCount; ++l)
                tables.resources.push_back(
                    {Image::EntryId(types[t]), Image::EntryId(names[n]), Image::EntryId(languages[l])});
        }
    }
    tables.valid = true;
    return tables;
}
