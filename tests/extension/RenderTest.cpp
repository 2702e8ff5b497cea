// Notes at offsets inside the host's calls, and a hostile host: every block size and rate,
// automation of every port each call, NaN and out-of-range values, states restored while running
// (good, of another version, damaged): finite output, nothing allocated while rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "extension/dsp/Plugin.h"
#include "instrument/Conductor.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/extension/PluginTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

namespace {

using namespace testsupport::lv2host;
using oxal::kParameterRows;

struct NoteTake {
    Take take;
    size_t onsetFrame;
    size_t releaseFrame;
    size_t latency;
};

// Note 81 (882 Hz from the 441 Hz sine at key 69) at in-block `offset` of the third call,
// released 0.25 s later, then 2.5 s of tail.
NoteTake noteAt(uint32_t block, uint32_t offset, uint8_t velocity = 100) {
    Host host;
    EXPECT_TRUE(host.ok());
    const size_t onset = 2 * size_t(block) + offset;
    const size_t release = onset + size_t(0.25 * host.rate());
    const size_t total = release + size_t(2.5 * host.rate());
    Take take = render(host, total, block, [&](Host& h, size_t at, uint32_t n) {
        if (onset >= at && onset < at + n) h.midi(uint32_t(onset - at), 0x90, 81, velocity);
        if (release >= at && release < at + n) h.midi(uint32_t(release - at), 0x80, 81, 0);
    });
    return {std::move(take), onset, release, size_t(host.port(kLatencyPort))};
}

TEST(PluginRender, NotesStartAtTheirInBlockOffsetsWithPitchLevelAndTail) {
    PluginAssets assets;
    const NoteTake reference = noteAt(256, 0);
    const auto& ref = reference.take.left;
    const double rate = 48000;
    const size_t holdFrom = reference.onsetFrame + size_t(0.1 * rate), holdTo = reference.releaseFrame;
    const double holdRms = testsupport::rms(ref.data() + holdFrom, holdTo - holdFrom);
    ASSERT_GT(holdRms, 0.01);

    struct Case {
        uint32_t block, offset;
    };
    for (const Case c : {Case{64, 0}, Case{64, 1}, Case{64, 63}, Case{256, 17}, Case{1000, 999}, Case{4096, 3000},
                         Case{8192, 5000}, Case{1, 0}}) {
        SCOPED_TRACE("block " + std::to_string(c.block) + ", offset " + std::to_string(c.offset));
        const NoteTake t = noteAt(c.block, c.offset);
        const auto& x = t.take.left;
        // Silence up to the note's frame, sound from there on.
        // Sound starts after the latency the plug-in reports (the limiter's look-ahead).
        EXPECT_GT(t.latency, 0u);
        EXPECT_EQ(t.latency, reference.latency);
        EXPECT_EQ(testsupport::peak(x.data(), t.onsetFrame + t.latency), 0.0);
        const size_t first = firstAbove(x, 1e-7f);
        EXPECT_GE(first, t.onsetFrame + t.latency);
        EXPECT_LE(first, t.onsetFrame + t.latency + 2);
        // The held note: its pitch, and the level of the same note rendered at offset 0.
        const size_t from = t.onsetFrame + size_t(0.1 * rate), to = t.releaseFrame;
        std::vector<float> hold(x.begin() + long(from), x.begin() + long(to));
        EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(hold, rate, 200, 4000), 882), 0, 15);
        const double rms = testsupport::rms(hold);
        EXPECT_NEAR(rms / holdRms, 1.0, 0.02);
        // The attack as loud as the reference's (the voices' envelopes step on a grid of their
        // own, so single samples may differ).
        const size_t attack = size_t(0.05 * rate);
        const double attackRms = testsupport::rms(x.data() + t.onsetFrame + t.latency, attack);
        const double referenceAttack = testsupport::rms(ref.data() + reference.onsetFrame + reference.latency, attack);
        EXPECT_NEAR(attackRms / referenceAttack, 1.0, 0.1);
        // The release dies away.
        const size_t end = x.size();
        EXPECT_LT(testsupport::rms(x.data() + end - size_t(0.1 * rate), size_t(0.1 * rate)), holdRms * 1e-3);
        EXPECT_TRUE(testsupport::allFinite(x) && testsupport::allFinite(t.take.right));
    }
    // Softer notes are quieter.
    const NoteTake soft = noteAt(256, 0, 30);
    const double softRms = testsupport::rms(soft.take.left.data() + holdFrom, holdTo - holdFrom);
    EXPECT_LT(softRms, holdRms * 0.8);
    EXPECT_GT(softRms, 0);
}

