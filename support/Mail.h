#pragma once
// The support mail (confirm, then compose or say where to write) and the network check.
// What is shown and what each choice does lives here; a screen of the UI layer presents it.
// On the desktop the composer is the user's mail program, reached through a mailto: address.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/AppInfo.h"

namespace support {

struct MailAttachment {
    std::string data;
    std::string mimeType;
    std::string fileName;
};

struct MailComposition {
    std::vector<std::string> recipients;
    std::string subject;
    std::string body;
    bool bodyIsHTML = false;
    std::optional<MailAttachment> attachment;
};

// A screen that shows alerts and the mail composer; the composer's result goes to it.
class MailPresenter : public AlertPresenter {
public:
    virtual bool canSendMail() = 0;
    virtual void presentComposer(const MailComposition& mail) = 0;
};

struct MailSender {
    // Everything is shown from the main queue.
    static void sendSupportEmail(std::shared_ptr<MailPresenter> presentingController, const std::string& appName,
                                 const std::string& recipient, const std::string& attachmentContent);
    // The composition the "Yes" choice opens.
    static MailComposition supportMail(const std::string& appName, const std::string& recipient,
                                       const std::string& attachmentContent);
};

// A plain address (local@domain) that is safe to hand to another program.
bool isPlainMailAddress(const std::string& address);
// "mailto:" address with the subject and a plain-text body (the attachment's text appended).
std::optional<std::string> mailtoURL(const MailComposition& mail);

// Opens compositions in the desktop's mail program (xdg-open with a mailto: address).
class DesktopMail {
public:
    static bool available();
    // False when the address is not plain or the program could not start.
    static bool open(const MailComposition& mail);
};

struct ReachabilityFlags {
    bool reachable = false;
    bool connectionRequired = false;
};

class NetworkStateSource {
public:
    virtual ~NetworkStateSource() = default;
    // Nothing when the state cannot be read.
    virtual std::optional<ReachabilityFlags> flags() = 0;
};

// Reachable while some interface other than loopback is up, running and has an address.
class SystemNetworkState : public NetworkStateSource {
public:
    std::optional<ReachabilityFlags> flags() override;
};

class Reachability {
public:
    static bool isConnectedToNetwork();
    static bool isConnectedToNetwork(NetworkStateSource& source);
    // Tests install their own source (nothing restores the system's).
    static void setSource(std::shared_ptr<NetworkStateSource> source);
};

}  // namespace support
