/*
 * Renders audio at a changed speed or pitch by pulling as much input per cycle as the output
 * needs. Setters on the nodes clamp a value and store it in an atomic of the unit, which the
 * render step reads at the start of each cycle. Allocation sizes the buffers and creates the
 * stretcher or resampler; rendering then loops between pulling planes of input and taking output
 * until the cycle is full. A reset is just flagged, and the next render carries it out.
 */
#include "playback/TimePitch.h"

#include <rubberband/RubberBandStretcher.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

using namespace platform;

namespace {

// A cycle that consumes input faster than it renders pulls at most this many times.
constexpr int kMaxPulls = 64;


// Pulls `frames` frames into the planes; silence when nothing feeds the unit.
void pullInto(const AURenderPullInputBlock* pull, const AudioTimeStamp* ts, uint32_t frames, PulledInput& in,
              bool fresh) noexcept {
    // The list points at the planes in place, so a unit that writes where it is told needs no
    // copy. The planes must already hold at least `frames` samples, which both render methods
    // check first.
    AudioBufferList list;
    list.mNumberBuffers = uint32_t(in.channels.size());
    for (uint32_t c = 0; c < list.mNumberBuffers; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mDataByteSize = frames * sizeof(float);
        list.mBuffers[c].mData = in.channels[c].data();
    }
    // All pulls of one cycle carry the same timestamp; the flag marks those after the first.
    AudioUnitRenderActionFlags flags = fresh ? kPullFreshInput : 0;
    bool ok = pull && *pull && (*pull)(&flags, ts, frames, 0, &list) == noErr;
    for (uint32_t c = 0; c < list.mNumberBuffers; ++c) {
        float* plane = in.channels[c].data();
        // A unit may point the buffers at storage of its own.
        if (ok && list.mBuffers[c].mData && list.mBuffers[c].mData != plane)
            std::memcpy(plane, list.mBuffers[c].mData, frames * sizeof(float));
        if (!ok) std::memset(plane, 0, frames * sizeof(float));
        for (uint32_t i = 0; i < frames; ++i)
            if (!std::isfinite(plane[i])) plane[i] = 0;  // NaN must not reach the filters' state
    }
    in.frames = frames;
    in.offset = 0;
}

}  // namespace

RateChangingUnit::RateChangingUnit(const AudioComponentDescription& description) : AUAudioUnit(description) {
    // Stereo at the default rate is a starting value; the channel count in use is read from the
    // output bus at allocation.
    auto format = *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2);
    setInputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::input,
                                                           std::vector{std::make_shared<AUAudioUnitBus>(format)}));
    setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output,
                                                            std::vector{std::make_shared<AUAudioUnitBus>(format)}));
}

// The pointers aim into the vectors' storage, so they are rebuilt whenever the planes are. Equal
// frames and offset mean that no input is left, which makes the next varispeed cycle pull first.
void PulledInput::prepare(uint32_t channelCount, uint32_t capacity) {
    channels.assign(channelCount, std::vector<float>(capacity, 0.0f));
    pointers.clear();
    for (auto& c : channels) pointers.push_back(c.data());
    frames = offset = 0;
}

// ---- Time-pitch ----

TimePitchUnit::TimePitchUnit()
    : RateChangingUnit({kAudioUnitType_FormatConverter, fourCharCode("tmpt"), kAudioUnitManufacturer_Apple, 0, 0}) {}

// Defined here because the header merely declares the stretcher, and unique_ptr needs the full
// type to delete it.
TimePitchUnit::~TimePitchUnit() = default;

void TimePitchUnit::allocateRenderResources() {
    AUAudioUnit::allocateRenderResources();
    const AVAudioFormat& format = outputBusses()[0]->format();
    channels_ = std::max(1u, format.channelCount());
    using S = RubberBand::RubberBandStretcher;
    // More overlap stands for a smoother, longer analysis.
    float overlap = overlap_.load();
    // The default overlap of 8 gives the standard window; 3 gives the short one and 20 the long
    // one.
    S::Options window = overlap <= 4 ? S::OptionWindowShort : overlap >= 16 ? S::OptionWindowLong : S::OptionWindowStandard;
    stretcher_ = std::make_unique<S>(size_t(format.sampleRate() > 0 ? format.sampleRate() : dsp::kDefaultSampleRate),
                                     channels_, S::OptionProcessRealTime | S::OptionEngineFiner | window,
                                     1.0 / rate_.load(), std::pow(2.0, pitch_.load() / 1200.0));
    // Render keeps to this limit, as it passes larger cycles through without touching the
    // stretcher.
    stretcher_->setMaxProcessSize(maximumFramesToRender());
    input_.prepare(channels_, maximumFramesToRender());
    outPointers_.assign(channels_, nullptr);
}

