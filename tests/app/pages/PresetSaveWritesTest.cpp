// What a save writes, in which order: a new preset's bank goes first (holding the preset), so a
// kill between the two files leaves a bank the next start takes the preset from; saving over a
// preset under its own name writes that preset's file alone, whatever the size of its bank.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/pages/PresetBrowserSupport.h"

using namespace testsupport;

namespace {

// The files written while it lives, in order, by name.
struct RecordedWrites {
    std::vector<std::string> names;
    RecordedWrites() {
        platform::setAtomicWriteFailureHook([this](const platform::URL& url) {
            names.push_back(url.lastPathComponent());
            return 0;
        });
    }
    ~RecordedWrites() { platform::setAtomicWriteFailureHook(nullptr); }
    RecordedWrites(const RecordedWrites&) = delete;
    RecordedWrites& operator=(const RecordedWrites&) = delete;
};

bool isBankFile(const std::string& name) { return name.ends_with(".oxalPresetBank"); }

}  // namespace

TEST(PresetSave, ANewPresetsBankIsWrittenFirstAndASaveOverOneWritesItAlone) {
    Browser b;
    b.open();
    b.root->showSavePopup("New Preset");
    pumpQueueAndEvents();
    auto* popup = dynamic_cast<RenamePopupViewController*>(b.root->presentedViewController());
    ASSERT_NE(popup, nullptr);
    std::vector<std::string> saveAs;
    {
        RecordedWrites writes;
        ASSERT_TRUE(b.root->renamePopup(*popup, "New Preset", "Written Late"));
        pumpQueueAndEvents();
        saveAs = writes.names;
    }
    ASSERT_EQ(saveAs.size(), 2u);
    EXPECT_TRUE(isBankFile(saveAs[0])) << saveAs[0];
    EXPECT_FALSE(isBankFile(saveAs[1])) << saveAs[1];

    const auto saved = b.model->loadedPreset();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->name(), "Written Late");
    b.root->showSavePopup(saved->name());
    pumpQueueAndEvents();
    popup = dynamic_cast<RenamePopupViewController*>(b.root->presentedViewController());
    ASSERT_NE(popup, nullptr);
    RecordedWrites writes;
    ASSERT_TRUE(b.root->renamePopup(*popup, saved->name(), saved->name()));
    pumpQueueAndEvents();
    EXPECT_EQ(writes.names, std::vector<std::string>{"preset" + std::to_string(saved->id()) + ".oxalPreset"});
}
