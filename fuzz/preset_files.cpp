// deps: presets
// max_len: 16384 (a bank of a few presets, XML or binary)
// Reading preset and bank files from outside: parse (XML or binary, within the limits), take
// the bytes as a preset, as a bank over a factory pool and as a factory bank, write the bank
// back as XML and read that again: what the store writes it must be able to read.
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/PresetBank.h"

using namespace tessaly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::CapturingConsole quiet;
    platform::PlistValue value;
    try {
        value = platform::PropertyListSerialization::propertyList(data, size);
    } catch (const platform::Error&) {
        return 0;
    }
    auto* dict = value.get<platform::PlistDictionary>();
    if (!dict) return 0;
    if (auto preset = PresetFromDictionary::make(*dict)) {
        preset->setName(preset->name() + " 2");
        (void)preset->duplicate("copy", -1, std::nullopt);
    }
    (void)BankFileState::read(*dict);
    auto source = *dict;
    if (auto converted = PresetDictionaryConverter::make(*dict)) source = converted->dictionary;
    auto pool = std::make_shared<FactoryPresetBank>(3, 1, "Factory", "oxalPresetBank", source);
    auto bank = PresetBank::fromDictionary(source, pool, "oxalPresetBank", std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, false, false, true);
    if (!bank) return 0;
    (void)bank->presets();
    (void)bank->getBeforeAndAfterIndex(bank->presetNumbers().empty() ? 0 : bank->presetNumbers().back());
    platform::PlistData written;
    try {
        written = platform::PropertyListSerialization::data(platform::PlistValue(bank->dictionary()));
    } catch (const platform::Error&) {
        return 0;  // text with NUL, a date out of range: refused, not written
    }
    try {
        auto back = platform::PropertyListSerialization::propertyList(written);
        if (!back.get<platform::PlistDictionary>() || !BankFileState::read(*back.get<platform::PlistDictionary>()))
            std::abort();
    } catch (const platform::Error&) {
        std::abort();
    }
    return 0;
}
