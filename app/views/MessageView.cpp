/*
 * Builds and runs the control panel form: jog buttons, zoom row, camera gain, size and temperature
 * fields, and the log. User input passes through one event filter, which copies the controls into
 * members and then starts or stops jogs; worker messages come in by number through OnStatus and
 * end in fields, document flags or prompts. The form reaches the collection and engine through
 * functions in its document link, which look them up afresh at each use. The constructor builds
 * the controls, OnInitialUpdate gives them their icons and ranges, and ConfigureForHardware must
 * follow it, because it refines that layout and the gain range.
 */
#include "app/views/MessageView.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextOption>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "app/shell/ChildFrame.h"
#include "app/shared/ControlIds.h"
#include "app/shell/CrimblerQuibApp.h"
#include "app/shared/DlgOccManager.h"
#include "app/document/DocCommands.h"
#include "app/shell/MainWindow.h"
#include "app/dialogs/ToolDialogs.h"
#include "app/shared/UiText.h"
#include "app/controls/CustomDrawSliderCtrl.h"
#include "app/controls/TessivaneButton.h"
#include "devices/ControllerRecords.h"
#include "devices/Device.h"
#include "devices/board/TolvexController.h"
#include "display/OverlayDrawing.h"
#include "display/VideoWindow.h"
#include "engines/compression/CollectTessivaneCrimble.h"
#include "model/AlmostEqual.h"
#include "platform/MessageLog.h"
#include "platform/Numbers.h"
#include "platform/ProcessClock.h"
#include "platform/UiPrompts.h"

namespace qm {

namespace {

// Serves as the form's first size, and as the frame's size when the application has no control
// panel rectangle of positive width and height.
constexpr QSize kFormSize(300, 540);
// How often the jog and zoom buttons look whether a long request of the worker runs.
constexpr int kRequestWatchMs = 200;

constexpr const char* kProbeErrorText =
    "Temperature Probe Error\nTemperature Probe not Detected\nCheck Connections\n";
constexpr const char* kHeaterLogText =
    "\nHeater has reached an unsafe temperature\ncheck temperature probe.\nHeater has been "
    "turned off\nHeater will be reenabled\non Collect New or a device power cycle\n";
constexpr const char* kHeaterQuestion =
    "Heater has reached an unsafe temperature\nCheck temperature probe.\n\nHeater has been "
    "turned off\n\n Do you want to reenable the heater?";

// Zoom codes by button, with optics type 3 and otherwise.
constexpr std::array<int, 8> kZoomCodesDetent = {0, 2, 4, 6, 8, 10, 11, 12};
// The last two codes are the same in both tables and the first six differ, so SelectZoomByCode can
// turn a code from either table back into a button with one switch.
constexpr std::array<int, 8> kZoomCodesOther = {19, 20, 21, 22, 23, 24, 11, 12};
constexpr std::array<const char*, 8> kZoomCaptions = {"10X", "20X", "30X", "40X",
                                                      "50X", "60X", "70X", "80X"};
constexpr std::array<const char*, 8> kDetentCaptions = {"0.6", "1.0", "1.5", "2.0",
                                                        "2.5", "3.0", "3.5", "4.0"};
// The zoom buttons' places on the form: the row's left edge, pitch, width, height.
constexpr int kZoomLeft = 44;
constexpr int kZoomTop = 194;
// Left edge to left edge: with a width of 27 this leaves 3 pixels between buttons. The eighth
// button starts at 44 + 7 * 30 = 254 and ends at 281, inside the 300-pixel form.
constexpr int kZoomPitch = 30;
constexpr int kZoomWidth = 27;
constexpr int kZoomHeight = 24;

// The request code of each jog kind (1 to 9).
constexpr std::array<int, 10> kJogCodes = {0, 1, 2, 3, 7, 8, 9, 13, 14, 15};

// The leading number of a text, as the C library's conversions read it; 0 without one.
double LeadingDouble(const std::string& text)
{
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over
    // first; a text such as " +12.5 C" then reads as 12.5.
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '+') {
        ++p;
    }
    double value = 0.0;
    const auto result = std::from_chars(p, text.c_str() + text.size(), value);
    // Text after the number is ignored. An empty text, one without a number and one out of range
    // all give 0, so a caller can't tell a failed read from a real zero.
    return result.ec == std::errc() ? value : 0.0;
}

// Same reading as LeadingDouble, but it stops at the first character that is not a digit: "12.7"
// gives 12. A number too large for an int gives 0.
int LeadingInt(const std::string& text)
{
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p == '+') {
        ++p;
    }
    int value = 0;
    const auto result = std::from_chars(p, text.c_str() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

// An arrow pointing at the angle (0 up, 90 right, ...), grey at rest, green while held.
QIcon ArrowIcon(int angle, bool pressed, int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin moves to the middle of the picture before the rotation, so the arrow turns in
    // place; rotating about the corner would swing it out of the picture.
    painter.translate(size / 2.0, size / 2.0);
    painter.rotate(angle);
    // Half the picture less a margin of 2 pixels for the outline. At size 38 this is 17, so the
    // tip lies 17 pixels from the centre.
    const double s = size / 2.0 - 2.0;
    QPainterPath arrow;
    // The shape is drawn pointing up, since y grows downwards in Qt; the angle passed in is
    // therefore the clockwise turn away from up.
    arrow.moveTo(0, -s);
    arrow.lineTo(s * 0.85, 0);
    arrow.lineTo(s * 0.35, 0);
    arrow.lineTo(s * 0.35, s);
    arrow.lineTo(-s * 0.35, s);
    arrow.lineTo(-s * 0.35, 0);
    arrow.lineTo(-s * 0.85, 0);
    arrow.closeSubpath();
    const QColor fill = pressed ? QColor(73, 193, 138) : QColor(110, 110, 110);
    const QColor line = pressed ? QColor(30, 120, 80) : QColor(60, 60, 60);
    painter.setPen(QPen(line, 1.0));
    painter.setBrush(fill);
    painter.drawPath(arrow);
    return QIcon(picture);
}

// The out-of-tolerance mark: a red disc with an exclamation mark.
QIcon TemperatureMarkIcon(int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 40, 40));
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    painter.setBrush(Qt::white);
    // The bar and the dot share this width, an eighth of the picture: 2.75 pixels at size 22. Both
    // are centred by starting half of it left of the middle.
    const double w = size / 8.0;
    painter.drawRect(QRectF(size / 2.0 - w / 2, size * 0.2, w, size * 0.4));
    painter.drawEllipse(QRectF(size / 2.0 - w / 2, size * 0.68, w, w));
    return QIcon(picture);
}

