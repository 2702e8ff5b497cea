#pragma once
// The notification centre: named notifications posted synchronously, on the posting thread, to
// every observer of that name in the order they were added. Observers that must run on the main
// queue move there themselves.
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using NotificationUserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    std::any object;
    NotificationUserInfo userInfo;

    // The user-info value under `key` when it holds a T; null otherwise.
    template <typename T>
    const T* value(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = uint64_t;  // 0 is never a valid token

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name observes every notification.
    Token addObserver(std::string name, Observer observer);
    // Unknown tokens are ignored. An observer removed while a post is running is not called
    // again once this returns (a call already under way on another thread may still finish).
    void removeObserver(Token token);

    // Observers may post, add and remove observers from inside their block.
    void post(const Notification& notification);
    void post(std::string name, std::any object = {}, NotificationUserInfo userInfo = {});

private:
    struct Entry {
        Token token;
        std::string name;
        Observer observer;
        std::atomic<bool> removed{false};
    };
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Token next_ = 1;
};

// Keeps one observation for its lifetime.
class NotificationObservation {
public:
    NotificationObservation() = default;
    NotificationObservation(NotificationCenter& center, std::string name, NotificationCenter::Observer observer)
        : center_(&center), token_(center.addObserver(std::move(name), std::move(observer))) {}
    ~NotificationObservation() { reset(); }
    NotificationObservation(NotificationObservation&& other) noexcept { *this = std::move(other); }
    NotificationObservation& operator=(NotificationObservation&& other) noexcept {
        if (this != &other) {
            reset();
            center_ = other.center_;
            token_ = other.token_;
            other.center_ = nullptr;
            other.token_ = 0;
        }
        return *this;
    }
    void reset() {
        if (center_ && token_) center_->removeObserver(token_);
        center_ = nullptr;
        token_ = 0;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace platform
