// The UI binary's one exported symbol.
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include "extension/HostLog.h"
#include "extension/ui/UiInstance.h"

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    // This binary lives in the host's process: its failures are refusals, never the process's end.
    oxal::lv2::throwFailuresInThisBinary();
    return oxal::lv2::uiDescriptor(index);
}