// Sets both Window and Base because text fields paint their area with Base while labels and plain
// widgets use Window; one helper then serves every kind of control on the form.
void SetBackground(QWidget* widget, COLORREF colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ToQColor(colour));
    palette.setColor(QPalette::Base, ToQColor(colour));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    widget->setPalette(palette);
}

// The compression engine behind the panel's interface.
class CrimblePanelEngine final : public IPanelEngine {
public:
    // Holds a reference and owns nothing, so an adapter must not outlive the collection it was
    // made for.
    explicit CrimblePanelEngine(CollectTessivaneCrimble& engine) : m_engine(engine) {}

    int HardwareFamily() const override { return m_engine.hardwareFamily; }
    int MotionSubtype() const override { return m_engine.motionSubtype; }
    // Unlike the two values above, the model comes from a program-wide value and not from the
    // engine object.
    int ModelIndex() const override { return HardwareIdentity::model.load(); }
    // Spreads one code-based call over the engine's per-axis requests. Speed 0 is how the panel
    // ends a jog, so it has to pass through like any other speed; an unknown code does nothing.
    void RequestJog(int code, bool direction, int speed) override
    {
        switch (code) {
            case RequestCodes::JogAxis1:
                m_engine.RequestJogAxis1(direction, speed);
                break;
            case RequestCodes::JogAxis2:
                m_engine.RequestJogAxis2(direction, speed);
                break;
            case RequestCodes::JogAxis3:
                m_engine.RequestJogAxis3(direction, speed);
                break;
            case RequestCodes::JogAxis4:
                m_engine.RequestJogAxis4(direction, speed);
                break;
            case RequestCodes::JogAxis5:
                m_engine.RequestJogAxis5(direction, speed);
                break;
            case RequestCodes::JogAxis6:
                m_engine.RequestJogAxis6(direction, speed);
                break;
            case RequestCodes::JogAxes1And4:
                m_engine.RequestJogAxes1And4(direction, speed);
                break;
            case RequestCodes::JogAxes2And5:
                m_engine.RequestJogAxes2And5(direction, speed);
                break;
            case RequestCodes::JogAxes3And6:
                m_engine.RequestJogAxes3And6(direction, speed);
                break;
            default:
                break;
        }
    }
    void RequestZoomChange(int fromRow, int toRow) override
    {
        m_engine.RequestZoomChange(fromRow, toRow);
    }
    // Returns 0 when no temperature device is bound, and callers take that as "none". Otherwise
    // the type is derived from the hardware family, not asked of the device itself.
    int TemperatureDeviceType() const override
    {
        if (m_engine.temperatureDevice == nullptr) {
            return 0;
        }
        // The engine binds the temperature role of the family's device.
        switch (m_engine.hardwareFamily) {
            case ToInt(HardwareFamily::ProductController):
                return DeviceTypes::Quellometer;
            case ToInt(HardwareFamily::BoardController):
                return DeviceTypes::TolvexController;
            default:
                return DeviceTypes::ThorTempControlTC200;
        }
    }
    bool RunStarted() const override { return m_engine.runningFlag; }
    int LongRequest() const override { return m_engine.LongRequest(); }
    VideoWindow* LiveWindow() const override { return m_engine.videoWindow1; }
    bool RequestPause() override { return m_engine.RequestPause(); }
    void EndPause() override { m_engine.EndPause(); }
    void SetHeater(bool on) override
    {
        // Only the board controller's heater is switched from here; with another temperature
        // device the call has no effect.
        if (TemperatureDeviceType() != DeviceTypes::TolvexController) {
            return;
        }
        const int id = m_engine.FindDeviceByType(DeviceTypes::TolvexController, false);
        // The cast also covers a lookup that yields no board: the result is then null and the
        // heater call is skipped.
        if (auto* board = dynamic_cast<CTolvexController*>(m_engine.GetDevice(id))) {
            board->SetHeater(on);
        }
    }

private:
    CollectTessivaneCrimble& m_engine;
};

// The runner lives in a function-local static, so it is built on first use and can be registered
// at any point of start-up. It begins empty, which OnEquipmentSettings tests before calling it.
EquipmentDialogRunner& EquipmentDialog()
{
    static EquipmentDialogRunner runner;
    return runner;
}

}  // namespace

// Gives null for a missing collection, for another collection type, and for one whose object is
// not the compression engine. Callers must expect null; otherwise they own the adapter.
std::unique_ptr<IPanelEngine> MakePanelEngine(Collection* collection)
{
    if (collection == nullptr || collection->collectionType != CollectionType::TessivaneCrimble) {
        return nullptr;
    }
    auto* engine = dynamic_cast<CollectTessivaneCrimble*>(collection);
    if (engine == nullptr) {
        return nullptr;
    }
    return std::make_unique<CrimblePanelEngine>(*engine);
}

// Builds the set of functions through which the view reaches its document. A CCrimblerQuibDoc
// receives the output and temperature flags itself; for any other document, or none, they land in
// the shared flags structure.
MessageViewDocument LinkMessageViewTo(IShellDocument* document,
                                      std::shared_ptr<MessageViewFlags> flags)
{
    // The adapter is made anew for each use: the document may replace its collection.
    auto engine = std::make_shared<std::unique_ptr<IPanelEngine>>();
    MessageViewDocument link;
    link.collection = [document] {
        return document != nullptr ? document->GetCollection() : nullptr;
    };
    // The adapter is kept in a shared slot that each call refills, which destroys the previous
    // one. A returned pointer is therefore good only until the next call of this function, and
    // should not be stored.
    link.engine = [document, engine]() -> IPanelEngine* {
        *engine = MakePanelEngine(document != nullptr ? document->GetCollection() : nullptr);
        return engine->get();
    };
    // A null document also fails this cast and so takes the path with the separate flags.
    if (auto* live = dynamic_cast<CCrimblerQuibDoc*>(document)) {
        link.setOutputFlag = [live](int index, bool on) { live->SetOutputFlag(index, on); };
        link.setTemperatureOutOfTolerance = [live](bool on) {
            live->m_temperatureOutOfTolerance.store(on);
        };
        return link;
    }
    link.setOutputFlag = [flags](int index, bool on) {
        // Both a missing flags structure and an index outside the array are ignored, so a status
        // message can't write past its end.
        if (flags && index >= 0 && index < static_cast<int>(flags->outputFlags.size())) {
            flags->outputFlags[static_cast<size_t>(index)] = on;
        }
    };
    link.setTemperatureOutOfTolerance = [flags](bool on) {
        if (flags) {
            flags->temperatureOutOfTolerance = on;
        }
    };
    // Moved last: the two functions above have already taken their own shared copies, and
    // capturing after the move would leave them with an empty pointer.
    link.flags = std::move(flags);
    return link;
}

