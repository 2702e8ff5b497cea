// deps: support
// max_len: 4096 (an attribution answer or an address body is a few hundred bytes)
// Answers from the opt-in network services: the attribution JSON and the public-address body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/Analytics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto model = support::AAAttributionModel::decode(text)) {
        auto again = support::AAAttributionModel::decode(model->encode());
        if (!again || !(*again == *model)) std::abort();
    }
    if (auto ip = support::ipAddressFromBody(text))
        if (ip->empty() || ip->size() > 45 || support::ipAddressFromBody(*ip) != ip) std::abort();
    return 0;
}
