/*
 * Sets up fonts and language for the whole application: Windows font families are mapped onto
 * substitute families, and the Chinese locale and Qt's Chinese texts are installed.
 */
#include "Fonts.h"

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTranslator>

void InstallFontSubstitutes() {
    const QString song = QString::fromUtf8("宋体");
    const QString hei = QString::fromUtf8("黑体");
    // Each family's substitutes are tried in listed order, and both the Chinese names and their
    // Latin spellings get lists.
    QFont::insertSubstitutions(song, {"AR PL UMing CN", "Noto Serif CJK SC", "WenQuanYi Zen Hei", "Noto Sans CJK SC"});
    QFont::insertSubstitutions("SimSun", {"AR PL UMing CN", "Noto Serif CJK SC", "WenQuanYi Zen Hei"});
    QFont::insertSubstitutions(hei, {"Noto Sans CJK SC", "WenQuanYi Zen Hei"});
    QFont::insertSubstitutions("SimHei", {"Noto Sans CJK SC", "WenQuanYi Zen Hei"});
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
}

bool InstallChineseTranslations() {
    // Calendars, month and day names and number formats are Chinese whatever the system's
    // locale (a desk set to C or English included).
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The translator is parented to the application, so it is deleted with it; after a failed load
    // it is deleted at once, and the locale set above stays either way.
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Looks up qtbase with the zh_CN suffix in Qt's installed translations folder.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
