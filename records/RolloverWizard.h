#pragma once

#include "operations/Rollover.h"
#include "records/ToolWindows.h"

#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTableWidget;

// 學年度更換: the school year's roll-over over the record window's register. The clerk sees every class, its
// records and what it becomes, the last grade of each 部別 and what happens to the graduates, and may change any
// of it; 確定 makes a backup first (on the files), then the roll-over in one transaction, then says what it did.
class RolloverWizard : public ToolDialog
{
public:
    // `rolled` shows the register as stored, once the roll-over is done.
    RolloverWizard(const ToolContext& context, std::function<void()> rolled, QWidget* parent);

private:
    void Accept() override;
    void fillLastGrades();
    void fillClasses();
    void propose();
    void showCounts();
    Rollover::Plan planShown() const;

    std::function<void()> rolled_;
    Rollover::Plan plan_;
    std::vector<bool> typed_; // rows whose new name the clerk typed: kept when the proposal changes
    bool filling_ = false;
    QSpinBox* year_;
    QDateEdit* until_;
    QTableWidget* lastGrades_;
    QTableWidget* classes_;
    QLabel* counts_;
    QRadioButton* keep_;
    QRadioButton* remove_;
    QLineEdit* folder_ = nullptr;
};
