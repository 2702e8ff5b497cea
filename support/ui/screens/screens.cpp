// A contact sheet of the review popups (both forms, both no-thanks places), the message box and
// an alert, each over an application window, at 1x and 2x, for a person to look at:
// tessaly_popup_screens ASSET_IMAGES OUTPUT_FOLDER writes review-popups.png and review-popups@2x.png.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContactSheet.h"
#include "support/Review.h"
#include "support/ui/Alerts.h"
#include "support/ui/MessageBox.h"
#include "support/ui/ReviewPopups.h"

using namespace support;
using platform::UIView;
using platform::UIViewController;

namespace {

// The size of each application window and of its place on the sheet, before scaling.
const QSize cell(420, 620);
const QColor pageColour(40, 40, 40);
const QColor titleColour(187, 187, 187);

// Alternates between the main queue and Qt's events because queued blocks and timers are served by
// different loops. It blocks for at least the given time, letting whatever was just shown finish
// its start.
void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        platform::MainQueue::pump();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// An application window with a few rows of the synthesizer's page behind whatever is shown on it.
struct Host {
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    Host() {
        auto* view = new UIView(QRectF(QPointF(0, 0), QSizeF(cell)));
        view->setBackgroundColor(pageColour);
        // Bands start every 88 units and are 72 high, leaving gaps of 16. The sixth runs from 504
        // to 576, inside the 620 of the window.
        for (int row = 0; row < 6; ++row) {
            auto* band = new UIView(QRectF(16, 64 + row * 88, cell.width() - 32, 72));
            band->setBackgroundColor(QColor(62, 62, 67));
            view->addSubview(band);
        }
        root->setView(view);
        view->show();
        // The window is made active and given time to settle before anything is shown on it, so
        // code that looks for the active window finds this one.
        view->activateWindow();
        QApplication::setActiveWindow(view);
        settle(50);
    }
    // Dismisses what was presented while the view beneath still exists, and only then deletes that
    // view.
    ~Host() {
        root->dismiss();
        delete root->view();
    }
    QImage picture(double scale) {
        UIView* v = root->view();
        v->layoutIfNeeded();
        // Pending layout is carried out now, at every depth, so the picture does not depend on
        // when the next layout pass would come. Children that are not UIViews are skipped.
        for (QWidget* child : v->findChildren<QWidget*>())
            if (auto* u = dynamic_cast<UIView*>(child)) u->layoutIfNeeded();
        // At scale 2 this is 840 by 1240 pixels. The pixel ratio set next keeps drawing in window
        // units and lets the sheet place the image at 420 by 620.
        QImage image(cell * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        v->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

// Sets up the shared review object, which the popups use by default, so it has to run before a
// popup is made.
void configure(std::optional<NoThanksPosition> position) {
    ReviewConfiguration c = applicationReviewConfiguration(std::string("123456"));
    c.noThanksPosition = position;
    QlReview::shared()->initialize(c);
}

// Each call builds its own window, and the image is taken before the host is destroyed on return,
// so no picture carries traces of another.
QImage popupPicture(bool fullScreen, std::optional<NoThanksPosition> position, double scale) {
    configure(position);
    Host host;
    // Both forms are held as the base type, since the two branches need a common type.
    std::shared_ptr<FSReviewPopupViewController> popup =
        fullScreen ? FSReviewPopupViewController::make("sheet", [] {})
                   : std::static_pointer_cast<FSReviewPopupViewController>(ReviewPopupViewController::make("sheet", [] {}));
    host.root->present(popup);
    settle(20);
    return host.picture(scale);
}

QImage messageBoxPicture(double scale) {
    Host host;
    // Declared after the host and therefore destroyed before it, while the window still exists. If
    // no window is found, the picture shows the bare page.
    WindowMessageBox box;
    if (box.hasWindow()) box.showBox("Review alert");
    settle(400);
    return host.picture(scale);
}

QImage alertPicture(double scale) {
    Host host;
    Alert alert{"Sound set damaged", "Some samples of \"Warm Pad\" could not be read and will play as silence.", {}};
    // The actions carry empty handlers, since the buttons are only drawn here and not pressed.
    alert.actions.push_back({"Keep", AlertAction::Style::defaultStyle, {}});
    alert.actions.push_back({"Remove", AlertAction::Style::cancel, {}});
    presentAlert(*host.root, alert);
    settle(20);
    return host.picture(scale);
}

bool write(const QString& dir, double scale) {
    struct Cell {
        const char* caption;
        std::function<QImage(double)> picture;
    };
    // The pictures are functions, so each window is built and torn down in turn while the sheet is
    // being drawn.
    const Cell cells[] = {
        {"Standard, no thanks at the top", [](double s) { return popupPicture(false, NoThanksPosition::top, s); }},
        {"Standard, no thanks at the bottom", [](double s) { return popupPicture(false, NoThanksPosition::bottom, s); }},
        {"Full screen, no thanks at the bottom", [](double s) { return popupPicture(true, NoThanksPosition::bottom, s); }},
        {"Full screen, no thanks at the top", [](double s) { return popupPicture(true, NoThanksPosition::top, s); }},
        {"Message box", messageBoxPicture},
        {"Alert with two buttons", alertPicture},
    };
    const int columns = 3, gap = 24, captionHeight = 32, titleHeight = 40;
    // Comes to 1356 by 1416 units. The height allows for two rows, so a seventh cell would fall
    // below the page unless this is changed too.
    const QSize page(columns * cell.width() + (columns + 1) * gap,
                     titleHeight + 2 * (captionHeight + cell.height()) + 3 * gap);
    QImage sheet(page * scale, QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(scale);
    sheet.fill(pageColour);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(titleColour);
    p.setFont(platform::systemFont(16, true));
    p.drawText(QRectF(gap, 8, page.width() - 2 * gap, 28), Qt::AlignLeft | Qt::AlignVCenter, "Review popups, message box, alert");
    p.setFont(platform::systemFont(12));
    int i = 0;
    for (const auto& c : cells) {
        const int col = i % columns, row = i / columns;
        // The fifth cell, i = 4, has column 1 and row 1 and lands at 468,740.
        const QPointF at(gap + col * (cell.width() + gap), titleHeight + gap + row * (captionHeight + cell.height() + gap));
        p.drawText(QRectF(at, QSizeF(cell.width(), captionHeight - 8)), Qt::AlignLeft | Qt::AlignVCenter, c.caption);
        p.drawImage(at + QPointF(0, captionHeight), c.picture(scale));
        ++i;
    }
    // Painting must end before the image is saved, while the painter no longer holds it.
    p.end();
    return platform::saveContactSheet(sheet, dir, "review-popups", scale);
}

}  // namespace

int main(int argc, char** argv) {
    return platform::contactSheetMain(argc, argv, [](const QString& dir, double scale) { return write(dir, scale); });
}
