// deps: presets
// Loading a preset store of 50 banks and 2,000 presets (40 per bank, each preset with a full
// parameter state), timed in the same iterations as only reading and parsing the same files
// ("x_parse" = store load / parse alone). Reported in milliseconds per load.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/BanksFromDisk.h"

using namespace tessaly;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

constexpr int kBanks = 50;
constexpr int kPresetsPerBank = 40;

// Serialises the dictionary in memory, then writes the bytes in binary mode. The stream is a
// temporary, so it is flushed and closed when the statement ends and the file can be read straight
// after.
void writeFile(const std::filesystem::path& path, const PlistDictionary& dict) {
    auto bytes = platform::PropertyListSerialization::data(PlistValue(dict));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds a preset from its id alone, so the same id always gives the same content. Ids here are
// zero or negative, and the name uses the negated id: -7 becomes "Preset 7".
PlistDictionary presetDictionary(int64_t id) {
    PlistDictionary state;
    // The remainder keeps the sign of the id, so values lie between -0.996 and 0. For p = 60 and
    // id = -20, -1200 % 997 is -203 and the value is -0.203.
    for (int p = 0; p < 61; ++p) state["parameter" + std::to_string(p)] = PlistValue(0.001 * double(p * id % 997));
    return {{"preset-number", PlistValue(id)},
            {"name", PlistValue("Preset " + std::to_string(-id))},
            {"stateDictionary", PlistValue(state)},
            {"stateDictionaryExtended",
             PlistValue(PlistDictionary{{"layer1SoundID", PlistValue(int64_t(3))}, {"layer2SoundID", PlistValue(int64_t(9))},
                                        {"presetDescription", PlistValue("benchmark")}})},
            {"midiMappings", PlistValue(PlistArray{})}};
}

// Owns the temporary store on disk: the constructor writes all of it and the destructor deletes
// it, so it must outlive every load that reads from it.
struct Folder {
    std::filesystem::path root;
    Folder() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/presets-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root / "Presets");
        writeFile(root / "init.oxalPreset", presetDictionary(0));
        // The id runs on across banks and is not reset, which keeps all 2,000 unique: the first
        // bank holds -1 to -40, the second -41 to -80.
        int64_t id = -1;
        for (int b = 0; b < kBanks; ++b) {
            PlistArray numbers, dicts;
            for (int p = 0; p < kPresetsPerBank; ++p, --id) {
                auto preset = presetDictionary(id);
                writeFile(root / "Presets" / ("preset" + std::to_string(id) + ".oxalPreset"), preset);
                numbers.emplace_back(id);
                // Each preset is stored twice, as its own file and inside its bank's file. Parsing
                // the folder's 2,000 preset files and 50 bank files thus decodes every preset's
                // state two times.
                dicts.emplace_back(preset);
            }
            // Bank ids start at 4 and MIDI numbers at 1, so the first bank is bank4 with number 1
            // and the last is bank53 with number 50.
            writeFile(root / "Presets" / ("bank" + std::to_string(b + 4) + ".oxalPresetBank"),
                      {{"name", PlistValue("Bank " + std::to_string(b))}, {"id", PlistValue(int64_t(b + 4))},
                       {"presetNumbers", PlistValue(numbers)}, {"canEditBank", PlistValue(true)},
                       {"canEditPresets", PlistValue(true)}, {"midiNumber", PlistValue(int64_t(b + 1))},
                       {"presetDictionaries", PlistValue(dicts)}});
        }
    }
    ~Folder() { std::filesystem::remove_all(root); }
};

