#include "form1.h"
#include "ui_form1.h"

#include "busy_cursor.h"
#include "join.h"
#include "message_box.h"
#include "open_file.h"
#include "qt_text.h"
#include "resize_rule.h"
#include "text_box.h"
#include "tovrel.h"
#include "translation.h"
#include "window_roles.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPalette>
#include <QResizeEvent>
#include <QShortcut>

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

constexpr int twips_per_pixel = 15;
constexpr int client_width = 7710 / twips_per_pixel;
constexpr int client_height = 3270 / twips_per_pixel;

void set_colour(QWidget* widget, QPalette::ColorRole role, QColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// The interface language lives only in Command5's caption: it offers the other
// language, so reading "English" means the window is in Chinese now.
constexpr std::u16string_view chinese_mode_toggle = u"English";

struct CaptionRow {
    QPushButton* Ui::Form1::*button; // null for the window title
    std::u16string_view english;
    std::u16string_view chinese;
};

// Both languages, in the order in which a switch sets them.
constexpr CaptionRow caption_table[] = {
    {&Ui::Form1::Command1, u"Clear", u"清除"},
    {&Ui::Form1::Command2, u"Add Space", u"加上空格"},
    {&Ui::Form1::Command3, u"Close", u"結束"},
    {&Ui::Form1::Command4, u"Remove Space", u"清除空格"},
    {&Ui::Form1::Command5, u"中文顯示", chinese_mode_toggle},
    {nullptr, u"Tovrel Version 1.2", u"Tovrel V1.2"},
};

// The window's sentences under a context of their own: the captions of its
// form, which are never translated, keep the window's name as theirs.
struct MainWindowMessages {
    Q_DECLARE_TR_FUNCTIONS(MainWindowMessages)
};

} // namespace

Form1::Form1(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::Form1>()),
      form2Slot(this, [] { return new Form2; }), dialog1Slot(this, [] { return new Dialog1; }),
      form3Slot(this, [this] { return makeForm3(); }),
      form4Slot(this, [this] { return makeForm4(); }) {
    ui->setupUi(this);
    read_secondary_windows_as_dialogs();
    encodingMenus = new EncodingMenus(
        ui->ReopenWithEncoding, ui->ExportCodePage, this,
        [this](const QString& path, const std::string& encoding) { openFile(path, encoding); });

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
    connect(ui->Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    connect(ui->Command4, &QPushButton::clicked, this, &Form1::Command4_Click);
    connect(ui->Command5, &QPushButton::clicked, this, &Form1::Command5_Click);
    connect(ui->Command6, &QPushButton::clicked, this, &Form1::Command6_Click);
    connect(ui->Open, &QAction::triggered, this, &Form1::Open_Click);
    connect(ui->Export, &QAction::triggered, this, &Form1::Export_Click);
    connect(ui->Exit, &QAction::triggered, this, &Form1::Exit_Click);
    connect(ui->About, &QAction::triggered, this, &Form1::About_Click);
    connect(ui->Join, &QAction::triggered, this, &Form1::Join_Click);

    ui->Open->setShortcut(QKeySequence::Open);
    // Alt and a caption's first letter reach the menus as in any desktop
    // program, while the captions stay as they are, with no "&" in them to
    // mark the letter: the box would otherwise take Alt+F for an "f".
    const auto alt = [this](QKeyCombination keys, auto act) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, act);
    };
    alt(Qt::ALT | Qt::Key_F, [this] { ui->menubar->setActiveAction(ui->File->menuAction()); });
    alt(Qt::ALT | Qt::Key_A, [this] { ui->About->trigger(); });
    alt(Qt::ALT | Qt::Key_J, [this] { ui->Join->trigger(); });
    // Undo and redo of the text from anywhere in the window, so that Ctrl+Z
    // right after a click takes the click back while the button keeps the
    // focus, as buttons do. In the box the keys it binds itself stay its own
    // (the toolkit gives a focused editor first claim), so a step is never
    // taken twice; Ctrl+Y, which it binds only on some desktops, is redo
    // everywhere.
    for (const auto& [keys, act] :
         {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Z), &QPlainTextEdit::undo},
          std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &QPlainTextEdit::redo},
          std::pair{QKeySequence(Qt::CTRL | Qt::Key_Y), &QPlainTextEdit::redo}})
        connect(new QShortcut(keys, this), &QShortcut::activated, ui->Text1, act);
    // A file dropped anywhere on the window opens, the text box included.
    setAcceptDrops(true);
    ui->Text1->viewport()->installEventFilter(this);

    // Load: the design text never reaches the user, and emptying it is not an
    // edit that undo should offer.
    ui->Text1->clear();
    Text1_Change();
    // The program's own sentences start in English, as the captions do.
    use_chinese_translation(false);
    describeControls();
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

