// Reads the headers, section table, export and import tables of a PE32 file as it lies on disk.
#ifndef VELISTO_PE_FILE_H
#define VELISTO_PE_FILE_H

#include <map>
#include <string>
#include <vector>

struct PeSection {
    std::string name;
    unsigned long characteristics = 0; // IMAGE_SCN_* flags
    unsigned long fileOffset = 0, fileSize = 0;
};

struct PeTables {
    bool valid = false;
    unsigned short machine = 0;
    unsigned short fileCharacteristics = 0; // IMAGE_FILE_* flags
    unsigned short dllCharacteristics = 0;  // IMAGE_DLLCHARACTERISTICS_* flags
    unsigned long imageBase = 0; // the preferred load address
    // The lowest Windows the image declares, as major << 16 | minor.
    unsigned long operatingSystemVersion = 0, subsystemVersion = 0;
    unsigned long timeStamp = 0;       // the COFF header's link time
    unsigned long exportTimeStamp = 0; // the export directory's
    unsigned long relocationsSize = 0; // of the base relocation directory
    std::vector<PeSection> sections;
    std::string exportedModuleName;
    std::map<unsigned, std::string> exportsByOrdinal; // ordinal -> name ("" when exported by ordinal only)
    std::vector<std::string> importedModules;
};

PeTables ReadPeTables(const std::string& fileBytes);

#endif
