#include "form4.h"
#include "ui_form4.h"

form4::form4(Write write, Action hideSaveFile, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::form4>()), write(std::move(write)),
      hideSaveFile(std::move(hideSaveFile)) {
    ui->setupUi(this);

    connect(ui->Command1, &QPushButton::clicked, this, &form4::Command1_Click);
    connect(ui->Command2, &QPushButton::clicked, this, &form4::Command2_Click);

    ui->Command1->setFocus();
}

form4::~form4() = default;

void form4::Command1_Click() {
    // The question is answered either way; after a failure or a step back,
    // Save File stays as it is for another try.
    const bool written = write();
    hide();
    if (written)
        hideSaveFile();
}

void form4::Command2_Click() {
    hide();
}
