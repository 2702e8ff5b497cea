/*
 * Sends a note-on over JACK to a MIDISampler and listens for it in audio rendered offline,
 * skipping when the sound font or a running JACK server cannot be had. The sampler offers a MIDI
 * endpoint, a separate client sends to it, and the engine renders until the level rises. A second
 * send after the sampler is destroyed must fail, because the endpoint may not outlive it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/midi/MIDIBackend.h"
#include "platform/midi/MIDIServices.h"
#include "playback/MIDISampler.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace platform;

TEST(MIDISamplerJack, DestinationOnJackPlaysTheSamplerAndGoesWithIt) {
    const char* font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "timgm6mb-soundfont is not installed";
    testsupport::JackTestServer server;
    auto started = server.start("sampler");
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
    auto jack = makeJackMIDIBackend();
    ASSERT_TRUE(jack);
    // The backend is installed before the shared MIDI object and the client are created, so that
    // both are set up on JACK.
    setMIDIBackend(jack);
    tessaly::MIDI::setSharedInstance(std::make_shared<tessaly::MIDI>());
    MIDIEndpointRef endpoint = 0;
    MIDIClientRef client = 0;
    MIDIPortRef port = 0;
    ASSERT_EQ(MIDIClientCreateWithBlock("Keys", &client, nullptr), noErr);
    ASSERT_EQ(MIDIOutputPortCreate(client, "out", &port), noErr);
    MIDIPacketListBuilder list;
    // 0x90 is note-on for the first channel, with key 69 and velocity 100.
    list.add(0, {0x90, 69, 100});
    {
        tessaly::MIDISampler sampler(std::string("Flute"));
        endpoint = sampler.midiIn();
        ASSERT_NE(endpoint, 0u);
        testsupport::OfflineEngine offline{512};
        offline.connect(sampler.samplerUnit);
        offline.begin();
        sampler.loadMelodicSoundFont(URL(font), 73);
        ASSERT_EQ(MIDISend(port, endpoint, list.list()), noErr);
        // Delivery runs on the backend's own thread: render until the note sounds (a loaded
        // machine may take a while).
        double level = 0;
        // Gives up after 400 rounds, at least 10 seconds of sleeping. The buffer is new each
        // round, so the level covers just the latest 2048 frames.
        for (int i = 0; i < 400 && level < 0.005; ++i) {
            std::vector<std::vector<float>> out;
            ASSERT_TRUE(offline.renderAppending(2048, 512, out));
            level = testsupport::rms(out[0]);
            if (level < 0.005) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_GT(level, 0.005);
    }
    // Its port went with it: nothing can be sent to the dead sampler.
    EXPECT_NE(MIDISend(port, endpoint, list.list()), noErr);
    // Both are process-wide, so they are reset for the tests that follow.
    tessaly::MIDI::setSharedInstance(nullptr);
    setMIDIBackend(nullptr);
}
