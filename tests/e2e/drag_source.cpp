// Drags files to another program the way a file manager does, for the
// end-to-end tests, which have no file manager on their X server.
//
//   drag_source FILE...
//
// Shows a window titled "drag source". A mouse press in it starts dragging
// the files (their addresses, and their paths as text), offering copy and
// move. It prints "accepted ACTION" each time the window under the pointer
// changes what it would do with them, and "dropped ACTION" (or "dropped
// none") when the drag ends. It stays until it is ended: the program that
// takes the drop reads the files' addresses from it after the drop.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

const char* action_name(Qt::DropAction action) {
    switch (action) {
    case Qt::CopyAction:
        return "copy";
    case Qt::MoveAction:
        return "move";
    case Qt::LinkAction:
        return "link";
    default:
        return "none";
    }
}

void say(const char* what, Qt::DropAction action) {
    std::printf("%s %s\n", what, action_name(action));
    std::fflush(stdout);
}

class DragSource final : public QWidget {
public:
    explicit DragSource(QStringList paths) : paths(std::move(paths)) {
        setWindowTitle("drag source");
        resize(200, 100);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        mime->setUrls(urls);
        mime->setText(paths.join('\n'));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        connect(drag, &QDrag::actionChanged, [](Qt::DropAction a) { say("accepted", a); });
        say("dropped", drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction));
    }

private:
    QStringList paths;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QStringList paths = QCoreApplication::arguments().mid(1);
    if (paths.isEmpty()) {
        std::fputs("usage: drag_source FILE...\n", stderr);
        return 2;
    }
    DragSource source(paths);
    source.show();
    return app.exec();
}
