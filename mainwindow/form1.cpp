#include "form1.h"
#include "ui_form1.h"

#include "resize_rule.h"
#include "text_box.h"
#include "tovrel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPalette>
#include <QResizeEvent>

namespace {

constexpr int twips_per_pixel = 15;
constexpr int client_width = 7710 / twips_per_pixel;
constexpr int client_height = 3270 / twips_per_pixel;

void set_colour(QWidget* widget, QPalette::ColorRole role, QColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace

Form1::Form1(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::Form1>()) {
    ui->setupUi(this);

    set_colour(this, QPalette::Window, QColor(192, 192, 192));
    set_colour(ui->Frame1, QPalette::Window, QColor(192, 192, 192));
    set_colour(ui->Text1, QPalette::Base, QColor(250, 250, 239));
    for (QWidget* button :
         {ui->Command1, ui->Command2, ui->Command3, ui->Command4, ui->Command5, ui->Command6})
        set_colour(button, QPalette::Button, QColor(207, 215, 136));

    // The design size is the client area below the menu bar.
    resize(client_width, client_height + ui->menubar->sizeHint().height());

    connect(ui->Text1, &QPlainTextEdit::textChanged, this, &Form1::Text1_Change);
    connect(ui->Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(ui->Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(ui->Command4, &QPushButton::clicked, this, &Form1::Command4_Click);

    // Load: the design text never reaches the user, and emptying it is not an
    // edit that undo should offer.
    ui->Text1->clear();
    Text1_Change();
    ui->Text1->setFocus();
}

Form1::~Form1() = default;

std::u16string Form1::mainText() const {
    return text_of(*ui->Text1);
}

void Form1::Text1_Change() {
    const bool has_text = !ui->Text1->document()->isEmpty();
    ui->Command6->setEnabled(has_text);
    ui->Export->setEnabled(has_text);
}

void Form1::Command1_Click() {
    clear_text(*ui->Text1);
}

void Form1::Command2_Click() {
    transform_text(*ui->Text1, {tovrel_into, tovrel_room});
}

void Form1::Command4_Click() {
    transform_text(*ui->Text1, {remove_tovrel_into, remove_tovrel_room});
}

void Form1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    const QRect outer = frameGeometry();
    const QRect box = ui->Text1->geometry();
    const TextBoxSize size =
        resize_text_box(outer.width() * twips_per_pixel, outer.height() * twips_per_pixel,
                        {box.width() * twips_per_pixel, box.height() * twips_per_pixel});
    ui->Text1->resize(size.width / twips_per_pixel, size.height / twips_per_pixel);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Secondary windows may still be open (or merely hidden); closing the main
    // window ends the program all the same.
    event->accept();
    QCoreApplication::exit(0);
}
