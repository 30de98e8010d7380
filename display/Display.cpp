/*
 * Connects displays used from several threads with widgets that live on the GUI thread. Requests
 * are stored in the shared link and flagged for the widget to pick up, while creating a widget, or
 * deleting it from another thread, is queued through Qt. Teardown clears the link's pointers under
 * its mutex, and code that runs later checks them before touching the display. The place asked for
 * is kept apart from the fitted one, so it can be fitted again when the real frame is known. The
 * console entry only writes a title to the terminal.
 */
#include "display/Display.h"

#include <unistd.h>
#include <QApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>
#include <cstdio>
#include <utility>

#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "display/DisplayGeometry.h"
#include "display/DisplayWidget.h"
#include "display/OwnedWindow.h"
#include "model/Tokens.h"

namespace qm {

// The cast gives null both without an application and with a QCoreApplication that has no widget
// support.
bool HaveWidgetApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// One flag without data: several requests before the widget looks merge into one repaint, and no
// mutex is needed.
void PostRepaint(const std::shared_ptr<DisplayLink>& link)
{
    link->repaintPending = true;
}

void PostTitle(const std::shared_ptr<DisplayLink>& link, const std::string& title)
{
    {
        std::lock_guard lock(link->mutex);
        link->pendingTitle = title;
    }
    // Raised after the title is stored, so a reader that sees the flag finds the text. A newer
    // title replaces one still waiting.
    link->requestsPending = true;
}

void PostPlacement(const std::shared_ptr<DisplayLink>& link)
{
    {
        std::lock_guard lock(link->mutex);
        link->placementPending = true;
    }
    link->requestsPending = true;
}

void PostComeBack(const std::shared_ptr<DisplayLink>& link)
{
    {
        std::lock_guard lock(link->mutex);
        link->comeBackPending = true;
    }
    link->requestsPending = true;
}

// Texts go out in the order they were gathered; without a callback they are dropped.
void PendingReports::Deliver() const
{
    if (callback == nullptr) {
        return;
    }
    for (const auto& [code, text] : texts) {
        callback(text, code, userData);
    }
}

Display::Display() : m_link(std::make_shared<DisplayLink>())
{
    m_link->display = this;
}

// For a kind that has already detached in its own destructor, this second call finds no widget and
// does nothing more.
Display::~Display()
{
    DetachWidget();
}

OverlaySettings Display::GetOverlays() const
{
    std::lock_guard lock(Mutex());
    return m_overlays;
}

void Display::EditOverlays(const std::function<void(OverlaySettings&)>& f)
{
    {
        std::lock_guard lock(Mutex());
        f(m_overlays);
    }
    PostRepaint(m_link);
}

QWidget* Display::GetWidget() const
{
    std::lock_guard lock(Mutex());
    return m_link->widget;
}

// Keeps the rectangle as asked, before any fitting. Left 100 and outer width 640 store a right
// edge of 740; the sums are made in 64 bits because a 32-bit overflow would be undefined.
void Display::AskPlace(int32_t left, int32_t top, int32_t outerWidth, int32_t outerHeight)
{
    m_askedPlace = {left, top, static_cast<int32_t>(int64_t{left} + outerWidth),
                    static_cast<int32_t>(int64_t{top} + outerHeight)};
    // Must be set before PlaceFrame, which calls back here while it is false; the two would
    // otherwise call each other without end.
    m_placeAsked = true;
    PlaceFrame(m_frame);
}

// Fits from the asked rectangle each time, not from the last result, so a changed frame does not
// add one correction to another. Only the size is fitted; the top left corner stays as asked.
OuterRect Display::PlaceFrame(FrameAllowance frame)
{
    m_frame = frame;
    if (!m_placeAsked) {
        AskPlace(x, y, width, height);
    }
    int32_t w = static_cast<int32_t>(int64_t{m_askedPlace.right} - m_askedPlace.left);
    int32_t h = static_cast<int32_t>(int64_t{m_askedPlace.bottom} - m_askedPlace.top);
    FitToPicture(w, h, frame);
    x = m_askedPlace.left;
    y = m_askedPlace.top;
    width = w;
    height = h;
    return {x, y, static_cast<int32_t>(int64_t{x} + w), static_cast<int32_t>(int64_t{y} + h)};
}

// Clears both pointers in one locked step, so the widget can no longer reach the display and a
// repeated call has nothing left to delete. From another thread, hiding and deletion are queued to
// the widget's own thread.
void Display::DetachWidget()
{
    QWidget* widget = nullptr;
    {
        std::lock_guard lock(Mutex());
        m_link->display = nullptr;
        widget = std::exchange(m_link->widget, nullptr);
        m_hasWindow = false;
        if (widget != nullptr && widget->thread() != QThread::currentThread()) {
            // Posted while the mutex keeps the widget alive (its destructor takes it).
            QMetaObject::invokeMethod(
                widget,
                [widget] {
                    widget->hide();
                    widget->deleteLater();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    if (widget != nullptr) {
        // Off the screen at once: the deletion waits for the loop that runs now, and a dialog
        // opened meanwhile (Collect New's, Open's) keeps its own loop until it is closed.
        widget->hide();
        // Deferred so that a call made from one of the widget's own event handlers does not
        // destroy it while that handler still runs.
        widget->deleteLater();
    }
}

void Display::CreateWidgetLater(bool child)
{
    if (!HaveWidgetApplication()) {
        return;
    }
    struct Creation {
        QString title;
        QWidget* parent;
        std::function<void()> shown;
        bool closable;
    };
    // Copied now, because the queued code runs later and the display may be gone by then. A title
    // changed afterwards needs PostTitle. The parent is a plain pointer and must still exist when
    // the widget is made.
    Creation g;
    {
        std::lock_guard lock(Mutex());
        if (!m_placeAsked) {
            AskPlace(x, y, width, height);
        }
        g = {QString::fromStdString(title), parentWindow, onWindowShown, closable};
    }
    // A weak reference, so a queued creation does not keep the link of a destroyed display alive.
    std::weak_ptr<DisplayLink> weak = m_link;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, g, child] {
            const std::shared_ptr<DisplayLink> link = weak.lock();
            if (!link) {
                return;
            }
            {
                std::lock_guard lock(link->mutex);
                // Stops when the display has gone or when an earlier queued creation has already
                // made the widget.
                if (link->display == nullptr || link->widget != nullptr) {
                    return;
                }
            }
            // A top-level window with an owner is of the dialog type: it is kept above the
            // program's windows (KeepAboveTheProgram) and minimizes alone. It keeps an ordinary
            // frame and moves freely.
            Qt::WindowFlags kind = Qt::Widget;
            if (!child) {
                // CustomizeWindowHint turns off the default decorations, so the close box appears
                // only when it is added below.
                kind = (g.parent != nullptr ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                       Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint;
                if (g.closable) {
                    kind |= Qt::WindowCloseButtonHint;
                }
            }
            auto* widget = new CDisplayWidget(link, g.parent, kind);
            if (g.parent != nullptr && !child) {
                // The owner's shortcuts reach its commands while this window has the focus.
                widget->addActions(g.parent->actions());
                KeepAboveTheProgram(widget);
            }
            widget->setWindowTitle(g.title);
            bool alive = false;
            {
                // Checked again because the mutex was free while the widget was built, and the
                // display may have been destroyed meanwhile.
                std::lock_guard lock(link->mutex);
                alive = link->display != nullptr;
                if (alive) {
                    link->widget = widget;
                    link->display->m_hasWindow = true;
                }
            }
            if (!alive) {
                delete widget;  // its destructor takes the mutex: not while it is held
                return;
            }
            // Placed before it is shown, so the window does not first appear somewhere else.
            widget->Place();
            widget->show();
            if (g.shown) {
                g.shown();
            }
        },
        Qt::QueuedConnection);
}

// Tries the existing buffer first and clones when there is none or the copy fails. True means that
// target holds an image.
bool CopyImageInto(const Image& source, std::unique_ptr<Image>& target)
{
    if (target && target->CopyFrom(source)) {
        return true;
    }
    return CImageLoader::CloneImage(target, &source) == 0 && target != nullptr;
}

Console::Console()
{
    displayType = 0;
    title = "Console";
}

Console::~Console()
{
    DetachWidget();
}

// Takes width and height before x and y, the order in which Write puts them out.
void Console::Read(std::istream& in, int newId, std::string& token)
{
    id = newId;
    // Missing words (a short or hand-edited line) keep their defaults.
    EntryLine entry(in, token);
    entry.Values(width, height, x, y);
    entry.Next();
}

std::ostream& Console::Write(std::ostream& out)
{
    out << FormatInt(id) << "\tConsole\t" << FormatInt(width) << '\t' << FormatInt(height) << '\t'
        << FormatInt(x) << '\t' << FormatInt(y) << '\n';
    return out;
}

std::string Console::TitleSequence(const std::string& text)
{
    std::string sequence = "\033]2;";
    for (const char c : text) {
        // Without the unsigned cast, UTF-8 bytes would be negative where char is signed and be
        // dropped as control characters. A tab between A and B is removed, giving AB.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            sequence += c;
        }
    }
    sequence += '\007';
    return sequence;
}

int Console::Open()
{
    // Output redirected to a file or pipe gets no escape bytes. The result is 1 either way.
    if (::isatty(STDOUT_FILENO) == 1) {
        const std::string sequence = TitleSequence(title);
        std::fwrite(sequence.data(), 1, sequence.size(), stdout);
        // The sequence has no newline, so a line-buffered stdout would hold it back without the
        // flush.
        std::fflush(stdout);
    }
    return 1;
}

}  // namespace qm
