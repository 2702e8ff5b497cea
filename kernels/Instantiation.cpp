/*
 * Turns a form and a four-byte code into a component description, registers TessalyAU under it,
 * and waits for the platform's callback-based instantiation to deliver a unit or an engine node.
 * Both creation functions follow the same path: describe, register, request, wait, check. A
 * failure at any of these checks ends the program, so callers never receive a null result.
 */
#include "kernels/Instantiation.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/dsp/Ranges.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

namespace tessaly {

namespace {

// Being noreturn lets codeOf end on this call without returning a value.
[[noreturn]] void fatal(const std::string& message) { platform::failure(message); }

// Packs the text with its first character most significant: "klpf" becomes 0x6B6C7066. A text such
// as "klp" is refused because it has three bytes.
uint32_t codeOf(const std::string& code) {
    if (auto packed = platform::dsp::checkedFourCharCode(code, platform::dsp::FourCharText::anyBytes)) return *packed;
    fatal("fourCC: \"" + code + "\" is not four bytes long.");
}

platform::OSType typeOf(KernelUnitForm form) {
    switch (form) {
        case KernelUnitForm::effect: return platform::kAudioUnitType_MusicEffect;
        case KernelUnitForm::instrument: return platform::kAudioUnitType_MusicDevice;
        case KernelUnitForm::mixer: return platform::kAudioUnitType_Mixer;
        case KernelUnitForm::generator: return platform::kAudioUnitType_Generator;
    }
    // Reached only by a value outside the four enumerators.
    return 0;
}

}  // namespace

AudioComponentDescription kernelComponentDescription(KernelUnitForm form, const std::string& code) {
    return {typeOf(form), codeOf(code), platform::fourCharCode("TsLy"), platform::kAudioComponentFlag_SandboxSafe, 0};
}

std::shared_ptr<TessalyAU> instantiateAudioUnit(KernelUnitForm form, const std::string& code) {
    const auto description = kernelComponentDescription(form, code);
    // Registration comes before the request so that the description already resolves to TessalyAU.
    AUAudioUnit::registerSubclass<TessalyAU>(description, "Local internal AU", 0xFFFFFFFF);
    // Starts at 0, so wait() blocks until the handler signals. The handler refers to this
    // semaphore and to slot on the stack, and the wait keeps both alive for it.
    platform::DispatchSemaphore done(0);
    std::shared_ptr<AUAudioUnit> slot;
    AUAudioUnit::instantiate(description, 0,
                             [&](std::shared_ptr<AUAudioUnit> unit, std::optional<platform::Error> error) {
                                 if (!unit) {
                                     if (error) std::fprintf(stderr, "%s\n", error->localizedDescription().c_str());
                                     fatal("Unable to instantiate AVAudioUnit");
                                 }
                                 // Stored before the signal, because the waiting thread reads slot
                                 // as soon as it wakes.
                                 slot = std::move(unit);
                                 done.signal();
                             });
    done.wait();
    // Gives null for a unit of another class as well as for an empty slot.
    auto unit = std::dynamic_pointer_cast<TessalyAU>(slot);
    if (!unit) fatal("Unable to instantiate AVAudioUnit");
    return unit;
}

std::shared_ptr<platform::AVAudioNode> instantiate(KernelUnitForm form, const std::string& code) {
    const auto description = kernelComponentDescription(form, code);
    AUAudioUnit::registerSubclass<TessalyAU>(description, "Local internal AU", 0xFFFFFFFF);
    platform::DispatchSemaphore done(0);
    std::shared_ptr<platform::AVAudioUnit> slot;
    platform::AVAudioUnit::instantiate(
        description, 0, [&](std::shared_ptr<platform::AVAudioUnit> node, std::optional<platform::Error> error) {
            if (!node) {
                if (error) std::fprintf(stderr, "%s\n", error->localizedDescription().c_str());
                fatal("Unable to instantiate AVAudioUnit");
            }
            slot = std::move(node);
            done.signal();
        });
    done.wait();
    // The class of the wrapped unit is not checked here; tessalyAU does that when the unit is
    // asked for.
    if (!slot) fatal("Unable to instantiate AVAudioUnit");
    return slot;
}

// The returned reference carries no ownership, so the node must outlive its use.
TessalyAU& tessalyAU(const platform::AVAudioNode& node) {
    auto* unit = dynamic_cast<TessalyAU*>(node.auAudioUnit().get());
    if (!unit) fatal("Wrong audio unit type.");
    return *unit;
}

}  // namespace tessaly