// A later registration replaces the earlier one. Until the first, the equipment button does
// nothing.
void RegisterEquipmentDialog(EquipmentDialogRunner runner)
{
    EquipmentDialog() = std::move(runner);
}

CMessageView::CMessageView(MessageViewDocument document, QWidget* parent)
    : QWidget(parent), m_mainWindow(theApp().m_pMainWnd), m_document(std::move(document))
{
    SetControlId(this, kFormId);
    MarkAsForm(this);
    BuildForm();
    // Must come after BuildForm, because it walks the children that exist now. Widgets added later
    // are picked up by the filter's ChildAdded branch.
    WatchChildren(this);
    m_requestWatch = new QTimer(this);
    connect(m_requestWatch, &QTimer::timeout, this, [this] { UpdateRequestButtons(); });
    m_requestWatch->start(kRequestWatchMs);
}

// Runs on the watch timer, five times a second, since nothing here announces the start or end of a
// long request. Without an engine the buttons stay enabled; a press then changes the panel's own
// state but posts no request.
void CMessageView::UpdateRequestButtons()
{
    const IPanelEngine* engine = Engine();
    const bool free = engine == nullptr || engine->LongRequest() == 0;
    for (JogButton& jog : m_jog) {
        jog.button->setEnabled(free);
    }
    for (QPushButton* button : m_zoom) {
        button->setEnabled(free);
    }
}

CMessageView::~CMessageView()
{
    // The application-wide filter is in place only while a jog runs, so it is taken off here if
    // the view goes away in the middle of one.
    if (m_appFilterInstalled) {
        qApp->removeEventFilter(this);
    }
    if (m_mainWindow != nullptr) {
        for (DialogSlot slot : {DialogSlot::OpticsZoom, DialogSlot::OpticsCenter}) {
            // An open optics dialog closes together with the panel. The slot is asked first and
            // its pointer tested too, so an empty slot is passed over.
            if (m_mainWindow->DialogOpen(slot) && m_mainWindow->DialogIn(slot)) {
                m_mainWindow->DialogIn(slot)->close();
            }
        }
    }
}

