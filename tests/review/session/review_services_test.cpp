// The document's review services on a recorded test folder opened for review: image selection
// with its layer, mesh and auxiliary image, the tracing-file paths, the data lookups, time
// ranges and the graph they fill, and the view refreshes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/ImageViewSettings.h"
#include "imaging/Image.h"
#include "imaging/ImageLoader.h"
#include "protocol/Collection.h"
#include "protocol/CollectionFactory.h"
#include "review/tracing/LayerData.h"
#include "review/recorded/RecordedTest.h"
#include "review/session/ReviewServices.h"
#include "tests/platform/ProfileFixture.h"
#include "tests/platform/TempDir.h"
#include "tests/protocol/ProtocolFakes.h"
#include "tests/review/recorded/RecordedTestFile.h"
#include "tests/review/recorded/ReviewImages.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::WriteBytes;
using Ints = std::vector<int>;

using test::WriteJpeg;

// A ".O" mesh: nodes "x y id" and one polygon over all of them; a grid "R S values" if given.
std::string MeshFileOf(const std::vector<std::vector<int>>& nodes, const std::string& grid = "")
{
    // The node count precedes the rows, and each row ends with the id at index 2 of the input,
    // after a fixed type of 2. The ids are gathered in the same pass for the polygon row.
    std::string text = "Mesh\nNode List\n" + std::to_string(nodes.size()) + " x y type id\n";
    std::string ids;
    for (const std::vector<int>& n : nodes) {
        text += std::to_string(n[0]) + " " + std::to_string(n[1]) + " 2 " + std::to_string(n[2]) +
                " #\n";
        ids += " " + std::to_string(n[2]);
    }
    // The polygon row is positional: its node count is the 16th token and the ids start at the
    // 20th. For ids 1 and 2 it ends in "2 k k k 1 2 k". The k tokens only hold places, so adding
    // or dropping one shifts the count and the ids.
    text += "Polygon list of mesh\n1 id ... nodes\n1 k k k 0 k k k k k k 0 k k k " +
            std::to_string(nodes.size()) + " k k k" + ids + " k\n";
    if (!grid.empty()) {
        text += "Grid List " + grid + "\n";
    }
    return text;
}

// An image view of the document: its index, and the updates it was asked for.
class FakeImageView : public IShellView {
public:
    // The views share one list by reference, so it records the order of updates across views as
    // well as how often each was updated.
    FakeImageView(int index, Ints& updates) : m_index(index), m_updates(updates) {}
    ViewKind Kind() const override { return ViewKind::Image; }
    int Index() const override { return m_index; }
    void MoveFrameTo(const UiRect&) override {}
    void UpdateView() override { m_updates.push_back(m_index); }

private:
    int m_index;
    Ints& m_updates;
};

class FakeTreeView : public IShellView {
public:
    ViewKind Kind() const override { return ViewKind::ReviewTree; }
    void MoveFrameTo(const UiRect&) override {}
    // A refresh has to pick its views by kind. Any call that reaches the tree fails the running
    // test, even one that checks nothing about views.
    void UpdateView() override { ADD_FAILURE() << "the tree is no image view"; }
};

// A document under review: its collection, settings and views in the order opened.
class FakeDocument : public IShellDocument {
public:
    // Returns null until a recorded test has been opened into the member; the path test uses such
    // an empty document on purpose.
    Collection* GetCollection() const override { return collection.get(); }
    std::vector<IShellView*> GetViews() const override { return views; }
    CImageViewSettings* GetImageViewSettings() override { return settings.get(); }

    std::unique_ptr<Collection> collection;
    std::unique_ptr<CImageViewSettings> settings;
    std::vector<IShellView*> views;
};

// Sets the application-wide split flag for one scope and puts the former value back, also when an
// ASSERT leaves the test early. Copying is disabled because a second object would restore the flag
// again at its own end.
class ScopedReviewSplit {
public:
    explicit ScopedReviewSplit(bool split) : m_saved(theApp().reviewSplit)
    {
        theApp().reviewSplit = split;
    }
    ~ScopedReviewSplit() { theApp().reviewSplit = m_saved; }
    ScopedReviewSplit(const ScopedReviewSplit&) = delete;
    ScopedReviewSplit& operator=(const ScopedReviewSplit&) = delete;

private:
    bool m_saved;
};

