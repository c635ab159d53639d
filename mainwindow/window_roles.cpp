/*
 * Installs, once per process, an accessibility factory that gives top-level widgets of four listed
 * class names the dialog role; any other object gets nullptr and keeps the toolkit's default
 * interface.
 */
#include "window_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

QAccessibleInterface* secondary_window(const QString& key, QObject* object) {
    // The factory is asked for every class of an object, most derived first.
    static const QStringList dialogs = {QStringLiteral("Form2"), QStringLiteral("Form3"),
                                        QStringLiteral("form4"), QStringLiteral("Dialog1")};
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow() || !dialogs.contains(key))
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Dialog);
}

} // namespace

void read_secondary_windows_as_dialogs() {
    // The static's initializer runs once, so repeated calls install no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(secondary_window);
        return true;
    }();
    (void)installed;
}
