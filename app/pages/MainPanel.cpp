/*
 * Builds the main page from one table of controls, grouped into panels that flow beside a column
 * with meters, an output plot and a time label. controls_, valueLabels_ and shownValues_ grow in
 * step with the table, so one index serves them all. A parameter change reaches its text through
 * applyParameterUpdate, or through the repeating meter tick, which compares each parameter with
 * the value last shown. That tick starts when the page appears or the application becomes active,
 * and stops when the application is hidden or suspended.
 */
#include "app/pages/MainPanel.h"
#include "app/pages/PageParts.h"

#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/pages/LayoutView.h"
#include "auv3/ui/ParameterControls.h"

namespace tessaly {

namespace {

enum class Kind { knob, toggle };
// One control: kind picks the widget class and also its size in the layout, and reset is passed on
// to the control's definition.
struct MainRow {
    const char* id;
    float reset;
    Kind kind;
    const char* name;
};
// The page's bindings in their order, with each control's own reset value.
constexpr MainRow kMainRows[] = {
    {"masterVolume", 0.5f, Kind::knob, "Volume"},     {"limiterAmount", 0, Kind::knob, "Limiter"},
    {"layerMix", 0.5f, Kind::knob, "Layer Mix"},      {"oxalEnable", 0, Kind::toggle, "Wobble"},
    {"oxalDepth", 0, Kind::knob, "Depth"},            {"oxalSpeed", 0, Kind::knob, "Speed"},
    {"oxalNoise", 0, Kind::knob, "Hiss"},             {"autopanDepth", 0, Kind::knob, "Pan Depth"},
    {"autopanRate", 0.3f, Kind::knob, "Pan Rate"},    {"tremoloDepth", 0, Kind::knob, "Trem Depth"},
    {"tremoloRate", 0.3f, Kind::knob, "Trem Rate"},   {"monoEnable", 0, Kind::toggle, "Mono"},
    {"legatoEnable", 0, Kind::toggle, "Legato"},      {"glideRate", 0, Kind::knob, "Glide"},
    {"reverbEnable", 0, Kind::toggle, "Reverb"},      {"reverbSize", 0.3f, Kind::knob, "Size"},
    {"reverbLocut", 0, Kind::knob, "Lo Cut"},         {"reverbMix", 0.5f, Kind::knob, "Mix"},
    {"vintageEnable", 0, Kind::toggle, "Vintage"},    {"vintageLofi", 0.3f, Kind::knob, "Lo-Fi"},
};
// Rows of the layout: groups of consecutive controls.
constexpr int kGroups[][2] = {{0, 3}, {3, 4}, {7, 4}, {11, 3}, {14, 4}, {18, 2}};
// Shares its index with kGroups, where a pair is the first row and the count: {7, 4} covers rows 7
// to 10, autopanDepth to tremoloRate. The layout finds a cell by adding up the counts, so the
// groups must follow one another without gaps and together cover all 20 rows of the table.
constexpr const char* kGroupNames[] = {"OUTPUT", "WOBBLE", "MOTION", "VOICE", "REVERB", "VINTAGE"};

const QColor kText(238, 238, 238), kSecondary(205, 205, 205), kPanel(62, 62, 67);

}  // namespace

MainPanelViewController::MainPanelViewController() = default;
MainPanelViewController::~MainPanelViewController() {
    // The label outlives the timer it points at (the view goes with the base).
    if (timeLabel_) timeLabel_->timer = nullptr;
}

std::vector<AUControlDefinition> MainPanelViewController::auParameterControls() const { return controls_; }

AUParameterUIControl* MainPanelViewController::control(const std::string& id) const { return controlWithID(controls_, id); }

void MainPanelViewController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, 1024, 560));
    root->setBackgroundColor(QColor(40, 40, 40));
    std::vector<platform::UIView*> groupPanels;
    std::vector<platform::UILabel*> groupTitles, names;
    std::vector<platform::UIView*> cells;
    for (size_t g = 0; g < std::size(kGroups); ++g) {
        auto* panel = new platform::UIView;
        panel->setBackgroundColor(kPanel);
        panel->layer()->cornerRadius = 6;
        root->addSubview(panel);
        groupPanels.push_back(panel);
        groupTitles.push_back(addCentredLabel(panel, kGroupNames[g], 11, QColor(0xBB, 0xBB, 0xBB)));
        for (int i = kGroups[g][0]; i < kGroups[g][0] + kGroups[g][1]; ++i) {
            const MainRow& row = kMainRows[i];
            names.push_back(addCentredLabel(panel, row.name, 12, kText));
            names.back()->adjustsFontSizeToFitWidth = true;
            // One object seen through two types: bound goes into the definitions, view gets the
            // parent and the frame.
            AUParameterUIControl* bound = nullptr;
            platform::UIView* view = nullptr;
            if (row.kind == Kind::knob) {
                auto* knob = new ImageKnobWithNameAndCountAUv3(QRectF(0, 0, 56, 56));
                knob->basename = "knob_";
                knob->numberOfImages = 64;
                bound = knob;
                view = knob;
            } else {
                auto* toggle = new ToggleViewAUv3(QRectF(0, 0, 56, 28));
                bound = toggle;
                view = toggle;
            }
            panel->addSubview(view);
            cells.push_back(view);
            valueLabels_.push_back(addCentredLabel(panel, "", 11, kSecondary));
            // Long values ("L1: 50% / L2: 50%") read whole in a narrow cell.
            valueLabels_.back()->adjustsFontSizeToFitWidth = true;
            controls_.push_back({row.id, row.reset, bound});
            // NAN equals nothing, itself included, so until a text has been written the meter tick
            // sees a difference for any bound parameter.
            shownValues_.push_back(NAN);
        }
    }
    auto* meterPanel = new platform::UIView;
    meterPanel->setBackgroundColor(kPanel);
    meterPanel->layer()->cornerRadius = 6;
    root->addSubview(meterPanel);
    for (int i = 0; i < 4; ++i) {
        auto* meter = new faro::RepeatedImageVUMeter(QRectF(0, 0, 20, 160));
        meter->setLedOnImage(platform::UIImage::named("led_on.png"));
        meter->setLedOffImage(platform::UIImage::named("led_off.png"));
        // meterTick scales the main levels by 3 and the layers' by 2.
        meter->setFullScaleValue(i < 2 ? 3.0f : 2.0f);
        meterPanel->addSubview(meter);
        meters_.push_back(meter);
    }
    auto* meterNames = addCentredLabel(meterPanel, "L   R   1   2", 11, kSecondary);
    plotSlot_ = new platform::UIView;
    plotSlot_->setBackgroundColor(QColor(20, 20, 20));
    plotSlot_->layer()->cornerRadius = 4;
    meterPanel->addSubview(plotSlot_);
    timeLabel_ = new TimeLabel;
    timeLabel_->setFont(platform::systemFont(13), 13);
    timeLabel_->setTextColor(kText);
    timeLabel_->textAlignment = Qt::AlignCenter;
    meterPanel->addSubview(timeLabel_);

    root->onLayout = [=, this](LayoutView& page) {
        // Group panels flow in rows beside the meter column; the cells grow with the room left
        // (80 x 112 with knobs of 56 at the usual size).
        const double pad = 8, titleH = 20, meterW = 168;
        const double w = page.bounds().width(), h = page.bounds().height();
        const double groupsW = w - meterW - 3 * pad;
        // Flows the groups at scale k and returns the height they take; with apply false it only
        // measures. At k = 1 on a page 1024 wide, groupsW is 832: panels of 248 and 328 share the
        // first row, and the next 328 would end at 928, past the limit of 840, so it wraps.
        auto flow = [&](double k, bool apply) {
            const double cellW = 80 * k, knobD = 56 * k, cellH = knobD + 56;
            double x = pad, y = pad, rowH = 0;
            size_t cell = 0;
            for (size_t g = 0; g < groupPanels.size(); ++g) {
                const int n = kGroups[g][1];
                const double pw = n * cellW + pad, ph = titleH + cellH + pad;
                // The x > pad test keeps a panel wider than the column at the start of its row,
                // instead of wrapping it again and leaving an empty row.
                if (x + pw > pad + groupsW && x > pad) {
                    x = pad;
                    y += rowH + pad;
                    rowH = 0;
                }
                if (apply) {
                    groupPanels[g]->setFrame(QRectF(x, y, pw, ph));
                    groupTitles[g]->setFrame(QRectF(0, 2, pw, titleH - 4));
                    for (int i = 0; i < n; ++i) {
                        const double cx = pad / 2 + i * cellW;
                        names[cell + size_t(i)]->setFrame(QRectF(cx, titleH, cellW, 18));
                        const bool knob = kMainRows[cell + size_t(i)].kind == Kind::knob;
                        // A toggle stays 56 x 28 at every scale and is centred in the height a
                        // knob would take, so the value texts below both line up.
                        const double vw = knob ? knobD : 56, vh = knob ? knobD : 28;
                        cells[cell + size_t(i)]->setFrame(
                            QRectF(cx + (cellW - vw) / 2, titleH + 20 + (knobD - vh) / 2, vw, vh));
                        valueLabels_[cell + size_t(i)]->setFrame(QRectF(cx, titleH + 24 + knobD, cellW, 18));
                    }
                }
                cell += size_t(n);
                x += pw + pad;
                rowH = std::max(rowH, ph);
            }
            return y + rowH + pad;  // the height used
        };
        double k = 1;
        // Measures the next step before taking it, so k only grows to sizes that fit. At 1024 x
        // 560 it stops at 1.45, using about 528 of the height; at 1.5 the first two panels no
        // longer share a row and the added rows are too tall.
        while (k < 1.8 && flow(k + 0.05, false) <= h) {
            // Growing must not push a group out of the column either.
            k += 0.05;
        }
        // A short page (the application's above its keyboard in a small window) takes smaller
        // cells, down to knobs of 42 points, rather than rows below its edge.
        while (k > 0.75 && flow(k, false) > h) k -= 0.05;
        // Only this call moves anything. If the smallest scale is still too tall, the last rows
        // run past the page's edge.
        flow(k, true);
        meterPanel->setFrame(QRectF(w - meterW - pad, pad, meterW, h - 2 * pad));
        // The meters and the plot share the column's height, so it has no empty foot.
        const double column = h - 2 * pad;
        // The 84 covers the margins, the meter names and the time label. On a page 560 high the
        // column is 544: the plot takes 0.3 of 460, or 138, the meters get 322, and 322 / 24 gives
        // 13 LEDs.
        const double plotH = std::clamp((column - 84) * 0.3, 72.0, 180.0);
        const double mh = std::max(80.0, column - 84 - plotH);
        // More LEDs on a taller meter rather than stretched ones, each about as tall as wide.
        const unsigned leds = std::max(9u, unsigned(mh / 24));
        for (int i = 0; i < 4; ++i) {
            if (meters_[size_t(i)]->numberOfLEDs() != leds) meters_[size_t(i)]->setNumberOfLEDs(leds);
            meters_[size_t(i)]->setFrame(QRectF(20 + i * 34, 12, 20, mh));
        }
        meterNames->setFrame(QRectF(12, 16 + mh, 144, 16));
        plotSlot_->setFrame(QRectF(8, 40 + mh, meterW - 16, plotH));
        if (outputPlot_) outputPlot_->setFrame(QRectF(QPointF(0, 0), plotSlot_->frame().size()));
        timeLabel_->setFrame(QRectF(8, 48 + mh + plotH, meterW - 16, 24));
    };
    setView(root);
}

