// Reads the export and import tables of a PE32 file as it lies on disk.
#ifndef VELISTO_PE_FILE_H
#define VELISTO_PE_FILE_H

#include <map>
#include <string>
#include <vector>

struct PeTables {
    bool valid = false;
    unsigned short machine = 0;
    unsigned long imageBase = 0; // the preferred load address
    std::string exportedModuleName;
    std::map<unsigned, std::string> exportsByOrdinal; // ordinal -> name ("" when exported by ordinal only)
    std::vector<std::string> importedModules;
};

PeTables ReadPeTables(const std::string& fileBytes);

#endif