void CMessageView::BuildForm()
{
    resize(kFormSize);
    setAutoFillBackground(true);
    SetBackground(this, kBackgroundColour);

    auto label = [this](const char* text, int x, int y, int w, int h, int align) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(x, y, w, h);
        l->setAlignment(Qt::Alignment(align));
        return l;
    };
    auto* actuator = new QGroupBox(QStringLiteral("Actuator Control"), this);
    actuator->setGeometry(6, 2, 288, 184);
    // The box is a sibling of the controls drawn inside its outline, not their parent. Keeping it
    // at the bottom of the stacking order lets those controls show and receive the mouse.
    actuator->lower();

    // Jog buttons in hit-test order, with their rows, nominal directions and icon pairs.
    struct Place {
        int id, row, direction, normalIcon, pressedIcon, x, y;
    };
    // Row 0 is left and right, 1 is backward and forward, 2 is up and down; the row later becomes
    // part of the jog kind. The icon numbers index m_icons, so Backward with 6 and 7 carries the
    // arrow that points up.
    const std::array<Place, 6> places = {{
        {IDC_JOG_BACKWARD, 1, 0, 6, 7, 20, 42},
        {IDC_JOG_FORWARD, 1, 1, 0, 1, 20, 86},
        {IDC_JOG_RIGHT, 0, 1, 4, 5, 130, 64},
        {IDC_JOG_LEFT, 0, 0, 2, 3, 86, 64},
        {IDC_JOG_UP, 2, 0, 6, 7, 178, 42},
        {IDC_JOG_DOWN, 2, 1, 0, 1, 178, 86},
    }};
    for (size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        // No clicked signal is connected: a jog lasts as long as the button is held, so press and
        // release are handled in eventFilter instead.
        auto* button = new CTessivaneButton(this);
        SetControlId(button, p.id);
        button->setGeometry(p.x, p.y, 40, 40);
        button->setFocusPolicy(Qt::NoFocus);
        m_jog[i] = {button, p.row, p.direction != 0, p.normalIcon, p.pressedIcon};
    }
    const int center = Qt::AlignHCenter | Qt::AlignVCenter;
    label("Backward", 10, 26, 60, 14, center);
    label("Forward", 10, 128, 60, 14, center);
    label("L  ", 86, 48, 40, 14, center);
    label("R   ", 130, 48, 40, 14, center);
    label("Up", 178, 26, 40, 14, center);
    label("Down", 178, 128, 40, 14, center);

    const std::array<const char*, 3> groups = {"Beam", "Camera", "Both"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(groups[static_cast<size_t>(i)]), this);
        // Relies on the three group ids being consecutive. The position in m_groups is also the
        // group number that OnLeftPress uses to work out the jog kind.
        SetControlId(radio, IDC_GROUP_BEAM + i);
        radio->setGeometry(226, 42 + 22 * i, 66, 20);
        m_groups[static_cast<size_t>(i)] = radio;
    }
    // The radios share the form as parent, so Qt keeps them exclusive; one has to be checked at
    // the start for a group to be chosen at all.
    m_groups[0]->setChecked(true);

    label("Jog Speed (1-4)", 14, 156, 92, 18, Qt::AlignLeft | Qt::AlignVCenter);
    m_spin = new QSpinBox(this);
    SetControlId(m_spin, IDC_JOG_SPIN);
    m_spin->setGeometry(108, 154, 52, 22);
    // A wide provisional range, so that the stored speed is not cut here; OnInitialUpdate narrows
    // it to 1 to 4 and clamps the value.
    m_spin->setRange(0, 100);
    m_spin->setValue(m_jogSpeed);
    // The spin's own edit is its buddy, the read-only jog speed field.
    m_jogSpeedEdit = m_spin->findChild<QLineEdit*>();
    if (m_jogSpeedEdit != nullptr) {
        SetControlId(m_jogSpeedEdit, IDC_JOG_SPEED);
        // Stops typing into the field while the spin's arrows still change the value.
        m_jogSpeedEdit->setReadOnly(true);
    }

    m_zoomLabel = label("Zoom  ", 6, kZoomTop, 38, kZoomHeight, Qt::AlignLeft | Qt::AlignVCenter);
    SetControlId(m_zoomLabel, IDC_ZOOM_LABEL);
    for (int i = 0; i < kZoomButtonCount; ++i) {
        auto* button =
            new QPushButton(QString::fromUtf8(kZoomCaptions[static_cast<size_t>(i)]), this);
        SetControlId(button, kZoomIds[static_cast<size_t>(i)]);
        button->setGeometry(kZoomLeft + kZoomPitch * i, kZoomTop, kZoomWidth, kZoomHeight);
        button->setFlat(true);
        button->setFocusPolicy(Qt::NoFocus);
        // The button's position is captured by value and is the key to everything about a zoom
        // step: its code, its caption and its row number.
        connect(button, &QPushButton::clicked, this, [this, i] { OnZoom(i); });
        m_zoom[static_cast<size_t>(i)] = button;
    }

    m_equipment = new QPushButton(QStringLiteral("Equip.\nSettings"), this);
    SetControlId(m_equipment, IDC_EQUIPMENT);
    m_equipment->setGeometry(8, 226, 70, 42);
    connect(m_equipment, &QPushButton::clicked, this, [this] { OnEquipmentSettings(); });

    auto* gainBox = new QGroupBox(QStringLiteral("Camera Gain (0-25)"), this);
    gainBox->setGeometry(86, 220, 208, 52);
    gainBox->lower();
    m_gainSlider = new CCustomDrawSliderCtrl(this);
    SetControlId(m_gainSlider, IDC_GAIN_SLIDER);
    m_gainSlider->setGeometry(94, 240, 150, 24);
    m_gainSlider->setTickPosition(QSlider::TicksBelow);
    // The camera gets a new gain on this signal only. Value changes are not connected, so moving
    // the slider from code sends nothing back to the camera.
    connect(m_gainSlider, &CCustomDrawSliderCtrl::ReleasedCapture, this,
            [this] { OnGainSliderReleased(); });
    m_gainEdit = new QLineEdit(this);
    SetControlId(m_gainEdit, IDC_GAIN);
    m_gainEdit->setGeometry(250, 242, 38, 20);
    m_gainEdit->setReadOnly(true);

    label("Initial Size (um)", 8, 282, 112, 20, Qt::AlignLeft | Qt::AlignVCenter);
    m_initialSize = new QLineEdit(this);
    SetControlId(m_initialSize, IDC_INITIAL_SIZE);
    m_initialSize->setGeometry(122, 282, 70, 20);
    m_initialSize->setReadOnly(true);

    label("Current Temp. (\u00B0C)   ", 8, 308, 112, 20, Qt::AlignLeft | Qt::AlignVCenter);
    m_temperature = new QLineEdit(this);
    SetControlId(m_temperature, IDC_TEMPERATURE);
    m_temperature->setGeometry(122, 308, 70, 20);
    m_temperature->setReadOnly(true);
    // A button used purely as a picture: no click is connected, and OnTemperature just shows or
    // hides it.
    m_temperatureMark = new CTessivaneButton(this);
    SetControlId(m_temperatureMark, IDC_TEMPERATURE_MARK);
    m_temperatureMark->setGeometry(198, 302, 30, 30);
    m_temperatureMark->setFocusPolicy(Qt::NoFocus);

    m_log = new QPlainTextEdit(this);
    SetControlId(m_log, IDC_LOG);
    m_log->setGeometry(8, 340, 286, 190);
    m_log->setReadOnly(true);
    // Every line whole in the pane's width: a message must not lose its end at the edge, and
    // a long path or number without spaces breaks anywhere.
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Colours of the form (OnCtlColor): every control gets its background and black text.
    for (QWidget* child : findChildren<QWidget*>()) {
        // Has to run after the controls are made and their read-only states set, since the colour
        // depends on that state. The search goes through all levels, so the edit inside the spin
        // box is coloured too.
        SetBackground(child, CtlColour(child));
    }
}

// Text fields are told apart by whether they can be edited; other kinds of control take the form's
// background.
COLORREF CMessageView::CtlColour(const QWidget* control)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(control)) {
        return edit->isReadOnly() ? kReadOnlyColour : kEditColour;
    }
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(control)) {
        return text->isReadOnly() ? kReadOnlyColour : kEditColour;
    }
    return kBackgroundColour;
}

void CMessageView::WatchChildren(QObject* root)
{
    // Qt keeps a single entry for a filter installed twice on the same object, so watching a
    // branch again does not make events arrive twice.
    root->installEventFilter(this);
    for (QObject* child : root->children()) {
        // Children that are not widgets, such as the timer, get no mouse or key input and are left
        // out.
        if (child->isWidgetType()) {
            WatchChildren(child);
        }
    }
}

