// Writes the seed inputs of the exs_instrument target into the folder given: instruments of a
// few zones in both byte orders, one with samples after its zones, and one cut short.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/testsupport/EXSWriter.h"

namespace {

void write(const std::filesystem::path& folder, const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    testsupport::EXSWriterInstrument piano;
    piano.groups = {{"soft", -3, 0}};
    piano.samples = {{"c3", "c3.wav", "/Samples/Piano", 44100, 44100}, {"c5.wav", "", "", 22050, 44100}};
    testsupport::EXSWriterZone low, high;
    low.rootKey = 48, low.maxKey = 59, low.loop = true, low.loopStart = 100, low.loopEnd = 40000, low.group = 0;
    high.rootKey = 72, high.minKey = 60, high.minVelocity = 1, high.maxVelocity = 90, high.sample = 1, high.options = 1;
    piano.zones = {low, high};
    write(folder, "two-zones-little", testsupport::exsFile(piano));
    auto big = piano;
    big.bigEndian = true;
    write(folder, "two-zones-big", testsupport::exsFile(big));
    auto later = piano;
    later.zonesFirst = true;
    write(folder, "samples-after-zones", testsupport::exsFile(later));
    auto cut = testsupport::exsFile(piano);
    cut.resize(cut.size() / 2);
    write(folder, "cut-short", cut);
    return 0;
}
