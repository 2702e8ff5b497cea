// deps: support
// max_len: 8192 (a state file of a few dozen members)
// The support layer's state files (the analytics suite, the installation-id store, the review
// prompt's store): whatever a file holds reads without harm, and what was read writes and reads
// back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/StateStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > support::StateStore::maximumFileBytes) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::json values = support::StateStore::parse(text);
    if (!values.is_object()) std::abort();
    // Texts that are not UTF-8 are written replaced, so compare the second round with the first.
    nlohmann::json once = support::StateStore::parse(support::StateStore::serialise(values));
    nlohmann::json twice = support::StateStore::parse(support::StateStore::serialise(once));
    if (once != twice) std::abort();
    for (const char* key : {"keychainID", "sessionCount", "appVersion", "userDefaultsID", "review_counter",
                            "no_review_tapped", "noReviewTapDate"})
        if (once.contains(key) != twice.contains(key)) std::abort();
    return 0;
}
