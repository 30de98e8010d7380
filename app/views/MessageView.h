// The live test's control panel (form 157): press-and-hold jog buttons, the optics zoom
// buttons, the camera gain trackbar, the equipment settings button, the temperature with its
// out-of-tolerance mark, the specimen's initial size and the test's message log. GUI thread
// only; the document hands worker-thread status codes and log text over to this thread.
//
// Everything the panel asks of the test engine goes through the compression engine's request
// setters; a collection of any other kind reads as "no engine": no family, subtype 0, no
// devices, no live window, and nothing is posted.
#pragma once

#include <QIcon>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/document/CrimblerQuibDoc.h"
#include "app/shell/ShellDocument.h"
#include "display/OverlaySettings.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

namespace qm {

class Camera;
class CCustomDrawSliderCtrl;
class CMainFrame;
class CTessivaneButton;
class Collection;
class ControlParameters;
class VideoWindow;

// The compression engine as the panel uses it.
class IPanelEngine {
public:
    virtual ~IPanelEngine() = default;
    virtual int HardwareFamily() const = 0;
    virtual int MotionSubtype() const = 0;
    // The tester controller's model index (family 0).
    virtual int ModelIndex() const = 0;
    // A jog request of one of the nine jog codes (1-3, 7-9, 13-15); speed 0 stops the jog.
    // The engine posts it only with a motion device.
    virtual void RequestJog(int code, bool direction, int speed) = 0;
    virtual void RequestZoomChange(int fromRow, int toRow) = 0;
    // The type code of the temperature device (37, 63 or 69); 0 without one.
    virtual int TemperatureDeviceType() const = 0;
    virtual bool RunStarted() const = 0;
    // The live video window of camera 1; null without one.
    virtual VideoWindow* LiveWindow() const = 0;
    // Request code 16 and back; the pause is refused (false) while a long request stands.
    virtual bool RequestPause() = 0;
    virtual void EndPause() = 0;
    // The board controller's heater (type 63 only); nothing on other devices.
    virtual void SetHeater(bool on) = 0;
    // The long request the manual-control worker carries out or is about to (snap series 5,
    // piezo calibration 6, zoom change 11, reset of the actuators 12), 0 when none: the panel
    // posts no jog or zoom change meanwhile.
    virtual int LongRequest() const { return 0; }
};

// The panel's view of a compression engine collection (type 17); null for anything else.
std::unique_ptr<IPanelEngine> MakePanelEngine(Collection* collection);

// The document's flags that the panel sets, where a document does not keep them itself.
struct MessageViewFlags {
    std::array<bool, 7> outputFlags{};
    bool temperatureOutOfTolerance = false;
};

// What the panel reads and writes of its document, in one place.
struct MessageViewDocument {
    std::function<Collection*()> collection;  // null without one
    std::function<IPanelEngine*()> engine;    // null unless the collection is type 17
    // The document's seven output flags (index 0..6).
    std::function<void(int index, bool on)> setOutputFlag;
    std::function<void(bool on)> setTemperatureOutOfTolerance;
    // The record the two setters write to, when the link keeps the flags; else null.
    std::shared_ptr<MessageViewFlags> flags;
};

// The link to a shell document: its collection and, for a compression engine, the engine.
// The flags go to the live-test document (CCrimblerQuibDoc), or into the given record for any
// other document.
MessageViewDocument LinkMessageViewTo(IShellDocument* document,
                                      std::shared_ptr<MessageViewFlags> flags);

// The Equipment Settings dialog, registered by the layer that builds it: (parent, the
// collection's unsaved-changes flag, the current controls record, main camera, second camera
// (each null when absent)) -> true on OK.
using EquipmentDialogRunner =
    std::function<bool(QWidget* parent, bool& unsaved, ControlParameters& controls,
                       Camera* mainCamera, Camera* secondCamera)>;
void RegisterEquipmentDialog(EquipmentDialogRunner runner);

// Registers the panel as the view of the second document template.
void RegisterMessageView();

class CMessageView : public QWidget, public IShellView, public IDocMessageView {
    Q_OBJECT
public:
    static constexpr int kFormId = 157;
    // Controls of form 157.
    static constexpr int IDC_JOG_BACKWARD = 2297;
    static constexpr int IDC_JOG_FORWARD = 2296;
    static constexpr int IDC_JOG_LEFT = 2293;
    static constexpr int IDC_JOG_RIGHT = 2299;
    static constexpr int IDC_JOG_UP = 2318;
    static constexpr int IDC_JOG_DOWN = 2317;
    static constexpr int IDC_GROUP_BEAM = 2442;
    static constexpr int IDC_GROUP_CAMERA = 2443;
    static constexpr int IDC_GROUP_BOTH = 2444;
    static constexpr int IDC_JOG_SPEED = 2291;
    static constexpr int IDC_JOG_SPIN = 2290;
    static constexpr int IDC_ZOOM_LABEL = 2500;
    static constexpr int IDC_EQUIPMENT = 2412;
    static constexpr int IDC_GAIN_SLIDER = 2457;
    static constexpr int IDC_GAIN = 2295;
    static constexpr int IDC_INITIAL_SIZE = 2292;
    static constexpr int IDC_TEMPERATURE = 2294;
    static constexpr int IDC_TEMPERATURE_MARK = 2300;
    static constexpr int IDC_LOG = 1227;
    static constexpr int IDI_TEMPERATURE_MARK = 399;
    static constexpr int kZoomButtonCount = 8;
    static constexpr std::array<int, kZoomButtonCount> kZoomIds = {2451, 2452, 2453, 2454,
                                                                   2455, 2456, 2458, 2459};
    static constexpr COLORREF kBackgroundColour = 0xFAFAFA;
    static constexpr COLORREF kReadOnlyColour = 0xEEEEEE;
    static constexpr COLORREF kEditColour = 0xFFFFFF;