// Test "Test" with images at 100, 200 (no data row), 300 and 400 ms, an auxiliary camera with
// two images, phase times and a data table, opened as a recorded test.
class Services : public test::ProfileFixture {
protected:
    Services() : m_crimble(17, [] { return std::make_unique<test::FakeCrimble>(); }) {}

    void SetUp() override
    {
        ProfileFixture::SetUp();
        // The order matters: the graph takes a pointer to the settings, and the services take a
        // reference to the graph.
        document.settings = std::make_unique<CImageViewSettings>();
        graph = std::make_unique<CSimpleGraph>(document.settings.get());
        // The services work on the fixture's own members, so a test can change them directly and
        // read results from them without accessors.
        services = std::make_unique<CReviewServices>(
            ReviewMembers{reviewImage, auxReviewImage, data, mesh, layer, *graph}, document);
        // The views are deliberately out of index order (none, 2, 0), so code that took a view's
        // place in the list for its index would be caught.
        document.views = {&tree, &auxView, &mainView};

        WriteBytes(folder / "Test.tst", test::RecordedTestFileText());
        fs::create_directories(folder / "Logs");
        fs::create_directories(folder / "Images");
        fs::create_directories(folder / "AuxiliaryImages");
        // The table and the images do not match on purpose: 200 ms has an image but no row, and
        // 12300 ms has a row but no image.
        WriteBytes(folder / "TestData.csv",
                   "Time(ms),Force(uN),Tip Displacement(um),XForce(uN)\r\n"
                   "100,1.5,0.25,-1\r\n300,3.5,0.75,-3\r\n400,4.5,1.25,-4\r\n12300,9,2,0\r\n");
        // Set and cycle numbers count from 1 here but from 0 in UpdateGraphRange, so "1,A,2" is
        // asked for as (0, 1).
        WriteBytes(folder / "Logs" / "Test_PhaseTiming.csv",
                   "Set,SetName,Cycle,Phase,StartTime(s)\r\n1,A,1,Compress,100\r\n"
                   "1,A,2,Hold,250\r\n1,A,2,Rest,350\r\n");
        // Only the image at 300 ms, index 2, gets a tracked point.
        WriteBytes(folder / "Logs" / "Test_TrackingPoint.csv",
                   "Time (mS),XPixel,YPixel\r\n300,11,12\r\n");
        for (const char* time : {"00000100", "00000200", "00000300", "00000400"}) {
            // Width 8 marks a main image and width 16 an auxiliary one, so a test can tell by the
            // width which picture was loaded.
            WriteJpeg(folder / "Images" / ("Test." + std::string(time) + ".jpg"), 8);
        }
        WriteJpeg(folder / "AuxiliaryImages" / "Test.00000100.jpg", 16);
        WriteJpeg(folder / "AuxiliaryImages" / "Test.00000200.jpg", 16);

        RecordedTestHooks hooks;
        hooks.hardwareIniPath = (folder / "Hardware.ini").string();
        // A failed ASSERT in SetUp keeps the test body from running, so tests may index the four
        // images without checking.
        ASSERT_TRUE(
            OpenRecordedTest((folder / "Test.tst").string(), document.collection, data, hooks));
        ASSERT_EQ(data.m_images.size(), 4U);
    }

    std::string Folder() const { return folder.Path().string(); }
    fs::path LayerFile(const char* time) const
    {
        return folder / "Tracing" / ("Test." + std::string(time) + ".lay");
    }
    fs::path MeshFile(const char* time) const
    {
        return folder / "Images" / "Tracking" / ("Test." + std::string(time) + ".O");
    }
    // The tension goes into the last of the seven shape values, index 6, which the tests use to
    // recognise which trace is loaded. One point is added so that a loaded layer also differs from
    // an empty one by its points.
    void WriteLayer(const char* time, double tension) const
    {
        CLayerData layer;
        layer.AppendPoint({5, 6}, CLayerData::kEditorLabel);
        layer.Shapes() = {1, 2, 3, 4, 5, 6, tension};
        ASSERT_EQ(layer.Write(LayerFile(time).string(), "Test." + std::string(time) + ".jpg"), 1);
    }

