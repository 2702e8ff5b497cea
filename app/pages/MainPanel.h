#pragma once
// The main page: the twenty global sound controls bound by identifier, four level meters fed on
// the main thread every 1/12 s from the model's taps (an idle sway without a model), and the
// clock that blinks after each appearance.
#include <QPointer>

#include <memory>
#include <vector>

#include "app/pages/AnimatedLabels.h"
#include "app/pages/FloatPlot.h"
#include "app/pages/PageParts.h"
#include "app/pages/PagesModel.h"
#include "app/pages/Shell.h"
#include "auv3/ui/ControlPanel.h"
#include "widgets/VUMeter.h"

class QObject;
class QTimer;

namespace tessaly {

class MainPanelViewController : public AUv3ControlPanel, public PageAppearance {
public:
    MainPanelViewController();
    ~MainPanelViewController() override;

    static constexpr double kMeterInterval = 1.0 / 12.0;

    std::vector<AUControlDefinition> auParameterControls() const override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool) override {}

    // Levels and value texts; weak: the root owns the model and the page.
    std::weak_ptr<PagesModel> vuMeterDataSource;

    void startVUMeterTimer();
    void stopVUMeterTimer();
    bool meterTimerRunning() const { return timers_.isRunning("meters"); }
    // One meter tick (the timer's action).
    void meterTick();
    float sinI = 0;

    faro::RepeatedImageVUMeter* vuMeter(int n) const { return meters_[size_t(n - 1)]; }
    TimeLabel* timeLabel() const { return timeLabel_; }
    platform::UIView* waveformPlotContainerView() const { return plotSlot_; }
    // The plot given to the page fills its container; the page keeps it.
    FloatPlot* outputPlot() const { return outputPlot_; }
    void setOutputPlot(FloatPlot* plot);
    // The control bound to an identifier (null for none).
    AUParameterUIControl* control(const std::string& id) const;

protected:
    void applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) override;

private:
    void showValueText(size_t index);
    std::vector<AUControlDefinition> controls_;
    std::vector<platform::UILabel*> valueLabels_;
    std::vector<float> shownValues_;
    std::vector<faro::RepeatedImageVUMeter*> meters_;
    QPointer<TimeLabel> timeLabel_;  // the view may go before the controller
    platform::UIView* plotSlot_ = nullptr;
    QPointer<FloatPlot> outputPlot_;
    PurposeTimers timers_;
    std::unique_ptr<QTimer> blinkTimer_;
    std::unique_ptr<QObject> appState_;
};

}  // namespace tessaly
