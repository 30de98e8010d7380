// The recorded data of a test opened for review: the image lists of both cameras, the data
// table, the tracked points and the phase times, read from the files the compression engine
// leaves in a test folder. Images, table keys and phase times all count the run's clock in
// milliseconds; images are matched to rows and points by exact key.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/ImageLoader.h"
#include "model/SetTable.h"

namespace qm {

// The number of an image whose name holds no whole time that fits an int ("Bench001..jpg",
// "Bench001.1e5.jpg"): no table key is negative, so such an image matches no row, point or phase.
constexpr int kUnmatchedImageNumber = -1;

// The time an image's name holds (the text between its last two dots, or the text before the
// first dot of its time text): digits only, within the int range; none for anything else.
std::optional<int> TimeInName(std::string_view digits);

// Where the time text of an image file name starts: after its second-to-last dot, or after
// the third-to-last for the biaxial engine's seconds form "<prefix>.SSSSSS.mmm.<ext>" (six or
// more digits of seconds, three of milliseconds), whose time is both together. 0 without a
// dot.
std::size_t ImageTimeTextStart(std::string_view fileName);
// The time (ms) of a time text "<digits>.<ext>" or "SSSSSS.mmm.<ext>"; none when it holds no
// whole time that fits an int.
std::optional<int> ImageTimeOf(std::string_view timeText);

// One image file of a camera's series.
struct ImageRecord {
    ImageRecord() = default;
    explicit ImageRecord(std::string path);
    // Sets fileName, number and timeText from a path (or a bare file name).
    void ParseFileName(std::string fileName);

    int number = 0;        // the time in the name (ImageTimeOf its time text), or
                           // kUnmatchedImageNumber when it holds no whole time that fits
    std::string path;      // full path
    std::string fileName;  // the text after the last '/'
    std::string timeText;  // fileName from ImageTimeTextStart on, extension included
};

// One row of the data table.
struct DataRecord {
    double force = 0.0;  // uN; the Z force of a shear table
    int time = 0;        // ms from the start of the run
    double tipDisplacement = 0.0;   // um; the Z tip displacement of a shear table
    double xForce = 0.0;            // uN; 0 without such a column
    double xTipDisplacement = 0.0;  // um; 0 without such a column
};

// The tracked beam-tip position in image pixels.
struct TrackedPoint {
    double x = 0.0;
    double y = 0.0;
};

// One phase the run went through.
struct PhaseRecord {
    int set = 0;     // from 0
    int cycle = 0;   // from 0 within the set
    int phase = -1;  // SetPhase code; -1 for a word that is none of the five
    double start = 0.0;  // ms, one decimal (the biaxial run writes seconds)
    double end = -1.0;   // the next record's start; the last one's start + 100000
};

// What reading one recorded file left out, for the log and the warning after an open.
struct ReadNote {
    std::string fileName;  // the file's name, or the image folder's
    std::string text;      // "3 rows skipped (time not a whole number, first at line 4)"
};

// What the image lists change outside the review data: the cameras' sizes for the view
// layout and the tracked-point marker size. The owner fills it with the current values and
// takes back what LoadImageList stored.
struct ReviewImageSizes {
    int cameraWidth = 0;
    int cameraHeight = 0;
    int camera2Width = 0;
    int camera2Height = 0;
    int trackedPointRadius = 8;
};

// The engine that recorded a test, by the tables and image names it leaves.
enum class RecordedBy { Compression, Biaxial };

// The names an engine gives the images of a test: "<test>.<time>.jpg", the time in ms
// zero-padded to 8 digits by the compression run, to 6 digits or as six digits of seconds and
// three of ms ("T.000012.345.jpg") by the biaxial run.
struct EngineImageNames {
    std::string testName;  // empty: no name is the engine's own
    RecordedBy engine = RecordedBy::Compression;
    // Whether the record's name is the one the engine writes for its time.
    bool IsOwn(const ImageRecord& record) const;
};

// Orders a camera's images, given in folder-listing order, by their time number: unmatched
// numbers last, equal numbers in listing order. Two images are never two images of one time:
// of those with one number the one the engine named so keeps it (a copy beside it may sort
// before it), else the first of the listing, and the others are left unmatched. The note names
// what was left unmatched ("2 images without a time in their names (left unmatched, first
// Bench001..jpg)"); empty when nothing was.
std::string OrderImageRecords(std::vector<ImageRecord>& records, const EngineImageNames& own = {});

class CReviewData {
public:
    // The test name starts every file name of the test; the set table gives the planned
    // phase times where the run recorded none (null: those give 0); the engine names the
    // images.
    void SetTest(std::string testName, const SetTable* setTable,
                 RecordedBy engine = RecordedBy::Compression);
    const std::string& TestName() const { return m_testName; }