void BM_LoadStore(benchmark::State& state) {
    // The folder is written once, before the timing loop, and every iteration loads the same
    // files.
    Folder folder;
    BanksFromDisk::Configuration c;
    c.bankSuffix = "oxalPresetBank";
    c.presetSuffix = "oxalPreset";
    c.storageURL = platform::URL((folder.root / "Presets").string());
    c.initPresetURL = platform::URL((folder.root / "init.oxalPreset").string());
    using Clock = std::chrono::steady_clock;
    Clock::duration loadTime{}, parseTime{};
    size_t presets = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            // The inner scope ends before the second clock reading, so the load time also covers
            // letting go of the store and of the console capture.
            platform::CapturingConsole quiet;
            auto store = BanksFromDisk::create(c);
            presets = store->presets().size();
            benchmark::DoNotOptimize(store);
        }
        auto t1 = Clock::now();
        for (const auto& entry : std::filesystem::directory_iterator(c.storageURL.path())) {
            // The lock file is not one of the property lists the fixture wrote, so it is left out
            // of the parsing baseline.
            if (entry.path().filename() == ".lock") continue;
            auto value = platform::PropertyListSerialization::propertyList(platform::URL(entry.path().string()));
            benchmark::DoNotOptimize(value);
        }
        auto t2 = Clock::now();
        loadTime += t1 - t0;
        parseTime += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["load_ms"] = std::chrono::duration<double, std::milli>(loadTime).count() / n;
    state.counters["parse_ms"] = std::chrono::duration<double, std::milli>(parseTime).count() / n;
    // Both totals use the clock's own unit and cover the same iterations, so the raw counts can be
    // divided directly: 300 ms against 200 ms gives 1.5.
    state.counters["x_parse"] = double(loadTime.count()) / double(parseTime.count());
    // The count from the last load is shown beside the times, so a load that was fast because it
    // found few presets can be noticed.
    state.counters["presets"] = double(presets);
}
BENCHMARK(BM_LoadStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Importing one bank file of 2,000 presets (all of one name) into a store of one bank, against
// writing the same preset files and bank file once each through the atomic writer
// ("x_write" = import / writes).
void BM_ImportLargeBank(benchmark::State& state) {
    constexpr int kPresets = 2000;
    PlistArray numbers, dicts;
    // Ids run from -1 down to -2000, so dicts[i] holds the preset with id -(i + 1).
    for (int64_t id = -1; id >= -kPresets; --id) {
        auto preset = presetDictionary(id);
        preset["name"] = PlistValue(std::string("Imported"));  // every name clashes
        numbers.emplace_back(id);
        dicts.emplace_back(preset);
    }
    // The bank is built once and only read afterwards. Each iteration writes it out again into a
    // new folder.
    const PlistDictionary bank{{"name", PlistValue("Big")}, {"id", PlistValue(int64_t(9))},
                               {"presetNumbers", PlistValue(numbers)}, {"canEditBank", PlistValue(true)},
                               {"canEditPresets", PlistValue(true)}, {"presetDictionaries", PlistValue(dicts)}};
    using Clock = std::chrono::steady_clock;
    Clock::duration importTime{}, writeTime{};
    size_t imported = 0;
    for (auto _ : state) {
        // Importing changes the store on disk, so each iteration starts in a new folder; otherwise
        // a second import would meet the presets of the first.
        char pattern[] = "/tmp/presets-import-XXXXXX";
        const std::filesystem::path root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root / "Presets");
        std::filesystem::create_directories(root / "Writes");
        writeFile(root / "init.oxalPreset", presetDictionary(0));
        writeFile(root / "Big.oxalPresetBank", bank);
        BanksFromDisk::Configuration c;
        c.bankSuffix = "oxalPresetBank";
        c.presetSuffix = "oxalPreset";
        c.storageURL = platform::URL((root / "Presets").string());
        c.initPresetURL = platform::URL((root / "init.oxalPreset").string());
        platform::CapturingConsole quiet;
        // The store is opened before the first clock reading, which leaves only importBank in the
        // import time.
        auto store = BanksFromDisk::create(c);
        auto t0 = Clock::now();
        auto made = store->importBank(platform::URL((root / "Big.oxalPresetBank").string()));
        auto t1 = Clock::now();
        // The writes go to a separate folder under distinct names p0 to p1999, so none replaces
        // another or touches the store. With the bank file below they make 2,001 writes.
        for (int i = 0; i < kPresets; ++i)
            platform::writePropertyList(dicts[size_t(i)],
                                        platform::URL((root / "Writes" / ("p" + std::to_string(i))).string()));
        platform::writePropertyList(PlistValue(bank), platform::URL((root / "Writes" / "bank").string()));
        auto t2 = Clock::now();
        // A failed import yields a null result and is reported as 0 presets.
        imported = made ? made->presetNumbers().size() : 0;
        importTime += t1 - t0;
        writeTime += t2 - t1;
        // The folder is deleted after the last clock reading, so the clean-up is in neither total.
        std::filesystem::remove_all(root);
    }
    const double n = double(state.iterations());
    state.counters["import_ms"] = std::chrono::duration<double, std::milli>(importTime).count() / n;
    state.counters["write_ms"] = std::chrono::duration<double, std::milli>(writeTime).count() / n;
    state.counters["x_write"] = double(importTime.count()) / double(writeTime.count());
    state.counters["presets"] = double(imported);
}
BENCHMARK(BM_ImportLargeBank)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