// Takes ownership of the plot: a different one, or null, deletes the former, while passing the
// current one again keeps it. The call to view() comes first because loadView creates plotSlot_.
void MainPanelViewController::setOutputPlot(FloatPlot* plot) {
    view();
    if (outputPlot_ && outputPlot_ != plot) delete outputPlot_.data();
    outputPlot_ = plot;
    if (!plot) return;
    plotSlot_->addSubview(plot);
    plot->setFrame(QRectF(QPointF(0, 0), plotSlot_->frame().size()));
    plot->show();
}

void MainPanelViewController::viewDidLoad() {
    AUv3ControlPanel::viewDidLoad();
    timeLabel_->updateTime();
}

void MainPanelViewController::viewWillAppear(bool animated) {
    AUv3ControlPanel::viewWillAppear(animated);
    for (size_t i = 0; i < controls_.size(); ++i) showValueText(i);
}

void MainPanelViewController::viewDidAppear(bool) {
    // Back in front starts the meters, going to the background stops them (hiding a page does not).
    if (!appState_) {
        // Made once, so repeated appearances do not stack connections. As the connection's context
        // it also ends it: once this object is destroyed, the lambda holding this no longer runs.
        appState_ = std::make_unique<QObject>();
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, appState_.get(),
                         [this](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive)
                                 startVUMeterTimer();
                             else if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden)
                                 stopVUMeterTimer();
                         });
    }
    // Each appearance restarts the blink from zero with a fresh one-second timer. The old timer is
    // destroyed first, so ticks do not double.
    timeLabel_->blinkCounter = 0;
    blinkTimer_.reset();
    blinkTimer_ = std::make_unique<QTimer>();
    blinkTimer_->setInterval(1000);
    QObject::connect(blinkTimer_.get(), &QTimer::timeout, timeLabel_, [label = timeLabel_] { label->tick(); });
    timeLabel_->timer = blinkTimer_.get();
    blinkTimer_->start();
    startVUMeterTimer();
}

