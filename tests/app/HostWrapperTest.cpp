// The host wrapper: component codes and registration names, the load and register paths, hosting
// once, and MIDI to the hosted unit.
#include <gtest/gtest.h>

#include "app/HostWrapper.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;
using namespace testsupport::app;

namespace {

class CountingWrapper : public AUv3WrapperVC {
public:
    int created = 0;
    std::vector<std::string> lines;
    CountingWrapper() {
        printer = [this](const std::string& l) { lines.push_back(l); };
        hostEngineOptions.device = vantor::HostEngineOptions::Device::null;
        hostEngineOptions.printer = [](const std::string&) {};
    }
    void hostEngineCreated() override { ++created; }
    bool printedLine(const std::string& l) const { return std::find(lines.begin(), lines.end(), l) != lines.end(); }
};

struct WrapperFixture {
    ScratchDefaults store;
    std::shared_ptr<CountingWrapper> wrapper = std::make_shared<CountingWrapper>();
    explicit WrapperFixture(bool withView = true) {
        wrapper->hostEngineOptions.defaults = store.defaults.get();
        if (withView)
            wrapper->requestViewController = [](const std::shared_ptr<platform::AVAudioUnit>&,
                                                std::function<void(std::shared_ptr<platform::UIViewController>)> done) {
                done(std::make_shared<platform::UIViewController>());
            };
        wrapper->view();
    }
    ~WrapperFixture() {
        wrapper.reset();
        pump();
    }
};

// Codes of this test's own, so registrations of other tests never match.
std::string uniqueSubtype() {
    static int n = 0;
    const char c = char('a' + (n++ % 26));
    return std::string("hw") + c + "x";
}

}  // namespace

TEST(HostWrapper, BuildsDescriptionsAndRegistrationNamesFromTheCodes) {
    struct Case {
        std::string manufacturer, subtype;
        uint32_t manufacturerCode, subtypeCode;
    };
    const std::vector<Case> cases = {
        {"ABCD", "EFGH", 0x41424344, 0x45464748},
        {"ABC", "EFGH", 0, 0x45464748},     // three characters: no manufacturer
        {"ABCDE", "EFGH", 0, 0x45464748},   // five characters: none either
        {"Tyqz", "oxs", 0x5479717A, 0x3F3F3F3F},  // a subtype not four characters long reads '????'
    };
    for (const auto& c : cases) {
        const auto d = AUv3WrapperVC::description(c.manufacturer, c.subtype);
        EXPECT_EQ(d.componentType, platform::kAudioUnitType_MusicDevice);
        EXPECT_EQ(d.componentManufacturer, c.manufacturerCode) << c.manufacturer;
        EXPECT_EQ(d.componentSubType, c.subtypeCode) << c.subtype;
        EXPECT_EQ(d.componentFlags, 0u);
        EXPECT_EQ(d.componentFlagsMask, 0u);
    }
    EXPECT_EQ(AUv3WrapperVC::registrationName(AUv3WrapperVC::description("ABCD", "EFGH")), "1094861636 : 1162233672");
    EXPECT_EQ(AUv3WrapperVC::kRegistrationVersion, 0xFFFFFFFFu);
}

TEST(HostWrapper, ForcedRegistrationHostsWithoutLookingOrSubscribing) {
    WrapperFixture f;
    const auto sub = uniqueSubtype();
    EXPECT_TRUE(f.wrapper->loadOrRegisterPlugin("Test", sub, recordingFactory(), 2, true));
    EXPECT_FALSE(f.wrapper->printedLine("Vantor: not registered, waiting for notification"));
    EXPECT_TRUE(f.wrapper->printedLine("Vantor: registering plugin"));
    EXPECT_FALSE(f.wrapper->isSubscribedToRegistrations());
    ASSERT_TRUE(eventually([&] { return f.wrapper->created == 1; }));
    EXPECT_NE(f.wrapper->hostEngine(), nullptr);
    EXPECT_NE(f.wrapper->avUnit(), nullptr);
    EXPECT_EQ(f.wrapper->manufacturerString(), "Test");
    EXPECT_EQ(f.wrapper->componentSubtype(), sub);
    const auto registrations = platform::AudioComponentRegistry::shared().components(AUv3WrapperVC::description("Test", sub));
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].version, 0xFFFFFFFFu);
}

