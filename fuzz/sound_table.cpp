// deps: sound_table
// max_len: 4096 (a table of a few dozen rows)
// The sound table reader and the sound entries of its rows on arbitrary bytes. The first byte
// chooses the file's extension (tsv, csv or another); the rest is the file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "sampler/table/SoundTable.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        char pattern[] = "/tmp/tessaly-fuzz-table-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    if (size == 0) return 0;
    const char* extension = data[0] % 3 == 0 ? "tsv" : data[0] % 3 == 1 ? "csv" : "txt";
    const std::string path = root + "/table." + extension;
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    const DBFileReader reader(platform::URL::fileURLWithPath(path));
    if (reader.dbFileData()) {
        size_t made = 0;
        for (const auto& row : *reader.dbFileData())
            if (auto d = SFZDefinition::make(row, "/Sounds/Sampler Instruments")) made += d->name.size() + d->url.path().size();
        if (made == size_t(-1)) return 1;
    }
    // The same text parsed in memory with both separators.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    DBFileReader::parse(text, '\t');
    DBFileReader::parse(text, ',');
    return 0;
}