// Does nothing for a page that is not loaded or not visible; isViewLoaded is asked first so that
// view() does not build the page. A running timer is stopped before the new one starts, and
// fireNow updates the meters without waiting out the first interval.
void MainPanelViewController::startVUMeterTimer() {
    if (!isViewLoaded() || !view()->isVisible()) return;
    timers_.stop("meters");
    std::weak_ptr<void> weak = weak_from_this();
    auto self = this;
    timers_.start("meters", kMeterInterval, true, [weak, self] {
        if (!weak.expired()) self->meterTick();
    });
    timers_.fireNow("meters");
}

void MainPanelViewController::stopVUMeterTimer() { timers_.stop("meters"); }

void MainPanelViewController::meterTick() {
    const float p = sinI;
    float values[4];
    const auto source = vuMeterDataSource.lock();
    const auto levels = source ? source->meterLevels() : std::nullopt;
    if (levels) {
        values[0] = levels->mainLeft * 3;
        values[1] = levels->mainRight * 3;
        values[2] = levels->layer1 * 2;
        values[3] = levels->layer2 * 2;
    } else {
        for (int k = 0; k < 4; ++k) values[k] = (std::sin(p + float(k)) + 1) * 0.5f;
    }
    // A NaN or infinite level is drawn as 0.
    for (int k = 0; k < 4; ++k) meters_[size_t(k)]->setValue(std::isfinite(values[k]) ? values[k] : 0);
    sinI += 0.333f;
    // Value texts follow whatever moved a parameter (a drag, the host, a preset).
    for (size_t i = 0; i < controls_.size(); ++i) {
        auto p = controls_[i].control->parameter();
        // showValueText stores the value it has shown, so an unmoved parameter costs one
        // comparison here and no new text.
        if (p && p->value() != shownValues_[i]) showValueText(i);
    }
}

// After the base class has run, the text is found by comparing control pointers. It is looked up
// by the control's id, not formatted from value.
void MainPanelViewController::applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) {
    AUv3ControlPanel::applyParameterUpdate(definition, value);
    for (size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i].control == definition.control) showValueText(i);
}

}  // namespace tessaly

namespace tessaly {

// The stored value is what meterTick compares against. A control without a parameter stores NAN,
// so its text is refreshed on the next tick after one is bound.
void MainPanelViewController::showValueText(size_t i) {
    tessaly::showValueText(valueLabels_[i], vuMeterDataSource.lock(), controls_[i].id);
    auto p = controls_[i].control->parameter();
    shownValues_[i] = p ? p->value() : NAN;
}

}  // namespace tessaly
