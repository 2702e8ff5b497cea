#pragma once
// MIDI learn: the parameters that have a controller and those that have none, each row with a
// Learn button (which arms learning and turns into Done) and, on mapped rows, a clear button.
// The screen keeps no mapping data: it reads the host's mapping source and sends every action to
// the host's mapping delegate, which learns on the MIDI thread and posts "midiLearnCCReceived";
// the screen only schedules a reload on the main queue then.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Controls.h"
#include "app/pages/Shell.h"
#include "host/MIDIMappings.h"
#include "platform/ui/ViewController.h"

class QScrollArea;

namespace tessaly {

enum class MIDILearnCellState { normal, learning };

class MIDILearnCell;

class MIDILearnCellDelegate {
public:
    virtual ~MIDILearnCellDelegate() = default;
    virtual void learnStarted(int64_t itemID) = 0;
    virtual void learnFinished(int64_t itemID) = 0;
    virtual void clearTapped(MIDILearnCell& cell, int64_t itemID) = 0;
};

class MIDILearnCell : public platform::UIView {
public:
    static constexpr const char* kReuseIdentifier = "MidiLearnCell";
    static constexpr const char* kInstruction = "Move a controller on your MIDI device";
    static QColor learnColor(MIDILearnCellState state);

    explicit MIDILearnCell(QWidget* parent = nullptr);
    platform::UILabel* paramLabel() const { return paramLabel_; }
    platform::UILabel* ccLabel() const { return ccLabel_; }
    TitleButton* learnButton() const { return learnButton_; }
    TitleButton* clearButton() const { return clearButton_; }
    platform::UILabel* instructionLabel() const { return instructionLabel_; }

    std::optional<int64_t> itemID;
    MIDILearnCellDelegate* delegate = nullptr;  // the controller, which outlives its cells
    std::optional<std::string> paramLabelText;
    MIDILearnCellState state() const { return state_; }
    void setState(MIDILearnCellState state);
    // The row's band, shown while it is not selected.
    std::optional<QColor> band;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    void updateStateAppearance();
    void learnTapped();
    void clearTappedAction();
    void layoutSubviews() override;

private:
    platform::UILabel* paramLabel_;
    platform::UILabel* ccLabel_;
    TitleButton* learnButton_;
    TitleButton* clearButton_;
    platform::UILabel* instructionLabel_;
    MIDILearnCellState state_ = MIDILearnCellState::normal;
    bool selected_ = false;
};

class MIDILearnController : public platform::UIViewController, public MIDILearnCellDelegate {
public:
    static constexpr double kRowHeight = 44;
    static constexpr double kHeaderHeight = 32;

    MIDILearnController();
    ~MIDILearnController() override;

    // Not owned: the host's MIDI manager, which outlives the screen.
    vantor::MIDIMapDataSource* midiMapSource = nullptr;
    vantor::MIDIMapDelegate* midiMapDelegate = nullptr;
    // Saves the mappings (after a learned controller and after a clear).
    std::function<void()> saveMappings;
    std::function<void(const std::string&)> printer;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear();
    void viewDidDisappear();
    void doneTapped();

    int numberOfSections() const { return 2; }
    static std::string titleForHeaderInSection(int section) { return section == 0 ? "MAPPED CONTROLS:" : "UNMAPPED:"; }
    int numberOfRowsInSection(int section) const;
    // Fills a cell for a row (left as it was for a row inside neither list, or without a source).
    void configure(MIDILearnCell& cell, int section, int row) const;
    // Rebuilds every row from the source.
    void reloadData();
    // The cells shown, per section.
    const std::vector<MIDILearnCell*>& cells(int section) const { return cells_.at(size_t(section)); }
    MIDILearnCell* cellFor(int64_t itemID) const;
    size_t reloadCount() const { return reloads_; }
    bool isObserving() const { return notifications_.count() > 0; }

    // A tap on a row (not on its buttons) selects it and no other; nothing else happens.
    void didSelectRow(MIDILearnCell& cell);

    void learnStarted(int64_t itemID) override;
    void learnFinished(int64_t itemID) override;
    void clearTapped(MIDILearnCell& cell, int64_t itemID) override;

private:
    void layoutTable();
    QScrollArea* scroll_ = nullptr;
    platform::UIView* content_ = nullptr;
    TitleButton* done_ = nullptr;
    std::vector<platform::UILabel*> headers_;
    std::vector<std::vector<MIDILearnCell*>> cells_{2};
    NotificationBag notifications_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    size_t reloads_ = 0;
};

}  // namespace tessaly