void CMessageView::OnInitialUpdate()
{
    // 1-2: the frame fits the form and goes to the control panel's place, frameless.
    if (auto* frame = qobject_cast<CChildFrame*>(parentWidget())) {
        const UiRect& r = theApp().controlPanelRect;
        // An empty or inverted rectangle means no place has been set for the panel; the frame then
        // keeps its position and only takes the form's size.
        if (r.Width() > 0 && r.Height() > 0) {
            frame->MoveTo(QRect(r.left, r.top, r.Width(), r.Height()));
        } else {
            frame->resize(kFormSize);
        }
    }
    // 3
    FitLogToView();
    // 4
    const int markSize =
        std::max(1, std::min(m_temperatureMark->width(), m_temperatureMark->height()) - 8);
    // The picture is 8 pixels smaller than the button: for the 30 by 30 mark it is 22. The lower
    // bound of 1 keeps the picture from having no size.
    m_temperatureMark->setIcon(TemperatureMarkIcon(markSize));
    m_temperatureMark->setIconSize(QSize(markSize, markSize));
    // Giving the background colour for all four faces makes the button itself blend into the form,
    // leaving just the red disc visible.
    m_temperatureMark->SetFaceColours(kBackgroundColour, kBackgroundColour, kBackgroundColour,
                                      kBackgroundColour);
    m_temperatureMark->hide();
    // 5: 378/379 down, 380/381 left, 382/383 right, 384/386 up.
    const QWidget* backward = m_jog[0].button;
    const int iconSize = std::max(1, std::min(backward->width(), backward->height()) - 2);
    // One angle per pair of icons, the even one at rest and the odd one pressed. Icon 5, for
    // example, takes angles[2] = 90 and is the pressed arrow to the right.
    const std::array<int, 4> angles = {180, 270, 90, 0};
    for (size_t i = 0; i < m_icons.size(); ++i) {
        m_icons[i] = ArrowIcon(angles[i / 2], i % 2 == 1, iconSize);
    }
    for (JogButton& jog : m_jog) {
        jog.button->setIconSize(QSize(iconSize, iconSize));
    }
    // Can only come after the loop that draws the icons; before it the buttons would be given
    // empty ones.
    ShowNormalIcons();
    // 6
    m_spin->setRange(1, 4);
    // The clamp brings a stored speed outside the range to its nearer end: 0 becomes 1 and 9
    // becomes 4.
    m_spin->setValue(std::clamp(m_jogSpeed, 1, 4));
    // 7
    for (QPushButton* button : m_zoom) {
        SetZoomFace(button, m_zoomNormalColour);
    }
    // 8
    m_gainSlider->setRange(0, 25);
}

// Stretches the log to the form, keeping its top left corner. For 300 by 540 the width stays 286,
// as 300 - 100 is less, and the height becomes 540 - 340 - 14 = 186; for a form 800 wide the width
// becomes 700. The present width is the lower limit, so a later call on a narrower form does not
// shrink it.
void CMessageView::FitLogToView()
{
    if (m_log == nullptr) {
        return;
    }
    const QRect pane = m_log->geometry();
    const int width = std::max(pane.width(), this->width() - 100);
    const int height = std::max(100, this->height() - pane.top() - 14);
    m_log->setGeometry(pane.left(), pane.top(), width, height);
}

// Inside a child frame the frame has to move, as the view only fills it; a view standing alone
// moves itself.
void CMessageView::MoveFrameTo(const UiRect& rect)
{
    const QRect target(rect.left, rect.top, rect.Width(), rect.Height());
    if (auto* frame = qobject_cast<CChildFrame*>(parentWidget())) {
        frame->MoveTo(target);
    } else {
        setGeometry(target);
    }
}

Collection* CMessageView::CurrentCollection() const
{
    return m_document.collection ? m_document.collection() : nullptr;
}

// Asks the link each time, which may rebuild the adapter, so a pointer from an earlier call must
// not be used after this one.
IPanelEngine* CMessageView::Engine() const
{
    return m_document.engine ? m_document.engine() : nullptr;
}

// Takes the first entry of the collection's cameras and returns null when there are none. The
// collection keeps ownership.
Camera* CMessageView::MainCamera() const
{
    Collection* collection = CurrentCollection();
    if (collection == nullptr || collection->cameras.empty()) {
        return nullptr;
    }
    return collection->cameras.begin()->second.get();
}

// Combines the zoom factor with the camera's scale: factor 2 and 1.5 pixels per micron at unit
// zoom give 3. Without a camera it returns 1, so pixel values then pass as microns; a zero factor
// gives 0, which callers that divide must check for.
double CMessageView::GetPixelsPerMicron() const
{
    Camera* camera = MainCamera();
    if (camera == nullptr) {
        return 1.0;
    }
    return CurrentCollection()->controls.GetZoomFactor() * camera->pixPerUmPerZoom;
}

// Adapts the form to the hardware and may be called again, since each part is set from scratch or
// to a fixed value. Without a collection the zoom row and the group choice disappear.
void CMessageView::ConfigureForHardware()
{
    Collection* collection = CurrentCollection();
    IPanelEngine* engine = Engine();
    // 1
    m_opticsType = collection != nullptr ? collection->opticsType : -1;

    // The zoom row starts from the form's own layout each time, so a second configuration
    // does not widen or move the buttons again.
    for (int i = 0; i < kZoomButtonCount; ++i) {
        QPushButton* button = m_zoom[static_cast<size_t>(i)];
        button->setGeometry(kZoomLeft + kZoomPitch * i, kZoomTop, kZoomWidth, kZoomHeight);
        button->setText(QString::fromUtf8(kZoomCaptions[static_cast<size_t>(i)]));
        button->setVisible(true);
    }
    m_zoomLabel->setVisible(true);

    if (m_opticsType == 2) {
        // 2
        m_zoom[6]->hide();
        m_zoom[7]->hide();
        QRect first = m_zoom[0]->geometry();
        // With six buttons left, each grows from 27 to 35 pixels. The first widens in place from
        // 44 to 79.
        m_zoom[0]->setGeometry(first.adjusted(0, 0, 8, 0));
        for (int i = 0; i < 5; ++i) {
            QPushButton* button = m_zoom[static_cast<size_t>(i + 1)];
            const QRect r = button->geometry();
            // Each further button moves 10 pixels more than the one before, which turns the pitch
            // of 30 into 40. The sixth goes from 194 to 244 and ends at 279, with gaps of 5 pixels
            // between neighbours.
            button->setGeometry(r.left() + 10 * (i + 1), r.top(), r.width() + 8, r.height());
        }
    } else if (m_opticsType == 3) {
        // 3
        for (int i = 0; i < kZoomButtonCount; ++i) {
            m_zoom[static_cast<size_t>(i)]->setText(
                QString::fromUtf8(kDetentCaptions[static_cast<size_t>(i)]));
        }
    } else {
        // 4
        m_zoomLabel->hide();
        for (QPushButton* button : m_zoom) {
            button->hide();
        }
    }

    // 5
    const int subtype = engine != nullptr ? engine->MotionSubtype() : 0;
    for (QRadioButton* radio : m_groups) {
        // The radios need a collection and a subtype other than StageOnly. A missing engine counts
        // as subtype 0.
        radio->setVisible(collection != nullptr && subtype != MotionSubtype::StageOnly);
    }
    if (subtype == MotionSubtype::SplitAxes) {
        m_groups[2]->hide();
    }

    // 6
    if ((m_opticsType == 2 || m_opticsType == 3) && collection != nullptr) {
        // Brings the row in line with the stored code without asking the hardware to move.
        SelectZoomByCode(collection->controls.zoomCode);
    }

    // 7
    if (subtype == MotionSubtype::AllAxes) {
        m_gainSlider->setRange(1, 100);
    }
}

