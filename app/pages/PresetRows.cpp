/*
 * Draws the row buttons' glyphs and runs two kinds of table row. In both rows a change of
 * selection or editing state goes through one update method, which sets visibility and a stored
 * strip width and then asks for layout; layoutSubviews places the views from that width. Button
 * presses find the preset browser through the view hierarchy or the weak delegate and hand it the
 * row's id, or open the rename popup with the browser as its delegate. A press that finds no
 * browser ends without calling one.
 */
#include "app/pages/PresetRows.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/pages/Formatters.h"
#include "app/pages/PresetsPanel.h"
#include "app/pages/RenamePopup.h"
#include "platform/foundation/Console.h"

namespace tessaly {

namespace {

constexpr double kButtonSize = 40;
constexpr double kRowInset = 12;
const QColor kButtonBackground(84, 88, 96);
const QColor kStarOn(255, 196, 60);

// Ten corners 36 degrees apart, alternating between the outer radius and 0.45 of it. The start
// angle of -90 degrees puts the first point at the top, as y grows downwards. With outer 10 around
// the origin the path starts at (0, -10), and the next corner, at radius 4.5, is about (2.6,
// -3.6).
QPainterPath starPath(const QPointF& c, double outer) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? outer * 0.45 : outer;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        i ? path.lineTo(p) : path.moveTo(p);
    }
    path.closeSubpath();
    return path;
}

}  // namespace

GlyphButton::GlyphButton(RowGlyph glyph, QWidget* parent) : platform::UIButton(QRectF(), parent), glyph_(glyph) {}

void GlyphButton::draw(QPainter& painter, const QRectF&) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = bounds().center();
    // Glyph coordinates are multiples of s, so they scale with the shorter side: a 40 by 32 button
    // gives s = 8.96.
    const double s = std::min(bounds().width(), bounds().height()) * 0.28;
    QPen pen(QColor(230, 230, 230), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (glyph_) {
        case RowGlyph::star:
            if (selected_) {
                painter.setPen(QPen(kStarOn, 1.6));
                painter.setBrush(kStarOn);
            }
            painter.drawPath(starPath(c, s * 1.15));
            break;
        case RowGlyph::share: {
            const QRectF box(c.x() - s * 0.8, c.y() - s * 0.2, s * 1.6, s * 1.2);
            painter.drawPolyline(QPolygonF({QPointF(box.left() + s * 0.4, box.top()), box.topLeft(), box.bottomLeft(),
                                            box.bottomRight(), box.topRight(),
                                            QPointF(box.right() - s * 0.4, box.top())}));
            painter.drawLine(QPointF(c.x(), c.y() + s * 0.5), QPointF(c.x(), c.y() - s * 1.1));
            painter.drawPolyline(QPolygonF({QPointF(c.x() - s * 0.4, c.y() - s * 0.7), QPointF(c.x(), c.y() - s * 1.1),
                                            QPointF(c.x() + s * 0.4, c.y() - s * 0.7)}));
            break;
        }
        case RowGlyph::duplicate:
            painter.drawRoundedRect(QRectF(c.x() - s * 0.9, c.y() - s * 0.9, s * 1.3, s * 1.3), 2, 2);
            // Filling the second square with the button's own background hides the part of the
            // first one it overlaps, so it appears to lie in front.
            painter.setBrush(kButtonBackground);
            painter.drawRoundedRect(QRectF(c.x() - s * 0.4, c.y() - s * 0.4, s * 1.3, s * 1.3), 2, 2);
            break;
        case RowGlyph::rename: {
            // A pencil at 45 degrees: body, ferrule line and tip.
            painter.save();
            // With the origin at the centre and the axes turned, the pencil can be drawn as if it
            // lay flat; its tip on the negative x side ends up at the lower left.
            painter.translate(c);
            painter.rotate(-45);
            const double half = s * 0.3;
            painter.drawRect(QRectF(-s * 0.7, -half, s * 1.6, 2 * half));
            painter.drawLine(QPointF(s * 0.55, -half), QPointF(s * 0.55, half));
            painter.drawPolygon(QPolygonF({QPointF(-s * 0.7, -half), QPointF(-s * 1.2, 0), QPointF(-s * 0.7, half)}));
            painter.restore();
            break;
        }
    }
}

// --- PresetCell ---

