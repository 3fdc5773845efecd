/*
 * Shows a PagedDocument as a column of pages the clerk can scroll, zoom, print or save as PDF.
 * PageView lays the pages out one stride apart on a grey ground, paints only those in view, and
 * keeps the most recently used page images; a zoom change empties that store. PreviewWindow owns
 * the document and builds the view and a toolbar whose page box and zoom label follow the view's
 * signals. File names and printer settings come from the prompts passed in, or from
 * QtPreviewPrompts' Qt dialogs when none are passed.
 */
#include "records/PreviewWindow.h"

#include "desktop/Boundary.h"
#include "desktop/Dialogs.h"
#include "operations/PrintFile.h"
#include "print/PagedDocument.h"
#include "records/Wording.h"
#include "schema/DataFolder.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QToolBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

// Gives an empty string when the clerk cancels, which SavePdf takes as nothing to do.
QString QtPreviewPrompts::SaveFileName(QWidget* parent, const QString& suggested)
{
    return QFileDialog::getSaveFileName(parent, QStringLiteral("另存 PDF"), suggested, QStringLiteral("PDF (*.pdf)"));
}

// Offers printing to a file and a page range. It returns true only when the clerk accepts, and the
// printer then holds the choices.
bool QtPreviewPrompts::SetUpPrinter(QWidget* parent, QPrinter& printer)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    return dialog.exec() == QDialog::Accepted;
}

// ---- PageView ----

PageView::PageView(PagedDocument& document, int pageCount, QWidget* parent)
    : QAbstractScrollArea(parent), document_(document), pageCount_(std::max(pageCount, 1))
{
    // pageCount_ is at least 1, so every clamp to 0..pageCount_-1 has a valid range, even for an
    // empty document.
    setObjectName(QStringLiteral("PageView"));
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
}

QSize PageView::pagePixels() const
{
    // Width and height both scale by the horizontal DPI. At zoom 1 and 96 DPI a unit is 96/254 ≈
    // 0.378 pixel, so a width of 2100 units (210 mm) becomes 794 pixels.
    const double perUnit = zoom_ * logicalDpiX() / 254.0; // the document's unit is a tenth of a millimetre
    return {static_cast<int>(std::lround(PagedDocument::PageWidth * perUnit)),
            static_cast<int>(std::lround(PagedDocument::PageHeight * perUnit))};
}

int PageView::CurrentPage() const
{
    // The current page is the one under a point a third of the way down the view, or at most half
    // a stride down. With a stride of 1100, a 900-pixel view and the bar at 2000, the probe is
    // 2300, which gives page index 2.
    const int probe = verticalScrollBar()->value() + std::min(viewport()->height() / 3, pageStride() / 2);
    return std::clamp(probe / pageStride(), 0, pageCount_ - 1);
}

void PageView::ShowPage(int index)
{
    index = std::clamp(index, 0, pageCount_ - 1);
    // A value of index * stride puts that page's top one Gap below the top of the view, as
    // paintEvent lays it out.
    verticalScrollBar()->setValue(index * pageStride());
}

void PageView::SetZoom(double zoom)
{
    // A zoom the clerk chooses ends fitting, so a later resize no longer refits the width.
    fitting_ = false;
    applyZoom(zoom);
}

void PageView::applyZoom(double zoom)
{
    zoom = std::clamp(zoom, 0.1, 5.0);
    if (zoom == zoom_)
        return;
    // The page is read before zoom_ changes, because CurrentPage depends on the old stride; once
    // the range is updated, the same page is brought back to the top. Cached images are dropped
    // because they were painted at the old size.
    const int page = CurrentPage();
    zoom_ = zoom;
    images_.clear();
    Q_EMIT ZoomChanged(zoom_);
    updateScrollBars();
    ShowPage(page);
    viewport()->update();
}

void PageView::FitWidth()
{
    const double full = PagedDocument::PageWidth * logicalDpiX() / 254.0;
    // A visible scroll bar is already outside the viewport; a hidden one still has its width taken
    // off.
    const int scrollBar = verticalScrollBar()->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    fitting_ = true;
    applyZoom((viewport()->width() - scrollBar - 2 * Gap) / full);
}