void Form1::Command3_Click() {
    dialog1Slot.show();
}

void Form1::Command4_Click() {
    transform_text(*ui->Text1, {remove_tovrel_into, remove_tovrel_room});
}

// The whole text joined, as one step undo takes back; a text join leaves as
// it is stays untouched.
void Form1::Join_Click() {
    const std::u16string before = text_of(*ui->Text1);
    const std::u16string after = join(before);
    if (after != before)
        set_text(*ui->Text1, to_qstring(after));
}

void Form1::Command5_Click() {
    const bool to_english = ui->Command5->text() == to_qstring(chinese_mode_toggle);
    for (const CaptionRow& row : caption_table) {
        const QString caption = to_qstring(to_english ? row.english : row.chinese);
        if (row.button)
            (ui.get()->*row.button)->setText(caption);
        else
            setWindowTitle(caption);
    }
    // The program's own sentences follow the captions' language; the
    // captions themselves, here and in every window, are never translated.
    use_chinese_translation(!to_english);
    describeControls();
}

// What a screen reader says of the controls, in the captions' language, which
// the translation installed follows. A button is named by its caption; its
// description says what the caption leaves out. The box has no caption, so
// it gets a name of its own.
void Form1::describeControls() {
    const bool chinese = ui->Command5->text() == to_qstring(chinese_mode_toggle);
    ui->Frame1->setAccessibleName(MainWindowMessages::tr("Buttons"));
    // The drop-down is read out by the caption of the item that opens it,
    // which stays as it is in either language.
    ui->File->setAccessibleName(ui->File->title());
    ui->ReopenWithEncoding->setAccessibleName(ui->ReopenWithEncoding->title());
    ui->ExportCodePage->setAccessibleName(ui->ExportCodePage->title());
    ui->menubar->setAccessibleName(MainWindowMessages::tr("Menu bar"));
    // Join is no control of the specified window: its caption follows the
    // captions' language through the translation, as the sentences do.
    ui->Join->setText(MainWindowMessages::tr("Join"));
    ui->Text1->setAccessibleName(MainWindowMessages::tr("Text"));
    ui->Text1->setAccessibleDescription(
        MainWindowMessages::tr("The text to work on: Add Space puts a blank after every character "
                               "that is not printable ASCII, Remove Space takes those blanks "
                               "away, and Export writes the text to a file."));
    ui->Command5->setAccessibleDescription(
        chinese ? MainWindowMessages::tr("Shows the main window's captions in English")
                : MainWindowMessages::tr("Shows the main window's captions in Chinese"));
    ui->Command2->setAccessibleDescription(MainWindowMessages::tr(
        "Puts a blank after every character of the text that is not printable ASCII"));
    ui->Command4->setAccessibleDescription(MainWindowMessages::tr(
        "Takes away the blank after every character of the text that is not printable ASCII"));
    ui->Command1->setAccessibleDescription(MainWindowMessages::tr("Empties the text box"));
    ui->Command3->setAccessibleDescription(MainWindowMessages::tr("Asks whether to end Tovrel"));
    ui->Command6->setAccessibleDescription(
        MainWindowMessages::tr("Writes the text to a file in the system's code page"));
}

void Form1::Exit_Click() {
    dialog1Slot.show();
}

void Form1::About_Click() {
    form2Slot.show();
}

Form3* Form1::makeForm3() {
    return new Form3([this] { return mainText(); }, [this] { form4Slot.show(); },
                     [this] { return encodingMenus->exportEncoding(); });
}

form4* Form1::makeForm4() {
    // "確定" replaces only the file it asked about: if Save File's name has
    // changed since, or Save File was closed meanwhile, or opening a file
    // moved the current folder, nothing is written.
    return new form4([this] { return form3Slot.get().replaceAskedFile(); },
                     [this] { form3Slot.get().hide(); });
}

void Form1::Command6_Click() {
    form3Slot.show();
}