    explicit CMessageView(MessageViewDocument document, QWidget* parent = nullptr);
    ~CMessageView() override;

    void OnInitialUpdate();
    void ConfigureForHardware() override;
    // One status code of the collection's control-text callback; codes not handled are
    // ignored.
    void OnStatus(int code, const std::string& text) override;
    void AppendLog(const std::string& text) override;
    std::string GetInitialSizeText() const override;
    void FitLogToView() override;
    // The current zoom factor times the main camera's pixels per um per zoom unit; 1.0
    // without a camera.
    double GetPixelsPerMicron() const;

    // The zoom buttons, by their place in kZoomIds (0 "10X" .. 7 "80X").
    void OnZoom(int index);
    void OnZoom10X() { OnZoom(0); }
    void OnZoom20X() { OnZoom(1); }
    void OnZoom30X() { OnZoom(2); }
    void OnZoom40X() { OnZoom(3); }
    void OnZoom50X() { OnZoom(4); }
    void OnZoom60X() { OnZoom(5); }
    void OnZoom70X() { OnZoom(6); }
    void OnZoom80X() { OnZoom(7); }
    void OnGainSliderReleased();
    void OnEquipmentSettings();

    // The background of a control, as the form paints it: statics 0xFAFAFA (read-only ones
    // 0xEEEEEE), read-only edits 0xEEEEEE, writable edits white, others the background.
    static COLORREF CtlColour(const QWidget* control);

    // The flags the link keeps; null when the document keeps them.
    const MessageViewFlags* Flags() const { return m_document.flags.get(); }

    ViewKind Kind() const override { return ViewKind::ControlPanel; }
    void InitialUpdate() override { OnInitialUpdate(); }
    void MoveFrameTo(const UiRect& rect) override;

    // Members of the form, in the form's order.
    int m_jogSpeed = 3;
    int m_jogGroup = 0;  // 0 "Beam", 1 "Camera", 2 "Both"
    int m_cameraGain = 0;
    int m_activeKind = -1;  // 1 to 9, -1 for none
    bool m_nominalDirection = false;
    int m_currentZoom = 10;
    int m_previousZoom = 10;
    int m_opticsType = -1;
    int m_logLineCount = 0;
    bool m_probeErrorPending = true;
    bool m_heaterErrorPending = true;
    COLORREF m_zoomHighlightColour = 0x91D9B8;
    COLORREF m_zoomNormalColour = 0xE6E6E6;
    CMainFrame* m_mainWindow;  // at construction; null without one
    // A jog was posted and its stop is still owed (posted at most once).
    bool m_jogRunning = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct JogButton {
        CTessivaneButton* button = nullptr;
        int row = 0;  // 0 left/right, 1 forward/backward, 2 up/down
        bool direction = false;
        int normalIcon = 0;  // places in m_icons
        int pressedIcon = 0;
    };

    void BuildForm();
    void WatchChildren(QObject* root);
    void ReadControlsBack();
    void OnLeftPress(const QPointF& globalPos);
    void OnLeftRelease();
    // Posts the owed stop of the running jog, once.
    void StopJog();
    // The jog and zoom buttons are off while the worker carries out a long request.
    void UpdateRequestButtons();
    void ShowNormalIcons();
    bool JogDirection(int kind, bool nominal) const;
    void PostJog(int kind, bool direction, int speed);
    void HighlightZoom(int index);
    void RequestZoomMove();
    void SelectZoomByCode(int code);
    void OnTemperature(const std::string& text);
    Collection* CurrentCollection() const;
    IPanelEngine* Engine() const;
    Camera* MainCamera() const;
    void SetZoomFace(QPushButton* button, COLORREF colour);

    MessageViewDocument m_document;

    std::array<JogButton, 6> m_jog;  // in hit-test order: Backward, Forward, R, L, Up, Down
    std::array<QIcon, 8> m_icons;    // 378, 379, 380, 381, 382, 383, 384, 386
    std::array<QRadioButton*, 3> m_groups{};
    QSpinBox* m_spin = nullptr;
    QLineEdit* m_jogSpeedEdit = nullptr;
    QLabel* m_zoomLabel = nullptr;
    std::array<QPushButton*, kZoomButtonCount> m_zoom{};
    QPushButton* m_equipment = nullptr;
    CCustomDrawSliderCtrl* m_gainSlider = nullptr;
    QLineEdit* m_gainEdit = nullptr;
    QLineEdit* m_initialSize = nullptr;
    QLineEdit* m_temperature = nullptr;
    CTessivaneButton* m_temperatureMark = nullptr;
    QPlainTextEdit* m_log = nullptr;
    const QEvent* m_lastPress = nullptr;  // one press seen by several filters counts once
    quint64 m_lastPressTime = 0;
    bool m_appFilterInstalled = false;
    QTimer* m_requestWatch = nullptr;  // UpdateRequestButtons, as the menus are updated
};

}  // namespace qm
