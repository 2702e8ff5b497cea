#include "platform/foundation/Error.h"

namespace platform {

Error::Error(std::string domain, int64_t code, std::string description)
    : domain_(std::move(domain)), code_(code) {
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
    what_ = description();
    return what_.c_str();
}

Error Error::osStatus(OSStatus status, const std::string& description) {
    return Error(NSOSStatusErrorDomain, status, description);
}

}  // namespace platform
