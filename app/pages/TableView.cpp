/*
 * Lays out a vertical list of row views, scrolls it, and turns taps, deletions and drags into
 * calls on the data source or delegate. A reload asks for each row's view and height and keeps
 * them in two parallel vectors, which must change together because positions are computed by
 * summing heights. Rows sit inside one content view that moves by the scroll offset. Cells do not
 * store their row number: it is looked up from the cell or from a touch position when something
 * happens, so it stays right after rows move. Deleting and moving work in editing mode, and the
 * data source makes the change to the data.
 */
#include "app/pages/TableView.h"

#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

constexpr double kControlWidth = 40;

class DeleteControl : public platform::UIButton {
public:
    using platform::UIButton::UIButton;
    void draw(QPainter& painter, const QRectF&) override {
        painter.setRenderHint(QPainter::Antialiasing);
        // The disc takes 55% of the shorter side: in a 40 by 44 control it is 22 across, with a
        // bar 11 long.
        const double d = std::min(bounds().width(), bounds().height()) * 0.55;
        const QRectF disc(bounds().center() - QPointF(d / 2, d / 2), QSizeF(d, d));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(220, 60, 60));
        painter.drawEllipse(disc);
        painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(disc.left() + d * 0.25, disc.center().y()),
                         QPointF(disc.right() - d * 0.25, disc.center().y()));
    }
};

}  // namespace

// Three bars; dragging them moves the row to where the touch ends.
class ReorderGrip : public platform::UIImageView {
public:
    explicit ReorderGrip(UITableViewCell* cell) : cell_(cell) {}
    void draw(QPainter& painter, const QRectF&) override {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tintColor(), 2.0, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = bounds().center();
        for (int i = -1; i <= 1; ++i) painter.drawLine(QPointF(c.x() - 9, c.y() + 5 * i), QPointF(c.x() + 9, c.y() + 5 * i));
    }

protected:
    void touchesBegan(const std::vector<platform::UITouch>&) override {}
    void touchesEnded(const std::vector<platform::UITouch>& touches) override {
        auto* table = cell_->tableView();
        if (!table || touches.empty()) return;
        // Touches arrive in the grip's coordinates, while rowAt expects the table's. Releasing
        // beyond the rows gives the first or last one, and a touch that ends on its starting row
        // moves nothing.
        const int from = table->rowAt(mapTo(table, touches.front().startLocation.toPoint()).y());
        const int to = table->rowAt(mapTo(table, touches.front().location.toPoint()).y());
        if (from >= 0 && to >= 0 && from != to) table->userMoveRow(from, to);
    }

private:
    UITableViewCell* cell_;
};

UITableViewCell::UITableViewCell(QWidget* parent) : platform::UIView(QRectF(), parent) {}

void UITableViewCell::setSelected(bool selected, bool) { selected_ = selected; }

void UITableViewCell::setEditing(bool editing, bool) {
    editing_ = editing;
    if (delete_) delete_->setVisible(editing);
    // The confirmation is closed on entering as well as leaving editing mode, so it has to be
    // asked for again.
    if (confirm_) confirm_->hide();
    if (grip_) grip_->setVisible(editing);
    setNeedsLayout();
}

// Adds the controls a row lacks and does not remove existing ones. The delete control and its
// confirmation are created together, so the handler of one can use the other unchecked.
void UITableViewCell::setControls(bool deletable, bool movable) {
    if (deletable && !delete_) {
        delete_ = new DeleteControl;
        addSubview(delete_);
        delete_->addTarget(platform::UIControlEvent::touchUpInside, [this] {
            // Visibility is asked relative to the cell, so the toggle works even while the cell
            // itself is not on screen. The button is raised because it shares the right end with
            // the grip.
            confirm_->setVisible(!confirm_->isVisibleTo(this));
            if (confirm_->isVisibleTo(this)) confirm_->raise();
        });
        confirm_ = new platform::UIButton;
        confirm_->title = "Delete";
        confirm_->titleFont = platform::systemFont(14, true);
        confirm_->setBackgroundColor(QColor(200, 50, 50));
        confirm_->hide();
        addSubview(confirm_);
        confirm_->addTarget(platform::UIControlEvent::touchUpInside, [this] {
            if (!table_) return;
            const auto& cells = table_->cells_;
            const auto it = std::find(cells.begin(), cells.end(), this);
            if (it != cells.end()) table_->userDeleteRow(int(it - cells.begin()));
        });
    }
    if (movable && !grip_) {
        grip_ = new ReorderGrip(this);
        addSubview(grip_);
    }
    // Applies the current mode to controls just created, which hides them when the cell is not
    // being edited.
    setEditing(editing_, false);
}

