#include "form2.h"
#include "ui_form2.h"

Form2::Form2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Form2>()) {
    ui->setupUi(this);

    // Who publishes the build is decided when it is configured, not in the form.
    ui->Label3->setText(QString::fromUtf8(TOVREL_PUBLISHER ", " TOVREL_PUBLISHER_URL));

    connect(ui->Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
}

Form2::~Form2() = default;

void Form2::Command1_Click() {
    hide();
}
