#include "playback/PlatformSampler.h"

#include <fluidsynth.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include <sndfile.h>

#include "platform/audio/ChannelView.h"
#include "platform/files/AudioFile.h"
#include "playback/EXSInstrument.h"
#include "playback/PresetDocument.h"
#include "platform/dsp/Constants.h"
#include "platform/units/Status.h"
#include "playback/DLSCheck.h"

namespace tessaly {

using namespace platform;

struct FluidInstrument {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    ~FluidInstrument() {
        if (synth) delete_fluid_synth(synth);
        if (settings) delete_fluid_settings(settings);
    }
};

namespace {

// FluidSynth reports through its own logger; the unit reports through errors instead.
void quietFluid() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

// The sampler's bank MSBs: 0x79 melodic, 0x78 percussion (the SoundFont's bank 128).
int soundFontBank(uint8_t msb, uint8_t lsb) {
    if (msb == 0x79) return lsb;
    if (msb == 0x78) return 128 + lsb;
    return msb * 128 + lsb;
}

// Instrument documents (key zones over sample files) as a sound font of FluidSynth's, so their
// notes play through its voices: one preset, bank 0 program 0.
struct ZoneFont {
    // What a zone adds to its sample when a note starts it (instrument files of the EXS kind
    // set the rest; a zone of a document or an audio file leaves them as they are).
    struct Playing {
        int minVelocity = 0, maxVelocity = 127;
        double fineTune = 0, coarseTune = 0;  // cents, semitones
        double attenuation = 0;               // centibels
        double pan = 0;                       // -500 ... 500
        bool pitchTracks = true;
        bool oneShot = false;
        // Frames within the sample: where it starts and ends, and its loop.
        uint32_t start = 0;
        std::optional<uint32_t> end;
        std::optional<std::pair<uint32_t, uint32_t>> loop;
    };
    struct Zone {
        fluid_sample_t* sample;
        int minKey, maxKey, root;
        bool loop;
        Playing playing;
        uint32_t frames;  // the sample's
    };
    std::string name;
    std::vector<fluid_sample_t*> samples;
    std::vector<Zone> zones;
    double attack = 0, release = 0;
    fluid_preset_t* preset = nullptr;
    bool iterated = false;
};

double timecents(double seconds) { return seconds > 0.001 ? 1200 * std::log2(seconds) : -12000; }

// An offset in frames as the fine and coarse (× 32768) generators hold it.
void setOffset(fluid_voice_t* voice, int fine, int coarse, int64_t frames) {
    const int64_t high = frames / 32768;
    fluid_voice_gen_set(voice, fluid_gen_type(fine), float(frames - high * 32768));
    fluid_voice_gen_set(voice, fluid_gen_type(coarse), float(high));
}

int zoneNoteOn(fluid_preset_t* preset, fluid_synth_t* synth, int channel, int key, int velocity) {
    auto* font = static_cast<ZoneFont*>(fluid_preset_get_data(preset));
    for (const auto& z : font->zones) {
        const auto& p = z.playing;
        if (key < z.minKey || key > z.maxKey || velocity < p.minVelocity || velocity > p.maxVelocity) continue;
        fluid_voice_t* voice = fluid_synth_alloc_voice(synth, z.sample, channel, key, velocity);
        if (!voice) continue;
        fluid_voice_gen_set(voice, GEN_OVERRIDEROOTKEY, float(z.root));
        fluid_voice_gen_set(voice, GEN_SAMPLEMODE, z.loop || p.loop ? 1.0f : 0.0f);
        fluid_voice_gen_set(voice, GEN_VOLENVATTACK, float(timecents(font->attack)));
        // A one-shot zone lets its sample play out whatever the key does: its release is the
        // longest there is (the voice still ends with the sample).
        fluid_voice_gen_set(voice, GEN_VOLENVRELEASE, p.oneShot ? 8000.0f : float(timecents(font->release)));
        if (p.fineTune != 0) fluid_voice_gen_set(voice, GEN_FINETUNE, float(p.fineTune));
        if (p.coarseTune != 0) fluid_voice_gen_set(voice, GEN_COARSETUNE, float(p.coarseTune));
        if (!p.pitchTracks) fluid_voice_gen_set(voice, GEN_SCALETUNE, 0.0f);
        if (p.attenuation != 0) fluid_voice_gen_set(voice, GEN_ATTENUATION, float(p.attenuation));
        if (p.pan != 0) fluid_voice_gen_set(voice, GEN_PAN, float(p.pan));
        // The sample's own loop and end are its whole length: the zone's are offsets from them.
        if (p.start > 0) setOffset(voice, GEN_STARTADDROFS, GEN_STARTADDRCOARSEOFS, p.start);
        if (p.end) setOffset(voice, GEN_ENDADDROFS, GEN_ENDADDRCOARSEOFS, int64_t(*p.end) - z.frames);
        if (p.loop) {
            setOffset(voice, GEN_STARTLOOPADDROFS, GEN_STARTLOOPADDRCOARSEOFS, p.loop->first);
            setOffset(voice, GEN_ENDLOOPADDROFS, GEN_ENDLOOPADDRCOARSEOFS, int64_t(p.loop->second) - z.frames);
        }
        fluid_synth_start_voice(synth, voice);
    }
    return FLUID_OK;
}

const char* zonePresetName(fluid_preset_t* preset) {
    return static_cast<ZoneFont*>(fluid_preset_get_data(preset))->name.c_str();
}
int zoneZero(fluid_preset_t*) { return 0; }
void zonePresetFree(fluid_preset_t*) {}

const char* zoneFontName(fluid_sfont_t* sfont) { return static_cast<ZoneFont*>(fluid_sfont_get_data(sfont))->name.c_str(); }
fluid_preset_t* zoneFontPreset(fluid_sfont_t* sfont, int bank, int program) {
    auto* font = static_cast<ZoneFont*>(fluid_sfont_get_data(sfont));
    return bank == 0 && program == 0 ? font->preset : nullptr;
}
void zoneIterStart(fluid_sfont_t* sfont) { static_cast<ZoneFont*>(fluid_sfont_get_data(sfont))->iterated = false; }
fluid_preset_t* zoneIterNext(fluid_sfont_t* sfont) {
    auto* font = static_cast<ZoneFont*>(fluid_sfont_get_data(sfont));
    if (font->iterated) return nullptr;
    font->iterated = true;
    return font->preset;
}
int zoneFontFree(fluid_sfont_t* sfont) {
    auto* font = static_cast<ZoneFont*>(fluid_sfont_get_data(sfont));
    if (font->preset) delete_fluid_preset(font->preset);
    for (auto* s : font->samples) delete_fluid_sample(s);
    delete font;
    delete_fluid_sfont(sfont);
    return 0;
}

// A sample of FluidSynth's from an audio file, its channels mixed down (back to front when
// reversed); null when unreadable.
// Its length in frames in *length.
fluid_sample_t* readSample(const std::string& path, bool reversed, uint32_t* length) {
    try {
        auto file = AVAudioFile::forReading(URL(path));
        const auto frames = file->length();
        if (frames < 1 || frames > (int64_t(1) << 28)) return nullptr;
        auto buffer = AVAudioPCMBuffer::make(file->processingFormat(), uint32_t(frames));
        if (!buffer) return nullptr;
        file->read(*buffer);
        if (!buffer->floatChannelData() || buffer->frameLength() == 0) return nullptr;
        const uint32_t channels = std::max<uint32_t>(1, buffer->format().channelCount());
        std::vector<short> data(buffer->frameLength());
        for (size_t i = 0; i < data.size(); ++i) {
            float sum = 0;
            for (uint32_t c = 0; c < channels; ++c) {
                const float v = buffer->floatChannelData()[c][i];
                sum += std::isfinite(v) ? v : 0.0f;
            }
            data[i] = short(std::lround(std::clamp(sum / float(channels), -1.0f, 1.0f) * 32767));
        }
        if (reversed) std::reverse(data.begin(), data.end());
        fluid_sample_t* sample = new_fluid_sample();
        if (!sample) return nullptr;
        if (fluid_sample_set_sound_data(sample, data.data(), nullptr, unsigned(data.size()),
                                        unsigned(file->fileFormat().sampleRate()), 1) != FLUID_OK) {
            delete_fluid_sample(sample);
            return nullptr;
        }
        fluid_sample_set_loop(sample, 0, unsigned(data.size()));
        *length = uint32_t(data.size());
        return sample;
    } catch (const Error&) {
        return nullptr;
    }
}

// One zone to build: a file and where it plays. Loop points (frames) apply when both are given.
struct ZoneSpec {
    std::string file;
    int minKey = 0, maxKey = 127, root = 60;
    bool loop = false;
    std::optional<std::pair<unsigned, unsigned>> loopFrames;  // the sample's own (an audio file's)
    bool reverse = false;
    ZoneFont::Playing playing;
};

// The zones as one font; null when a file cannot be read (the reason in *failed).
fluid_sfont_t* makeZoneFont(const std::string& name, const std::vector<ZoneSpec>& specs, double attack,
                            double release, std::string* failed = nullptr) {
    auto font = std::make_unique<ZoneFont>();
    font->name = name;
    font->attack = attack;
    font->release = release;
    struct Read {
        fluid_sample_t* sample;
        uint32_t frames;
    };
    std::map<std::pair<std::string, bool>, Read> byFile;
    bool ok = true;
    for (const auto& z : specs) {
        auto found = byFile.find({z.file, z.reverse});
        if (found == byFile.end()) {
            uint32_t frames = 0;
            fluid_sample_t* sample = readSample(z.file, z.reverse, &frames);
            if (!sample) {
                if (failed) *failed = z.file;
                ok = false;
                break;
            }
            font->samples.push_back(sample);
            if (z.loopFrames) fluid_sample_set_loop(sample, z.loopFrames->first, z.loopFrames->second);
            found = byFile.emplace(std::pair{z.file, z.reverse}, Read{sample, frames}).first;
        }
        const Read& read = found->second;
        // Ranges of a zone that reach outside its sample are left to the whole sample.
        ZoneFont::Playing playing = z.playing;
        if (playing.start >= read.frames) playing.start = 0;
        if (playing.end && (*playing.end > read.frames || *playing.end <= playing.start)) playing.end.reset();
        if (playing.loop && playing.loop->second > read.frames) playing.loop.reset();
        font->zones.push_back({read.sample, z.minKey, z.maxKey, z.root, z.loop, playing, read.frames});
    }
    fluid_sfont_t* sfont = ok ? new_fluid_sfont(zoneFontName, zoneFontPreset, zoneIterStart, zoneIterNext, zoneFontFree)
                              : nullptr;
    if (!sfont) {
        for (auto* s : font->samples) delete_fluid_sample(s);
        return nullptr;
    }
    font->preset = new_fluid_preset(sfont, zonePresetName, zoneZero, zoneZero, zoneNoteOn, zonePresetFree);
    fluid_preset_set_data(font->preset, font.get());
    fluid_sfont_set_data(sfont, font.release());
    return sfont;
}

fluid_sfont_t* loadZoneFont(fluid_sfloader_t*, const char* filename) {
    std::string path = filename ? filename : "";
    if (path.size() < 9 || path.substr(path.size() - 9) != ".aupreset") return nullptr;  // for the next loader
    // Only a regular file: a FIFO or device would block the loader or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    // One byte past the cap is enough for the reader to refuse a huge file without holding it.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(kMaximumPresetDocumentBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    auto doc = readPresetDocument(bytes);
    if (!doc) return nullptr;
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    std::vector<ZoneSpec> specs;
    for (const auto& z : doc->zones) {
        ZoneSpec spec;
        spec.file = z.file[0] == '/' ? z.file : folder + z.file;
        spec.minKey = z.minKey;
        spec.maxKey = z.maxKey;
        spec.root = z.rootKey;
        spec.loop = z.loop;
        specs.push_back(std::move(spec));
    }
    return makeZoneFont(path, specs, doc->attack, doc->release);
}

bool isEXSPath(const std::string& path) {
    std::string ext = path.substr(std::min(path.size(), path.find_last_of('.') + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return path.find_last_of('.') != std::string::npos && ext == "exs";
}

// The audio file of an EXS sample: beside the instrument first (sets are moved as a folder),
// then where it was when the instrument was made. Only regular files.
std::optional<std::string> exsSampleFile(const std::string& instrumentFolder, const EXSSample& sample) {
    std::vector<std::filesystem::path> candidates = {std::filesystem::path(instrumentFolder) / sample.fileName,
                                                     std::filesystem::path(instrumentFolder) / "Samples" / sample.fileName};
    if (!sample.folder.empty()) candidates.push_back(std::filesystem::path(sample.folder) / sample.fileName);
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return std::nullopt;
}

// An EXS instrument file as zones; nothing, with the reason, when it cannot be played.
std::optional<std::vector<ZoneSpec>> exsZoneSpecs(const std::string& path, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(kMaximumEXSBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    std::string error;
    auto instrument = readEXSInstrument(bytes, &error);
    if (!instrument) {
        *why = "not an EXS instrument (" + error + "): " + path;
        return std::nullopt;
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::vector<std::optional<std::string>> files;
    for (const auto& sample : instrument->samples) files.push_back(exsSampleFile(folder, sample));
    std::vector<ZoneSpec> specs;
    for (const auto& z : instrument->zones) {
        const auto& file = files[size_t(z.sample)];
        if (!file) {
            *why = "the sample " + instrument->samples[size_t(z.sample)].fileName + " of " + path + " is not found";
            return std::nullopt;
        }
        const EXSGroup* group = z.group >= 0 ? &instrument->groups[size_t(z.group)] : nullptr;
        ZoneSpec spec;
        spec.file = *file;
        spec.minKey = z.minKey;
        spec.maxKey = z.maxKey;
        spec.root = z.rootKey;
        spec.reverse = z.reverse;
        auto& p = spec.playing;
        p.minVelocity = z.minVelocity;
        p.maxVelocity = z.maxVelocity;
        p.fineTune = z.fineTune;
        p.coarseTune = z.coarseTune;
        p.pitchTracks = z.pitchTracks;
        p.oneShot = z.oneShot;
        // The synthesizer attenuates only: a zone (with its group) above 0 dB plays at 0 dB.
        const int volume = z.volume + (group ? group->volume : 0);
        p.attenuation = std::clamp(-10.0 * volume, 0.0, 1440.0);
        p.pan = std::clamp(double(z.pan + (group ? group->pan : 0)) * 10.0, -500.0, 500.0);
        const uint32_t frames = instrument->samples[size_t(z.sample)].frames;
        // A reversed sample plays its ranges mirrored; without the sample's length they cannot be.
        auto mirrored = [&](uint32_t from, uint32_t to) -> std::optional<std::pair<uint32_t, uint32_t>> {
            if (!z.reverse) return std::pair{from, to};
            if (frames == 0 || to > frames) return std::nullopt;
            return std::pair{frames - to, frames - from};
        };
        if (z.sampleEnd) {
            if (auto range = mirrored(z.sampleStart, *z.sampleEnd)) p.start = range->first, p.end = range->second;
        } else if (!z.reverse) {
            p.start = z.sampleStart;
        }
        if (z.loop) p.loop = mirrored(z.loop->first, z.loop->second);
        specs.push_back(std::move(spec));
    }
    return specs;
}

// What a plain audio file says of itself: the root key and first loop of its instrument
// metadata, where it has them.
ZoneSpec audioFileZone(const std::string& path, bool* hasRoot) {
    ZoneSpec zone;
    zone.file = path;
    *hasRoot = false;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return zone;
    SF_INSTRUMENT inst{};
    if (sf_command(f, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE) {
        const int base = inst.basenote;
        if (base >= 0 && base <= 127) {
            zone.root = base;
            *hasRoot = true;
        }
        if (inst.loop_count > 0 && inst.loops[0].mode != SF_LOOP_NONE && inst.loops[0].end > inst.loops[0].start &&
            sf_count_t(inst.loops[0].end) <= info.frames) {
            zone.loop = true;
            zone.loopFrames = std::pair{inst.loops[0].start, inst.loops[0].end};
        }
    }
    sf_close(f);
    return zone;
}

// A new instrument takes over the channels as the old one left them (bend, its range, the
// controllers); only a reset clears them. Bank select, data entry with its parameter numbers and
// the channel mode messages are not replayed: they act on the moment, not as a setting.
void carryChannels(fluid_synth_t* from, fluid_synth_t* to) noexcept {
    for (int ch = 0; ch < 16; ++ch) {
        int value = 0;
        if (fluid_synth_get_pitch_wheel_sens(from, ch, &value) == FLUID_OK) fluid_synth_pitch_wheel_sens(to, ch, value);
        if (fluid_synth_get_pitch_bend(from, ch, &value) == FLUID_OK) fluid_synth_pitch_bend(to, ch, value);
        for (int cc = 1; cc < 120; ++cc) {
            if (cc == 6 || cc == 32 || cc == 38 || (cc >= 96 && cc <= 101)) continue;
            int now = 0;
            if (fluid_synth_get_cc(from, ch, cc, &value) == FLUID_OK && fluid_synth_get_cc(to, ch, cc, &now) == FLUID_OK &&
                value != now)
                fluid_synth_cc(to, ch, cc, value);
        }
    }
}

bool isDLSFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<uint8_t, 12> head{};
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    return in.gcount() == std::streamsize(head.size()) && isDLSHeader(head);
}

// The zones as the instrument's one program; throws when a file cannot be read.
std::unique_ptr<FluidInstrument> installZones(std::unique_ptr<FluidInstrument> inst, const std::string& name,
                                              const std::vector<ZoneSpec>& zones) {
    std::string failed;
    fluid_sfont_t* font = makeZoneFont(name, zones, 0, 0, &failed);
    if (!font) throw Error::osStatus(kAudioUnitErr_InvalidFile, "not a readable audio file: " + failed);
    const int id = fluid_synth_add_sfont(inst->synth, font);
    if (id == FLUID_FAILED) {
        zoneFontFree(font);
        throw Error::osStatus(kAudioUnitErr_FailedInitialization, "the zones could not be installed");
    }
    for (int ch = 0; ch < 16; ++ch) fluid_synth_program_select(inst->synth, ch, id, 0, 0);
    return inst;
}

}  // namespace

SamplerUnit::SamplerUnit()
    : AUAudioUnit({kAudioUnitType_MusicDevice, fourCharCode("samp"), kAudioUnitManufacturer_Apple, 0, 0}) {
    quietFluid();
    auto format = *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2);
    setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output,
                                                            std::vector{std::make_shared<AUAudioUnitBus>(format)}));
}

// Every instrument, taken or waiting, is in owned_.
SamplerUnit::~SamplerUnit() = default;

std::unique_ptr<FluidInstrument> SamplerUnit::newInstrument() {
    auto inst = std::make_unique<FluidInstrument>();
    inst->settings = new_fluid_settings();
    if (!inst->settings) throw Error::osStatus(kAudioUnitErr_FailedInitialization, "no synthesizer settings");
    // The render thread owns the synthesizer: no locks inside it.
    fluid_settings_setint(inst->settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(inst->settings, "synth.polyphony", 256);
    fluid_settings_setnum(inst->settings, "synth.gain", 1.0);
    const double rate = outputBusses()[0]->format().sampleRate();
    fluid_settings_setnum(inst->settings, "synth.sample-rate", rate > 0 ? rate : dsp::kDefaultSampleRate);
    inst->synth = new_fluid_synth(inst->settings);
    if (!inst->synth) throw Error::osStatus(kAudioUnitErr_FailedInitialization, "no synthesizer");
    return inst;
}

std::unique_ptr<FluidInstrument> SamplerUnit::build(const std::string& path,
                                                   std::optional<std::array<uint8_t, 3>> program) {
    auto inst = newInstrument();
    if (fluid_sfloader_t* zones = new_fluid_sfloader(loadZoneFont, delete_fluid_sfloader))
        fluid_synth_add_sfloader(inst->synth, zones);
    if (!FileManager::defaultManager().fileExists(path))
        throw Error::osStatus(kAudioUnitErr_InvalidFile, "no instrument file at " + path);
    // A FIFO or device would block the library's reader or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw Error::osStatus(kAudioUnitErr_InvalidFile, "not a regular file: " + path);
    // An EXS instrument is one program, whatever was asked.
    if (isEXSPath(path)) {
        std::string why;
        auto specs = exsZoneSpecs(path, &why);
        if (!specs) throw Error::osStatus(kAudioUnitErr_InvalidFile, why);
        return installZones(newInstrument(), path, *specs);
    }
    // The library's DLS reader plays a truncated bank or one of bad chunk sizes as far as it goes.
    if (isDLSFile(path))
        if (auto fault = dlsFileFault(path))
            throw Error::osStatus(kAudioUnitErr_InvalidFile, "damaged DLS bank " + path + ": " + *fault);
    int id = fluid_synth_sfload(inst->synth, path.c_str(), 0);
    if (id == FLUID_FAILED) throw Error::osStatus(kAudioUnitErr_InvalidFile, "not a readable sound bank: " + path);
    int bank = 0, preset = 0;
    if (program) {
        preset = (*program)[0];
        bank = soundFontBank((*program)[1], (*program)[2]);
    } else if (fluid_sfont_t* font = fluid_synth_get_sfont_by_id(inst->synth, id)) {
        fluid_sfont_iteration_start(font);
        if (fluid_preset_t* first = fluid_sfont_iteration_next(font)) {
            bank = fluid_preset_get_banknum(first);
            preset = fluid_preset_get_num(first);
        }
    }
    fluid_sfont_t* font = fluid_synth_get_sfont_by_id(inst->synth, id);
    if (!font || !fluid_sfont_get_preset(font, bank, preset))
        throw Error::osStatus(kAudioUnitErr_InvalidProperty, "no program " + std::to_string(preset) + " in bank " +
                                                                 std::to_string(bank) + " of " + path);
    for (int ch = 0; ch < 16; ++ch) fluid_synth_program_select(inst->synth, ch, id, bank, preset);
    return inst;
}

void SamplerUnit::install(std::unique_ptr<FluidInstrument> instrument) {
    FluidInstrument* raw = instrument.get();
    owned_.push_back(std::move(instrument));
    FluidInstrument* skipped = pending_.exchange(raw, std::memory_order_acq_rel);
    // One the render thread never took is ours to free.
    if (skipped)
        std::erase_if(owned_, [&](const auto& p) { return p.get() == skipped; });
    collect();
}

void SamplerUnit::collect() {
    FluidInstrument* done = retired_.exchange(nullptr, std::memory_order_acq_rel);
    if (done) std::erase_if(owned_, [&](const auto& p) { return p.get() == done; });
}

void SamplerUnit::loadSoundBankInstrument(const URL& url, uint8_t program, uint8_t bankMSB, uint8_t bankLSB) {
    std::lock_guard lock(loadMutex_);
    install(build(url.path(), std::array<uint8_t, 3>{program, bankMSB, bankLSB}));
    audioFiles_.clear();
    path_ = url.path();
    program_ = std::array<uint8_t, 3>{program, bankMSB, bankLSB};
}

std::unique_ptr<FluidInstrument> SamplerUnit::buildZones(const std::vector<std::string>& files) {
    if (files.empty()) throw Error::osStatus(kAudioUnitErr_InvalidFile, "no audio files to load");
    std::vector<ZoneSpec> zones;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!FileManager::defaultManager().fileExists(files[i]))
            throw Error::osStatus(kAudioUnitErr_InvalidFile, "no audio file at " + files[i]);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(files[i], ec))
            throw Error::osStatus(kAudioUnitErr_InvalidFile, "not a regular file: " + files[i]);
        bool hasRoot = false;
        ZoneSpec zone = audioFileZone(files[i], &hasRoot);
        // Without a root key of its own a file takes the next key up from middle C, in list order.
        if (!hasRoot) zone.root = int(std::min<size_t>(60 + i, 127));
        zones.push_back(std::move(zone));
    }
    // The files share the keyboard: each from its root to below the next root up, the lowest down
    // to key 0 and the highest up to 127 (files of one root play together).
    std::vector<int> roots;
    for (const auto& z : zones) roots.push_back(z.root);
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    for (auto& z : zones) {
        const auto at = size_t(std::find(roots.begin(), roots.end(), z.root) - roots.begin());
        z.minKey = at == 0 ? 0 : z.root;
        z.maxKey = at + 1 == roots.size() ? 127 : roots[at + 1] - 1;
    }
    return installZones(newInstrument(), "audio files", zones);
}

