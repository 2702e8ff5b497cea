#include "platform/foundation/Dispatch.h"
#include "support/Review.h"
#include "support/Settings.h"
#include "support/Text.h"
#include "tests/support/SupportFixture.h"

using namespace support;

namespace {

using Clock = std::chrono::system_clock;

class ReviewTest : public testsupport::SupportTest {
protected:
    // The default member initializers below run before this body, so `rating`, `screen` and `now`
    // already exist when they are handed over or captured, although they are declared further
    // down.
    ReviewTest() {
        review = std::make_shared<QlReview>();
        store = std::make_shared<StateStore>(scratch.path("config/review.json"));
        review->setStore(store);
        review->setEventSink([this](const std::string& name, const std::optional<AnalyticsParameters>& p) {
            events.push_back(name);
            // An event without parameters gets an empty map, so that `events[i]` and
            // `parameters[i]` describe the same event.
            parameters.push_back(p.value_or(AnalyticsParameters{}));
        });
        // Reads the member at each call instead of copying it, so a test moves time simply by
        // adding to `now`.
        review->setClock([this] { return now; });
        review->setRatingRequester(rating);
        QlReview::setShared(review);
    }
    // The sink and the clock capture `this`, so the shared instance must not stay registered once
    // the fixture is gone.
    ~ReviewTest() override { QlReview::setShared(nullptr); }

    struct Screen : ReviewPresenter {
        std::vector<ReviewPopupRequest> popups;
        void presentReviewPopup(const ReviewPopupRequest& r) override { popups.push_back(r); }
    };
    // Counts requests instead of showing anything; RatingRequestsOnEverySecondCheck compares this
    // with the reported events.
    struct Rating : RatingRequester {
        int requests = 0;
        void requestReview() override { ++requests; }
    };

    // Starts from the application's own configuration, so whatever is not set here keeps its
    // fallback. In these tests 1 or -1 as a multiple matches at each placement, 0 matches at none,
    // and -1 days means that a "no thanks" is not forgotten with time.
    void configure(int64_t leave, int64_t rate, int64_t days, std::vector<std::string> placements = {"rename_popup"}) {
        ReviewConfiguration c = applicationReviewConfiguration(std::string("123456"));
        c.leaveReviewMultiple = leave;
        c.ratingMultiple = rate;
        c.resetAfterDays = days;
        c.activePlacements = std::move(placements);
        review->initialize(c);
    }
    // One placement, with the main queue run past its deferred steps.
    void place(const std::string& trigger = "rename_popup") {
        review->show(trigger, screen);
        // The immediate step, then (at least 0.5 s after it was scheduled) the deferred one.
        platform::DispatchQueue::main().drain();
        // The 600 ms leave 100 ms of margin over the 0.5 s delay. The predicate turns true only at
        // the deadline, so the queue is pumped for the whole span, and the last drain picks up a
        // step that fell due right at its end.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
        platform::DispatchQueue::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; }, 5);
        platform::DispatchQueue::main().drain();
    }
    // Writes the state that ReviewPopupModel::noThanks() leaves, without needing a popup. The date
    // is stored as seconds since the epoch in a double, which is the form PopupAnswers checks.
    void tapNoThanks() {
        store->set("no_review_tapped", true);
        store->set("noReviewTapDate", std::chrono::duration<double>(now.time_since_epoch()).count());
    }
    size_t count(const std::string& name) const { return size_t(std::count(events.begin(), events.end(), name)); }

    std::shared_ptr<QlReview> review;
    std::shared_ptr<StateStore> store;
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<Rating> rating = std::make_shared<Rating>();
    std::vector<std::string> events;
    std::vector<AnalyticsParameters> parameters;
    Clock::time_point now = Clock::from_time_t(1700000000);
};

