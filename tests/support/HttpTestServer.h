/*
 * An accept thread takes connections and starts a thread for each, which reads the request,
 * records it, asks the handler for a reply and acts on the reply's kind. Test threads watch
 * progress through accessors that lock the same mutex as the connection threads and hand back
 * copies. The waiting loops poll the stop flag, so the destructor need not sit out the long read
 * limits.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the support tests: each connection gets its own
// thread, one request and an answer the test chooses (a status, a hang until the client gives
// up, a drop in the middle of the answer, or bytes that are no HTTP at all), then is closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpRequestRecord {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Only respond uses status, body and headers; the other kinds are finished in the switch in
// serve() before those fields are read.
struct HttpReply {
    enum class Kind { respond, hang, drop, garbage };
    Kind kind = Kind::respond;
    int status = 200;
    std::string body;
    // Written after the fixed Content-Length and Connection lines, so a name repeated here goes
    // out twice.
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpReply answer(int code, std::string body = {}) { return HttpReply{Kind::respond, code, std::move(body), {}}; }
    static HttpReply hang() { return HttpReply{Kind::hang, 0, {}, {}}; }
    static HttpReply drop() { return HttpReply{Kind::drop, 0, {}, {}}; }
    static HttpReply garbage() { return HttpReply{Kind::garbage, 0, {}, {}}; }
};

class HttpTestServer {
public:
    // index counts the requests read so far, from 0.
    using Handler = std::function<HttpReply(const HttpRequestRecord&, size_t index)>;

    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns and waits in the backlog until it is accepted.
    explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname reads back below; servers
        // running side by side therefore don't collide.
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    // The order matters: once the accept thread is joined, no thread can be added to the list, and
    // the listener is closed only after its last poll.
    ~HttpTestServer() {
        stop_ = true;
        acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock but joined without it, because a connection thread may
            // still need the mutex to finish and would otherwise wait for ever.
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        ::close(listener_);
    }

    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Counts accepted sockets, including those that never send a full request.
    size_t connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    // A request is listed before its handler runs, so it can appear here while its answer is still
    // to come.
    std::vector<HttpRequestRecord> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Requests that were given a whole answer with a 2xx status.
    std::vector<HttpRequestRecord> accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    bool hanging() const {
        std::lock_guard lock(mutex_);
        return hanging_ > 0;
    }
    // Runs done() on the calling thread without holding the mutex, which is not recursive, so
    // done() may use the accessors above. The condition is tested before the deadline, so one that
    // already holds succeeds even with 0 seconds.
    bool waitFor(const std::function<bool()>& done, double seconds = 60) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool waitForRequests(size_t n, double seconds = 60) const {
        return waitFor([&] { return requests().size() >= n; }, seconds);
    }
    bool waitForAccepted(size_t n, double seconds = 60) const {
        return waitFor([&] { return accepted().size() >= n; }, seconds);
    }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms limit brings the loop back to the stop flag when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // Finished threads stay in the list until the destructor joins them.
            std::lock_guard lock(mutex_);
            ++connections_;
            threads_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Waits up to `ms` for the socket to become readable; false on stop or time-out.
    bool readable(int fd, int ms) {
        // Polls in slices of 50 ms so that a stop is noticed long before a limit such as 60000 ms
        // runs out.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // A hang-up or socket error also counts as readable; the recv that follows then
            // returns 0 or less.
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void sendAll(int fd, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE and by default end the test process.
            ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            // send may take only part of the data, so the next round starts after what was taken.
            sent += size_t(n);
        }
    }

    // Returns without recording anything if the client leaves, the wait runs out or the server
    // stops before the request is complete. The calling thread closes fd on every return.
    void serve(int fd) {
        std::string data;
        char buffer[4096];
        size_t headerEnd;
        // Searches all the data again after each read, since the blank line may be split between
        // two reads.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            if (!readable(fd, 60000)) return;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, size_t(n));
        }
        HttpRequestRecord request;
        std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // For "POST /hook HTTP/1.1" the spaces are at 4 and 10, so the path is the 5 characters
        // from position 5.
        size_t s1 = first.find(' '), s2 = first.find(' ', s1 + 1);
        request.method = first.substr(0, s1);
        request.path = first.substr(s1 + 1, s2 - s1 - 1);
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            // The last header has no line break of its own, because head was cut just before the
            // blank line.
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                // The cast matters because tolower is undefined for negative char values.
                for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
                size_t v = line.find_first_not_of(' ', colon + 1);
                // A repeated header keeps its last value, and one with nothing but spaces is
                // stored as empty.
                request.headers[name] = v == std::string::npos ? "" : line.substr(v);
            }
            pos = end + 2;
        }
        size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            length = size_t(std::stoul(it->second));
        // The last read may have brought the start of the body along with the headers.
        request.body = data.substr(headerEnd + 4);
        while (request.body.size() < length) {
            if (!readable(fd, 60000)) return;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.body.append(buffer, size_t(n));
        }
        size_t index;
        {
            std::lock_guard lock(mutex_);
            // Index and entry are made under one lock, so parallel connections get different
            // indexes and each index is the request's position in requests().
            index = requests_.size();
            requests_.push_back(request);
        }
        // Called without the lock, and possibly from several connection threads at once, so state
        // shared with a handler needs its own protection.
        HttpReply reply = handler_(request, index);
        switch (reply.kind) {
            case HttpReply::Kind::hang: {
                {
                    std::lock_guard lock(mutex_);
                    ++hanging_;
                }
                // Held until the client gives up (or the server stops).
                while (readable(fd, 120000)) {
                    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                }
                std::lock_guard lock(mutex_);
                --hanging_;
                return;
            }
            case HttpReply::Kind::drop:
                // Promises 1000 bytes and sends 9, so the client sees a good status and then a
                // body cut short.
                sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n{\"ok\": tr");
                return;
            case HttpReply::Kind::garbage: sendAll(fd, "HELLO THERE\r\n\r\n"); return;
            case HttpReply::Kind::respond: break;
        }
        std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nContent-Length: " +
                             std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
        for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
        answer += "\r\n" + reply.body;
        // Counted before the client can see the answer, so a test that waited for the client finds it.
        if (reply.status >= 200 && reply.status < 300) {
            std::lock_guard lock(mutex_);
            accepted_.push_back(request);
        }
        sendAll(fd, answer);
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the accept and connection threads read it without the mutex.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    // Guards the members below it; those above, apart from the atomic flag, are set in the
    // constructor and not changed by the threads. It is mutable so that const accessors can lock
    // it.
    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    size_t connections_ = 0;
    size_t hanging_ = 0;
    std::vector<HttpRequestRecord> requests_;
    std::vector<HttpRequestRecord> accepted_;
};

}  // namespace testsupport
