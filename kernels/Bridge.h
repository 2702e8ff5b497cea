#pragma once
// The plain functions through which an audio unit drives its kernel, holding it only as a handle.
// None checks the handle except deleteDSP.
#include <cstddef>
#include <cstdint>

#include "kernels/DSPBase.h"
#include "platform/units/AudioUnit.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

using DSPRef = DSPBase*;

// The render block the platform calls on the render thread. It captures only the handle.
platform::AUInternalRenderBlock internalRenderBlockDSP(DSPRef dsp);
size_t inputBusCountDSP(DSPRef dsp);
bool canProcessInPlaceDSP(DSPRef dsp);
// Stores the list as the kernel's buffer for bus `index`, growing the list with empty entries.
void setBufferDSP(DSPRef dsp, AudioBufferList* list, size_t index);
void allocateRenderResourcesDSP(DSPRef dsp, uint32_t channelCount, double sampleRate);
void deallocateRenderResourcesDSP(DSPRef dsp);
void resetDSP(DSPRef dsp);
// Always ramped: every change glides.
void setParameterValueDSP(DSPRef dsp, AUParameterAddress address, AUValue value);
AUValue getParameterValueDSP(DSPRef dsp, AUParameterAddress address);
void setBypassDSP(DSPRef dsp, bool bypassed);
bool getBypassDSP(DSPRef dsp);
void setWavetableDSP(DSPRef dsp, const float* table, size_t length, int index);
// An empty handle is ignored.
void deleteDSP(DSPRef dsp);

}  // namespace tessaly
