#include "extension/ui/UiInstance.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <lv2/urid/urid.h>

#include "app/pages/PresetStore.h"
#include "app/pages/RootViewController.h"
#include "extension/HostLog.h"
#include "extension/Protocol.h"
#include "extension/ui/PortPagesModel.h"
#include "extension/ui/UiInspect.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "widgets/VUMeter.h"

namespace oxal::lv2 {
namespace {

// Weak references to what each instance made, so a test host can see that a closed UI freed it.
std::vector<std::weak_ptr<void>>& madeObjects() {
    static std::vector<std::weak_ptr<void>> objects;
    return objects;
}

// The one application object of the process. Qt keeps argc and argv for its whole life, and
// other UIs in the process share it, so it is never deleted; "-platform xcb" wins over a
// session's QT_QPA_PLATFORM, since the host's window is an X11 one.
bool haveApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 3;
        static char name[] = "oxal", platformFlag[] = "-platform", xcb[] = "xcb";
        static char* argv[] = {name, platformFlag, xcb, nullptr};
        new QApplication(argc, argv);
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // Our main queue's blocks run from this application's event loop, whoever made it.
    platform::MainQueue::bridgeFoundationQueue();
    return true;
}

const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (auto f = features; f && *f; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data ? (*f)->data : reinterpret_cast<const void*>(1);
    return nullptr;
}

// The pages' size when they open (with a host's chrome it fits a 1366 x 768 laptop screen) and the
// least they lay out in; hosts resize them freely between that and twice the usual size and more.
constexpr QSize kFirstPage(1024, 640);
constexpr QSize kSmallestPage(960, 600);

struct Instance {
    HostLog log;
    std::shared_ptr<PortPagesModel> model;
    std::shared_ptr<tessaly::AudioUnitViewController> root;
    QPointer<QWidget> widget;
    QWindow* parentWindow = nullptr;
};

LV2UI_Handle openUI(const char* pluginURI, const char* bundlePath, LV2UI_Write_Function write,
                  LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features,
                  const HostLog& log) {
    if (!pluginURI || std::string_view(pluginURI) != kPluginURI || !widget) {
        log.error("the interface cannot open: it belongs to another plug-in or the host gives it no widget");
        return nullptr;
    }
    auto* parent = feature(features, LV2_UI__parent);
    auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    if (!parent || parent == reinterpret_cast<const void*>(1) || !map || map == reinterpret_cast<const void*>(1)) {
        log.error("the interface cannot open: the host offers no parent window or no URID map");
        return nullptr;
    }
    auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
    auto* touch = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
    if (resize == reinterpret_cast<const void*>(1)) resize = nullptr;
    if (touch == reinterpret_cast<const void*>(1)) touch = nullptr;
    if (!haveApplication()) {
        log.error("the interface cannot open: the process runs another kind of Qt application");
        return nullptr;
    }
    // The pages' test of the build: this binary is the plug-in, never the application.
    platform::Bundle::main().setObject("CFBundleIdentifier", std::string("io.tessaly.oxal-AU"));
    if (bundlePath) {
        const auto images = std::filesystem::path(bundlePath) / "images";
        std::error_code error;
        if (std::filesystem::is_directory(images, error) && platform::ImageResources::root() != images)
            platform::ImageResources::setRoot(images);
    }

    auto instance = std::make_unique<Instance>();
    instance->log = log;
    instance->model = PortPagesModel::make({write, controller, touch, map});
    instance->root = std::make_shared<tessaly::AudioUnitViewController>(instance->model);
    QWidget* page = instance->root->view();
    page->setWindowTitle("Oxal Synth");
    page->setMinimumSize(kSmallestPage);
    page->resize(kFirstPage);
    page->winId();
    instance->parentWindow = QWindow::fromWinId(WId(reinterpret_cast<uintptr_t>(parent)));
    page->windowHandle()->setParent(instance->parentWindow);
    page->move(0, 0);
    page->show();
    instance->widget = page;
    // The preset store the application keeps, from its shared folder (the root hands it to the model).
    instance->root->setUpBankStore(tessaly::PresetStoreLocations::standard());
    *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(page->winId()));
    if (resize && resize->ui_resize) resize->ui_resize(resize->handle, kFirstPage.width(), kFirstPage.height());

    auto& made = madeObjects();
    made.erase(std::remove_if(made.begin(), made.end(), [](const auto& w) { return w.expired(); }), made.end());
    made.push_back(instance->model);
    made.push_back(instance->root);
    made.push_back(instance->root->mainPanel());
    made.push_back(instance->root->morePanel());
    made.push_back(instance->root->headerPanel());
    instance->model->sayHello();
    return instance.release();
}

// Every entry point: nothing thrown leaves into the host.
LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginURI, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
    const HostLog log(features);
    LV2UI_Handle handle = nullptr;
    runGuarded(log, "the interface cannot open",
               [&] { handle = openUI(pluginURI, bundlePath, write, controller, widget, features, log); });
    return handle;
}

