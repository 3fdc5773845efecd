#include "lookup/LookupWindow.h"

#include "dataset/DatabaseError.h"
#include "desktop/Boundary.h"
#include "schema/Audit.h"
#include "schema/PhotoFormat.h"
#include "schema/PrintSettings.h"
#include "schema/Store.h"

#include <QCheckBox>
#include <QDataStream>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSettings>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QColor Allowed(0, 128, 0);
const QColor Refused(192, 0, 0);
const QColor Neutral(48, 48, 48);

// This desk's choice, not the register's: the office's desks share the register, not the gate's loudspeaker.
const QString SoundKey = QStringLiteral("lookup/sound");

QSettings deskSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvo"), QStringLiteral("Kelvo"));
}

// Read at arm's length: the sizes are pixels, whatever the screen's resolution.
QFont face(const QFont& base, int pixels, bool bold = false)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QLabel* label(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

void setColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QString groupText(const GateRecord& r)
{
    QStringList levels{r.division, r.department, r.klass};
    levels.removeAll(QString());
    return levels.join(QStringLiteral(" / "));
}

// A mono 16-bit WAV of tones one after the other, each (frequency, milliseconds), with soft edges so that none
// clicks.
QByteArray wave(std::initializer_list<std::pair<double, int>> tones)
{
    constexpr int rate = 22050;
    QByteArray samples;
    QDataStream out(&samples, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    for (const auto& [frequency, ms] : tones) {
        const int n = rate * ms / 1000;
        const int edge = rate / 200;
        for (int i = 0; i < n; ++i) {
            const double envelope = std::min({1.0, double(i) / edge, double(n - i) / edge});
            out << qint16(std::lround(12000 * envelope * std::sin(2 * M_PI * frequency * i / rate)));
        }
    }
    QByteArray file;
    QDataStream header(&file, QIODevice::WriteOnly);
    header.setByteOrder(QDataStream::LittleEndian);
    header.writeRawData("RIFF", 4);
    header << quint32(36 + samples.size());
    header.writeRawData("WAVEfmt ", 8);
    header << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2)
           << quint16(16);
    header.writeRawData("data", 4);
    header << quint32(samples.size());
    return file + samples;
}

} // namespace

// The two cues, made when first needed: a bright rising pair for 有效, a low long tone for every red answer.
class GateSound
{
public:
    GateSound()
    {
        load(valid_, QStringLiteral("valid.wav"), wave({{880, 90}, {0, 40}, {1320, 130}}));
        load(refused_, QStringLiteral("refused.wav"), wave({{330, 450}}));
    }

    void Play(LookupWindow::Cue cue)
    {
        QSoundEffect& effect = cue == LookupWindow::Cue::Valid ? valid_ : refused_;
        valid_.stop();
        refused_.stop();
        effect.play();
    }

private:
    void load(QSoundEffect& effect, const QString& name, const QByteArray& bytes)
    {
        QFile file(dir_.filePath(name));
        // Without a file the cue stays silent: the answer on the screen is what counts.
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) {
            file.close();
            effect.setSource(QUrl::fromLocalFile(file.fileName()));
        }
    }

    QTemporaryDir dir_;
    QSoundEffect valid_, refused_;
};

PhotoView::PhotoView(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs)
{
    setFocusPolicy(Qt::NoFocus);
}

void PhotoView::SetImage(const QImage& image)
{
    image_ = image;
    update();
}

void PhotoView::paintEvent(QPaintEvent*)
{
    Boundary::Run(dialogs_, [this] {
        QPainter painter(this);
        if (image_.isNull()) {
            // Shown only with a record: the guard should know the photo is missing, not still coming.
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.setFont(face(font(), 28));
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("無相片"));
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, image_);
    });
}

