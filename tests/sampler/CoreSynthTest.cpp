// The synth engine: voice allocation and stealing, restarts, envelopes in time, and no voice left
// hanging by stealing, restarts or all-notes-off.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "sampler/CoreSynth.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;

namespace {

// Drives CoreSynth directly through init, the envelope setters, playNote, stopNote and 16-frame
// render calls, then checks voice state and output. Changes to a note play out over rendered
// chunks: a stolen or restruck voice first fades its old note, and a finished voice keeps its note
// number until the next render frees it. The tests therefore count chunks, one control step each,
// to turn durations into expected steps. Most of them read engine.data->voice, where a noteNumber
// of -1 marks a free voice and newNoteNumber holds the note waiting behind a fade.
float noteHz(int n) { return float(440.0 * std::pow(2.0, (n - 69) / 12.0)); }

// Renders whole chunks of the engine and keeps what it added.
struct SynthChunks {
    explicit SynthChunks(CoreSynth& e) : engine(e) {}
    void run(int chunks) {
        for (int c = 0; c < chunks; ++c) {
            // The engine adds to its buffers, so each chunk starts from zeros; otherwise the
            // previous chunk would be recorded again in this one.
            float l[16] = {}, r[16] = {};
            float* b[2] = {l, r};
            engine.render(2, 16, b);
            left.insert(left.end(), l, l + 16);
            right.insert(right.end(), r, r + 16);
        }
    }
    int soundingVoices() const {
        int n = 0;
        // Releasing and fading voices count too, because their noteNumber stays set until the
        // engine frees them.
        for (const auto& v : engine.data->voice) n += v.noteNumber >= 0;
        return n;
    }
    CoreSynth& engine;
    std::vector<float> left, right;
};

// All 32 voices busy with notes 30...61 (voice i plays note 30 + i), a second of release.
void fillVoices(CoreSynth& e) {
    e.init(44100);
    // With a release of 0 a stopped note would be idle at once, and the stealing cases need voices
    // that stay in release.
    e.setAmpReleaseDurationSeconds(1);
    // Striking in index order makes age follow the index: voice 0 is the oldest and voice 31 the
    // newest.
    for (int i = 0; i < CoreSynth::kVoices; ++i) e.playNote(unsigned(30 + i), 100, noteHz(30 + i));
}

}  // namespace

TEST(CoreSynth, StealsTheOldestReleasingVoiceElseTheOldestOverall) {
    struct Case {
        const char* what;
        std::function<void(CoreSynth&)> setUp;
        // Index of the voice that note 100 has to take.
        int stolen;
    };
    const Case cases[] = {
        {"none releasing: the oldest overall", [](CoreSynth&) {}, 0},
        {"the oldest of the releasing voices",
         [](CoreSynth& e) {
             e.stopNote(40, false);  // voice 10, released first
             e.stopNote(35, false);  // voice 5
         },
         10},
        {"equal ages among the releasing go to the lower index",
         [](CoreSynth& e) {
             e.stopNote(40, false);
             e.stopNote(35, false);
             // Voice 10 was released first and would win by age. Forcing equal events leaves only
             // the index to decide, so voice 5 is taken.
             e.data->voice[5].event = e.data->voice[10].event = 1;
         },
         5},
        {"equal ages overall go to the lower index",
         [](CoreSynth& e) { e.data->voice[3].event = e.data->voice[7].event = 0; }, 3},
    };
    for (const Case& c : cases) {
        CoreSynth e;
        fillVoices(e);
        c.setUp(e);
        e.playNote(100, 90, noteHz(100));
        const SynthVoice& v = e.data->voice[size_t(c.stolen)];
        EXPECT_EQ(v.newNoteNumber, 100) << c.what;
        EXPECT_EQ(v.noteFrequency, noteHz(100)) << c.what << ": the filter follows the new note at once";
        EXPECT_EQ(v.noteNumber, 30 + c.stolen) << c.what << ": the old note plays until the fade ends";
        SynthChunks run(e);
        // The restart fade lasts 27 chunks at this rate, so 28 chunks (448 frames) are just enough
        // for the new note to take over.
        run.run(28);
        EXPECT_EQ(v.noteNumber, 100) << c.what;
        EXPECT_EQ(v.newNoteNumber, -1) << c.what;
        // The phase step is cycles per frame: note 100 is about 2637 Hz, and 2637 / 44100 gives
        // about 0.0598.
        EXPECT_NEAR(v.osc3.phaseDelta[0], noteHz(100) / 44100, 1e-7) << c.what;
    }
}

