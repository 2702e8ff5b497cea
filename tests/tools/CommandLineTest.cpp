// The command-line programs as a user meets them: every one answers --help with its usage and
// refuses what it does not know; the factory presets' writer says where a source is wrong.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

// status holds the command's exit code, or -1 when no pipe could be opened or the shell did not
// exit normally.
struct Run {
    int status = -1;
    std::string out;
};

// Runs the command through the shell and waits for it to end. The appended redirection binds to
// the last command in the line only, so in "cd x && program" it is the program's error stream that
// joins the captured text.
Run run(const std::string& command) {
    Run r;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        // Reads until fread gives 0, before pclose, so a talkative program never blocks on a full
        // pipe. Appending n bytes keeps a short last read exact.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
        // pclose gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
        // which WEXITSTATUS turns back into 2.
        const int status = pclose(p);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

}  // namespace

TEST(CommandLine, EveryProgramAnswersHelpAndRefusesNonsense) {
    const struct {
        const char* program;
        const char* usage;
    } programs[] = {
        {OXAL_HOST_PROGRAM, "usage: oxal_host"},       {OXAL_DEMO_PROGRAM, "usage: oxal_demo"},
        {SYNTH_DEMO_PROGRAM, "usage: synth_demo"},     {EXAMPLE_SYNTH_PROGRAM, "usage: example_synth"},
        {OXAL_PRESETS_PROGRAM, "usage: oxal_presets"}, {OXAL_APP_PROGRAM, "usage: oxal"},
    };
    // One folder serves all the programs, so a file left by one program's refused option would
    // also fail the next program's check for emptiness.
    testsupport::ScratchDir scratch("tools-help");
    for (const auto& p : programs) {
        SCOPED_TRACE(p.program);
        // Run where a file named after an option would land, to see that none is made.
        const auto help = run("cd '" + scratch.root().string() + "' && QT_QPA_PLATFORM=offscreen '" + p.program + "' --help");
        EXPECT_EQ(help.status, 0) << help.out;
        EXPECT_NE(help.out.find(p.usage), std::string::npos) << help.out;
        EXPECT_TRUE(std::filesystem::is_empty(scratch.root())) << "--help made a file";
        // The refusal runs after the folder was checked, so that check speaks for --help alone.
        // The offscreen platform lets the Qt programs start without a display.
        const auto wrong = run("cd '" + scratch.root().string() + "' && QT_QPA_PLATFORM=offscreen '" + p.program +
                               "' --no-such-option");
        EXPECT_NE(wrong.status, 0) << wrong.out;
        EXPECT_NE(wrong.out.find("usage"), std::string::npos) << wrong.out;
    }
}

TEST(FactoryPresetSource, EveryMistakeIsNamedWithItsLine) {
    testsupport::InstrumentAssets assets;
    testsupport::ScratchDir source("preset-source");
    const std::string good =
        "bank Fine\n"
        "preset One\n"
        "about A sound.\n"
        "sound1 17 Sine Keys\n"
        "sound2 17\n"
        "reverbEnable on\n";
    const struct {
        const char* what;
        std::string text;
        const char* said;  // nullptr: accepted
    } cases[] = {
        {"a good bank", good, nullptr},
        {"an unknown parameter", good + "reverbSpin 3\n", "Fine.txt:7: no parameter \"reverbSpin\""},
        {"a value out of range", good + "reverbMix 2\n", "Fine.txt:7: reverbMix 2 is outside 0 ... 1"},
        {"a switch given a number", good + "delayEnable 1\n", "Fine.txt:7: delayEnable takes on or off"},
        {"a sound the table lacks", "bank B\npreset P\nabout x\nsound1 999 X\nsound2 17\n", "B.txt:4: no sound with id 999"},
        {"a sound named wrongly", "bank B\npreset P\nabout x\nsound1 17 Organ\nsound2 17\n", "is \"Sine Keys\", not \"Organ\""},
        {"no description", "bank B\npreset P\nsound1 17\nsound2 17\n", "B.txt:2: P has no description"},
        {"a preset twice", good + "preset One\nabout y\nsound1 17\nsound2 17\n", "a second preset named \"One\""},
        {"a setting before any preset", "bank B\nreverbMix 0.5\n", "B.txt:2: \"reverbMix\" before the first preset"},
        {"a level out of range", good + "level 3\n", "level takes a loudness in dBFS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The writer is given the whole folder, so the previous case's file has to go first; a
        // leftover Fine.txt would be read along with B.txt.
        std::filesystem::remove_all(source.root());
        std::filesystem::create_directories(source.root());
        // The file takes the name of its bank, since the expected messages begin with the file's
        // name. rfind at position 0 tests how the text starts.
        const std::string file = c.text.rfind("bank Fine", 0) == 0 ? "Fine.txt" : "B.txt";
        std::ofstream(source.root() / file) << c.text;
        testsupport::ScratchDir out("preset-out");
        // The writer puts its output into the asset folder, so each case gets a fresh copy. The
        // shared assets stay unchanged, and a PresetBanks folder found below can only come from
        // this run.
        std::filesystem::copy(assets.root(), out.root(), std::filesystem::copy_options::recursive);
        const auto r = run(std::string(OXAL_PRESETS_PROGRAM) + " write --source '" + source.root().string() +
                           "' --assets '" + out.root().string() + "'");
        if (!c.said) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(std::filesystem::is_regular_file(out.root() / "PresetBanks" / "Fine.oxalPresetBank"));
            EXPECT_TRUE(std::filesystem::is_regular_file(out.root() / "initPreset.oxalPreset"));
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
            EXPECT_FALSE(std::filesystem::exists(out.root() / "PresetBanks")) << "nothing is written from a faulty source";
        }
    }
}

// Every factory preset of the asset folder scripts/setup made plays its phrase and a held note:
// not silent, not clipping, at its level and in tune.
TEST(InstalledFactoryPresets, EveryOneSoundsAtItsLevelAndInTune) {
    // The macro has to be a string literal, because it is joined to its neighbours at compile
    // time. No --assets is passed, so the program finds the asset folder itself.
    const auto r = run(std::string(OXAL_PRESETS_PROGRAM) + " check --source '" TESSALY_SOURCE_DIR "/content/presets'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("0 presets failed"), std::string::npos) << r.out;
}
