#pragma once

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <utility>

// One secondary window, addressed by its name: it is created in its design
// state the first time it is shown or read from, shown without being modal,
// brought to the front when shown again, and destroyed when the user closes it
// through its frame, so that the next use starts afresh. Its own buttons hide
// it instead, which keeps the state of its controls.
// The secondary window shown last, whichever slot showed it.
inline QPointer<QWidget>& last_secondary_window() {
    static QPointer<QWidget> window;
    return window;
}

template <class Window> class WindowSlot : private QObject {
public:
    using Factory = std::function<Window*()>;

    WindowSlot(QWidget* owner, Factory make) : owner_(owner), make_(std::move(make)) {}

    Window& get() {
        if (!window_) {
            Window* w = make_();
            // A child window of the main window keeps out of the task bar and
            // dies with it; the hints leave a fixed frame with only a close
            // control.
            w->setParent(owner_, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
            w->setFixedSize(w->size());
            w->installEventFilter(this);
            window_ = w;
        }
        return *window_;
    }

    void show() {
        Window& w = get();
        if (!w.isVisible())
            keep_clear_of_the_window_below(w);
        w.show();
        w.raise();
        w.activateWindow();
        last_secondary_window() = &w;
    }

    bool exists() const { return !window_.isNull(); }
    bool isShown() const { return window_ && window_->isVisible(); }

private:
    // A window shown over another secondary window goes beside it, below
    // first, so that the one under it stays readable: the confirmation must
    // not hide the name it asks about.
    static void keep_clear_of_the_window_below(QWidget& w) {
        QWidget* below = last_secondary_window();
        if (!below || below == &w || !below->isVisible())
            return;
        const QScreen* screen = below->screen();
        const QRect room = screen ? screen->availableGeometry() : QRect();
        const QRect under = below->frameGeometry();
        // The frame is known only once shown; until then, the one below's
        // frame is the best guess.
        const QSize frame = w.isVisible() || w.testAttribute(Qt::WA_WState_Created)
                                ? w.frameGeometry().size()
                                : w.size() + (under.size() - below->size());
        constexpr int gap = 8;
        const QPoint places[] = {
            {under.left(), under.bottom() + 1 + gap},
            {under.right() + 1 + gap, under.top()},
            {under.left(), under.top() - gap - frame.height()},
            {under.left() - gap - frame.width(), under.top()},
        };
        QPoint chosen = places[0];
        for (const QPoint& place : places)
            if (room.isEmpty() || room.contains(QRect(place, frame))) {
                chosen = place;
                break;
            }
        w.move(chosen);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the frame's close control closes these windows; their buttons
        // hide them. Forgetting the window at once means a show that follows
        // before the deferred delete already gets a fresh one.
        if (event->type() == QEvent::Close && watched == window_) {
            window_->deleteLater();
            window_ = nullptr;
        }
        return false;
    }

    QWidget* owner_;
    Factory make_;
    QPointer<Window> window_;
};
