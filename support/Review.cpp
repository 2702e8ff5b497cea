/*
 * Decides, when a placement is reached, between the review popup, the rating check and nothing,
 * and carries out the popup's two answers. QlReview::show reads the configuration and the
 * persisted state, then either hands a request to the presenter or passes the trigger on to
 * ratingsShow. ReviewPopupModel writes the no-thanks flag and date into the same StateStore, and
 * the next show reads them back, which closes the loop. initialize must come before show, or the
 * only result is a did-not-init event. One mutex guards QlReview's members and is released before
 * sinks, presenters or requesters are called, while presenting and rating requests go through the
 * main queue.
 */
#include "support/Review.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/Dispatch.h"
#include "support/Folders.h"
#include "support/Http.h"
#include "support/Settings.h"
#include "support/Text.h"

namespace support {
namespace {

std::mutex sharedReviewMutex;
// The holder is created on the first call, so it can be used during static initialisation
// elsewhere. Callers must hold sharedReviewMutex, because the returned reference is read and
// assigned without further locking.
std::shared_ptr<QlReview>& sharedReview() {
    static std::shared_ptr<QlReview> review;
    return review;
}

}  // namespace

std::string rawValue(NoThanksPosition position) { return position == NoThanksPosition::bottom ? "bottom" : "top"; }

// Strict counterpart of noThanksPosition: unknown text stays distinguishable as nothing instead of
// falling back to top.
std::optional<NoThanksPosition> noThanksPositionFromRawValue(const std::string& text) {
    if (text == "top") return NoThanksPosition::top;
    if (text == "bottom") return NoThanksPosition::bottom;
    return std::nullopt;
}

NoThanksPosition noThanksPosition(const std::string& text) {
    return text == "bottom" ? NoThanksPosition::bottom : NoThanksPosition::top;
}

bool isMultiple(int64_t count, int64_t multiple) {
    if (multiple == -1) return true;
    // Handled apart because count % 0 is undefined. show and ratingsShow test the count after
    // adding one, so starting from an empty store a multiple of 0 never matches and switches that
    // prompt off.
    if (multiple == 0) return count == 0;
    // The magnitude of INT64_MIN does not fit; its multiples are 0 and itself.
    if (multiple == INT64_MIN) return count == 0 || count == INT64_MIN;
    // The sign is dropped first: for multiple -3, count 6 gives 6 % 3 == 0 and matches, while
    // count 7 leaves 1 and does not.
    return count % std::llabs(multiple) == 0;
}

// Leaves the multiples at 1 (every count matches), resetAfterDays at -1 (no expiry) and
// activePlacements empty. With these values alone show stops at its placement check for every
// trigger, so placements have to be added before anything appears.
ReviewConfiguration applicationReviewConfiguration(const std::optional<std::string>& appId) {
    ReviewConfiguration c;
    c.topImage = "review_icon";
    c.appName = "Oxal Synth";
    c.containerBackground = Colour{1, 1, 1, 1};
    c.titleColor = c.descriptionColor = c.leaveReviewBackgroundColor = Colour{0, 0, 0, 1};
    c.leaveReviewTextColor = Colour{1, 1, 1, 1};
    c.noThanksColor = Colour{0.4, 0.4, 0.4, 1};  // on the white card (white would not show)
    c.containerRadius = 20;
    c.leaveReviewButtonRadius = 10;
    c.backgroundColor = Colour{0, 0, 0, 0.2};
    c.topImageHeight = 160;
    c.noThanksPosition = NoThanksPosition::top;
    c.fullScreen = false;
    c.appId = appId;
    return c;
}

// Starts from the defaults and overrides a field only when the key is present with the expected
// JSON type, so a malformed value leaves its default and does not throw.
ReviewConfiguration applicationReviewConfiguration(const std::optional<std::string>& appId, const nlohmann::json& remote) {
    ReviewConfiguration c = applicationReviewConfiguration(appId);
    if (!remote.is_object()) return c;
    auto integer = [&](const char* key, int64_t& into) {
        // A number written as 3.0 is a float to the JSON library and is ignored here; 3 is taken.
        if (auto it = remote.find(key); it != remote.end() && it->is_number_integer()) into = it->get<int64_t>();
    };
    integer("leaveReviewMultiple", c.leaveReviewMultiple);
    integer("ratingMultiple", c.ratingMultiple);
    integer("resetAfterDays", c.resetAfterDays);
    if (auto it = remote.find("activePlacements"); it != remote.end() && it->is_array())
        for (const auto& placement : *it)
            if (placement.is_string()) c.activePlacements.push_back(placement.get<std::string>());
    if (auto it = remote.find("showTestAlert"); it != remote.end() && it->is_boolean()) c.showTestAlert = it->get<bool>();
    if (auto it = remote.find("noThanksPosition"); it != remote.end() && it->is_string())
        c.noThanksPosition = noThanksPosition(it->get<std::string>());
    if (auto it = remote.find("fullScreen"); it != remote.end() && it->is_boolean()) c.fullScreen = it->get<bool>();
    return c;
}

// Creation happens under the lock, so concurrent first callers get the same object. After
// setShared with null, the next call builds a fresh one.
std::shared_ptr<QlReview> QlReview::shared() {
    std::lock_guard lock(sharedReviewMutex);
    auto& review = sharedReview();
    if (!review) review = std::make_shared<QlReview>();
    return review;
}

void QlReview::setShared(std::shared_ptr<QlReview> review) {
    std::lock_guard lock(sharedReviewMutex);
    sharedReview() = std::move(review);
}

// No rating requester or message presenter is set here; until one is installed, requestRating and
// the test alert do nothing.
QlReview::QlReview()
    : sink_([](const std::string& name, const std::optional<AnalyticsParameters>& parameters) {
          RvAnalytics().sendEvent(name, parameters, false);
      }),
      clock_([] { return std::chrono::system_clock::now(); }) {}

void QlReview::setStore(std::shared_ptr<StateStore> store) {
    std::lock_guard lock(mutex_);
    store_ = std::move(store);
}
void QlReview::setEventSink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}
void QlReview::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}
void QlReview::setRatingRequester(std::shared_ptr<RatingRequester> requester) {
    std::lock_guard lock(mutex_);
    rating_ = std::move(requester);
}
void QlReview::setMessagePresenter(std::shared_ptr<InfoMessagePresenter> presenter) {
    std::lock_guard lock(mutex_);
    messages_ = std::move(presenter);
}