// A host splits its cycles anywhere (automation points, loop ends): the same notes through the
// plug-in keep their envelopes, attack to the end of the release tail, at every call size: each
// 10 ms's level within 1% of the loudest of the 16-frame render's.
TEST(PluginRender, EnvelopesAreTheSameAtEveryCallSize) {
    PluginAssets assets;
    struct Note {
        size_t frame;
        uint8_t status, note, velocity;
    };
    const Note notes[] = {{1001, 0x90, 81, 100}, {7013, 0x90, 76, 90}, {24011, 0x80, 81, 0}, {30007, 0x80, 76, 0}};
    constexpr size_t kFrames = 72000, kWindow = 480;
    auto levels = [&](uint32_t call) {
        Host host;
        EXPECT_TRUE(host.ok());
        const Take take = render(host, kFrames, call, [&](Host& h, size_t at, uint32_t n) {
            for (const auto& m : notes)
                if (m.frame >= at && m.frame < at + n) h.midi(uint32_t(m.frame - at), m.status, m.note, m.velocity);
        });
        std::vector<float> level;
        for (size_t w = 0; w + kWindow <= kFrames; w += kWindow)
            level.push_back(float(std::hypot(testsupport::rms(take.left.data() + w, kWindow),
                                             testsupport::rms(take.right.data() + w, kWindow))));
        return level;
    };
    const auto reference = levels(16);
    const double loudest = testsupport::peak(reference);
    ASSERT_GT(loudest, 0.01);
    for (const uint32_t call : {1u, 3u, 7u, 24u, 100u, 511u, 4096u}) {
        const auto level = levels(call);
        double worst = 0;
        for (size_t w = 0; w < reference.size(); ++w) worst = std::max(worst, double(std::fabs(level[w] - reference[w])));
        EXPECT_LE(worst / loudest, 0.01) << "calls of " << call;
    }
}

// A value for a port: in range mostly, sometimes NaN, infinite, far out of range or denormal.
float hostileValue(std::mt19937& random, const oxal::ParameterRow& r) {
    std::uniform_real_distribution<float> unit(0, 1);
    const float choice = unit(random);
    if (choice < 0.05f) return std::nanf("");
    if (choice < 0.08f) return choice < 0.065f ? INFINITY : -INFINITY;
    if (choice < 0.14f) return r.upper * 1e6f + 1;
    if (choice < 0.18f) return r.lower - 1e6f;
    if (choice < 0.2f) return 1e-40f;
    return r.lower + (r.upper - r.lower) * unit(random);
}

std::vector<std::string> hostileStates(const std::string& good) {
    std::string truncated = good.substr(0, good.size() / 2);
    std::string otherVersion = good;
    // Another version: different keys, values out of range and of other kinds.
    const std::string marker = "<key>stateDictionary</key>";
    if (auto at = otherVersion.find(marker); at != std::string::npos)
        otherVersion.insert(at, "<key>futureKey</key><array><integer>1</integer></array>");
    const std::string weird =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>stateDictionary</key><dict><key>masterVolume</key><real>1e300</real>"
        "<key>layer1Semitone</key><real>-400</real><key>layerMix</key><string>half</string>"
        "<key>reverbMix</key><real>nan</real><key>noSuchParameter</key><real>3</real></dict>"
        "<key>stateDictionaryExtended</key><dict><key>layer1SoundID</key><real>1e30</real>"
        "<key>layer2SoundID</key><string>../../etc/passwd</string><key>presetDescription</key><integer>4</integer></dict>"
        "<key>parameters</key><dict><key>0</key><real>-7</real><key>1</key><real>inf</real></dict>"
        "<key>version</key><integer>99</integer></dict></plist>";
    std::string noise(3000, '\0');
    std::mt19937 random(7);
    for (auto& c : noise) c = char(random());
    return {good, truncated, otherVersion, weird, noise, "", "<plist><array/></plist>", std::string(2 << 20, '<')};
}