void PageView::updateScrollBars()
{
    const QSize page = pagePixels();
    // One stride per page plus a closing Gap, summed in 64 bits; the maximum is capped at INT_MAX
    // because the bar holds an int.
    const qint64 total = static_cast<qint64>(pageCount_) * pageStride() + Gap;
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<qint64>(total - viewport()->height(), INT_MAX)));
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(0, std::max(0, page.width() + 2 * Gap - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void PageView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Refitting comes first so the ranges set next use the new zoom. updateScrollBars is still
    // needed when the zoom is unchanged, because applyZoom then returns early.
    if (fitting_)
        FitWidth();
    updateScrollBars();
}

void PageView::scrollContentsBy(int, int)
{
    // The offsets are ignored: paintEvent places pages from the bars' values, so the whole view is
    // repainted. CurrentPageChanged fires only when the page differs from the last one reported.
    viewport()->update();
    const int page = CurrentPage();
    if (page != lastReported_) {
        lastReported_ = page;
        Q_EMIT CurrentPageChanged(page);
    }
}

void PageView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        SetZoom(zoom_ * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

const QImage& PageView::pageImage(int index)
{
    // images_ is kept with the most recent first; a hit moves its entry to the front without
    // copying the image.
    for (auto it = images_.begin(); it != images_.end(); ++it) {
        if (it->first == index) {
            images_.splice(images_.begin(), images_, it);
            return images_.front().second;
        }
    }
    QImage image(pagePixels(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        try {
            document_.PaintPage(index, painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        } catch (const std::exception& e) {
            // A failure is never thrown through the paint event: the page says what went wrong.
            const bool first = error_.isEmpty();
            error_ = QString::fromUtf8(e.what());
            painter.resetTransform();
            painter.fillRect(image.rect(), Qt::white);
            painter.setPen(Qt::darkRed);
            painter.drawText(image.rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, error_);
            // Only the first failure since the view was made is emitted, so a page that fails on
            // every repaint does not raise a message each time; error_ keeps the latest text.
            if (first)
                Q_EMIT PaintFailed(error_);
        }
    }
    ++pagesPainted_;
    images_.emplace_front(index, std::move(image));
    // Beyond KeptImages the least recently used page is dropped. The returned reference stays
    // valid until the list changes again.
    if (static_cast<int>(images_.size()) > KeptImages)
        images_.pop_back();
    return images_.front().second;
}

void PageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), QColor(128, 128, 128));
    const QSize page = pagePixels();
    const int stride = pageStride();
    const int top = verticalScrollBar()->value();
    // A page narrower than the view is centred; a wider one starts one Gap in and moves with the
    // horizontal bar.
    const int left = std::max(Gap, (viewport()->width() - page.width()) / 2) - horizontalScrollBar()->value();
    // The first page that can reach the view. The loop stops at the first page whose top lies
    // below the view and skips pages outside the exposed rectangle.
    const int first = std::clamp((top - Gap) / stride, 0, pageCount_ - 1);
    for (int i = first; i < pageCount_; ++i) {
        const int y = Gap + i * stride - top;
        if (y > viewport()->height())
            break;
        const QRect target(QPoint(left, y), page);
        if (!target.intersects(event->rect()))
            continue;
        painter.drawImage(target.topLeft(), pageImage(i));
    }
}

// ---- PreviewWindow ----

PreviewWindow::PreviewWindow(std::unique_ptr<PagedDocument> document, const QString& title, const QString& fileName,
                             Dialogs& dialogs, PreviewPrompts* prompts, QWidget* parent)
    : QMainWindow(parent, Qt::Window), document_(std::move(document)), fileName_(fileName), dialogs_(dialogs),
      prompts_(prompts ? prompts : &qtPrompts_)
{
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    const int pages = document_->PageCount();
    view_ = new PageView(*document_, pages, this);
    setCentralWidget(view_);

    QToolBar* bar = addToolBar(QStringLiteral("預覽"));
    bar->setObjectName(QStringLiteral("PreviewBar"));
    bar->setMovable(false);
    const auto action = [this, bar](const char* name, const QString& text, const QKeySequence& key, auto slot) {
        QAction* a = bar->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, Boundary::Guard(dialogs_, [this, slot] { (this->*slot)(); }));
        return a;
    };
    action("PrintAction", QStringLiteral("列印..."), QKeySequence::Print, &PreviewWindow::Print);
    action("SaveAction", QStringLiteral("另存 PDF..."), QKeySequence::Save, &PreviewWindow::SavePdf);
    bar->addSeparator();
    action("PreviousAction", QStringLiteral("上一頁"), QKeySequence(Qt::CTRL | Qt::Key_PageUp),
           &PreviewWindow::PreviousPage);
    pageBox_ = new QSpinBox(bar);
    pageBox_->setObjectName(QStringLiteral("PageBox"));
    pageBox_->setRange(1, view_->PageCount());
    bar->addWidget(pageBox_);
    pageTotal_ = new QLabel(QStringLiteral(" / %1 ").arg(view_->PageCount()), bar);
    bar->addWidget(pageTotal_);
    action("NextAction", QStringLiteral("下一頁"), QKeySequence(Qt::CTRL | Qt::Key_PageDown), &PreviewWindow::NextPage);
    bar->addSeparator();
    action("ZoomOutAction", QStringLiteral("縮小"), QKeySequence::ZoomOut, &PreviewWindow::ZoomOut);
    zoomLabel_ = new QLabel(bar);
    bar->addWidget(zoomLabel_);
    action("ZoomInAction", QStringLiteral("放大"), QKeySequence::ZoomIn, &PreviewWindow::ZoomIn);
    QAction* fit = bar->addAction(QStringLiteral("符合寬度"));
    fit->setObjectName(QStringLiteral("FitAction"));
    connect(fit, &QAction::triggered, view_, &PageView::FitWidth);
    bar->addSeparator();
    QAction* close = bar->addAction(QStringLiteral("關閉"));
    close->setObjectName(QStringLiteral("CloseAction"));
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &QWidget::close);

    // The box counts pages from 1 and the view from 0. The box moves the view only when it names
    // another page, and showPageNumber blocks the box's signals, so a move of the view does not
    // feed back.
    connect(pageBox_, &QSpinBox::valueChanged, view_, [this](int value) {
        if (view_->CurrentPage() != value - 1)
            view_->ShowPage(value - 1);
    });
    connect(view_, &PageView::CurrentPageChanged, this, &PreviewWindow::showPageNumber);
    connect(
        view_, &PageView::PaintFailed, this,
        [this](const QString& text) { dialogs_.ShowError(Boundary::FormatErrorText(text)); }, Qt::QueuedConnection);
    const auto showZoom = [this] {
        zoomLabel_->setText(QStringLiteral(" %1% ").arg(std::lround(view_->Zoom() * 100)));
    };
    // Shown once now and again on each ZoomChanged; a zoom of 1.25 reads 125%.
    showZoom();

    resize(820, 980);
    connect(view_, &PageView::ZoomChanged, this, showZoom);
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::showPageNumber(int index)
{
    const QSignalBlocker block(pageBox_);
    pageBox_->setValue(index + 1);
}