void QlReview::initialize(ReviewConfiguration configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(configuration);
}

bool QlReview::didInit() const {
    std::lock_guard lock(mutex_);
    return configuration_.has_value();
}

std::optional<ReviewConfiguration> QlReview::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

// Built on first use, so a store given through setStore beforehand means the default file is never
// opened. The lock keeps two threads from creating two stores over one file.
std::shared_ptr<StateStore> QlReview::store() const {
    std::lock_guard lock(mutex_);
    if (!store_) const_cast<QlReview*>(this)->store_ = std::make_shared<StateStore>(Folders::config() + "/review.json");
    return store_;
}

void QlReview::sendEvent(const std::string& name, const std::optional<AnalyticsParameters>& parameters) const {
    EventSink sink;
    {
        // The sink is copied and called after the lock is released, since the mutex is not
        // recursive and a sink that asks for configuration() or store() would otherwise block on
        // itself.
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink) sink(name, parameters);
}

// The clock runs while the lock is held, so a clock passed to setClock must not call back into
// this object.
std::chrono::system_clock::time_point QlReview::now() const {
    std::lock_guard lock(mutex_);
    return clock_();
}

// Order matters: an expired no-thanks is cleared before the flag is tested, so the call that finds
// it expired can already present the popup. With leaveReviewMultiple 3, counts 1 and 2 go to
// ratingsShow and count 3 asks for the popup. The object must be owned by a shared_ptr, because
// shared_from_this throws otherwise.
void QlReview::show(const std::string& trigger, std::shared_ptr<ReviewPresenter> from) {
    auto config = configuration();
    if (!config) {
        sendEvent("ce_qlreview_did_not_init");
        return;
    }
    if (std::find(config->activePlacements.begin(), config->activePlacements.end(), trigger) ==
        config->activePlacements.end()) {
        sendEvent("ce_review_placement_not_found", AnalyticsParameters{{"cp_placement", trigger}});
        return;
    }
    auto defaults = store();
    double tapDate = defaults->number("noReviewTapDate").value_or(0);
    // A date of 0 means no tap is recorded, and -1 days means a no-thanks never expires.
    if (tapDate != 0 && config->resetAfterDays != -1) {
        double elapsed = std::chrono::duration<double>(now().time_since_epoch()).count() - tapDate;
        // Only whole days count: with resetAfterDays 3, 259199 s after the tap floors to 2 and
        // stays silent, while 259200 s gives 3 and resets.
        double days = std::floor(elapsed / 86400);
        if (std::isfinite(days) && days >= double(config->resetAfterDays)) {
            sendEvent("ce_reset_review_counters", AnalyticsParameters{{"cp_resetAfterDays", config->resetAfterDays}});
            defaults->set("no_review_tapped", false);
            defaults->set("noReviewTapDate", 0.0);
        }
    }
    // Returns before the review count is raised, so placements reached during the silence do not
    // move the popup's count; the rating count still advances.
    if (defaults->boolean("no_review_tapped").value_or(false)) {
        sendEvent("ce_not_showing_no_review_tapped");
        ratingsShow(trigger);
        return;
    }
    int64_t count = defaults->integer(reviewKey).value_or(0);
    // Stops at the largest value, as signed overflow is undefined.
    if (count < INT64_MAX) ++count;
    defaults->set(reviewKey, count);
    bool fullScreen = config->fullScreen.value_or(false);
    if (isMultiple(count, config->leaveReviewMultiple)) {
        sendEvent("ce_review_counter_multiple");
        auto self = shared_from_this();
        // The closure holds the review object and the presenter until it has run, so both outlive
        // the delay.
        platform::DispatchQueue::main().asyncAfter(0.5, [self, trigger, from, fullScreen] {
            self->sendEvent("ce_will_present_ask_review_popup");
            if (from)
                from->presentReviewPopup(ReviewPopupRequest{
                    trigger, fullScreen, fullScreen ? "FSReviewPopupViewController" : "ReviewPopupViewController"});
        });
    } else {
        sendEvent("ce_review_counter_not_multiple");
        auto self = shared_from_this();
        platform::DispatchQueue::main().async([self, trigger] { self->ratingsShow(trigger); });
    }
}

