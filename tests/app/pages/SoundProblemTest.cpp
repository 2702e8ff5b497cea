// A sound that does not load is told on the header's line: at the start, when a layer's sound is
// picked, and after a preset load, whose "Loaded" line would otherwise cover it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "platform/foundation/Console.h"
#include "platform/ui/Image.h"
#include "tests/app/pages/PageFixtures.h"

using namespace tessaly;
using testsupport::pump;
using testsupport::RootOverInstrument;

namespace {

testsupport::AssetOptions withABrokenSound() {
    auto options = testsupport::longTable();
    options.extraRows.push_back("900\tBroken/Broken.sfz\tBroken");
    return options;
}

void writeBrokenSet(const testsupport::InstrumentAssets& assets) {
    std::filesystem::create_directories(assets.path("Sounds/Sampler Instruments/Broken"));
    std::ofstream(assets.path("Sounds/Sampler Instruments/Broken/Broken.sfz")) << "// nothing here\n";
}

}  // namespace

TEST(SoundProblem, APickedSoundThatDoesNotLoadIsToldOnTheLine) {
    platform::CapturingConsole quiet;
    RootOverInstrument f(withABrokenSound());
    writeBrokenSet(f.assets);
    f.openForALook();
    auto* line = f.root->headerPanel()->displayLabel();
    ASSERT_EQ(line->text(), "Loaded: Init");
    const std::string told = "sound 900 (Broken) of layer 1 did not load: its SFZ file has no regions";
    ASSERT_TRUE(f.model->setLayerSound(1, 900));
    pump();
    EXPECT_EQ(line->text(), told);
    EXPECT_EQ(f.model->soundProblems(), std::vector<std::string>{told});
    // It stays longer than a parameter's text, then the preset's name comes back.
    f.time.advance(HeadsupTimings::kRevertDelay + 0.5);
    pump();
    EXPECT_EQ(line->text(), told);
    f.time.advance(HeadsupTimings::kProblemTime);
    pump();
    EXPECT_EQ(line->text(), "Init");

    // A preset load that keeps the broken sound tells it again after its "Loaded" line.
    f.addPreset(-2, "Keeps It", {});
    ASSERT_TRUE(f.model->loadPreset(1));
    pump();
    EXPECT_EQ(line->text(), told);
    // One that loads a sound that plays leaves only its "Loaded" line.
    ASSERT_TRUE(f.model->loadPreset(0));
    pump();
    EXPECT_EQ(line->text(), "Loaded: Init");
    EXPECT_TRUE(f.model->soundProblems().empty());
}

TEST(SoundProblem, AProblemOfTheStartIsShownWhenThePagesOpen) {
    platform::CapturingConsole quiet;
    testsupport::InstrumentAssets assets;
    std::filesystem::remove(assets.path("Sounds/Sampler Instruments/Oxal Hiss/samples/Oxal Hiss.wav"));
    platform::ImageResources::setRoot(TESSALY_DRAWN_IMAGES);
    auto conductor = oxal::Conductor::create({assets.root()});
    auto unit = std::make_shared<oxal::OxalSynth_AudioUnit>(oxal::oxalSynthComponentDescription(), 0, conductor);
    auto model = std::make_shared<InstrumentPagesModel>(unit);
    testsupport::PumpedTime time;
    auto root = std::make_shared<AudioUnitViewController>(model, time.clock(), time.schedule());
    root->view()->resize(1280, 800);
    root->view()->show();
    pump();
    const auto shown = root->headerPanel()->displayLabel()->text();
    root.reset();
    platform::ImageResources::setRoot({});
    EXPECT_EQ(shown.rfind("the hiss, sound 300 (Oxal Hiss), did not load:", 0), 0u)
        << shown;
}
