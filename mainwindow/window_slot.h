#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

// One secondary window, addressed by its name: it is created in its design
// state the first time it is shown or read from, shown without being modal,
// brought to the front when shown again, and destroyed when the user closes it
// through its frame, so that the next use starts afresh. Its own buttons hide
// it instead, which keeps the state of its controls.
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
        w.show();
        w.raise();
        w.activateWindow();
    }

    bool exists() const { return !window_.isNull(); }
    bool isShown() const { return window_ && window_->isVisible(); }

private:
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