TEST(CoreSynth, RestrikingASoundingNoteFadesThenReattacksAtItsFrequency) {
    CoreSynth e;
    e.init(44100);
    SynthChunks run(e);
    e.playNote(60, 127, noteHz(60));
    run.run(20);
    const SynthVoice& v = e.data->voice[0];
    const float delta = v.osc3.phaseDelta[0];
    // 1000 Hz is far from note 60's 261.6 Hz, so the phase step compared below shows which
    // frequency the restarted voice uses.
    e.playNote(60, 100, 1000.0f);
    EXPECT_EQ(e.data->voice[1].noteNumber, -1) << "the same voice, not a second one";
    int fadeChunks = 0;
    float last = v.ampEnvelope.level();
    // The limit of 100 turns a fade that never ends into a failed count instead of an endless
    // loop.
    while (v.ampEnvelope.isPreStarting() && fadeChunks < 100) {
        run.run(1);
        ++fadeChunks;
        // The chunk that ends the fade also starts the new attack, so the level may rise there;
        // only chunks still in the fade have to fall.
        if (v.ampEnvelope.isPreStarting()) {
            EXPECT_LT(v.ampEnvelope.level(), last);
            last = v.ampEnvelope.level();
        }
    }
    // 0.01 s * 44100 / 16 is 27.56 steps, of which the 27 whole ones count.
    EXPECT_EQ(fadeChunks, 27) << "10 ms of control steps at 44.1 kHz";
    EXPECT_EQ(v.osc3.phaseDelta[0], delta) << "the old frequency";
    EXPECT_FLOAT_EQ(v.noteVolume, 100.0f / 127.0f);
    EXPECT_EQ(v.ampEnvelope.segmentIndex(), 4) << "attack 0: straight to sustain";
}

TEST(CoreSynth, NotesDuringARestartFadeReachTheNoteBeingTakenOver) {
    {
        // The note-off of the new note arrives within the fade: it still ends the note.
        CoreSynth e;
        fillVoices(e);
        e.setAmpReleaseDurationSeconds(0.05f);
        e.playNote(100, 90, noteHz(100));  // steals voice 0 from note 30
        const SynthVoice& v = e.data->voice[0];
        // Voice 0 still has noteNumber 30 here, so matching note-offs against that field alone
        // would release the new note.
        e.stopNote(30, false);
        EXPECT_FALSE(v.isReleasing()) << "the old note's note-off leaves the new note alone";
        e.stopNote(100, false);
        EXPECT_TRUE(v.isReleasing());
        SynthChunks run(e);
        // 200 chunks are about 73 ms, which covers the 27-chunk fade and the 50 ms release of
        // about 138 chunks.
        run.run(200);
        EXPECT_EQ(v.noteNumber, -1) << "released and freed";
    }
    {
        // Struck again within the fade: the same voice, not a second one.
        CoreSynth e;
        fillVoices(e);
        e.playNote(100, 90, noteHz(100));
        e.playNote(100, 60, noteHz(100));
        int holding = 0;
        // During the fade noteNumber is still 30, so currentNote() is what tells which note the
        // voice is held for.
        for (const auto& v : e.data->voice) holding += v.currentNote() == 100;
        EXPECT_EQ(holding, 1);
        // The second strike replaces the waiting volume of 90 / 127.
        EXPECT_FLOAT_EQ(e.data->voice[0].newNoteVolume, 60.0f / 127.0f);
        SynthChunks run(e);
        run.run(28);
        EXPECT_EQ(e.data->voice[0].noteNumber, 100);
    }
}

TEST(CoreSynth, VelocityZeroOccupiesAVoiceSilentlyUntilItsNoteOff) {
    CoreSynth e;
    e.init(44100);
    SynthChunks run(e);
    // Velocity 0 is not taken as a note-off here: the voice is occupied and has to be given back
    // by stopNote.
    e.playNote(60, 0, noteHz(60));
    run.run(100);
    EXPECT_EQ(e.data->voice[0].noteNumber, 60);
    EXPECT_EQ(testsupport::peak(run.left), 0.0);
    e.stopNote(60, false);
    run.run(2);
    EXPECT_EQ(run.soundingVoices(), 0);
}

TEST(CoreSynth, AFinishedVoiceIsFreedAtTheNextRenderAndCountsAnEvent) {
    CoreSynth e;
    e.init(44100);
    SynthChunks run(e);
    e.playNote(60, 100, noteHz(60));
    run.run(4);
    e.stopNote(60, false);  // release 0: idle at once
    // Read after stopNote, so the difference below measures only the render that frees the voice.
    const uint32_t counter = e.eventCounter;
    EXPECT_EQ(e.data->voice[0].noteNumber, 60);
    run.run(1);
    EXPECT_EQ(e.data->voice[0].noteNumber, -1);
    EXPECT_EQ(e.eventCounter, counter + 1);
}

