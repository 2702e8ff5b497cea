#pragma once
// What a test host keeps of a UI: a URID map, and the writes and touches the UI sent.
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport::ui {

struct URIDMap {
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                             auto& ids = static_cast<URIDMap*>(h)->ids;
                             auto [it, added] = ids.emplace(uri, LV2_URID(ids.size() + 1));
                             return it->second;
                         }};
};

struct Write {
    uint32_t port, format;
    std::vector<uint8_t> bytes;
    float value() const {
        float v = 0;
        if (bytes.size() >= sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        return v;
    }
};

struct Touch {
    uint32_t port;
    bool grabbed;
};

}  // namespace testsupport::ui
