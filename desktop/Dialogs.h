#pragma once

#include <QString>

class QWidget;

// Every message box of the program goes through one of these, so that tests can script the answers.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // The information message: no icon, one "OK" button, the application's title as caption.
    virtual void ShowMessage(const QString& text) = 0;
    // The confirmation: question icon, Yes and No, caption "注意". True for Yes.
    virtual bool Confirm(const QString& text) = 0;
    // The error box: error icon, one OK button, the application's title as caption. The text is shown as given.
    virtual void ShowError(const QString& text) = 0;
    // The grid's own delete prompt: "Delete record?", caption "Confirm", "OK" and "Cancel". True for OK.
    virtual bool ConfirmDelete() = 0;
    virtual void Beep() = 0;
};

// The real boxes, on QMessageBox.
class QtDialogs : public Dialogs
{
public:
    void ShowMessage(const QString& text) override;
    bool Confirm(const QString& text) override;
    void ShowError(const QString& text) override;
    bool ConfirmDelete() override;
    void Beep() override;

    // Our texts break lines with a line feed and a carriage return; a label needs a plain line feed.
    static QString DisplayText(const QString& text);
};
