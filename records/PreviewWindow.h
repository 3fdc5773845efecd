#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QMainWindow>
#include <list>
#include <memory>
#include <utility>

class Dialogs;
class PagedDocument;
class QLabel;
class QPrinter;
class QSpinBox;

// The questions the preview asks before it prints or saves; tests answer them without a modal dialog.
class PreviewPrompts
{
public:
    virtual ~PreviewPrompts() = default;
    // The PDF file to write, or empty to save nothing.
    virtual QString SaveFileName(QWidget* parent, const QString& suggested) = 0;
    // The platform's print dialog over the printer; false when it was cancelled.
    virtual bool SetUpPrinter(QWidget* parent, QPrinter& printer) = 0;
};

// QFileDialog and QPrintDialog.
class QtPreviewPrompts : public PreviewPrompts
{
public:
    QString SaveFileName(QWidget* parent, const QString& suggested) override;
    bool SetUpPrinter(QWidget* parent, QPrinter& printer) override;
};

// The pages of a document one under another; only the pages in view are painted, a few kept as images.
class PageView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    PageView(PagedDocument& document, int pageCount, QWidget* parent = nullptr);

    int PageCount() const { return pageCount_; }
    // The page at the top of the view, from 0.
    int CurrentPage() const;
    void ShowPage(int index);
    double Zoom() const { return zoom_; }
    void SetZoom(double zoom);
    void FitWidth();
    // How many page images were painted; lets tests and benchmarks see that only the pages in view are.
    int PagesPainted() const { return pagesPainted_; }
    // A failure while a page was painted, shown on the page itself.
    QString LastError() const { return error_; }

Q_SIGNALS:
    void CurrentPageChanged(int index);
    void ZoomChanged(double zoom);
    void PaintFailed(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QSize pagePixels() const;
    int pageStride() const { return pagePixels().height() + Gap; }
    const QImage& pageImage(int index);
    void updateScrollBars();
    void applyZoom(double zoom);

    static constexpr int Gap = 12;
    static constexpr int KeptImages = 8;

    PagedDocument& document_;
    int pageCount_;
    double zoom_ = 1.0;
    bool fitting_ = true;                      // the page fills the width until the user zooms
    std::list<std::pair<int, QImage>> images_; // most recently used first
    int pagesPainted_ = 0;
    int lastReported_ = -1;
    QString error_;
};

// A print preview over one document: paging, zoom, printing through the platform's dialog and saving as PDF.
class PreviewWindow : public QMainWindow
{
    Q_OBJECT

public:
    // `prompts` may be null: the platform's dialogs are used then.
    PreviewWindow(std::unique_ptr<PagedDocument> document, const QString& title, const QString& fileName,
                  Dialogs& dialogs, PreviewPrompts* prompts = nullptr, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    PagedDocument& Document() { return *document_; }
    PageView* View() const { return view_; }

    void NextPage();
    void PreviousPage();
    void ZoomIn();
    void ZoomOut();
    void Print();
    void SavePdf();

private:
    void showPageNumber(int index);

    std::unique_ptr<PagedDocument> document_;
    QString fileName_;
    Dialogs& dialogs_;
    QtPreviewPrompts qtPrompts_;
    PreviewPrompts* prompts_;
    PageView* view_ = nullptr;
    QSpinBox* pageBox_ = nullptr;
    QLabel* pageTotal_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
};
