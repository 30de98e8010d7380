/*
 * Takes an image index or a time and finds what the review shows for it: the picture files, the
 * layer and mesh files beside them, the recorded row and the tracked point. SelectImage is the
 * main path: it sets m_currentImage, then the private readers work out file paths from that
 * image's record and load into the shared members, and the views are refreshed last. The table
 * lookups go from image to number to row, while the range functions go from times to image indices
 * and then to the graph. State lives in the members passed to the constructor, so callers see the
 * results there and not in return values.
 */
#include "review/session/ReviewServices.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "app/shell/CrimblerQuibApp.h"
#include "platform/DirUtil.h"
#include "platform/Numbers.h"
#include "protocol/Collection.h"

namespace qm {
namespace {

constexpr int kMainImageView = 0;
constexpr int kAuxImageView = 2;

// The file name up to (not including) its last dot; the whole name when it has none.
std::string BaseName(const std::string& fileName)
{
    // A name without a dot makes rfind give npos, and substr then takes the whole name.
    // "Run.12.jpg" gives "Run.12", so the time stays part of the name.
    return fileName.substr(0, fileName.rfind('.'));
}

// The data-table key of a time text (ImageTimeOf). None for a text that holds no whole time
// that fits ("nan.jpg", "1e5.jpg"): no row has such a key, and row 0 is not its row.
std::optional<int> TimeKey(const std::string& timeText)
{
    return ImageTimeOf(timeText);
}

// Reads an image file; a file that cannot be read leaves no picture, not the previous one.
void ReadShownImage(const CImageLoader& loader, std::unique_ptr<Image>& image,
                    const std::string& path)
{
    if (loader.ReadImage(image, path) != 0) {
        image.reset();
    }
}

}  // namespace

CReviewServices::CReviewServices(const ReviewMembers& members, IShellDocument& document)
    : m_members(members), m_document(document)
{
}

bool CReviewServices::IsImage(int index) const
{
    // Callers use this test before they index m_images. It also covers m_currentImage, which can
    // lie outside the list while no image is selected.
    return index >= 0 && static_cast<std::size_t>(index) < m_members.data.m_images.size();
}

IShellView* CReviewServices::FindImageView(int viewIndex) const
{
    // Kind and index must both match, since views of other kinds may use the same index numbers.
    // Null entries in the list are passed over.
    for (IShellView* view : m_document.GetViews()) {
        if (view != nullptr && view->Kind() == ViewKind::Image && view->Index() == viewIndex) {
            return view;
        }
    }
    return nullptr;
}

void CReviewServices::RefreshImageViews()
{
    if (IShellView* view = FindImageView(kMainImageView)) {
        view->UpdateView();
    }
    if (theApp().reviewSplit) {
        if (IShellView* view = FindImageView(kAuxImageView)) {
            view->UpdateView();
        }
    }
}

void CReviewServices::SelectImage(int index)
{
    if (!IsImage(index)) {
        return;
    }
    // Set before the readers run: ReadCurrentLayer and ReadCurrentMesh find their files through
    // CurrentRecord, which looks at m_currentImage. In the other order they would load the
    // previous image's layer and mesh under the new picture.
    m_members.data.m_currentImage = index;
    ReadShownImage(m_members.data.m_imageLoader, m_members.reviewImage,
                   m_members.data.m_images[static_cast<std::size_t>(index)].path);
    ReadCurrentLayer();
    // The mesh follows the selection, so the mesh on display always belongs to the image.
    ReadCurrentMesh();
    // The auxiliary image pairs with the main image by list position alone.
    if (theApp().reviewSplit && static_cast<std::size_t>(index) < m_members.data.m_auxImages.size()) {
        ReadShownImage(m_members.data.m_imageLoader, m_members.auxReviewImage,
                       m_members.data.m_auxImages[static_cast<std::size_t>(index)].path);
    }
    RefreshImageViews();
}

std::string CReviewServices::GetLayerPath(const std::string& testFolder,
                                          const std::string& fileName) const
{
    const Collection* collection = TestCollection();
    if (collection == nullptr) {
        return {};
    }
    // With test folder "T", tracing folder "Trace" and file "Run.12.jpg" this gives
    // "T/Trace/Run.12.lay".
    return testFolder + "/" + collection->tracingFolderName + "/" + BaseName(fileName) + ".lay";
}

std::string CReviewServices::GetMeshPath(const std::string& imagePath, const std::string& fileName,
                                         const std::string& meshSetName) const
{
    const Collection* collection = TestCollection();
    if (collection == nullptr) {
        return {};
    }
    // The folder is what remains when the file name's length is cut from the end of the path, so
    // imagePath has to end in fileName. "D/img/R.5.jpg" has 13 characters and the name 7, which
    // leaves the 6 of "D/img/". With an empty set name and tracking folder "Track" the result is
    // "D/img//Track//R.5.O". A path shorter than the name gives an empty folder instead of an
    // unsigned wrap.
    const std::size_t folderLength =
        imagePath.size() >= fileName.size() ? imagePath.size() - fileName.size() : 0;
    return imagePath.substr(0, folderLength) + "/" + collection->trackingFolderName + "/" +
           meshSetName + "/" + BaseName(fileName) + ".O";
}

const ImageRecord& CReviewServices::CurrentRecord() const
{
    return m_members.data.m_images[static_cast<std::size_t>(m_members.data.m_currentImage)];
}

std::string CReviewServices::CurrentLayerPath() const
{
    const Collection* collection = TestCollection();
    return collection == nullptr ? std::string()
                                 : GetLayerPath(collection->testFolder, CurrentRecord().fileName);
}

void CReviewServices::ReadCurrentLayer()
{
    // The reader keeps the shape values it finds no line for; a layer without them (an
    // untraced image, a deleted file) must not show, save or export the previous trace's.
    m_members.layer.Shapes().fill(0.0);
    const std::string path = CurrentLayerPath();
    if (path.empty()) {
        // With no test open there is no file to read, so the points of the image shown before are
        // dropped here.
        m_members.layer.Clear();
        return;
    }
    m_members.layer.Read(path);
}

void CReviewServices::ReadCurrentMesh()
{
    const ImageRecord& record = CurrentRecord();
    const std::string path = GetMeshPath(record.path, record.fileName, "");
    if (path.empty()) {
        // The counterpart of the layer's Clear: without a path LoadMeshFile is not called, and the
        // lists must not keep the previous image's mesh.
        m_members.mesh.ClearLists();
        return;
    }
    LoadMeshFile(m_members.mesh, path);
}

void CReviewServices::ReloadCurrentLayer()
{
    if (!IsImage(m_members.data.m_currentImage)) {
        return;
    }
    ReadCurrentLayer();
    RefreshImageViews();
}

// Removes the file and nothing else. The points stay in the layer in memory until
// ReloadCurrentLayer reads it again, so a caller that wants the trace gone from the screen calls
// that next.
void CReviewServices::DeleteCurrentLayerFile()
{
    if (!IsImage(m_members.data.m_currentImage)) {
        return;
    }
    const std::string path = CurrentLayerPath();
    if (path.empty()) {
        return;
    }
    std::error_code ignored;  // a missing file is no error
    // The overload with an error code reports through it instead of throwing, so a failed removal
    // also ends quietly.
    std::filesystem::remove(path, ignored);
}

void CReviewServices::GetTracedImageIndices(std::vector<int>& out) const
{
    out.clear();
    const Collection* collection = TestCollection();
    if (collection == nullptr) {
        return;
    }
    std::vector<std::string> paths;
    DirUtilL().ListFiles(paths, collection->testFolder + "/" + collection->tracingFolderName, "lay",
                         false);
    for (const std::string& path : paths) {
        const std::size_t slash = path.rfind('/');
        const std::size_t from = slash == std::string::npos ? 0 : slash + 1;
        const std::size_t dot = path.rfind('.');
        // The last dot counts as the start of an extension just when it lies in the file name. In
        // "run.1/abc" the dot at 3 is before the name's start at 6, so the name runs to the end of
        // the path.
        const std::size_t to = dot == std::string::npos || dot < from ? path.size() : dot;
        // The stem is looked up as part of an image file name, as the two differ in extension. A
        // layer file that matches no image gives -1 and is left out.
        const int index = FindImageIndexByName(path.substr(from, to - from));
        if (index >= 0) {
            out.push_back(index);
        }
    }
}

int CReviewServices::FindImageIndexByName(const std::string& text) const
{
    for (std::size_t i = 0; i < m_members.data.m_images.size(); ++i) {
        if (m_members.data.m_images[i].fileName.find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CReviewServices::LoadMeshForCurrentImage()
{
    if (!IsImage(m_members.data.m_currentImage)) {
        return;
    }
    ReadCurrentMesh();
    RefreshImageViews();
}

// The table is keyed by the image's number, not by its position in the list, hence the step
// through the image record. The pointer leads into m_dataTable, so it must not be kept across a
// reload of the tables.
const DataRecord* CReviewServices::FindDataRecord(int index) const
{
    if (!IsImage(index)) {
        return nullptr;
    }
    const auto row = m_members.data.m_dataTable.find(m_members.data.m_images[static_cast<std::size_t>(index)].number);
    return row != m_members.data.m_dataTable.end() ? &row->second : nullptr;
}

const TrackedPoint* CReviewServices::FindImageData(int index) const
{
    if (!IsImage(index)) {
        return nullptr;
    }
    const auto point =
        m_members.data.m_trackingTable.find(m_members.data.m_images[static_cast<std::size_t>(index)].number);
    return point != m_members.data.m_trackingTable.end() ? &point->second : nullptr;
}

double CReviewServices::GetForceAt(const std::string& timeText) const
{
    const std::optional<int> key = TimeKey(timeText);
    // A text without a key is turned into end(), so the one test below covers both a bad time text
    // and a time with no row.
    const auto row = key ? m_members.data.m_dataTable.find(*key) : m_members.data.m_dataTable.end();
    return row != m_members.data.m_dataTable.end() ? row->second.force : kNoForce;
}

double CReviewServices::GetTipDisplacementAt(const std::string& timeText) const
{
    const std::optional<int> key = TimeKey(timeText);
    const auto row = key ? m_members.data.m_dataTable.find(*key) : m_members.data.m_dataTable.end();
    return row != m_members.data.m_dataTable.end() ? row->second.tipDisplacement : kNoTipDisplacement;
}

bool CReviewServices::FindImageRange(double start, double end, int* first, int* last,
                                     WindowEnd windowEnd) const
{
    int localFirst = -1;
    int localLast = -1;
    // Either output pointer may be null; the local then takes the value, and the loop needs no
    // further tests.
    int& f = first != nullptr ? *first : localFirst;
    int& l = last != nullptr ? *last : localLast;
    f = -1;
    l = -1;
    for (std::size_t i = 0; i < m_members.data.m_images.size(); ++i) {
        const double number = m_members.data.m_images[i].number;
        const bool beforeEnd = windowEnd == WindowEnd::Included ? number <= end : number < end;
        if (number >= start && beforeEnd) {
            if (f < 0) {
                f = static_cast<int>(i);
            }
            // Overwritten at each match, so it ends on the last one. With numbers 0, 10, 20, 30
            // and the window 10 to 30 the result is 1 and 3, or 1 and 2 with the end excluded.
            l = static_cast<int>(i);
        }
    }
    return f >= 0;
}

void CReviewServices::FillGraph(int first, int last, CSimpleGraph* graph) const
{
    if (graph == nullptr) {
        return;
    }
    std::vector<DataRecord> rows;
    std::vector<int> indices;
    // Only valid indices; a range end at INT_MAX must not wrap the loop.
    const long long from = std::max(first, 0);
    // The size is made signed before the subtraction, so an empty list gives -1 and the loop does
    // not run. The -1, -1 of a failed FindImageRange also ends up with no rows.
    const long long to =
        std::min<long long>(last, static_cast<long long>(m_members.data.m_images.size()) - 1);
    for (long long i = from; i <= to; ++i) {
        const auto row = m_members.data.m_dataTable.find(m_members.data.m_images[static_cast<std::size_t>(i)].number);
        if (row != m_members.data.m_dataTable.end()) {
            rows.push_back(row->second);
            // Images without a row are skipped, so a row's position no longer tells its image. For
            // images 4 to 6 with no row for 5, the rows are two and the indices 4 and 6.
            indices.push_back(static_cast<int>(i));
        }
    }
    graph->SetData(rows, first, indices);
}

void CReviewServices::UpdateGraphRange(int set, int cycle)
{
    double start = 0.0;
    double end = 0.0;
    if (set == -1) {
        // The first record of set 0, cycle 0, else the planned start of the run.
        start = m_members.data.GetPhaseStart(0, 0, -1);
        // Without phase records nothing bounds the run: every image from the start is in it.
        end = m_members.data.m_phases.empty() ? std::numeric_limits<double>::infinity()
                                      : m_members.data.m_phases.back().end;
    } else if (cycle == -1) {
        start = m_members.data.GetPhaseStart(set, 0, -1);
        end = m_members.data.GetSetEnd(set);
    } else {
        start = m_members.data.GetPhaseStart(set, cycle, -1);
        end = m_members.data.GetCycleEnd(set, cycle);
    }
    int first = -1;
    int last = -1;
    // The end is included here, so the graph of a cycle also takes an image whose number equals
    // the end time. When nothing is found, first and last stay -1.
    FindImageRange(start, end, &first, &last);
    FillGraph(first, last, &m_members.graph);
}

std::string CReviewServices::MakeImageFileName(const std::string& timeText) const
{
    const Collection* collection = TestCollection();
    // Before a collection is there, the name comes from the recorded data instead.
    return (collection != nullptr ? collection->testName : m_members.data.TestName()) + "." +
           timeText;
}

std::string GetImageTimeText(const std::string& fileName)
{
    return fileName.substr(ImageTimeTextStart(fileName));
}

}  // namespace qm
