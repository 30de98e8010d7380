/*
 * Builds the whole dialog in its constructor: it settles the dpi, scales the splash picture to
 * match, fills the labels and sets them out with an OK button that closes the dialog through
 * accept. Each control is also given its resource id.
 */
#include "app/shell/AboutDlg.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

#include "app/shared/ControlIds.h"
#include "resources/Pictures.h"
#include "resources/Resource.h"

namespace qm {

CAboutDlg::CAboutDlg(QWidget* parent, int dpiX, int dpiY) : QDialog(parent)
{
    SetControlId(this, res::IDD_ABOUTBOX);
    setWindowTitle(QStringLiteral("About Quellometer"));
    // One missing value replaces both. Without a screen 96 is used, which keeps 680 x 529.
    if (dpiX <= 0 || dpiY <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        dpiX = screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInchX())) : 96;
        dpiY = screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
    }
    // Multiplying before dividing loses less than a pixel: 144 dpi gives 1020 x 793, cut from
    // 793.5.
    const QSize size(680 * dpiX / 96, 529 * dpiY / 96);
    const QImage picture = res::LoadBitmap(res::IDB_SPLASH);
    m_picture.setPixmap(QPixmap::fromImage(
        picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    m_picture.setFixedSize(size);
    SetControlId(&m_picture, res::IDC_ABOUT_PICTURE);
    m_version.setText(QString::fromLatin1(kVersionText));
    SetControlId(&m_version, res::IDC_ABOUT_VERSION);
    m_notice.setText(QString::fromLatin1(kNoticeText));
    SetControlId(&m_notice, res::IDC_ABOUT_NOTICE);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    SetControlId(buttons->button(QDialogButtonBox::Ok), 1);  // IDOK
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* texts = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    lines->addWidget(&m_version);
    lines->addWidget(&m_notice);
    texts->addLayout(lines, 1);
    texts->addWidget(buttons, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    // The layout makes the label members children of the dialog. Members are destroyed before the
    // QWidget base, so they have left the child list by the time it deletes its children.
    layout->addWidget(&m_picture);
    layout->addLayout(texts);
    // The dialog takes its size from the layout, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace qm
