#pragma once
// The Export KTB tab: claims report → salted digests → preview pages → upload.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <optional>

#include "common/app_context.h"
#include "common/tab_def.h"
#include "ktb/claim_load.h"
#include "ktb/claim_table.h"
#include "ktb/claim_upload.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace meridan {

/// The panel of the tab "Export KTB", built once per login for the logged-in unit. It takes a
/// protected ZIP through the shared intake, loads it on a background worker (only the file accepted
/// last counts), shows the table 50 rows to a page and uploads it whole as one ClaimUpload.
class KTBExportFrame : public QFrame {
    Q_OBJECT
  public:
    KTBExportFrame(QWidget* parent, const QString& hospcode, const AppContext& context);

    void setup_ui();
    /// The browse button: the intake, then the acceptance and the load.
    void browse_zip();
    /// Shows page `current_page` of `current_table`.
    void update_table_display();
    void prev_page();
    void next_page();
    /// The send button: builds the body and starts the upload worker.
    void send_to_server();
    void reset_send_button();
    /// A failed load: no file, no rows, the message in the status label and an error box.
    void eject_file(const QString& message);

    /// The accepted path and password; starts the load as `browse_zip` does after the intake.
    void accept_file(const QString& path, const QString& password);

    // State, read by tests; written on the UI thread only.
    QString current_hospcode;
    std::optional<ClaimTable> current_table;
    QString current_auth_key;
    QString api_url;
    bool is_sending = false;
    std::optional<QString> zip_path;
    int rows_per_page = 50;
    int current_page = 1;
    int total_pages = 1;

    /// The colours last given to the status label and the send button.
    QString status_color() const { return status_color_; }
    QString send_color() const { return send_color_; }

  private:
    // Each widget's object name is its member's name.
    QLabel* lbl_title = nullptr;
    QLineEdit* ent_path = nullptr;
    QPushButton* btn_browse = nullptr;
    QTreeWidget* tree = nullptr;
    QLabel* lbl_page = nullptr;
    QPushButton* btn_prev = nullptr;
    QPushButton* btn_next = nullptr;
    QLabel* lbl_status = nullptr;
    QPushButton* btn_send = nullptr;

    void hand_over(ClaimTable table, const QString& auth_key);
    void show_upload_outcome(const UploadOutcome& outcome, quint64 file_generation);
    void set_status(const QString& text, const QString& color);
    void set_send_color(const QString& color);

    /// The upload worker: posts the sending status, returns the judged answer; throws what keeps
    /// it from sending.
    static UploadOutcome post_data(QPointer<KTBExportFrame> frame, quint64 file_generation,
                                   ServerClient client, QByteArray body);

    const AppContext& context_;
    QString status_color_;
    QString send_color_;
    /// Raised by every acceptance: a load or an upload outcome of an older file is told apart.
    quint64 file_generation_ = 0;
};

/// The tab "Export KTB" of the main window.
TabDef export_ktb_tab();

}  // namespace meridan