void Form1::Open_Click() {
    const QString path = ask_file_to_open(this);
    if (!path.isEmpty())
        openFile(path);
}

void Form1::openFile(const QString& path) {
    openFile(path, {});
}

void Form1::openFile(const QString& path, const std::string& encoding) {
    // Reopen finds the file by this path after the current folder moved.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    OpenedText opened;
    {
        const BusyCursor busy;
        // Messages name the file as it was given, as the user typed it.
        opened = read_text_file(this, path, encoding);
        if (opened.status == OpenedText::Status::opened) {
            set_text(*ui->Text1, opened.text);
            ui->Text1->moveCursor(QTextCursor::Start);
            // Export writes into the current directory: from now on, beside
            // the file. A folder that cannot be entered leaves it where it
            // was, and Save File's tooltip keeps naming that one.
            QDir::setCurrent(QFileInfo(absolute).absolutePath());
            const bool ascii = std::all_of(opened.text.cbegin(), opened.text.cend(),
                                           [](QChar c) { return c.unicode() < 0x80; });
            encodingMenus->opened(absolute, opened.encoding, opened.byte_order_mark, ascii);
        } else if (opened.undecodable && encoding.empty()) {
            // The user may know the encoding that Open did not find.
            encodingMenus->refused(absolute);
        }
    }
    if (opened.status == OpenedText::Status::failed)
        show_message(
            this,
            {Message::Kind::warning, windowTitle(), opened.error, {MainWindowMessages::tr("OK")}});
}

// A drag that brings files is the window's wherever it lands: the text box
// would take a file's address for text to insert. Other drags, text or a web
// address, keep their usual way into the box.
bool Form1::fileDrop(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QList<QUrl> urls = drop->mimeData()->urls();
    if (std::none_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        return false;
    // Copy, never move: a move would have the sender delete the file once it
    // is dropped.
    if (!(drop->possibleActions() & Qt::CopyAction)) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop && urls.size() != 1) {
        // One box holds one file. Several are taken rather than refused, so
        // that the user hears why none opened, once the drop is over.
        QMetaObject::invokeMethod(
            this,
            [this] {
                show_message(this, {Message::Kind::warning,
                                    windowTitle(),
                                    MainWindowMessages::tr(
                                        "Tovrel opens one file at a time: drop a single file."),
                                    {MainWindowMessages::tr("OK")}});
            },
            Qt::QueuedConnection);
        return true;
    }
    if (type == QEvent::Drop) {
        // Once the drop is over, so the program it came from is not kept
        // waiting through the progress dialog or a message.
        QMetaObject::invokeMethod(
            this, [this, path = urls.front().toLocalFile()] { openFile(path); },
            Qt::QueuedConnection);
    }
    return true;
}

bool Form1::event(QEvent* event) {
    return fileDrop(event) || QMainWindow::event(event);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->Text1->viewport() && fileDrop(event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void Form1::Export_Click() {
    form3Slot.show();
}

void Form1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    applyResizeRule();
}

// The first resize comes before the window manager has put its frame around
// the window, when the outer size is still the inner one. The frame shows up
// as a move of the window inside it, so the rule runs again then.
void Form1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    applyResizeRule();
}

// The rule counts the outer size in pixels of the design, 15 twips each. The
// window's own pixels are device-independent, which a scale factor keeps at
// the design's size; the window manager draws its frame and title bar in the
// screen's pixels whatever the program's scale, as they were at the design's,
// so those are counted as the screen has them. Counted in device-independent
// pixels, the frame would shrink with the scale and leave a band under the box.
void Form1::applyResizeRule() {
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const qreal ratio = devicePixelRatioF();
    const auto frame = [ratio](int pixels) { return qRound(pixels * ratio); };
    const int width = inner.width() + frame(outer.width() - inner.width());
    const int height = inner.height() + frame(outer.height() - inner.height());
    const QRect box = ui->Text1->geometry();
    const TextBoxSize size =
        resize_text_box(width * twips_per_pixel, height * twips_per_pixel,
                        {box.width() * twips_per_pixel, box.height() * twips_per_pixel});
    ui->Text1->resize(size.width / twips_per_pixel, size.height / twips_per_pixel);
}

void Form1::closeEvent(QCloseEvent* event) {
    // Secondary windows may still be open (or merely hidden); closing the main
    // window ends the program all the same.
    event->accept();
    QCoreApplication::exit(0);
}
