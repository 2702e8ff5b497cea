/*
 * Sends a request through a fresh libcurl handle and blocks the calling thread until the transfer
 * ends. httpSend lets isValidHttpURL refuse the address first, then hands a Transfer on its own
 * stack to two callbacks: writeBody collects the answer and progress watches the cancel flag. A
 * callback can merely make libcurl stop, so httpSend works out the reason afterwards from the
 * result code and the Transfer. Calls share just the one-time libcurl start and the transfer
 * counter.
 */
#include "support/Http.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace support {
namespace {

std::atomic<uint64_t> transfers{0};

struct Transfer {
    std::string body;
    size_t maxBytes = 0;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
};

// Taking fewer bytes than offered makes libcurl abort. With a limit of 10 and 8 bytes held, a
// block of 3 is refused whole, while a block of 2 still fits.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->body.size() + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK; libcurl also calls this
// while no data moves, so a stalled transfer can be cancelled.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->cancel && t->cancel->load() ? 1 : 0;
}

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The scheme must be in lower case. The authority ends at the first '/', '?' or '#': "h:80/x"
// gives host "h", ":80/x" gives an empty host and false. A bracketed host keeps its inner colons,
// and a missing ']' makes it empty.
bool isValidHttpURL(const std::string& url) {
    std::string rest;
    if (url.rfind("http://", 0) == 0)
        rest = url.substr(7);
    else if (url.rfind("https://", 0) == 0)
        rest = url.substr(8);
    else
        return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    if (authority.find('@') != std::string::npos) return false;  // no credentials in addresses
    std::string host;
    if (!authority.empty() && authority.front() == '[')
        host = authority.substr(0, authority.find(']') == std::string::npos ? 0 : authority.find(']') + 1);
    else
        host = authority.substr(0, authority.find(':'));
    return !host.empty();
}

HttpResponse httpSend(const HttpRequest& request, const std::atomic<bool>* cancel, size_t maxBodyBytes) {
    HttpResponse response;
    if (!isValidHttpURL(request.url)) {
        response.error = "invalid URL";
        return response;
    }
    initialiseCurl();
    CURL* curl = curl_easy_init();
    if (!curl) {
        response.error = "could not start a transfer";
        return response;
    }
    transfers.fetch_add(1);
    Transfer t;
    t.maxBytes = maxBodyBytes;
    t.cancel = cancel;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // Zero or a negative time-out means 60000 ms; 2.5 seconds become 2500.
    long timeoutMs = request.timeoutSeconds > 0 ? long(request.timeoutSeconds * 1000) : 60000;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which would disturb a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
        // libcurl keeps this pointer without copying, so the request must outlive the transfer.
        // The explicit size below lets a body hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Without this, libcurl never calls progress and the cancel flag has no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(t.body);
        if (response.status == 0) response.error = "no HTTP answer";
    } else if (t.tooLarge) {
        // Tested before the general case, because libcurl itself would merely report a write error
        // here.
        response.error = "answer too large";
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        response.error = "cancelled";
    } else {
        response.error = curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

uint64_t httpTransfersStarted() { return transfers.load(); }

}  // namespace support