void SamplerUnit::loadAudioFiles(const std::vector<URL>& urls) {
    std::vector<std::string> files;
    for (const auto& url : urls) files.push_back(url.path());
    std::lock_guard lock(loadMutex_);
    install(buildZones(files));
    audioFiles_ = std::move(files);
    path_.clear();
    program_.reset();
}

void SamplerUnit::loadInstrument(const URL& url) {
    std::lock_guard lock(loadMutex_);
    std::string ext = url.path().substr(url.path().find_last_of('.') == std::string::npos ? url.path().size()
                                                                                          : url.path().find_last_of('.') + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != "sf2" && ext != "dls" && ext != "aupreset" && ext != "exs")
        throw Error::osStatus(kAudioUnitErr_InvalidFile, "instrument files of type '" + ext + "' are not read");
    install(build(url.path(), std::nullopt));
    audioFiles_.clear();
    path_ = url.path();
    program_.reset();
}

void SamplerUnit::setMasterGain(float dB) {
    if (!std::isnan(dB)) gain_.store(std::clamp(dB, -90.0f, 12.0f));
}
void SamplerUnit::setStereoPan(float pan) {
    if (!std::isnan(pan)) pan_.store(std::clamp(pan, -100.0f, 100.0f));
}
void SamplerUnit::setGlobalTuning(float cents) {
    if (!std::isnan(cents)) tuning_.store(std::clamp(cents, -2400.0f, 2400.0f));
}

