/*
 * Shows the program's message, file and text boxes with Qt's own dialogs. Each is built on the
 * stack inside the Placed wrapper, which fits and centres it when it is shown, and runs modally
 * through exec(), so a call returns only after the user has closed the box. The message boxes
 * share message_box; the file and text dialogs set themselves up and turn a cancel into an empty
 * result.
 */
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "common/dialogs.h"
#include "common/window_placement.h"

namespace meridan {

namespace {

/// A Qt dialog that places itself once it knows its final size, just before it appears. Qt's own
/// placement would centre it on the widget that asked, and a window manager may put it anywhere.
template <class Base>
class Placed : public Base {
  public:
    // The owner comes first and the rest goes to Base's constructor, which is why callers name the
    // parent twice.
    template <class... Args>
    explicit Placed(QWidget* owner, Args&&... args)
        : Base(std::forward<Args>(args)...), owner_(owner) {}

  protected:
    void showEvent(QShowEvent* event) override {
        // Base goes first so that its own work on showing is done, and centring goes last because
        // it depends on the final width.
        Base::showEvent(event);
        fit_title(this);
        centre_on_owner(this, owner_);
    }

  private:
    // Not owned; used for centring only, apart from the Qt parent that Base receives.
    QWidget* owner_;
};

QMessageBox::StandardButton message_box(QWidget* parent, QMessageBox::Icon icon,
                                        const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons) {
    Placed<QMessageBox> box(parent, icon, title, text, buttons, parent);
    // A message box sizes itself from its layout whenever it likes, so the room for the title
    // goes into the layout: an empty row as wide as the title needs.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // rowCount() is one past the last row, so the spacer gets a new row across all columns and
        // asks for no height. The layout takes ownership of it.
        grid->addItem(new QSpacerItem(width_for_title(&box) - 40, 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    message_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}
void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    message_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}
void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    message_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}
// True for Yes alone; closing the box with Escape counts as No.
bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return message_box(parent, QMessageBox::Question, title, text,
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
// True for OK alone; Escape counts as Cancel.
bool QtDialogs::ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return message_box(parent, QMessageBox::Information, title, text,
                       QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}
QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& filter) {
    Placed<QFileDialog> dialog(parent, parent, title, QString(), filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted) return QString();
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    return dialog.selectedFiles().value(0);
}
QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& filter) {
    Placed<QFileDialog> dialog(parent, parent, title, QString(), filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}
// nullopt means cancelled, while OK on an empty field gives an empty string, so callers can tell
// the two apart.
std::optional<QString> QtDialogs::get_text(QWidget* parent, const QString& title,
                                           const QString& prompt, bool masked) {
    Placed<QInputDialog> dialog(parent, parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested,
                             const QString& filter) {
    Placed<QFileDialog> dialog(parent, parent, title, suggested, filter);
    // In save mode Qt itself asks before an existing file is chosen for overwriting.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user enter a name that does not exist yet, which ExistingFile would refuse.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
}

}  // namespace meridan