void closeUI(LV2UI_Handle handle) {
    std::unique_ptr<Instance> instance(static_cast<Instance*>(handle));
    if (!instance) return;
    // The widget first (the root's pages live in it), then the root and model, then the foreign
    // window it sat in; deferred deletes are flushed so nothing of this instance outlives the call.
    delete instance->widget.data();
    instance->root.reset();
    instance->model.reset();
    delete instance->parentWindow;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void cleanup(LV2UI_Handle handle) {
    const HostLog log = handle ? static_cast<Instance*>(handle)->log : HostLog();
    runGuarded(log, "the interface could not close", [&] { closeUI(handle); });
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    auto* instance = static_cast<Instance*>(handle);
    if (!instance || !instance->model) return;
    runGuarded(instance->log, "the interface refused a port event",
               [&] { instance->model->portEvent(port, size, format, buffer); });
}

// The host resizing the window it gave: the pages lay out to the new size.
int hostResized(LV2UI_Feature_Handle handle, int width, int height) {
    auto* instance = static_cast<Instance*>(handle);
    if (!instance || !instance->widget || width <= 0 || height <= 0) return 1;
    const bool resized = runGuarded(instance->log, "the interface could not resize", [&] {
        instance->widget->resize(std::max(width, kSmallestPage.width()), std::max(height, kSmallestPage.height()));
    });
    return resized ? 0 : 1;
}

int idle(LV2UI_Handle handle) {
    const HostLog log = handle ? static_cast<Instance*>(handle)->log : HostLog();
    runGuarded(log, "the interface failed while idle", [] { platform::MainQueue::pump(); });
    return 0;
}

// MARK: test hosts' look inside

tessaly::MainPanelViewController* mainPage(LV2UI_Handle handle) {
    auto* instance = static_cast<Instance*>(handle);
    return instance && instance->root ? instance->root->mainPanel().get() : nullptr;
}

int mainShownAndBound(LV2UI_Handle handle) {
    auto* instance = static_cast<Instance*>(handle);
    auto* main = mainPage(handle);
    if (!main || instance->root->visiblePanel() != main || !main->view()->isVisible()) return 0;
    if (main->parameterTree() != instance->model->parameterTree()) return 0;
    for (const auto& definition : main->auParameterControls()) {
        auto p = definition.control ? definition.control->parameter() : nullptr;
        if (!p || p != instance->model->parameterTree()->parameter(std::string(definition.id))) return 0;
    }
    return 1;
}

int isStandalone(LV2UI_Handle handle) {
    auto* main = mainPage(handle);
    return main && main->isStandalone() ? 1 : 0;
}

int headsupText(LV2UI_Handle handle, char* out, int capacity) {
    auto* instance = static_cast<Instance*>(handle);
    if (!instance || !instance->root || !instance->root->headerPanel()) return 0;
    auto* label = instance->root->headerPanel()->displayLabel();
    const std::string text = label ? label->text() : std::string();
    if (out && capacity > 0) {
        const size_t n = std::min(text.size(), size_t(capacity - 1));
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    }
    return int(text.size());
}

float meterValue(LV2UI_Handle handle, int meter) {
    auto* main = mainPage(handle);
    if (!main || meter < 1 || meter > 4 || !main->vuMeter(meter)) return -1;
    return main->vuMeter(meter)->value();
}

int controlCentre(LV2UI_Handle handle, const char* id, int* x, int* y) {
    auto* main = mainPage(handle);
    auto* instance = static_cast<Instance*>(handle);
    if (!main || !id || !instance->widget) return 0;
    auto* control = main->control(id);
    auto* w = dynamic_cast<QWidget*>(control);
    if (!w) return 0;
    const QPoint centre = w->mapTo(instance->widget.data(), w->rect().center());
    if (x) *x = centre.x();
    if (y) *y = centre.y();
    return 1;
}

float controlValue(LV2UI_Handle handle, const char* id) {
    auto* main = mainPage(handle);
    auto* control = main && id ? main->control(id) : nullptr;
    auto p = control ? control->parameter() : nullptr;
    return p ? p->value() : -1.0f;
}

int liveObjects() {
    int n = 0;
    for (const auto& w : madeObjects()) n += w.expired() ? 0 : 1;
    return n;
}

const void* extensionData(const char* uri) {
    static const LV2UI_Idle_Interface idleInterface{idle};
    static const LV2UI_Resize resizeInterface{nullptr, hostResized};
    static const OxalUIInspect inspect{mainShownAndBound, isStandalone, headsupText, meterValue, controlCentre,
                                       controlValue, liveObjects};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &resizeInterface;
    if (std::strcmp(uri, OXAL_UI_INSPECT_URI) == 0) return &inspect;
    return nullptr;
}

const std::string& uiURI() {
    static const std::string uri(kUIURI);
    return uri;
}

}  // namespace

const LV2UI_Descriptor* uiDescriptor(uint32_t index) {
    static const LV2UI_Descriptor descriptor{uiURI().c_str(), instantiate, cleanup, portEvent, extensionData};
    return index == 0 ? &descriptor : nullptr;
}

}  // namespace oxal::lv2
