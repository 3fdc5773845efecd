/*
 * Implements the message boxes on QMessageBox. showBox builds a modal box with plain-text content
 * and line breaks normalised by DisplayText, runs it, and returns the button pressed. ShowMessage
 * has no owner window, while Confirm and ShowError are owned by whichever window is active.
 * ConfirmDelete builds its own OK and Cancel buttons instead of standard ones.
 */
#include "desktop/Dialogs.h"

#include "desktop/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace {

int showBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, QtDialogs::DisplayText(text), buttons, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    // The boxes keep their English buttons under any locale, Qt's translations loaded or not.
    const std::pair<QMessageBox::StandardButton, const char*> texts[] = {
        {QMessageBox::Ok, "OK"}, {QMessageBox::Yes, "Yes"}, {QMessageBox::No, "No"}};
    for (const auto& [which, label] : texts) {
        // A box has only the buttons it was given; the others return null and are skipped.
        if (QAbstractButton* button = box.button(which))
            button->setText(QString::fromLatin1(label));
    }
    return box.exec();
}

} // namespace

QString QtDialogs::DisplayText(const QString& text)
{
    // The pairs come before the lone "\r" in the alternation, so each pair becomes one line feed,
    // not two: "a\n\rb" becomes "a\nb".
    static const QRegularExpression breaks(QStringLiteral("\\n\\r|\\r\\n|\\r"));
    QString shown = text;
    return shown.replace(breaks, QStringLiteral("\n"));
}

void QtDialogs::ShowMessage(const QString& text)
{
    showBox(nullptr, QMessageBox::NoIcon, Application::Title(), text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::Confirm(const QString& text)
{
    return showBox(QApplication::activeWindow(), QMessageBox::Question, QStringLiteral("注意"), text,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogs::ShowError(const QString& text)
{
    showBox(QApplication::activeWindow(), QMessageBox::Critical, Application::Title(), text, QMessageBox::Ok,
            QMessageBox::Ok);
}

bool QtDialogs::ConfirmDelete()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                    QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    // Any answer other than the OK button, Cancel included, returns false.
    return box.clickedButton() == ok;
}

void QtDialogs::Beep()
{
    QApplication::beep();
}