void PreviewWindow::NextPage()
{
    view_->ShowPage(view_->CurrentPage() + 1);
}
void PreviewWindow::PreviousPage()
{
    view_->ShowPage(view_->CurrentPage() - 1);
}
void PreviewWindow::ZoomIn()
{
    view_->SetZoom(view_->Zoom() * 1.25);
}
void PreviewWindow::ZoomOut()
{
    view_->SetZoom(view_->Zoom() * 0.8);
}

void PreviewWindow::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(PagedDocument::Layout());
    printer.setFullPage(true);
    printer.setDocName(document_->Title());
    printer.setFromTo(1, view_->PageCount());
    printer.setPrintRange(QPrinter::AllPages);
    if (!prompts_->SetUpPrinter(this, printer))
        return;
    // The pages the printer's range names, all when it names none.
    document_->Recount();
    const int pages = std::max(document_->PageCount(), 1);
    int from = 0;
    int to = pages - 1;
    // The range is clamped to the recounted pages. With 10 pages, 3 to 0 prints 3 to 10 (from 2,
    // to 9), and 12 to 15 prints only page 10.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        from = std::min(printer.fromPage(), pages) - 1;
        to = std::clamp(printer.toPage() > 0 ? printer.toPage() : pages, from + 1, pages) - 1;
    }
    // The dialog's print to a file is an output like every other: never into the data folder nor through a link,
    // owner-only, and whole or not at all. The printer would open the name itself and write over whatever is there.
    if (const QString file = printer.outputFileName(); !file.isEmpty()) {
        try {
            PrintFile::WritePdf(*document_, file, {}, from, to);
        } catch (const OutputFile::Error& e) {
            dialogs_.ShowError(Wording::OutputFailure(e));
        }
        return;
    }
    PrintFile::Print(*document_, printer, printer.printerName(), from, to);
}

void PreviewWindow::SavePdf()
{
    // The file dialog starts in the working folder when the one proposed is missing, as ~/Documents is on a fresh
    // account: make it, or propose the home folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !DataFolder::MakeFolder(folder, 0755))
        folder = QDir::homePath();
    QString path = prompts_->SaveFileName(this, QDir(folder).filePath(fileName_));
    if (path.isEmpty())
        return;
    // A name without a suffix gets .pdf: report becomes report.pdf, while report.txt is kept as it
    // is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    try {
        PrintFile::WritePdf(*document_, path);
    } catch (const OutputFile::Error& e) {
        dialogs_.ShowError(Wording::OutputFailure(e));
    }
}
