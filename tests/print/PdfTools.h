#pragma once

// Reading a PDF back as a reader would: its text (pdftotext), its pages, its images, and its QR codes
// (pdftoppm, then zbarimg).
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace PdfTools {

inline QString run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted())
        qFatal("%s did not start", qPrintable(program));
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of one page (from 1), or of every page, laid out as on paper.
inline QString Text(const QString& pdf, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    return run(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-"));
}

inline int Pages(const QString& pdf)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(run(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The embedded images as "width x height".
inline QStringList Images(const QString& pdf)
{
    QStringList sizes;
    const QStringList lines = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}).split('\n');
    for (const QString& line : lines.mid(2)) {
        const QStringList cols = line.simplified().split(' ');
        if (cols.size() > 4)
            sizes << cols[3] + QStringLiteral("x") + cols[4];
    }
    return sizes;
}

// What the QR codes on one page hold, as zbarimg prints them: each payload followed by a line feed.
inline QString QrCodes(const QString& pdf, int page)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-gray"),
                                     QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-f"),
                                     QString::number(page), QStringLiteral("-l"), QString::number(page), pdf, prefix});
    return run(QStringLiteral("zbarimg"),
               {QStringLiteral("--raw"), QStringLiteral("-q"), prefix + QStringLiteral(".png")});
}

} // namespace PdfTools
