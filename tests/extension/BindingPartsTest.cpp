// The binding's own parts: the state reader's checks and the host position kept between reports.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <string>

#include "extension/HostLog.h"
#include "extension/dsp/HostPosition.h"
#include "extension/dsp/StateCodec.h"
#include "instrument/ParameterTable.h"
#include "platform/foundation/Error.h"
#include "platform/units/AudioUnit.h"
#include "tests/extension/LilvTestHost.h"

namespace {

using oxal::lv2::decodeState;
using oxal::lv2::encodeState;
using oxal::lv2::HostPosition;
using platform::PlistDictionary;
using platform::PlistValue;

// Wraps a fragment in the XML header and plist element, so the cases show only what differs.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

// Covers empty input, a lone NUL, plain text, a plist whose root is no dictionary, an unclosed
// dictionary and a text one byte over the size limit.
TEST(StateCodec, RefusesWhatIsNoState) {
    const std::string cases[] = {"", std::string(1, '\0'), "not a plist", plist("<array><integer>1</integer></array>"),
                                 plist("<string>x</string>"), plist("<dict><key>a</key>"),
                                 std::string(oxal::lv2::kMaximumStateBytes + 1, ' ')};
    for (const auto& c : cases) EXPECT_FALSE(decodeState(c.data(), c.size())) << c.substr(0, 40);
    // A null pointer is refused even with a length that claims data.
    EXPECT_FALSE(decodeState(nullptr, 10));
}

// Decoding repairs entry by entry: a number out of range is clamped, an unusable entry is dropped,
// and the rest of the state still loads.
TEST(StateCodec, KeepsOnlyValuesTheInstrumentCanHold) {
    const std::string text = plist(
        "<dict><key>stateDictionary</key><dict>"
        "<key>layerMix</key><real>0.25</real>"            // normalised, kept
        "<key>reverbMix</key><real>7</real>"              // normalised, clamped to 1
        "<key>layer1Semitone</key><real>-400</real>"      // whole-number, real units: clamped to -12
        "<key>layer2Semitone</key><integer>5</integer>"   // kept, as a real
        "<key>masterVolume</key><string>loud</string>"    // no number: left out
        "<key>oxalDepth</key><real>nan</real>"            // not finite: left out
        "<key>noSuchParameter</key><real>0.5</real>"      // unknown: left out
        "</dict><key>parameters</key><dict><key>0</key><real>-3</real><key>1</key><real>inf</real></dict>"
        "<key>stateDictionaryExtended</key><dict><key>presetDescription</key><string>kept</string></dict>"
        "<key>futureKey</key><integer>3</integer></dict>");
    // A trailing NUL, as LV2 strings are stored, is allowed.
    auto state = decodeState(text.c_str(), text.size() + 1);
    ASSERT_TRUE(state);
    const auto& values = *state->at("stateDictionary").get<PlistDictionary>();
    // Four of the seven entries remain: the two clamped ones and the two already in range.
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values.at("layerMix"), PlistValue(0.25));
    EXPECT_EQ(values.at("reverbMix"), PlistValue(1.0));
    EXPECT_EQ(values.at("layer1Semitone"), PlistValue(-12.0));
    EXPECT_EQ(values.at("layer2Semitone"), PlistValue(5.0));
    const auto& tree = *state->at("parameters").get<PlistDictionary>();
    // Entry 0 is clamped from -3 to 0, and entry 1 goes because infinity cannot be clamped to
    // anything meaningful.
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.at("0"), PlistValue(0.0));
    // Top-level keys the reader does not know pass through with their type unchanged, here still
    // an integer.
    EXPECT_EQ(state->at("futureKey"), PlistValue(int64_t(3)));
    EXPECT_TRUE(state->count("stateDictionaryExtended"));
}

TEST(StateCodec, RoundTrips) {
    PlistDictionary state{{"stateDictionary", PlistDictionary{{"layerMix", 0.5}}},
                          {"stateDictionaryExtended", PlistDictionary{{"layer1SoundID", int64_t(17)}}}};
    const std::string text = encodeState(state);
    ASSERT_FALSE(text.empty());
    // Values in range come back unchanged. The integer 17 stays an integer because the extended
    // dictionary is not converted to reals.
    EXPECT_EQ(decodeState(text.data(), text.size()), state);
}

