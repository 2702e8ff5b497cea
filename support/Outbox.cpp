/*
 * Keeps a queue in memory, its file and a worker thread in step. enqueue() alters items_, raises
 * changes_ and wakes run(), which alternates between writing the file through persist() and
 * sending the front body with no lock held. mutex_ guards the queue and its counters; persisted_
 * behind changes_ means the file is out of date. cv_ wakes the worker for new work and
 * waitUntilEmpty() for progress. A body leaves memory before it leaves the file, so a process that
 * ends in between sends it again after a restart.
 */
#include "support/Outbox.h"

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/foundation/AtomicFile.h"
#include "support/Folders.h"

namespace support {

Outbox::Outbox(std::string file, Sender sender, Options options)
    : file_(std::move(file)), sender_(std::move(sender)), options_(options) {
    // A capacity of 0 would make enqueue() discard the body it has just added.
    if (options_.capacity == 0) options_.capacity = 1;
    if (auto text = readSmallFile(file_, maximumFileBytes))
        for (auto& body : parse(*text)) items_.push_back({nextId_++, std::move(body)});
    while (items_.size() > options_.capacity) items_.pop_front();
    persisted_ = changes_;
    // Started last: the loading above touches the queue without the lock, which holds only while
    // no other thread exists.
    thread_ = std::thread([this] { run(); });
}

Outbox::~Outbox() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the worker cannot miss the wake-up between testing its
        // condition and going to sleep. The sender sees the same flag as its cancel argument.
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Outbox::enqueue(std::string body) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back({nextId_++, std::move(body)});
        while (items_.size() > options_.capacity) items_.pop_front();
        ++changes_;
    }
    cv_.notify_all();
}

size_t Outbox::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

bool Outbox::waitUntilEmpty(double timeoutSeconds) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                        [&] { return items_.empty() && !sending_ && persisted_ == changes_; });
}

std::vector<std::string> Outbox::parse(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The final false turns exceptions off: a damaged line yields a discarded value, which
        // is_object() then rejects.
        auto line = nlohmann::json::parse(text.begin() + long(start), text.begin() + long(end), nullptr, false);
        start = end + 1;
        if (line.is_object()) {
            auto body = line.find("body");
            if (body != line.end() && body->is_string()) out.push_back(body->get<std::string>());
        }
    }
    return out;
}

// Each body must take exactly one line, which parse() relies on; dump() writes a newline inside a
// body as \n. Invalid UTF-8 is replaced instead of throwing.
std::string Outbox::serialise(const std::vector<std::string>& bodies) {
    std::string out;
    for (const auto& body : bodies)
        out += nlohmann::json{{"body", body}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return out;
}

void Outbox::persist() {
    std::vector<std::string> bodies;
    uint64_t version;
    {
        std::lock_guard lock(mutex_);
        if (persisted_ == changes_) return;
        // The bodies and their version are taken together, then the file is written unlocked, so
        // enqueue() does not wait for the disk.
        version = changes_;
        for (const auto& item : items_) bodies.push_back(item.body);
    }
    try {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ec);
        if (bodies.empty()) {
            std::filesystem::remove(file_, ec);
        } else {
            std::string text = serialise(bodies);
            platform::writeAtomically(platform::URL(file_), text.data(), text.size());
        }
    } catch (const std::exception&) {
        // The bodies stay in memory; the next change tries again.
    }
    {
        std::lock_guard lock(mutex_);
        // If version is 4 and a body arrives during the write, changes_ is 5 and persisted_
        // becomes 4, so another write follows. It advances after a failed write too; otherwise
        // run() would find its wait condition true at once and spin.
        if (persisted_ < version) persisted_ = version;
    }
    cv_.notify_all();
}

void Outbox::run() {
    double pause = options_.firstRetrySeconds;
    for (;;) {
        persist();
        Item item;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || !items_.empty() || persisted_ != changes_; });
            if (stop_) {
                // What was added just before the end still reaches the file.
                lock.unlock();
                persist();
                return;
            }
            // Woken by a change that left nothing to send: go back and write the file.
            if (items_.empty()) continue;
            item = items_.front();
            sending_ = true;
        }
        Outcome outcome = sender_(item.body, stop_);
        {
            std::unique_lock lock(mutex_);
            sending_ = false;
            if (outcome != Outcome::retry) {
                // Searched by id, since enqueue() may have pushed this item out of a full queue
                // during the send; the front could now be another body.
                for (auto it = items_.begin(); it != items_.end(); ++it)
                    if (it->id == item.id) {
                        items_.erase(it);
                        ++changes_;
                        break;
                    }
                pause = options_.firstRetrySeconds;
            } else {
                // Bodies added meanwhile reach the file at once, not after the pause.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                      std::chrono::duration<double>(pause));
                // The deadline is fixed, so wake-ups for new bodies neither shorten nor extend the
                // pause. The wait returns false once it has passed.
                while (!stop_ && cv_.wait_until(lock, deadline, [&] { return stop_ || persisted_ != changes_; })) {
                    if (stop_) break;
                    lock.unlock();
                    persist();
                    lock.lock();
                }
                // With the default options the pauses run 1, 2, 4 and so on to 256, then 300. A
                // delivered or dropped body resets them.
                pause = std::min(pause * 2, options_.maximumRetrySeconds);
            }
            if (stop_) {
                lock.unlock();
                persist();
                return;
            }
        }
        cv_.notify_all();
    }
}

Outbox::Outcome postJSONForOutbox(const std::string& url, const std::string& body, double timeoutSeconds,
                                  const std::atomic<bool>& cancel, HttpResponse* response) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    request.timeoutSeconds = timeoutSeconds;
    HttpResponse answer = httpSend(request, &cancel);
    const long status = answer.status;
    // Read before the answer is moved into response, which takes the error text along. An invalid
    // URL or an oversized answer also counts as failed and is retried.
    const bool failed = !answer.error.empty();
    if (response) *response = std::move(answer);
    if (failed) return Outbox::Outcome::retry;
    if (status >= 200 && status < 300) return Outbox::Outcome::delivered;
    if (status >= 500 || status == 408 || status == 429) return Outbox::Outcome::retry;
    return Outbox::Outcome::drop;
}

}  // namespace support
