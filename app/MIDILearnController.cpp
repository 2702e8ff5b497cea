/*
 * Shows the parameters that have a controller and those that have none, and lets the user learn or
 * clear each one. Rows are rebuilt from midiMapSource by reloadData, which makes one cell per
 * item, fills it through configure and then places everything with layoutTable. A cell knows its
 * item only by itemID and passes button taps to the controller, which hands them on to
 * midiMapDelegate. Between viewDidAppear and viewDidDisappear the screen also listens for learned
 * controllers. The source and the delegate are bare pointers and may be null, in which case the
 * lists are empty and taps change no mapping.
 */
#include "app/MIDILearnController.h"

#include <QScrollArea>
#include <QPalette>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/Layout.h"
#include "host/MIDIManager.h"
#include "platform/foundation/Console.h"

namespace tessaly {

QColor MIDILearnCell::learnColor(MIDILearnCellState state) {
    return state == MIDILearnCellState::normal ? QColor::fromRgbF(0.40434f, 0.629402f, 0.736756f) : QColor(227, 128, 58);
}

// The labels and buttons are children of the cell, so Qt deletes them with it. The last two calls
// give them their first colours and titles; until a band is set, the unselected background is
// empty.
MIDILearnCell::MIDILearnCell(QWidget* parent) : platform::UIView(QRectF(), parent) {
    paramLabel_ = makeLabel("", 15, this);
    paramLabel_->setTextColor(Qt::white);
    ccLabel_ = makeLabel("", 14, this, false, Qt::AlignCenter);
    learnButton_ = new TitleButton("Learn", this);
    learnButton_->setClipsToBounds(true);
    learnButton_->titleColor = QColor(20, 20, 20);
    learnButton_->titleFont = platform::systemFont(13, true);
    clearButton_ = new TitleButton("Clear", this);
    instructionLabel_ = makeLabel(kInstruction, 12, this);
    instructionLabel_->setTextColor(QColor(227, 160, 110));
    learnButton_->setAction([this] { learnTapped(); });
    clearButton_->setAction([this] { clearTappedAction(); });
    setSelected(false);
    updateStateAppearance();
}

// The two texts take shares of the width, while the CC label and the buttons keep fixed distances
// from the right edge. At a width of 1268 the name spans 16 to 447, the instruction 447 to 827,
// the CC label 948 to 1028, Learn 1044 to 1140 and Clear 1156 to 1252.
void MIDILearnCell::layoutSubviews() {
    const double w = bounds().width(), h = bounds().height();
    paramLabel_->setFrame(QRectF(16, 0, w * 0.34, h));
    instructionLabel_->setFrame(QRectF(16 + w * 0.34, 0, w * 0.3, h));
    ccLabel_->setFrame(QRectF(w - 320, 0, 80, h));
    learnButton_->setFrame(QRectF(w - 224, 6, 96, h - 12));
    clearButton_->setFrame(QRectF(w - 112, 6, 96, h - 12));
}

void MIDILearnCell::setState(MIDILearnCellState state) {
    state_ = state;
    updateStateAppearance();
}

// This is also the step that copies paramLabelText into the visible label, so it has to be called
// after a change of that text even if the selection stays the same.
void MIDILearnCell::setSelected(bool selected) {
    selected_ = selected;
    paramLabel_->setTextColor(selected ? Qt::white : QColor(205, 205, 205));
    setBackgroundColor(selected ? std::optional<QColor>(QColor(62, 62, 67)) : band);
    paramLabel_->setText(paramLabelText.value_or(""));
}

void MIDILearnCell::updateStateAppearance() {
    const bool learning = state_ == MIDILearnCellState::learning;
    instructionLabel_->setVisible(learning);
    learnButton_->setTitle(learning ? "Done" : "Learn");
    learnButton_->setFaceColor(learnColor(state_));
}

void MIDILearnCell::learnTapped() {
    if (!itemID) return;
    if (state_ == MIDILearnCellState::normal) {
        if (delegate) delegate->learnStarted(*itemID);
        // The delegate may have rebuilt the rows; this cell is then gone from the screen but alive
        // until the main queue runs.
        setState(MIDILearnCellState::learning);
    } else {
        // The controller does not rebuild the rows when learning is finished by hand, so the cell
        // puts itself back to normal.
        if (delegate) delegate->learnFinished(*itemID);
        setState(MIDILearnCellState::normal);
    }
}

void MIDILearnCell::clearTappedAction() {
    if (!itemID || !delegate) return;
    delegate->clearTapped(*this, *itemID);
}

MIDILearnController::MIDILearnController() = default;

// The observers hold a pointer to this screen, so they go before its members do.
MIDILearnController::~MIDILearnController() { notifications_.removeAll(); }

void MIDILearnController::loadView() {
    auto* root = new LayoutHookView(QRectF(0, 0, 1280, 800));
    root->onLayout = [this] { layoutTable(); };
    setView(root);
}

void MIDILearnController::viewDidLoad() {
    auto* root = view();
    root->setBackgroundColor(QColor(30, 30, 32));
    auto* title = makeLabel("MIDI LEARN", 18, root, true);
    title->setFrame(QRectF(24, 12, 300, 40));
    title->setObjectName("title");
    done_ = new TitleButton("Done", root);
    done_->setAction([this] { doneTapped(); });
    scroll_ = new QScrollArea(root);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea { background: transparent; } QScrollBar:vertical { width: 10px; background: #282828; }"
                           " QScrollBar::handle:vertical { background: #555; border-radius: 4px; }");
    // Made without a parent because setWidget hands it to the scroll area, which owns it from then
    // on. It must exist before reloadData, which returns early without it.
    content_ = new platform::UIView(QRectF());
    content_->setBackgroundColor(QColor(30, 30, 32));
    scroll_->setWidget(content_);
    QPalette dark = scroll_->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    scroll_->setPalette(dark);
    scroll_->viewport()->setPalette(dark);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    reloadData();
    layoutTable();
}

// Stacks each header and its rows from the top down. With two mapped rows the first header is at
// 0, the rows at 32 and 76, and the second header at 120. It reads both entries of headers_, so
// reloadData calls it only once both sections are built.
void MIDILearnController::layoutTable() {
    // The root's layout hook is set in loadView, before viewDidLoad makes the table.
    if (!scroll_) return;
    const QRectF b = view()->bounds();
    done_->setFrame(QRectF(b.width() - 120, 14, 96, 36));
    scroll_->setGeometry(QRect(0, 64, int(b.width()), int(b.height() - 64)));
    // Twelve units stay free on the right for the scroll bar, which is 10 wide.
    const double w = b.width() - 12;
    double y = 0;
    for (int section = 0; section < 2; ++section) {
        headers_[size_t(section)]->setFrame(QRectF(16, y, w - 16, kHeaderHeight));
        y += kHeaderHeight;
        for (auto* cell : cells_[size_t(section)]) {
            cell->setFrame(QRectF(0, y, w, kRowHeight));
            y += kRowHeight;
        }
    }
    // The scroll area does not resize its content, so the scrolling range comes from the size set
    // here.
    content_->resize(int(w), int(std::max(y, 1.0)));
}

void MIDILearnController::viewDidAppear() {
    // A second call without a disappearance in between replaces the observer, so one notification
    // never leads to two reloads.
    notifications_.removeAll();
    std::weak_ptr<int> alive = alive_;
    notifications_.observe(vantor::MIDIManager::learnedNotification, [this, alive](const platform::Notification& n) {
        if (n.name != vantor::MIDIManager::learnedNotification) return;
        // Posted on the MIDI thread: everything after this runs on the main queue.
        postToMain(alive, [this] {
            if (saveMappings) saveMappings();
            reloadData();
        });
    });
}

void MIDILearnController::viewDidDisappear() { notifications_.removeAll(); }

void MIDILearnController::doneTapped() {
    // Dismissing may release the last other reference to this screen, and midiMapDelegate is still
    // read afterwards.
    auto self = shared_from_this();
    viewDidDisappear();
    dismiss();
    if (midiMapDelegate) midiMapDelegate->finishLearningAll();
}

int MIDILearnController::numberOfRowsInSection(int section) const {
    if (!midiMapSource) return 0;
    return int(section == 0 ? midiMapSource->midiMappings().size() : midiMapSource->unmappedControls().size());
}

void MIDILearnController::configure(MIDILearnCell& cell, int section, int row) const {
    if (!midiMapSource) return;
    cell.delegate = const_cast<MIDILearnController*>(this);
    // The lists are held in locals because the references m and c below point into them.
    const auto mappings = midiMapSource->midiMappings();
    const auto unmapped = midiMapSource->unmappedControls();
    if (section == 0 && row >= 0 && size_t(row) < mappings.size()) {
        const auto& m = mappings[size_t(row)];
        cell.paramLabelText = m->name();
        cell.ccLabel()->setText("CC " + std::to_string(int(m->cc())));
        cell.clearButton()->setVisible(true);
        cell.itemID = m->id();
    } else if (row >= 0 && size_t(row) < unmapped.size()) {
        const auto& c = unmapped[size_t(row)];
        cell.paramLabelText = c->name();
        cell.ccLabel()->setText("---");
        cell.clearButton()->setVisible(false);
        cell.itemID = c->id();
    } else {
        return;
    }
    const auto learning = midiMapSource->currentlyLearningIDs();
    // Both branches that reach this line have set itemID, so it can be read without a check.
    const bool isLearning = std::find(learning.begin(), learning.end(), *cell.itemID) != learning.end();
    cell.setState(isLearning ? MIDILearnCellState::learning : MIDILearnCellState::normal);
    // Puts the new name on the label.
    cell.setSelected(false);
}

// The old cells are dropped and not reused, so a selection is lost on reload while a learning
// state comes back from currentlyLearningIDs.
void MIDILearnController::reloadData() {
    if (!content_) return;
    ++reloads_;
    for (auto* h : headers_) h->deleteLater();
    headers_.clear();
    for (auto& section : cells_) {
        // Later: a tap handler of one of these cells may be what is running now.
        for (auto* cell : section) {
            // Deletion waits for the event loop, so the old row is hidden now to keep it from
            // showing through the new ones.
            cell->hide();
            cell->deleteLater();
        }
        section.clear();
    }
    for (int section = 0; section < 2; ++section) {
        auto* header = makeLabel(titleForHeaderInSection(section), 13, content_, true);
        header->setTextColor(Qt::white);
        header->setBackgroundColor(QColor(255, 255, 255, 26));
        header->show();
        headers_.push_back(header);
        const int rows = numberOfRowsInSection(section);
        for (int row = 0; row < rows; ++row) {
            auto* cell = new MIDILearnCell(content_);
            configure(*cell, section, row);
            // The row bands the settings popup uses too.
            QColor band(17, 17, 17);
            band.setAlphaF(row % 2 == 0 ? 0.5f : 0.29997f);
            cell->band = band;
            // configure ran before the band was known, so the background is applied again here.
            cell->setSelected(false);
            cell->setTapAction([this, cell] { didSelectRow(*cell); });
            cell->show();
            cells_[size_t(section)].push_back(cell);
        }
    }
    layoutTable();
}

MIDILearnCell* MIDILearnController::cellFor(int64_t itemID) const {
    for (const auto& section : cells_)
        for (auto* cell : section)
            if (cell->itemID == itemID) return cell;
    return nullptr;
}

void MIDILearnController::didSelectRow(MIDILearnCell& cell) {
    for (const auto& section : cells_)
        for (auto* other : section)
            if (other != &cell && other->isSelected()) other->setSelected(false);
    cell.setSelected(true);
}

// The item is armed before the reload, so that the rebuilt row already finds its ID among the
// learning ones and shows Done.
void MIDILearnController::learnStarted(int64_t itemID) {
    if (!midiMapDelegate) return;
    midiMapDelegate->prepareToLearnForParam(itemID);
    reloadData();
}

void MIDILearnController::learnFinished(int64_t itemID) {
    if (midiMapDelegate) midiMapDelegate->finishLearning(itemID);
}

// The mapping is deleted before the save, so that what is stored no longer holds it, and the rows
// are rebuilt last, from the main queue. The cell itself is used only for the printed line.
void MIDILearnController::clearTapped(MIDILearnCell& cell, int64_t itemID) {
    std::ostringstream line;
    line << "clearTapped on midi learn cell " << static_cast<const void*>(&cell) << " for item " << itemID;
    if (printer)
        printer(line.str());
    else
        platform::printDetail(line.str());
    if (!midiMapDelegate) return;
    midiMapDelegate->deleteMapping(itemID);
    if (saveMappings) saveMappings();
    postToMain(std::weak_ptr<int>(alive_), [this] { reloadData(); });
}

}  // namespace tessaly
