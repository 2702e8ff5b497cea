/*
 * Shows a sound table as a scrolling grid of names and reports the tapped one. Before it appears,
 * the controller copies the table, sizes the grid, rebuilds the cells, then centres and marks the
 * current sound; the order matters because scrolling is computed from the frame, item size and
 * cell count. A row number links the parts: a tap passes it from cell to grid to controller, which
 * uses it as an index into the copied table. The grid has no inner content view, so scrolling
 * changes one offset and places the cells again.
 */
#include "app/pages/SoundPicker.h"

#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/pages/LayoutView.h"
#include "platform/foundation/Console.h"

namespace tessaly {

namespace {

const QColor kSelectedFace = QColor::fromRgbF(0.2471f, 0.4627f, 0.5373f);
const QColor kCellBorder = QColor::fromRgbF(0.2473f, 0.4645f, 0.5391f);
const QColor kUnselectedText = QColor::fromRgbF(0.7333f, 0.7333f, 0.7333f);

}  // namespace

SoundPickerCell::SoundPickerCell() {
    soundLabel_ = new platform::UILabel;
    soundLabel_->setFont(platform::systemFont(14), 14);
    soundLabel_->textAlignment = Qt::AlignCenter;
    // The label covers most of the cell, so it lets mouse events through to the cell's tap action.
    soundLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    addSubview(soundLabel_);
    setSelected(false);
}

void SoundPickerCell::setSelected(bool selected) {
    selected_ = selected;
    soundLabel_->setTextColor(selected ? QColor(Qt::white) : kUnselectedText);
    update();
}

void SoundPickerCell::layoutSubviews() { soundLabel_->setFrame(bounds().adjusted(6, 0, -6, 0)); }

void SoundPickerCell::draw(QPainter& painter, const QRectF&) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = bounds();
    if (selected_) {
        painter.fillRect(r, kSelectedFace);
        painter.setPen(QPen(Qt::white, 2));
        // A pen is centred on its path, so the rectangle is inset by half the pen width, 1 here
        // and 0.5 below, to keep the whole stroke inside the bounds.
        painter.drawRect(r.adjusted(1, 1, -1, -1));
    } else {
        painter.setPen(QPen(kCellBorder, 1));
        painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

SoundCollectionView::SoundCollectionView() {
    setClipsToBounds(true);
    scroll_.setDuration(300);
    // Each animation step writes offset_, so it holds the current position even halfway through a
    // scroll.
    QObject::connect(&scroll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        offset_ = v.toDouble();
        layoutSubviews();
    });
}

void SoundCollectionView::reloadData(const std::vector<std::string>& names) {
    for (auto* c : cells_) delete c;
    cells_.clear();
    selected_.reset();
    for (size_t row = 0; row < names.size(); ++row) {
        auto* c = new SoundPickerCell;
        c->soundLabel()->setText(names[row]);
        c->setTapAction([this, row] {
            if (didSelectItem) didSelectItem(row);
        });
        addSubview(c);
        c->show();
        cells_.push_back(c);
    }
    // A shorter list may not reach the old offset, so it is clamped; the call also gives the new
    // cells their frames.
    setContentOffset(std::min(offset_, maximumOffset()), false);
}

// A line of n cells has n - 1 gaps, so one gap is added to the room before dividing by width plus
// gap. At width 1024 with cells of 310.3, (992 + 10) / 320.3 is 3.13, giving 3 columns. The
// minimum of one keeps the divisions by the column count valid in a narrow view.
size_t SoundCollectionView::columns() const {
    const double room = width() - sectionInset.left() - sectionInset.right();
    return size_t(std::max(1.0, std::floor((room + minimumInteritemSpacing) / (itemSize.width() + minimumInteritemSpacing))));
}

QRectF SoundCollectionView::itemFrame(size_t row) const {
    const size_t cols = columns();
    const double room = width() - sectionInset.left() - sectionInset.right();
    // A full row spreads its cells from edge to edge.
    const double gap = cols > 1 ? std::max(minimumInteritemSpacing, (room - double(cols) * itemSize.width()) / double(cols - 1))
                                : 0;
    // In that example the gap grows from 10 to about 30.5, so cells start at 16, 356.8 and 697.7,
    // and the last ends at 1008.
    const double x = sectionInset.left() + double(row % cols) * (itemSize.width() + gap);
    const double y = sectionInset.top() + double(row / cols) * (itemSize.height() + minimumLineSpacing);
    return QRectF(x, y, itemSize.width(), itemSize.height());
}

double SoundCollectionView::contentHeight() const {
    if (cells_.empty()) return sectionInset.top() + sectionInset.bottom();
    // Cells fill line by line, so the last one is on the lowest line. Ten sounds in 3 columns make
    // 4 lines: 16 + 3 * 46 + 36 + 16 = 206.
    return itemFrame(cells_.size() - 1).bottom() + sectionInset.bottom();
}

double SoundCollectionView::maximumOffset() const { return std::max(0.0, contentHeight() - height()); }

void SoundCollectionView::setContentOffset(double y, bool animated) {
    y = std::clamp(y, 0.0, maximumOffset());
    // A running animation is stopped first, or its next step would overwrite the offset set here.
    scroll_.stop();
    if (!animated) {
        offset_ = y;
        layoutSubviews();
        return;
    }
    scroll_.setStartValue(offset_);
    scroll_.setEndValue(y);
    scroll_.start();
}

void SoundCollectionView::scrollToItemCentredVertically(size_t row, bool animated) {
    if (row >= cells_.size()) return;
    const QRectF f = itemFrame(row);
    // Rows near an end cannot be centred and rely on the clamp: in a view 584 high, the first
    // line's centre at 34 asks for -258 and gets 0.
    setContentOffset(f.center().y() - height() / 2, animated);
}

void SoundCollectionView::selectItem(std::optional<size_t> row) {
    if (row && *row >= cells_.size()) row.reset();
    // The old cell is cleared before the new one is marked, so choosing the same row again leaves
    // it selected.
    if (selected_ && *selected_ < cells_.size()) cells_[*selected_]->setSelected(false);
    selected_ = row;
    if (row) cells_[*row]->setSelected(true);
}

void SoundCollectionView::layoutSubviews() {
    for (size_t row = 0; row < cells_.size(); ++row) cells_[row]->setFrame(itemFrame(row).translated(0, -offset_));
    update();
}

void SoundCollectionView::draw(QPainter& painter, const QRectF&) {
    // A thin bar shows where the view is when there is more than fits.
    const double content = contentHeight();
    // Past this check the maximum offset is above zero, so the division below is valid.
    if (content <= height() + 0.5) return;
    const double h = height() * height() / content;
    const double y = (height() - h) * (offset_ / maximumOffset());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 70));
    painter.drawRoundedRect(QRectF(width() - 6, y + 2, 4, h - 4), 2, 2);
}

