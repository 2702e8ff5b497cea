#pragma once
// Reporting of failed platform calls by status name, and the framework's own error cases.
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace tessaly {

// Logs the symbolic name of a non-zero status (type error; MIDI codes in the midi category,
// all others in general) and returns; noErr logs nothing.
void CheckError(platform::OSStatus error);

// The name text CheckError logs for a code with an entry in its table.
std::optional<std::string> statusName(platform::OSStatus status);

enum class CommonError : int {
    TessalyNotRunning = 0,
    CouldNotOpenFile = 1,
    DeviceNotFound = 2,
    InvalidDSPObject = 3,
    Unexplained = 4,
};

inline constexpr const char* kCommonErrorDomain = "io.tessaly.CommonError";

std::string localizedDescription(CommonError error);
// The thrown form: domain kCommonErrorDomain, the case's value as code, its description.
platform::Error makeError(CommonError error);
// The case an error stands for, if it is one of these.
std::optional<CommonError> commonError(const platform::Error& error);

}  // namespace tessaly
