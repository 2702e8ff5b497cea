// The DSP binary's one exported symbol.
#include <lv2/core/lv2.h>

#include "extension/HostLog.h"
#include "extension/dsp/Plugin.h"

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    // This binary lives in the host's process: its failures are refusals, never the process's end.
    oxal::lv2::throwFailuresInThisBinary();
    return index == 0 ? oxal::lv2::dspDescriptor() : nullptr;
}
