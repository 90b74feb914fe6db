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

namespace test {
struct KTBExportFrameProbe;
}

/// The panel of the tab "Export KTB", built once per login for the logged-in unit. It takes a
/// protected ZIP through the shared intake, loads it on a background worker (only the file accepted
/// last counts), shows the table 50 rows to a page and uploads it whole as one ClaimUpload.
class KTBExportFrame : public QFrame {
    Q_OBJECT
  public:
    KTBExportFrame(QWidget* parent, const QString& hospcode, const AppContext& context);

  private:
    // The widget tests' view of the state and the handlers (tests/support/panel_probes.h).
    friend struct test::KTBExportFrameProbe;

    void setup_ui();
    /// The browse button: the intake, then the acceptance and the load.
    void browse_zip();
    /// Shows page `current_page_` of `current_table_`.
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

    // State, written on the UI thread only.
    const QString hospcode_;
    std::optional<ClaimTable> current_table_;
    QString auth_key_;
    QString api_url_;
    bool is_sending_ = false;
    std::optional<QString> zip_path_;
    int rows_per_page_ = 50;
    int current_page_ = 1;
    int total_pages_ = 1;

    /// The colours last given to the status label and the send button.
    QString status_color() const { return status_color_; }
    QString send_color() const { return send_color_; }

    // The widgets; their object names keep the short kind prefixes (btn_send, lbl_status, tree).
    QLabel* title_label_ = nullptr;
    QLineEdit* file_edit_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QTreeWidget* preview_table_ = nullptr;
    QLabel* page_label_ = nullptr;
    QPushButton* previous_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* send_button_ = nullptr;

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