TEST(ReviewMultiples, Table) {
    struct Case {
        // The sign of the multiple does not matter: 6 counts as a multiple of -3. Zero divides
        // only zero, so {1, 0} is false and {0, 0} true. The INT64_MIN rows guard the arithmetic:
        // INT64_MIN % -1 overflows in C++, and INT64_MIN has no positive counterpart to negate
        // into.
        int64_t count, multiple;
        bool is;
    } cases[] = {{1, 1, true},  {5, 1, true},   {1, -1, true},  {7, -1, true},     {1, 3, false},
                 {2, 3, false}, {3, 3, true},   {6, -3, true},  {1, 0, false},     {0, 0, true},
                 {4, -4, true}, {INT64_MIN, -1, true}, {5, INT64_MIN, false}, {INT64_MIN, INT64_MIN, true}};
    for (const auto& c : cases) EXPECT_EQ(isMultiple(c.count, c.multiple), c.is) << c.count << " of " << c.multiple;
}

TEST_F(ReviewTest, LeaveReviewMultiplesDecideBetweenPopupAndRatingCheck) {
    struct Case {
        // With 3 the counter runs 1, 2, 3 and only the third placement gives a popup. With 0 no
        // count matches, so all three fall through to the rating check.
        int64_t multiple;
        std::vector<bool> popupAt;  // for placements 1, 2, 3
    } cases[] = {{1, {true, true, true}}, {-1, {true, true, true}}, {3, {false, false, true}}, {0, {false, false, false}}};
    for (const auto& c : cases) {
        // The counter lives in the store, so it has to go back to nothing before each case;
        // otherwise the second case would begin at 4.
        store->removeAll();
        screen->popups.clear();
        // A rating multiple of 1 makes each rating check succeed, so the event list of a placement
        // without a popup is always the same.
        configure(c.multiple, 1, -1);
        for (size_t i = 0; i < 3; ++i) {
            events.clear();
            place();
            // `popups` is not cleared between placements, so the expected size is the number of
            // true entries up to and including this one. For a multiple of 3 that gives 0, 0 and
            // then 1.
            EXPECT_EQ(screen->popups.size(), size_t(std::count(c.popupAt.begin(), c.popupAt.begin() + long(i) + 1, true)))
                << c.multiple;
            if (c.popupAt[i]) {
                EXPECT_EQ(events, (std::vector<std::string>{"ce_review_counter_multiple", "ce_will_present_ask_review_popup"}));
            } else {
                EXPECT_EQ(events, (std::vector<std::string>{"ce_review_counter_not_multiple", "ce_rating_show",
                                                            "ce_showing_rating_alert"}));
            }
        }
        // The counter advances on both branches, whether a popup or a rating check came of the
        // placement.
        EXPECT_EQ(store->integer("review_counter"), 3);
    }
}

TEST_F(ReviewTest, RatingRequestsOnEverySecondCheck) {
    // A leave-review multiple of 0 sends each placement to the rating check, which has a counter
    // of its own. It runs 1 to 4, and 2 and 4 are multiples of 2: two requests and two refusals.
    configure(0, 2, -1);
    for (int i = 0; i < 4; ++i) place();
    EXPECT_EQ(rating->requests, 2);
    EXPECT_EQ(count("ce_rating_no_show"), 2u);
    EXPECT_EQ(count("ce_rating_show"), 2u);
    EXPECT_EQ(store->integer("rating_counter"), 4);
}

TEST_F(ReviewTest, NoThanksResetTable) {
    struct Case {
        // The boundary is inclusive: exactly 7.0 days resets and 6.9 does not. With 0 days the
        // silence ends at once, even with no time passed, while -1 keeps it after 1000 days.
        int64_t days;
        double elapsedDays;
        bool reset;
    } cases[] = {{7, 6.9, false}, {7, 7.0, true}, {7, 30, true}, {-1, 1000, false}, {0, 0, true}, {0, 0.5, true}};
    for (const auto& c : cases) {
        store->removeAll();
        configure(1, 1, c.days);
        tapNoThanks();
        // `now` keeps growing from case to case. That does no harm, because tapNoThanks() has just
        // stamped the current value and only the difference counts. 7.0 days become 604800
        // seconds.
        now += std::chrono::seconds(int64_t(c.elapsedDays * 86400));
        events.clear();
        parameters.clear();
        place();
        EXPECT_EQ(count("ce_reset_review_counters"), c.reset ? 1u : 0u) << c.days << " " << c.elapsedDays;
        EXPECT_EQ(count("ce_not_showing_no_review_tapped"), c.reset ? 0u : 1u) << c.days << " " << c.elapsedDays;
        EXPECT_EQ(count("ce_will_present_ask_review_popup"), c.reset ? 1u : 0u);
        // After a reset the flag is stored as false. A missing key would read as nullopt and fail
        // this comparison.
        EXPECT_EQ(store->boolean("no_review_tapped"), !c.reset);
        if (c.reset) {
            // Index 0 works because the records were cleared just before place() and the reset is
            // reported before the placement's other events.
            EXPECT_EQ(std::get<int64_t>(parameters[0].at("cp_resetAfterDays")), c.days);
            EXPECT_EQ(store->number("noReviewTapDate"), 0.0);
        } else {
            EXPECT_EQ(store->integer("review_counter"), std::nullopt);  // not counted while silenced
        }
    }
    review->reset();
    EXPECT_EQ(store->boolean("no_review_tapped"), false);
}

