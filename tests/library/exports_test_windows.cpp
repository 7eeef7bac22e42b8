// Windows: the DLL exports the four functions under GCC's and MSVC's names, and nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "export_names.h"

namespace {

// Both names of every function in api/exports.txt.
std::set<std::string> expectedExports() {
    std::set<std::string> names;
    for (const auto& exported : quorvel::host::exportedFunctions) {
        names.insert(exported.gccName);
        names.insert(exported.msvcName);
    }
    return names;
}
const std::set<std::string> kExports = expectedExports();

// The names in the loaded module's export table.
std::set<std::string> exportedNames(HMODULE module) {
    // A loaded module's handle is its base address, and the relative addresses in its headers
    // count from there, so each table is found by plain addition.
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    // A module without an export directory has a zero address here. Returning the empty set lets
    // the caller's comparison fail, where going on would read the DOS header as an export table.
    if (directory.VirtualAddress == 0) return names;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD k = 0; k < exports->NumberOfNames; ++k) {
        names.insert(reinterpret_cast<const char*>(base + nameRvas[k]));
    }
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    // Counts distinct code addresses, since the names alone cannot show a function exported
    // without one. The two names of a function must share an address: four functions under eight
    // names give four entries, and a separate body behind an alias would make it five.
    EXPECT_EQ(std::set<DWORD>(functions, functions + exports->NumberOfFunctions).size(),
              std::size(quorvel::host::exportedFunctions))
        << "functions behind the names";
    return names;
}

TEST(Exports, TheFourFunctionsUnderGccAndMsvcNamesAndNothingElse) {
    HMODULE library = LoadLibraryA(QUORVEL_LIBRARY_PATH);
    ASSERT_NE(library, nullptr) << "error " << GetLastError();
    EXPECT_EQ(exportedNames(library), kExports);
    for (const auto& name : kExports) {
        EXPECT_NE(GetProcAddress(library, name.c_str()), nullptr) << name;
    }
    // Both names of a function lead to the same code.
    for (const auto& exported : quorvel::host::exportedFunctions) {
        // The casts give gtest plain pointers to compare and print.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, exported.msvcName)),
                  reinterpret_cast<void*>(GetProcAddress(library, exported.gccName)))
            << exported.msvcName;
    }
    FreeLibrary(library);
}

}  // namespace