// A cell 320 wide with both controls leaves 40 to 280 while editing. The confirmation button is
// not subtracted; it lies over the content.
QRectF UITableViewCell::contentRect() const {
    QRectF r = bounds();
    if (editing_ && delete_) r.setLeft(kControlWidth);
    if (editing_ && grip_) r.setRight(r.right() - kControlWidth);
    return r;
}

void UITableViewCell::layoutSubviews() {
    const QRectF b = bounds();
    if (delete_) delete_->setFrame(QRectF(0, 0, kControlWidth, b.height()));
    if (grip_) grip_->setFrame(QRectF(b.width() - kControlWidth, 0, kControlWidth, b.height()));
    if (confirm_) confirm_->setFrame(QRectF(b.width() - 84, 0, 84, b.height()));
}

UITableView::UITableView(QWidget* parent) : platform::UIView(QRectF(), parent) {
    setClipsToBounds(true);
    content_ = new platform::UIView;
    addSubview(content_);
}

UITableView::~UITableView() = default;

UITableViewCell* UITableView::cellForRow(int row) const {
    return row >= 0 && row < numberOfRows() ? cells_[size_t(row)] : nullptr;
}

void UITableView::reloadData() {
    // Deletion is deferred because a reload may be started from a cell's own tap or button
    // handler. The cells are hidden at once so that they do not show until they are destroyed.
    for (auto* cell : cells_) cell->deleteLater();
    for (auto* cell : cells_) cell->hide();
    cells_.clear();
    heights_.clear();
    const int count = dataSource ? std::max(0, dataSource->numberOfRows(*this)) : 0;
    for (int row = 0; row < count; ++row) {
        auto* cell = dataSource->cellForRow(*this, row);
        if (!cell) cell = new UITableViewCell;
        cell->table_ = this;
        // Captures the cell, not its row, since a move changes the row. A cell that has left the
        // list is not found, and its tap is ignored.
        cell->setTapAction([this, cell] {
            const auto it = std::find(cells_.begin(), cells_.end(), cell);
            if (it != cells_.end()) tapRow(int(it - cells_.begin()));
        });
        content_->addSubview(cell);
        cell->setControls(dataSource->canEditRow(*this, row), dataSource->canMoveRow(*this, row));
        // A new cell starts outside editing mode, so it is given the table's mode here.
        cell->setEditing(editing_, false);
        cell->show();
        cells_.push_back(cell);
        heights_.push_back(delegate ? delegate->heightForRow(*this, row) : 44);
    }
    // The selection is an index: with row 4 selected, a reload that returns 4 rows clears it.
    if (selected_ && *selected_ >= count) selected_.reset();
    setContentOffset(offset_);
    placeRows();
}

// Sums the heights above the row; passing the row count gives the full content height. Heights of
// 44, 60 and 44 put row 2 at 104.
double UITableView::rowTop(int row) const {
    double y = 0;
    for (int i = 0; i < row && i < int(heights_.size()); ++i) y += heights_[size_t(i)];
    return y;
}

double UITableView::contentHeight() const { return rowTop(int(heights_.size())); }

int UITableView::rowAt(double y) const {
    // Starts at the first row's top in view coordinates. With rows of 44 and an offset of 50, row
    // 1 spans -6 to 38, so y = 0 gives row 1.
    double top = -offset_;
    for (size_t i = 0; i < heights_.size(); ++i) {
        if (y >= top && y < top + heights_[i]) return int(i);
        top += heights_[i];
    }
    if (heights_.empty()) return -1;
    // Positions outside the rows go to the nearest end, so -1 means an empty list.
    return y < 0 ? 0 : int(heights_.size()) - 1;
}

