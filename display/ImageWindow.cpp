/*
 * Holds a private copy of one still image for a window. ShowImage replaces that copy under the
 * mutex and then posts a repaint; CopyForPaint passes a further copy on together with the
 * overlays. Open records the aspect choice and the image's shape, which FitToPicture and
 * SizingAspect go by afterwards. Read and Write carry the settings through one tab-separated line.
 */
#include "display/ImageWindow.h"

#include "imaging/Image.h"
#include "display/DisplayGeometry.h"
#include "model/Tokens.h"

namespace qm {

ImageWindow::ImageWindow()
{
    displayType = 1;
    title = "Last_Captured";
    width = 640;
    height = 480;
    x = 100;
    y = 100;
    fixedAspectRatio = true;
}

ImageWindow::~ImageWindow()
{
    // Must happen here: once the base destructor runs, m_image and this class's overrides are
    // already gone.
    DetachWidget();
}

int ImageWindow::KindFromWord(const std::string& word)
{
    if (word == "LastCapture") {
        return kLastCapture;
    }
    if (word == "LastSave") {
        return kLastSave;
    }
    return -1;
}

std::string ImageWindow::KindWord(int k)
{
    switch (k) {
        case kLastCapture:
            return "LastCapture";
        case kLastSave:
            return "LastSave";
        default:
            return "InvalidType";
    }
}

void ImageWindow::Read(std::istream& in, int newId, std::string& token)
{
    id = newId;
    // Missing words (a short or hand-edited line) keep their defaults.
    EntryLine entry(in, token);
    std::string word;
    if (entry.Value(cameraId) && entry.Word(word)) {
        // An unknown word becomes -1, which Write puts out as "InvalidType".
        kind = KindFromWord(word);
        if (entry.Word(word)) {
            title = word;
            entry.Values(width, height, x, y);
        }
    }
    entry.Next();
    // Without the word the flag is cleared, although the constructor sets it; the token is passed
    // over only when it was this word.
    fixedAspectRatio = token == "FixedAspectRatio";
    if (fixedAspectRatio) {
        entry.Next();
    }
}

std::ostream& ImageWindow::Write(std::ostream& out)
{
    out << FormatInt(id) << "\tImage\t" << FormatUnsigned(cameraId) << '\t' << KindWord(kind)
        << '\t' << title << '\t' << FormatInt(width) << '\t' << FormatInt(height) << '\t'
        << FormatInt(x) << '\t' << FormatInt(y);
    if (fixedAspectRatio) {
        out << "\tFixedAspectRatio";
    }
    out << '\n';
    return out;
}

int ImageWindow::Open()
{
    {
        std::lock_guard lock(Mutex());
        // Later changes of fixedAspectRatio do not reach SizingAspect until the next Open.
        m_sizingAspect = fixedAspectRatio;
        // 640 x 480 gives 1.333; 0 tells FitToPicture to leave the width alone.
        m_openAspect = fixedAspectRatio && m_image && m_image->GetHeight() > 0
                           ? static_cast<double>(m_image->GetWidth()) / m_image->GetHeight()
                           : 0.0;
        AskPlace(x, y, width, height);
    }
    CreateWidgetLater(false);
    return 1;
}

void ImageWindow::FitToPicture(int32_t& w, int32_t& h, FrameAllowance frame)
{
    if (m_openAspect != 0.0) {
        w = WidthForAspect(m_openAspect, h, frame);
    }
}

void ImageWindow::ShowImage(const Image* image)
{
    if (image == nullptr) {
        return;
    }
    {
        std::lock_guard lock(Mutex());
        if (!CopyImageInto(*image, m_image)) {
            // After a failed copy no image is kept, so CopyForPaint returns false.
            m_image.reset();
        }
    }
    PostRepaint(Link());
}

void ImageWindow::ToggleOverlay()
{
    EditOverlays([](OverlaySettings& o) { o.trackingOverlay = !o.trackingOverlay; });
}

bool ImageWindow::CopyForPaint(std::unique_ptr<Image>& image, OverlaySettings& overlays)
{
    // Takes no lock itself, so the caller must hold Mutex(), as for SizingAspect.
    if (!m_image) {
        return false;
    }
    overlays = m_overlays;
    return CopyImageInto(*m_image, image);
}

double ImageWindow::SizingAspect()
{
    if (!m_sizingAspect || !m_image || m_image->GetHeight() == 0) {
        return 0.0;
    }
    return static_cast<double>(m_image->GetWidth()) / m_image->GetHeight();
}

}  // namespace qm