void TimePitchUnit::deallocateRenderResources() {
    AUAudioUnit::deallocateRenderResources();
    stretcher_.reset();
}

// The stretcher belongs to the render step, so this leaves a flag instead of resetting it under a
// running cycle.
void TimePitchUnit::reset() {
    AUAudioUnit::reset();
    resetPending_.store(true);
}

AUInternalRenderBlock TimePitchUnit::internalRenderBlock() {
    return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock* pull) noexcept {
        return render(ts, frames, out, pull);
    };
}

OSStatus TimePitchUnit::render(const AudioTimeStamp* ts, uint32_t frames, AudioBufferList* out,
                               const AURenderPullInputBlock* pull) noexcept {
    ChannelView view(out);
    // The stretcher is tested before the planes because there is no channel 0 until allocation. In
    // each of these cases the input goes straight to the output, or silence if the pull fails.
    if (shouldBypassEffect() || !stretcher_ || frames > input_.channels[0].size()) {
        AudioUnitRenderActionFlags flags = 0;
        if (!(pull && *pull && (*pull)(&flags, ts, frames, 0, out) == noErr)) view.clear(frames);
        return noErr;
    }
    if (resetPending_.exchange(false)) stretcher_->reset();
    // The time ratio is output length over input length, so rate 2 gives 0.5. Pitch is in cents:
    // 1200 gives a scale of 2 and -2400 gives 0.25.
    stretcher_->setTimeRatio(1.0 / rate_.load(std::memory_order_relaxed));
    stretcher_->setPitchScale(std::pow(2.0, pitch_.load(std::memory_order_relaxed) / 1200.0));
    uint32_t produced = 0;
    int pulls = 0;
    while (produced < frames) {
        int available = stretcher_->available();
        if (available > 0) {
            uint32_t n = std::min<uint32_t>(uint32_t(available), frames - produced);
            // The stretcher writes every channel it was made with. One the output lacks goes into
            // the input plane as scratch space, whose samples were already processed and are
            // overwritten by the next pull.
            for (uint32_t c = 0; c < channels_; ++c)
                outPointers_[c] = c < view.count() && view[c] ? view[c] + produced : input_.pointers[c];
            stretcher_->retrieve(outPointers_.data(), n);
            produced += n;
            continue;
        }
        // At rate 32 a cycle of 512 frames consumes about 16384, or 32 pulls, so the limit leaves
        // room for the stretcher's start-up delay. Past it, the rest of the cycle is silent.
        if (pulls == kMaxPulls) break;
        pullInto(pull, ts, frames, input_, pulls > 0);
        ++pulls;
        stretcher_->process(input_.pointers.data(), frames, false);
    }
    for (uint32_t c = 0; c < view.count(); ++c)
        if (float* d = view[c]) std::memset(d + produced, 0, (frames - produced) * sizeof(float));
    return noErr;
}

// ---- Varispeed ----

VarispeedUnit::VarispeedUnit()
    : RateChangingUnit({kAudioUnitType_FormatConverter, fourCharCode("vari"), kAudioUnitManufacturer_Apple, 0, 0}) {}

VarispeedUnit::~VarispeedUnit() {
    if (src_) src_delete(src_);
}

// May run again without a deallocation between, hence the delete first. If src_new fails it
// returns null, and render then gives silence.
void VarispeedUnit::allocateRenderResources() {
    AUAudioUnit::allocateRenderResources();
    channels_ = std::max(1u, outputBusses()[0]->format().channelCount());
    if (src_) src_delete(src_);
    int error = 0;
    src_ = src_new(SRC_SINC_FASTEST, int(channels_), &error);
    input_.prepare(channels_, maximumFramesToRender());
    interleavedIn_.assign(size_t(channels_) * maximumFramesToRender(), 0.0f);
    interleavedOut_.assign(size_t(channels_) * maximumFramesToRender(), 0.0f);
}

void VarispeedUnit::deallocateRenderResources() {
    AUAudioUnit::deallocateRenderResources();
    if (src_) src_delete(src_);
    // Null keeps the destructor from deleting the state twice and sends render down its silent
    // path.
    src_ = nullptr;
}

void VarispeedUnit::reset() {
    AUAudioUnit::reset();
    resetPending_.store(true);
}

AUInternalRenderBlock VarispeedUnit::internalRenderBlock() {
    return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock* pull) noexcept {
        return render(ts, frames, out, pull);
    };
}

