#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtDebug>

bool installQtTranslation(QCoreApplication& app)
{
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qt_zh_CN"), dir)) {
        qWarning() << "[Main] Qt's Chinese translation not found in" << dir;
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
