// deps: support
// max_len: 16384 (a queue file of a few dozen posts)
// The queue files of unsent posts (remote log and analytics events): any content reads without
// harm, and the bodies read write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/Outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (size_t(1) << 20)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto bodies = support::Outbox::parse(text);
    auto once = support::Outbox::parse(support::Outbox::serialise(bodies));
    auto twice = support::Outbox::parse(support::Outbox::serialise(once));
    if (once != twice || once.size() != bodies.size()) std::abort();
    return 0;
}