// Reverses both code tables at once: 6 and 22 both mean the fourth button. OnZoom then writes back
// the code from the table in force, so a stored 22 with optics type 3 becomes 6.
void CMessageView::SelectZoomByCode(int code)
{
    int index = 0;
    switch (code) {
        case 0:
        case 19:
            index = 0;
            break;
        case 2:
        case 20:
            index = 1;
            break;
        case 4:
        case 21:
            index = 2;
            break;
        case 6:
        case 22:
            index = 3;
            break;
        case 8:
        case 23:
            index = 4;
            break;
        case 10:
        case 24:
            index = 5;
            break;
        case 11:
            index = 6;
            break;
        case 12:
            index = 7;
            break;
        default:
            // An unknown code selects the first button, and the stored code is replaced by that
            // button's.
            index = 0;
            break;
    }
    // The handler sees no change of the zoom number, so it posts no zoom move.
    m_currentZoom = 10 * (index + 1);
    m_previousZoom = m_currentZoom;
    OnZoom(index);
}

// Replaces the button's whole style sheet. The grey for the disabled state is named explicitly
// because the fixed black text would otherwise apply there as well.
void CMessageView::SetZoomFace(QPushButton* button, COLORREF colour)
{
    const QColor face = ToQColor(colour);
    // Off (while the worker carries out a long request) in the style's grey text.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: black; "
                                         "border: 1px solid #bdbdbd; } "
                                         "QPushButton:disabled { color: %2; }")
                              .arg(face.name(), button->palette()
                                                    .color(QPalette::Disabled, QPalette::ButtonText)
                                                    .name()));
}

void CMessageView::HighlightZoom(int index)
{
    for (int i = 0; i < kZoomButtonCount; ++i) {
        SetZoomFace(m_zoom[static_cast<size_t>(i)],
                    i == index ? m_zoomHighlightColour : m_zoomNormalColour);
    }
}

// Reached by a click and by SelectZoomByCode. It updates the highlight, the zoom numbers, the
// stored code and the overlay grid, and lets RequestZoomMove decide whether anything has to move.
void CMessageView::OnZoom(int index)
{
    if (index < 0 || index >= kZoomButtonCount) {
        return;
    }
    // 1-2
    HighlightZoom(index);
    // The old number is saved before it is overwritten; the pair is what RequestZoomMove compares.
    m_previousZoom = m_currentZoom;
    m_currentZoom = 10 * (index + 1);
    // 3
    Collection* collection = CurrentCollection();
    if (collection != nullptr) {
        const auto& codes = m_opticsType == 3 ? kZoomCodesDetent : kZoomCodesOther;
        // Index 2, for example, stores 4 with optics type 3 and 21 otherwise. This is done before
        // the zoom factor is asked for in the grid calculation below.
        collection->controls.zoomCode = codes[static_cast<size_t>(index)];
    }
    // 4
    IPanelEngine* engine = Engine();
    if (VideoWindow* window = engine != nullptr ? engine->LiveWindow() : nullptr) {
        window->ReportMeasurements();
        const double pixelsPerMicron = GetPixelsPerMicron();
        window->EditOverlays([pixelsPerMicron](OverlaySettings& overlays) {
            // The spacing in microns is the fixed quantity, so the one in pixels is recomputed at
            // each zoom step: 50 microns at 3 pixels per micron are drawn 150 pixels apart.
            overlays.gridSpacingPx = static_cast<float>(overlays.gridSpacingUm * pixelsPerMicron);
        });
    }
    // 5
    RequestZoomMove();
}

// Posts a move only for optics type 2 with automatic centring on. The zoom numbers are turned back
// into rows, so going from 20 to 50 asks for row 1 to row 4; equal rows post nothing.
void CMessageView::RequestZoomMove()
{
    Collection* collection = CurrentCollection();
    IPanelEngine* engine = Engine();
    if (collection == nullptr || engine == nullptr || !collection->controls.autoOpticsCentering ||
        m_opticsType != 2) {
        return;
    }
    const int fromRow = m_previousZoom / 10 - 1;
    const int toRow = m_currentZoom / 10 - 1;
    if (fromRow != toRow) {
        engine->RequestZoomChange(fromRow, toRow);
    }
}

// Copies what the controls show into the members that the handlers use. The gain is parsed from
// its text field, so an empty field reads as 0.
void CMessageView::ReadControlsBack()
{
    m_jogSpeed = m_spin->value();
    for (int i = 0; i < 3; ++i) {
        if (m_groups[static_cast<size_t>(i)]->isChecked()) {
            m_jogGroup = i;
        }
    }
    m_cameraGain = LeadingInt(m_gainEdit->text().toStdString());
}

// Turns a button's nominal direction into the one the hardware needs. On a ProductController kinds
// 1 to 3 are reversed, plus kind 5 for model 0 or kind 6 for other models; on a BoardController
// kinds 4 and 5 are. Other families, or no engine, leave it alone.
bool CMessageView::JogDirection(int kind, bool nominal) const
{
    IPanelEngine* engine = Engine();
    bool inverted = false;
    if (engine != nullptr) {
        const int family = engine->HardwareFamily();
        if (family == HardwareFamily::ProductController) {
            const int sixth = engine->ModelIndex() == 0 ? 5 : 6;
            inverted = kind == 1 || kind == 2 || kind == 3 || kind == sixth;
        } else if (family == HardwareFamily::BoardController) {
            inverted = kind == 4 || kind == 5;
        }
    }
    return inverted ? !nominal : nominal;
}

// Entry 0 of the code table is only a filler that lets the kind serve as index: kind 4 posts code
// 7. The range check also drops the -1 that stands for no active button.
void CMessageView::PostJog(int kind, bool direction, int speed)
{
    if (IPanelEngine* engine = Engine(); engine != nullptr && kind >= 1 && kind <= 9) {
        engine->RequestJog(kJogCodes[static_cast<size_t>(kind)], direction, speed);
    }
}

void CMessageView::ShowNormalIcons()
{
    for (JogButton& jog : m_jog) {
        jog.button->setIcon(m_icons[static_cast<size_t>(jog.normalIcon)]);
    }
}