LookupWindow::LookupWindow(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), Input(new QLineEdit(this)), Status(label(this, face(font(), 56, true))),
      Detail(label(this, face(font(), 32, true))), Matches(new QListWidget(this)), Details(new QWidget(this)),
      Plate(label(Details, face(font(), 48, true))), Permit(label(Details, face(font(), 30))),
      Name(label(Details, face(font(), 40, true))), Group(label(Details, face(font(), 30))),
      Student(label(Details, face(font(), 30))), Validity(label(this, face(font(), 26))),
      Photo(new PhotoView(dialogs, Details)), History(new QListWidget(this)),
      Sound(new QCheckBox(QStringLiteral("提示音"), this)), Idle(new QTimer(this)), dialogs_(dialogs),
      today_([] { return QDate::currentDate(); })
{
    setWindowTitle(QStringLiteral("查詢"));
    resize(1240, 760);
    steady_.start();
    clock_ = [this] { return steady_.elapsed(); };

    Input->setFont(face(font(), 32));
    Input->setObjectName(QStringLiteral("Input"));
    Input->setPlaceholderText(QStringLiteral("車牌號碼、停車證號或學號，按 Enter"));
    Input->installEventFilter(this);
    Matches->setFont(face(font(), 26));
    // Typing and scanning always go to the input line: a match is picked with Up, Down and Enter there, or the
    // mouse.
    Matches->setFocusPolicy(Qt::NoFocus);
    Matches->setMaximumHeight(170);
    Photo->setMinimumSize(360, 375); // the photo box of the record window, scaled up
    History->setFont(face(font(), 18));
    History->setFocusPolicy(Qt::NoFocus);
    History->setSelectionMode(QAbstractItemView::NoSelection);
    History->setFixedWidth(300);
    History->setTextElideMode(Qt::ElideRight);
    History->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Sound->setFont(face(font(), 18));
    Sound->setFocusPolicy(Qt::NoFocus);
    Sound->setChecked(deskSettings().value(SoundKey, true).toBool());
    Idle->setSingleShot(true);
    Idle->setInterval(IdleMs);

    auto* fields = new QGridLayout;
    const QString captions[] = {QStringLiteral("車牌號碼"), QStringLiteral("停車證號"), QStringLiteral("姓名"),
                                QStringLiteral("部別 / 科系 / 班級"), QStringLiteral("學號")};
    QLabel* const values[] = {Plate, Permit, Name, Group, Student};
    for (int row = 0; row < 5; ++row) {
        QLabel* caption = label(Details, face(font(), 24));
        caption->setText(captions[row]);
        fields->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        fields->addWidget(values[row], row, 1);
        values[row]->setWordWrap(true);
    }
    fields->setColumnStretch(1, 1);
    fields->setHorizontalSpacing(24);
    fields->setRowStretch(5, 1);

    auto* record = new QHBoxLayout(Details);
    record->setContentsMargins(0, 0, 0, 0);
    record->addLayout(fields, 1);
    record->addWidget(Photo, 0, Qt::AlignTop);

    auto* answer = new QVBoxLayout;
    answer->addWidget(Input);
    answer->addWidget(Status);
    answer->addWidget(Detail);
    answer->addWidget(Matches);
    answer->addWidget(Details, 1);
    answer->addWidget(Validity);
    // Takes the height the record leaves when none is shown, so that the answer stays under the input line.
    answer->addStretch(0);
    for (QWidget* line :
         {static_cast<QWidget*>(Status), static_cast<QWidget*>(Detail), static_cast<QWidget*>(Validity)})
        line->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* side = new QVBoxLayout;
    QLabel* recent = label(this, face(font(), 18, true));
    recent->setText(QStringLiteral("最近查詢"));
    side->addWidget(recent);
    side->addWidget(History, 1);
    side->addWidget(Sound);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(answer, 1);
    layout->addLayout(side);

    connect(Input, &QLineEdit::returnPressed, this, Boundary::Guard(dialogs_, [this] { LookUp(); }));
    connect(Matches, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { Boundary::Run(dialogs_, [this, item] { pick(Matches->row(item)); }); });
    connect(Sound, &QCheckBox::toggled, this, [](bool on) { deskSettings().setValue(SoundKey, on); });
    connect(Idle, &QTimer::timeout, this, Boundary::Guard(dialogs_, [this] {
                Input->clear();
                clearResult();
            }));
    clearResult();
}

LookupWindow::~LookupWindow() = default;

// Every show starts empty: what the last guard looked up is not for the next one. A server is reached now, so that
// the first lookup waits for its answer only.
void LookupWindow::showEvent(QShowEvent* event)
{
    Boundary::Run(dialogs_, [this] {
        Input->clear();
        clearResult();
        History->clear();
        lastLine_.clear();
        try {
            if (register_.Connected())
                validity_ = PrintSettings::Value(register_, PrintSettings::Validity);
            else if (Store::OnServer())
                openRegister();
        } catch (const DatabaseError& e) {
            if (!e.ConnectionLost())
                throw;
            showUnreachable();
        }
    });
    QDialog::showEvent(event);
    Input->setFocus();
}

