#pragma once
// Making a TessalyAU for a kernel code, synchronously, under one of four component types.
#include <memory>
#include <string>

#include "kernels/TessalyAU.h"
#include "platform/engine/AudioNode.h"

namespace tessaly {

// The component type the unit is registered and requested under.
enum class KernelUnitForm {
    effect,      // "aumf"
    instrument,  // "aumu"
    mixer,       // "aumx"
    generator,   // "augn"
};

// Type by form, subtype the code's four characters (first character most significant),
// manufacturer "TsLy", flags 2 (sandbox safe), mask 0. A code that is not four bytes ends the program.
AudioComponentDescription kernelComponentDescription(KernelUnitForm form, const std::string& code);

// Registers TessalyAU for the description again (the last registration wins) and creates a unit
// running a new kernel of that code. A failed instantiation (an unknown code among others) ends
// the program with "Unable to instantiate AVAudioUnit" after printing the reason.
std::shared_ptr<TessalyAU> instantiateAudioUnit(KernelUnitForm form, const std::string& code);

// The same, wrapped in an engine node (an AVAudioUnit) that owns the unit. Blocks until the
// node exists; a failure ends the program as above.
std::shared_ptr<platform::AVAudioNode> instantiate(KernelUnitForm form, const std::string& code);

// The node's unit as a TessalyAU; a unit of any other class ends the program with
// "Wrong audio unit type.".
TessalyAU& tessalyAU(const platform::AVAudioNode& node);

}  // namespace tessaly