PresetCell::PresetCell() {
    setBackgroundColor(rowcolours::unselected);
    name_ = new platform::UILabel;
    name_->setFont(platform::systemFont(15), 15);
    name_->setTextColor(rowcolours::presetName);
    addSubview(name_);
    buttons_ = new platform::UIView;
    addSubview(buttons_);
    // Touches outside the buttons select the row.
    name_->setUserInteractionEnabled(false);
    buttons_->setUserInteractionEnabled(false);
    rename_ = new GlyphButton(RowGlyph::rename);
    share_ = new GlyphButton(RowGlyph::share);
    duplicate_ = new GlyphButton(RowGlyph::duplicate);
    favorite_ = new GlyphButton(RowGlyph::star);
    for (auto* b : {rename_, share_, duplicate_}) {
        b->setBackgroundColor(kButtonBackground);
        b->layer()->cornerRadius = 4;
    }
    for (auto* b : {rename_, share_, duplicate_}) buttons_->addSubview(b);
    addSubview(favorite_);
    rename_->addTarget(platform::UIControlEvent::touchUpInside, [this] { editPressed(); });
    share_->addTarget(platform::UIControlEvent::touchUpInside, [this] { sharePressed(); });
    duplicate_->addTarget(platform::UIControlEvent::touchUpInside, [this] { duplicatePressed(); });
    favorite_->addTarget(platform::UIControlEvent::touchUpInside, [this] { favoritePressed(); });
    updateCellButtons();
}

// Null when the controller found for this view is not the preset browser, for example while the
// row is in no browser; callers test for that.
PresetsPanelViewController* PresetCell::page() const {
    return dynamic_cast<PresetsPanelViewController*>(parentViewController(this));
}

// This selection flag is the cell's own and drives the button strip. It must be stored before
// updateCellButtons, which reads it to choose the strip's width.
void PresetCell::setCellSelected(bool selected) {
    cellSelected_ = selected;
    const auto background = duplicate_->backgroundColor();
    rename_->setBackgroundColor(background);
    share_->setBackgroundColor(background);
    name_->setTextColor(rowcolours::presetName);
    setBackgroundColor(selected ? rowcolours::selected : rowcolours::unselected);
    updateCellButtons();
}

// Editing wins over selection: a selected row in reorder mode still gets width 0. The strip is
// cellButtonWidth wide only when the row is selected and not editing, and the layout request makes
// the name label take up or give back that space.
void PresetCell::updateCellButtons() {
    if (!buttons_) return;
    if (isEditing()) {
        buttons_->hide();
        buttonsWidth_ = 0;
    } else {
        buttonsWidth_ = cellSelected_ ? cellButtonWidth : 0;
        buttons_->setVisible(cellSelected_);
    }
    // The star is always shown except in reorder mode.
    favorite_->setVisible(!isEditing());
    setNeedsLayout();
}

void PresetCell::setEditing(bool editing, bool animated) {
    // The base class goes first because updateCellButtons asks isEditing() for the new state.
    UITableViewCell::setEditing(editing, animated);
    updateCellButtons();
}

// Works from the right edge inwards: star, button strip, then the name in what remains. For a
// selected row with content from 0 to 400, the star spans 356 to 396, the strip 180 to 352 and the
// name 12 to 180.
void PresetCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    const QRectF r = contentRect();
    const double h = r.height();
    const double starW = isEditing() ? 0 : kButtonSize;
    favorite_->setFrame(QRectF(r.right() - starW - 4, 0, starW, h));
    const double buttonsRight = r.right() - starW - 8;
    buttons_->setFrame(QRectF(buttonsRight - buttonsWidth_, 0, buttonsWidth_, h));
    // The width left over by the three buttons is split into three gaps, half a gap at each end:
    // (172 - 120) / 3 is about 17.3, so the buttons start at about 8.7, 66 and 123.3.
    const double gap = (cellButtonWidth - 3 * kButtonSize) / 3;
    double x = gap / 2;
    for (auto* b : {rename_, share_, duplicate_}) {
        b->setFrame(QRectF(x, (h - 32) / 2, kButtonSize, 32));
        x += kButtonSize + gap;
    }
    // Clamped so that a narrow row gives the name zero width instead of a negative one.
    name_->setFrame(QRectF(r.left() + kRowInset, 0, std::max(0.0, buttonsRight - buttonsWidth_ - r.left() - kRowInset), h));
    if (auto* grip = reorderControlImageView()) grip->setTintColor(Qt::white);
}

// The star flips first, and its new state is the value handed to the data source. The locked
// delegate keeps the browser alive through the call and the table reload.
void PresetCell::favoritePressed() {
    favorite_->setSelected(!favorite_->isSelected());
    auto d = delegate.lock();
    auto* p = dynamic_cast<PresetsPanelViewController*>(d.get());
    if (!itemID || !p) return;
    if (p->banksDataSource) p->banksDataSource->setFavorite(*itemID, favorite_->isSelected());
    if (auto* table = p->presetsTableView()) table->reloadData();
}

void PresetCell::duplicatePressed() {
    auto d = delegate.lock();
    // Goes through the delegate interface alone, so it needs no browser type, unlike the favourite
    // press.
    if (itemID && d) d->duplicatePresetInOwningBank(*itemID);
}