    test::TempDir folder;
    FakeDocument document;
    std::unique_ptr<Image> reviewImage;
    std::unique_ptr<Image> auxReviewImage;
    CReviewData data;
    objectdata mesh;
    CLayerData layer;
    std::unique_ptr<CSimpleGraph> graph;
    std::unique_ptr<CReviewServices> services;
    Ints updated;  // the image views' updates, by view index
    FakeImageView mainView{0, updated};
    FakeImageView auxView{2, updated};
    FakeTreeView tree;

private:
    ScopedCollectionMaker m_crimble;
};

TEST_F(Services, PathsAndNames)
{
    // The extension is replaced by ".lay"; a name without a dot gets it appended.
    EXPECT_EQ(services->GetLayerPath("/T", "Test.00012300.jpg"), "/T/Tracing/Test.00012300.lay");
    EXPECT_EQ(services->GetLayerPath("/T", "noext"), "/T/Tracing/noext.lay");
    // The image's folder keeps its closing slash and "/Tracking" brings another, hence the double
    // slash. An empty subfolder name leaves a second one before the file name.
    EXPECT_EQ(services->GetMeshPath("/T/Images/Test.00000100.jpg", "Test.00000100.jpg", "Grid"),
              "/T/Images//Tracking/Grid/Test.00000100.O");
    EXPECT_EQ(services->GetMeshPath("/T/Images/Test.00000100.jpg", "Test.00000100.jpg", ""),
              "/T/Images//Tracking//Test.00000100.O");
    EXPECT_EQ(services->MakeImageFileName("00012300.jpg"), "Test.00012300.jpg");
    // The time text starts after the last dot but one, so "a.b.00000100.jpg" gives "00000100.jpg".
    // With fewer than two dots the whole text comes back.
    EXPECT_EQ(GetImageTimeText("Test.jpg"), "Test.jpg");
    EXPECT_EQ(GetImageTimeText("Test.00012300.jpg"), "00012300.jpg");
    EXPECT_EQ(GetImageTimeText("a.b.00000100.jpg"), "00000100.jpg");
    EXPECT_EQ(GetImageTimeText(".jpg"), ".jpg");

    // Without a test there is no folder to name, so nothing is read or removed by accident.
    FakeDocument none;
    CReviewServices bare(ReviewMembers{reviewImage, auxReviewImage, data, mesh, layer, *graph},
                         none);
    EXPECT_EQ(bare.GetLayerPath("/T", "Test.00012300.jpg"), "");
    EXPECT_EQ(bare.GetMeshPath("/T/Images/Test.00000100.jpg", "Test.00000100.jpg", ""), "");
}

TEST_F(Services, SelectImageOutsideTheListDoesNothing)
{
    // Image 1 is selected first so that an index wrongly reset to 0 would show. The list has four
    // images, which makes 4 the first index past its end.
    services->SelectImage(1);
    updated.clear();
    for (const int index : {4, -1, std::numeric_limits<int>::max()}) {
        services->SelectImage(index);
        EXPECT_EQ(data.m_currentImage, 1) << index;
    }
    EXPECT_TRUE(updated.empty());
}

TEST_F(Services, SelectImageReadsImageLayerMeshAndAuxiliaryImageThenRefreshesOnce)
{
    ScopedReviewSplit split(true);
    WriteLayer("00000200", 72.5);
    fs::create_directories(MeshFile("00000200").parent_path());
    WriteBytes(MeshFile("00000200"), MeshFileOf({{10, 20, 1}, {30, 40, 2}}));

    services->SelectImage(1);
    EXPECT_EQ(data.m_currentImage, 1);
    ASSERT_NE(reviewImage, nullptr);
    EXPECT_EQ(reviewImage->GetWidth(), 8U);
    ASSERT_NE(auxReviewImage, nullptr);
    EXPECT_EQ(auxReviewImage->GetWidth(), 16U);
    EXPECT_EQ(layer.Points().size(), 1U);
    EXPECT_EQ(layer.Shapes()[6], 72.5);
    EXPECT_EQ(mesh.m_nodes.size(), 2U);
    // Image view 0 is updated before view 2 although the document lists them the other way round,
    // and each just once however many parts were loaded.
    EXPECT_EQ(updated, (Ints{0, 2}));

    // Image 2 has no auxiliary partner, layer or mesh: the auxiliary picture stays, the layer
    // and mesh empty.
    updated.clear();
    services->SelectImage(2);
    EXPECT_EQ(auxReviewImage->GetWidth(), 16U);
    EXPECT_TRUE(layer.Points().empty());
    EXPECT_TRUE(mesh.m_nodes.empty());
    EXPECT_EQ(updated, (Ints{0, 2}));
}