OSStatus VarispeedUnit::render(const AudioTimeStamp* ts, uint32_t frames, AudioBufferList* out,
                               const AURenderPullInputBlock* pull) noexcept {
    ChannelView view(out);
    if (!src_ || frames > input_.channels[0].size()) {
        view.clear(frames);
        return noErr;
    }
    if (resetPending_.exchange(false)) {
        src_reset(src_);
        // Input left from before the reset is dropped, so the loop below starts with a pull.
        input_.frames = input_.offset = 0;
    }
    const double ratio = 1.0 / double(rate_.load(std::memory_order_relaxed));
    const uint32_t ch = channels_;
    uint32_t produced = 0;
    int pulls = 0;
    while (produced < frames) {
        // Unused input carries over to the next cycle. At rate 0.5 a cycle of 512 frames uses
        // about 256, and the other half waits in interleavedIn_, which is refilled only when used
        // up.
        if (input_.offset == input_.frames) {
            if (pulls == kMaxPulls) break;
            pullInto(pull, ts, frames, input_, pulls > 0);
            ++pulls;
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < ch; ++c) interleavedIn_[size_t(i) * ch + c] = input_.channels[c][i];
        }
        // The resampler reports how much it read and wrote, and both positions advance by that.
        // The input end is never signalled, because the stream goes on into the next cycle.
        SRC_DATA d{};
        d.data_in = interleavedIn_.data() + size_t(input_.offset) * ch;
        d.input_frames = long(input_.frames - input_.offset);
        d.data_out = interleavedOut_.data() + size_t(produced) * ch;
        d.output_frames = long(frames - produced);
        d.src_ratio = ratio;
        d.end_of_input = 0;
        if (src_process(src_, &d) != 0) break;
        input_.offset += uint32_t(d.input_frames_used);
        produced += uint32_t(d.output_frames_gen);
    }
    for (uint32_t c = 0; c < view.count(); ++c) {
        float* dst = view[c];
        if (!dst) continue;
        // Output channels beyond the unit's own repeat them: with one channel, both sides of a
        // stereo output get channel 0.
        const uint32_t from = c % ch;
        for (uint32_t i = 0; i < produced; ++i) dst[i] = interleavedOut_[size_t(i) * ch + from];
        std::memset(dst + produced, 0, (frames - produced) * sizeof(float));
    }
    return noErr;
}

// ---- Nodes ----

AVAudioUnitTimePitch::AVAudioUnitTimePitch() : AVAudioUnitEffect(std::make_shared<TimePitchUnit>()) {}
// The header's unit() casts without a check, so the unit made here must be of that type.
AVAudioUnitVarispeed::AVAudioUnitVarispeed() : AVAudioUnitEffect(std::make_shared<VarispeedUnit>()) {}

namespace {
// A value at or below lo becomes lo, above hi becomes hi; NaN is refused (false).
bool clampInto(float& value, float lo, float hi) {
    // NaN fails both comparisons below and would otherwise pass through unclamped.
    if (std::isnan(value)) return false;
    if (value <= lo) value = lo;
    if (value > hi) value = hi;
    return true;
}
}  // namespace

// Going through the setters applies the limits here too. A NaN argument leaves the default, which
// node and unit both start with.
TimePitch::TimePitch(std::shared_ptr<Node> in, float rate, float pitch, float overlap) : input(std::move(in)) {
    setRate(rate);
    setPitch(pitch);
    setOverlap(overlap);
}

void TimePitch::setRate(float rate) {
    if (!clampInto(rate, 1.0f / 32, 32)) return;
    rate_ = rate;
    timePitchAU->unit().setRate(rate);
}

void TimePitch::setPitch(float cents) {
    if (!clampInto(cents, -2400, 2400)) return;
    pitch_ = cents;
    timePitchAU->unit().setPitch(cents);
}

void TimePitch::setOverlap(float overlap) {
    if (!clampInto(overlap, 3, 32)) return;
    overlap_ = overlap;
    timePitchAU->unit().setOverlap(overlap);
}

VariSpeed::VariSpeed(std::shared_ptr<Node> in, float rate) : input(std::move(in)) {
    // Kept unclamped, since start() passes it through setRate: 8 is remembered as 8 but plays at
    // 4.
    lastKnownRate_ = std::isnan(rate) ? 1 : rate;
    setRate(rate);
}

void VariSpeed::setRate(float rate) {
    if (!clampInto(rate, 0.25f, 4)) return;
    rate_ = rate;
    variSpeedAU->unit().setRate(rate);
}

void VariSpeed::start() {
    stopped_ = false;
    setRate(lastKnownRate_);
}

void VariSpeed::stop() {
    if (stopped_) return;  // a second stop would remember 1
    stopped_ = true;
    // At rate 2 this remembers 2 and plays at 1; start() then brings back 2.
    lastKnownRate_ = rate_;
    rate_ = 1;
    variSpeedAU->unit().setRate(1);
}

}  // namespace tessaly
