// The document's review services: selecting the image on display with its tracing layer and
// mesh, the paths of an image's tracing files, the recorded row and tracked point of an image,
// the images of a time range and the overlay graph over them, and image names for exports.
// They work on the review members of the document (the recorded data and what is shown of it:
// the two cameras' images, the mesh, the layer and the graph), which the document's review
// side owns, and on the document's collection and views. GUI thread only.
//
// Image indices are positions in the main camera's list; an index outside it is ignored by
// every operation (no effect, null or -1).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/ShellDocument.h"
#include "imaging/Image.h"
#include "review/tracing/LayerData.h"
#include "review/recorded/ReviewData.h"
#include "review/overlays/SimpleGraph.h"
#include "review/tracing/TracingMesh.h"

namespace qm {

// The review members of a document, in the document's order; owned by its review side.
struct ReviewMembers {
    std::unique_ptr<Image>& reviewImage;     // the main camera's image on display
    std::unique_ptr<Image>& auxReviewImage;  // the auxiliary camera's image on display
    CReviewData& data;  // image loader, image lists, current image, recorded tables
    objectdata& mesh;   // the mesh of the image on display
    CLayerData& layer;  // the tracing layer of the image on display
    CSimpleGraph& graph;  // the data graph over the images
};

// What a data-table lookup gives for a time without a row.
constexpr double kNoForce = -11111.0;
constexpr double kNoTipDisplacement = 0.0;

class CReviewServices {
public:
    // The document gives the collection (test folder, test name, sub-folder names; none
    // until a test is open, and then the path services give empty paths and touch no file)
    // and its views. Neither the members nor the document is owned.
    CReviewServices(const ReviewMembers& members, IShellDocument& document);

    // --- Views ---
    // The first image view of the document with this view index (0 the main camera's, 2 the
    // auxiliary camera's), or null.
    IShellView* FindImageView(int viewIndex) const;
    // Updates image view 0, and view 2 while the review is split; a missing view is passed over.
    void RefreshImageViews();

    // --- Image selection and tracing files ---
    // Reads the image, its layer, its mesh and the auxiliary image at the same list position,
    // then refreshes the views once. An image or auxiliary image that cannot be read leaves
    // no picture (not the previous one).
    void SelectImage(int index);
    // <test folder>/<tracing folder>/<file name up to its last dot>.lay; empty without a test.
    std::string GetLayerPath(const std::string& testFolder, const std::string& fileName) const;
    // <image folder>/ + "/" + <tracking folder>/<set name>/<file name up to its last dot>.O:
    // plain concatenation, so the image folder is followed by two separators. Empty without a
    // test.
    std::string GetMeshPath(const std::string& imagePath, const std::string& fileName,
                            const std::string& meshSetName) const;
    void ReloadCurrentLayer();
    // Removes the current image's layer file; a missing file is no error.
    void DeleteCurrentLayerFile();
    // The indices of the images that have a layer file, in listing order (an image twice when
    // two files name it).
    void GetTracedImageIndices(std::vector<int>& out) const;
    // The first image whose file name contains text (case-sensitive; an empty text matches
    // the first image), or -1.
    int FindImageIndexByName(const std::string& text) const;
    // Reads the current image's mesh (no mesh-set choice: the set name is empty); a file
    // that does not open empties the mesh's lists and keeps its grid. Then the views refresh.
    void LoadMeshForCurrentImage();

    // --- Recorded data of an image ---
    const DataRecord* FindDataRecord(int index) const;
    const TrackedPoint* FindImageData(int index) const;
    // Keyed on the integer before the first dot of a time text; kNoForce and
    // kNoTipDisplacement without a row.
    double GetForceAt(const std::string& timeText) const;
    double GetTipDisplacementAt(const std::string& timeText) const;

    // --- Time ranges and the graph ---
    // Images whose number lies in [start, end], or [start, end) with the end excluded (a
    // window whose end is the next one's start): first is the first of them, last the last.
    // False, with both -1, when there is none.
    enum class WindowEnd { Included, Excluded };
    bool FindImageRange(double start, double end, int* first, int* last,
                        WindowEnd windowEnd = WindowEnd::Included) const;
    // Hands the data rows of images first..last (those with a row) to the graph, each with its
    // image index. An empty range leaves the graph as it was.
    void FillGraph(int first, int last, CSimpleGraph* graph) const;
    // Fills the document's graph for the whole test (set -1), one set (cycle -1) or one cycle.
    void UpdateGraphRange(int set, int cycle);

    // --- Names for exports ---
    // "<test name>.<time text>".
    std::string MakeImageFileName(const std::string& timeText) const;

private:
    bool IsImage(int index) const;
    // The current image's record and layer file (callers check the index first).
    const ImageRecord& CurrentRecord() const;
    std::string CurrentLayerPath() const;
    // The layer file read afresh: the shape results of a previous trace do not carry over.
    void ReadCurrentLayer();
    void ReadCurrentMesh();

    const Collection* TestCollection() const { return m_document.GetCollection(); }

    ReviewMembers m_members;
    IShellDocument& m_document;
};

// The time text of an image file name (from ImageTimeTextStart on), extension included; the
// whole name when it has fewer than two dots.
std::string GetImageTimeText(const std::string& fileName);

}  // namespace qm
