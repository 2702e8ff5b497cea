#pragma once
// The plug-in UI as the LV2 UI interface sees it: one instance per opened UI, each with its own
// model and root, embedded into the host's window; the one QApplication of the process is made
// by the first instance that finds none.
#include <lv2/ui/ui.h>

namespace oxal::lv2 {

// The UI descriptor (index 0), or null.
const LV2UI_Descriptor* uiDescriptor(uint32_t index);

}  // namespace oxal::lv2
