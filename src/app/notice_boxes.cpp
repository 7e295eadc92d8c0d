/*
 * Shows a notice as an application-modal box, or beeps; without a widget application, the text
 * goes to standard error.
 */
#include "app/notice_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>

void ShowNoticeOnScreen(const TNotice& notice)
{
    // This cast fails both without any application and under a non-widget one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (notice.kind != TNoticeKind::Beep)
            std::fprintf(stderr, "%s\n", notice.text.c_str());
        return;
    }
    if (notice.kind == TNoticeKind::Beep) {
        QApplication::beep();
        return;
    }
    const QMessageBox::Icon icon = notice.kind == TNoticeKind::Warning ? QMessageBox::Warning : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromStdString(notice.caption), QString::fromStdString(notice.text), QMessageBox::Ok);
    // Plain text keeps markup-like characters in the notice as typed.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
