// deps: presets
// max_len: 65536 (a folder of a few dozen small preset and bank files)
// The preset store over a folder of files from outside: the input is a list of files (preset
// files, bank files, the favourites file, banks under other names; any bytes). Loading it must
// keep every preset that a file held (in a preset file or inside a bank that lists it), give
// every user bank an id of its own, keep every bank writable, and a deletion must take out only
// its own number; a second load over what the first left must hold the same.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/BanksFromDisk.h"

using namespace tessaly;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

constexpr const char* kBankSuffix = "oxalPresetBank";
constexpr const char* kPresetSuffix = "oxalPreset";

struct Folders {
    std::string store, resources;
};

const Folders& folders() {
    static const Folders f = [] {
        // A folder in memory when there is one: every store write is flushed to its disk.
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "tessaly-fuzz-store-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        Folders out{std::string(made ? made : "/tmp") + "/Presets", std::string(made ? made : "/tmp") + "/Resources"};
        std::filesystem::create_directories(out.resources);
        PlistDictionary init{{"name", PlistValue("Init")}, {"preset-number", PlistValue(int64_t(0))}};
        platform::writePropertyList(PlistValue(init), platform::URL(out.resources + "/initPreset.oxalPreset"));
        return out;
    }();
    return f;
}

std::shared_ptr<BanksFromDisk> open() {
    BanksFromDisk::Configuration c;
    c.bankSuffix = kBankSuffix;
    c.presetSuffix = kPresetSuffix;
    c.storageURL = platform::URL(folders().store);
    c.initPresetURL = platform::URL(folders().resources + "/initPreset.oxalPreset");
    return BanksFromDisk::create(c);
}

std::optional<PlistDictionary> readFile(const std::string& path) {
    return platform::dictionaryWithContentsOf(platform::URL(path));
}

std::vector<int64_t> numbersOf(const PlistDictionary& bank) {
    std::vector<int64_t> out;
    auto it = bank.find("presetNumbers");
    if (it == bank.end() || !it->second.get<PlistArray>()) return out;
    for (const auto& v : *it->second.get<PlistArray>()) {
        if (!v.get<int64_t>()) return {};
        out.push_back(*v.get<int64_t>());
    }
    return out;
}

// Every preset number the folder holds: in a preset file, or inside a bank file that lists it.
std::set<int64_t> heldNumbers() {
    std::set<int64_t> held;
    for (const auto& entry : std::filesystem::directory_iterator(folders().store)) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        auto dict = readFile(path);
        if (!dict) continue;
        if (ext == std::string(".") + kPresetSuffix) {
            if (isValidPresetDictionary(*dict) && isStorable(*dict)) held.insert(*dict->at("preset-number").get<int64_t>());
            continue;
        }
        if (ext != std::string(".") + kBankSuffix) continue;
        const auto numbers = numbersOf(*dict);
        const std::set<int64_t> listed(numbers.begin(), numbers.end());
        auto it = dict->find("presetDictionaries");
        if (it == dict->end() || !it->second.get<PlistArray>()) continue;
        for (const auto& v : *it->second.get<PlistArray>()) {
            const auto* d = v.get<PlistDictionary>();
            if (!d || !isValidPresetDictionary(*d) || !isStorable(*d)) continue;
            const int64_t n = *d->at("preset-number").get<int64_t>();
            if (listed.count(n)) held.insert(n);
        }
    }
    return held;
}

void checkBanks(BanksFromDisk& store) {
    std::set<int64_t> ids;
    for (const auto& bank : store.userBanks()) {
        if (bank->id() < 4 || !ids.insert(bank->id()).second) __builtin_trap();
        if (!bank->save()) __builtin_trap();
    }
}

void clearFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folders().store, ec);
    std::filesystem::create_directories(folders().store, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    platform::CapturingConsole quiet;
    clearFolder();
    // Records: a kind byte, a two-byte length (little-endian), the file's bytes.
    size_t at = 0;
    for (int index = 0; at + 3 <= size && index < 32; ++index) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        at += 3;
        std::string name;
        switch (kind % 4) {
            case 0: name = "preset" + std::to_string(-1 - index) + "." + kPresetSuffix; break;
            case 1: name = "bank" + std::to_string(4 + index) + "." + kBankSuffix; break;
            case 2: name = std::string("favoritesBank.") + kBankSuffix; break;
            default: name = "copied " + std::to_string(index) + "." + kBankSuffix; break;
        }
        std::ofstream(folders().store + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data + at), std::streamsize(length));
        at += length;
    }
    const auto before = heldNumbers();
    auto store = open();
    auto after = heldNumbers();
    for (int64_t n : before)
        if (!after.count(n)) __builtin_trap();
    checkBanks(*store);

    // Deleting a preset takes its own number out of its bank and nothing else.
    for (const auto& bank : store->userBanks()) {
        const auto resolved = bank->presets();
        if (resolved.empty()) continue;
        const int64_t gone = resolved.front()->id();
        std::vector<int64_t> expected;
        for (int64_t n : bank->presetNumbers())
            if (n != gone) expected.push_back(n);
        bank->deletePreset(resolved.front());
        auto file = bank->fileURL() ? readFile(bank->fileURL()->path()) : std::nullopt;
        if (!file || numbersOf(*file) != expected) __builtin_trap();
        break;
    }
    store->createNewBank("New Bank");
    store.reset();

    after = heldNumbers();
    auto again = open();
    for (int64_t n : after)
        if (!heldNumbers().count(n)) __builtin_trap();
    checkBanks(*again);
    return 0;
}
