#pragma once

#include "schema/Permits.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

class Dialogs;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class TForm2;

// The record window's menu 車證: the clerk's commands on the current record's permit, and the line at the right of
// the menu bar that says what the permit is now. Each command is one transaction and refreshes the window as F5
// does; none while a change is pending.
class PermitTools : public QObject
{
public:
    PermitTools(TForm2& form, Dialogs& dialogs);

    // The record set moved or changed: the line is read again once the window has settled, so that a held
    // 下一筆 reads one permit, not one a step.
    void CurrentChanged();
    // Reads the current record's permit now.
    void ShowCurrent();
    QLabel* StateLine() const { return state_; }
    // What the line says, whole: the label cuts a text too long for it.
    QString StateText() const { return text_; }
    // How many times the line was read; lets tests see that a burst of steps reads once.
    int Reads() const { return reads_; }
    QMenu* Menu() const { return menu_; }

    // How long the line waits after the last change before it reads.
    static constexpr int SettleMs = 120;

    // The July 31 that ends the school year `day` is in (a school year starts on August 1).
    static QDate EndOfSchoolYear(const QDate& day);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeState();
    void setState(const QString& text, const QString& detail = {});
    void addItem(const char* name, const QString& text, void (PermitTools::*command)());
    // The current record and its permit, for the commands on one permit: none (said to the clerk) where there is
    // no record or it has no permit number.
    struct Current
    {
        std::int64_t record;
        Permits::Permit permit;
    };
    std::optional<Current> currentPermit();
    void reissue();
    void revoke();
    void extend();
    void setValidity();
    void done();

    TForm2& form_;
    Dialogs& dialogs_;
    QMenu* menu_ = nullptr;
    // The window's menu bar, watched for its size: held here, as the window's form is gone before the bar is; as a
    // QObject, which it still is while it is destroyed and sends its last events.
    QPointer<QObject> bar_;
    QLabel* state_ = nullptr;
    QTimer* settle_ = nullptr;
    int reads_ = 0;
    QString text_, detail_;
};
