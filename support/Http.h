#pragma once
// Plain HTTP requests through libcurl, made only from the support layer's own worker threads.
// Redirects are never followed and only http and https are spoken.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutSeconds = 60;
};

struct HttpResponse {
    // 0 when no HTTP answer arrived (see error).
    long status = 0;
    std::string body;
    // Empty on a complete answer; otherwise why the transfer failed.
    std::string error;
    bool transferred() const { return error.empty() && status != 0; }
};

// True for an absolute http or https URL with a host and no blanks or control characters.
bool isValidHttpURL(const std::string& url);

// Sends the request and waits for the whole answer, the time-out or `cancel` turning true.
// Answers larger than maxBodyBytes fail.
HttpResponse httpSend(const HttpRequest& request, const std::atomic<bool>* cancel = nullptr,
                      size_t maxBodyBytes = size_t(1) << 20);

// Number of transfers this process has started (tests check that nothing went out).
uint64_t httpTransfersStarted();

}  // namespace support
