#pragma once
// The JHCIS connection settings dialog: edits the five values of config.ini, saves them and starts
// a connection check.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QGridLayout;

namespace meridan {

class MainWindow;

/// A secondary top-level window kept above others, not modal. Made with a widget of the main
/// window as parent, so it goes when that widget goes (logout). Shown as soon as it is made.
class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    SettingsWindow(QWidget* parent, MainWindow& owner);

    /// Builds one row: a left-aligned label and an entry that stretches with the width.
    QLineEdit* mk_ent(const QString& label_text, int row, bool masked);
    /// Fills the entries from config.ini (all stay empty without the file or its MYSQL section).
    void load_config();
    /// The button: writes config.ini, says so, starts a check with show true and closes. When the
    /// file cannot be written the dialog stays open and shows why under the button.
    void save_config();

    QPointer<QLineEdit> ent_host, ent_port, ent_db, ent_user, ent_pass;
    QPointer<QPushButton> btn_save;
    /// Why the last save failed, or that the stored password could not be read; hidden otherwise.
    QPointer<QLabel> lbl_note;

  private:
    void show_note(const QString& text);

    MainWindow& owner_;
    QGridLayout* grid_ = nullptr;
};

}  // namespace meridan