void SoundCollectionView::wheelEvent(QWheelEvent* e) {
    const QPoint pixels = e->pixelDelta();
    // Pixel deltas are used as they come; otherwise one wheel notch, 120 units, moves one line, 36
    // + 10 = 46 in this picker.
    const double dy = !pixels.isNull() ? pixels.y() : e->angleDelta().y() / 120.0 * (itemSize.height() + minimumLineSpacing);
    setContentOffset(offset_ - dy, false);
    e->accept();
}

void SoundPickerController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, 1024, 640));
    root->setBackgroundColor(QColor(40, 40, 40));
    title_ = new platform::UILabel;
    title_->setFont(platform::systemFont(16, true), 16);
    title_->setTextColor(QColor(0xBB, 0xBB, 0xBB));
    title_->textAlignment = Qt::AlignCenter;
    root->addSubview(title_);
    done_ = new platform::UIButton;
    done_->title = "Done";
    done_->titleColor = QColor(238, 238, 238);
    done_->titleFont = platform::systemFont(14, true);
    done_->setBackgroundColor(QColor(48, 48, 48));
    done_->layer()->cornerRadius = 4;
    done_->layer()->borderWidth = 1.5;
    done_->layer()->borderColor = QColor(63, 118, 137);
    done_->addTarget(platform::UIControlEvent::touchUpInside, [this] { donePressed(); });
    root->addSubview(done_);
    grid_ = new SoundCollectionView;
    grid_->minimumLineSpacing = kLineSpacing;
    grid_->didSelectItem = [this](size_t row) { collectionViewDidSelectItem(row); };
    root->addSubview(grid_);
    // Set once the title, button and grid exist, because layoutGrid uses all three without
    // checking them.
    root->onLayout = [this](LayoutView&) { layoutGrid(); };
    root_ = root;
    setView(root);
}

void SoundPickerController::layoutGrid() {
    const QRectF b = view()->bounds();
    const double bar = 56;
    title_->setText(titleText);
    title_->setFrame(QRectF(96, 8, b.width() - 192, bar - 16));
    done_->setFrame(QRectF(b.width() - 96, 12, 80, bar - 24));
    // The column count depends on both item size and width, so the size is set before the frame,
    // and the explicit layout then places the cells with both.
    grid_->itemSize = itemSize();
    grid_->setFrame(QRectF(0, bar, b.width(), b.height() - bar));
    grid_->layoutSubviews();
}

void SoundPickerController::viewDidLoad() {
    platform::UIViewController::viewDidLoad();
    platform::printDetail("loaded SoundPickerViewController");
}

QSizeF SoundPickerController::itemSize() const {
    return QSizeF(root_ ? root_->width() / kWidthDivisor : 0, kItemHeight);
}

std::vector<std::string> SoundPickerController::soundNames() const {
    std::vector<std::string> names;
    for (const auto& s : sounds_) names.push_back(s.name);
    return names;
}

void SoundPickerController::viewWillAppear(bool animated) {
    // Called for its effect: the widgets used below are made in loadView, so the view has to be
    // loaded by now.
    view();
    auto source = dataSource.lock();
    sounds_ = source ? source->soundTable() : std::vector<PagesModel::SoundEntry>{};
    layoutGrid();
    grid_->reloadData(soundNames());
    grid_->setContentOffset(0, false);
    if (!selectedSound || !source) return;
    for (size_t row = 0; row < sounds_.size(); ++row) {
        // Matching is by id and the first match wins; with no match the grid stays at the top with
        // nothing selected.
        if (sounds_[row].id != selectedSound->id) continue;
        grid_->scrollToItemCentredVertically(row, animated);
        grid_->selectItem(row);
        return;
    }
}

void SoundPickerController::donePressed() { dismiss(); }

void SoundPickerController::collectionViewDidSelectItem(size_t row) {
    if (dataSource.expired() || row >= sounds_.size()) {
        platform::print("could not get sound for index " + std::to_string(row));
        return;
    }
    // A copy, so the sound stays valid even if the delegate causes sounds_ to be replaced during
    // the call.
    const auto sound = sounds_[row];
    // The delegate runs before selectedSound changes, so during the call the picker still holds
    // the previous choice.
    if (auto d = delegate.lock()) d->soundPicker(*this, sound);
    selectedSound = sound;
    grid_->selectItem(row);
}

}  // namespace tessaly
