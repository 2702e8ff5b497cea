// The MIDI learn screen over a real MIDI manager: rows in their sections, learning a controller
// fed on another thread (notes never learn), clearing, Done, and no source at all.
#include <gtest/gtest.h>

#include "app/MIDILearnController.h"
#include "host/MIDIManager.h"
#include "platform/midi/MIDIBackend.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;
using namespace testsupport::app;

namespace {

// The fixture puts a loopback MIDI backend under a real manager, aims the manager at a sine synth
// unit and hands it to the screen as source and delegate. Tests change mappings through the
// manager or tap the buttons in the rows, then read the screen's cells: section 0 holds the mapped
// parameters, section 1 the unmapped ones. Mappings set directly on the manager are followed by
// reloadData() before the rows are read. The screen holds plain pointers to the manager, so the
// screen has to go first at the end.
struct LearnFixture {
    ScratchDefaults store;
    std::unique_ptr<vantor::MIDIManager> manager;
    std::shared_ptr<platform::AVAudioUnit> unit = testsupport::makeSineSynth();
    std::shared_ptr<MIDILearnController> screen = std::make_shared<MIDILearnController>();
    std::vector<std::string> printed;
    explicit LearnFixture(bool withSource = true) {
        // The backend is in place before the manager is built and is taken away only after the
        // manager is gone, so the manager never outlives it.
        platform::setMIDIBackend(platform::makeLoopbackMIDIBackend());
        manager = std::make_unique<vantor::MIDIManager>(store.defaults.get(), [](const std::string&) {});
        manager->setTargetAudioUnits({unit});
        // Without a source the manager still exists and still targets the unit; only the screen is
        // left with nothing to ask and nowhere to save.
        if (withSource) {
            screen->midiMapSource = manager.get();
            screen->midiMapDelegate = manager.get();
            screen->saveMappings = [this] { manager->saveMappings(); };
        }
        screen->printer = [this](const std::string& l) { printed.push_back(l); };
        // Nothing presents the screen here, so its view is loaded and its appearance reported by
        // hand, in that order.
        screen->view();
        screen->viewDidAppear();
    }
    ~LearnFixture() {
        // The screen goes while the manager it points to is alive. The pump sits between the two
        // so that work left over from the screen does not meet a destroyed manager.
        screen.reset();
        pump();
        manager.reset();
        platform::setMIDIBackend(nullptr);
    }
    std::vector<std::string> names(int section) const {
        std::vector<std::string> out;
        // A row without label text gives an empty name instead of being skipped, so the result has
        // one entry per row.
        for (auto* c : screen->cells(section)) out.push_back(c->paramLabelText.value_or(""));
        return out;
    }
};

}  // namespace

TEST(MIDILearn, ShowsMappedAndUnmappedRows) {
    LearnFixture f;
    // Only Level is mapped, which leaves the unit's other parameter, Tone, for section 1.
    f.manager->setMappings({vantor::MIDIMapBasic(testsupport::SineSynthUnit::kLevel, 7, "Level")});
    f.screen->reloadData();
    // The size check is an ASSERT because the next line indexes the first row.
    ASSERT_EQ(f.screen->cells(0).size(), 1u);
    auto* mapped = f.screen->cells(0)[0];
    EXPECT_EQ(mapped->paramLabelText, "Level");
    EXPECT_EQ(mapped->ccLabel()->text(), "CC 7");
    EXPECT_FALSE(mapped->clearButton()->isHidden());
    ASSERT_EQ(f.screen->cells(1).size(), 1u);
    auto* unmapped = f.screen->cells(1)[0];
    EXPECT_EQ(unmapped->paramLabelText, "Tone");
    EXPECT_EQ(unmapped->ccLabel()->text(), "---");
    EXPECT_TRUE(unmapped->clearButton()->isHidden());
    EXPECT_EQ(MIDILearnController::titleForHeaderInSection(0), "MAPPED CONTROLS:");
    EXPECT_EQ(MIDILearnController::titleForHeaderInSection(1), "UNMAPPED:");
}

TEST(MIDILearn, ASelectedRowShowsItsLookAndTheOthersTheirBands) {
    LearnFixture f;
    f.manager->setMappings({vantor::MIDIMapBasic(testsupport::SineSynthUnit::kLevel, 7, "Level")});
    f.screen->reloadData();
    auto* mapped = f.screen->cells(0)[0];
    auto* unmapped = f.screen->cells(1)[0];
    // The band is copied before the selection changes it, to compare with once the row is
    // deselected.
    const auto band = mapped->backgroundColor();
    ASSERT_TRUE(band);
    // The tolerance is tight enough to tell 0.5 from 128/255, which is about 0.502.
    EXPECT_NEAR(band->alphaF(), 0.5, 1e-3);
    EXPECT_EQ(mapped->paramLabel()->textColor(), QColor(205, 205, 205));
    f.screen->didSelectRow(*mapped);
    EXPECT_EQ(mapped->backgroundColor(), QColor(62, 62, 67));
    EXPECT_EQ(mapped->paramLabel()->textColor(), QColor(Qt::white));
    EXPECT_EQ(mapped->paramLabel()->text(), "Level");
    // Another row taken: the first gets its band back.
    f.screen->didSelectRow(*unmapped);
    EXPECT_TRUE(unmapped->isSelected());
    EXPECT_FALSE(mapped->isSelected());
    EXPECT_EQ(mapped->backgroundColor(), band);
    EXPECT_EQ(mapped->paramLabel()->textColor(), QColor(205, 205, 205));
}