TEST_F(Services, RefreshPassesOverMissingViewsAndViewTwoWithoutSplit)
{
    {
        // This guard ends with the inner block, so the next one saves the test's original value
        // and not the false set here.
        ScopedReviewSplit split(false);
        services->RefreshImageViews();
        EXPECT_EQ(updated, Ints{0});
    }
    ScopedReviewSplit split(true);
    EXPECT_EQ(services->FindImageView(0), &mainView);  // by index, not by place
    EXPECT_EQ(services->FindImageView(2), &auxView);
    EXPECT_EQ(services->FindImageView(1), nullptr);
    updated.clear();
    document.views = {&tree, &auxView};
    services->RefreshImageViews();
    EXPECT_EQ(updated, Ints{2});
    EXPECT_EQ(services->FindImageView(0), nullptr);

    document.views.clear();  // no views yet
    // Selecting must work before the document has any views: the index changes and the refresh
    // finds nothing to update.
    services->SelectImage(0);
    EXPECT_EQ(data.m_currentImage, 0);
}

TEST_F(Services, DamagedImageFilesLeaveNoPicture)
{
    ScopedReviewSplit split(true);
    services->SelectImage(0);
    ASSERT_NE(reviewImage, nullptr);
    ASSERT_NE(auxReviewImage, nullptr);
    // One file now holds bytes that are no picture and the other is empty. Image 0's pictures are
    // loaded at this point, so keeping them would show the wrong picture under image 1. This
    // differs from an image without an auxiliary partner, where the old auxiliary picture stays.
    WriteBytes(data.m_images[1].path, "\xFF\xD8 not a picture");
    WriteBytes(data.m_auxImages[1].path, "");
    services->SelectImage(1);
    EXPECT_EQ(data.m_currentImage, 1);
    EXPECT_EQ(reviewImage, nullptr);
    EXPECT_EQ(auxReviewImage, nullptr);
}

TEST_F(Services, ShapeValuesOfAnEarlierTraceDoNotCarryOver)
{
    WriteLayer("00000100", 72.5);
    services->SelectImage(0);
    ASSERT_EQ(layer.Shapes()[6], 72.5);
    services->SelectImage(3);  // untraced
    // An image without a layer file resets the shape values to their defaults; otherwise the
    // tension of 72.5 from image 0 would be shown for image 3.
    EXPECT_EQ(layer.Shapes(), ShapeValues{});

    services->SelectImage(0);
    ASSERT_EQ(layer.Shapes()[0], 1.0);
    updated.clear();
    services->DeleteCurrentLayerFile();
    EXPECT_FALSE(fs::exists(LayerFile("00000100")));
    // Deleting touches only the file. The layer in memory and the views stay as they are until
    // ReloadCurrentLayer is called, so a caller that wants the trace gone from the screen has to
    // do both.
    EXPECT_TRUE(updated.empty());
    services->DeleteCurrentLayerFile();  // already gone: no error
    services->ReloadCurrentLayer();
    EXPECT_EQ(layer.Shapes(), ShapeValues{});
    EXPECT_TRUE(layer.Points().empty());
    EXPECT_EQ(updated, Ints{0});

    // Reload reads what the file now holds.
    WriteLayer("00000100", 10.0);
    services->ReloadCurrentLayer();
    EXPECT_EQ(layer.Shapes()[6], 10.0);
}

TEST_F(Services, OperationsOnTheCurrentImageIgnoreAnInvalidIndex)
{
    WriteLayer("00000100", 72.5);
    // The index is set directly because SelectImage would refuse it. The value 3.0 in the layer
    // then shows whether any of the three calls touched memory, and the file whether any touched
    // the disk.
    data.m_currentImage = 7;
    layer.Shapes()[6] = 3.0;
    services->ReloadCurrentLayer();
    services->DeleteCurrentLayerFile();
    services->LoadMeshForCurrentImage();
    EXPECT_EQ(layer.Shapes()[6], 3.0);
    EXPECT_TRUE(fs::exists(LayerFile("00000100")));
    EXPECT_TRUE(updated.empty());
}

