#include "desktop/Application.h"

#include "desktop/ProgramStyle.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Application {

namespace {
QString& helpFile()
{
    static QString path;
    return path;
}
} // namespace

QString TitleFromExecutable(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString Title()
{
    const QStringList args = QCoreApplication::arguments();
    return TitleFromExecutable(args.isEmpty() ? QCoreApplication::applicationFilePath() : args.first());
}

void InstallFontSubstitutes()
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("AR PL UMing TW")});
    QFont::insertSubstitutions(QStringLiteral("新細明體"),
                               {QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing CN")});
    QFont::insertSubstitutions(QStringLiteral("標楷體"),
                               {QStringLiteral("AR PL UKai TW"), QStringLiteral("AR PL UKai CN")});
}

void InstallStyle()
{
    QApplication::setStyle(new ProgramStyle);
    // The windows' own face, for what names none (boxes, menus, tool tips), as on the system the windows were
    // drawn for. It is also the face a line edit lays out its first empty text in, so the login window's edit
    // boxes load one face, not two.
    QFont face(QStringLiteral("MS Sans Serif"));
    face.setPixelSize(11);
    QApplication::setFont(face);
}

// One catalogue, mapped from its file rather than read whole: loading it costs start-up next to nothing.
void InstallQtTranslations()
{
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void SetHelpFile(const QString& path)
{
    helpFile() = path;
}

QString HelpFile()
{
    return helpFile();
}

} // namespace Application
