#pragma once
// A one-section list of rows: rows are asked for on every reload, tapped rows are reported to the
// delegate, and in editing mode rows the data source allows show a delete control on the left and
// a reorder grip on the right (drag it up or down to move the row).
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/View.h"

namespace tessaly {

class UITableView;

enum class UITableViewScrollPosition { none, top, middle, bottom };

class UITableViewCell : public platform::UIView {
public:
    explicit UITableViewCell(QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // The table's controls of this row in editing mode; null when the row may not do it. The
    // delete control only reveals the confirmation button; that one deletes.
    platform::UIButton* deleteControl() const { return delete_; }
    platform::UIButton* deleteConfirmationButton() const { return confirm_; }
    bool isShowingDeleteConfirmation() const { return confirm_ && confirm_->isVisibleTo(this); }
    platform::UIImageView* reorderControlImageView() const { return grip_; }
    // The area left for the row's own content (the controls take the ends in editing mode).
    QRectF contentRect() const;
    UITableView* tableView() const { return table_; }
    void layoutSubviews() override;

private:
    friend class UITableView;
    void setControls(bool deletable, bool movable);
    bool selected_ = false;
    bool editing_ = false;
    platform::UIButton* delete_ = nullptr;
    platform::UIButton* confirm_ = nullptr;
    platform::UIImageView* grip_ = nullptr;
    UITableView* table_ = nullptr;
};

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual int numberOfRows(UITableView& table) = 0;
    // A new row view; the table takes it.
    virtual UITableViewCell* cellForRow(UITableView& table, int row) = 0;
    virtual bool canEditRow(UITableView&, int) { return false; }
    virtual bool canMoveRow(UITableView&, int) { return false; }
    virtual void moveRow(UITableView&, int, int) {}
    virtual void commitDelete(UITableView&, int) {}
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    virtual void didSelectRow(UITableView&, int) {}
    virtual double heightForRow(UITableView&, int) { return 44; }
};

class UITableView : public platform::UIView {
public:
    explicit UITableView(QWidget* parent = nullptr);
    ~UITableView() override;

    // Not owned; the owner clears them before it goes.
    UITableViewDataSource* dataSource = nullptr;
    UITableViewDelegate* delegate = nullptr;

    // Asks the data source again for every row; the selection stays on its row when it still exists.
    void reloadData();
    int numberOfRows() const { return int(cells_.size()); }
    UITableViewCell* cellForRow(int row) const;
    std::optional<int> indexPathForSelectedRow() const { return selected_; }
    void selectRow(std::optional<int> row, bool animated, UITableViewScrollPosition position);
    void scrollToRow(int row, UITableViewScrollPosition position, bool animated);
    double contentOffset() const { return offset_; }
    void setContentOffset(double offset);
    double contentHeight() const;
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);

    // What a user does: tap a row, press its delete control, drag its grip to another row.
    void tapRow(int row);
    void userDeleteRow(int row);
    void userMoveRow(int from, int to);

    void layoutSubviews() override;

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    friend class ReorderGrip;
    friend class UITableViewCell;
    void placeRows();
    double rowTop(int row) const;
    int rowAt(double y) const;
    std::vector<UITableViewCell*> cells_;
    std::vector<double> heights_;
    std::optional<int> selected_;
    double offset_ = 0;
    bool editing_ = false;
    platform::UIView* content_ = nullptr;
};

}  // namespace tessaly
