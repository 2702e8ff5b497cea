/*
 * Builds error values from a domain, a code and a text, and ends or unwinds the program on a
 * broken invariant. The text lives in the user info map and messages are made from it on demand,
 * so changes through userInfo() show in later ones. failure() chooses between throwing and
 * aborting by one atomic flag.
 */
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

Error::Error(std::string domain, int64_t code, std::string description)
    : domain_(std::move(domain)), code_(code) {
    // An empty description adds no entry, so Error("D", 5) prints as: Error Domain=D Code=5
    // "(null)".
    if (!description.empty()) userInfo_[NSLocalizedDescriptionKey] = std::move(description);
}

std::string Error::localizedDescription() const {
    auto it = userInfo_.find(NSLocalizedDescriptionKey);
    if (it != userInfo_.end()) return it->second;
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_);
    if (!userInfo_.empty()) {
        text += " \"" + localizedDescription() + "\" UserInfo={";
        bool first = true;
        for (const auto& [key, value] : userInfo_) {
            if (!first) text += ", ";
            first = false;
            text += key + "=" + value;
        }
        text += "}";
    } else {
        text += " \"(null)\"";
    }
    return text;
}

const char* Error::what() const noexcept {
    // Stored in a member because the returned pointer must outlive this call. The next what()
    // rebuilds the text, so earlier pointers must not be used after it.
    what_ = description();
    return what_.c_str();
}

Error Error::osStatus(OSStatus status, const std::string& description) {
    return Error(NSOSStatusErrorDomain, status, description);
}

namespace {
std::atomic<bool> throwFailures{false};
}  // namespace

void failure(const std::string& message) {
    if (throwFailures.load(std::memory_order_relaxed)) throw Error(kFailureDomain, 1, message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

void setFailuresThrow(bool throwThem) { throwFailures.store(throwThem, std::memory_order_relaxed); }

bool failuresThrow() { return throwFailures.load(std::memory_order_relaxed); }

}  // namespace platform
