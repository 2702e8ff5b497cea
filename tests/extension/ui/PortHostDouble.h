#pragma once
// A host as the model sees it: a write function and touch feature that record what the UI sends.
#include <lv2/ui/ui.h>

#include "extension/ui/AtomMessages.h"
#include "extension/ui/PortPagesModel.h"
#include "tests/testsupport/UIHostRecords.h"

namespace testsupport::ui {

struct RecordingHost {
    URIDMap map;
    std::vector<Write> writes;
    std::vector<Touch> touches;
    LV2UI_Touch touch{this, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                          static_cast<RecordingHost*>(h)->touches.push_back({port, grabbed});
                      }};
    oxal::lv2::MessageURIDs urids = oxal::lv2::MessageURIDs::map(map.feature);

    static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        auto* b = static_cast<const uint8_t*>(buffer);
        static_cast<RecordingHost*>(c)->writes.push_back({port, format, std::vector<uint8_t>(b, b + size)});
    }
    oxal::lv2::PortHost portHost(bool withTouch = true) {
        return {&RecordingHost::write, this, withTouch ? &touch : nullptr, &map.feature};
    }
    std::vector<Write> valueWrites() const {
        std::vector<Write> r;
        for (const auto& w : writes)
            if (w.format == 0) r.push_back(w);
        return r;
    }
    // The DSP's answer to a state request, forged as the DSP sends it: an object with the state's text.
    std::vector<uint8_t> stateAnswer(const std::string& text) const {
        auto bytes = oxal::lv2::applyStateMessage(urids, text);
        reinterpret_cast<LV2_Atom_Object*>(bytes.data())->body.otype = urids.state;
        return bytes;
    }
    // Hands the model that answer as the host's notify-port event.
    void answerState(oxal::lv2::PortPagesModel& model, const std::string& text) const {
        const auto bytes = stateAnswer(text);
        model.portEvent(oxal::lv2::kNotify, uint32_t(bytes.size()), urids.atomEventTransfer, bytes.data());
    }
    // The otypes of the atom objects sent, in order.
    std::vector<LV2_URID> messages() const {
        std::vector<LV2_URID> r;
        for (const auto& w : writes)
            if (w.format == urids.atomEventTransfer && w.bytes.size() >= sizeof(LV2_Atom_Object))
                r.push_back(reinterpret_cast<const LV2_Atom_Object*>(w.bytes.data())->body.otype);
        return r;
    }
};

}  // namespace testsupport::ui
