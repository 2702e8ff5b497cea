// deps: midi
// max_len: 8192 (a header and a few tracks; real songs only slow the walk)
// Standard MIDI Files from outside: every view of the reader over the bytes.
#include <cstddef>
#include <cstdint>

#include "engine/Log.h"

#include "midi/MIDIFileTrack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        tessaly::logEnabled = false;
        return true;
    }();
    (void)quiet;
    auto file = tessaly::MIDIFile::fromBytes(std::span<const uint8_t>(data, size), "fuzz.mid");
    size_t n = 0;
    for (const auto& track : file.tracks()) {
        n += track.events().size() + track.metaEvents().size();
        if (auto name = track.name()) n += name->size();
        n += size_t(track.length() > 0);
    }
    if (auto tempo = file.tempoTrack()) n += size_t(tempo->tempo() > 0);
    double seconds = file.lengthInSeconds();
    if (!(seconds >= 0) || seconds != seconds) __builtin_trap();
    if (!file.tracks().empty()) {
        tessaly::MIDIFileTrackNoteMap map(file, int(size % 5) - 1);
        n += map.noteList.size();
    }
    n += size_t(file.format() + file.trackCount() + file.timeDivision());
    volatile size_t sink = n == size_t(-1) ? 1 : 0;
    (void)sink;
    return 0;
}
