// Which asset folder the plug-in plays: the environment, else what the installed bundle names,
// else the default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "extension/dsp/AssetFolder.h"
#include "tests/testsupport/Scratch.h"

namespace {

// Clears the variable for the length of a test and puts the earlier state back, also when the test
// ends early. A variable that was unset is unset again, not left empty.
struct EnvironmentRestored {
    EnvironmentRestored() {
        if (const char* v = std::getenv("TESSALY_ASSET_ROOT")) saved = v;
        unsetenv("TESSALY_ASSET_ROOT");
    }
    ~EnvironmentRestored() {
        if (saved) setenv("TESSALY_ASSET_ROOT", saved->c_str(), 1);
        else unsetenv("TESSALY_ASSET_ROOT");
    }
    // A copy, because the pointer from getenv may no longer be valid once the environment changes.
    std::optional<std::string> saved;
};

}  // namespace

TEST(PluginAssetFolder, TheEnvironmentThenTheBundlesFileThenTheDefault) {
    EnvironmentRestored environment;
    testsupport::ScratchDir scratch("plugin-asset-folder");
    const auto bundle = scratch.root() / "oxal.lv2";
    const auto assets = scratch.root() / "assets";
    std::filesystem::create_directories(bundle);
    std::filesystem::create_directories(assets);
    const std::string file = (bundle / oxal::lv2::kAssetFolderFile).string();
    // A trailing newline is dropped from the path. The relative path is refused although a folder
    // of that name exists in the scratch directory.
    const struct {
        const char* name;
        std::optional<std::string> contents;  // none: no file
        std::string expected;
    } cases[] = {
        {"no file", std::nullopt, ""},
        {"the folder", assets.string() + "\n", assets.string()},
        {"a relative path", "assets\n", ""},
        {"no such folder", (scratch.root() / "gone").string(), ""},
        {"a file, not a folder", file, ""},
        {"a huge file", std::string(8192, '/'), ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        // Removes what the previous case wrote, so a case without contents really has no file.
        std::filesystem::remove(file);
        // The stream is a temporary and closes at the end of the statement, before the path is
        // read back.
        if (c.contents) std::ofstream(file) << *c.contents;
        EXPECT_EQ(oxal::lv2::pluginAssetRoot(bundle.c_str()), c.expected) << c.name;
    }
    // The environment wins over the file; without a bundle path only the environment counts.
    std::ofstream(file) << assets.string();
    setenv("TESSALY_ASSET_ROOT", "/somewhere/else", 1);
    // The variable's value comes back as given, without the checks the file's contents go through.
    EXPECT_EQ(oxal::lv2::pluginAssetRoot(bundle.c_str()), "/somewhere/else");
    unsetenv("TESSALY_ASSET_ROOT");
    EXPECT_EQ(oxal::lv2::pluginAssetRoot(nullptr), "");
}
