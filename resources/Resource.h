// Numeric ids of the window side: commands, controls, menus, toolbars, bitmaps and dialogs.
#pragma once

namespace qm::res {

// Menus and accelerators
constexpr int IDR_MAINFRAME = 128;   // menu without a document, and the accelerators
constexpr int IDR_TESTMENU = 129;    // live test
constexpr int IDR_REVIEWMENU = 147;  // review
constexpr int IDR_LIVETEMPLATE = 130;
constexpr int IDR_RUNTOOLBAR = 146;
constexpr int IDR_ZOOMTOOLBAR = 138;

// Bitmaps
constexpr int IDB_SPLASH = 160;  // the splash window and the About box
constexpr int IDB_RUN48 = 390;
constexpr int IDB_RUN48_HOT = 391;
constexpr int IDB_RUN32 = 392;
constexpr int IDB_RUN32_HOT = 393;
constexpr int IDB_ZOOM32 = 397;
constexpr int IDB_ZOOM24 = 398;

// Icons of the review tree's playback buttons (Icons.h draws them)
constexpr int IDI_PLAY = 372;
constexpr int IDI_STOP = 373;
constexpr int IDI_PREVIOUS = 374;
constexpr int IDI_NEXT = 375;
constexpr int IDI_SLOWER = 376;
constexpr int IDI_FASTER = 377;

// Dialogs and their controls
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDC_ABOUT_VERSION = 2435;
constexpr int IDC_ABOUT_NOTICE = 2440;
constexpr int IDC_ABOUT_PICTURE = 2441;
constexpr int IDC_ZOOM_COMBO = 120;
constexpr int ID_STATUS_PANE = 102;
constexpr int AFX_IDW_STATUS_BAR = 59393;

// Commands of the application
constexpr int ID_FILE_NEW = 57600;    // Collect New
constexpr int ID_FILE_OPEN = 57601;   // Review Protocol
constexpr int ID_ANALYZE = 32796;     // Analyze And Review Images
constexpr int ID_FILE_PRINT_SETUP = 57606;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_EDIT_COPY = 57634;

// Commands of the document
constexpr int ID_EXECUTE = 32771;
constexpr int ID_STOP = 32773;
constexpr int ID_SKIP_PHASE = 32922;
constexpr int ID_SAVE_AS_TEMPLATE = 32794;
constexpr int ID_SNAP_IMAGE = 32918;
constexpr int ID_PIEZO_CALIBRATION = 32920;
constexpr int ID_OPTICS_ZOOM_CALIBRATION = 32923;
constexpr int ID_OPTICS_CENTER_CALIBRATION = 32924;
constexpr int ID_RESET_ALL_ACTUATORS = 32925;
constexpr int ID_FACTORY_FLASH = 32926;
constexpr int ID_HARDWARE_OPTIONS = 32928;
constexpr int ID_SETTINGS_EQUIPMENT = 32787;
constexpr int ID_SETTINGS_GRAPHS = 32788;
constexpr int ID_SETTINGS_DATA_OUTPUT = 32791;
constexpr int ID_SETTINGS_ADVANCED = 32793;
constexpr int ID_SETTINGS_TEST_DATA = 32912;
constexpr int ID_EXPORT_TRACING = 32902;
constexpr int ID_EXPORT_IMAGE = 32903;
constexpr int ID_EXPORT_MOVIE = 32904;
constexpr int ID_ZOOM_IN = 32828;
constexpr int ID_ZOOM_OUT = 32827;
constexpr int ID_ZOOM_RECT = 32831;
constexpr int ID_ZOOM_RESET = 32829;
constexpr int ID_ZOOM_PREVIOUS = 32832;

}  // namespace qm::res