// Before initialize() both entry points report an event and do nothing else that shows. After it,
// a trigger outside the active placements is reported by its name and leaves the counter
// untouched.
TEST_F(ReviewTest, UnconfiguredOrUnknownPlacements) {
    place();
    EXPECT_EQ(events, (std::vector<std::string>{"ce_qlreview_did_not_init"}));
    review->ratingsShow("x");
    EXPECT_EQ(events.size(), 2u);
    configure(1, 1, -1, {});
    events.clear();
    place("rename_popup");
    EXPECT_EQ(events, (std::vector<std::string>{"ce_review_placement_not_found"}));
    EXPECT_EQ(std::get<std::string>(parameters.back().at("cp_placement")), "rename_popup");
    EXPECT_FALSE(store->contains("review_counter"));
    EXPECT_TRUE(screen->popups.empty());
}

TEST_F(ReviewTest, PopupKindFollowsTheConfiguration) {
    configure(1, 1, -1);
    place();
    // Copies the active configuration and changes one field, so the two popups can differ only
    // through `fullScreen`.
    ReviewConfiguration c = *review->configuration();
    c.fullScreen = true;
    review->initialize(c);
    place();
    ASSERT_EQ(screen->popups.size(), 2u);
    EXPECT_EQ(screen->popups[0].layoutName, "ReviewPopupViewController");
    EXPECT_EQ(screen->popups[1].layoutName, "FSReviewPopupViewController");
    EXPECT_EQ(screen->popups[1].trigger, "rename_popup");
}

// Records the texts and the number of hides. Setting `window` to false plays a view that is not on
// screen, for which the presenter drops the message.
struct Box : MessageBoxView {
    bool window = true;
    std::vector<std::string> shown;
    int hidden = 0;
    bool hasWindow() override { return window; }
    void showBox(const std::string& t) override { shown.push_back(t); }
    void hideBox() override { ++hidden; }
};

TEST_F(ReviewTest, TestAlertShowsInTheMessageBox) {
    auto box = std::make_shared<Box>();
    review->setMessagePresenter(std::make_shared<InfoMessagePresenter>(box, 0.05));
    // The multiple of 0 leads past the popup to the rating check, and the rating multiple of 1
    // makes that check succeed, which is where the test alert appears.
    configure(0, 1, -1);
    ReviewConfiguration c = *review->configuration();
    c.showTestAlert = true;
    review->initialize(c);
    place();
    EXPECT_EQ(box->shown, (std::vector<std::string>{"Review alert"}));
}

TEST_F(ReviewTest, MessageBoxHidesAfterTheLastMessage) {
    auto box = std::make_shared<Box>();
    auto presenter = std::make_shared<InfoMessagePresenter>(box, 0.3);
    presenter->show("one");
    // show() does its work through the main queue, so without this drain nothing would have
    // reached the box yet.
    platform::DispatchQueue::main().drain();
    presenter->show("two");
    platform::DispatchQueue::main().drain();
    EXPECT_EQ(box->shown, (std::vector<std::string>{"one", "two"}));
    // The first message's timer does nothing; the second's hides the box once.
    ASSERT_TRUE(platform::DispatchQueue::main().runUntil([&] { return box->hidden > 0; }, 30));
    // Waits longer than the 0.3 s delay, so that a second hide from either timer would have turned
    // up before the count is compared.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    platform::DispatchQueue::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; }, 5);
    EXPECT_EQ(box->hidden, 1);
    box->window = false;
    presenter->show("dropped");
    platform::DispatchQueue::main().drain();
    EXPECT_EQ(box->shown.size(), 2u);
}

