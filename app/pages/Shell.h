#pragma once
// The screen shell: controllers made by storyboard and identifier (refused when of another
// class), segues prepared before they show, one modal at a time, alerts, main-queue posts that
// do nothing once their owner is gone, timers kept by purpose, and a bag of notification
// observations removed together.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

class QTimer;

namespace tessaly {

class StoryboardRegistry {
public:
    using Factory = std::function<std::shared_ptr<platform::UIViewController>()>;
    static StoryboardRegistry& shared();

    void registerController(const std::string& storyboard, const std::string& identifier, Factory factory);
    // Null for an unknown name.
    std::shared_ptr<platform::UIViewController> instantiate(const std::string& storyboard, const std::string& identifier) const;
    // Null for an unknown name or a controller of another class.
    template <class T>
    std::shared_ptr<T> instantiate(const std::string& storyboard, const std::string& identifier) const {
        return std::dynamic_pointer_cast<T>(instantiate(storyboard, identifier));
    }

private:
    std::map<std::pair<std::string, std::string>, Factory> factories_;
};

struct UIStoryboardSegue {
    std::string identifier;
    platform::UIViewController* source = nullptr;
    std::shared_ptr<platform::UIViewController> destination;
};

// Segues of one source controller: performing one makes the destination, lets the source
// prepare it, then shows it (embedding or presenting, as registered).
class SegueRegistry {
public:
    using Show = std::function<void(UIStoryboardSegue&)>;
    using Prepare = std::function<void(UIStoryboardSegue&)>;
    void registerSegue(const std::string& identifier, StoryboardRegistry::Factory destination, Show show);
    void setPrepare(Prepare prepare) { prepare_ = std::move(prepare); }
    // False for an unknown identifier.
    bool perform(const std::string& identifier, platform::UIViewController& source);

private:
    struct Entry {
        StoryboardRegistry::Factory destination;
        Show show;
    };
    std::map<std::string, Entry> segues_;
    Prepare prepare_;
};

enum class ModalStyle { overCurrentContext, fullScreen, popover };

// Presents over a controller; a second modal while one is up is refused.
bool presentModal(platform::UIViewController& from, std::shared_ptr<platform::UIViewController> controller,
                  ModalStyle style = ModalStyle::overCurrentContext, std::function<void()> completion = {});

struct AlertAction {
    std::string title;
    std::function<void()> handler;
};
// A modal box with a title, a message and one button per action ("OK" alone when none); a tap
// dismisses it, then runs the action. Null when another modal is up.
std::shared_ptr<platform::UIViewController> showAlert(platform::UIViewController& from, const std::string& title,
                                                      const std::string& message, std::vector<AlertAction> actions = {});

// Runs the block on the main queue (after `seconds`) only if the owner still exists then.
template <class Owner>
void postToMain(const std::weak_ptr<Owner>& owner, std::function<void(Owner&)> block);
void postToMain(std::weak_ptr<void> owner, std::function<void()> block);
void postToMainAfter(double seconds, std::weak_ptr<void> owner, std::function<void()> block);

template <class Owner>
void postToMain(const std::weak_ptr<Owner>& owner, std::function<void(Owner&)> block) {
    postToMain(std::weak_ptr<void>(owner), [owner, block = std::move(block)] {
        if (auto o = owner.lock()) block(*o);
    });
}

// Main-thread timers by purpose: starting a purpose again replaces its timer.
class PurposeTimers {
public:
    PurposeTimers();
    ~PurposeTimers();
    void start(const std::string& purpose, double interval, bool repeats, std::function<void()> action);
    void stop(const std::string& purpose);
    void stopAll();
    // Runs the action at once (a non-repeating timer then ends).
    bool fireNow(const std::string& purpose);
    bool isRunning(const std::string& purpose) const;
    size_t runningCount() const;

private:
    struct Entry {
        std::unique_ptr<QTimer> timer;
        std::function<void()> action;
        bool repeats = false;
    };
    std::map<std::string, Entry> timers_;
};

// Observations of the thread-safe notification centre, dropped together.
class NotificationBag {
public:
    explicit NotificationBag(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter())
        : center_(center) {}
    void observe(const std::string& name, platform::NotificationCenter::Observer observer);
    void removeAll() { observations_.clear(); }
    size_t count() const { return observations_.size(); }

private:
    platform::NotificationCenter& center_;
    std::vector<platform::NotificationObservation> observations_;
};

}  // namespace tessaly
