// Moving notes between scales, and beats to seconds.
#include <gtest/gtest.h>

#include <cmath>

#include "host/Transposer.h"
#include "platform/foundation/Console.h"

using namespace vantor;

// Checks the mapping of MIDI notes from one scale to another, for single notes and for lists, and
// the conversion of beats to seconds at a tempo. Scales are lists of semitone offsets whose first
// entry acts as the root. A note is matched to its place in the source scale and takes the entry
// at the same place in the target, with a loop method deciding what happens when the target is
// shorter. Input that cannot be used gives an empty optional, and note results stay within 0 to
// 127.
TEST(Transposer, NotesBetweenScales) {
    const std::vector<uint8_t> minor{0, 2, 3, 5, 7, 8, 10};
    struct Case {
        const char* what;
        uint8_t note;
        std::vector<uint8_t> from, to;
        uint8_t expected;
    };
    // For example, 71 is entry 11 of the chromatic scale. The major scale has seven entries, so
    // looping takes 11 mod 7 = 4, whose offset is 7, and 60 + 7 gives 67.
    const std::vector<Case> cases = {
        {"major to minor moves the third down", 64, Transposer::majorOctave(), minor, 63},
        {"a pitch class outside the scale stays", 61, Transposer::majorOctave(), minor, 61},
        {"the same scale on D shifts by two", 60, Transposer::majorOctave(), {2, 4, 6, 7, 9, 11, 13}, 62},
        {"chromatic to major, C sharp", 61, Transposer::fullOctave(), Transposer::majorOctave(), 62},
        {"chromatic to major, B", 71, Transposer::fullOctave(), Transposer::majorOctave(), 67},
        {"a root shift of 9 folds to -3", 60, {0}, {9}, 57},
        {"a root shift of -9 folds to 3", 60, {9}, {0}, 63},
        // Results beyond the note range are clamped instead of wrapping.
        {"clamped at the top", 121, {0, 1}, {0, 40}, 127},
        {"clamped at the bottom", 11, {200, 211}, {0}, 0},
        {"a note above 127 that stays is clamped", 200, {0, 2}, {0, 2}, 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Transposer::transformNoteNumber(c.note, c.from, c.to, ArrayLoopMethod::loop), c.expected) << c.what;
}

TEST(Transposer, EmptyScalesAreRefusedWithTheMessage) {
    for (const auto& [from, to] : std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>{
             {{}, Transposer::majorOctave()}, {Transposer::majorOctave(), {}}, {{}, {}}}) {
        platform::CapturingConsole console;
        EXPECT_FALSE(Transposer::transformNoteNumber(60, from, to, ArrayLoopMethod::loop));
        EXPECT_FALSE(Transposer::transformNotes({60}, from, to, ArrayLoopMethod::loop));
        // One message from each of the two calls; the console is new for each pair, so counts do
        // not carry over.
        EXPECT_EQ(console.count("cannot determine roots"), 2u);
    }
}

TEST(Transposer, NoteListsAndEveryLoopMethodStayInRange) {
    const std::vector<uint8_t> minor{0, 2, 3, 5, 7, 8, 10};
    // No notes is a valid request with an empty list as its answer, unlike an empty scale, which
    // is refused.
    EXPECT_EQ(Transposer::transformNotes({}, Transposer::majorOctave(), minor, ArrayLoopMethod::loop),
              std::vector<uint8_t>{});
    EXPECT_EQ(Transposer::transformNotes({60, 64}, Transposer::majorOctave(), minor, ArrayLoopMethod::loop),
              (std::vector<uint8_t>{60, 63}));
    // Hostile scales (any byte, any length) never leave the note range, whatever the method.
    const std::vector<uint8_t> wild{255, 0, 128, 7};
    for (int raw = 0; raw <= 7; ++raw)
        for (int note = 0; note <= 255; ++note) {
            auto moved = Transposer::transformNoteNumber(uint8_t(note), wild, {3}, *arrayLoopMethod(raw));
            ASSERT_TRUE(moved);
            EXPECT_LE(*moved, 127);
        }
}

TEST(TempoSyncable, BeatsToSeconds) {
    // Seconds are beats times 60 divided by the tempo: 2 * 60 / 120 = 1.
    EXPECT_DOUBLE_EQ(*TempoSyncable::getLength(2, 120), 1.0);
    EXPECT_NEAR(*TempoSyncable::getLength(1, 90), 0.6667, 1e-4);
    EXPECT_DOUBLE_EQ(*TempoSyncable::getLength(0, 90), 0.0);
    // Zero, negative, NaN and infinite tempos have no usable length and are refused.
    for (double bpm : {0.0, -120.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(TempoSyncable::getLength(1, bpm)) << bpm;
    EXPECT_FALSE(TempoSyncable::getLength(std::nan(""), 120));
}
