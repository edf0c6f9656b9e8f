// The DLL's image as the Windows loader reads it, compared whole: every
// header field, section and data directory that the linker writes is named in
// one contract below, per linker where they differ, and anything else in the
// image (a flag, a section, a directory, a resource, bytes appended) fails.
// Beside it, the rules of Microsoft's BinSkim that a 32-bit DLL without a PDB
// can be judged by, each held by name.
#include "pe_file.h"
#include "test_support.h"

#include <cstdio>
#include <set>

namespace {

// Debug entry types of Microsoft's PE format page that MinGW-w64's headers lack.
constexpr unsigned long kDebugTypePogo = 13, kDebugTypeRepro = 16;

// The linker that wrote the image, as its optional header records it: GNU ld
// writes binutils' version (2.40 on Debian 12, 2.44 on Debian 13, which differ
// in the sections' flags), lld-link 14.0, Microsoft's link.exe 14.1x and
// later. Another GNU ld has no contract until its lines are written.
enum Linker { kGnuLd240 = 1, kLldLink = 2, kLinkExe = 4, kGnuLd244 = 8, kUnknownLinker = 0 };
constexpr int kGnuLd = kGnuLd240 | kGnuLd244;
constexpr int kEveryLinker = kGnuLd | kLldLink | kLinkExe;
const std::map<int, const char*> kLinkerNames = {
    {kGnuLd240, "GNU ld 2.40"}, {kGnuLd244, "GNU ld 2.44"}, {kLldLink, "lld-link"}, {kLinkExe, "link.exe"}};

Linker LinkerOf(const PeTables& tables)
{
    if (tables.linkerMajor == 2)
        return tables.linkerMinor == 40 ? kGnuLd240 : tables.linkerMinor == 44 ? kGnuLd244 : kUnknownLinker;
    if (tables.linkerMajor == 14)
        return tables.linkerMinor == 0 ? kLldLink : kLinkExe;
    return kUnknownLinker;
}

// The contract: what each field of the image must be, for the linkers named.
// The shipped DLL is GNU ld's (presets mingw and mingw-clang); lld-link's is
// the clang-cl cross build; link.exe's is the msvc preset's Release DLL,
// judged on Windows by the same test program.
struct ContractLine {
    const char* field;
    int linkers;
    const char* expected;
};

const ContractLine kImageContract[] = {
    {"file header: Machine", kEveryLinker, "0x14c (i386)"},
    // A DLL for 32-bit machines; GNU ld also marks the line numbers, local
    // symbols and debug information as stripped, which they are.
    {"file header: Characteristics", kGnuLd,
     "executable image, line numbers stripped, local symbols stripped, 32-bit machine, debug stripped, DLL"},
    {"file header: Characteristics", kLldLink | kLinkExe, "executable image, 32-bit machine, DLL"},
    // No link time: the same sources give the same bytes. link.exe's /Brepro
    // writes a hash of the image there instead, the same as its REPRO entry's.
    {"file header: TimeDateStamp", kGnuLd | kLldLink, "0"},
    {"file header: TimeDateStamp", kLinkExe, "the REPRO debug entry's hash"},
    {"file header: COFF symbols", kEveryLinker, "none"},
    // ASLR, DEP, and no exception handlers; nothing else (no FORCE_INTEGRITY,
    // which makes Windows refuse an unsigned image, no CFG without its table,
    // no isolation or binding switches).
    {"optional header: DllCharacteristics", kEveryLinker, "DYNAMIC_BASE, NX_COMPAT, NO_SEH"},
    {"optional header: ImageBase", kEveryLinker, "0x6c140000"},
    {"optional header: SectionAlignment, FileAlignment", kEveryLinker, "0x1000, 0x200"},
    // Windows XP as the lowest version; no image version of its own.
    {"optional header: OS, image and subsystem versions", kEveryLinker, "5.1, 0.0, 5.1"},
    // The loader ignores a DLL's subsystem; GNU ld writes the console one.
    {"optional header: Subsystem", kGnuLd, "3 (console)"},
    {"optional header: Subsystem", kLldLink | kLinkExe, "2 (Windows GUI)"},
    // Unused by a DLL (the host's thread runs it), written as each linker's default.
    {"optional header: stack and heap reserve, commit", kGnuLd, "0x200000 0x1000, 0x100000 0x1000"},
    {"optional header: stack and heap reserve, commit", kLldLink | kLinkExe, "0x100000 0x1000, 0x100000 0x1000"},
    // GNU ld writes the check sum, the others leave it 0; a wrong one never passes.
    {"optional header: CheckSum", kGnuLd, "the image's"},
    {"optional header: CheckSum", kLldLink | kLinkExe, "0"},
    {"optional header: Win32VersionValue, LoaderFlags", kEveryLinker, "0, 0"},
    {"optional header: NumberOfRvaAndSizes", kEveryLinker, "16"},
    // The sections, in order. GNU ld keeps exports and imports in sections of
    // their own; 2.40 writes the import section writable (the loader writes the
    // IAT there anyway) and the resources writable (windres's flags), 2.44 both
    // read-only. The Microsoft-style linkers put exports, imports and the IAT
    // in the read-only .rdata.
    {"sections", kGnuLd240,
     ".text: code, execute, read | .rdata: initialized data, read | .bss: uninitialized data, read, write | "
     ".edata: initialized data, read | .idata: initialized data, read, write | "
     ".rsrc: initialized data, read, write | .reloc: initialized data, discardable, read"},
    {"sections", kGnuLd244,
     ".text: code, execute, read | .rdata: initialized data, read | .bss: uninitialized data, read, write | "
     ".edata: initialized data, read | .idata: initialized data, read | "
     ".rsrc: initialized data, read | .reloc: initialized data, discardable, read"},
    {"sections", kLldLink | kLinkExe,
     ".text: code, execute, read | .rdata: initialized data, read | .data: initialized data, read, write | "
     ".rsrc: initialized data, read | .reloc: initialized data, discardable, read"},
    // The data directories present, each with the section it lies in; every
    // other one (exception, certificate, architecture, global pointer, TLS,
    // load configuration, bound and delay imports, CLR) absent.
    {"data directories", kGnuLd,
     "export in .edata, import in .idata, resource in .rsrc, base relocation in .reloc, IAT in .idata"},
    {"data directories", kLldLink,
     "export in .rdata, import in .rdata, resource in .rsrc, base relocation in .reloc, IAT in .rdata"},
    {"data directories", kLinkExe,
     "export in .rdata, import in .rdata, resource in .rsrc, base relocation in .reloc, debug in .rdata, "
     "IAT in .rdata"},
    {"debug entries", kGnuLd | kLldLink, "none"},
    {"debug entries", kLinkExe, "REPRO"},
    {"export directory: TimeDateStamp", kGnuLd | kLldLink, "0"},
    {"export directory: TimeDateStamp", kLinkExe, "the image's"},
    // The host API's names, the settings keys and the description: read-only.
    {"constants", kEveryLinker, "in .rdata"},
    // Dialog 101 and the version resource, both Japanese; nothing else.
    {"resources (type/name/language)", kEveryLinker, "5/101/1041, 16/1/1041"},
    // No certificate, no debug data or anything else appended.
    {"bytes after the last section", kEveryLinker, "none"},
    // Each linker's own DOS stub, with nothing of ours in it (no /STUB); link.exe
    // adds its Rich header (the versions of the tools it linked with).
    {"DOS stub", kGnuLd, "This program cannot be run in DOS mode., 64 bytes"},
    {"DOS stub", kLldLink, "This program cannot be run in DOS mode., 56 bytes"},
    {"DOS stub", kLinkExe, "This program cannot be run in DOS mode., with a Rich header"},
};

std::string Hex(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

struct FlagName {
    unsigned long flag;
    const char* name;
};

// The names of the flags set in value, in the order given; flags without a
// name in hex at the end.
std::string FlagNames(unsigned long value, const std::vector<FlagName>& names)
{
    std::string text;
    for (const FlagName& name : names) {
        if (value & name.flag) {
            text += text.empty() ? "" : ", ";
            text += name.name;
            value &= ~name.flag;
        }
    }
    if (value)
        text += (text.empty() ? "" : ", ") + Hex(value);
    return text.empty() ? "none" : text;
}

std::string FileCharacteristics(unsigned long value)
{
    return FlagNames(value, {{IMAGE_FILE_RELOCS_STRIPPED, "relocations stripped"},
                             {IMAGE_FILE_EXECUTABLE_IMAGE, "executable image"},
                             {IMAGE_FILE_LINE_NUMS_STRIPPED, "line numbers stripped"},
                             {IMAGE_FILE_LOCAL_SYMS_STRIPPED, "local symbols stripped"},
                             {IMAGE_FILE_LARGE_ADDRESS_AWARE, "large address aware"},
                             {IMAGE_FILE_32BIT_MACHINE, "32-bit machine"},
                             {IMAGE_FILE_DEBUG_STRIPPED, "debug stripped"},
                             {IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP, "run from swap (removable)"},
                             {IMAGE_FILE_NET_RUN_FROM_SWAP, "run from swap (network)"},
                             {IMAGE_FILE_SYSTEM, "system"},
                             {IMAGE_FILE_DLL, "DLL"},
                             {IMAGE_FILE_UP_SYSTEM_ONLY, "uniprocessor only"}});
}

std::string DllCharacteristics(unsigned long value)
{
    return FlagNames(value, {{IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"},
                             {IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"},
                             {IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY, "FORCE_INTEGRITY"},
                             {IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"},
                             {IMAGE_DLLCHARACTERISTICS_NO_ISOLATION, "NO_ISOLATION"},
                             {IMAGE_DLLCHARACTERISTICS_NO_SEH, "NO_SEH"},
                             {IMAGE_DLLCHARACTERISTICS_NO_BIND, "NO_BIND"},
                             {IMAGE_DLLCHARACTERISTICS_APPCONTAINER, "APPCONTAINER"},
                             {IMAGE_DLLCHARACTERISTICS_WDM_DRIVER, "WDM_DRIVER"},
                             {IMAGE_DLLCHARACTERISTICS_GUARD_CF, "GUARD_CF"},
                             {IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, "TERMINAL_SERVER_AWARE"}});
}

std::string SectionCharacteristics(unsigned long value)
{
    return FlagNames(value, {{IMAGE_SCN_CNT_CODE, "code"},
                             {IMAGE_SCN_CNT_INITIALIZED_DATA, "initialized data"},
                             {IMAGE_SCN_CNT_UNINITIALIZED_DATA, "uninitialized data"},
                             {IMAGE_SCN_MEM_DISCARDABLE, "discardable"},
                             {IMAGE_SCN_MEM_NOT_CACHED, "not cached"},
                             {IMAGE_SCN_MEM_NOT_PAGED, "not paged"},
                             {IMAGE_SCN_MEM_SHARED, "shared"},
                             {IMAGE_SCN_MEM_EXECUTE, "execute"},
                             {IMAGE_SCN_MEM_READ, "read"},
                             {IMAGE_SCN_MEM_WRITE, "write"}});
}

const char* const kDirectoryNames[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {
    "export",   "import",           "resource",      "exception", "certificate",  "base relocation",
    "debug",    "architecture",     "global pointer", "TLS",      "load configuration", "bound import",
    "IAT",      "delay import",     "CLR",           "reserved"};

std::string SectionNameAt(const PeTables& tables, unsigned long rva)
{
    const PeSection* section = SectionAt(tables, rva);
    return section ? section->name : "no section";
}

std::string DataDirectories(const PeTables& tables)
{
    std::string text;
    for (unsigned i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i) {
        const PeDirectory& directory = tables.directories[i];
        if (!directory.rva && !directory.size)
            continue;
        text += text.empty() ? "" : ", ";
        text += kDirectoryNames[i];
        // The certificate directory gives a file offset, not an address.
        if (i != IMAGE_DIRECTORY_ENTRY_SECURITY)
            text += " in " + SectionNameAt(tables, directory.rva);
    }
    return text.empty() ? "none" : text;
}

std::string DebugEntries(const PeTables& tables)
{
    std::string text;
    for (const PeDebugEntry& entry : tables.debugEntries) {
        text += text.empty() ? "" : ", ";
        switch (entry.type) {
        case IMAGE_DEBUG_TYPE_CODEVIEW: text += "CODEVIEW"; break;
        case kDebugTypePogo: text += "POGO"; break;
        case kDebugTypeRepro: text += "REPRO"; break;
        default: text += "type " + std::to_string(entry.type); break;
        }
    }
    return text.empty() ? "none" : text;
}

// The time stamp of the REPRO entry, or 0 without one.
unsigned long ReproHash(const PeTables& tables)
{
    for (const PeDebugEntry& entry : tables.debugEntries)
        if (entry.type == kDebugTypeRepro)
            return entry.timeStamp;
    return 0;
}

std::string TimeStamp(const PeTables& tables)
{
    if (tables.timeStamp == 0)
        return "0";
    if (tables.timeStamp == ReproHash(tables))
        return "the REPRO debug entry's hash";
    return Hex(tables.timeStamp);
}

std::string Version(unsigned long majorMinor)
{
    return std::to_string(HIWORD(majorMinor)) + "." + std::to_string(LOWORD(majorMinor));
}

// The sections that hold the constants the plug-in names things by.
std::string ConstantsPlace(const PeTables& tables, const std::string& file)
{
    const std::string constants[] = {"BKA_CompSetSpecifiedHeader", "foward_mail", "SaveToOutbox", "Pennavel",
                                     Utf8ToShiftJis("送信箱に保存します。")};
    std::set<std::string> places;
    for (const std::string& constant : constants) {
        size_t at = file.find(constant);
        std::string place = "not found";
        for (const PeSection& section : tables.sections)
            if (at != std::string::npos && at >= section.fileOffset && at < section.fileOffset + section.fileSize)
                place = section.name;
        places.insert(place);
    }
    std::string text;
    for (const std::string& place : places)
        text += (text.empty() ? "in " : ", ") + place;
    return text;
}

// The DOS stub between the DOS header and the PE header: its message, and its
// size or the Rich header link.exe writes there.
std::string DosStub(const std::string& file)
{
    const size_t peHeader = file.size() >= 0x40 ? *reinterpret_cast<const DWORD*>(file.data() + 0x3C) : 0;
    if (peHeader < 0x40 || peHeader > file.size())
        return "<none>";
    const std::string stub = file.substr(0x40, peHeader - 0x40);
    const size_t start = stub.find("This ");
    const size_t end = start == std::string::npos ? start : stub.find('.', start);
    std::string text = end == std::string::npos ? "no message" : stub.substr(start, end - start + 1);
    if (stub.find("Rich") != std::string::npos)
        return text + ", with a Rich header";
    return text + ", " + std::to_string(stub.size()) + " bytes";
}

// Every field the contract speaks of, as the image gives it.
std::map<std::string, std::string> ImageFacts(const PeTables& tables, const std::string& file)
{
    std::map<std::string, std::string> facts;
    facts["file header: Machine"] = Hex(tables.machine) + (tables.machine == IMAGE_FILE_MACHINE_I386 ? " (i386)" : "");
    facts["file header: Characteristics"] = FileCharacteristics(tables.fileCharacteristics);
    facts["file header: TimeDateStamp"] = TimeStamp(tables);
    facts["file header: COFF symbols"] = tables.symbolTable || tables.symbolCount
                                              ? std::to_string(tables.symbolCount) + " at " + Hex(tables.symbolTable)
                                              : "none";
    facts["optional header: DllCharacteristics"] = DllCharacteristics(tables.dllCharacteristics);
    facts["optional header: ImageBase"] = Hex(tables.imageBase);
    facts["optional header: SectionAlignment, FileAlignment"] =
        Hex(tables.sectionAlignment) + ", " + Hex(tables.fileAlignment);
    facts["optional header: OS, image and subsystem versions"] = Version(tables.operatingSystemVersion) + ", " +
                                                                 Version(tables.imageVersion) + ", " +
                                                                 Version(tables.subsystemVersion);
    facts["optional header: Subsystem"] =
        std::to_string(tables.subsystem) + (tables.subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI   ? " (Windows GUI)"
                                            : tables.subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI ? " (console)"
                                                                                              : "");
    facts["optional header: stack and heap reserve, commit"] = Hex(tables.stackReserve) + " " +
                                                               Hex(tables.stackCommit) + ", " +
                                                               Hex(tables.heapReserve) + " " + Hex(tables.heapCommit);
    facts["optional header: CheckSum"] = tables.checkSum == 0                         ? "0"
                                         : tables.checkSum == tables.computedCheckSum ? "the image's"
                                                                                      : Hex(tables.checkSum) +
                                                                                            ", the image's is " +
                                                                                            Hex(tables.computedCheckSum);
    facts["optional header: Win32VersionValue, LoaderFlags"] =
        std::to_string(tables.win32VersionValue) + ", " + std::to_string(tables.loaderFlags);
    facts["optional header: NumberOfRvaAndSizes"] = std::to_string(tables.rvaCount);
    std::string sections;
    for (const PeSection& section : tables.sections)
        sections += (sections.empty() ? "" : " | ") + section.name + ": " +
                    SectionCharacteristics(section.characteristics);
    facts["sections"] = sections;
    facts["data directories"] = DataDirectories(tables);
    facts["debug entries"] = DebugEntries(tables);
    facts["export directory: TimeDateStamp"] = tables.exportTimeStamp == 0 ? "0"
                                               : tables.exportTimeStamp == tables.timeStamp
                                                   ? "the image's"
                                                   : Hex(tables.exportTimeStamp);
    facts["constants"] = ConstantsPlace(tables, file);
    std::string resources;
    for (const PeResource& resource : tables.resources)
        resources += (resources.empty() ? "" : ", ") + std::to_string(resource.type) + "/" +
                     std::to_string(resource.name) + "/" + std::to_string(resource.language);
    facts["resources (type/name/language)"] = resources.empty() ? "none" : resources;
    facts["DOS stub"] = DosStub(file);
    facts["bytes after the last section"] =
        file.size() > tables.endOfSections ? std::to_string(file.size() - tables.endOfSections) : "none";
    return facts;
}

TEST(PlugInImage, MeetsItsLinkersContractWhole)
{
    const std::string file = ReadFileBytes(BuiltPlugInPath());
    PeTables tables = ReadPeTables(file);
    ASSERT_TRUE(tables.valid);
    Linker linker = LinkerOf(tables);
    ASSERT_NE(linker, kUnknownLinker) << "no contract for an image of linker version " << tables.linkerMajor << "."
                                      << tables.linkerMinor;

    std::map<std::string, std::string> expected;
    for (const ContractLine& line : kImageContract)
        if (line.linkers & linker) {
            EXPECT_EQ(expected.count(line.field), 0u) << line.field << " is in the contract twice";
            expected[line.field] = line.expected;
        }
    const std::map<std::string, std::string> found = ImageFacts(tables, file);
    // Each difference names the field, the value expected and the value found.
    for (const auto& field : expected) {
        auto fact = found.find(field.first);
        const std::string value = fact == found.end() ? "<not read>" : fact->second;
        EXPECT_TRUE(value == field.second) << field.first << " (" << kLinkerNames.at(linker) << "):\n  expected: "
                                           << field.second << "\n  found:    " << value;
    }
    for (const auto& fact : found)
        EXPECT_EQ(expected.count(fact.first), 1u) << fact.first << " is not in the contract: " << fact.second;
}

// BinSkim's rules that a 32-bit DLL can be judged by without its PDB, by rule
// id. The rules that need a PDB or a signature, or apply to 64-bit images
// only, are listed in docs/notes.md.
struct BinSkimRule {
    const char* id;
    bool (*holds)(const PeTables& tables);
};

bool NoSectionIs(const PeTables& tables, unsigned long flags)
{
    for (const PeSection& section : tables.sections)
        if ((section.characteristics & flags) == flags)
            return false;
    return true;
}

bool NotExecutable(const PeTables& tables, unsigned long rva)
{
    const PeSection* section = SectionAt(tables, rva);
    return section && !(section->characteristics & IMAGE_SCN_MEM_EXECUTE);
}

const BinSkimRule kBinSkimRules[] = {
    // ASLR: marked DYNAMICBASE, and the relocations it needs are kept.
    {"BA2009.EnableAddressSpaceLayoutRandomization",
     [](const PeTables& t) {
         return (t.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) &&
                !(t.fileCharacteristics & IMAGE_FILE_RELOCS_STRIPPED) && t.relocationsSize > 0;
     }},
    // The import descriptors and the IAT, which the loader writes, are not executable.
    {"BA2010.DoNotMarkImportsSectionAsExecutable",
     [](const PeTables& t) {
         return NotExecutable(t, t.directories[IMAGE_DIRECTORY_ENTRY_IMPORT].rva) &&
                NotExecutable(t, t.directories[IMAGE_DIRECTORY_ENTRY_IAT].rva) &&
                NotExecutable(t, t.importAddressTableRva);
     }},
    // No load configuration, so no stack cookie for the loader to find changed
    // (the plug-in links no C runtime and has no /GS cookie).
    {"BA2012.DoNotModifyStackProtectionCookie",
     [](const PeTables& t) { return t.directories[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG].rva == 0; }},
    {"BA2016.MarkImageAsNXCompatible",
     [](const PeTables& t) { return (t.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) != 0; }},
    // An x86 image passes with NO_SEH: it registers no handlers, so has no table of them.
    {"BA2018.EnableSafeSEH",
     [](const PeTables& t) { return (t.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH) != 0; }},
    {"BA2019.DoNotMarkWritableSectionsAsShared",
     [](const PeTables& t) { return NoSectionIs(t, IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_SHARED); }},
    // No section both writable and executable, and sections page-aligned, so
    // that each one's protection is its own.
    {"BA2021.DoNotMarkWritableSectionsAsExecutable",
     [](const PeTables& t) {
         return NoSectionIs(t, IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE) && t.sectionAlignment >= 0x1000;
     }},
    // BinSkim asks for FORCE_INTEGRITY where a signature is required; this DLL
    // is unsigned, and Windows refuses to load an unsigned image with the flag
    // set: held the other way round.
    {"BA2029.EnableIntegrityCheck (inverted: unsigned)",
     [](const PeTables& t) {
         return !(t.dllCharacteristics & IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY) &&
                t.directories[IMAGE_DIRECTORY_ENTRY_SECURITY].size == 0;
     }},
};

// What a Windows security review asks of every 32-bit DLL, by BinSkim's rule
// ids; and what keeps the bytes reproducible: no compiler version text.
TEST(PlugInImage, IsHardenedAsAWindowsDll)
{
    const std::string file = ReadFileBytes(BuiltPlugInPath());
    PeTables tables = ReadPeTables(file);
    ASSERT_TRUE(tables.valid);
    for (const BinSkimRule& rule : kBinSkimRules)
        EXPECT_TRUE(rule.holds(tables)) << rule.id;
    EXPECT_LT(file.size(), 12u * 1024);
    EXPECT_EQ(file.find("GCC: ("), std::string::npos) << "the compiler's version text is in the image";
}

} // namespace