TEST(MIDILearn, LearnsOnlyAControllerFedFromTheMIDIThread) {
    LearnFixture f;
    auto* tone = f.screen->cellFor(testsupport::SineSynthUnit::kTone);
    ASSERT_NE(tone, nullptr);
    tone->learnButton()->tap();
    // The row is looked up again after the tap instead of reusing the earlier pointer, since
    // arming may rebuild the table.
    auto* armed = f.screen->cellFor(testsupport::SineSynthUnit::kTone);
    ASSERT_NE(armed, nullptr);
    EXPECT_EQ(armed->state(), MIDILearnCellState::learning);
    EXPECT_EQ(armed->learnButton()->title, "Done");
    EXPECT_FALSE(armed->instructionLabel()->isHidden());

    // A note and a pitch bend while armed learn nothing; the controller does. The table keeps
    // reloading on the main thread meanwhile.
    std::thread midi([&] {
        // The note number is 20 and the controller number is 21, so a row reading "CC 21" can only
        // have come from the controller message. The bend bytes 0 and 64 are the centre position.
        const uint8_t note[] = {0x90, 20, 100}, bend[] = {0xE0, 0, 64}, cc[] = {0xB0, 21, 64};
        // All the notes and the bend go in ahead of the controller, so the row has to stay armed
        // through 51 messages that must not be learned.
        for (int i = 0; i < 50; ++i) f.manager->receiveBytes(note, 3);
        f.manager->receiveBytes(bend, 3);
        f.manager->receiveBytes(cc, 3);
    });
    // These reloads overlap the feeding thread, so the rows are read while a mapping may be
    // arriving.
    for (int i = 0; i < 50; ++i) {
        f.screen->reloadData();
        pump(1);
    }
    // The join comes before the next ASSERT: leaving the test with a thread still joinable would
    // end the whole program.
    midi.join();
    // The mapping arrives from another thread, so the mapped row is polled for and not expected at
    // once.
    ASSERT_TRUE(eventually([&] { return f.screen->cells(0).size() == 1; }));
    auto* learned = f.screen->cells(0)[0];
    EXPECT_EQ(learned->paramLabelText, "Tone");
    EXPECT_EQ(learned->ccLabel()->text(), "CC 21");
    // Stored at once: a quit without Done keeps it.
    vantor::MIDIMappingState stored;
    // This reads the scratch defaults afresh and not the manager, so it proves the mapping was
    // written and not just held in memory.
    stored.loadFromUserDefaults(*f.store.defaults);
    ASSERT_EQ(stored.mappings().size(), 1u);
    EXPECT_EQ(stored.mappings()[0].cc(), 21);
}

TEST(MIDILearn, ClearReturnsTheRowAndDoneFinishesAllAndCloses) {
    LearnFixture f;
    f.manager->setMappings({vantor::MIDIMapBasic(testsupport::SineSynthUnit::kLevel, 7, "Level")});
    auto presenter = std::make_shared<platform::UIViewController>();
    QWidget window;
    window.resize(1280, 800);
    presenter->view()->setParent(&window);
    window.show();
    presentModal(*presenter, f.screen, ModalStyle::fullScreen);
    f.screen->reloadData();
    f.screen->cells(0)[0]->clearButton()->tap();
    ASSERT_EQ(f.printed.size(), 1u);
    // A find that starts and ends at position 0 is a "begins with" test. The text between this
    // beginning and the item number is left unchecked.
    EXPECT_EQ(f.printed[0].rfind("clearTapped on midi learn cell ", 0), 0u);
    EXPECT_NE(f.printed[0].find(" for item " + std::to_string(testsupport::SineSynthUnit::kLevel)), std::string::npos);
    ASSERT_TRUE(eventually([&] { return f.screen->cells(0).empty(); }));
    // The cleared row returns to its place ahead of Tone; it is not appended at the end.
    EXPECT_EQ(f.names(1), (std::vector<std::string>{"Level", "Tone"}));

    // Two rows are armed together, so arming the second must not disarm the first.
    f.screen->cellFor(testsupport::SineSynthUnit::kLevel)->learnButton()->tap();
    f.screen->cellFor(testsupport::SineSynthUnit::kTone)->learnButton()->tap();
    EXPECT_EQ(f.manager->currentlyLearningIDs().size(), 2u);
    f.screen->doneTapped();
    EXPECT_TRUE(f.manager->currentlyLearningIDs().empty());
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    // The fixture still owns the screen here, so observing must end with the closing and not with
    // the destructor.
    EXPECT_FALSE(f.screen->isObserving());
    // The window is destroyed before the presenter and deletes its child widgets, so the
    // presenter's view is taken out first.
    presenter->view()->setParent(nullptr);
}

TEST(MIDILearn, WithoutASourceBothSectionsAreEmpty) {
    LearnFixture f(false);
    EXPECT_EQ(f.screen->numberOfRowsInSection(0), 0);
    EXPECT_EQ(f.screen->numberOfRowsInSection(1), 0);
    EXPECT_TRUE(f.screen->cells(0).empty());
    EXPECT_TRUE(f.screen->cells(1).empty());
}
