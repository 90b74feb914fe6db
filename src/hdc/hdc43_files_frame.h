#pragma once
// The HDC 43 Files tab: 43-file ZIPs → local store → indicators → KPI upload, with a status line,
// a progress bar and a log. The chain itself runs on a background worker (hdc_run.h).

#include <QFrame>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "common/app_context.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace meridan {

struct HdcPanelRun;

class HDC43FilesFrame : public QFrame {
    Q_OBJECT
  public:
    HDC43FilesFrame(QWidget* parent, const QString& hospcode, const AppContext& context);
    ~HDC43FilesFrame() override;

    /// The browse button: several ZIPs at once; cancelling changes nothing.
    void select_file();
    /// The process button: disables both buttons and starts the run on a background worker.
    void process_and_send();
    /// Appends `text` and a line break to the log and scrolls to the end.
    void log_msg(const QString& text);
    /// Sets the status line and, when given, the progress value (0..100).
    void update_status(const QString& text, std::optional<int> value = std::nullopt);
    /// Moves the bar forward to `step` (of PROGRESS_STEPS) while an entry is read.
    void update_fine_progress(int step);
    /// The bar's range: a percent is ten steps.
    static constexpr int PROGRESS_STEPS = 1000;

    QString current_hospcode;
    QString db_path;
    QStringList zip_filepaths;

  private:
    // Each widget's object name is its member's name.
    QLineEdit* lbl_filename = nullptr;
    QPushButton* btn_browse = nullptr;
    QPushButton* btn_process = nullptr;
    QLabel* lbl_status = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* txt_log = nullptr;

    void setup_ui();
    /// The run on the worker thread; it reaches the panel only through posts that are dropped once
    /// the panel is gone.
    static void run_processing_logic(const std::shared_ptr<HdcPanelRun>& run);

    const AppContext& context_;
    std::shared_ptr<HdcPanelRun> run_;
};

}  // namespace meridan