TEST_F(Services, MeshFollowsTheImageAndAMissingFileKeepsTheGrid)
{
    fs::create_directories(MeshFile("00000100").parent_path());
    WriteBytes(MeshFile("00000100"),
               MeshFileOf({{10, 20, 1}, {30, 40, 2}, {50, 60, 3}}, "1 2 r s t 7 8"));
    services->SelectImage(0);
    EXPECT_EQ(mesh.m_nodes.size(), 3U);
    EXPECT_EQ(mesh.m_polygons.size(), 1U);
    // The grid text "1 2 r s t 7 8" names one row and two columns, followed by the row's two
    // values.
    ASSERT_EQ(mesh.m_nodeGrid.RowCount(), 1U);

    services->SelectImage(1);  // no mesh file
    EXPECT_TRUE(mesh.m_nodes.empty());
    EXPECT_TRUE(mesh.m_segments.empty());
    EXPECT_TRUE(mesh.m_polygons.empty());
    // Nodes, segments and polygons belong to the image and are cleared, while the grid read with
    // image 0 stays.
    EXPECT_EQ(mesh.m_nodeGrid.RowCount(), 1U);

    // Loaded on request too, with one refresh.
    WriteBytes(folder / "Images" / "Tracking" / "Test.00000200.O", MeshFileOf({{1, 2, 5}}));
    updated.clear();
    services->LoadMeshForCurrentImage();
    // Nodes are keyed by the id in the file, here 5, not by their position in the list.
    EXPECT_EQ(mesh.m_nodes.count(5), 1U);
    EXPECT_EQ(updated, Ints{0});
}

TEST_F(Services, DataAndTrackedPointOfAnImage)
{
    ASSERT_NE(services->FindDataRecord(2), nullptr);
    EXPECT_EQ(services->FindDataRecord(2)->force, 3.5);
    // The row must have exactly the image's time; the neighbours at 100 and 300 ms are not used
    // instead.
    EXPECT_EQ(services->FindDataRecord(1), nullptr);  // 200 ms has no row
    EXPECT_EQ(services->FindDataRecord(4), nullptr);
    EXPECT_EQ(services->FindDataRecord(-1), nullptr);
    ASSERT_NE(services->FindImageData(2), nullptr);
    EXPECT_EQ(services->FindImageData(2)->y, 12.0);
    EXPECT_EQ(services->FindImageData(0), nullptr);
    EXPECT_EQ(services->FindImageData(4), nullptr);

    // This lookup goes by the time in the text alone and needs no image: no image exists at 12300
    // ms.
    EXPECT_EQ(services->GetForceAt("00012300.jpg"), 9.0);
    EXPECT_EQ(services->GetTipDisplacementAt("00012300.jpg"), 2.0);
    EXPECT_EQ(services->GetForceAt("00000300"), 3.5);  // no dot: the whole text
    // A missing row gives kNoForce for the force but plain 0 for the displacement, so only the
    // force tells a missing row from a measured zero.
    EXPECT_EQ(services->GetForceAt("00000200.jpg"), kNoForce);
    EXPECT_EQ(services->GetTipDisplacementAt("00000200.jpg"), 0.0);
    EXPECT_EQ(services->GetForceAt("99999999999.jpg"), kNoForce);  // beyond any key
    // A time text that holds no whole time is no row's, not the row of its leading digits.
    EXPECT_EQ(services->GetForceAt("00000300abc.jpg"), kNoForce);
    EXPECT_EQ(services->GetForceAt("+300.jpg"), kNoForce);
    EXPECT_EQ(services->GetTipDisplacementAt("300e0.jpg"), 0.0);
}

