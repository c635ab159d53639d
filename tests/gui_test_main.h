#pragma once

#include <QApplication>
#include <QtTest>

// Window tests run headless unless the caller picked a platform on purpose.
#define TOVREL_GUI_TEST_MAIN(TestObject)                                                           \
    int main(int argc, char* argv[]) {                                                             \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                        \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
