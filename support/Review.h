#pragma once
// The review prompt: placements count, every n-th count presents the review popup, the other
// counts run the rating check, a no-thanks answer silences the popup for a number of days.
// Also the popup's view model, the no-thanks layout and the message box's timing. The UI
// layer draws the popup and the box behind the small interfaces below.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/Analytics.h"
#include "support/Colour.h"
#include "support/StateStore.h"

#include <nlohmann/json.hpp>

namespace support {

enum class NoThanksPosition { top, bottom };
std::string rawValue(NoThanksPosition position);
std::optional<NoThanksPosition> noThanksPositionFromRawValue(const std::string& text);
// "bottom" gives bottom, any other text top.
NoThanksPosition noThanksPosition(const std::string& text);

// m = -1: always; m = 0: only a count of 0; otherwise no remainder (a negative m as its magnitude).
bool isMultiple(int64_t count, int64_t multiple);

struct ReviewConfiguration {
    int64_t leaveReviewMultiple = 1;
    int64_t ratingMultiple = 1;
    int64_t resetAfterDays = -1;
    std::vector<std::string> activePlacements;
    bool showTestAlert = false;
    std::optional<std::string> topImage;  // an image name of the UI layer
    std::string appName;
    std::optional<std::string> titleFont, descriptionFont, leaveReviewButtonFont, noThanksButtonFont;
    std::optional<Colour> containerBackground, titleColor, descriptionColor, leaveReviewBackgroundColor,
        leaveReviewTextColor, noThanksColor;
    double containerRadius = 0;
    double leaveReviewButtonRadius = 0;
    std::optional<Colour> backgroundColor;
    std::optional<double> topImageHeight;
    std::optional<NoThanksPosition> noThanksPosition;
    std::optional<bool> fullScreen;
    std::optional<std::string> appId;
};

// What the application passes when its remote configuration gives nothing.
ReviewConfiguration applicationReviewConfiguration(const std::optional<std::string>& appId);
// The same with the values the remote configuration gives: "leaveReviewMultiple",
// "ratingMultiple", "resetAfterDays" (integers), "activePlacements" (texts), "showTestAlert"
// (only an explicit true), "noThanksPosition" ("bottom", anything else top), "fullScreen".
ReviewConfiguration applicationReviewConfiguration(const std::optional<std::string>& appId, const nlohmann::json& remote);

struct ReviewPopupRequest {
    std::string trigger;
    bool fullScreen = false;
    std::string layoutName;  // "FSReviewPopupViewController" or "ReviewPopupViewController"
};

// The screen a placement was reached from.
class ReviewPresenter {
public:
    virtual ~ReviewPresenter() = default;
    virtual void presentReviewPopup(const ReviewPopupRequest& request) = 0;
};

// The platform's rating prompt (none on this desktop unless installed).
class RatingRequester {
public:
    virtual ~RatingRequester() = default;
    virtual void requestReview() = 0;
};

class InfoMessagePresenter;

class QlReview : public std::enable_shared_from_this<QlReview> {
public:
    using EventSink = std::function<void(const std::string& name, const std::optional<AnalyticsParameters>&)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static std::shared_ptr<QlReview> shared();
    static void setShared(std::shared_ptr<QlReview> review);

    // Defaults: the standard store (<config>/review.json), events to the analytics module, the system clock.
    QlReview();
    void setStore(std::shared_ptr<StateStore> store);
    void setEventSink(EventSink sink);
    void setClock(Clock clock);
    void setRatingRequester(std::shared_ptr<RatingRequester> requester);
    void setMessagePresenter(std::shared_ptr<InfoMessagePresenter> presenter);

    void initialize(ReviewConfiguration configuration);
    bool didInit() const;
    std::optional<ReviewConfiguration> configuration() const;
    std::shared_ptr<StateStore> store() const;
    void sendEvent(const std::string& name, const std::optional<AnalyticsParameters>& parameters = std::nullopt) const;
    std::chrono::system_clock::time_point now() const;

