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

class Dialogs;
class JhcisLink;

/// A secondary top-level window kept above others, not modal. Made with a widget of the main
/// window as parent, so it goes when that widget goes (logout). Shown as soon as it is made. It
/// edits the config.ini of `link` and starts the link's check after saving.
class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    SettingsWindow(QWidget* parent, JhcisLink& link, Dialogs& dialogs);

    /// Builds one row: a left-aligned label and an entry that stretches with the width.
    QLineEdit* mk_ent(const QString& label_text, int row, bool masked);
    /// Fills the entries from config.ini (all stay empty without the file or its MYSQL section).
    void load_config();
    /// The button: writes config.ini, says so, starts a check with show true and closes. When the
    /// file cannot be written the dialog stays open and shows why under the button.
    void save_config();

  private:
    // Each widget's object name is its member's name.
    QPointer<QLineEdit> ent_host, ent_port, ent_db, ent_user, ent_pass;
    QPointer<QPushButton> btn_save;
    /// Why the last save failed, or that the stored password could not be read; hidden otherwise.
    QPointer<QLabel> lbl_note;

    void show_note(const QString& text);

    JhcisLink& link_;
    Dialogs& dialogs_;
    QGridLayout* grid_ = nullptr;
};

}  // namespace meridan
