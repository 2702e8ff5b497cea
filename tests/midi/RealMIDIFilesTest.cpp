/*
 * Counts the sounding notes and measures the playing time of each .mid song found in the listed
 * folders, and holds both against what a Python script built on mido finds in the same files. The
 * script is written to a scratch folder and run as four shell jobs, whose tab-separated lines are
 * read back into a map keyed by path. The comparison starts only once that map has an entry for
 * each song.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "midi/MIDIFileTrack.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;

namespace {

// The General MIDI songs of the Debian package named in scripts/packages/midi.txt.
const char* kSongFolders[] = {"/usr/share/games/openttd/baseset/openmsx"};

// An independent reading of the same files: note-ons with a velocity and the playing time.
const char* kReference = R"(import sys, mido
out = open(sys.argv[1], 'w')
for path in sys.argv[2:]:
    f = mido.MidiFile(path)
    notes = sum(1 for t in f.tracks for m in t if m.type == 'note_on' and m.velocity > 0)
    # Playing time: the last event of any track, through the tempo changes of every track.
    tempos, end = [], 0
    for t in f.tracks:
        tick = 0
        for m in t:
            tick += m.time
            if m.type == 'set_tempo':
                tempos.append((tick, m.tempo))
        end = max(end, tick)
    tempos.sort(key=lambda x: x[0])
    seconds, at, tempo = 0.0, 0, 500000
    for tick, value in tempos:
        seconds += mido.tick2second(tick - at, f.ticks_per_beat, tempo)
        at, tempo = tick, value
    seconds += mido.tick2second(end - at, f.ticks_per_beat, tempo)
    out.write('%s\t%d\t%.9f\n' % (path, notes, seconds))
)";

// Collects what the command prints on standard output until the pipe closes; pclose then waits for
// the shell to end. A pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace

TEST(RealMIDIFiles, ReadLikeAnIndependentReader) {
    std::vector<std::string> files;
    for (const char* folder : kSongFolders) {
        // With an error code, a missing folder gives an empty iteration instead of an exception,
        // so the assertion below can report it.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".mid") files.push_back(entry.path().string());
    }
    ASSERT_FALSE(files.empty()) << "the song packages of scripts/packages/midi.txt are not installed";
    // Directory order is unspecified; sorting gives each reader the same share on every run.
    std::sort(files.begin(), files.end());

    testsupport::ScratchDir dir;
    std::string script = dir.write("reference.py", kReference);
    // Four readers at once, each over a share of the files and into a file of its own.
    std::string command;
    for (int r = 0; r < 4; ++r) {
        command += "/usr/bin/python3 " + script + " " + dir.path("out" + std::to_string(r));
        // Reader r takes files r, r + 4, r + 8 and so on: of ten files, reader 1 gets 1, 5 and 9.
        // The quotes keep a path with spaces in one piece.
        for (size_t i = size_t(r); i < files.size(); i += 4) command += " '" + files[i] + "'";
        command += " & ";
    }
    std::string errors = run(command + "wait 2>&1");
    std::string text;
    for (int r = 0; r < 4; ++r) text += testsupport::readBytes(dir.path("out" + std::to_string(r)));
    std::istringstream lines(text);
    std::map<std::string, std::pair<long, double>> reference;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string path;
        long notes;
        double seconds;
        // Reading the path up to the tab lets it contain spaces, which >> would split.
        if (std::getline(fields, path, '\t') && fields >> notes >> seconds)
            reference[path] = {notes, seconds};
        else
            ADD_FAILURE() << line;
    }
    // Equal sizes mean each path has its entry, so reference[path] below never inserts a zero
    // pair.
    ASSERT_EQ(reference.size(), files.size()) << "python3-mido could not read every file: " << errors;

    for (const auto& path : files) {
        SCOPED_TRACE(path);
        MIDIFile file{std::filesystem::path(path)};
        ASSERT_FALSE(file.trackChunks().empty());
        EXPECT_EQ(size_t(file.trackCount()), file.trackChunks().size());
        // High nibble 9 is a note-on on whatever channel. Velocity 0 means note-off and is left
        // out, as in the script.
        long notes = 0;
        for (const auto& chunk : file.trackChunks())
            for (const auto& e : MIDIFileTrack(chunk).channelEvents())
                if ((e.data[0] >> 4) == 9 && e.data.size() == 3 && e.data[2] > 0) ++notes;
        EXPECT_EQ(notes, reference[path].first);
        // The tolerance is a millionth of the length, 0.0002 s for a 200 s song, and never less
        // than a microsecond.
        EXPECT_NEAR(file.lengthInSeconds(), reference[path].second, 1e-6 * std::max(1.0, reference[path].second));
    }
}
