/*
 * Wraps one kernel, looked up by component subtype, as an audio unit, and forwards bypass, reset
 * and wavetables to it. The constructor builds the buses from the kernel's input count and
 * installs an empty parameter tree. Parameter writes travel from the tree's observer through the
 * gate to the kernel, and reads come back the same way. allocateRenderResources supplies any input
 * buffers before it hands the kernel the output format, and deallocateRenderResources undoes both.
 * The unit owns the kernel, which is deleted by the destructor or when construction fails.
 */
#include "kernels/TessalyAU.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/dsp/Constants.h"
#include "platform/units/Status.h"

namespace tessaly {

using platform::Error;

namespace {

// Reads the code as four characters from the highest byte down and skips zero bytes: 0x61620063
// gives "abc".
std::string codeText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (char c = static_cast<char>((code >> shift) & 0xFF)) text.push_back(c);
    return text;
}

std::string formatValue(AUValue value) {
    // The longest finite float needs 44 characters here (sign, 39 digits, point, 3 decimals), so
    // 64 bytes hold it with its terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

}  // namespace

TessalyAU::TessalyAU(const AudioComponentDescription& description, AudioComponentInstantiationOptions options)
    : AUAudioUnit(description, options) {
    dsp_ = tyCreateDSP(description.componentSubType);
    // Everything below needs a kernel: an unknown code fails creation instead of leaving none.
    if (!dsp_)
        throw Error::osStatus(platform::kAudioUnitErr_FailedInitialization,
                              "Unknown DSPBase subclass: " + codeText(description.componentSubType));
    // A constructor that throws never runs its own destructor, so the kernel has to be deleted in
    // the catch block.
    try {
        auto format = platform::AVAudioFormat::standard(platform::dsp::kDefaultSampleRate, 2);
        if (!format) platform::failure("Cannot make the standard 44100 Hz stereo format.");
        // A generator reports no inputs and gets an empty input bus array; the output is a single
        // bus in the same format.
        for (size_t i = 0; i < inputBusCountDSP(dsp_); ++i) inputBusArray_.push_back(std::make_shared<AUAudioUnitBus>(*format));
        outputBusArray_.push_back(std::make_shared<AUAudioUnitBus>(*format));
        setInputBusArray(
            std::make_shared<AUAudioUnitBusArray>(this, platform::AUAudioUnitBusType::input, inputBusArray_));
        setOutputBusArray(
            std::make_shared<AUAudioUnitBusArray>(this, platform::AUAudioUnitBusType::output, outputBusArray_));
        // Starts with an empty tree, so the callbacks are in place even before a caller installs a
        // tree with parameters.
        setParameterTree(AUParameterTree::createTree({}));
    } catch (...) {
        deleteDSP(dsp_);
        dsp_ = nullptr;
        throw;
    }
}

TessalyAU::~TessalyAU() {
    // No tree callback reaches the kernel while it goes.
    gate_->close();
    deleteDSP(dsp_);
}

std::vector<int> TessalyAU::channelCapabilities() const {
    return {supportedLeftChannelCount, supportedRightChannelCount};
}

std::shared_ptr<AUParameterTree> TessalyAU::parameterTree() const { return parameterTree_; }

void TessalyAU::setParameterTree(std::shared_ptr<AUParameterTree> tree) {
    parameterTree_ = tree;
    AUAudioUnit::setParameterTree(tree);
    // A null tree has already replaced the stored one at this point; only the callbacks are left
    // out.
    if (!tree) return;
    // Through the gate, not a weak reference: the render thread writes trees (a conductor's
    // setters move node parameters) and must never end up owning, and so destroying, the unit.
    tree->implementorValueObserver = [gate = gate_](AUParameter* parameter, AUValue value) {
        // A host writes the tree directly: a value outside the parameter's range (a huge finite
        // gain, say) is taken as the nearest end, as the nodes do, before it reaches the kernel.
        const AUValue lowest = std::min(parameter->minValue(), parameter->maxValue());
        // Sorting the two ends lets a parameter declared from 1 down to 0 still clamp to 0..1, and
        // std::clamp needs its low end not above its high end. With that range, 1e30 reaches the
        // kernel as 1.
        const AUValue highest = std::max(parameter->minValue(), parameter->maxValue());
        if (std::isfinite(value) && lowest <= highest) value = std::clamp(value, lowest, highest);
        // The visit must outlive the kernel call, since unit->dsp_ is used only under it. When it
        // yields no unit, the write is dropped.
        const platform::LifetimeGate<TessalyAU>::Visit visit(*gate);
        if (TessalyAU* unit = visit.get()) setParameterValueDSP(unit->dsp_, parameter->address(), value);
    };
    tree->implementorValueProvider = [gate = gate_](AUParameter* parameter) -> AUValue {
        const platform::LifetimeGate<TessalyAU>::Visit visit(*gate);
        TessalyAU* unit = visit.get();
        // Once the gate yields no unit, reads report 0 rather than touching a deleted kernel.
        return unit ? getParameterValueDSP(unit->dsp_, parameter->address()) : 0.0f;
    };
    tree->implementorStringFromValueCallback = [](AUParameter*, const AUValue* value) -> std::string {
        return value ? formatValue(*value) : std::string("Invalid");
    };
}

platform::AUInternalRenderBlock TessalyAU::internalRenderBlock() { return internalRenderBlockDSP(dsp_); }

bool TessalyAU::canProcessInPlace() const { return canProcessInPlaceDSP(dsp_); }

bool TessalyAU::shouldBypassEffect() const { return getBypassDSP(dsp_); }

void TessalyAU::setShouldBypassEffect(bool bypass) { setBypassDSP(dsp_, bypass); }

void TessalyAU::skipSilence(int64_t sampleTime, AUAudioFrameCount frames) noexcept {
    // Until the kernel is initialised there is no state to move forward, so the call does nothing.
    if (dsp_ && dsp_->isInitialized.load(std::memory_order_acquire)) dsp_->skipSilence(sampleTime, frames);
}

void TessalyAU::allocateRenderResources() {
    // Runs outside the try block: if the platform refuses, the exception leaves before anything
    // below has to be undone.
    AUAudioUnit::allocateRenderResources();
    internalBuffers_.clear();
    try {
        auto& inputs = inputBusses();
        const size_t busCount = inputs.count();
        // A kernel with one input that works in place needs no buffer of its own. Two or more
        // inputs get one buffer each even when the kernel can work in place, and a generator gets
        // none.
        if (busCount > 0 && !(canProcessInPlaceDSP(dsp_) && busCount < 2)) {
            // The format of bus 0 is checked and then used for the buffers of all input buses.
            const auto& format = inputs[0]->format();
            if (!format.isStandard())
                throw Error::osStatus(platform::kAudioUnitErr_FormatNotSupported,
                                      "Kernel input buffers must be deinterleaved 32-bit float");
            for (size_t i = 0; i < busCount; ++i) {
                auto buffer = AVAudioPCMBuffer::make(format, maximumFramesToRender());
                // A missing buffer would be read on the render thread: fail here instead.
                if (!buffer)
                    throw Error::osStatus(platform::kAudioUnitErr_FailedInitialization,
                                          "Cannot make the input buffer for bus " + std::to_string(i));
                // The kernel receives a raw pointer, and internalBuffers_ keeps the buffer alive
                // behind it. Moving the shared pointer does not move the buffer, so the pointer
                // stays valid.
                setBufferDSP(dsp_, buffer->mutableAudioBufferList(), i);
                internalBuffers_.push_back(std::move(buffer));
            }
        }
        if (outputBusses().count() > 0) {
            const auto& format = outputBusses()[0]->format();
            if (!format.isStandard())
                throw Error::osStatus(platform::kAudioUnitErr_FormatNotSupported,
                                      "Kernel output must be deinterleaved 32-bit float");
            // Comes after the input buffers are set, and passes the channel count and sample rate
            // of output bus 0.
            allocateRenderResourcesDSP(dsp_, format.channelCount(), format.sampleRate());
        }
    } catch (...) {
        // Some buses may already have been given buffers when a later one fails, so the kernel's
        // pointers are nulled before the buffers are released. The platform's allocation is then
        // undone and the error passed on.
        dsp_->internalBufferLists.assign(dsp_->internalBufferLists.size(), nullptr);
        internalBuffers_.clear();
        AUAudioUnit::deallocateRenderResources();
        throw;
    }
}

void TessalyAU::deallocateRenderResources() {
    AUAudioUnit::deallocateRenderResources();
    deallocateRenderResourcesDSP(dsp_);
    // The kernel must not keep pointers into buffers freed here.
    dsp_->internalBufferLists.assign(dsp_->internalBufferLists.size(), nullptr);
    // Filled with nulls at the same size rather than emptied, because kernels index this list by
    // bus, as SignalModuleDSPBase::inputChannel does.
    dsp_->inputBufferLists.assign(dsp_->inputBufferLists.size(), nullptr);
    dsp_->outputBufferList = nullptr;
    internalBuffers_.clear();
}

void TessalyAU::reset() { resetDSP(dsp_); }

void TessalyAU::trigger(uint8_t note, uint8_t velocity) {
    if (!providesMIDIInput()) platform::failure("Attempt to trigger audio unit which doesn't respond to MIDI.");
    // 0x90 is the note-on status for channel 0; the note and velocity go out as given.
    const uint8_t bytes[3] = {0x90, note, velocity};
    // Straight to the unit's queue: copying its MIDI block would allocate.
    scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, bytes);
}