void UITableView::placeRows() {
    const double w = bounds().width();
    content_->setFrame(QRectF(0, -offset_, w, std::max(contentHeight(), bounds().height())));
    for (size_t i = 0; i < cells_.size(); ++i) cells_[i]->setFrame(QRectF(0, rowTop(int(i)), w, heights_[i]));
}

void UITableView::layoutSubviews() { placeRows(); }

void UITableView::setContentOffset(double offset) {
    const double most = std::max(0.0, contentHeight() - bounds().height());
    // A NaN would pass through the clamp and spoil every frame, so values that are not finite
    // become 0. Content of 440 in a view of 300 allows offsets up to 140.
    offset_ = std::clamp(std::isfinite(offset) ? offset : 0.0, 0.0, most);
    placeRows();
}

void UITableView::scrollToRow(int row, UITableViewScrollPosition position, bool) {
    if (row < 0 || row >= numberOfRows()) return;
    const double top = rowTop(row), h = heights_[size_t(row)], view = bounds().height();
    switch (position) {
        case UITableViewScrollPosition::top: setContentOffset(top); break;
        case UITableViewScrollPosition::middle: setContentOffset(top + h / 2 - view / 2); break;
        case UITableViewScrollPosition::bottom: setContentOffset(top + h - view); break;
        case UITableViewScrollPosition::none:
            // Scrolls by the least distance that shows the row, and not at all if it is already in
            // view. At offset 0 in a view of 300, row 7 of height 44 ends at 352, so the offset
            // becomes 52.
            if (top < offset_) setContentOffset(top);
            else if (top + h > offset_ + view) setContentOffset(top + h - view);
            break;
    }
}

// Selects from code without telling the delegate. A row out of range clears the selection, and
// choosing the selected row again marks its cell and scrolls once more.
void UITableView::selectRow(std::optional<int> row, bool animated, UITableViewScrollPosition position) {
    if (row && (*row < 0 || *row >= numberOfRows())) row.reset();
    if (selected_ && selected_ != row)
        if (auto* old = cellForRow(*selected_)) old->setSelected(false, animated);
    selected_ = row;
    if (!row) return;
    cellForRow(*row)->setSelected(true, animated);
    scrollToRow(*row, position, animated);
}

void UITableView::setEditing(bool editing, bool animated) {
    editing_ = editing;
    for (auto* cell : cells_) cell->setEditing(editing, animated);
}

void UITableView::tapRow(int row) {
    if (row < 0 || row >= numberOfRows()) return;
    // A tap is reported without changing the selection; the delegate can call selectRow if it
    // wants one.
    if (delegate) delegate->didSelectRow(*this, row);
}

void UITableView::userDeleteRow(int row) {
    // Permission is asked again at the press, since the answer may have changed since the reload.
    // The cells stay as they are until the next reload.
    if (!editing_ || !dataSource || row < 0 || row >= numberOfRows() || !dataSource->canEditRow(*this, row)) return;
    dataSource->commitDelete(*this, row);
}

void UITableView::userMoveRow(int from, int to) {
    if (!editing_ || !dataSource || from < 0 || from >= numberOfRows() || to < 0 || to >= numberOfRows() ||
        from == to || !dataSource->canMoveRow(*this, from))
        return;
    // The rows follow the drag first, as the platform moves them before it reports the move.
    auto* cell = cells_[size_t(from)];
    const double h = heights_[size_t(from)];
    cells_.erase(cells_.begin() + from);
    heights_.erase(heights_.begin() + from);
    // The target index counts after the removal: moving row 0 to 2 in A B C D gives B C A D. The
    // data source has to apply the same remove-then-insert order to stay in step.
    cells_.insert(cells_.begin() + to, cell);
    heights_.insert(heights_.begin() + to, h);
    placeRows();
    // Reported last, when cells and heights agree again, so the data source may reload the table
    // from within this call.
    dataSource->moveRow(*this, from, to);
}

void UITableView::wheelEvent(QWheelEvent* e) {
    // One wheel notch is 120 units and scrolls 44, the default row height, whatever the real
    // heights are.
    setContentOffset(offset_ - e->angleDelta().y() / 120.0 * 44.0);
    e->accept();
}

}  // namespace tessaly
