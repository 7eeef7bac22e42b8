/*
 * Checks the shared library's exports twice. It reads the dynamic symbols it defines from nm and
 * compares them as a set with the expected names, so an extra export fails as surely as a missing
 * one. It then loads the library and looks each name up.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "export_names.h"

namespace {

// GCC's names of the functions in api/exports.txt.
std::set<std::string> expectedExports() {
    std::set<std::string> names;
    for (const auto& exported : quorvel::host::exportedFunctions) names.insert(exported.gccName);
    return names;
}
const std::set<std::string> kExports = expectedExports();

TEST(Exports, ExactlyTheFourFunctionsUnderTheirCppNames) {
    const std::string command = std::string("nm -D --defined-only ") + QUORVEL_LIBRARY_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> defined;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], kind[8], name[400];
        // Lines without all three fields are skipped, and the widths leave room for each buffer's
        // terminator.
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) defined.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(defined, kExports);

    void* library = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const auto& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    dlclose(library);
}

}  // namespace
