// The About box (dialog 100): the program's picture, its version and a notice line.
#pragma once

#include <QDialog>
#include <QLabel>

namespace qm {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    // dpiX and dpiY scale the 680 x 529 picture (96 gives it as it is); 0 takes the screen's.
    explicit CAboutDlg(QWidget* parent = nullptr, int dpiX = 0, int dpiY = 0);

    static constexpr const char* kVersionText = "Software Version 9.21";
    static constexpr const char* kNoticeText =
        "Copyright (C) Fenmarrow. All rights reserved.";

private:
    QLabel m_picture;
    QLabel m_version;
    QLabel m_notice;
};

}  // namespace qm
