// Test support: stand-in views and a stand-in document for the shell.
#pragma once

#include <QLabel>
#include <QMdiSubWindow>
#include <memory>
#include <vector>

#include "app/shared/ImageViewSettings.h"
#include "app/shell/ShellDocument.h"
#include "protocol/Collection.h"

namespace qm::test {

// Two recording doubles for shell code. The view is a real QLabel that notes the frame moves, log
// fits and updates asked of it, while the document hands back whatever its public fields hold and
// notes the commands it receives. A test fills those fields, lets the shell call the interfaces,
// then reads the lists and counters. The document holds plain pointers to its collection and views
// and deletes neither, so the test must keep them alive.
class StandInView : public QLabel, public IShellView {
public:
    StandInView(ViewKind kind, int index) : m_kind(kind), m_index(index)
    {
        setText(QStringLiteral("view %1.%2").arg(static_cast<int>(kind)).arg(index));
        setAutoFillBackground(true);
        setStyleSheet(QStringLiteral("background: #e0e8f0; border: 1px solid #607080"));
    }
    ViewKind Kind() const override { return m_kind; }
    int Index() const override { return m_index; }
    void MoveFrameTo(const UiRect& r) override
    {
        moves.push_back(r);
        // The move is recorded even without a frame. The geometry changes only when the parent is
        // an MDI subwindow, because the cast gives null for another parent or none.
        if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget())) {
            frame->setGeometry(r.left, r.top, r.Width(), r.Height());
        }
    }
    void FitLogToView() override { ++fits; }
    void UpdateView() override { ++updates; }

    std::vector<UiRect> moves;
    int fits = 0;
    int updates = 0;

private:
    ViewKind m_kind;
    int m_index;
};

class StandInDocument : public IShellDocument {
public:
    Collection* GetCollection() const override { return collection; }
    std::vector<IShellView*> GetViews() const override { return views; }
    CImageViewSettings* GetImageViewSettings() override { return &settings; }
    std::optional<int> GetMotionSubtype() const override { return motionSubtype; }
    std::optional<int> GetHardwareFamily() const override { return hardwareFamily; }
    bool OnCommand(int id) override
    {
        commands.push_back(id);
        return true;
    }
    std::optional<bool> OnUpdateCommand(int id) override
    {
        // One chosen id is reported as disabled; for the rest an empty optional leaves the state
        // undecided. With the default 0, only id 0 is refused.
        if (id == disabledCommand) {
            return false;
        }
        return std::nullopt;
    }
    void OnKillFocusZoomCombo() override { ++zoomTyped; }
    bool RunUnderWay() const override { return runUnderWay; }

    bool runUnderWay = false;
    Collection* collection = nullptr;
    std::vector<IShellView*> views;
    CImageViewSettings settings;
    std::optional<int> motionSubtype;
    std::optional<int> hardwareFamily;
    std::vector<int> commands;
    int disabledCommand = 0;
    int zoomTyped = 0;
};

}  // namespace qm::test
