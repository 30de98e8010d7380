/*
 * Keeps a table of view templates and builds framed views from it. The owners of the views first
 * put their makers in through RegisterViewMaker; MakeViewFrame then looks a template up, runs its
 * maker and wraps the result in a CChildFrame inside the MDI area.
 */
#include "app/shell/ChildFrame.h"

#include <QMdiArea>
#include <array>

#include "resources/Resource.h"

namespace qm {

CChildFrame::CChildFrame(IShellDocument* document, QWidget* view, IShellView* shellView,
                         int templateIndex)
    : m_document(document), m_shellView(shellView), m_templateIndex(templateIndex)
{
    // The views remove caption and borders: a bare rectangle in the tiled layout.
    setWindowFlags(Qt::FramelessWindowHint);
    // Closing the frame deletes it, and the view with it, since setWidget makes the view its
    // child.
    setAttribute(Qt::WA_DeleteOnClose);
    setWidget(view);
}

void CChildFrame::MoveTo(const QRect& rect)
{
    setGeometry(rect);
}

namespace {

// A function-local static is built on first use, so makers can be registered even during static
// initialisation.
std::array<DocTemplate, kDocTemplateCount>& Templates()
{
    static std::array<DocTemplate, kDocTemplateCount> templates = {{
        {"CCrimblerQuibView", res::IDR_LIVETEMPLATE, {}},
        {"CMessageView", res::IDR_LIVETEMPLATE, {}},
        {"CChartView", res::IDR_LIVETEMPLATE, {}},
        {"CInputView", res::IDR_LIVETEMPLATE, {}},
        {"CTreeImageView", res::IDR_REVIEWMENU, {}},
        {"CImageView", res::IDR_REVIEWMENU, {}},
    }};
    return templates;
}

}  // namespace

DocTemplate* GetDocTemplate(int index)
{
    if (index < 1 || index > kDocTemplateCount) {
        return nullptr;
    }
    return &Templates()[static_cast<std::size_t>(index - 1)];
}

void RegisterViewMaker(int index,
                       std::function<std::pair<QWidget*, IShellView*>(IShellDocument*)> maker)
{
    // An index outside the table is ignored; a second registration replaces the first.
    if (DocTemplate* t = GetDocTemplate(index)) {
        t->makeView = std::move(maker);
    }
}

CChildFrame* MakeViewFrame(QMdiArea* area, int templateIndex, IShellDocument* document)
{
    const DocTemplate* t = GetDocTemplate(templateIndex);
    if (t == nullptr || !t->makeView) {
        return nullptr;
    }
    const auto [view, shellView] = t->makeView(document);
    if (view == nullptr || shellView == nullptr) {
        // A widget without its interface has no frame to own it, so it is deleted here; delete on
        // null does nothing.
        delete view;
        return nullptr;
    }
    auto* frame = new CChildFrame(document, view, shellView, templateIndex);
    area->addSubWindow(frame);
    return frame;
}

}  // namespace qm
