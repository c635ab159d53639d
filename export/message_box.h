#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Every message box of the program goes through here, so that tests can
// answer them without a person.
struct Message {
    enum class Kind { warning, question };
    Kind kind = Kind::warning;
    QString title;
    QString text;
    // The first button acts; the last one, which Enter and Escape choose, is
    // the one that leaves everything as it was.
    QStringList buttons;
};

// Shows the message and returns the index of the button chosen.
int show_message(QWidget* parent, const Message& message);

using MessageHandler = std::function<int(QWidget* parent, const Message& message)>;

// Puts a handler in the message box's place and returns the one it replaces;
// an empty handler brings the message box back.
MessageHandler set_message_handler(MessageHandler handler);
