#pragma once

#include "form1.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// A main window shown afresh for each test function, and its controls by name.
class Form1Fixture {
protected:
    std::unique_ptr<Form1> form;

    bool showForm1() {
        form = std::make_unique<Form1>();
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    QPlainTextEdit* text() const { return form->findChild<QPlainTextEdit*>("Text1"); }
    QPushButton* button(const char* name) const { return form->findChild<QPushButton*>(name); }
    QAction* action(const char* name) const { return form->findChild<QAction*>(name); }
};
