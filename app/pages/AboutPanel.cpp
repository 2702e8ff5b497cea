/*
 * Builds the About page and carries out its buttons. Addresses come from a small JSON settings
 * text laid over built-in defaults; a tapped link passes the standalone check, then a check of its
 * scheme and host, and then reaches the replaceable openURL hook. Support mail takes another way:
 * a presenter turns the mail code's questions into page alerts and hands the finished mailto:
 * address to the same hook. Geometry is worked out afresh in the root view's layout hook, and the
 * title's animation runs between the appear and disappear calls.
 */
#include "app/pages/AboutPanel.h"

#include <QDesktopServices>
#include <QFontDatabase>

#include "app/pages/LayoutView.h"
#include "app/pages/Shell.h"
#include "support/Folders.h"
#include "support/Mail.h"
#include "support/StateStore.h"
#include "support/ui/ViewStyling.h"

namespace tessaly {

namespace {

void readText(const nlohmann::json& o, const char* key, std::string& into) {
    auto it = o.find(key);
    if (it != o.end() && it->is_string()) into = it->get<std::string>();
}

// Falls back to the system's fixed-width font at the same size when the named font can't be had.
QFont titleFont(double size) {
    if (auto f = platform::fontNamed("VCR OSD Mono", size)) return *f;
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    platform::setFontSize(f, size);
    return f;
}

// The support mail's questions as the page's alerts, its composition as a mailto: address.
class PageMailPresenter final : public support::MailPresenter {
public:
    explicit PageMailPresenter(AboutViewController& page) : page_(page) {}
    void present(const support::Alert& alert) override {
        std::vector<AlertAction> actions;
        for (const auto& a : alert.actions) actions.push_back({a.title, a.handler});
        showAlert(page_, alert.title, alert.message, std::move(actions));
    }
    // Judged by the form of the configured address alone; whether a mail program exists is not
    // asked.
    bool canSendMail() override { return support::isPlainMailAddress(page_.settings.supportMailAddress); }
    void presentComposer(const support::MailComposition& mail) override {
        const auto address = support::mailtoURL(mail);
        // Goes straight to the hook, because openURLString() refuses all schemes but http and
        // https and so would drop a mailto: address. Without an address nothing opens.
        if (address && page_.openURL) page_.openURL(QUrl(QString::fromStdString(*address), QUrl::StrictMode));
    }

private:
    // A plain reference, so the page has to outlive the presenter.
    AboutViewController& page_;
};

}  // namespace

AboutSettings AboutSettings::fromText(const std::string& text) {
    AboutSettings s;
    const auto o = support::StateStore::parse(text);
    if (!o.is_object()) return s;
    readText(o, "websiteURL", s.websiteURL);
    readText(o, "moreAppsURL", s.moreAppsURL);
    readText(o, "tutorialURL", s.tutorialURL);
    readText(o, "frameworkCodeURL", s.frameworkCodeURL);
    readText(o, "policyURL", s.policyURL);
    readText(o, "termsURL", s.termsURL);
    readText(o, "supportMailAddress", s.supportMailAddress);
    readText(o, "appName", s.appName);
    return s;
}

std::string AboutSettings::defaultFile() { return support::Folders::config() + "/about.json"; }

AboutSettings AboutSettings::load(const std::string& file) {
    // Files are read up to a limit of 64 KiB; no text means a default-constructed record.
    const auto text = support::readSmallFile(file, 64 * 1024);
    return text ? fromText(*text) : AboutSettings{};
}

AboutViewController::AboutViewController()
    : openURL([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

void AboutViewController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, 1024, 560));
    root->setBackgroundColor(QColor(40, 40, 40));
    glitch_ = new GlitchLabel;
    glitch_->setText("OXAL SYNTH");
    glitch_->setFont(titleFont(72), 72);
    glitch_->setTextColor(QColor(238, 238, 238));
    glitch_->textAlignment = Qt::AlignCenter;
    glitch_->scaleToWidth = false;
    glitch_->fontScale = 0.7;
    root->addSubview(glitch_);
    auto* panel = new platform::UIView;
    panel->setBackgroundColor(QColor(62, 62, 67));
    panel->layer()->cornerRadius = 6;
    root->addSubview(panel);
    // The order here is the order on the page and in links_. The website button has to stay first,
    // since website_ is taken from the front of the list.
    const std::pair<const char*, void (AboutViewController::*)()> buttons[] = {
        {"Visit Website", &AboutViewController::viewAppWebsiteTapped},
        {"More Apps", &AboutViewController::moreAppsTapped},
        {"Watch Video", &AboutViewController::watchVideoTapped},
        {"Tutorial", &AboutViewController::watchTutorialTapped},
        {"Framework Code", &AboutViewController::tessalyCodeTapped},
        {"Contact Us", &AboutViewController::contactUsTapped},
    };
    for (const auto& [title, action] : buttons) {
        auto* b = new faro::RoundedUIButton;
        b->title = title;
        b->titleColor = QColor(238, 238, 238);
        b->setBackgroundColor(QColor(48, 48, 48));
        b->layer()->borderWidth = 1.5;
        b->layer()->borderColor = QColor(63, 118, 137);
        // The init-capture copies the member pointer out of the structured binding, so the handler
        // doesn't depend on the loop or the local table.
        b->addTarget(platform::UIControlEvent::touchUpInside, [this, action = action] { (this->*action)(); });
        panel->addSubview(b);
        links_.push_back(b);
    }
    website_ = links_.front();
    auto smallLink = [&](void (AboutViewController::*action)()) {
        auto* b = new platform::UIButton;
        b->titleColor = QColor(205, 205, 205);
        b->titleFont = platform::systemFont(12);
        b->addTarget(platform::UIControlEvent::touchUpInside, [this, action] { (this->*action)(); });
        root->addSubview(b);
        return b;
    };
    policy_ = smallLink(&AboutViewController::policyAction);
    terms_ = smallLink(&AboutViewController::termsAction);
    root->onLayout = [this, panel](LayoutView& page) {
        // The title over a panel of buttons in two columns, the small links underneath. A short
        // page (the application's above its keyboard) takes three columns and a smaller title.
        const double w = page.bounds().width(), h = page.bounds().height();
        const double bw = 240, gap = 16, linksH = 16 + 28;
        auto blockHeight = [&](size_t columns, double bh) {
            // Rounds up to whole rows. Six buttons in two columns at height 44 give 3 * 60 + 16 =
            // 196; in three columns at height 36 they give 2 * 52 + 16 = 120.
            const size_t rows = (links_.size() + columns - 1) / columns;
            return double(rows) * (bh + gap) + gap;
        };
        // Tests whether the two-column form fits with its full title. At height 560 the sum is
        // 156.8 + 40 + 196 + 44 + 32 = 468.8, so it does; pages lower than about 434 take the
        // compact sizes.
        const bool roomy = std::min(160.0, h * 0.28) + 40 + blockHeight(2, 44) + linksH + 32 <= h;
        // Three columns need a width of 3 * 240 + 4 * 16 + 32 = 816. A short but narrower page
        // stays at two columns and still gets the smaller buttons and gaps.
        const size_t columns = roomy || w < 3 * bw + 4 * gap + 32 ? 2 : 3;
        const double bh = roomy ? 44 : 36;
        const double ph = blockHeight(columns, bh), pw = double(columns) * bw + double(columns + 1) * gap;
        const double titleGap = roomy ? 40 : 12;
        // On a short page the title takes what the rest leaves, within 32 to 160. At 1024 by 300
        // that is 300 - (120 + 12 + 44 + 24) = 100, and the centred block starts at y = 12.
        const double titleH = roomy ? std::min(160.0, h * 0.28) : std::clamp(h - (ph + titleGap + linksH + 24), 32.0, 160.0);
        const double size = std::min(72.0, titleH * 0.75);
        glitch_->setFont(titleFont(size), size);
        // The whole block sits in the middle of the page.
        const double top = std::max(roomy ? 16.0 : 8.0, (h - (titleH + titleGap + ph + linksH)) / 2);
        glitch_->setFrame(QRectF(16, top, w - 32, titleH));
        const double py = top + titleH + titleGap;
        panel->setFrame(QRectF((w - pw) / 2, py, pw, ph));
        for (size_t i = 0; i < links_.size(); ++i)
            links_[i]->setFrame(QRectF(gap + double(i % columns) * (bw + gap), gap + double(i / columns) * (bh + gap), bw, bh));
        const double ly = py + ph + 8;
        policy_->setFrame(QRectF(w / 2 - 8 - 160, ly, 160, 28));
        terms_->setFrame(QRectF(w / 2 + 8, ly, 160, 28));
    };
    setView(root);
}

