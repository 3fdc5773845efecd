#pragma once

#include "dataset/Connection.h"
#include "schema/RecordLookup.h"

#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <functional>
#include <memory>
#include <vector>

class Dialogs;
class GateSound;
class QCheckBox;
class QJsonObject;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

// A photo drawn whole in its box: scaled to fit, never stretched.
class PhotoView : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoView(Dialogs& dialogs, QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Dialogs& dialogs_;
    QImage image_;
};

// The gate desk's window, 查詢: one input line, and the answer to "may this scooter park here today?" from its
// permit, with the record in large type. It only ever reads.
class LookupWindow : public QDialog
{
    Q_OBJECT

public:
    // A second line this soon after the first line's Enter is the other half of an old card (number, then plate):
    // a scanner types both within a few tens of milliseconds, a hand never does.
    static constexpr qint64 CardLineGapMs = 300;
    // After this long without a lookup the last answer leaves the screen.
    static constexpr int IdleMs = 60 * 1000;
    // The lookups the window lists.
    static constexpr int HistorySize = 10;

    enum class Cue { Valid, Refused };

    explicit LookupWindow(Dialogs& dialogs, QWidget* parent = nullptr);
    ~LookupWindow() override;

    // Looks up the input line's text (or, with the line before it, an old card), then selects it so that the next
    // scan replaces it.
    void LookUp();

    // For tests: today's date, the milliseconds of a steady clock, and the cue played (instead of the sound).
    void SetToday(std::function<QDate()> today) { today_ = std::move(today); }
    void SetClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    void SetCuePlayer(std::function<void(Cue)> play) { play_ = std::move(play); }

    QLineEdit* const Input;
    QLabel* const Status;       // the verdict, or what stands in its way
    QLabel* const Detail;       // the verdict's date or reason
    QListWidget* const Matches; // shown only when several records match
    QWidget* const Details;     // the record's fields and photo, hidden while none is shown
    QLabel* const Plate;
    QLabel* const Permit;
    QLabel* const Name;
    QLabel* const Group;
    QLabel* const Student;
    QLabel* const Validity;
    PhotoView* const Photo;
    QListWidget* const History; // the last lookups: time, verdict, plate
    QCheckBox* const Sound;     // the cues on or off, kept for this desk
    QTimer* const Idle;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openRegister();
    void clearResult();
    void judgeText(const QString& text);
    // False when the card's number is no permit's at all.
    bool judgeCard(const Permits::Card& card);
    void showSeveral(const QString& typed, int count, bool more);
    void pick(int index);
    void showVerdict(const GateRecord& record);
    void showRefusal(const QString& status, const QString& typed);
    void showRecord(const GateRecord* record);
    void showUnreachable();
    // Lists the lookup, and queues its entry in the trail (`record` 0: none shown).
    void remember(const QString& plate, const QString& verdict, const QColor& colour, qint64 record = 0);
    void recordLookup(qint64 record, const QString& plate, const QJsonObject& detail);
    void cue(Cue which);

    Dialogs& dialogs_;
    // The register, opened at the first lookup.
    Connection register_{QStringLiteral("LookupConnection")};
    RecordLookup::Tables tables_;
    bool probed_ = false;
    QString validity_;
    std::vector<GateRecord> found_;
    QString typed_;  // what found found_, for Enter to pick a match rather than look up again
    QString looked_; // what the last Enter looked up, as typed or scanned (a card's two lines)
    QString lastLine_;
    qint64 lastEnter_ = 0;
    bool listed_ = false; // whether the last Enter added a line to History
    QElapsedTimer steady_;
    std::function<QDate()> today_;
    std::function<qint64()> clock_;
    std::function<void(Cue)> play_;
    std::unique_ptr<GateSound> sound_;
};
