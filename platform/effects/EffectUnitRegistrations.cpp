// Registers the built-in effect units while the program loads (see REGISTRATIONS in this folder's
// CMakeLists.txt), so instantiation by description finds them before anything else runs.
#include "platform/effects/EffectUnits.h"

namespace {
const int registered = [] {
    platform::registerBuiltInEffectUnits();
    return 1;
}();
}  // namespace
