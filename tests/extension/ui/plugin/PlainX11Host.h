/*
 * Opens plug-in UIs in bare X11 windows through suil and drives them from the calling thread.
 * open() makes a window and an OpenUI record, which suil passes back as the controller, so writes
 * and touches land in the record of the UI that made them. The UIs advance while one of the pump
 * calls runs, as that is where their idle functions are called. Values and messages go the other
 * way through suil port events, and close() or the destructor takes a UI down before its window.
 */
#pragma once
// A plain X11 host for the UI binary through suil: each UI sits in a window of its own; the host
// pumps its X events and the UIs' idle calls, and records what each UI writes.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <suil/suil.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/ui/ui.h>

#include "extension/Protocol.h"
#include "extension/ui/AtomMessages.h"
#include "extension/ui/UiInspect.h"
#include "tests/testsupport/UIHostRecords.h"

namespace testsupport::ui {

// One open UI and what it has reported. Its own address is given out as suil's controller and as
// the resize handle, so it must not be copied or moved; the host keeps it on the heap.
struct OpenUI {
    Window parent = 0;
    SuilInstance* instance = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    const OxalUIInspect* inspect = nullptr;
    std::vector<Write> writes;
    std::vector<Touch> touches;
    int width = 0, height = 0;
    // Notes the size the UI asks for and reports success; the parent window keeps its 1280 x 800.
    LV2UI_Resize resize{this, [](LV2UI_Feature_Handle h, int w, int hh) {
                            static_cast<OpenUI*>(h)->width = w;
                            static_cast<OpenUI*>(h)->height = hh;
                            return 0;
                        }};
    std::string headsup() const {
        char text[512];
        // Needs a UI that offers the inspect interface, since `inspect` is null otherwise.
        inspect->headsupText(handle, text, sizeof text);
        return text;
    }
};

class PlainX11Host {
public:
    explicit PlainX11Host(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        // The null arguments leave out port lookup by symbol and port subscription; only writes
        // are handled, with touches added below.
        host_ = suil_host_new(&PlainX11Host::write, nullptr, nullptr, nullptr);
        suil_host_set_touch_func(host_, [](SuilController c, uint32_t port, bool grabbed) {
            static_cast<OpenUI*>(c)->touches.push_back({port, grabbed});
        });
    }
    // Order matters: closing a UI uses both the suil host and the display, so those two go last.
    ~PlainX11Host() {
        while (!uis_.empty()) close(uis_.back().get());
        suil_host_free(host_);
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    URIDMap& map() { return map_; }
    const oxal::lv2::MessageURIDs& urids() const { return urids_; }

    // Null when the binary refused to open.
    OpenUI* open(int x = 0, int y = 0, bool withMap = true) {
        auto ui = std::make_unique<OpenUI>();
        ui->parent = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, 1280, 800, 0, 0, 0);
        XMapRaised(display_, ui->parent);
        // Makes the server process the window's creation before its id goes to the UI, which may
        // use it over another connection.
        XSync(display_, False);
        const LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(ui->parent)};
        const LV2_Feature map{LV2_URID__map, &map_.feature};
        const LV2_Feature resize{LV2_UI__resize, &ui->resize};
        // Without the map, its slot is filled by a second resize entry, so the list keeps its
        // length and its closing null while the UI finds no URID map.
        const LV2_Feature* features[] = {&parent, withMap ? &map : &resize, &resize, nullptr};
        // The name is appended directly, so the bundle directory must end in a slash.
        const std::string bundle = OXAL_BUNDLE_DIR, binary = bundle + "oxal_ui.so";
        ui->instance = suil_instance_new(host_, ui.get(), LV2_UI__X11UI, std::string(oxal::lv2::kPluginURI).c_str(),
                                         std::string(oxal::lv2::kUIURI).c_str(), LV2_UI__X11UI, bundle.c_str(),
                                         binary.c_str(), features);
        // The record is not in uis_ yet, so only the window needs undoing; anything the UI wrote
        // while starting goes with the record.
        if (!ui->instance) {
            XDestroyWindow(display_, ui->parent);
            return nullptr;
        }
        ui->handle = suil_instance_get_handle(ui->instance);
        ui->idle = static_cast<const LV2UI_Idle_Interface*>(suil_instance_extension_data(ui->instance, LV2_UI__idleInterface));
        ui->inspect = static_cast<const OxalUIInspect*>(suil_instance_extension_data(ui->instance, OXAL_UI_INSPECT_URI));
        if (ui->inspect) inspect_ = ui->inspect;
        // Moving the pointer leaves the record in place, so the address suil holds and the one
        // returned stay valid until close().
        uis_.push_back(std::move(ui));
        return uis_.back().get();
    }

    void close(OpenUI* ui) {
        // A pointer that is not in the list is ignored. Erasing the entry destroys the record, so
        // read its writes and touches before closing.
        for (size_t i = 0; i < uis_.size(); ++i) {
            if (uis_[i].get() != ui) continue;
            suil_instance_free(ui->instance);
            XDestroyWindow(display_, ui->parent);
            XSync(display_, False);
            uis_.erase(uis_.begin() + long(i));
            return;
        }
    }

    // The look inside of the binary, still usable once every UI is closed (the binary stays loaded).
    const OxalUIInspect* inspect() const { return inspect_; }

    void sendValue(OpenUI* ui, uint32_t port, float value) {
        suil_instance_port_event(ui->instance, port, sizeof value, 0, &value);
    }
    void sendMessage(OpenUI* ui, const std::vector<uint8_t>& atom) {
        // `atom` holds a complete atom, header and body, and arrives as if the DSP had sent it
        // from its notify port.
        suil_instance_port_event(ui->instance, oxal::lv2::kNotify, uint32_t(atom.size()), urids_.atomEventTransfer,
                                 atom.data());
    }

    void pumpOnce() {
        // The host's own events are read and thrown away to keep its queue from growing.
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
        }
        // An idle function must not lead to open() or close(), which would change the list during
        // this loop. What idle returns is ignored.
        for (auto& ui : uis_)
            if (ui->idle) ui->idle->idle(ui->handle);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void pumpFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) pumpOnce();
    }
    // Generous: a loaded runner draws slowly.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
        // `done` is asked before the first pump and again at the end, so it must give the same
        // answer when repeated; a condition met by the last pump still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) pumpOnce();
        return done();
    }

    // A point of a UI's window in screen coordinates.
    std::pair<int, int> onScreen(OpenUI* ui, int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        // With the window at (100, 50), the point (10, 20) comes out as (110, 70).
        XTranslateCoordinates(display_, ui->parent, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        return {rx, ry};
    }

private:
    static void write(SuilController c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
        auto* b = static_cast<const uint8_t*>(buffer);
        // Copies the bytes, as the buffer belongs to the UI and need not outlast the call.
        static_cast<OpenUI*>(c)->writes.push_back({port, format, std::vector<uint8_t>(b, b + size)});
    }
    Display* display_;
    URIDMap map_;
    // Initialised from map_, so it must stay declared after it.
    oxal::lv2::MessageURIDs urids_ = oxal::lv2::MessageURIDs::map(map_.feature);
    SuilHost* host_ = nullptr;
    std::vector<std::unique_ptr<OpenUI>> uis_;
    const OxalUIInspect* inspect_ = nullptr;
};

}  // namespace testsupport::ui