void AboutViewController::viewDidLoad() {
    platform::UIViewController::viewDidLoad();
    policy_->title = "Privacy policy";
    support::underlineText(*policy_);
    terms_->title = "Terms & Conditions";
    support::underlineText(*terms_);
}

void AboutViewController::viewWillAppear(bool) {
    // Asking for the view makes sure loadView() has run, so glitch_ is set before it is used.
    view();
    glitch_->startAnimating();
}

void AboutViewController::viewWillDisappear(bool) {
    // The page may be told to disappear before its view was ever loaded; glitch_ is null then.
    if (glitch_) glitch_->stopAnimating();
}

bool AboutViewController::isStandalone() const {
    auto m = model.lock();
    // A page without a model, or whose model is gone, counts as standalone, so its links open.
    return !m || m->isStandalone();
}

bool AboutViewController::openURLString(const std::string& text) {
    // Strict parsing makes malformed text invalid instead of repairing it. The host test also
    // turns away text such as "https:page", which has a permitted scheme but names no server.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // Only web pages: a setting must not make the desktop run some other handler.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty()) return false;
    return openURL && openURL(url);
}

void AboutViewController::link(const std::string& address) {
    if (!isStandalone()) {
        showAlert(*this, kExtensionAlertTitle, kExtensionAlertMessage, {{"Ok", {}}});
        return;
    }
    openURLString(address);
}

void AboutViewController::viewAppWebsiteTapped() { link(settings.websiteURL); }
void AboutViewController::moreAppsTapped() { link(settings.moreAppsURL); }
void AboutViewController::watchVideoTapped() { link(settings.tutorialURL); }
// Shares the video button's action, so both open tutorialURL.
void AboutViewController::watchTutorialTapped() { watchVideoTapped(); }
void AboutViewController::tessalyCodeTapped() { link(settings.frameworkCodeURL); }

void AboutViewController::policyAction() {
    if (isStandalone()) openURLString(settings.policyURL);
}

void AboutViewController::termsAction() {
    if (isStandalone()) openURLString(settings.termsURL);
}

void AboutViewController::contactUsTapped() {
    auto m = model.lock();
    // Without a model the id is empty and the mail still goes ahead. There is no standalone check
    // here, so this button also works in the plug-in.
    const std::string id = m ? m->installationID() : std::string();
    auto presenter = std::make_shared<PageMailPresenter>(*this);
    // Held as shared_ptr<void> because the presenter's type is local to this file; the right
    // destructor still runs. Another tap replaces the previous presenter.
    mail_ = presenter;  // the page keeps it while the questions are up
    support::MailSender::sendSupportEmail(presenter, settings.appName, settings.supportMailAddress, "ID: " + id);
}

}  // namespace tessaly
