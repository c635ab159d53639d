#include "form2.h"
#include "ui_form2.h"

#include "publisher.h"

#include <algorithm>

namespace {

// The label sizes were drawn for a narrower font than the toolkit's default;
// cut at its designed width, the version line would show a wrong date. A label
// that needs more room grows to the right, as far as the window allows.
void fit_width(QLabel& label, int client_width) {
    const int needed = label.sizeHint().width();
    if (needed > label.width())
        label.resize(std::min(needed, client_width - label.x()), label.height());
}

} // namespace

Form2::Form2(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Form2>()) {
    ui->setupUi(this);

    // Who publishes the build is decided when it is configured, not in the form.
    ui->Label3->setText(QString::fromUtf8(TOVREL_PUBLISHER ", " TOVREL_PUBLISHER_URL));
    for (QLabel* label : {ui->Label1, ui->Label2, ui->Label3})
        fit_width(*label, width());

    connect(ui->Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
}

Form2::~Form2() = default;

void Form2::Command1_Click() {
    hide();
}
