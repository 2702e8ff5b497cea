#pragma once
// The window side of the support layer: the key window and the controller on top of it, child
// controllers, controllers whose view comes from a named layout, alerts shown on the key
// window's top controller, and the process's fonts.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"
#include "support/AppInfo.h"

class QWidget;

namespace support {

// The active top-level window; none when no window of ours has the focus.
QWidget* getKeywindow();
// The controller of the key window's root view; none without a key window or controller.
platform::UIViewController* rootViewController();
// Follows presented controllers from `controller` to the last one; none gives none.
platform::UIViewController* topViewController(platform::UIViewController* controller);
// Makes `child` a child of `parent` with its view filling `container`.
void addViewController(platform::UIViewController& parent, std::shared_ptr<platform::UIViewController> child,
                       platform::UIView& container);

// A label that wraps its text at word boundaries, centred, from the top of its bounds.
class MultilineLabel : public platform::UILabel {
public:
    using platform::UILabel::UILabel;
    // The height the text needs at this width.
    double heightForWidth(double width) const;
    void draw(QPainter& painter, const QRectF& rect) override;
};

// A controller whose view is built by the layout registered under its name (by default its
// unqualified class name). A missing layout ends the program, as a missing layout file would.
class LoadableViewController : public platform::UIViewController {
public:
    using Layout = std::function<platform::UIView*(LoadableViewController&)>;
    static void registerLayout(const std::string& name, Layout layout);
    static bool hasLayout(const std::string& name);

    void loadView() override;
    virtual std::string layoutName() const;
};

// The unqualified name of an object's class ("ReviewPopupViewController").
std::string unqualifiedTypeName(const std::type_info& type);

// A modal alert: title, message and a row of buttons; a tap dismisses it, then runs the action.
class AlertViewController : public platform::UIViewController {
public:
    explicit AlertViewController(Alert alert);
    const Alert& alert() const { return alert_; }
    // The buttons in action order.
    const std::vector<platform::UIButton*>& buttons() const { return buttons_; }
    void loadView() override;

private:
    Alert alert_;
    std::vector<platform::UIButton*> buttons_;
};

// Presents alerts on the top controller of a given controller, or of the key window's root when
// none is given. Calls from other threads are queued onto the UI thread.
class WindowAlertPresenter : public AlertPresenter, public std::enable_shared_from_this<WindowAlertPresenter> {
public:
    // On the key window's top controller.
    static std::shared_ptr<WindowAlertPresenter> make();
    // On the top controller of `from`; nothing once it is gone.
    static std::shared_ptr<WindowAlertPresenter> make(std::weak_ptr<platform::UIViewController> from);
    void present(const Alert& alert) override;

private:
    WindowAlertPresenter(std::weak_ptr<platform::UIViewController> from, bool hasSource)
        : from_(std::move(from)), hasSource_(hasSource) {}
    void presentNow(const Alert& alert);
    std::weak_ptr<platform::UIViewController> from_;
    bool hasSource_;
};

// Presents the alert on `controller` itself (animated presentation is instant here).
std::shared_ptr<AlertViewController> presentAlert(platform::UIViewController& controller, const Alert& alert);

bool isUIThread();

// Prints "family:<name>" and then "font:<name>" for each of its styles, one per line.
void printFontNames();
// Registers every ".ttf" file in `folder` for this process (hidden files skipped); returns how many loaded.
int loadFonts(const std::filesystem::path& folder);
// The asset root's "Fonts" folder.
int loadFonts();

}  // namespace support
