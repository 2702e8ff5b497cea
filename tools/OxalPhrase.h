#pragma once
// The demo's phrase at 90 BPM: four bars of chords (C, A minor, F, G) twice, with a melody over
// the second pass. Times and lengths in beats.
#include <array>
#include <cstdint>

namespace oxaldemo {

struct PhraseNote {
    double beat;
    double length;
    uint8_t note;
    uint8_t velocity;
};

inline constexpr double kTempo = 90;
inline constexpr double kPhraseBeats = 32;
// Room for the release, the echoes and the reverb tail after the last note.
inline constexpr double kTailSeconds = 3;

// clang-format off
inline constexpr std::array<PhraseNote, 58> kPhrase{{
    // Chords, one per bar, held for the bar.
    {0, 3.9, 48, 80}, {0, 3.9, 55, 70}, {0, 3.9, 60, 70}, {0, 3.9, 64, 70},
    {4, 3.9, 45, 80}, {4, 3.9, 57, 70}, {4, 3.9, 60, 70}, {4, 3.9, 64, 70},
    {8, 3.9, 41, 80}, {8, 3.9, 57, 70}, {8, 3.9, 60, 70}, {8, 3.9, 65, 70},
    {12, 3.9, 43, 80}, {12, 3.9, 55, 70}, {12, 3.9, 59, 70}, {12, 3.9, 62, 70},
    {16, 3.9, 48, 75}, {16, 3.9, 55, 65}, {16, 3.9, 60, 65}, {16, 3.9, 64, 65},
    {20, 3.9, 45, 75}, {20, 3.9, 57, 65}, {20, 3.9, 60, 65}, {20, 3.9, 64, 65},
    {24, 3.9, 41, 75}, {24, 3.9, 57, 65}, {24, 3.9, 60, 65}, {24, 3.9, 65, 65},
    {28, 3.9, 43, 75}, {28, 3.9, 55, 65}, {28, 3.9, 59, 65}, {28, 4.0, 62, 65},
    // Melody over the second pass.
    {16, 1, 76, 100}, {17, 0.5, 79, 95}, {17.5, 0.5, 77, 90}, {18, 1, 76, 95}, {19, 1, 72, 90},
    {20, 1.5, 76, 100}, {21.5, 0.5, 74, 90}, {22, 1, 72, 95}, {23, 1, 69, 90},
    {24, 1, 72, 100}, {25, 0.5, 74, 95}, {25.5, 0.5, 76, 90}, {26, 1, 77, 95}, {27, 1, 81, 100},
    {28, 1, 79, 100}, {29, 0.5, 77, 90}, {29.5, 0.5, 76, 90}, {30, 0.5, 74, 90}, {30.5, 0.5, 71, 85},
    {31, 1, 72, 100},
    // A low pick-up into the second pass.
    {15, 0.5, 67, 80}, {15.5, 0.5, 71, 85},
    // The last chord's top.
    {28, 4, 67, 70}, {28, 4, 74, 70},
    {31, 1, 84, 80}, {31, 1, 60, 70},
}};
// clang-format on

}  // namespace oxaldemo
