/*
 * Checks that a sampler's MIDI destination lives and dies with the sampler, and that bytes sent
 * there reach its sound unit in order. The fixture installs a loopback backend, then a shared MIDI
 * object on top of it, then a client and output port that act as the sender. Tests send through
 * that port and judge the result by the endpoint's name property or by the level of an offline
 * render. The backend has to be in place before the shared object and is removed after it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/Log.h"
#include "platform/foundation/Dispatch.h"
#include "platform/midi/LoopbackMIDIBackend.h"
#include "playback/MIDISampler.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/midi/MIDITestSupport.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace platform;
using tessaly::MIDISampler;

namespace {

class MIDISamplerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        loopback = std::make_shared<LoopbackMIDIBackend>();
        // With synchronous delivery a test can render straight after send(), with no wait for the
        // message to arrive.
        loopback->setSynchronousDelivery(true);
        setMIDIBackend(loopback);
        tessaly::MIDI::setSharedInstance(std::make_shared<tessaly::MIDI>());
        ASSERT_EQ(MIDIClientCreateWithBlock("Sender", &sender, nullptr), noErr);
        ASSERT_EQ(MIDIOutputPortCreate(sender, "out", &port), noErr);
    }
    void TearDown() override {
        // Blocks still queued by the test run now, while the shared MIDI object and the backend
        // exist.
        DispatchQueue::main().drain();
        tessaly::MIDI::setSharedInstance(nullptr);
        setMIDIBackend(nullptr);
    }
    void send(MIDIEndpointRef to, const std::vector<uint8_t>& bytes) {
        // All the bytes travel in one packet, so two messages passed together test the order
        // within a packet.
        auto list = testsupport::packets({bytes}, 0);
        ASSERT_EQ(MIDISend(port, to, list.list()), noErr);
    }
    std::shared_ptr<LoopbackMIDIBackend> loopback;
    MIDIClientRef sender = 0;
    MIDIPortRef port = 0;
};

const char* kFluteFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Level of the sampler's output over `frames` frames, rendered offline.
double outputLevel(testsupport::OfflineEngine& offline, size_t frames) {
    std::vector<std::vector<float>> out;
    EXPECT_TRUE(offline.renderAppending(frames, 512, out));
    return testsupport::rms(out[0]);
}

}  // namespace

TEST_F(MIDISamplerFixture, UnnamedSamplerAndItsDestinationCarryItsAddress) {
    MIDISampler sampler;
    EXPECT_EQ(sampler.name(), tessaly::addressString(reinterpret_cast<uintptr_t>(&sampler)));
    EXPECT_EQ(sampler.name().size(), 18u);
    ASSERT_NE(sampler.midiIn(), 0u);
    std::string name;
    ASSERT_EQ(MIDIObjectGetStringProperty(sampler.midiIn(), kMIDIPropertyName, &name), noErr);
    EXPECT_EQ(name, sampler.name());
}

TEST_F(MIDISamplerFixture, EndpointIsDisposedOnceAndWithTheSampler) {
    // An endpoint counts as alive while its name can still be read.
    auto alive = [](MIDIEndpointRef e) {
        std::string name;
        return MIDIObjectGetStringProperty(e, kMIDIPropertyName, &name) == noErr;
    };
    MIDIEndpointRef first = 0, last = 0;
    {
        MIDISampler sampler(std::string("S"));
        first = sampler.midiIn();
        ASSERT_TRUE(alive(first));
        sampler.enableMIDI(tessaly::MIDI::sharedInstance()->client());  // the first one goes
        EXPECT_FALSE(alive(first));
        EXPECT_TRUE(alive(sampler.midiIn()));
        MIDIEndpointRef second = sampler.midiIn();
        sampler.destroyEndpoint();
        // The second call finds the endpoint already gone and must change nothing.
        sampler.destroyEndpoint();
        EXPECT_EQ(sampler.midiIn(), 0u);
        EXPECT_FALSE(alive(second));
        sampler.enableMIDI(tessaly::MIDI::sharedInstance()->client());
        last = sampler.midiIn();
        EXPECT_TRUE(alive(last));
    }
    EXPECT_FALSE(alive(last));
}

TEST_F(MIDISamplerFixture, PacketMessagesReachTheUnitInOrderAndVelocityZeroStops) {
    if (!std::filesystem::exists(kFluteFont)) GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    MIDISampler sampler(std::string("Flute"));
    testsupport::OfflineEngine offline{512};
    offline.connect(sampler.samplerUnit);
    offline.begin();
    sampler.loadMelodicSoundFont(URL(kFluteFont), 73);
    // Note then all-sound-off in one packet: silence. The other way round: the note sounds.
    send(sampler.midiIn(), {0x90, 69, 100, 0xB0, 120, 0});
    EXPECT_LT(outputLevel(offline, 8192), 1e-4);
    send(sampler.midiIn(), {0xB0, 120, 0, 0x90, 69, 100});
    EXPECT_GT(outputLevel(offline, 8192), 0.005);
    sampler.receivedMIDINoteOn(69, 0, 0);
    // These 22050 frames are rendered only to let the note fade; the level that counts is taken
    // from the frames after them.
    outputLevel(offline, 22050);  // the release
    EXPECT_LT(outputLevel(offline, 8192), 1e-3);
    // Sounding again shows that the silence came from the note ending, not from a sampler that had
    // stopped working.
    sampler.receivedMIDINoteOn(69, 90, 0);
    EXPECT_GT(outputLevel(offline, 8192), 0.005);
}
