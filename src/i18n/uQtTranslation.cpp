#include "i18n/uQtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

void ApplyQtTranslation(bool portuguese)
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // Owned by the application, so it outlives every window that may still ask it for a text.
    static QPointer<QTranslator> translator;
    static bool loaded = false;
    if (!translator) {
        translator = new QTranslator(app);
        // The program's Portuguese is Brazilian ("banco de dados"), as is the catalogue Debian ships.
        loaded = translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                                  QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    }
    if (!portuguese)
        QCoreApplication::removeTranslator(translator);
    else if (loaded)
        QCoreApplication::installTranslator(translator);
}
