#include "dialog1.h"
#include "ui_dialog1.h"

#include <QCoreApplication>

Dialog1::Dialog1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Dialog1>()) {
    ui->setupUi(this);

    connect(ui->OKButton, &QPushButton::clicked, this, &Dialog1::OKButton_Click);
    connect(ui->CancelButton, &QPushButton::clicked, this, &Dialog1::CancelButton_Click);

    ui->OKButton->setFocus();
}

Dialog1::~Dialog1() = default;

void Dialog1::OKButton_Click() {
    // Leaves every running event loop at once: nothing else is asked or saved,
    // and whatever other windows are open go down with the main window.
    QCoreApplication::exit(0);
}

void Dialog1::CancelButton_Click() {
    hide();
}
