/*
 * Finds the view controller to show something on, builds and shows alerts, and loads layouts and
 * fonts. An alert goes from WindowAlertPresenter, which moves the call to the UI thread, through
 * topViewController to presentAlert, which wraps it in an AlertViewController. That controller's
 * loadView builds the view tree, and AlertRootView sizes it from the heights MultilineLabel
 * measures. Separately, LoadableViewController takes its view from a process-wide table of layouts
 * keyed by type name, so a layout must be registered before its controller loads its view.
 */
#include "support/ui/Alerts.h"

#include <cxxabi.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "platform/ui/Application.h"
#include "support/ui/ViewStyling.h"
#include "platform/foundation/Console.h"

namespace support {

using platform::UIButton;
using platform::UILabel;
using platform::UIView;
using platform::UIViewController;

QWidget* getKeywindow() {
    QWidget* window = QApplication::activeWindow();
    return window && window->isVisible() ? window : nullptr;
}

UIViewController* rootViewController() {
    // The cast gives null both when there is no key window and when the window is not a UIView,
    // such as a plain Qt dialog.
    auto* view = dynamic_cast<UIView*>(getKeywindow());
    return view ? view->viewController() : nullptr;
}

UIViewController* topViewController(UIViewController* controller) {
    while (controller && controller->presentedViewController()) controller = controller->presentedViewController();
    return controller;
}

void addViewController(UIViewController& parent, std::shared_ptr<UIViewController> child, UIView& container) {
    if (!child) return;
    // Taken before child is moved into the parent below, after which the pointer is empty.
    UIView* view = child->view();
    view->setFrame(container.bounds());
    container.addSubview(view);
    parent.addChild(std::move(child));
}

namespace {

std::mutex layoutsMutex;
// Being a function-local static, the table is built on first use, so layouts can be registered
// from static initialisers in other source files. Callers hold layoutsMutex while they use the
// reference.
std::map<std::string, LoadableViewController::Layout>& layouts() {
    static std::map<std::string, LoadableViewController::Layout> table;
    return table;
}

}  // namespace

// A second layout under the same name replaces the first.
void LoadableViewController::registerLayout(const std::string& name, Layout layout) {
    std::lock_guard lock(layoutsMutex);
    layouts()[name] = std::move(layout);
}

bool LoadableViewController::hasLayout(const std::string& name) {
    std::lock_guard lock(layoutsMutex);
    return layouts().count(name) != 0;
}

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    // The demangled text is allocated with malloc, so it is copied into name and then released
    // with free, which accepts null. When demangling fails, the mangled name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

// typeid on the object gives its most derived type, so a subclass looks for a layout under its own
// name, without namespaces: app::LoginPage looks for "LoginPage".
std::string LoadableViewController::layoutName() const { return unqualifiedTypeName(typeid(*this)); }

void LoadableViewController::loadView() {
    const std::string name = layoutName();
    Layout layout;
    {
        // The layout is copied out and run after the lock is released, so it may itself register
        // or look up layouts without a deadlock.
        std::lock_guard lock(layoutsMutex);
        auto it = layouts().find(name);
        if (it != layouts().end()) layout = it->second;
    }
    if (!layout) platform::fatalError("unable to find layout named " + name);
    setView(layout(*this));
}

// Measures with the same font, size, wrapping and alignment as draw, and the two must change
// together or the text will not fit its frame. The height of 1e4 leaves room to wrap, and rounding
// up keeps the last line from being cut. Empty text takes no space.
double MultilineLabel::heightForWidth(double width) const {
    if (text().empty()) return 0;
    QFont f = font();
    platform::setFontSize(f, fontSize());
    return std::ceil(QFontMetricsF(f)
                         .boundingRect(QRectF(0, 0, width, 1e4), Qt::AlignHCenter | Qt::TextWordWrap,
                                       QString::fromStdString(text()))
                         .height());
}

void MultilineLabel::draw(QPainter& painter, const QRectF&) {
    QFont f = font();
    platform::setFontSize(f, fontSize());
    painter.setFont(f);
    painter.setPen(textColor());
    painter.drawText(bounds(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, QString::fromStdString(text()));
}

namespace {

const QColor panelColour(62, 62, 67);
const QColor titleColour(238, 238, 238);
const QColor messageColour(205, 205, 205);
const QColor ruleColour(34, 34, 34);

// Lays the alert's panel out in the middle of the window: text above, buttons side by side below.
class AlertRootView : public UIView {
public:
    using UIView::UIView;
    // The panel and both labels must be set before the first layout, which uses them without a
    // null check.
    UIView* panel = nullptr;
    MultilineLabel* title = nullptr;
    MultilineLabel* message = nullptr;
    std::vector<UIButton*> buttons;

    void layoutSubviews() override {
        // The panel is 32 narrower than the window, within 160 to 300. In a 320 by 240 window the
        // width is 288 and the text gets 256. With a title 18 high and a message 32 high, the
        // message starts at 20 + 18 + 6 = 44 and the buttons at 44 + 32 + 20 = 96. The panel is
        // then 140 high and sits at (16, 50).
        const double width = std::min(300.0, std::max(160.0, bounds().width() - 32));
        const double textWidth = width - 32;
        auto heightOf = [&](MultilineLabel* label) { return label->heightForWidth(textWidth); };
        const double titleH = heightOf(title), messageH = heightOf(message);
        double y = 20;
        title->setFrame(QRectF(16, y, textWidth, titleH));
        // The gap of 6 is left out when there is no message.
        y += titleH + (messageH > 0 ? 6 : 0);
        message->setFrame(QRectF(16, y, textWidth, messageH));
        y += messageH + 20;
        const double buttonW = buttons.empty() ? width : width / double(buttons.size());
        // Frames are relative to the panel, since the buttons are its subviews. Two buttons on a
        // panel 288 wide get 144 each.
        for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->setFrame(QRectF(i * buttonW, y, buttonW, 44));
        y += 44;
        panel->setFrame(QRectF((bounds().width() - width) / 2, (bounds().height() - y) / 2, width, y));
    }
};

// The buttons of the alert share the panel's lower edge; a rule above them and between them.
class AlertButton : public UIButton {
public:
    using UIButton::UIButton;
    bool ruleLeft = false;
    void draw(QPainter& painter, const QRectF& rect) override {
        painter.setPen(QPen(ruleColour, 1));
        // The half-pixel offset centres the one-pixel line on a pixel row instead of on the border
        // between two.
        painter.drawLine(QPointF(0, 0.5), QPointF(bounds().width(), 0.5));
        if (ruleLeft) painter.drawLine(QPointF(0.5, 0), QPointF(0.5, bounds().height()));
        UIButton::draw(painter, rect);
    }
};

}  // namespace

AlertViewController::AlertViewController(Alert alert) : alert_(std::move(alert)) {}

void AlertViewController::loadView() {
    auto* root = new AlertRootView(QRectF(0, 0, 320, 240));
    root->setBackgroundColor(QColor(0, 0, 0, 110));
    root->panel = new UIView();
    root->addSubview(root->panel);
    root->panel->setBackgroundColor(panelColour);
    addRadius(*root->panel, 6);
    root->title = new MultilineLabel();
    root->title->setFont(platform::systemFont(15, true), 15);
    root->title->setTextColor(titleColour);
    root->title->setText(alert_.title);
    root->message = new MultilineLabel();
    root->message->setFont(platform::systemFont(13), 13);
    root->message->setTextColor(messageColour);
    root->message->setText(alert_.message);
    root->panel->addSubview(root->title);
    root->panel->addSubview(root->message);
    for (size_t i = 0; i < alert_.actions.size(); ++i) {
        auto* button = new AlertButton();
        // The first button has no neighbour on its left, so it gets no dividing rule.
        button->ruleLeft = i > 0;
        button->title = alert_.actions[i].title;
        button->titleColor = QColor(120, 180, 200);  // the accent lifted for text contrast on the panel
        button->titleFont = platform::systemFont(14, alert_.actions[i].style == AlertAction::Style::cancel);
        // A copy for the closure to keep, as the loop's reference to the action would not outlive
        // this call.
        const AlertAction action = alert_.actions[i];
        button->addTarget(platform::UIControlEvent::touchUpInside, [this, action] {
            // Locked at the moment of the click. Capturing a shared_ptr in the closure instead
            // would let the alert's own button keep the alert alive.
            auto keep = weak_from_this().lock();  // the presenter lets go of this alert while dismissing it
            // The completion captures the action alone and not this, so it can run after the alert
            // is gone. An action without a handler just closes the alert.
            dismiss([action] {
                if (action.handler) action.handler();
            });
        });
        root->panel->addSubview(button);
        root->buttons.push_back(button);
        buttons_.push_back(button);
    }
    setView(root);
}

bool isUIThread() {
    // Without an application object there is no UI thread, and the answer is false.
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

std::shared_ptr<AlertViewController> presentAlert(UIViewController& controller, const Alert& alert) {
    auto shown = std::make_shared<AlertViewController>(alert);
    controller.present(shown);
    // Null tells the caller that the controller did not take the alert as its presented one.
    return controller.presentedViewController() == shown.get() ? shown : nullptr;
}

std::shared_ptr<WindowAlertPresenter> WindowAlertPresenter::make() {
    // The presenter must be owned by a shared_ptr, because present relies on weak_from_this;
    // otherwise a queued alert would find no presenter and not be shown.
    return std::shared_ptr<WindowAlertPresenter>(new WindowAlertPresenter({}, false));
}

std::shared_ptr<WindowAlertPresenter> WindowAlertPresenter::make(std::weak_ptr<UIViewController> from) {
    return std::shared_ptr<WindowAlertPresenter>(new WindowAlertPresenter(std::move(from), true));
}

void WindowAlertPresenter::present(const Alert& alert) {
    if (isUIThread()) {
        presentNow(alert);
        return;
    }
    // The queued call holds the presenter weakly and the alert by value. If the presenter is gone
    // by the time the call runs, the alert is dropped without a message.
    std::weak_ptr<WindowAlertPresenter> weak = weak_from_this();
    platform::MainQueue::async([weak, alert] {
        if (auto self = weak.lock()) self->presentNow(alert);
    });
}

void WindowAlertPresenter::presentNow(const Alert& alert) {
    UIViewController* base = nullptr;
    // hasSource_ tells a presenter made without a source from one whose source is gone. The second
    // does not fall back to the key window: base stays null and the alert is only reported on
    // stderr.
    if (hasSource_) {
        auto from = from_.lock();
        base = from.get();
    } else {
        base = rootViewController();
    }
    UIViewController* top = topViewController(base);
    if (!top) {
        std::cerr << "No window to show the alert \"" << alert.title << "\" on\n";
        return;
    }
    support::presentAlert(*top, alert);
}

void printFontNames() {
    for (const QString& family : QFontDatabase::families()) {
        // The temporary from toUtf8 lives until the end of the statement, so its constData pointer
        // stays valid for the call.
        std::printf("family:%s\n", family.toUtf8().constData());
        for (const QString& style : QFontDatabase::styles(family))
            std::printf("font:%s %s\n", family.toUtf8().constData(), style.toUtf8().constData());
    }
    std::fflush(stdout);
}

int loadFonts(const std::filesystem::path& folder) {
    std::error_code error;
    // The error-code form does not throw for a missing or unreadable folder, which simply counts
    // as no fonts loaded.
    std::filesystem::directory_iterator it(folder, error), end;
    if (error) return 0;
    int loaded = 0;
    for (; it != end; it.increment(error)) {
        if (error) break;
        const auto& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.' || path.string().find(".ttf") == std::string::npos) continue;
        // Qt returns -1 for a font it cannot register; the file is reported and skipped, and the
        // rest still load.
        if (QFontDatabase::addApplicationFont(QString::fromStdString(path.string())) < 0) {
            std::printf("error %s - not a font file that can be registered\n", path.string().c_str());
            continue;
        }
        platform::printDetail("Loaded : " + name);
        ++loaded;
    }
    std::fflush(stdout);
    return loaded;
}

// Looks beside the image folder: with the images in Resources/Images, the fonts are read from
// Resources/Fonts.
int loadFonts() { return loadFonts(platform::ImageResources::root().parent_path() / "Fonts"); }

}  // namespace support