// Runs both completions inside the call. The model's later steps are therefore finished when
// leaveReview() or noThanks() returns, and the test can check without pumping the queue.
struct Popup : ReviewPopupView {
    int cleared = 0, dismissed = 0;
    void animateBackgroundClear(std::function<void()> done) override {
        ++cleared;
        done();
    }
    void dismiss(std::function<void()> done) override {
        ++dismissed;
        done();
    }
};

struct Opener : URLOpener {
    // Decides what canOpen() answers; the model is expected to ask before it opens anything.
    bool can = true;
    std::vector<std::string> opened;
    bool canOpen(const std::string&) override { return can; }
    void open(const std::string& url) override { opened.push_back(url); }
};

TEST_F(ReviewTest, PopupAnswers) {
    SupportSettings s;
    // The base has a path and a trailing slash. The expected address keeps "/de/" and joins
    // "app/id123456" without doubling the slash.
    s.storeAppPageURL = "https://store.example/de/";
    SupportSettings::setCurrent(s);
    configure(1, 1, -1);
    auto popup = std::make_shared<Popup>();
    auto opener = std::make_shared<Opener>();
    int dismissals = 0;
    auto model = std::make_shared<ReviewPopupModel>(popup, "rename_popup", [&] { ++dismissals; }, opener, review);

    model->viewDidAppear();
    model->viewDidDisappear();
    EXPECT_EQ(events, (std::vector<std::string>{"ce_review_popup_did_appear", "ce_review_popup_did_disappear"}));
    EXPECT_EQ(std::get<std::string>(parameters[0].at("cp_trigger")), "rename_popup");

    events.clear();
    model->leaveReview();
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://store.example/de/app/id123456?action=write-review"}));
    EXPECT_EQ(events, (std::vector<std::string>{"leave_review_tapped"}));
    EXPECT_EQ(store->boolean("leave_review_tapped"), true);
    EXPECT_EQ(dismissals, 1);

    // The page cannot be opened: the popup still closes, nothing is recorded.
    store->removeAll();
    events.clear();
    opener->can = false;
    model->leaveReview();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(store->boolean("leave_review_tapped"), std::nullopt);
    EXPECT_EQ(dismissals, 2);

    // No store id: the popup stays open.
    ReviewConfiguration c = *review->configuration();
    // Without an id no review address can be built, so leaveReview() stops before dismissing:
    // `dismissed` stays at the 2 of the earlier calls.
    c.appId.reset();
    review->initialize(c);
    model->leaveReview();
    EXPECT_EQ(popup->dismissed, 2);

    // Moves the clock away from its starting value, so the stored date must come from the time of
    // the tap: 1700000000 + 18000 = 1700018000.
    now += std::chrono::hours(5);
    model->noThanks();
    EXPECT_EQ(store->boolean("no_review_tapped"), true);
    EXPECT_EQ(store->number("noReviewTapDate"), std::chrono::duration<double>(now.time_since_epoch()).count());
    EXPECT_EQ(events.back(), "no_thanks_tapped");
    EXPECT_EQ(dismissals, 3);
}