TEST(CoreSynth, RenderAddsToTheBuffers) {
    CoreSynth e;
    e.init(44100);
    float l[16], r[16];
    std::fill_n(l, 16, 1.0f);
    std::fill_n(r, 16, -1.0f);
    float* b[2] = {l, r};
    e.render(2, 16, b);
    // With no voice playing, adding must leave 1 and -1 exactly as they were; overwriting would
    // give 0.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(l[i] == 1.0f && r[i] == -1.0f);
    e.playNote(69, 127, 440);
    for (int c = 0; c < 8; ++c) e.render(2, 16, b);
    EXPECT_NE(l[15], 1.0f);
}

TEST(CoreSynth, EnvelopeSettingsKeepTheirSecondsAcrossInit) {
    CoreSynth e;
    // These are set before init brings the 48 kHz rate, so the engine has to keep them as seconds
    // and not as a step count tied to an earlier rate.
    e.setAmpAttackDurationSeconds(0.5f);
    e.setFilterReleaseDurationSeconds(2);
    e.setAmpSustainFraction(0.3f);
    e.init(48000);
    EXPECT_FLOAT_EQ(e.getAmpAttackDurationSeconds(), 0.5f);
    EXPECT_FLOAT_EQ(e.getFilterReleaseDurationSeconds(), 2.0f);
    EXPECT_FLOAT_EQ(e.getAmpSustainFraction(), 0.3f);
    e.setAmpDecayDurationSeconds(std::nanf(""));
    EXPECT_EQ(e.getAmpDecayDurationSeconds(), 0.0f) << "a value that is not finite is ignored";
}

TEST(CoreSynth, EnvelopesRunInTime) {
    // 48 kHz: 3,000 control steps a second.
    CoreSynth e;
    e.init(48000);
    e.setAmpAttackDurationSeconds(0.1f);
    e.setAmpDecayDurationSeconds(0.1f);
    e.setAmpSustainFraction(0.5f);
    e.setAmpReleaseDurationSeconds(0.2f);
    SynthChunks run(e);
    e.playNote(60, 127, noteHz(60));
    const SynthVoice& v = e.data->voice[0];
    int steps = 0;
    while (v.ampEnvelope.segmentIndex() == 2 && steps < 1000) run.run(1), ++steps;
    EXPECT_NEAR(steps, 300, 1) << "attack";
    while (v.ampEnvelope.segmentIndex() == 3 && steps < 2000) run.run(1), ++steps;
    // The count runs on from the attack, so 600 is 300 attack steps plus 300 decay steps.
    EXPECT_NEAR(steps, 600, 1) << "decay";
    EXPECT_FLOAT_EQ(v.ampEnvelope.level(), 0.5f);
    run.run(300);
    e.stopNote(60, false);
    steps = 0;
    while (v.noteNumber >= 0 && steps < 2000) run.run(1), ++steps;
    // 0.2 s at 3,000 steps a second is 600, plus the render that frees the voice.
    EXPECT_NEAR(steps, 601, 2) << "release, then freed at the next render";
}

TEST(CoreSynth, NoVoiceHangsAfterStealingOrAllNotesOff) {
    {
        CoreSynth e;
        e.init(44100);
        e.setAmpReleaseDurationSeconds(0.2f);
        SynthChunks run(e);
        // From the 33rd note on each strike steals a voice. One chunk between strikes is shorter
        // than the 27-chunk fade, so many voices are fading at the same time.
        for (int n = 0; n < 64; ++n) {
            e.playNote(unsigned(20 + n), 100, noteHz(20 + n));
            run.run(1);
        }
        EXPECT_EQ(run.soundingVoices(), 32);
        // Half of these notes have already lost their voice; their note-offs must do no harm,
        // while the other half must all be released.
        for (int n = 0; n < 64; ++n) e.stopNote(unsigned(20 + n), false);
        // 826 chunks: more than the 27 of a fade plus the 551 of a 0.2 s release.
        run.run(int(0.3 * 44100 / 16));
        EXPECT_EQ(run.soundingVoices(), 0);
    }
    for (bool immediate : {false, true}) {
        CoreSynth e;
        e.init(44100);
        e.setAmpReleaseDurationSeconds(0.2f);
        SynthChunks run(e);
        for (int n = 0; n < 40; ++n) e.playNote(unsigned(30 + n), 100, noteHz(30 + n));
        run.run(30);  // some voices are still in their restart fade
        e.stopAllNotes(immediate);
        // An immediate stop leaves only the freeing to the next render, so one chunk is enough.
        run.run(immediate ? 1 : int(0.3 * 44100 / 16));
        EXPECT_EQ(run.soundingVoices(), 0) << immediate;
    }
}