TEST_F(Services, TracedImagesAndNameSearch)
{
    WriteLayer("00000300", 1.0);
    WriteLayer("00000100", 1.0);
    // Two near misses: a second extension before ".lay" must not count for the image at 300 ms,
    // and a ".txt" file must not make index 3 traced.
    WriteBytes(folder / "Tracing" / "Test.00000300.old.lay", "");
    WriteBytes(folder / "Tracing" / "Test.00000400.txt", "");
    // The stale 99 shows that the list is replaced, not appended to. The result is in index order
    // although the later image's layer was written first.
    Ints traced{99};
    services->GetTracedImageIndices(traced);
    EXPECT_EQ(traced, (Ints{0, 2}));

    // Any part of the file name is enough, and the first image containing it wins. That is why an
    // empty text finds image 0, and -1 only once the list is empty.
    EXPECT_EQ(services->FindImageIndexByName("00000300"), 2);
    EXPECT_EQ(services->FindImageIndexByName(""), 0);
    EXPECT_EQ(services->FindImageIndexByName("test.00000300"), -1);  // case counts
    EXPECT_EQ(services->FindImageIndexByName("Test.00000300.old"), -1);
    data.m_images.clear();
    EXPECT_EQ(services->FindImageIndexByName(""), -1);
}

TEST_F(Services, ImageRangesIncludeBothBounds)
{
    // The start value 7 is neither a result nor the failure value, so it shows that both outputs
    // are written, even when the call returns false.
    int first = 7;
    int last = 7;
    EXPECT_TRUE(services->FindImageRange(200, 300, &first, &last));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 2);
    EXPECT_TRUE(services->FindImageRange(0, 100, &first, &last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(services->FindImageRange(101, 199, &first, &last));
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
}

TEST_F(Services, FillGraphSkipsImagesWithoutRowsAndAnEmptyRangeKeepsTheGraph)
{
    services->FillGraph(0, 3, graph.get());
    const CSimpleGraph& g = *graph;
    ASSERT_EQ(g.m_points.size(), 3U);  // image 1 has no row
    EXPECT_EQ(g.m_firstIndex, 0);
    // Points are packed without gaps, so point 1 belongs to image 2; the stored image index is
    // needed to get from a point back to its image.
    EXPECT_EQ(g.m_points[1].imageIndex, 2);
    EXPECT_EQ(g.m_tMin, 100.0);
    EXPECT_EQ(g.m_tMax, 400.0);

    services->FillGraph(-1, -1, graph.get());
    EXPECT_EQ(g.m_points.size(), 3U);
    services->FillGraph(1, 1, graph.get());  // only an image without a row
    EXPECT_EQ(g.m_points.size(), 3U);
    // The upper bound is cut to the end of the list, leaving images 2 and 3.
    services->FillGraph(2, std::numeric_limits<int>::max(), graph.get());
    EXPECT_EQ(g.m_points.size(), 2U);
    EXPECT_EQ(g.m_firstIndex, 2);
    services->FillGraph(0, 3, nullptr);
}

TEST_F(Services, GraphRangesOfTheTestASetAndACycle)
{
    // Phases: set 0 cycle 0 from 100, cycle 1 from 250 to 350 and 350 to 100350.
    services->UpdateGraphRange(0, 0);  // 100 to 250: images 100 and 200, one row
    EXPECT_EQ(graph->m_points.size(), 1U);
    EXPECT_EQ(graph->m_firstIndex, 0);
    services->UpdateGraphRange(0, 1);  // 250 to 100350
    EXPECT_EQ(graph->m_points.size(), 2U);
    EXPECT_EQ(graph->m_firstIndex, 2);
    services->UpdateGraphRange(0, -1);  // the set
    EXPECT_EQ(graph->m_points.size(), 3U);
    EXPECT_EQ(graph->m_firstIndex, 0);

    // The count stays at 3 because a range without images leaves the graph as it was, here still
    // filled for the whole set.
    services->UpdateGraphRange(0, 5);  // a cycle that never ran: planned times, no image
    EXPECT_EQ(graph->m_points.size(), 3U);

    services->UpdateGraphRange(-1, -1);  // 100 to the last phase's end
    EXPECT_EQ(graph->m_points.size(), 3U);

    // The whole test without phase records reaches every image from the start.
    services->UpdateGraphRange(0, 1);
    data.m_phases.clear();
    services->UpdateGraphRange(-1, -1);
    EXPECT_EQ(graph->m_points.size(), 3U);
    EXPECT_EQ(graph->m_firstIndex, 0);
    EXPECT_EQ(graph->m_tMax, 400.0);
}

}  // namespace
}  // namespace qm
