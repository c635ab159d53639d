/*
 * Keeps one translator for the program's own strings and one for the toolkit's in a function-local
 * static, loading their files only on the first switch to Chinese; later calls install or remove
 * the same two objects.
 */
#include "translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

struct Translators {
    QTranslator own;
    QTranslator toolkit;
    bool loaded = false;
};

Translators& translators() {
    static Translators t;
    return t;
}

} // namespace

void use_chinese_translation(bool chinese) {
    Translators& t = translators();
    if (!chinese) {
        QCoreApplication::removeTranslator(&t.own);
        QCoreApplication::removeTranslator(&t.toolkit);
        return;
    }
    if (!t.loaded) {
        // Built into the program; the toolkit's own come with it from the
        // system (Debian's qt6-translations-l10n).
        (void)t.own.load(QStringLiteral(":/i18n/tovrel_zh_TW.qm"));
        (void)t.toolkit.load(QStringLiteral("qtbase_zh_TW"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        t.loaded = true;
    }
    // The translator installed last is searched first, so the program's own wording wins over the
    // toolkit's.
    QCoreApplication::installTranslator(&t.toolkit);
    QCoreApplication::installTranslator(&t.own);
}
