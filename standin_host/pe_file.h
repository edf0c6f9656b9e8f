// Reads the headers, section table, data directories, export, import, debug
// and resource tables of a PE32 file as it lies on disk.
#ifndef STANDIN_HOST_PE_FILE_H
#define STANDIN_HOST_PE_FILE_H

#include <map>
#include <string>
#include <vector>

struct PeSection {
    std::string name;
    unsigned long characteristics = 0; // IMAGE_SCN_* flags
    unsigned long virtualAddress = 0, virtualSize = 0;
    unsigned long fileOffset = 0, fileSize = 0;
};

struct PeDirectory {
    unsigned long rva = 0, size = 0;
};

struct PeDebugEntry {
    unsigned long type = 0; // IMAGE_DEBUG_TYPE_*
    unsigned long timeStamp = 0;
};

// One leaf of the resource tree; a name given as a string instead of an id is 0xFFFFFFFF.
struct PeResource {
    unsigned long type = 0, name = 0, language = 0;
};

struct PeTables {
    bool valid = false;
    unsigned short machine = 0;
    unsigned short fileCharacteristics = 0; // IMAGE_FILE_* flags
    unsigned short dllCharacteristics = 0;  // IMAGE_DLLCHARACTERISTICS_* flags
    unsigned long imageBase = 0; // the preferred load address
    // The lowest Windows the image declares, and its own version, as major << 16 | minor.
    unsigned long operatingSystemVersion = 0, subsystemVersion = 0, imageVersion = 0;
    unsigned short linkerMajor = 0, linkerMinor = 0;
    unsigned short subsystem = 0;
    unsigned long win32VersionValue = 0, loaderFlags = 0, rvaCount = 0;
    unsigned long sectionAlignment = 0, fileAlignment = 0;
    unsigned long stackReserve = 0, stackCommit = 0, heapReserve = 0, heapCommit = 0;
    unsigned long checkSum = 0;         // as the optional header gives it
    unsigned long computedCheckSum = 0; // as the image's bytes give it
    unsigned long symbolTable = 0, symbolCount = 0; // COFF symbols
    unsigned long timeStamp = 0;       // the COFF header's link time
    unsigned long exportTimeStamp = 0; // the export directory's
    unsigned long relocationsSize = 0; // of the base relocation directory
    unsigned long endOfSections = 0;   // the file offset past the last section's raw data
    PeDirectory directories[16];
    std::vector<PeSection> sections;
    std::vector<PeDebugEntry> debugEntries;
    std::vector<PeResource> resources;
    std::string exportedModuleName;
    std::map<unsigned, std::string> exportsByOrdinal; // ordinal -> name ("" when exported by ordinal only)
    std::vector<std::string> importedModules;
    unsigned long importAddressTableRva = 0; // the first import descriptor's
};

PeTables ReadPeTables(const std::string& fileBytes);

// The section that holds rva in memory, or null.
const PeSection* SectionAt(const PeTables& tables, unsigned long rva);

#endif