// Clears the no-thanks answer only; the review and rating counts carry on from where they were.
void QlReview::reset() {
    auto defaults = store();
    defaults->set("no_review_tapped", false);
    defaults->set("noReviewTapDate", 0.0);
}

// Keeps its own count, raised only when show falls through to it or it is called directly. With
// ratingMultiple 2, the first such call ends in the no-show event and the second requests a
// rating.
void QlReview::ratingsShow(const std::string& trigger) {
    auto config = configuration();
    if (!config) {
        sendEvent("ce_qlreview_did_not_init");
        return;
    }
    auto defaults = store();
    int64_t count = defaults->integer(ratingKey).value_or(0);
    if (count < INT64_MAX) ++count;
    defaults->set(ratingKey, count);
    if (!isMultiple(count, config->ratingMultiple)) {
        sendEvent("ce_rating_no_show");
        return;
    }
    sendEvent("ce_rating_show");
    if (config->showTestAlert) {
        std::shared_ptr<InfoMessagePresenter> messages;
        {
            std::lock_guard lock(mutex_);
            messages = messages_;
        }
        if (messages) messages->show("Review alert");
    }
    sendEvent("ce_showing_rating_alert", AnalyticsParameters{{"cp_trigger", trigger}});
    auto self = shared_from_this();
    platform::DispatchQueue::main().asyncAfter(0.5, [self] { self->requestRating(); });
}

void QlReview::requestRating() {
    std::shared_ptr<RatingRequester> rating;
    {
        std::lock_guard lock(mutex_);
        rating = rating_;
    }
    if (rating) rating->requestReview();
}

// Either position fills all three fields, so applying one layout after the other leaves no value
// behind from the first.
NoThanksLayout noThanksLayout(const std::optional<NoThanksPosition>& position) {
    if (!position) return {};
    if (*position == NoThanksPosition::bottom) return {false, true, 30.0};
    return {true, false, 0.0};
}

ReviewPopupTexts reviewPopupTexts(const ReviewConfiguration& configuration) {
    Localizer& l = Localizer::main();
    // The order must follow the fields of ReviewPopupTexts; all four are strings, so a swap would
    // still compile.
    return {l.localized("leave_review_title", {configuration.appName}), l.localized("leave_review_description"),
            l.localized("leave_a_review"), l.localized("no_thanks")};
}

std::optional<std::string> writeReviewURL(const std::string& storeAppPageURL, const std::optional<std::string>& appId) {
    if (!appId || appId->empty()) return std::nullopt;
    // Read as unsigned char because isalnum is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes.
    for (unsigned char c : *appId)
        if (!std::isalnum(c)) return std::nullopt;  // an id is digits and letters, nothing that changes the address
    // Trailing slashes are removed so the join yields a single one, whether or not the setting
    // ends with a slash.
    std::string base = storeAppPageURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url = base + "/app/id" + *appId + "?action=write-review";
    if (!isValidHttpURL(url)) return std::nullopt;
    return url;
}

