/*
 * Builds the support mail, leads the user through sending it, and tells whether a network is up.
 * sendSupportEmail shows a question; its "Yes" action either passes the result of supportMail to
 * the presenter's composer or shows the address to write to. DesktopMail::open goes another way:
 * mailtoURL checks the recipients and flattens the composition into one URL, which is given to
 * xdg-open. The network check asks a replaceable source, shared by the process and guarded by
 * sourceMutex.
 */
#include "support/Mail.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/foundation/Dispatch.h"

extern char** environ;

namespace support {

MailComposition MailSender::supportMail(const std::string& appName, const std::string& recipient,
                                        const std::string& attachmentContent) {
    MailComposition mail;
    mail.recipients = {recipient};
    mail.subject = appName + " Support and Feedback";
    mail.body = "<p>" + appName + " Support and Feedback</p>";
    mail.bodyIsHTML = true;
    mail.attachment = MailAttachment{attachmentContent, "text/plain", "debug-info.txt"};
    return mail;
}

// The alert's action outlives this call, so it captures the texts by value and the presenter
// weakly: a screen closed in the meantime is not kept alive, and the action then does nothing. A
// null presenter shows nothing.
void MailSender::sendSupportEmail(std::shared_ptr<MailPresenter> presenter, const std::string& appName,
                                  const std::string& recipient, const std::string& attachmentContent) {
    if (!presenter) return;
    std::weak_ptr<MailPresenter> weak = presenter;
    Alert alert{"Support & Feedback", "Do you want to send an email?", {}};
    alert.actions.push_back({"No", AlertAction::Style::cancel, {}});
    alert.actions.push_back({"Yes", AlertAction::Style::defaultStyle, [weak, appName, recipient, attachmentContent] {
                                 auto p = weak.lock();
                                 if (!p) return;
                                 // Asked when the user chooses "Yes", not when the question is
                                 // built, so the answer reflects the state at that moment.
                                 if (p->canSendMail()) {
                                     MailComposition mail = supportMail(appName, recipient, attachmentContent);
                                     // The weak pointer is captured again, not the locked one, so
                                     // a waiting queue entry does not extend the presenter's life.
                                     platform::DispatchQueue::main().async([weak, mail] {
                                         if (auto q = weak.lock()) q->presentComposer(mail);
                                     });
                                 } else {
                                     Alert unavailable{"Mail Unavailable",
                                                       "It wasn't possible to open Mail. You can manually send an email to: \n" +
                                                           recipient,
                                                       {{"OK", AlertAction::Style::defaultStyle, {}}}};
                                     platform::DispatchQueue::main().async([weak, unavailable] {
                                         if (auto q = weak.lock()) q->present(unavailable);
                                     });
                                 }
                             }});
    platform::DispatchQueue::main().async([weak, alert] {
        if (auto p = weak.lock()) p->present(alert);
    });
}

bool isPlainMailAddress(const std::string& address) {
    size_t at = address.find('@');
    // Refuses a missing or second '@' and an empty side. Passing this also guarantees that
    // address[0], domain.front() and domain.back() below exist.
    if (at == std::string::npos || at == 0 || at + 1 >= address.size() || address.find('@', at + 1) != std::string::npos)
        return false;
    if (address.size() > 254 || address[0] == '-' || address[0] == '.') return false;
    // The comma is absent on purpose of the format: mailtoURL joins recipients with commas and
    // relies on none occurring inside an address.
    static const std::string localExtra = ".!#$%&'*+/=?^_`{|}~-";
    for (size_t i = 0; i < at; ++i) {
        unsigned char c = address[i];
        if (!std::isalnum(c) && localExtra.find(char(c)) == std::string::npos) return false;
    }
    std::string domain = address.substr(at + 1);
    if (domain.front() == '.' || domain.front() == '-' || domain.back() == '.' || domain.find("..") != std::string::npos)
        return false;
    for (unsigned char c : domain)
        if (!std::isalnum(c) && c != '.' && c != '-') return false;
    return true;
}

namespace {

// Keeps letters, digits and "-._~" and writes other bytes as two hex digits, so "a b&c" becomes
// "a%20b%26c". Multi-byte characters are encoded byte by byte.
std::string percentEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

// Drops everything from '<' to the next '>', so "<p>Hello</p>" becomes "Hello".
std::string plainText(const std::string& html) {
    std::string out;
    bool inTag = false;
    for (char c : html) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) out += c;
    }
    return out;
}

std::mutex sourceMutex;
// Callers hold sourceMutex while they use the returned reference. The system source is created on
// first use.
std::shared_ptr<NetworkStateSource>& installedSource() {
    static std::shared_ptr<NetworkStateSource> source = std::make_shared<SystemNetworkState>();
    return source;
}

}  // namespace

// One recipient that is not plain makes the whole result empty, as does an empty recipient list.
std::optional<std::string> mailtoURL(const MailComposition& mail) {
    std::string to;
    for (const auto& r : mail.recipients) {
        if (!isPlainMailAddress(r)) return std::nullopt;
        to += (to.empty() ? "" : ",") + r;
    }
    if (to.empty()) return std::nullopt;
    std::string body = mail.bodyIsHTML ? plainText(mail.body) : mail.body;
    if (mail.attachment && !mail.attachment->data.empty())
        body += "\n\n-- " + mail.attachment->fileName + " --\n" + mail.attachment->data;
    // The local part may hold characters that mean something in a URL.
    std::string encodedTo;
    // The separators ',' and '@' stay readable; a '+' in the local part becomes "%2B".
    for (char c : to) encodedTo += (c == ',' || c == '@') ? std::string(1, c) : percentEncoded(std::string(1, c));
    return "mailto:" + encodedTo + "?subject=" + percentEncoded(mail.subject) + "&body=" + percentEncoded(body);
}

bool DesktopMail::available() {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The "<=" with start = end + 1 ends the walk after the last entry: for "/usr/bin:/bin", 13
    // characters long, start goes 0, 9, 14. Empty entries are skipped.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/xdg-open").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool DesktopMail::open(const MailComposition& mail) {
    auto url = mailtoURL(mail);
    if (!url) return false;
    // No shell: the address is one argument and nothing in it is a command.
    std::string program = "xdg-open";
    // posix_spawnp needs a list ended by a null pointer. True from this method means that xdg-open
    // was started, not that a mail window appeared.
    char* argv[] = {program.data(), url->data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // Collects the child's exit status so that it does not remain as a zombie, without making the
    // caller wait for the mail program.
    std::thread([pid] {
        int status;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

std::optional<ReachabilityFlags> SystemNetworkState::flags() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    ReachabilityFlags flags;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before sa_family is
        // read. One IPv4 or IPv6 address on a running interface is enough; connectionRequired
        // stays false.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING)) continue;
        if (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6) flags.reachable = true;
    }
    freeifaddrs(list);
    return flags;
}

bool Reachability::isConnectedToNetwork(NetworkStateSource& source) {
    auto flags = source.flags();
    return flags && flags->reachable && !flags->connectionRequired;
}

bool Reachability::isConnectedToNetwork() {
    std::shared_ptr<NetworkStateSource> source;
    {
        std::lock_guard lock(sourceMutex);
        // The copy keeps the source alive after the lock is released, so flags() runs unlocked
        // even if setSource replaces it meanwhile. With a null source the answer is false.
        source = installedSource();
    }
    return source && isConnectedToNetwork(*source);
}

void Reachability::setSource(std::shared_ptr<NetworkStateSource> source) {
    std::lock_guard lock(sourceMutex);
    installedSource() = std::move(source);
}

}  // namespace support