TEST(HostPosition, AdvancesBetweenReportsAndIgnoresNonsense) {
    HostPosition p;
    double tempo = 0, numerator = 0, beat = 0, downbeat = 0;
    long denominator = 0, toNext = 0;
    // Before the first report there is no position to give, so the call answers false.
    EXPECT_FALSE(p.musicalContext(48000, &tempo, &numerator, &denominator, &beat, &toNext, &downbeat));
    HostPosition::Update first;
    first.beatsPerMinute = 120;
    first.speed = 1;
    // The figures agree with each other: bars count from 0, so bar 1 of four beats plus 2.5 is
    // song beat 6.5.
    first.beat = 6.5;
    first.barBeat = 2.5;
    first.beatsPerBar = 4;
    first.bar = 1;
    first.beatUnit = 4;
    p.apply(first);
    ASSERT_TRUE(p.musicalContext(48000, &tempo, &numerator, &denominator, &beat, &toNext, &downbeat));
    EXPECT_EQ(tempo, 120);
    EXPECT_EQ(beat, 6.5);
    // The bar began at 6.5 - 2.5 = 4.
    EXPECT_EQ(downbeat, 4);
    EXPECT_EQ(toNext, 12000);  // half a beat at 120 BPM and 48 kHz
    // Three beats on: into the next bar.
    p.advance(72000, 48000);
    // 72000 frames are 1.5 seconds, or 3 beats at 120 BPM. The beat in the bar reaches 5.5, so one
    // bar of 4 is taken off and the bar number goes up.
    EXPECT_DOUBLE_EQ(p.beat(), 9.5);
    EXPECT_DOUBLE_EQ(p.barBeat(), 1.5);
    EXPECT_EQ(p.bar(), 2);
    // Stopped: nothing moves; a start or stop is reported once as a change.
    uint32_t flags = 0;
    // Outputs the caller does not want may be null.
    EXPECT_TRUE(p.transportState(&flags, nullptr, nullptr, nullptr));
    EXPECT_EQ(flags, platform::AUHostTransportStateMoving | platform::AUHostTransportStateChanged);
    HostPosition::Update stop;
    // Only the speed is set. Fields left out of a report keep their earlier values, so tempo and
    // position stay.
    stop.speed = 0;
    p.apply(stop);
    p.advance(48000, 48000);
    EXPECT_DOUBLE_EQ(p.beat(), 9.5);
    EXPECT_TRUE(p.transportState(&flags, nullptr, nullptr, nullptr));
    EXPECT_EQ(flags, platform::AUHostTransportStateChanged);
    // Asking clears the change mark, so the second call reports neither moving nor changed.
    EXPECT_TRUE(p.transportState(&flags, nullptr, nullptr, nullptr));
    EXPECT_EQ(flags, 0u);
    // Zero, negative, non-finite and absurdly high tempos are ignored, as is the NaN beat, and the
    // last good values stay in force.
    for (double bad : {0.0, -5.0, double(NAN), double(INFINITY), 1e6}) {
        HostPosition::Update nonsense;
        nonsense.beatsPerMinute = bad;
        nonsense.beat = NAN;
        p.apply(nonsense);
    }
    EXPECT_EQ(p.beatsPerMinute(), 120);
    EXPECT_TRUE(std::isfinite(p.beat()));
    // A report with bar and beat in the bar but no song beat: the beat follows from them.
    HostPosition::Update bars;
    bars.barBeat = 1;
    bars.bar = 3;
    p.apply(bars);
    // Uses the four beats per bar kept from the first report: 3 * 4 + 1 = 13.
    EXPECT_DOUBLE_EQ(p.beat(), 13);
}

// Whatever an entry point's body throws stays inside the plug-in: one error line in the host's log,
// "<doing>: <reason>", and the entry point answers with its refusal.
TEST(HostLog, AnEntryPointsThrowIsOneErrorLineInTheHostsLog) {
    testsupport::lv2host::UridMap urids;
    testsupport::lv2host::HostLogFeature hostLog(urids);
    const LV2_Feature map{LV2_URID__map, &urids.mapFeature}, logFeature{LV2_LOG__log, &hostLog.log};
    // LV2 feature lists end with a null pointer, which is how their length is known.
    const LV2_Feature* features[] = {&map, &logFeature, nullptr};
    const oxal::lv2::HostLog log(features);
    // Makes sure the log found the host's feature; otherwise the lines would not reach hostLog and
    // the cases below would prove nothing.
    ASSERT_TRUE(log.toHost());
    // Covers the library's own error, a standard exception, a thrown value that is no exception,
    // and a failure that throws only while that mode is switched on.
    const struct {
        std::function<void()> body;
        const char* line;
    } cases[] = {
        {[] { throw platform::Error("x", 1, "No sample-set folder at /nowhere"); },
         "oxal: creating: No sample-set folder at /nowhere\n"},
        {[] { throw std::bad_alloc(); }, "oxal: creating: std::bad_alloc\n"},
        {[] { throw 3; }, "oxal: creating: an unknown error\n"},
        {[] {
             platform::setFailuresThrow(true);
             // The mode is global and failure leaves by throwing, so a destructor has to switch it
             // back.
             struct Reset {
                 ~Reset() { platform::setFailuresThrow(false); }
             } reset;
             platform::failure("Wrong audio unit type.");
         },
         "oxal: creating: Wrong audio unit type.\n"},
    };
    for (const auto& c : cases) {
        // Entries pile up over the cases, so each case is measured against the count before it.
        const size_t before = hostLog.entries().size();
        EXPECT_FALSE(oxal::lv2::runGuarded(log, "creating", c.body)) << c.line;
        const auto entries = hostLog.entries();
        ASSERT_EQ(entries.size(), before + 1) << c.line;
        EXPECT_EQ(entries.back().type, LV2_LOG__Error);
        EXPECT_EQ(entries.back().text, c.line);
    }
    // A body that does not throw gives true and adds no line, so the total stays at one line per
    // case.
    EXPECT_TRUE(oxal::lv2::runGuarded(log, "creating", [] {}));
    EXPECT_EQ(hostLog.entries().size(), std::size(cases));
}

}  // namespace
