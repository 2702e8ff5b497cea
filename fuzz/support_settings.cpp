// deps: support
// max_len: 4096 (a settings file of a few addresses and timings)
// The support settings file: anything gives settings whose timings stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (size_t(1) << 20)) return 0;
    auto s = support::SupportSettings::fromText(std::string(reinterpret_cast<const char*>(data), size));
    for (double v : {s.remoteLogTimeoutSeconds, s.ipLookupTimeoutSeconds, s.attributionTimeoutSeconds,
                     s.attributionRetryWaitSeconds, s.attributionTokenPauseSeconds, s.startupPauseSeconds,
                     s.outboxFirstRetrySeconds, s.outboxMaximumRetrySeconds})
        if (!(v >= 0 && v <= 3600)) std::abort();
    return 0;
}
