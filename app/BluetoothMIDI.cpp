/*
 * Shows the MIDI sources in a panel and opens that panel in two ways: as a screen with a back
 * button, or as a popover with a Done button. The caller's source function is handed from button
 * to controller to panel, and the panel alone calls it, once when built, again when shown and then
 * every second until hidden. Both buttons find a controller through their parents and present
 * nothing if there is none or if it already presents something.
 */
#include "app/BluetoothMIDI.h"

#include "app/pages/Formatters.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cstdio>

#include "app/Layout.h"
#include "platform/foundation/Console.h"

namespace tessaly {

// Keeps QTimer out of the header. The destructor is defaulted in the source file for the same
// reason: the unique_ptr needs the complete type there.
struct BluetoothMIDICentralView::Timer {
    QTimer timer;
};

BluetoothMIDICentralView::BluetoothMIDICentralView(MIDISourceList sources, QWidget* parent)
    : platform::UIView(QRectF(), parent), sources_(std::move(sources)), timer_(std::make_unique<Timer>()) {
    setBackgroundColor(AppColours::page());
    pairing_ = makeLabel(kPairingText, 14, this);
    title_ = makeLabel("MIDI SOURCES:", 13, this, true);
    title_->setTextColor(AppColours::secondary());
    timer_->timer.setInterval(1000);
    // The lambda's bare pointer to the view holds because the view owns the timer, and the
    // connection ends with it.
    QObject::connect(&timer_->timer, &QTimer::timeout, [this] { reload(); });
    reload();
}

BluetoothMIDICentralView::~BluetoothMIDICentralView() = default;

void BluetoothMIDICentralView::showEvent(QShowEvent* e) {
    // The list may have changed while the panel was hidden, so it is read now instead of a second
    // later.
    platform::UIView::showEvent(e);
    reload();
    timer_->timer.start();
}

void BluetoothMIDICentralView::hideEvent(QHideEvent* e) {
    timer_->timer.stop();
    platform::UIView::hideEvent(e);
}

void BluetoothMIDICentralView::reload() {
    std::vector<std::string> now = sources_ ? sources_() : std::vector<std::string>{};
    // An unchanged list keeps its labels, which spares a rebuild every second. The test for rows
    // lets the first call through: with no sources both lists are empty and equal, and the "no
    // source" row would never be made.
    if (now == shown_ && !rows_.empty()) return;
    shown_ = std::move(now);
    for (auto* row : rows_) delete row;
    rows_.clear();
    if (shown_.empty()) {
        auto* row = makeLabel(kNoSourcesText, 14, this);
        row->setTextColor(AppColours::secondary());
        rows_.push_back(row);
    }
    for (const auto& name : shown_) rows_.push_back(makeLabel(name, 14, this));
    // Qt leaves a child hidden when it is added to a parent already on screen, so rows made by a
    // later refresh need an explicit show.
    for (auto* row : rows_) row->show();
    layoutSubviews();
}

// The rows are indented by 16 but end level with the title: at a width of 480, w is 432, the title
// spans 24 to 456 and the rows 40 to 456. They start at 112, 148, 184 and so on, with 4 points
// between them.
void BluetoothMIDICentralView::layoutSubviews() {
    const double w = bounds().width() - 48;
    pairing_->setFrame(QRectF(24, 16, w, 48));
    // The pairing text wraps in two lines at most on a narrow window.
    pairing_->textAlignment = Qt::Alignment(int(Qt::AlignLeft | Qt::AlignVCenter) | int(Qt::TextWordWrap));
    title_->setFrame(QRectF(24, 80, w, 24));
    double y = 112;
    for (auto* row : rows_) {
        row->setFrame(QRectF(40, y, w - 16, 32));
        y += 36;
    }
}

BluetoothMIDIViewController::BluetoothMIDIViewController(MIDISourceList sources) : sources_(std::move(sources)) {}

void BluetoothMIDIViewController::loadView() { setView(new LayoutHookView(QRectF(0, 0, 1024, 640))); }

void BluetoothMIDIViewController::viewDidLoad() {
    auto* root = static_cast<LayoutHookView*>(view());
    root->setBackgroundColor(QColor(30, 30, 32));
    closeButton_ = new TitleButton("< Back", root);
    closeButton_->titleColor = AppColours::secondary();
    closeButton_->setAction([this] { onClose(); });
    containerView_ = new platform::UIView(QRectF(), root);
    central_ = new BluetoothMIDICentralView(sources_, containerView_);
    auto place = [this] {
        auto* r = view();
        auto b = evenFrame(r->bounds(), 0.1, 0.1, 0.13, 0.1);
        // Never smaller than a finger.
        b.setSize(b.size().expandedTo(QSizeF(88, 36)));
        closeButton_->setFrame(b);
        placeEvenly(containerView_, r, 1, 0.9, 1, 1.1);
        central_->setFrame(containerView_->bounds());
    };
    // The same placing serves every later layout and, called directly below, the first one.
    root->onLayout = place;
    place();
}

void BluetoothMIDIViewController::onClose() {
    // The delegate hears of it before the screen is dismissed. It is held weakly, so one that is
    // gone is skipped.
    if (auto d = delegate.lock()) d->bluetoothMIDIViewControllerDidClose(*this);
    dismiss();
}

BluetoothMIDIButton::BluetoothMIDIButton(QWidget* parent) : platform::UIButton(QRectF(), parent) {
    layer()->borderWidth = 2;
    layer()->borderColor = Qt::black;
    layer()->cornerRadius = 6;
    setClipsToBounds(true);
    addTarget(platform::UIControlEvent::touchUpInside, [this] { buttonAction(); });
}

void BluetoothMIDIButton::draw(QPainter& p, const QRectF& rect) {
    platform::UIButton::draw(p, rect);
    // A title replaces the rune; the base class has drawn by then.
    if (title) return;
    // The Bluetooth rune, inset 10 points left and right and 3 top and bottom.
    const QRectF r = bounds().adjusted(10, 3, -10, -3);
    const double h = r.height(), cx = r.center().x(), top = r.top() + h * 0.1, bottom = r.bottom() - h * 0.1;
    // The height alone sets the size. In a 40 x 46 button the rune runs from y = 7 to 39, so q = 8
    // and d = 7.2, and one stroke goes through (12.8, 15), (27.2, 31), (20, 39), (20, 7), (27.2,
    // 15) and (12.8, 31).
    const double q = (bottom - top) / 4, d = q * 0.9;
    QPainterPath rune;
    rune.moveTo(cx - d, top + q);
    rune.lineTo(cx + d, top + 3 * q);
    rune.lineTo(cx, bottom);
    rune.lineTo(cx, top);
    rune.lineTo(cx + d, top + q);
    rune.lineTo(cx - d, top + 3 * q);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(220, 220, 220), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(rune);
}

platform::UIViewController* BluetoothMIDIButton::owningViewController() const {
    return parentViewController(this);
}

// The tap is logged even when nothing can be presented. The button keeps only a weak pointer to
// the screen, so it does not prolong its life.
void BluetoothMIDIButton::buttonAction() {
    if (printer)
        printer("showBTMIDI()");
    else
        platform::printDetail("showBTMIDI()");
    auto* owner = owningViewController();
    if (!owner || !window() || owner->presentedViewController()) return;
    auto screen = std::make_shared<BluetoothMIDIViewController>(sources);
    owner->present(screen);
    presented = screen;
}

namespace midi {

BTMIDICentralViewController::BTMIDICentralViewController(MIDISourceList sources) : sources_(std::move(sources)) {
    preferredContentSize = QSizeF(480, 360);
}

void BTMIDICentralViewController::viewDidLoad() {
    auto* root = view();
    root->setBackgroundColor(AppColours::page());
    auto* central = new BluetoothMIDICentralView(sources_, root);
    // The top 44 points are left for the Done button, which ends 8 points from the right edge.
    // Both frames are computed once, from the root's size at loading.
    central->setFrame(QRectF(0, 44, root->width(), root->height() - 44));
    auto* done = new TitleButton("Done", root);
    done->setFrame(QRectF(root->width() - 88, 4, 80, 36));
    done->setAction([this] { doneAction(); });
}

void BTMIDICentralViewController::doneAction() {
    if (uiViewController) uiViewController->dismiss();
}

BluetoothMIDIButton::BluetoothMIDIButton(QWidget* parent) : platform::UIButton(QRectF(), parent) {
    addTarget(platform::UIControlEvent::touchUpInside, [this] { showPopup(); });
}

// The view is not owned and has to outlive its use here. Null makes the popover point at the
// button again.
void BluetoothMIDIButton::centerPopupIn(platform::UIView* view) { realSuperView = view; }

platform::UIViewController* BluetoothMIDIButton::presentingController() const {
    return parentViewController(this);
}

std::shared_ptr<BTMIDICentralViewController> BluetoothMIDIButton::showPopup() {
    auto* from = presentingController();
    if (!from || from->presentedViewController()) return nullptr;
    auto panel = std::make_shared<BTMIDICentralViewController>(sources);
    panel->uiViewController = from;
    panel->modalPresentationStyle = platform::UIModalPresentationStyle::popover;
    auto& pop = panel->popoverPresentationController();
    if (realSuperView) {
        pop.sourceView = realSuperView;
        const QSizeF s = panel->preferredContentSize;
        // An empty rectangle at the top left corner of a centred panel: for 480 x 360 in a 1280 x
        // 800 view that is (400, 220). No arrow direction is allowed, as there is nothing to point
        // at.
        pop.sourceRect = QRectF((realSuperView->width() - s.width()) / 2, (realSuperView->height() - s.height()) / 2, 0, 0);
        pop.permittedArrowDirections = 0;
    } else {
        pop.sourceView = this;
        pop.sourceRect = bounds();
    }
    from->present(panel);
    return panel;
}

}  // namespace midi

}  // namespace tessaly
