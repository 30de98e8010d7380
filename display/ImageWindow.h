// A window that shows one still image: the last frame a camera captured for the test, or the
// last image saved. The collection finds it by camera id and kind and hands it images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display/Display.h"

namespace qm {

class ImageWindow final : public Display {
public:
    static constexpr int kLastSave = 0;
    static constexpr int kLastCapture = 1;

    ImageWindow();
    ~ImageWindow() override;

    // Camera id, kind word, title, width, height, x, y, then "FixedAspectRatio" when the flag
    // is set (the flag is set exactly when the word is there).
    void Read(std::istream& in, int id, std::string& token) override;
    std::ostream& Write(std::ostream& out) override;
    // Makes the window (on the GUI thread); a shown image sets the start-up width when the
    // aspect is fixed. 1.
    int Open() override;
    void Close() override {}
    // Copies the image, so the caller may change or free its own; then a repaint.
    void ShowImage(const Image* image) override;
    void ToggleOverlay() override;

    static int KindFromWord(const std::string& word);  // -1 for any other word
    static std::string KindWord(int kind);             // "InvalidType" for any other kind

    int32_t kind = kLastCapture;
    uint32_t cameraId = 0;

protected:
    bool CopyForPaint(std::unique_ptr<Image>& image, OverlaySettings& overlays) override;
    double SizingAspect() override;
    // A fixed aspect with an image shown at opening: the width follows the height.
    void FitToPicture(int32_t& width, int32_t& height, FrameAllowance frame) override;

private:
    std::unique_ptr<Image> m_image;  // guarded by Mutex(); the copy shown
    bool m_sizingAspect = false;     // guarded by Mutex(); fixed aspect when opened
    double m_openAspect = 0.0;       // guarded by Mutex(); the image's shape at opening, or 0
};

}  // namespace qm