void CMessageView::OnLeftPress(const QPointF& globalPos)
{
    // A jog whose release never arrived is stopped before the kind changes.
    StopJog();
    const QPoint point = globalPos.toPoint();
    for (JogButton& jog : m_jog) {
        // Compared in screen coordinates, because the press may have been delivered to any widget
        // of the form.
        const QRect area(jog.button->mapToGlobal(QPoint(0, 0)), jog.button->size());
        if (!area.contains(point)) {
            continue;
        }
        if (IPanelEngine* engine = Engine(); engine != nullptr && engine->LongRequest() != 0) {
            // The press is hit-tested by hand: a button that is off must not jog either.
            break;
        }
        // Each group adds three kinds: row 0 gives kind 1 for Beam, 4 for Camera and 7 for Both.
        // It is stored so that the stop goes to the same axis even if another group is chosen
        // meanwhile.
        m_activeKind = (jog.row + 1) + 3 * std::clamp(m_jogGroup, 0, 2);
        m_nominalDirection = jog.direction;
        jog.button->setIcon(m_icons[static_cast<size_t>(jog.pressedIcon)]);
        // The pressed icon appears even without an engine, but a jog counts as running, and the
        // application filter goes in, only if a request could be posted.
        if (Engine() != nullptr) {
            PostJog(m_activeKind, JogDirection(m_activeKind, m_nominalDirection), m_jogSpeed);
            m_jogRunning = true;
            if (!m_appFilterInstalled) {
                // While the jog runs, a release or a loss of the window anywhere stops it.
                qApp->installEventFilter(this);
                m_appFilterInstalled = true;
            }
        }
        return;
    }
    // Reached when the press hit no jog button or a long request is running; the matching release
    // is then ignored.
    m_activeKind = -1;
}

void CMessageView::OnLeftRelease()
{
    if (m_activeKind == -1) {
        return;
    }
    // Done here as well as in StopJog, which returns early when no jog was running and would leave
    // the pressed icon showing.
    ShowNormalIcons();
    StopJog();
}

// Can be called at any time and more than once: the stop request goes out just once for each
// started jog. Every way of ending a jog comes through here.
void CMessageView::StopJog()
{
    if (m_appFilterInstalled) {
        qApp->removeEventFilter(this);
        m_appFilterInstalled = false;
    }
    if (!m_jogRunning) {
        return;
    }
    // Cleared before the request is posted, so a second call finds nothing left to stop.
    m_jogRunning = false;
    ShowNormalIcons();
    // Speed 0 stops the jog, sent with the kind and nominal direction stored at the press.
    PostJog(m_activeKind, JogDirection(m_activeKind, m_nominalDirection), 0);
}

// Works in two halves. The first looks at events of any object in the application, but only while
// a jog runs, for reasons to stop it; the second handles input meant for this form. While both
// filters are installed one release can pass here twice, which is harmless as the second pass
// finds the jog already stopped.
bool CMessageView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (m_jogRunning) {
        bool stop = false;
        if (type == QEvent::MouseButtonRelease) {
            // A left release counts wherever the pointer is, so dragging off the button before
            // letting go still ends the jog.
            stop = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (type == QEvent::WindowBlocked || type == QEvent::WindowDeactivate) {
            QWidget* own = window();
            // The event may be delivered to the top-level widget or to its native window object,
            // so both are accepted; other windows of the program do not stop the jog.
            stop = watched == own ||
                   (own->windowHandle() != nullptr && watched == own->windowHandle());
        } else if (type == QEvent::ApplicationDeactivate) {
            stop = true;
        } else if (type == QEvent::ApplicationStateChange) {
            stop = static_cast<QApplicationStateChangeEvent*>(event)->applicationState() !=
                   Qt::ApplicationActive;
        }
        if (stop) {
            StopJog();
        }
    }

    // The widget test comes before the cast, since the application filter also delivers events of
    // objects that are not widgets.
    const bool mine = watched == this ||
                      (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)));
    if (!mine) {
        return QWidget::eventFilter(watched, event);
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
        type == QEvent::MouseButtonRelease || type == QEvent::KeyPress) {
        // Happens before the press is handled, so that OnLeftPress works with the speed and group
        // now on the form. The filter runs ahead of the control itself, so a change made by this
        // very event is picked up with the next one.
        ReadControlsBack();
    }
    // Qt reports the second press of a quick pair as a double click; treating it as a press lets
    // rapid taps on a jog button each start a jog.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press handed on to the parents passes the filter again: it counts once.
        const bool seen = event == m_lastPress && mouse->timestamp() == m_lastPressTime;
        m_lastPress = event;
        m_lastPressTime = mouse->timestamp();
        if (mouse->button() == Qt::LeftButton && !seen) {
            OnLeftPress(mouse->globalPosition());
        }
    } else if (type == QEvent::MouseButtonRelease) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            OnLeftRelease();
        }
    } else if (type == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            WatchChildren(child);
        }
    }
    // The event is passed on after being looked at, so spin box, slider and buttons still react in
    // their usual way.
    return QWidget::eventFilter(watched, event);
}

// Receives the worker's messages as a number and a text. Numbers without a case here are ignored.
void CMessageView::OnStatus(int code, const std::string& text)
{
    switch (code) {
        case 42:
            m_gainEdit->setText(ToUiText(text));
            // The slider holds the value within its range while the field shows the text as it
            // came, so the two can differ.
            m_gainSlider->setValue(LeadingInt(text));
            break;
        case 44:
            OnTemperature(text);
            break;
        case 52:
        case 53:
        case 54: {
            const bool on = LeadingInt(text) != 0;
            // One message can set several flags: 52 sets flag 0, 53 sets flags 1 to 5 together,
            // and 54 sets flag 6. Any leading number other than 0 means on.
            const int first = code == 52 ? 0 : (code == 53 ? 1 : 6);
            const int last = code == 53 ? 5 : first;
            for (int i = first; i <= last && m_document.setOutputFlag; ++i) {
                m_document.setOutputFlag(i, on);
            }
            break;
        }
        case 64:
            if (m_mainWindow != nullptr) {
                m_mainWindow->SetStatusText(FormatC("%.1f fps", LeadingDouble(text)));
            }
            break;
        case 79: {
            const double pixelsPerMicron = GetPixelsPerMicron();
            // A zero or missing zoom factor or scale measures nothing: the old size stays.
            if (std::isfinite(pixelsPerMicron) && pixelsPerMicron > 0.0) {
                // The message carries pixels: 450 at 3 pixels per micron shows as 150.0.
                m_initialSize->setText(
                    QString::fromStdString(FormatC("%.1f", LeadingDouble(text) / pixelsPerMicron)));
            }
            break;
        }
        default:
            break;
    }
}