TEST(HostWrapper, WaitsForARegistrationAndHostsOnceWhateverIsPostedLater) {
    WrapperFixture f;
    const auto sub = uniqueSubtype();
    EXPECT_FALSE(f.wrapper->loadExistingPlugin("Test", sub, 2));
    EXPECT_TRUE(f.wrapper->printedLine("Vantor: not registered, waiting for notification"));
    EXPECT_TRUE(f.wrapper->isSubscribedToRegistrations());
    pump();
    EXPECT_EQ(f.wrapper->created, 0);

    // A notification whose instrument count equals the one seen last changes nothing; another
    // registration then makes the count differ.
    platform::AUAudioUnit::registerSubclass(recordingFactory(), AUv3WrapperVC::description("Test", sub), "t", 1);
    for (int round = 0; round < 3 && f.wrapper->created == 0; ++round) {
        if (round > 0)
            platform::AUAudioUnit::registerSubclass(recordingFactory(), AUv3WrapperVC::description("Test", uniqueSubtype()),
                                                    "filler", 1);
        platform::NotificationCenter::defaultCenter().post(AUv3WrapperVC::kRegistrationsChangedNotification);
        pump(10);
    }
    ASSERT_TRUE(eventually([&] { return f.wrapper->created == 1; }));
    EXPECT_FALSE(f.wrapper->isSubscribedToRegistrations());
    auto* engine = f.wrapper->hostEngine();

    // Later registration changes never host a second time.
    platform::AUAudioUnit::registerSubclass(recordingFactory(), AUv3WrapperVC::description("Test", uniqueSubtype()), "u", 1);
    platform::NotificationCenter::defaultCenter().post(AUv3WrapperVC::kRegistrationsChangedNotification);
    f.wrapper->loadExistingPlugin("Test", sub, 2);
    pump(20);
    EXPECT_EQ(f.wrapper->created, 1);
    EXPECT_EQ(f.wrapper->hostEngine(), engine);
    EXPECT_EQ(f.wrapper->children().size(), 1u);
}

TEST(HostWrapper, AUnitWithoutAViewIsNeverHosted) {
    WrapperFixture f(false);
    f.wrapper->loadOrRegisterPlugin("Test", uniqueSubtype(), recordingFactory(), 2, true);
    pump(20);
    EXPECT_TRUE(f.wrapper->printedLine("no vc!"));
    EXPECT_EQ(f.wrapper->hostEngine(), nullptr);
    EXPECT_EQ(f.wrapper->avUnit(), nullptr);
    EXPECT_EQ(f.wrapper->created, 0);
    EXPECT_EQ(f.wrapper->midiMapDataSource(), nullptr);
    EXPECT_EQ(f.wrapper->midiMapDelegate(), nullptr);
}

TEST(HostWrapper, AFailedInstantiationIsReportedAndLeavesNoUnit) {
    WrapperFixture f;
    const auto d = AUv3WrapperVC::description("Test", uniqueSubtype());
    f.wrapper->createAVUnit(d, 2);  // nothing registered under it
    ASSERT_FALSE(f.wrapper->lines.empty());
    EXPECT_EQ(f.wrapper->lines.back().rfind("no plugin found for " + AUv3WrapperVC::registrationName(d) + "\n", 0), 0u);
    EXPECT_EQ(f.wrapper->avUnit(), nullptr);
}

TEST(HostWrapper, SendsMIDIOnlyToAHostedUnitAndRawDataUnchanged) {
    WrapperFixture f;
    f.wrapper->playMIDINote(60, 100);  // before hosting: nothing, and no engine starts
    f.wrapper->sendMIDIData({0xB0, 7});
    EXPECT_EQ(f.wrapper->hostEngine(), nullptr);
    f.wrapper->loadOrRegisterPlugin("Test", uniqueSubtype(), recordingFactory(), 2, true);
    ASSERT_TRUE(eventually([&] { return f.wrapper->created == 1; }));
    auto synth = lastSynth().lock();
    ASSERT_TRUE(synth);
    f.wrapper->sendMIDIData({0xC0, 5});
    f.wrapper->playMIDINote(61, 90);
    f.wrapper->stopMIDINote(61, 0);
    ASSERT_TRUE(eventually([&] { return synth->count() >= 3; }));
    const auto got = synth->messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0] == std::vector<uint8_t>({0xC0, 5}));
    EXPECT_TRUE(got[1] == std::vector<uint8_t>({0x90, 61, 90}));
    EXPECT_TRUE(got[2] == std::vector<uint8_t>({0x80, 61, 0}));
}
