#include "extension/HostLog.h"

#include <lv2/core/lv2_util.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/foundation/Error.h"

namespace oxal::lv2 {

HostLog::HostLog(const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    lv2_features_query(features, LV2_URID__map, &map, false, LV2_LOG__log, &log, false, nullptr);
    // Without a map there are no message types to give the host's log.
    lv2_log_logger_init(&logger_, map, map && log && log->printf ? log : nullptr);
}

void HostLog::write(LV2_URID type, const char* format, va_list arguments) const {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    // The whole line in one call: hosts show each call as an entry of its own.
    if (logger_.log)
        logger_.log->printf(logger_.log->handle, type, "oxal: %s\n", text);
    else
        std::fprintf(stderr, "oxal: %s\n", text);
}

#define OXAL_HOST_LOG_LEVEL(name, field)              \
    void HostLog::name(const char* format, ...) const { \
        va_list arguments;                              \
        va_start(arguments, format);                    \
        write(logger_.field, format, arguments);        \
        va_end(arguments);                              \
    }
OXAL_HOST_LOG_LEVEL(error, Error)
OXAL_HOST_LOG_LEVEL(warning, Warning)
OXAL_HOST_LOG_LEVEL(note, Note)
#undef OXAL_HOST_LOG_LEVEL

std::string reasonOf(const std::exception& error) {
    if (const auto* e = dynamic_cast<const platform::Error*>(&error)) return e->localizedDescription();
    return error.what();
}

void throwFailuresInThisBinary() { platform::setFailuresThrow(true); }

}  // namespace oxal::lv2
