// Windows: the DLL exports the four functions under GCC's and MSVC's names, and nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

const std::set<std::string> kExports = {
    "_Z10openSensorccc",     "_Z17beginBodyTrackingPFvPcE",         "_Z15endBodyTrackingv",
    "_Z11closeSensorv",      "?openSensor@@YAJDDD@Z",               "?beginBodyTracking@@YAJP6AXPEAD@Z@Z",
    "?endBodyTracking@@YAXXZ", "?closeSensor@@YAJXZ"};

// Both names of a function lead to the same code.
const std::pair<const char*, const char*> kAliases[] = {
    {"?openSensor@@YAJDDD@Z", "_Z10openSensorccc"},
    {"?beginBodyTracking@@YAJP6AXPEAD@Z@Z", "_Z17beginBodyTrackingPFvPcE"},
    {"?endBodyTracking@@YAXXZ", "_Z15endBodyTrackingv"},
    {"?closeSensor@@YAJXZ", "_Z11closeSensorv"},
};

// The names in the loaded module's export table.
std::set<std::string> exportedNames(HMODULE module) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (directory.VirtualAddress == 0) return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD k = 0; k < exports->NumberOfNames; ++k) {
        names.insert(reinterpret_cast<const char*>(base + nameRvas[k]));
    }
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    EXPECT_EQ(std::set<DWORD>(functions, functions + exports->NumberOfFunctions).size(), 4u)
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
    for (const auto& [msvc, gcc] : kAliases) {
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(library, msvc)),
                  reinterpret_cast<void*>(GetProcAddress(library, gcc)))
            << msvc;
    }
    FreeLibrary(library);
}

}  // namespace
