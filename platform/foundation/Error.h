#pragma once
// The platform's error object: a domain, a code and a description. Swift `throws`
// becomes a C++ exception of this type; nothing throws on the render thread.
#include <cstdint>
#include <exception>
#include <map>
#include <string>

namespace platform {

using OSStatus = int32_t;
constexpr OSStatus noErr = 0;
// A call was given an argument it cannot take.
constexpr OSStatus kAudio_ParamError = -50;

inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";

class Error : public std::exception {
public:
    Error() = default;
    Error(std::string domain, int64_t code, std::string description = {});

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    // The user-facing text (userInfo[NSLocalizedDescriptionKey], else a generated one).
    std::string localizedDescription() const;
    // The "full description": domain, code and user info, as a debugger would print it.
    std::string description() const;
    std::map<std::string, std::string>& userInfo() { return userInfo_; }
    const std::map<std::string, std::string>& userInfo() const { return userInfo_; }

    const char* what() const noexcept override;

    // An error of the OSStatus domain for a non-zero status.
    static Error osStatus(OSStatus status, const std::string& description = {});

private:
    std::string domain_;
    int64_t code_ = 0;
    std::map<std::string, std::string> userInfo_;
    mutable std::string what_;
};

// An impossible state (a broken invariant, not bad input): by default its message goes to standard
// error and the program ends. A plug-in's binary, whose process is the host's, makes failures
// throw instead (a platform::Error of kFailureDomain with the message), and each of its entry
// points turns that into a refusal it reports. The setting is the binary's own. Never called on
// the render thread (a throw there would end the process all the same).
inline constexpr const char* kFailureDomain = "io.tessaly.failure";
[[noreturn]] void failure(const std::string& message);
void setFailuresThrow(bool throwThem);
bool failuresThrow();

}  // namespace platform
