#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "common/dialogs.h"

namespace meridan {

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}
void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}
void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}
bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}
bool QtDialogs::ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::information(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}
QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}
QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}
std::optional<QString> QtDialogs::get_text(QWidget* parent, const QString& title,
                                           const QString& prompt, bool masked) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        parent, title, prompt, masked ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
    if (!ok) return std::nullopt;
    return text;
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested,
                             const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

}  // namespace meridan
