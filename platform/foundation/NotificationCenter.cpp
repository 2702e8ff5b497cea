/*
 * Observers live in a list of shared entries guarded by one mutex. Posting copies the matching
 * entries under the lock and calls them after releasing it, so a callback can re-enter the centre
 * without deadlock. Shared ownership keeps a removed entry alive for such a copy, and its flag
 * stops calls that have not begun.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->observer = std::move(observer);
    std::lock_guard lock(mutex_);
    entry->token = next_++;
    entries_.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->token == token; });
    if (it == entries_.end()) return;
    (*it)->removed.store(true);
    entries_.erase(it);
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->name.empty() || e->name == notification.name) targets.push_back(e);
    }
    // An observer added during this post is missing from the copy and hears only later ones.
    for (const auto& e : targets)
        if (!e->removed.load()) e->observer(notification);
}

void NotificationCenter::post(std::string name, std::any object, NotificationUserInfo userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

}  // namespace platform