    // A placement was reached (main thread). The popup comes 0.5 s later on the main queue.
    void show(const std::string& trigger, std::shared_ptr<ReviewPresenter> from);
    void reset();
    // The rating check for a trigger.
    void ratingsShow(const std::string& trigger);

    static constexpr const char* reviewKey = "review_counter";
    static constexpr const char* ratingKey = "rating_counter";

private:
    void requestRating();
    mutable std::mutex mutex_;
    std::optional<ReviewConfiguration> configuration_;
    std::shared_ptr<StateStore> store_;
    EventSink sink_;
    Clock clock_;
    std::shared_ptr<RatingRequester> rating_;
    std::shared_ptr<InfoMessagePresenter> messages_;
};

// The value types the Part names, over the shared prompt.
struct Review {
    std::string key = QlReview::reviewKey;
    void show(const std::string& trigger, std::shared_ptr<ReviewPresenter> from) const {
        QlReview::shared()->show(trigger, std::move(from));
    }
    void reset() const { QlReview::shared()->reset(); }
};

// Which no-thanks button shows and the bottom one's height; nothing leaves the layout's own.
struct NoThanksLayout {
    std::optional<bool> topButtonVisible;
    std::optional<bool> bottomButtonVisible;
    std::optional<double> bottomButtonHeight;
    bool operator==(const NoThanksLayout&) const = default;
};
NoThanksLayout noThanksLayout(const std::optional<NoThanksPosition>& position);

struct ReviewPopupTexts {
    std::string title, description, leaveReview, noThanks;
};
ReviewPopupTexts reviewPopupTexts(const ReviewConfiguration& configuration);

// The write-review page: <store page>/app/id<appId>?action=write-review; nothing when either is missing or invalid.
std::optional<std::string> writeReviewURL(const std::string& storeAppPageURL, const std::optional<std::string>& appId);

// What the popup screen does for the view model.
class ReviewPopupView {
public:
    virtual ~ReviewPopupView() = default;
    virtual void playImpactHaptic() {}
    // Fades the dimming to clear over 0.2 s, then calls done.
    virtual void animateBackgroundClear(std::function<void()> done) = 0;
    virtual void dismiss(std::function<void()> done) = 0;
};

class URLOpener {
public:
    virtual ~URLOpener() = default;
    virtual bool canOpen(const std::string& url) = 0;
    virtual void open(const std::string& url) = 0;
};

class ReviewPopupModel : public std::enable_shared_from_this<ReviewPopupModel> {
public:
    ReviewPopupModel(std::weak_ptr<ReviewPopupView> controller, std::string trigger, std::function<void()> didDismiss,
                     std::shared_ptr<URLOpener> opener, std::shared_ptr<QlReview> review = QlReview::shared());
    const std::string& trigger() const { return trigger_; }
    void viewDidAppear();
    void viewDidDisappear();
    void leaveReview();
    void noThanks();

private:
    void dismiss();
    std::weak_ptr<ReviewPopupView> controller_;
    std::string trigger_;
    std::function<void()> didDismiss_;
    std::shared_ptr<URLOpener> opener_;
    std::shared_ptr<QlReview> review_;
};

// The message box pinned to the window's top: shown with the text, hidden 2.5 s after the last message.
class MessageBoxView {
public:
    virtual ~MessageBoxView() = default;
    virtual bool hasWindow() = 0;
    // Builds the box when it is not there, puts the text in, slides it in (top 48, 0.2 s ease-out).
    virtual void showBox(const std::string& text) = 0;
    // Slides it out (top -50, 0.2 s ease-in) and removes it.
    virtual void hideBox() = 0;
};

class InfoMessagePresenter : public std::enable_shared_from_this<InfoMessagePresenter> {
public:
    explicit InfoMessagePresenter(std::shared_ptr<MessageBoxView> view, double hideAfterSeconds = 2.5);
    // Queued on the main queue.
    void show(const std::string& message);
    void hideBox();

private:
    std::shared_ptr<MessageBoxView> view_;
    double hideAfter_;
    std::mutex mutex_;
    uint64_t generation_ = 0;
};

}  // namespace support