TEST(PluginRender, SurvivesAHostileHostAtEveryRateAndBlockSize) {
    PluginAssets assets;
    std::mt19937 random(2026);
    auto& world = World::shared();
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        Host host({.rate = rate, .maxBlock = 8192});
        ASSERT_TRUE(host.ok()) << rate;
        auto unit = oxal::lv2::unitOf(lilv_instance_get_handle(host.instance()));
        // States to restore while it runs: its own through lilv, and texts good and bad.
        LilvState* saved = host.saveState();
        ASSERT_NE(saved, nullptr);
        char* savedText = lilv_state_to_string(world.world, &world.urids.mapFeature, &world.urids.unmapFeature, saved,
                                               "urn:tessaly:test:s", nullptr);
        const auto data = platform::PropertyListSerialization::data(platform::PlistValue(*unit->fullState()));
        const auto states = hostileStates(std::string(data.begin(), data.end()));
        for (uint32_t block : {1u, 7u, 64u, 333u, 1024u, 4096u, 8192u, 0u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(block));
            const uint32_t calls = block <= 7 ? 300 : std::max(4u, uint32_t(0.25 * rate) / block);
            host.run(std::max(1u, block));  // this block size's path once
            testsupport::resetCountedAllocations();
            host.countAllocations = true;
            bool finite = true;
            for (uint32_t call = 0; call < calls; ++call) {
                const uint32_t n = block ? block : 1 + uint32_t(random() % 8192);
                for (size_t i = 0; i < oxal::kParameterCount; ++i) host.parameter(i) = hostileValue(random, kParameterRows[i]);
                host.parameter(size_t(oxal::Param::masterGain)) = 1;  // audible throughout
                for (int k = 0; k < 3; ++k)
                    host.midi(uint32_t(random() % n), random() % 3 ? 0x90 : 0x80, uint8_t(30 + random() % 70),
                              uint8_t(random() % 128));
                if (random() % 8 == 0) host.midi(uint32_t(random() % n), 0xE0, uint8_t(random() % 128), uint8_t(random() % 128));
                if (random() % 8 == 0) host.midi(0, 0xB0, 64, uint8_t(random() % 128));
                if (random() % 16 == 0) host.rawMIDI(0, {0xF0, 0x7E, 0x01, 0xF7});
                if (random() % 16 == 0)
                    host.position(uint32_t(random() % n), random() % 2 ? double(60 + random() % 120) : std::nan(""), 1,
                                  double(random() % 64));
                if (random() % 32 == 0) {
                    if (random() % 2) {
                        LilvState* again = lilv_state_new_from_string(world.world, &world.urids.mapFeature, savedText);
                        host.restoreState(again);
                        lilv_state_free(again);
                    } else {
                        host.restoreRaw(states[random() % states.size()], world.urids.map(LV2_ATOM__String));
                    }
                }
                host.run(n);
                for (uint32_t i = 0; i < n; ++i)
                    finite = finite && std::isfinite(host.left()[i]) && std::isfinite(host.right()[i]);
            }
            host.countAllocations = false;
            EXPECT_TRUE(finite);
            EXPECT_EQ(testsupport::countedAllocations(), 0u);
            for (const auto& p : unit->parameterTree()->allParameters())
                EXPECT_TRUE(std::isfinite(p->value()) && p->value() >= 0 && p->value() <= 1) << p->identifier();
        }
        lilv_free(savedText);
        lilv_state_free(saved);
    }
}

// Outside the rates people use: still an instrument, or a clean refusal, never a crash.
TEST(PluginRender, ExtremeRatesRenderFiniteSound) {
    PluginAssets assets;
    for (double rate : {8000.0, 384000.0}) {
        SCOPED_TRACE(rate);
        Host host({.rate = rate, .maxBlock = 4096});
        ASSERT_TRUE(host.ok());
        const Take take = render(host, size_t(0.3 * rate), 1024, [](Host& h, size_t at, uint32_t) {
            if (at == 0) h.midi(0, 0x90, 60, 100);
        });
        EXPECT_TRUE(testsupport::allFinite(take.left) && testsupport::allFinite(take.right));
        EXPECT_GT(testsupport::rms(take.left), 1e-3);
    }
}

}  // namespace
