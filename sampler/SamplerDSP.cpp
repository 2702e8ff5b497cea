/*
 * Drives a replaceable sampler engine from parameters, MIDI events and render calls. Setters leave
 * their values in atomics: blockSettings samples the ramped ones at the start of each engine step,
 * and takePendingEngine applies the direct ones and swaps in an engine left by updateCoreSampler.
 * A replaced engine that still sounds fades out on top of the new one. records_ owns the engines;
 * the render side only marks a record as done, and updateCoreSampler erases it later, so rendering
 * frees no engine.
 */
#include "sampler/SamplerDSP.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/MIDIEvent.h"
#include "platform/audio/ChannelView.h"
#include "platform/dsp/Glide.h"

namespace tessaly {

namespace {

// Ramp slots in field order; the table maps addresses to them.
constexpr int kNoRamp = -1;
// applySettings, blockSettings and advanceSilence use these slots as literal indices, so a slot
// that moves here must move in all three.
constexpr int rampSlot(AUParameterAddress a) noexcept {
    if (a <= samplerFilterResonance) return int(a);
    if (a == samplerGlideRate) return 10;
    if (a == samplerPitchADSRSemitones) return 9;
    return kNoRamp;
}

// setParameter stores these as exactly 0 or 1, so getParameter reads back the state in force
// rather than the number that was written.
bool isSwitch(AUParameterAddress a) noexcept {
    return a == samplerFilterEnable || a == samplerRestartVoiceLFO || a == samplerLoopThruRelease ||
           a == samplerMonophonic || a == samplerLegato;
}

// The published range of each parameter (resonance in dB, before it becomes linear). Values are
// clamped on entry: a huge finite value would otherwise scale the output or an envelope by itself.
struct ParameterRange {
    float lowest, highest;
};
// Indexed by address, so the entries must stay in address order; the ninth, -20 to 20, is the
// resonance in dB. samplerRampDuration has no entry because setParameter deals with it before
// looking up a range.
constexpr ParameterRange kRanges[samplerRampDuration] = {
    {0, 1},     {-24, 24}, {0, 12}, {0, 200}, {0, 24}, {0, 200}, {1, 1000}, {1, 1000}, {-20, 20}, {0, 20},
    {0, 10},    {0, 10},   {0, 10}, {0, 1},   {0, 10}, {0, 10},  {0, 10},   {0, 10},   {0, 1},    {0, 10},
    {0, 1},     {0, 1},    {0, 10}, {0, 10},  {0, 1},  {0, 10},  {0, 12},   {0, 1},    {0, 1},    {0, 1},
    {-2, 2},    {0, 1},
};

// These values seed the ramps, the direct settings and the first record's applied list alike, so
// the three agree before anything is written.
float initialValue(AUParameterAddress a) noexcept {
    switch (a) {
        case samplerMasterVolume:
        case samplerSustainLevel:
        case samplerFilterSustainLevel:
        case samplerPitchSustainLevel:
        case samplerKeyTrackingFraction:
        case samplerFilterResonance: return 1;  // resonance as its linear value
        case samplerVibratoFrequency:
        case samplerVoiceVibratoFrequency: return 5;
        case samplerFilterCutoff: return 4;
        case samplerFilterStrength: return 20;
        default: return 0;
    }
}

}  // namespace

// Gives the ramp's value at sample time t. It takes a pending jump first, then notices a new
// target, then moves along the ramp. With a linear interpolate and a duration of 100 frames, a
// target of 1 first seen at t = 1000 from a value of 0 gives 0 there, 0.16 at t = 1016 and 1 from
// t = 1100 on.
float ParameterRampBase::advanceTo(int64_t t) noexcept {
    // A plain load first: the exchange is a locked write, and a jump is rare.
    if (jump.load(std::memory_order_relaxed) && jump.exchange(false, std::memory_order_acquire)) {
        value = startValue = goal.load(std::memory_order_relaxed);
        startSampleTime = 0;
    }
    const float tgt = target.load(std::memory_order_relaxed);
    float g = goal.load(std::memory_order_relaxed);
    if (tgt != g) {
        goal.store(tgt, std::memory_order_relaxed);
        g = tgt;
        startSampleTime = t;
        // A target that changes in the middle of a ramp starts from the value reached so far, so
        // the output doesn't step.
        startValue = value;
    }
    if (value != g) {
        const int64_t elapsed = t - startSampleTime;
        const int64_t duration = durationSamples.load(std::memory_order_relaxed);
        // A duration of 0 fails this test, which avoids dividing by zero, and so does a time
        // before the start; both take the goal at once.
        if (elapsed >= 0 && elapsed < duration) {
            value = interpolate(startValue, g, float(elapsed) / float(duration));
        } else {
            value = g;
            startSampleTime = 0;
        }
    }
    return value;
}

SamplerDSP::SamplerDSP() : DSPBase(1, false) {
    readsInput = false;  // an instrument: bypassed, it renders silence
    for (AUParameterAddress a = 0; a < samplerParameterCount; ++a) {
        if (const int slot = rampSlot(a); slot != kNoRamp) ramps_[size_t(slot)].reset(initialValue(a));
        direct_[a].store(initialValue(a), std::memory_order_relaxed);
    }
    auto record = std::make_unique<EngineHandoffRecord>();
    record->engine = std::make_unique<CoreSampler>();
    // applied says what the engine already holds, and later passes send only what differs from it.
    // This relies on a new CoreSampler starting out with these same values.
    for (AUParameterAddress a = 0; a < samplerParameterCount; ++a) record->applied[a] = initialValue(a);
    currentRecord_.store(record.get(), std::memory_order_release);
    // The list owns the record; currentRecord_, pendingRecord_ and fadingRecord_ are plain
    // pointers into it, so a record may be erased only when none of them can still be used to
    // reach it.
    records_.push_back(std::move(record));
}

SamplerDSP::~SamplerDSP() {
    std::lock_guard<std::mutex> lock(recordsMutex_);
    records_.clear();
}

bool SamplerDSP::isRamped(AUParameterAddress a) noexcept { return rampSlot(a) != kNoRamp; }

// Null for an address out of range as well as for a direct setting; setParameter and getParameter
// use that to choose their path.
LinearParameterRamp* SamplerDSP::ramp(AUParameterAddress a) noexcept {
    const int slot = a < samplerParameterCount ? rampSlot(a) : kNoRamp;
    return slot == kNoRamp ? nullptr : &ramps_[size_t(slot)];
}

// Non-finite values and unknown addresses are dropped without a change. The rest is clamped and
// goes either to a ramp or to direct_, and a counter is raised afterwards so that the render side
// knows to look.
void SamplerDSP::setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept {
    if (address >= samplerParameterCount || !std::isfinite(value)) return;
    if (address == samplerRampDuration) {
        const double wholeRate = std::floor(sampleRateForRamps_.load(std::memory_order_relaxed));
        // The ramps hold the duration in frames, worked out from the rate known at this call: 0.5
        // s at 44100 Hz is 22050 frames. A negative duration becomes 0, and the upper bound keeps
        // the conversion to an integer in range.
        const double frames = std::clamp(std::floor(wholeRate * double(value)), 0.0, 1e15);
        for (auto& r : ramps_) r.setDurationSamples(int64_t(frames));
        rampWrites_.fetch_add(1, std::memory_order_release);
        return;
    }
    value = std::clamp(value, kRanges[address].lowest, kRanges[address].highest);
    if (LinearParameterRamp* r = ramp(address)) {
        float v = value;
        if (address == samplerFilterResonance) {
            // The sign is turned round: 20 dB becomes 0.1, 0 dB becomes 1 and -20 dB becomes 10.
            // getParameter undoes this with the opposite formula.
            v = std::pow(10.0f, -value / 20.0f);
            if (!std::isfinite(v)) return;
        }
        r->setTarget(v, immediate);
        // Raised after the target is set, with release order, so that advanceSilence can't see the
        // new count and still miss the write it stands for.
        rampWrites_.fetch_add(1, std::memory_order_release);
        return;
    }
    if (isSwitch(address)) value = value > 0.5f ? 1.0f : 0.0f;
    direct_[address].store(value, std::memory_order_relaxed);
    directChanges_.fetch_add(1, std::memory_order_release);
}

AUValue SamplerDSP::getParameter(AUParameterAddress address) noexcept {
    if (address >= samplerParameterCount) return 0;
    if (address == samplerRampDuration) {
        const double wholeRate = std::floor(sampleRateForRamps_.load(std::memory_order_relaxed));
        // One ramp can answer for all, since setParameter gives every ramp the same duration.
        // Before a rate is known the answer is 0.
        return wholeRate > 0 ? float(double(ramps_[1].getDurationSamples()) / wholeRate) : 0.0f;
    }
    if (const LinearParameterRamp* r = ramp(address)) {
        // Reads the ramp's goal and not the value it is passing through, so a ramp under way
        // doesn't show in the result.
        const float g = r->getGoal();
        return address == samplerFilterResonance ? -20.0f * std::log10(g) : g;
    }
    return direct_[address].load(std::memory_order_relaxed);
}

// Ramped addresses have no case here and fall through to the default; their values reach the
// engine through applySettings or the chunk settings.
void SamplerDSP::applyDirect(CoreSampler& e, AUParameterAddress a, float v) noexcept {
    switch (a) {
        case samplerAttackDuration: e.setADSRAttackDurationSeconds(v); break;
        case samplerHoldDuration: e.setADSRHoldDurationSeconds(v); break;
        case samplerDecayDuration: e.setADSRDecayDurationSeconds(v); break;
        case samplerSustainLevel: e.setADSRSustainFraction(v); break;
        case samplerReleaseHoldDuration: e.setADSRReleaseHoldDurationSeconds(v); break;
        case samplerReleaseDuration: e.setADSRReleaseDurationSeconds(v); break;
        case samplerFilterAttackDuration: e.setFilterAttackDurationSeconds(v); break;
        case samplerFilterDecayDuration: e.setFilterDecayDurationSeconds(v); break;
        case samplerFilterSustainLevel: e.setFilterSustainFraction(v); break;
        case samplerFilterReleaseDuration: e.setFilterReleaseDurationSeconds(v); break;
        case samplerFilterEnable: e.isFilterEnabled = v > 0.5f; break;
        case samplerRestartVoiceLFO: e.restartVoiceLFO = v > 0.5f; break;
        case samplerPitchAttackDuration: e.setPitchAttackDurationSeconds(v); break;
        case samplerPitchDecayDuration: e.setPitchDecayDurationSeconds(v); break;
        case samplerPitchSustainLevel: e.setPitchSustainFraction(v); break;
        case samplerPitchReleaseDuration: e.setPitchReleaseDurationSeconds(v); break;
        case samplerLoopThruRelease: e.loopThruRelease = v > 0.5f; break;
        case samplerMonophonic: e.isMonophonic = v > 0.5f; break;
        case samplerLegato: e.isLegato = v > 0.5f; break;
        case samplerKeyTrackingFraction: e.keyTracking = v; break;
        case samplerFilterEnvelopeVelocityScaling: e.filterEnvelopeVelocityScaling = v; break;
        default: break;
    }
}

// Brings the record's engine to the kernel's direct settings (all of them, or those that changed
// since they were last applied to it) and to the ramps' latest values.
void SamplerDSP::applySettings(EngineHandoffRecord& record, bool onlyChanged) noexcept {
    CoreSampler& e = *record.engine;
    for (AUParameterAddress a = samplerAttackDuration; a < samplerRampDuration; ++a) {
        if (isRamped(a)) continue;
        const float v = direct_[a].load(std::memory_order_relaxed);
        // The comparison is with this record's own list, because two engines can have been given
        // different settings.
        if (onlyChanged && v == record.applied[a]) continue;
        applyDirect(e, a, v);
        record.applied[a] = v;
    }
    // A pass for changes leaves the ramped values alone, since rendering hands them over with the
    // settings of each chunk.
    if (onlyChanged) return;
    e.masterVolume = ramps_[0].getGoal();
    e.pitchOffset = ramps_[1].getGoal();
    e.vibratoDepth = ramps_[2].getGoal();
    e.vibratoFrequency = ramps_[3].getGoal();
    e.voiceVibratoDepth = ramps_[4].getGoal();
    e.voiceVibratoFrequency = ramps_[5].getGoal();
    e.cutoffMultiple = ramps_[6].getGoal();
    e.cutoffEnvelopeStrength = ramps_[7].getGoal();
    e.linearResonance = ramps_[8].getGoal();
    e.pitchADSRSemitones = ramps_[9].getGoal();
    e.glideRate = ramps_[10].getGoal();
}

// Takes ownership of the engine and prepares it completely before the render side can see it. A
// setting that changes between applySettings and the takeover isn't lost: takePendingEngine
// compares again with applied.
void SamplerDSP::updateCoreSampler(std::unique_ptr<CoreSampler> engine) {
    if (!engine) return;
    std::lock_guard<std::mutex> lock(recordsMutex_);
    engine->init(sampleRate);
    auto record = std::make_unique<EngineHandoffRecord>();
    record->engine = std::move(engine);
    applySettings(*record, false);
    EngineHandoffRecord* published = record.get();
    // The record joins the list before it is published, so the pointer handed over already has an
    // owner.
    records_.push_back(std::move(record));
    EngineHandoffRecord* skipped = pendingRecord_.exchange(published, std::memory_order_acq_rel);
    // Retired engines, and a pending one the render thread never took (it can no longer take it).
    std::erase_if(records_, [&](const std::unique_ptr<EngineHandoffRecord>& r) {
        return r.get() == skipped || r->isDone.load(std::memory_order_acquire);
    });
}

size_t SamplerDSP::recordCount() const {
    std::lock_guard<std::mutex> lock(recordsMutex_);
    return records_.size();
}

CoreSampler* SamplerDSP::currentEngine() const noexcept {
    EngineHandoffRecord* r = currentRecord_.load(std::memory_order_acquire);
    return r ? r->engine.get() : nullptr;
}

void SamplerDSP::init(int channels, double rate) {
    std::lock_guard<std::mutex> lock(recordsMutex_);
    DSPBase::init(channels, rate);
    sampleRateForRamps_.store(rate, std::memory_order_relaxed);
    // The fade lasts 10 ms, which is 480 frames at 48000 Hz. Until init has run, retire relies on
    // the count being above 0 before it starts a fade.
    fadeOutFrames_ = uint32_t(std::max(0.0, std::floor(rate * 0.01)));
    // A negative value means that no volume has been heard yet, so the next one is taken as it is
    // instead of being glided to.
    masterVolumeHeard_ = -1;
    masterVolumeStepPerFrame_ = 1.0f / float(std::max<int64_t>(1, platform::dsp::glideFrames(rate)));
    // A fade from before the new rate is cut off here, which leaves its record free to be erased.
    if (fadingRecord_) {
        fadingRecord_->isDone.store(true, std::memory_order_release);
        fadingRecord_ = nullptr;
    }
    if (EngineHandoffRecord* current = currentRecord_.load(std::memory_order_acquire)) current->engine->init(rate);
    // An engine handed over before the rate was known plays at the new rate too.
    if (EngineHandoffRecord* pending = pendingRecord_.load(std::memory_order_acquire)) pending->engine->init(rate);
}

void SamplerDSP::deinit() {
    DSPBase::deinit();
    if (EngineHandoffRecord* current = currentRecord_.load(std::memory_order_acquire)) current->engine->deinit();
}

namespace {

// A negative note number marks a voice that is not in use.
bool hasSoundingVoice(const CoreSampler& e) noexcept {
    for (const auto& v : e.voice)
        if (v.noteNumber >= 0) return true;
    return false;
}

}  // namespace

// Moves the heard volume towards the wanted one by at most the step for these frames and returns
// it. With a glide of 480 frames, a chunk of 16 moves it by 1/30, so going from 0.5 to 1 takes
// about 15 chunks. Each call advances the glide, so a chunk must ask only once.
float SamplerDSP::heardMasterVolume(const CoreSampler& engine, float wanted, uint32_t frames) noexcept {
    if (wanted == masterVolumeHeard_) return wanted;
    // Written as a negated test so that the -1 from init, and NaN too, take the wanted volume
    // directly. With no voice sounding there is nothing to click, so the glide is skipped as well.
    if (!(masterVolumeHeard_ >= 0) || !hasSoundingVoice(engine)) return masterVolumeHeard_ = wanted;
    const float step = masterVolumeStepPerFrame_ * float(frames);
    masterVolumeHeard_ += std::clamp(wanted - masterVolumeHeard_, -step, step);
    return masterVolumeHeard_;
}

// A replaced engine that still sounds fades out; a silent one is let go of at once. Only one
// engine fades at a time: a second replacement within the fade lets the first go.
void SamplerDSP::retire(EngineHandoffRecord* record) noexcept {
    if (!record) return;
    if (fadingRecord_) fadingRecord_->isDone.store(true, std::memory_order_release);
    fadingRecord_ = nullptr;
    if (fadeOutFrames_ > 0 && hasSoundingVoice(*record->engine)) {
        fadingRecord_ = record;
        fadeFramesLeft_ = fadeOutFrames_;
    } else {
        // Once this is set updateCoreSampler may erase the record on another thread, so nothing
        // here may touch it afterwards.
        record->isDone.store(true, std::memory_order_release);
    }
}

// Adds the old engine's sound to what the buffers already hold. A null right buffer means one
// output channel, which gets the mean of the two sides.
void SamplerDSP::renderFadingEngine(float* left, float* right, uint32_t frames) noexcept {
    const float total = float(fadeOutFrames_);
    for (uint32_t done = 0; done < frames && fadingRecord_;) {
        // Bounded by the scratch buffers, the frames still asked for and the rest of the fade, so
        // a fade that ends inside a call stops at its exact frame.
        const uint32_t n = std::min({uint32_t(fadeLeft_.size()), frames - done, fadeFramesLeft_});
        std::fill_n(fadeLeft_.begin(), n, 0.0f);
        std::fill_n(fadeRight_.begin(), n, 0.0f);
        float* buffers[2] = {fadeLeft_.data(), fadeRight_.data()};
        fadingRecord_->engine->render(2, n, buffers);
        // Linear down to 0, frame by frame.
        for (uint32_t i = 0; i < n; ++i) {
            // With a total of 480 the first frame gets 479/480 and the last gets 0.
            const float g = float(fadeFramesLeft_ - i - 1) / total;
            if (right) {
                left[done + i] += g * fadeLeft_[i];
                right[done + i] += g * fadeRight_[i];
            } else {
                left[done + i] += g * 0.5f * (fadeLeft_[i] + fadeRight_[i]);
            }
        }
        done += n;
        fadeFramesLeft_ -= n;
        // The fade also ends early when the old engine's last voice has finished; clearing the
        // pointer ends the loop.
        if (fadeFramesLeft_ == 0 || !hasSoundingVoice(*fadingRecord_->engine)) {
            fadingRecord_->isDone.store(true, std::memory_order_release);
            fadingRecord_ = nullptr;
        }
    }
}

// An engine that is fading out counts as sound, so advanceSilence won't skip over its tail.
bool SamplerDSP::isSilent() const noexcept {
    const EngineHandoffRecord* current = currentRecord_.load(std::memory_order_relaxed);
    return (!current || current->engine->isSilent()) && !fadingRecord_;
}

void SamplerDSP::takePendingEngine() noexcept {
    // A plain load comes first, so that the usual call with no engine waiting avoids the costlier
    // exchange.
    if (pendingRecord_.load(std::memory_order_relaxed) != nullptr) {
        if (EngineHandoffRecord* next = pendingRecord_.exchange(nullptr, std::memory_order_acq_rel)) {
            retire(currentRecord_.exchange(next, std::memory_order_acq_rel));
            // The count is read before the settings: a write that arrives in between raises it
            // again and is picked up by the next call.
            seenDirectChanges_ = directChanges_.load(std::memory_order_acquire);
            applySettings(*next, true);
            return;
        }
    }
    const uint32_t changes = directChanges_.load(std::memory_order_acquire);
    if (changes != seenDirectChanges_) {
        seenDirectChanges_ = changes;
        applySettings(*currentRecord_.load(std::memory_order_relaxed), true);
    }
}

// Only three-byte messages are handled, and the channel is masked off, so every channel plays the
// same engine.
void SamplerDSP::handleMIDIEvent(const AUMIDIEvent& event) noexcept {
    if (event.length != 3) return;
    // Taken before the event is handled, so that a note starts on the new engine and not on one
    // about to fade out.
    takePendingEngine();
    CoreSampler& e = *currentRecord_.load(std::memory_order_relaxed)->engine;
    const uint8_t status = event.data[0] & 0xF0;
    const uint8_t data1 = event.data[1], data2 = event.data[2];
    switch (status) {
        case 0xB0:
            if (data1 == midi::kAllNotesOffController) {
                e.stopAllVoices();
            } else if (data1 == midi::kAllSoundOffController) {
                // All sound off: every voice stops now, pedal or not; the engine plays on.
                e.sustainPedal(false);
                for (unsigned note = 0; note < 128; ++note) e.stop(note, true);
            } else if (data1 == 64)
                e.sustainPedal(data2 > 63);
            break;
        case 0x90:
            if (data1 <= 127 && data2 <= 127) e.playNote(data1, data2);
            break;
        case 0x80:
            if (data1 <= 127) e.stopNote(data1, false);
            break;
        default: break;
    }
}

// Fills one entry for each step that starts in the block. head is the rest of the step under way,
// so with offset 0 and head 5 the third entry is sampled at now + 37. With chunks at 0 nothing is
// written and the ramps stay where they are.
void SamplerDSP::blockSettings(const CoreSampler& e, uint32_t offset, uint32_t head, uint32_t chunks,
                               CoreSampler::ChunkSettings* settings) noexcept {
    constexpr uint32_t kChunk = CoreSampler::kChunkFrames;
    // Settings at rest are the same for every chunk of the block.
    const bool atRest = std::all_of(ramps_.begin(), ramps_.end(), [](const auto& r) { return r.isAtRest(); });
    for (uint32_t c = 0; c < chunks; ++c) {
        if (atRest && c > 0) {
            settings[c] = settings[0];
            continue;
        }
        const int64_t t = now + int64_t(offset + head + c * kChunk);
        settings[c] = {ramps_[0].advanceTo(t), ramps_[1].advanceTo(t), ramps_[2].advanceTo(t),
                       ramps_[3].advanceTo(t), ramps_[4].advanceTo(t), ramps_[5].advanceTo(t),
                       ramps_[6].advanceTo(t), ramps_[7].advanceTo(t), ramps_[8].advanceTo(t),
                       ramps_[9].advanceTo(t), ramps_[10].advanceTo(t)};
    }
    // The volume the voices hear glides to its target while a voice sounds (no click).
    for (uint32_t c = 0; c < chunks; ++c)
        settings[c].masterVolume = heardMasterVolume(e, settings[c].masterVolume, kChunk);
}

// As process with no voice to render: the steps, the global vibrato and the ramps move on.
void SamplerDSP::advanceSilence(AUAudioFrameCount frames) noexcept {
    takePendingEngine();
    // The engine just taken may have voices, or the old one may have begun to fade; then nothing
    // is moved on here.
    if (!isSilent()) return;
    CoreSampler& e = *currentRecord_.load(std::memory_order_relaxed)->engine;
    // Settings at rest: every step takes the same, and the steps are counted rather than walked.
    // Only a write takes the ramps from rest (a write after this read bumps the count again).
    const uint32_t writes = rampWrites_.load(std::memory_order_acquire);
    if (!resting_ || writes != restingWrites_) {
        resting_ = std::all_of(ramps_.begin(), ramps_.end(), [](const auto& r) { return r.isAtRest(); });
        if (resting_) {
            restingWrites_ = writes;
            restingSettings_ = {ramps_[0].getValue(), ramps_[1].getValue(), ramps_[2].getValue(),
                                ramps_[3].getValue(), ramps_[4].getValue(), ramps_[5].getValue(),
                                ramps_[6].getValue(), ramps_[7].getValue(), ramps_[8].getValue(),
                                ramps_[9].getValue(), ramps_[10].getValue()};
        }
    }
    if (resting_) {
        CoreSampler::ChunkSettings s = restingSettings_;
        // The volume moves only if a new step starts within these frames; otherwise the step under
        // way keeps the settings it began with.
        if (frames > e.framesLeftInStep()) s.masterVolume = heardMasterVolume(e, s.masterVolume, CoreSampler::kChunkFrames);
        e.advanceSilence(s, frames);
        return;
    }
    // With a ramp moving, the steps are walked in the same blocks as in process, with null
    // buffers, so that the ramps are sampled at the same frames as if sound were rendered.
    constexpr uint32_t kBlock = CoreSampler::kChunkFrames * CoreSampler::kBlockChunks;
    std::array<CoreSampler::ChunkSettings, CoreSampler::kBlockChunks> settings;
    float* none[2] = {nullptr, nullptr};
    for (uint32_t offset = 0; offset < frames;) {
        const uint32_t head = std::min(e.framesLeftInStep(), frames - offset);
        const uint32_t n = std::min(head + kBlock, frames - offset);
        blockSettings(e, offset, head, (n - head + CoreSampler::kChunkFrames - 1) / CoreSampler::kChunkFrames,
                      settings.data());
        e.renderChunks(settings.data(), n, none);
        offset += n;
    }
}

void SamplerDSP::process(FrameRange range) noexcept {
    const platform::ChannelView out(outputBufferList);
    const uint32_t channels = out.count();
    // Cleared first because the engines add to the buffers, and so that an output without sounding
    // voices is silent.
    for (uint32_t c = 0; c < channels; ++c)
        if (float* d = out[c]) std::memset(d + range.start, 0, size_t(range.count) * sizeof(float));
    takePendingEngine();
    CoreSampler& e = *currentRecord_.load(std::memory_order_relaxed)->engine;
    float* left = out[0];
    float* right = channels > 1 ? out[1] : nullptr;
    if (!left) return;
    constexpr uint32_t kChunk = CoreSampler::kChunkFrames, kBlock = kChunk * CoreSampler::kBlockChunks;
    std::array<CoreSampler::ChunkSettings, CoreSampler::kBlockChunks> settings;
    for (uint32_t offset = 0; offset < range.count;) {
        // The engine's step under way finishes with its settings; the steps that start here take
        // the ramps' values at their first frame, so the sound is the same at any call size.
        const uint32_t head = std::min(e.framesLeftInStep(), range.count - offset);
        // At most kBlockChunks steps start within a block, which is what the settings array can
        // hold.
        const uint32_t n = std::min(head + kBlock, range.count - offset);
        // Rounded up, as a step cut short by the block's end still needs settings: with head 5 and
        // n 40 the remaining 35 frames start three steps of 16, 16 and 3 frames, and the last one
        // finishes in the next block's head.
        const uint32_t chunks = (n - head + kChunk - 1) / kChunk;
        blockSettings(e, offset, head, chunks, settings.data());
        const uint32_t at = range.start + offset;
        offset += n;
        if (right) {
            float* buffers[2] = {left + at, right + at};
            e.renderChunks(settings.data(), n, buffers);
            if (fadingRecord_) renderFadingEngine(left + at, right + at, n);
            continue;
        }
        // One output channel: the stereo pair is mixed down a step at a time.
        for (uint32_t done = 0, c = 0; done < n;) {
            const bool inHead = done < head;
            const uint32_t frames = inHead ? head - done : std::min(kChunk, n - done);
            std::fill_n(scratchLeft_.begin(), frames, 0.0f);
            std::fill_n(scratchRight_.begin(), frames, 0.0f);
            float* buffers[2] = {scratchLeft_.data(), scratchRight_.data()};
            e.renderChunks(&settings[inHead ? 0 : c++], frames, buffers);
            // This overwrites the output, so the fading engine has to be added after it.
            for (uint32_t i = 0; i < frames; ++i) left[at + done + i] = 0.5f * (scratchLeft_[i] + scratchRight_[i]);
            if (fadingRecord_) renderFadingEngine(left + at + done, nullptr, frames);
            done += frames;
        }
    }
}

}  // namespace tessaly
