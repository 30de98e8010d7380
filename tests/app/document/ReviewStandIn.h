// Test support: a review session that opens what it is told to and notes the views' calls.
#pragma once

#include <QPainter>
#include <QPen>
#include <QRect>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/views/ImageView.h"
#include "app/shared/ImageViewSettings.h"
#include "app/document/ReviewSession.h"
#include "imaging/Image.h"

namespace qm::test {

// The review session's stand-in: whether a recorded test opens, the images, a highlight flag,
// one mesh node, one tracked point, and every call the view makes, as text.
class ReviewStandIn : public IReviewSession {
public:
    // The path is ignored: a test sets opens beforehand to choose between a recorded test that
    // opens and one that does not.
    bool OpenRecordedTest(const std::string&) override { return opens; }
    Image* ReviewImage() const override { return main.get(); }
    Image* AuxReviewImage() const override { return aux.get(); }
    int ImageCount() const override { return 1; }
    int CurrentImage() const override { return 0; }
    void SelectImage(int) override {}
    void RefreshImageViews() override
    {
        // Noted before the views update, so anything a view records from inside UpdateView stands
        // after "Refresh" in calls.
        calls.emplace_back("Refresh");
        // The views are raw pointers the test puts in, so each must still exist when a refresh
        // runs.
        for (CImageView* view : views) {
            view->UpdateView();
        }
    }
    void ReloadCurrentLayer() override {}
    void DeleteCurrentLayerFile() override {}
    void LoadMeshForCurrentImage() override {}
    int FindImageIndexByName(const std::string&) const override { return -1; }
    double GetForceAt(const std::string&) const override { return 0.0; }
    double GetTipDisplacementAt(const std::string&) const override { return 0.0; }
    std::string MakeImageFileName(const std::string&) const override { return {}; }
    std::string CurrentImageFileName() const override { return currentName; }
    void UpdateGraphRange(int, int) override {}
    void SetGraphCurrentIndex(int) override {}
    int DrawGraph(QPainter&) const override
    {
        calls.emplace_back("DrawGraph");
        return 0;
    }
    void DrawLayer(QPainter&, double sx, double sy, COLORREF, int, COLORREF, int) const override
    {
        // Only the two scale factors go into the text, so a check on this call says nothing about
        // the other arguments.
        calls.push_back(Format("DrawLayer %.2f %.2f", sx, sy));
    }
    void AddLayerPoint(double sx, double sy, double x, double y) override
    {
        // Scales keep two decimals and positions none: factors of 1.5 at (10, 20) give
        // "AddLayerPoint 1.50 1.50 10 20".
        calls.push_back(Format("AddLayerPoint %.2f %.2f %.0f %.0f", sx, sy, x, y));
    }
    void InsertLayerPoint(double sx, double sy, double x, double y) override
    {
        calls.push_back(Format("InsertLayerPoint %.2f %.2f %.0f %.0f", sx, sy, x, y));
    }
    bool RemoveHighlightedLayerPoint() override
    {
        // Without a highlighted point the call is refused and leaves no trace. A removal clears
        // the flag, so a second one in a row is refused too.
        if (!highlighted) {
            return false;
        }
        highlighted = false;
        calls.emplace_back("RemoveHighlightedLayerPoint");
        return true;
    }
    bool MoveHighlightedLayerPoint(double sx, double sy, double dx, double dy) override
    {
        // Same refusal as for removal, but the flag stays set here, so one highlighted point can
        // be moved several times.
        if (!highlighted) {
            return false;
        }
        calls.push_back(Format("MoveHighlightedLayerPoint %.2f %.2f %.0f %.0f", sx, sy, dx, dy));
        return true;
    }
    std::string LayerPointTipText() const override { return highlighted ? "Point -1  (3,4)" : ""; }
    bool HighlightLayerPointAt(double sx, double sy, double x, double y) override
    {
        calls.push_back(Format("HighlightLayerPointAt %.2f %.2f %.0f %.0f", sx, sy, x, y));
        // The answer is always false and highlighted is left alone; a test that needs a
        // highlighted point sets the flag itself.
        return false;
    }
    void InvalidateLayerPointMarks(QWidget&, QPoint, double, double) const override {}
    std::optional<MeshNodeHit> FindNearestMeshNode(int x, int y) const override
    {
        calls.push_back(Format("FindNearestMeshNode %d %d", x, y));
        // The same node comes back whatever the position; an empty optional plays a miss.
        return node;
    }
    std::string MeshPolygonText(int x, int y) const override
    {
        // Returned to the view but not added to calls.
        return Format("Polygon at %d %d", x, y);
    }
    void ToggleMeshAt(int x, int y) override
    {
        calls.push_back(Format("ToggleMeshAt %d %d", x, y));
    }
    void ToggleMeshNodesInRect(int l, int t, int r, int b) override
    {
        calls.push_back(Format("ToggleMeshNodesInRect %d %d %d %d", l, t, r, b));
    }
    void MoveSelectedMeshNodes(int dx, int dy) override
    {
        calls.push_back(Format("MoveSelectedMeshNodes %d %d", dx, dy));
    }
    void DeleteSelectedMeshNodes() override { calls.emplace_back("DeleteSelectedMeshNodes"); }
    void DrawMeshSelection(QPainter& painter, int l, int t, int r, int b) const override
    {
        // Without settings from the test nothing is drawn, since the zoom is read from them.
        if (settings != nullptr && settings->m_showSelection) {
            painter.setPen(QPen(Qt::red, 1));
            painter.setBrush(Qt::NoBrush);
            const double zx = settings->m_zoomX;
            const double zy = settings->m_zoomY;
            // Image coordinates are scaled by the zoom and cut to whole pixels: 10 at zoom 1.25 is
            // 12.5 and becomes 12.
            painter.drawRect(QRect(QPoint(static_cast<int>(l * zx), static_cast<int>(t * zy)),
                                   QPoint(static_cast<int>(r * zx), static_cast<int>(b * zy))));
        }
    }
    std::optional<std::pair<double, double>> FindTrackedPoint(int) const override
    {
        return tracked;
    }

    bool Called(const std::string& call) const
    {
        // Compares the whole text, so the arguments must be spelled with the decimals Format gives
        // them.
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    static std::string Format(const char* format, auto... args)
    {
        // A longer text would be cut to 255 characters. The arguments must match the format's
        // types exactly, as snprintf does not convert them.
        char text[256];
        std::snprintf(text, sizeof text, format, args...);
        return text;
    }

    bool opens = false;  // what OpenRecordedTest answers
    std::unique_ptr<Image> main;
    std::unique_ptr<Image> aux;
    std::string currentName;
    bool highlighted = false;
    std::optional<MeshNodeHit> node;
    std::optional<std::pair<double, double>> tracked;
    const CImageViewSettings* settings = nullptr;
    std::vector<CImageView*> views;
    // Mutable because the const drawing and search methods record their calls as well.
    mutable std::vector<std::string> calls;
};

}  // namespace qm::test