void SamplerUnit::allocateRenderResources() {
    AUAudioUnit::allocateRenderResources();
    left_.assign(maximumFramesToRender(), 0.0f);
    right_.assign(maximumFramesToRender(), 0.0f);
    std::lock_guard lock(loadMutex_);
    // An instrument built for another rate is built again for this one.
    if (!path_.empty() || !audioFiles_.empty()) {
        try {
            install(audioFiles_.empty() ? build(path_, program_) : buildZones(audioFiles_));
        } catch (const Error&) {
        }
    }
}

void SamplerUnit::reset() {
    AUAudioUnit::reset();
    resetPending_.store(true);
}

AUInternalRenderBlock SamplerUnit::internalRenderBlock() {
    return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock*) noexcept {
        return render(ts, frames, out, events);
    };
}

OSStatus SamplerUnit::render(const AudioTimeStamp* ts, uint32_t frames, AudioBufferList* out,
                             const AURenderEvent* events) noexcept {
    ChannelView view(out);
    if (FluidInstrument* next = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
        if (current_ && !resetPending_.load(std::memory_order_acquire)) carryChannels(current_->synth, next->synth);
        // The control side frees the old one once it sees it here; one waiting means it has not yet.
        if (current_ && !retired_.load(std::memory_order_acquire)) retired_.store(current_, std::memory_order_release);
        current_ = next;
        appliedTuning_ = 0;
    }
    if (!current_ || frames > left_.size()) {
        view.clear(frames);
        return noErr;
    }
    fluid_synth_t* synth = current_->synth;
    if (resetPending_.exchange(false)) fluid_synth_system_reset(synth);
    float tuning = tuning_.load(std::memory_order_relaxed);
    if (tuning != appliedTuning_) {
        // Coarse whole semitones and the remaining cents, on every channel.
        float coarse = std::trunc(tuning / 100), fine = tuning - coarse * 100;
        for (int ch = 0; ch < 16; ++ch) {
            fluid_synth_set_gen(synth, ch, GEN_COARSETUNE, coarse);
            fluid_synth_set_gen(synth, ch, GEN_FINETUNE, fine);
        }
        appliedTuning_ = tuning;
    }
    const int64_t start = ts ? int64_t(ts->mSampleTime) : 0;
    uint32_t done = 0;
    auto play = [&](uint32_t upTo) {
        if (upTo > done) {
            fluid_synth_write_float(synth, int(upTo - done), left_.data(), int(done), 1, right_.data(), int(done), 1);
            done = upTo;
        }
    };
    for (const AURenderEvent* e = events; e; e = e->head.next) {
        if (e->head.eventType != AURenderEventType::MIDI) continue;
        int64_t at = e->head.eventSampleTime - start;
        play(uint32_t(std::clamp<int64_t>(at, done, frames)));
        const auto& m = e->MIDI;
        const int ch = m.data[0] & 0x0F;
        switch (m.data[0] & 0xF0) {
        case 0x90:
            if (m.data[2]) fluid_synth_noteon(synth, ch, m.data[1] & 0x7F, m.data[2] & 0x7F);
            else fluid_synth_noteoff(synth, ch, m.data[1] & 0x7F);
            break;
        case 0x80: fluid_synth_noteoff(synth, ch, m.data[1] & 0x7F); break;
        case 0xB0: fluid_synth_cc(synth, ch, m.data[1] & 0x7F, m.data[2] & 0x7F); break;
        case 0xE0: fluid_synth_pitch_bend(synth, ch, (m.data[1] & 0x7F) | ((m.data[2] & 0x7F) << 7)); break;
        case 0xC0: fluid_synth_program_change(synth, ch, m.data[1] & 0x7F); break;
        case 0xD0: fluid_synth_channel_pressure(synth, ch, m.data[1] & 0x7F); break;
        case 0xA0: fluid_synth_key_pressure(synth, ch, m.data[1] & 0x7F, m.data[2] & 0x7F); break;
        default: break;
        }
    }
    play(frames);
    const float gain = std::pow(10.0f, gain_.load(std::memory_order_relaxed) / 20);
    const float pan = pan_.load(std::memory_order_relaxed) / 100;
    const float gl = gain * (pan > 0 ? 1 - pan : 1), gr = gain * (pan < 0 ? 1 + pan : 1);
    for (uint32_t c = 0; c < view.count(); ++c) {
        float* d = view[c];
        if (!d) continue;
        const float* src = c % 2 == 0 ? left_.data() : right_.data();
        const float g = c % 2 == 0 ? gl : gr;
        for (uint32_t i = 0; i < frames; ++i) d[i] = std::isfinite(src[i]) ? src[i] * g : 0.0f;
    }
    return noErr;
}