void CMessageView::OnTemperature(const std::string& text)
{
    // 1
    m_temperature->setText(ToUiText(text));
    const auto t = static_cast<float>(LeadingDouble(text));
    Collection* collection = CurrentCollection();
    IPanelEngine* engine = Engine();

    // 2
    bool outOfTolerance = false;
    // A missing engine counts as device type 0, which is not among the types that can raise the
    // mark.
    const int deviceType = engine != nullptr ? engine->TemperatureDeviceType() : 0;
    if (collection != nullptr && collection->controls.temperatureWarnings &&
        (deviceType == DeviceTypes::ThorTempControlTC200 ||
         deviceType == DeviceTypes::TolvexController || deviceType == DeviceTypes::Quellometer)) {
        // The difference must exceed the tolerance: with set point 37 and tolerance 1, a reading
        // of 38.5 raises the mark and 38 does not. With warnings off the result stays false, which
        // also clears a mark raised earlier.
        outOfTolerance = std::fabs(collection->controls.temperatureSetPoint - t) >
                         collection->controls.temperatureToleranceC;
    }
    if (m_document.setTemperatureOutOfTolerance) {
        m_document.setTemperatureOutOfTolerance(outOfTolerance);
    }
    m_temperatureMark->setVisible(outOfTolerance);

    // 3
    const int subtype = engine != nullptr ? engine->MotionSubtype() : 0;
    // The tolerance mark is already settled at this point; disabling heater errors suppresses only
    // the messages that follow.
    if (collection == nullptr || collection->controls.disableHeaterErrors ||
        subtype == MotionSubtype::StageOnly) {
        return;
    }
    const double v = LeadingDouble(text);
    // Negative readings serve as error signals: below -2 for the probe, between -2 and 0 for the
    // heater. Exactly -2 and exactly 0 match neither.
    if (v < -2.0 && m_probeErrorPending) {
        // Cleared before the message appears, so a further bad reading arriving while it is open
        // does not raise another.
        m_probeErrorPending = false;
        MessageLog::GetInstance()->Write(kProbeErrorText);
        if (!engine->RunStarted()) {
            ShowMessage(kProbeErrorText, kProgramName, PromptIcon::Error);
        }
    } else if (v > -2.0 && v < 0.0 && m_heaterErrorPending &&
               engine->HardwareFamily() == HardwareFamily::BoardController) {
        m_heaterErrorPending = false;
        MessageLog::GetInstance()->Write(kHeaterLogText);
        // Once a run has started the event is only logged; no question is put on the screen.
        if (engine->RunStarted()) {
            return;
        }
        const int answer = ShowMessage(kHeaterQuestion, kProgramName, PromptIcon::Error,
                                       PromptButtons::YesNo, IDYES);
        if (answer == IDYES && engine->TemperatureDeviceType() != 0) {
            // The pause keeps the manual-control worker off the serial line meanwhile; a long
            // request keeps the line itself, and a pause would take its word.
            if (!engine->RequestPause()) {
                ShowLongRequestBusy(engine->LongRequest(), "the heater was not reenabled.",
                                    "It will be reenabled on Collect New or a device power cycle.");
                // A refused pause needs no EndPause, so this path leaves without it.
                return;
            }
            SleepMs(500);
            engine->SetHeater(true);
            // Pairs with the successful RequestPause above; any exit added between the two has to
            // call it as well.
            engine->EndPause();
        }
    }
}

// Returns the field as displayed, rounded to one decimal; it is empty until a size has arrived.
std::string CMessageView::GetInitialSizeText() const
{
    return m_initialSize->text().toStdString();
}

// Adds the text as it is, without a line break of its own, so a message that doesn't end in one is
// continued by the next.
void CMessageView::AppendLog(const std::string& text)
{
    // Counts line breaks in the text, not lines as wrapped on screen: "\nA\nB\n" adds 3.
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    QTextCursor cursor = m_log->textCursor();
    // Insertion is forced to the end, because the user may have clicked or selected somewhere in
    // the log.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ToUiText(text));
    m_log->setTextCursor(cursor);
    m_logLineCount += lines;
    m_log->ensureCursorVisible();
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

void CMessageView::OnGainSliderReleased()
{
    // 1
    ReadControlsBack();
    // Comes after ReadControlsBack, which fills the same member from the text field with the value
    // from before the slider moved.
    m_cameraGain = m_gainSlider->value();
    m_gainEdit->setText(QString::number(m_cameraGain));
    // 2
    Camera* camera = MainCamera();
    if (camera == nullptr) {
        return;
    }
    const double reported = camera->ReportGain();
    // The camera is asked for its gain before the new one is set; the collection counts as
    // modified only if the two differ, so letting go at 12 when the camera reports 12 changes
    // nothing.
    if (!AlmostEqualAsFloat(reported, m_cameraGain)) {
        CurrentCollection()->modified = true;
    }
    // A negative value would turn into a huge number in the unsigned cast, so it is raised to 0
    // first.
    camera->SetGain(static_cast<unsigned>(std::max(0, m_cameraGain)));
}

void CMessageView::OnEquipmentSettings()
{
    Collection* collection = CurrentCollection();
    // Without a collection there are no controls to edit, and without a registered runner there is
    // no dialog to show.
    if (collection == nullptr || !EquipmentDialog()) {
        return;
    }
    Camera* second = collection->GetCamera(collection->GetAuxCameraId());
    // The runner works on the collection's modified mark and controls. Only a true result makes
    // the panel read its own fields again.
    if (EquipmentDialog()(this, collection->modified, collection->controls, MainCamera(), second)) {
        ReadControlsBack();
    }
}

// Ties the control panel kind to a maker. Each view gets its own flags structure, and the same
// object is returned twice because the shell needs it both as a widget and through the view
// interface.
void RegisterMessageView()
{
    RegisterViewMaker(static_cast<int>(ViewKind::ControlPanel),
                      [](IShellDocument* document) -> std::pair<QWidget*, IShellView*> {
                          auto* view = new CMessageView(
                              LinkMessageViewTo(document, std::make_shared<MessageViewFlags>()));
                          return {view, view};
                      });
}

}  // namespace qm