TEST(ReviewLayout, NoThanksPositionAndTexts) {
    EXPECT_EQ(noThanksLayout(NoThanksPosition::top), (NoThanksLayout{true, false, 0.0}));
    EXPECT_EQ(noThanksLayout(NoThanksPosition::bottom), (NoThanksLayout{false, true, 30.0}));
    EXPECT_EQ(noThanksLayout(std::nullopt), NoThanksLayout{});
    EXPECT_EQ(noThanksPosition("bottom"), NoThanksPosition::bottom);
    // The comparison is case-sensitive. This function turns an unknown text into `top`, whereas
    // noThanksPositionFromRawValue() returns nullopt and leaves the choice to its caller.
    EXPECT_EQ(noThanksPosition("Bottom"), NoThanksPosition::top);
    EXPECT_EQ(noThanksPositionFromRawValue("Bottom"), std::nullopt);
    EXPECT_EQ(noThanksPositionFromRawValue("top"), NoThanksPosition::top);
    struct Case {
        // No address results from an empty base, a missing id, or an id holding a slash or a
        // space, which would otherwise alter the path.
        std::string base;
        std::optional<std::string> id;
        std::optional<std::string> url;
    } cases[] = {{"https://store.example", "42", "https://store.example/app/id42?action=write-review"},
                 {"", "42", std::nullopt},
                 {"https://store.example", std::nullopt, std::nullopt},
                 {"https://store.example", "42/../../evil", std::nullopt},
                 {"https://store.example", "4 2", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(writeReviewURL(c.base, c.id), c.url) << c.base << " " << c.id.value_or("-");
    // "%@" is filled with the application name. Only the title has an entry here, so the "no
    // thanks" text comes back as its own key.
    Localizer::main().setTables({{"leave_review_title", "Enjoying %@?"}}, std::nullopt);
    ReviewConfiguration config = applicationReviewConfiguration(std::nullopt);
    ReviewPopupTexts texts = reviewPopupTexts(config);
    EXPECT_EQ(texts.title, "Enjoying Oxal Synth?");
    EXPECT_EQ(texts.noThanks, "no_thanks");
    // The localizer is shared by the whole process, so the table is emptied again before other
    // tests look up texts.
    Localizer::main().setTables({}, std::nullopt);
    EXPECT_EQ(config.backgroundColor->alpha, 0.2);
    EXPECT_EQ(config.resetAfterDays, -1);
    EXPECT_TRUE(config.activePlacements.empty());
}

TEST_F(ReviewTest, TheRemoteConfigurationReplacesTheFallbacksItGivesFromTheSupportSettings) {
    const auto settings = SupportSettings::fromText(R"({"storeAppID": "987", "reviewConfiguration": {
        "leaveReviewMultiple": 3, "ratingMultiple": "2", "resetAfterDays": 7, "activePlacements": ["rename_popup", 5],
        "showTestAlert": true, "noThanksPosition": "bottom", "fullScreen": true}})");
    EXPECT_EQ(settings.storeAppID, "987");
    const auto c = applicationReviewConfiguration(settings.storeAppID, settings.reviewConfiguration);
    EXPECT_EQ(c.leaveReviewMultiple, 3);
    EXPECT_EQ(c.ratingMultiple, 1);  // not an integer: the fallback
    EXPECT_EQ(c.resetAfterDays, 7);
    // A placement that is not a string is skipped on its own; it does not discard the rest of the
    // list.
    EXPECT_EQ(c.activePlacements, std::vector<std::string>{"rename_popup"});
    EXPECT_TRUE(c.showTestAlert);
    EXPECT_EQ(c.noThanksPosition, NoThanksPosition::bottom);
    EXPECT_EQ(c.fullScreen, true);
    EXPECT_EQ(c.appId, "987");
    EXPECT_EQ(c.appName, "Oxal Synth");
    // Nothing given: the fallbacks, and any other position text is top.
    for (const char* text : {"{}", R"({"reviewConfiguration": []})", R"({"reviewConfiguration": {"noThanksPosition": "middle"}})"}) {
        // An array where an object is expected counts as nothing given, just like a missing
        // member, and parsing the settings still succeeds.
        const auto plain = SupportSettings::fromText(text);
        const auto f = applicationReviewConfiguration(std::nullopt, plain.reviewConfiguration);
        EXPECT_EQ(f.leaveReviewMultiple, 1) << text;
        EXPECT_EQ(f.ratingMultiple, 1) << text;
        EXPECT_EQ(f.resetAfterDays, -1) << text;
        EXPECT_TRUE(f.activePlacements.empty()) << text;
        EXPECT_FALSE(f.showTestAlert) << text;
        EXPECT_EQ(f.noThanksPosition, NoThanksPosition::top) << text;
        EXPECT_EQ(f.fullScreen, false) << text;
    }
}

}  // namespace