    // Lists the folder's "<test>*jpg" files into m_images or m_auxImages, ordered as
    // OrderImageRecords does, and stores the size of the first image that decodes; images
    // without a time of their own and a first image that does not decode are noted.
    void LoadImageList(const std::string& folder, bool auxiliary, ReviewImageSizes& sizes);

    // 1 read, -1 the file did not open (the table is then left as it was). Only a regular file
    // of at most kMaxTextFileBytes is read; a refused one is logged and noted. A row whose
    // cells are not as many as its header's (a decimal comma, a lost separator) would be read
    // shifted: it is skipped. So is a row whose time is no whole number in range (a phase line
    // whose set or cycle is not counted from 1), and a phase line the run cannot have written
    // next: the phase of the line before again, or a start before that line's. A value that
    // is no finite number reads as its leading number or 0. Each is counted in the file's note
    // with the first line it was met on. A phase or tracking table whose first line is a row
    // (its header lost) has that row read and says so; a data table without a Time(ms) column
    // gives no rows, which would all be one row of time 0.
    int ReadPhaseTiming(const std::string& testFolder);
    int ReadDataTable(const std::string& testFolder);
    int ReadTrackingPoints(const std::string& testFolder);
    // The same on a file's text; fileName names the file in its note.
    void ReadPhaseTimingFrom(std::istream& in, const std::string& fileName);
    void ReadDataTableFrom(std::istream& in, const std::string& fileName);
    void ReadTrackingPointsFrom(std::istream& in, const std::string& fileName);

    // Index into m_phases of the first record with all three equal, or -1.
    int FindPhaseRecord(int set, int cycle, int phase) const;
    // Recorded times in ms; without a record, the set table's planned time in ms.
    double GetPhaseStart(int set, int cycle, int phase) const;
    double GetPhaseEnd(int set, int cycle, int phase) const;
    double GetCycleEnd(int set, int cycle) const;
    double GetSetEnd(int set) const;

    std::vector<ImageRecord> m_images;
    std::vector<ImageRecord> m_auxImages;
    int m_currentImage = 0;
    std::map<int, DataRecord> m_dataTable;
    std::map<int, TrackedPoint> m_trackingTable;
    std::vector<PhaseRecord> m_phases;
    bool m_hasShearData = false;
    CImageLoader m_imageLoader;
    // One note per file that lost something in its last reading, in reading order.
    std::vector<ReadNote> m_readNotes;
    // Adds to the note of that file or folder (after what its reading noted), or starts one.
    void AddNote(const std::string& fileName, std::string text);

private:
    std::string LogPath(const std::string& testFolder, const char* suffix) const;
    // The file's text (byte-order mark removed), or -1 with the refusal noted.
    int OpenTable(const std::string& path, std::string& text);
    void SetNote(const std::string& fileName, std::string text);

    std::string m_testName;
    const SetTable* m_setTable = nullptr;
    RecordedBy m_engine = RecordedBy::Compression;
};

}  // namespace qm
