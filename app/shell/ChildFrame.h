// The frame of every view of a document: a frameless MDI child holding one view. The frame is
// placed by setGeometry, never raised or activated by the placement.
#pragma once

#include <QMdiArea>
#include <QMdiSubWindow>
#include <functional>

namespace qm {

class IShellDocument;
class IShellView;

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    // The view widget must implement IShellView (the frame takes ownership of it).
    CChildFrame(IShellDocument* document, QWidget* view, IShellView* shellView,
                int templateIndex);

    IShellDocument* Document() const { return m_document; }
    IShellView* View() const { return m_shellView; }
    int TemplateIndex() const { return m_templateIndex; }
    // Moves the frame without activating or raising it.
    void MoveTo(const QRect& rect);

private:
    IShellDocument* m_document;  // not owned; outlives its frames
    IShellView* m_shellView;     // the view widget's interface
    int m_templateIndex;
};

// The six document templates, 1-based in this order: the anchor view, the control panel, the
// chart view, the test-sequence form, the review tree, the image view. Each makes its view for
// a document; the layers that own the views register them (the review tree from the review
// layer).
struct DocTemplate {
    const char* viewClass;
    int resourceId;
    // The view and its interface; {nullptr, nullptr} when it cannot be made.
    std::function<std::pair<QWidget*, IShellView*>(IShellDocument*)> makeView;
};

constexpr int kDocTemplateCount = 6;

// index 1..6; null outside.
DocTemplate* GetDocTemplate(int index);
void RegisterViewMaker(int index,
                       std::function<std::pair<QWidget*, IShellView*>(IShellDocument*)> maker);

// A new child frame with a new view of the template for the document, added to the area (not
// shown); null when the index is outside 1..6 or the template has no view maker yet.
CChildFrame* MakeViewFrame(QMdiArea* area, int templateIndex, IShellDocument* document);

}  // namespace qm