void TessalyAU::trigger() { trigger(64, 127); }

// Kernels that use SignalModuleDSPBase::handleMIDIEvent ignore velocity 0, so for them this
// neither starts a sound nor clears a trigger that is still waiting.
void TessalyAU::detrigger() { trigger(64, 0); }

void TessalyAU::setWavetable(const std::vector<float>& table, int64_t index) {
    setWavetable(table.data(), table.size(), index);
}

void TessalyAU::setWavetable(const float* data, size_t size, int64_t index) {
    // The kernel takes a 32-bit index, so the check must precede the cast: 4294967296 would
    // otherwise narrow to 0 and replace the wrong table.
    if (index < std::numeric_limits<int32_t>::min() || index > std::numeric_limits<int32_t>::max())
        platform::failure("Wavetable index out of range.");
    setWavetableDSP(dsp_, data, size, static_cast<int>(index));
}

std::shared_ptr<AUParameter> AUParameterExt::parameterWithIdentifier(const std::string& identifier,
                                                                     const std::string& name, AUParameterAddress address,
                                                                     AUValue min, AUValue max,
                                                                     platform::AudioUnitParameterUnit unit,
                                                                     platform::AudioUnitParameterOptions flags) {
    return AUParameterTree::createParameter(identifier, name, address, min, max, unit, {}, flags, {}, {});
}

std::shared_ptr<AUParameter> AUParameterExt::parameterWithIdentifier(const std::string& identifier,
                                                                     const std::string& name, AUParameterAddress address,
                                                                     AUValue min, AUValue max,
                                                                     platform::AudioUnitParameterUnit unit) {
    return parameterWithIdentifier(identifier, name, address, min, max, unit, 0);
}

std::shared_ptr<AUParameterTree> AUParameterTreeExt::treeWithChildren(
    std::vector<std::shared_ptr<platform::AUParameterNode>> children) {
    auto tree = AUParameterTree::createTree(std::move(children));
    if (tree)
        tree->implementorStringFromValueCallback = [](AUParameter* parameter, const AUValue* value) -> std::string {
            // setParameterTree replaces this callback when the tree is installed on a unit; from
            // then on a missing value prints "Invalid".
            return formatValue(value ? *value : parameter->value());
        };
    return tree;
}

}  // namespace tessaly
