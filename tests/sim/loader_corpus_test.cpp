// The loader fuzzer's seed recordings, each loaded through the control API: every seed loads,
// except those named invalid_*, which are rejected with one line. A valid seed that fails to
// load is a loader fault even when no sanitizer notices anything.
#include "sim_test_support.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace simtest {
namespace {

std::vector<std::string> seeds() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVEL_LOADER_CORPUS))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class LoaderCorpus : public SimTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LoaderCorpus, ValidSeedsLoadAndInvalidOnesAreRejected) {
    const std::string& name = GetParam();
    const std::string path = std::string(QUORVEL_LOADER_CORPUS) + "/" + name;
    const bool valid = name.rfind("invalid_", 0) != 0;
    ::testing::internal::CaptureStderr();
    const int result = quorvelSimLoad(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (valid) {
        EXPECT_EQ(result, 0) << err;
        EXPECT_EQ(err, "");
    } else {
        EXPECT_NE(result, 0);
        EXPECT_EQ(err.rfind(path + ":", 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
}

TEST(LoaderCorpusSeeds, AreThere) { EXPECT_GE(seeds().size(), 2u); }

INSTANTIATE_TEST_SUITE_P(Seeds, LoaderCorpus, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace simtest