void PresetCell::editPressed() {
    auto* p = page();
    if (!p) return;
    const std::string old = itemName ? *itemName : "no name set";
    // Set before the popup is presented, so the browser already knows that a preset is being
    // renamed when the popup answers.
    p->renamingPreset = true;
    // Needs a browser owned by a shared_ptr, or shared_from_this throws. The popup's delegate
    // pointer shares that same ownership.
    auto shared = std::static_pointer_cast<PresetsPanelViewController>(p->shared_from_this());
    presentRenamePopup("Rename Preset:", old, std::shared_ptr<RenamePopupDelegate>(shared, shared.get()), *p);
}

void PresetCell::sharePressed() {
    auto* p = page();
    // The delegate is only tested for being alive; the share call itself goes to the browser found
    // through the view.
    if (!p || !itemID || delegate.expired()) return;
    p->sharePreset(*itemID);
}

// --- PresetCollectionCell ---

PresetCollectionCell::PresetCollectionCell() {
    setBackgroundColor(rowcolours::unselected);
    name_ = new platform::UILabel;
    name_->setFont(platform::systemFont(15), 15);
    name_->setTextColor(rowcolours::bankSelected);
    addSubview(name_);
    buttons_ = new platform::UIView;
    addSubview(buttons_);
    name_->setUserInteractionEnabled(false);
    buttons_->setUserInteractionEnabled(false);
    share_ = new GlyphButton(RowGlyph::share);
    edit_ = new GlyphButton(RowGlyph::rename);
    buttons_->addSubview(share_);
    buttons_->addSubview(edit_);
    share_->addTarget(platform::UIControlEvent::touchUpInside, [this] { sharePressed(); });
    edit_->addTarget(platform::UIControlEvent::touchUpInside, [this] { editPressed(); });
    updateAppearance();
}

PresetsPanelViewController* PresetCollectionCell::page() const {
    return dynamic_cast<PresetsPanelViewController*>(parentViewController(this));
}

// The base class stores the selection first, since updateAppearance reads it back through
// isSelected().
void PresetCollectionCell::setSelected(bool selected, bool animated) {
    UITableViewCell::setSelected(selected, animated);
    name_->setTextColor(selected ? rowcolours::bankSelected : rowcolours::bankUnselected);
    setBackgroundColor(selected ? rowcolours::selected : rowcolours::unselected);
    updateAppearance();
}

void PresetCollectionCell::setEditing(bool editing, bool animated) {
    UITableViewCell::setEditing(editing, animated);
    updateAppearance();
}

// Copies the label text as well as the button state, so a changed bankLabelText appears only after
// this runs.
void PresetCollectionCell::updateAppearance() {
    name_->setText(bankLabelText.value_or(""));
    editWidth_ = isSelected() && !isEditing() ? editButtonWidth : 0;
    edit_->setVisible(canEdit && isSelected());
    share_->setVisible(isSelected());
    buttons_->setVisible(!isEditing());
    setNeedsLayout();
}

// The strip sits 4 from the right edge with share left of edit. A selected row 300 wide, not
// editing, has a strip of 40 + 50 = 90 from 206 to 296, and a name from 12 to 206.
void PresetCollectionCell::layoutSubviews() {
    UITableViewCell::layoutSubviews();
    const QRectF r = contentRect();
    const double h = r.height();
    const double shareW = share_->isVisibleTo(this) || isSelected() ? kButtonSize : 0;
    const double w = editWidth_ + shareW;
    buttons_->setFrame(QRectF(r.right() - w - 4, 0, w, h));
    share_->setFrame(QRectF(0, 0, shareW, h));
    edit_->setFrame(QRectF(shareW, 0, editWidth_, h));
    name_->setFrame(QRectF(r.left() + kRowInset, 0, std::max(0.0, r.width() - w - kRowInset - 4), h));
    if (auto* grip = reorderControlImageView()) grip->setTintColor(Qt::white);
}

void PresetCollectionCell::sharePressed() {
    auto* p = page();
    if (!p || !itemID || shareDelegate.expired()) return;
    p->shareCollection(*itemID);
}

void PresetCollectionCell::editPressed() {
    auto* p = page();
    if (!p) return;
    const std::string old = itemName.value_or("");
    // Only a bank can be renamed. The test looks at the browser's selected collection, not at this
    // row, and leaves before renamingBank is set.
    if (!std::dynamic_pointer_cast<PresetBank>(p->selectedCollection)) return;
    p->renamingBank = true;
    auto shared = std::static_pointer_cast<PresetsPanelViewController>(p->shared_from_this());
    presentRenamePopup("Rename Bank:", old, std::shared_ptr<RenamePopupDelegate>(shared, shared.get()), *p);
}

}  // namespace tessaly