SamplerNode::SamplerNode() : AVAudioUnitSampler(std::make_shared<SamplerUnit>()) {
    midi_ = auAudioUnit()->scheduleMIDIEventBlock();
}

void SamplerNode::loadAudioFiles(const std::vector<URL>& urls) { unit().loadAudioFiles(urls); }

void SamplerNode::send(uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t bytes[3] = {a, b, c};
    if (midi_) midi_(AUEventSampleTimeImmediate, 0, 3, bytes);
}

void SamplerNode::startNote(uint8_t note, uint8_t velocity, uint8_t channel) {
    send(uint8_t(0x90 | (channel & 0x0F)), note & 0x7F, velocity & 0x7F);
}
void SamplerNode::stopNote(uint8_t note, uint8_t channel) { send(uint8_t(0x80 | (channel & 0x0F)), note & 0x7F, 0); }
void SamplerNode::sendPitchBend(uint16_t bend, uint8_t channel) {
    send(uint8_t(0xE0 | (channel & 0x0F)), bend & 0x7F, (bend >> 7) & 0x7F);
}
void SamplerNode::sendController(uint8_t controller, uint8_t value, uint8_t channel) {
    send(uint8_t(0xB0 | (channel & 0x0F)), controller & 0x7F, value & 0x7F);
}

}  // namespace tessaly
