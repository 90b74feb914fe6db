#pragma once
// The program's one main window: login screen, main interface with sidebar and three tabs, and the
// state that outlives a login (the JHCIS link, the save flag).

#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVariantList>
#include <memory>

#include "common/app_context.h"

class QLineEdit;
class QFrame;
#include <QVBoxLayout>

namespace meridan {

class ImportPanel;
class JhcisLink;
class KTBExportFrame;
class HDC43FilesFrame;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(AppContext context, QWidget* parent = nullptr);
    ~MainWindow() override;

    const AppContext& context() const { return context_; }
    Dialogs& dialogs() const { return *context_.dialogs; }

    // --- operations -------------------------------------------------------------------------
    void show_login_screen();
    void check_initial_connection();
    void validate_login();
    void show_main_interface();
    void clear_window();
    void create_nav_btn(const QString& text, const QString& tab_name);
    void change_tab(const QString& tab_name);
    void show_contact_info();

    /// The shared JHCIS connection, the provider map and the connection check.
    JhcisLink& link() const { return *link_; }
    /// Opens a new settings dialog, owned by the current screen so that logout closes it.
    void open_settings_window();

    /// Update check (started once, 2000 ms after the window is built).
    void check_for_updates();
    /// Asks whether to install the newer version that `manifest` offers.
    void prompt_update(const QJsonObject& manifest);
    /// Opens the download window and downloads the installer; `signature` is the manifest's.
    /// `size`: the installer's size the manifest states (UpdateOffer::size).
    void download_and_install(const QString& url, const QString& signature, qint64 size = 0);
    /// The last confirmation, the signature check and the start of the installer at `path`.
    void run_installer(const QString& path, const QString& signature);

    // --- fields -----------------------------------------------------------------------------
    QPixmap img_logo, img_logo_small;
    QString current_hospcode;
    QMap<QString, QPushButton*> nav_buttons;
    /// A Main Import save is running; shared with the save, which clears it even after a logout.
    std::shared_ptr<bool> is_saving = std::make_shared<bool>(false);

    // --- widgets of the current screen (null when not shown) -----------------------------
    QPointer<QLineEdit> ent_hospcode;
    QPointer<QLabel> lbl_status;     ///< login screen status line
    QPointer<QLabel> lbl_db_status;  ///< sidebar database status value
    QPointer<QTabWidget> tabview;
    /// The panels the tab list built, found by their type for whoever drives them from outside.
    QPointer<ImportPanel> import_panel;
    QPointer<KTBExportFrame> ktb_frame;
    QPointer<HDC43FilesFrame> hdc_frame;

    /// The widget that owns everything of the current screen; destroyed by clear_window.
    QWidget* screen() const { return screen_; }

  private:
    void set_status(const QString& text, const QString& color);
    /// The sidebar's database status after a check of the link.
    void show_db_status(bool ok);
    QWidget* tab_page(const QString& tab_name) const;

    AppContext context_;
    JhcisLink* link_ = nullptr;
    QPointer<QWidget> screen_;
    QPointer<QVBoxLayout> nav_layout_;
    bool update_check_started_ = false;
};

}  // namespace meridan
