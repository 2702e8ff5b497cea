/*
 * Gives the pages their common machinery: controllers made by name, modal presentation, alerts,
 * delayed blocks and named timers. Alerts are presented through the same function as other modals,
 * so its refusal of a second modal holds for them too. Posted blocks look at their owner when they
 * run, not when they are queued, and timers are kept in a map by purpose, with one entry for each.
 * Several steps here remove an entry or dismiss a controller before running its callback, so that
 * the callback can start the next one.
 */
#include "app/pages/Shell.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "widgets/Buttons.h"

namespace tessaly {

StoryboardRegistry& StoryboardRegistry::shared() {
    static StoryboardRegistry registry;
    return registry;
}

void StoryboardRegistry::registerController(const std::string& storyboard, const std::string& identifier, Factory factory) {
    // Registering the same pair again replaces the earlier factory.
    factories_[{storyboard, identifier}] = std::move(factory);
}

std::shared_ptr<platform::UIViewController> StoryboardRegistry::instantiate(const std::string& storyboard,
                                                                            const std::string& identifier) const {
    auto it = factories_.find({storyboard, identifier});
    return it == factories_.end() || !it->second ? nullptr : it->second();
}

void SegueRegistry::registerSegue(const std::string& identifier, StoryboardRegistry::Factory destination, Show show) {
    segues_[identifier] = {std::move(destination), std::move(show)};
}

// The destination is made first, then prepared, then shown, so the prepare hook sees it before it
// appears. An unknown identifier or a missing destination returns false with neither hook run; a
// segue without a show function still counts as performed.
bool SegueRegistry::perform(const std::string& identifier, platform::UIViewController& source) {
    auto it = segues_.find(identifier);
    if (it == segues_.end()) return false;
    UIStoryboardSegue segue{identifier, &source, it->second.destination ? it->second.destination() : nullptr};
    if (!segue.destination) return false;
    if (prepare_) prepare_(segue);
    if (it->second.show) it->second.show(segue);
    return true;
}

bool presentModal(platform::UIViewController& from, std::shared_ptr<platform::UIViewController> controller,
                  ModalStyle style, std::function<void()> completion) {
    // One modal per presenter, and a controller that is already presented cannot be presented
    // again. On refusal the completion is not called.
    if (!controller || from.presentedViewController() || controller->presentingViewController()) return false;
    controller->modalPresentationStyle =
        style == ModalStyle::popover ? platform::UIModalPresentationStyle::popover : platform::UIModalPresentationStyle::fullScreen;
    // Over the current context the presenter's view stays visible underneath.
    if (style == ModalStyle::overCurrentContext) controller->view()->setBackgroundColor(QColor(0, 0, 0, 140));
    from.present(std::move(controller), std::move(completion));
    return true;
}

namespace {

class AlertController : public platform::UIViewController {
public:
    AlertController(std::string title, std::string message, std::vector<AlertAction> actions)
        : title_(std::move(title)), message_(std::move(message)), actions_(std::move(actions)) {
        // At least one action must exist: the button width below divides by their number, and the
        // buttons are what closes the alert.
        if (actions_.empty()) actions_.push_back({"OK", {}});
    }
    void viewDidLoad() override {
        auto* root = view();
        // Long messages (a list of refused files) get a wider box; each line wraps inside it and
        // the box grows to hold them, up to a height that still fits a small window.
        const bool list = message_.find('\n') != std::string::npos;
        const double w = list || message_.size() > 60 ? 360 : 270;
        auto* message = new platform::UILabel;
        message->setText(message_);
        message->setFont(platform::systemFont(13), 13);
        message->wordWrap = true;
        message->textAlignment = list ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
        if (list) {
            // A wrapped entry continues indented, so each entry's first line stands out.
            message->hangingIndent = 12;
            message->paragraphSpacing = 3;
        }
        // A short message is held at 48, giving a box of 38 + 48 + 6 + 44 = 136; the limit of 440
        // gives 528 at most.
        const double messageH = std::clamp(std::ceil(message->textHeight(w - 24)), 48.0, 440.0);
        const double h = 38 + messageH + 6 + 44;
        auto* box = new platform::UIView(QRectF(0, 0, w, h));
        box->setBackgroundColor(QColor(34, 34, 34));
        box->layer()->cornerRadius = 8;
        root->addSubview(box);
        auto* title = new platform::UILabel(QRectF(12, 10, w - 24, 24));
        title->setText(title_);
        title->setFont(platform::systemFont(17, true), 17);
        title->textAlignment = Qt::AlignCenter;
        box->addSubview(title);
        message->setFrame(QRectF(12, 38, w - 24, messageH));
        box->addSubview(message);
        // Two actions in a box 270 wide give 129 each: buttons 123 wide at x 6 and 135.
        const double bw = (w - 12) / double(actions_.size());
        for (size_t i = 0; i < actions_.size(); ++i) {
            auto* b = new faro::RoundedUIButton(QRectF(6 + bw * double(i), h - 44, bw - 6, 36));
            b->title = actions_[i].title;
            b->addTarget(platform::UIControlEvent::touchUpInside, [this, i] { choose(i); });
            box->addSubview(b);
            buttons.push_back(b);
        }
        box_ = box;
    }
    // Dismisses before running the handler, so the handler can present something else from the
    // same page.
    void choose(size_t i) {
        auto handler = actions_[i].handler;
        // The tapped button is still inside its own action: the alert and its view go only
        // after the event, when nothing else holds the alert.
        std::shared_ptr<void> self = shared_from_this();
        dismiss();
        if (handler) handler();
        platform::MainQueue::async([self] {});
    }
    std::vector<faro::RoundedUIButton*> buttons;
    // Null until viewDidLoad has built the box.
    platform::UIView* box_ = nullptr;

private:
    std::string title_, message_;
    std::vector<AlertAction> actions_;
};

}  // namespace

std::shared_ptr<platform::UIViewController> showAlert(platform::UIViewController& from, const std::string& title,
                                                      const std::string& message, std::vector<AlertAction> actions) {
    auto alert = std::make_shared<AlertController>(title, message, std::move(actions));
    if (!presentModal(from, alert)) return nullptr;
    // Centring waits until after the presentation, when the box has been built. In a view of 800
    // by 600 a box of 270 by 136 lands at 265, 232.
    if (auto* box = static_cast<AlertController&>(*alert).box_) {
        const QRectF r = alert->view()->bounds();
        box->move(int((r.width() - box->width()) / 2), int((r.height() - box->height()) / 2));
    }
    return alert;
}

// The owner must be a live shared object: if it has gone by the time the block's turn comes, or
// was empty from the start, the block is dropped.
void postToMain(std::weak_ptr<void> owner, std::function<void()> block) {
    platform::MainQueue::async([owner = std::move(owner), block = std::move(block)] {
        if (owner.lock()) block();
    });
}

void postToMainAfter(double seconds, std::weak_ptr<void> owner, std::function<void()> block) {
    // Seconds become whole milliseconds, so 0.25 waits 250, and a negative delay counts as zero.
    // With the application object as context, the block runs on its thread.
    QTimer::singleShot(std::max(0, int(seconds * 1000)), QCoreApplication::instance(),
                       [owner = std::move(owner), block = std::move(block)] {
                           if (owner.lock()) block();
                       });
}

PurposeTimers::PurposeTimers() = default;
PurposeTimers::~PurposeTimers() { stopAll(); }

void PurposeTimers::start(const std::string& purpose, double interval, bool repeats, std::function<void()> action) {
    // Starting a purpose that is already running replaces its timer and action, and the interval
    // counts from the beginning again.
    stop(purpose);
    Entry& e = timers_[purpose];
    e.timer = std::make_unique<QTimer>();
    e.timer->setInterval(std::max(0, int(interval * 1000)));
    e.timer->setSingleShot(!repeats);
    e.action = std::move(action);
    e.repeats = repeats;
    QObject::connect(e.timer.get(), &QTimer::timeout, [this, purpose] {
        auto it = timers_.find(purpose);
        if (it == timers_.end()) return;
        // Works on a copy, because stopping the timer here or within the action erases the entry
        // that holds the original.
        auto action = it->second.action;
        // A one-shot entry goes before its action runs, so the action may start the same purpose
        // again without having the new timer removed afterwards.
        if (!it->second.repeats) stop(purpose);
        if (action) action();
    });
    e.timer->start();
}

void PurposeTimers::stop(const std::string& purpose) {
    auto it = timers_.find(purpose);
    if (it == timers_.end()) return;
    it->second.timer->stop();
    // A timer may be stopped from its own timeout: delete it once the signal has returned.
    it->second.timer.release()->deleteLater();
    // Erasing comes last and goes by iterator: when everything is stopped, the purpose passed in
    // is the key inside this very entry and ends with it.
    timers_.erase(it);
}

void PurposeTimers::stopAll() {
    while (!timers_.empty()) stop(timers_.begin()->first);
}

// Runs the action at once. A one-shot timer is used up by this, while a repeating one keeps its
// running interval; false means no such purpose.
bool PurposeTimers::fireNow(const std::string& purpose) {
    auto it = timers_.find(purpose);
    if (it == timers_.end()) return false;
    auto action = it->second.action;
    if (!it->second.repeats) stop(purpose);
    if (action) action();
    return true;
}

bool PurposeTimers::isRunning(const std::string& purpose) const {
    auto it = timers_.find(purpose);
    return it != timers_.end() && it->second.timer && it->second.timer->isActive();
}

size_t PurposeTimers::runningCount() const {
    size_t n = 0;
    for (const auto& [purpose, e] : timers_)
        if (e.timer && e.timer->isActive()) ++n;
    return n;
}

void NotificationBag::observe(const std::string& name, platform::NotificationCenter::Observer observer) {
    // Observers add up: the same name observed twice gives two entries, unlike the timers and
    // segues above.
    observations_.emplace_back(center_, name, std::move(observer));
}

}  // namespace tessaly
