#pragma once
// A click as a person makes it: pressed and released on the top-level window at the widget's
// place, so Qt's own hit test picks the receiver (a view that lets clicks through passes them on
// to what is under it). Clicking the widget object directly would skip exactly that.
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <optional>

namespace testsupport {

// `at` is in the widget's coordinates (its centre by default).
inline void clickThroughWindow(QWidget* widget, std::optional<QPointF> at = std::nullopt) {
    QWidget* top = widget->window();
    top->winId();  // a window handle for the window-system path
    const QPoint local = at ? at->toPoint() : widget->rect().center();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, local));
}

}  // namespace testsupport
