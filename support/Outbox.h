#pragma once
// A queue of request bodies that are still to be sent, kept in a file until each is delivered and
// worked off by a thread of its own: whoever adds a body never waits for the network. A failed
// send is retried after a pause that doubles up to a limit; bodies the receiver refuses for good
// are dropped. The file survives a restart; a damaged line costs only itself. The queue holds at
// most `capacity` bodies: when full, the oldest gives way.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Http.h"

namespace support {

class Outbox {
public:
    enum class Outcome { delivered, retry, drop };
    // Called on the outbox's thread; `cancel` turns true when the outbox is going away.
    using Sender = std::function<Outcome(const std::string& body, const std::atomic<bool>& cancel)>;
    struct Options {
        size_t capacity = 1000;
        double firstRetrySeconds = 1;
        double maximumRetrySeconds = 300;
    };
    static constexpr size_t maximumFileBytes = size_t(16) << 20;

    Outbox(std::string file, Sender sender, Options options);
    Outbox(std::string file, Sender sender) : Outbox(std::move(file), std::move(sender), Options{}) {}
    // Stops the thread (an unfinished send is cancelled); what is unsent stays in the file.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void enqueue(std::string body);
    size_t pending() const;
    // Tests: waits until everything was delivered or dropped and the file says so.
    bool waitUntilEmpty(double timeoutSeconds) const;

    // The bodies a queue file holds (damaged lines skipped).
    static std::vector<std::string> parse(const std::string& text);
    static std::string serialise(const std::vector<std::string>& bodies);

private:
    struct Item {
        uint64_t id;
        std::string body;
    };
    void run();
    void persist();

    std::string file_;
    Sender sender_;
    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::deque<Item> items_;
    uint64_t nextId_ = 1;
    uint64_t changes_ = 0;     // bumped by every change of items_
    uint64_t persisted_ = 0;   // changes_ as last written
    bool sending_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Posts a JSON body to `url` and says what the outbox does with it: delivered on a 2xx answer;
// retried when no answer came, on 5xx, 408 or 429; dropped on any other answer (a redirect too: it
// is not followed). The answer is kept in `response` when given.
Outbox::Outcome postJSONForOutbox(const std::string& url, const std::string& body, double timeoutSeconds,
                                  const std::atomic<bool>& cancel, HttpResponse* response = nullptr);

}  // namespace support