// The screen is held weakly, so the model does not keep it alive. The model itself must be owned
// by a shared_ptr: otherwise weak_from_this is empty and the animation callbacks return without
// dismissing. review is used unchecked and must not be null.
ReviewPopupModel::ReviewPopupModel(std::weak_ptr<ReviewPopupView> controller, std::string trigger,
                                   std::function<void()> didDismiss, std::shared_ptr<URLOpener> opener,
                                   std::shared_ptr<QlReview> review)
    : controller_(std::move(controller)),
      trigger_(std::move(trigger)),
      didDismiss_(std::move(didDismiss)),
      opener_(std::move(opener)),
      review_(std::move(review)) {}

void ReviewPopupModel::viewDidAppear() {
    review_->sendEvent("ce_review_popup_did_appear", AnalyticsParameters{{"cp_trigger", trigger_}});
}

void ReviewPopupModel::viewDidDisappear() { review_->sendEvent("ce_review_popup_did_disappear"); }

void ReviewPopupModel::dismiss() {
    auto controller = controller_.lock();
    if (!controller) return;
    // Copied so the callback still works if the model is gone by the time the dismissal ends.
    auto done = didDismiss_;
    controller->dismiss([done] {
        if (done) done();
    });
}

// The id is taken before the animation, so a configuration change during the fade does not affect
// this tap. If the address is invalid or cannot be opened, the popup still closes, but no event is
// sent and no flag is stored.
void ReviewPopupModel::leaveReview() {
    auto controller = controller_.lock();
    if (!controller) return;
    controller->playImpactHaptic();
    auto config = review_->configuration();
    if (!config || !config->appId) return;  // no store id: the popup stays
    std::weak_ptr<ReviewPopupModel> weak = weak_from_this();
    std::optional<std::string> appId = config->appId;
    controller->animateBackgroundClear([weak, appId] {
        auto self = weak.lock();
        if (!self) return;
        auto url = writeReviewURL(SupportSettings::current().storeAppPageURL, appId);
        if (url && self->opener_ && self->opener_->canOpen(*url)) {
            self->review_->sendEvent("leave_review_tapped", AnalyticsParameters{{"cp_trigger", self->trigger_}});
            self->opener_->open(*url);
            self->review_->store()->set("leave_review_tapped", true);
        }
        self->dismiss();
    });
}

void ReviewPopupModel::noThanks() {
    auto controller = controller_.lock();
    if (!controller) return;
    controller->playImpactHaptic();
    std::weak_ptr<ReviewPopupModel> weak = weak_from_this();
    controller->animateBackgroundClear([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto defaults = self->review_->store();
        defaults->set("no_review_tapped", true);
        // Stored as seconds since the epoch from the review's own clock, the same unit and source
        // show subtracts from, so a replaced clock governs both sides.
        defaults->set("noReviewTapDate", std::chrono::duration<double>(self->review_->now().time_since_epoch()).count());
        self->review_->sendEvent("no_thanks_tapped", AnalyticsParameters{{"cp_trigger", self->trigger_}});
        self->dismiss();
    });
}

InfoMessagePresenter::InfoMessagePresenter(std::shared_ptr<MessageBoxView> view, double hideAfterSeconds)
    : view_(std::move(view)), hideAfter_(hideAfterSeconds) {}

void InfoMessagePresenter::show(const std::string& message) {
    auto self = shared_from_this();
    platform::DispatchQueue::main().async([self, message] {
        // Without a window the message is dropped, and a timer already running for an earlier one
        // is left valid.
        if (!self->view_ || !self->view_->hasWindow()) return;
        self->view_->showBox(message);
        uint64_t generation;
        {
            std::lock_guard lock(self->mutex_);
            // Messages at 0 s and 1 s with a 2.5 s delay get generations 1 and 2: the timer at 2.5
            // s sees 2 and returns, and the one at 3.5 s hides the box.
            generation = ++self->generation_;
        }
        // A later message replaces this timer.
        platform::DispatchQueue::main().asyncAfter(self->hideAfter_, [self, generation] {
            {
                std::lock_guard lock(self->mutex_);
                // The lock ends with this block because hideBox takes the same mutex.
                if (generation != self->generation_) return;
            }
            self->hideBox();
        });
    });
}

void InfoMessagePresenter::hideBox() {
    {
        std::lock_guard lock(mutex_);
        // Makes a pending timer stale, so it cannot hide a box again after an explicit hide.
        // Unlike show, the view is called directly on the caller's thread.
        ++generation_;
    }
    if (view_) view_->hideBox();
}

}  // namespace support
