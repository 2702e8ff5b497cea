/*
 * Loads samples, instruments and sound banks into samplerUnit, then plays notes on it and sets its
 * gain and pan. Loads by name go through resolve to find a file, hand its URL to the unit and
 * finish with resetUnit. Failures are thrown as Error to the caller, except in the constructor and
 * setAudioFiles, which log them and carry on.
 */
#include "playback/AppleSampler.h"

#include "engine/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/units/Status.h"

namespace tessaly {

using platform::Error;
using platform::URL;

namespace {
Error notFound() { return Error(NSURLErrorDomain, 256); }
Error badArgument(const std::string& what) { return Error::osStatus(platform::kAudio_ParamError, what); }
}  // namespace

// A failed load is only logged, so the object is still built and another file can be loaded later.
AppleSampler::AppleSampler(std::optional<std::string> file) {
    if (!file) return;
    try {
        loadWav(*file, platform::Bundle::main().resourcePath());
    } catch (const Error&) {
        Log("Could not load " + *file);
    }
}

// The extension is appended every time, so names come without one: "kick" with "wav" looks for
// resourcePath/kick.wav, while "kick.wav" would look for kick.wav.wav. "/tmp/kick" tries
// /tmp/kick.wav and, if that is absent, gives nullopt without trying the bundle, because the name
// contains a slash.
std::optional<URL> AppleSampler::resolve(const std::string& name, const std::string& extension,
                                         const std::string& resourcePath) {
    auto& fm = platform::FileManager::defaultManager();
    if (!name.empty() && name[0] == '/') {
        std::string path = name + "." + extension;
        if (fm.fileExists(path)) return URL(path);
    }
    // A bundle resource is a plain name: nothing that climbs out of the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
    std::string path = resourcePath + "/" + name + "." + extension;
    if (fm.fileExists(path)) return URL(path);
    return std::nullopt;
}

void AppleSampler::loadWav(const std::string& name, const std::string& bundle) {
    auto url = resolve(name, "wav", bundle);
    if (!url) {
        Log("WAV file not found.");
        throw notFound();
    }
    samplerUnit->loadAudioFiles({*url});
    // Reached only if the load succeeded; an error thrown above skips the reset.
    samplerUnit->resetUnit();
}

void AppleSampler::loadEXS24(const std::string& name) {
    loadInstrument(name, "exs", platform::Bundle::main().resourcePath());
}

void AppleSampler::loadAUPreset(const std::string& name) {
    loadInstrument(name, "aupreset", platform::Bundle::main().resourcePath());
}

void AppleSampler::loadInstrument(const std::string& name, const std::string& type, const std::string& bundle) {
    auto url = resolve(name, type, bundle);
    if (!url) {
        Log("File not found: " + name);
        throw notFound();
    }
    samplerUnit->loadInstrument(*url);
    samplerUnit->resetUnit();
}

// Bypasses resolve, so the path must be complete, extension included.
void AppleSampler::loadPath(const std::string& path) {
    samplerUnit->loadInstrument(URL(path));
    samplerUnit->resetUnit();
}

// Leaves out the resetUnit call that loadInstrumentURL makes after the same load.
void AppleSampler::loadInstrumentAt(const URL& url) { samplerUnit->loadInstrument(url); }

void AppleSampler::loadInstrumentURL(const URL& url) {
    samplerUnit->loadInstrument(url);
    samplerUnit->resetUnit();
}

void AppleSampler::loadAudioFile(const std::shared_ptr<platform::AVAudioFile>& file) { loadAudioFiles({file}); }

void AppleSampler::loadAudioFiles(const std::vector<std::shared_ptr<platform::AVAudioFile>>& files) {
    // The list is replaced before loading, so it already holds the new files if the load throws.
    // Null entries stay in it but contribute no URL.
    audioFiles_ = files;
    std::vector<URL> urls;
    for (const auto& f : files)
        if (f) urls.push_back(f->url());
    samplerUnit->loadAudioFiles(urls);
    samplerUnit->resetUnit();
}

void AppleSampler::setAudioFiles(std::vector<std::shared_ptr<platform::AVAudioFile>> files) {
    // Copied beforehand because loadAudioFiles overwrites audioFiles_ even when it then fails.
    auto previous = audioFiles_;
    try {
        loadAudioFiles(files);
    } catch (const Error&) {
        Log("Could not load audio files");
        audioFiles_ = std::move(previous);  // the list names what is loaded
    }
}

void AppleSampler::loadSoundBank(const URL& url, int preset, int msb, int lsb, const std::string& label) {
    try {
        // The casts keep only the low 8 bits, so a preset of 256 would turn into 0; the callers
        // here reject values outside 0...255 first. label serves only the log message.
        samplerUnit->loadSoundBankInstrument(url, uint8_t(preset), uint8_t(msb), uint8_t(lsb));
    } catch (const Error&) {
        Log("Error loading SoundFont " + label);
        throw;
    }
    samplerUnit->resetUnit();
}

void AppleSampler::loadSoundFont(const std::string& name, int preset, int bank, const std::string& bundle) {
    if (preset < 0 || preset > 255) throw badArgument("preset outside 0...255");
    if (bank < 0 || bank > 32767) throw badArgument("bank outside 0...32767");
    auto url = resolve(name, "sf2", bundle);
    // An sf2 file wins over a dls file of the same name.
    if (!url) url = resolve(name, "dls", bundle);
    if (!url) {
        Log("Soundfont file not found: " + name);
        throw notFound();
    }
    auto [msb, lsb] = bankSelect(bank);
    loadSoundBank(*url, preset, msb, lsb, name);
}

void AppleSampler::loadSoundFontOfType(const std::string& name, int preset, int type, const std::string& bundle) {
    if (preset < 0 || preset > 255) throw badArgument("preset outside 0...255");
    if (type < 0 || type > 255) throw badArgument("type outside 0...255");
    auto url = resolve(name, "sf2", bundle);
    if (!url) url = resolve(name, "dls", bundle);
    if (!url) {
        Log("SoundFont file not found: " + name);
        throw notFound();
    }
    // type travels as the bank's msb, with lsb fixed at 0.
    loadSoundBank(*url, preset, type, 0, name);
}

void AppleSampler::loadSoundFontOfType(const URL& url, int preset, int type) {
    if (preset < 0 || preset > 255) throw badArgument("preset outside 0...255");
    if (type < 0 || type > 255) throw badArgument("type outside 0...255");
    loadSoundBank(url, preset, type, 0, "file://" + url.path());
}

// Differs from the percussive variant only in the msb it selects, 121 against 120.
void AppleSampler::loadMelodicSoundFont(const std::string& name, int preset, const std::string& bundle) {
    loadSoundFontOfType(name, preset, 121, bundle);
}
void AppleSampler::loadPercussiveSoundFont(const std::string& name, int preset, const std::string& bundle) {
    loadSoundFontOfType(name, preset, 120, bundle);
}
void AppleSampler::loadMelodicSoundFont(const URL& url, int preset) { loadSoundFontOfType(url, preset, 121); }

void AppleSampler::play(uint8_t noteNumber, uint8_t velocity, uint8_t channel) {
    samplerUnit->startNote(noteNumber, velocity, channel);
}
void AppleSampler::stop(uint8_t noteNumber, uint8_t channel) { samplerUnit->stopNote(noteNumber, channel); }

void AppleSampler::setAmplitude(float dB) {
    amplitude_ = dB;
    samplerUnit->unit().setMasterGain(dB);
}
// Maps 0...1 linearly onto decibels: 1 gives 0 dB, 0.5 gives -45 and 0 gives -90. It sets the same
// master gain as setAmplitude, so the later call wins, while amplitude_ keeps its old number.
void AppleSampler::setVolume(float volume) {
    volume_ = volume;
    samplerUnit->unit().setMasterGain(volume * 90 - 90);
}
// Scales to the unit's range, so -1 becomes -100 and 0.5 becomes 50; pan_ keeps the unscaled
// value.
void AppleSampler::setPan(float pan) {
    pan_ = pan;
    samplerUnit->unit().setStereoPan(pan * 100);
}

}  // namespace tessaly