bool LookupWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Up and Down on the input line move through the matches; Enter then shows the one marked.
    if (watched == Input && event->type() == QEvent::KeyPress && Matches->isVisible()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int last = Matches->count() - 1;
            const int row = Matches->currentRow();
            if (key == Qt::Key_Down)
                Matches->setCurrentRow(row < 0 ? 0 : std::min(row + 1, last));
            else
                Matches->setCurrentRow(row < 0 ? last : std::max(row - 1, 0));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LookupWindow::openRegister()
{
    if (register_.Connected())
        return;
    probed_ = false;
    Store::UseRegister(register_);
    register_.Open();
    validity_ = PrintSettings::Value(register_, PrintSettings::Validity);
}

void LookupWindow::clearResult()
{
    found_.clear();
    typed_.clear();
    Status->clear();
    Detail->clear();
    Detail->hide();
    {
        const QSignalBlocker blocker(Matches);
        Matches->clear();
    }
    Matches->hide();
    showRecord(nullptr);
}

void LookupWindow::LookUp()
{
    const QString text = Input->text();
    const qint64 now = clock_();
    Input->selectAll();
    Idle->start();
    if (Matches->isVisible() && Matches->currentRow() >= 0 && text == typed_) {
        pick(Matches->currentRow());
        return;
    }
    const QString before = lastLine_;
    const bool soon = now - lastEnter_ <= CardLineGapMs;
    const bool beforeListed = listed_;
    listed_ = false;
    lastLine_ = text;
    lastEnter_ = now;
    // Nothing of the previous answer stays, whatever happens to this one.
    clearResult();
    if (Permits::PlateKey(text).isEmpty()) {
        lastLine_.clear();
        return;
    }
    try {
        openRegister();
        if (!probed_ || !tables_.Complete()) {
            // Asked again while some table is missing: the office's record window may have added it meanwhile.
            tables_ = RecordLookup::Probe(register_);
            probed_ = true;
        }
        const bool secondLine = soon && !before.isEmpty() && !Permits::ReadCard(before);
        if (secondLine)
            looked_ = before.trimmed() + QLatin1Char('\n') + text.trimmed();
        if (const std::optional<Permits::Card> card = Permits::ReadCard(text)) {
            looked_ = text.trimmed();
            if (!judgeCard(*card))
                showRefusal(QStringLiteral("查無此車"), card->plate);
            lastLine_.clear();
        } else if (secondLine && judgeCard(Permits::Card{before.trimmed(), text.trimmed()})) {
            // The card's first line, looked up alone a moment ago, is one lookup with the card.
            if (beforeListed && History->count() > 1)
                delete History->takeItem(1);
            lastLine_.clear();
        } else {
            looked_ = text.trimmed();
            judgeText(text);
        }
    } catch (const DatabaseError& e) {
        if (!e.ConnectionLost()) {
            probed_ = false;
            throw;
        }
        lastLine_.clear();
        showUnreachable();
    }
}

void LookupWindow::judgeText(const QString& text)
{
    RecordLookup::Answer answer = RecordLookup::Find(register_, tables_, text);
    if (answer.records.empty()) {
        showRefusal(QStringLiteral("查無此車"), text.trimmed());
        return;
    }
    found_ = std::move(answer.records);
    typed_ = text;
    if (found_.size() == 1)
        showVerdict(found_.front());
    else
        showSeveral(text.trimmed(), static_cast<int>(found_.size()), answer.more);
}

bool LookupWindow::judgeCard(const Permits::Card& card)
{
    RecordLookup::CardAnswer answer = RecordLookup::FindCard(register_, tables_, card);
    if (!answer.known)
        return false;
    if (answer.records.empty()) {
        showRefusal(QStringLiteral("車證與車牌不符"), card.plate);
        return true;
    }
    found_ = std::move(answer.records);
    typed_ = Input->text();
    if (found_.size() == 1)
        showVerdict(found_.front());
    else
        showSeveral(card.plate, static_cast<int>(found_.size()), false);
    return true;
}

void LookupWindow::showSeveral(const QString& typed, int count, bool more)
{
    // No record until one is picked: the first is no likelier the scooter at the gate than the others.
    const QString status =
        more ? QStringLiteral("超過 %1 筆").arg(RecordLookup::Limit) : QStringLiteral("找到 %1 筆").arg(count);
    Status->setText(status);
    setColour(Status, Neutral);
    const QSignalBlocker blocker(Matches);
    for (const GateRecord& r : found_)
        Matches->addItem(QStringList{r.plate, r.name, r.student}.join(QStringLiteral("　")));
    Matches->setCurrentRow(-1);
    Matches->show();
    remember(typed, status, Neutral);
}

void LookupWindow::pick(int index)
{
    if (index < 0 || index >= static_cast<int>(found_.size()))
        return;
    {
        const QSignalBlocker blocker(Matches);
        Matches->setCurrentRow(index);
    }
    Idle->start();
    showVerdict(found_[static_cast<size_t>(index)]);
}

void LookupWindow::showVerdict(const GateRecord& r)
{
    const Permits::Permit& permit = r.licence;
    QString status, detail;
    switch (Permits::Judge(permit, today_())) {
    case Permits::Verdict::Valid:
        status = QStringLiteral("有效");
        if (permit.validUntil.isValid())
            detail = QStringLiteral("有效期限 %1").arg(Permits::DateText(permit.validUntil));
        break;
    case Permits::Verdict::Expired:
        status = QStringLiteral("已過期");
        detail = QStringLiteral("有效期限 %1 已過").arg(Permits::DateText(permit.validUntil));
        break;
    case Permits::Verdict::Revoked:
        status = QStringLiteral("已註銷");
        detail = permit.reason ? QStringLiteral("註銷原因：%1").arg(Permits::ReasonText(*permit.reason))
                               : QStringLiteral("註銷原因：未記載");
        break;
    }
    const bool valid = status == QStringLiteral("有效");
    Status->setText(status);
    setColour(Status, valid ? Allowed : Refused);
    Detail->setText(detail);
    setColour(Detail, valid ? Allowed : Refused);
    Detail->setVisible(!detail.isEmpty());
    showRecord(r.id ? &r : nullptr);
    // The cards' printed validity line stands for a date only where the permit has none of its own.
    Validity->setVisible(r.id && valid && !permit.validUntil.isValid() && !validity_.isEmpty());
    remember(r.id ? r.plate : r.permit, status, valid ? Allowed : Refused, r.id);
    cue(valid ? Cue::Valid : Cue::Refused);
}

void LookupWindow::showRefusal(const QString& status, const QString& typed)
{
    Status->setText(status);
    setColour(Status, Refused);
    remember(typed, status, Refused);
    cue(Cue::Refused);
}

void LookupWindow::showUnreachable()
{
    clearResult();
    // Said in the guard's words: no verdict, nothing of the server's own text, and the next Enter tries again.
    Status->setText(QStringLiteral("連不上伺服器"));
    setColour(Status, Neutral);
    Detail->setText(QStringLiteral("現在無法查詢，請稍候再查一次"));
    setColour(Detail, Neutral);
    Detail->show();
}

void LookupWindow::showRecord(const GateRecord* record)
{
    const GateRecord empty;
    const GateRecord& r = record ? *record : empty;
    Plate->setText(r.plate);
    Permit->setText(r.permit);
    Name->setText(r.name);
    Group->setText(record ? groupText(r) : QString());
    Student->setText(r.student);
    Validity->setText(record ? validity_ : QString());
    Validity->setVisible(record && !validity_.isEmpty());
    Details->setVisible(record);
    QImage image;
    if (record && !r.photo.isEmpty()) {
        try {
            image = PhotoFormat::Decode(r.photo);
        } catch (const PhotoFormat::Error&) {
            // A damaged photo leaves the box empty; the record itself is what the guard needs.
        }
    }
    Photo->SetImage(image);
}

void LookupWindow::remember(const QString& plate, const QString& verdict, const QColor& colour, qint64 record)
{
    // The trail's entry once the verdict is on the screen: the guard never waits for it.
    QTimer::singleShot(
        0, this,
        [this, record, plate,
         detail = QJsonObject{{QStringLiteral("typed"), looked_}, {QStringLiteral("verdict"), verdict}}] {
            recordLookup(record, plate, detail);
        });
    // The verdict before the plate: a long plate is what the list's width cuts.
    auto* item =
        new QListWidgetItem(QStringList{QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), verdict, plate}.join(
            QStringLiteral("　")));
    item->setForeground(colour);
    History->insertItem(0, item);
    listed_ = true;
    while (History->count() > HistorySize)
        delete History->takeItem(History->count() - 1);
}

void LookupWindow::cue(Cue which)
{
    if (!Sound->isChecked())
        return;
    if (play_) {
        play_(which);
        return;
    }
    if (!sound_)
        sound_ = std::make_unique<GateSound>();
    sound_->Play(which);
}

void LookupWindow::recordLookup(qint64 record, const QString& plate, const QJsonObject& detail)
{
    if (!register_.Connected())
        return;
    // Over the lookup's own connection, kept open: on a server one round trip, on the files the desk's own
    // register (a gate copy's is the gate's).
    if (register_.GetEngine().Which() == Engine::Kind::PostgreSQL) {
        Audit::Record(register_, Audit::Kind::LookedUp, record, plate, detail);
        return;
    }
    try {
        if (Audit::HasTable(register_))
            Audit::Append(register_, Audit::Kind::LookedUp, record, plate, detail);
    } catch (const DatabaseError& error) {
        qWarning("The audit trail's entry was not written: %s", qPrintable(error.Text()));
    }
}
