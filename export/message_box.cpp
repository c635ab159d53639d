/*
 * Sends every message either to a replaceable handler or to a modal QMessageBox, returning a
 * button index either way. The handler lives in a function-local static that set_message_handler
 * swaps.
 */
#include "message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

int message_box(QWidget* parent, const Message& message) {
    QMessageBox box(message.kind == Message::Kind::question ? QMessageBox::Question
                                                            : QMessageBox::Warning,
                    message.title, message.text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> buttons;
    for (const QString& caption : message.buttons)
        buttons.append(box.addButton(caption, buttons.isEmpty() ? QMessageBox::AcceptRole
                                                                : QMessageBox::RejectRole));
    if (!buttons.isEmpty()) {
        box.setDefaultButton(static_cast<QPushButton*>(buttons.last()));
        box.setEscapeButton(buttons.last());
    }
    box.exec();
    const qsizetype chosen = buttons.indexOf(box.clickedButton());
    // Closing without a button (indexOf gives -1) counts as the last button; with no buttons at
    // all this returns -1.
    return static_cast<int>(chosen >= 0 ? chosen : buttons.size() - 1);
}

MessageHandler& handler() {
    static MessageHandler current;
    return current;
}

} // namespace

int show_message(QWidget* parent, const Message& message) {
    // An empty handler falls through to the real message box.
    return handler() ? handler()(parent, message) : message_box(parent, message);
}

MessageHandler set_message_handler(MessageHandler replacement) {
    MessageHandler previous = std::move(handler());
    handler() = std::move(replacement);
    return previous;
}
