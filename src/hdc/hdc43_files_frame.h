#pragma once
// The HDC 43 Files tab: 43-file ZIPs → local store → indicators → KPI upload, with a status line,
// a progress bar and a log. The chain itself runs on a background worker (hdc_run.h).

#include <QDateTime>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

#include "common/app_context.h"
#include "common/expected.h"
#include "common/tab_def.h"
#include "hdc/indicators.h"
#include "jhcis/db_engine.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace meridan {

struct HdcPanelRun;
class KpiChart;
class WorklistView;
namespace test {
struct HDC43FilesFrameProbe;
}

/// The panel of the tab "HDC 43 Files", built once per login for the logged-in unit: the chosen
/// 43-file ZIPs go into the local store, the indicators are computed and uploaded on a background
/// worker, and the outreach list is built from the store on demand.
class HDC43FilesFrame : public QFrame {
    Q_OBJECT
  public:
    HDC43FilesFrame(QWidget* parent, const QString& hospcode, const AppContext& context);
    ~HDC43FilesFrame() override;

    /// Where the full names of the outreach list come from; without it the list keeps the stored
    /// short forms.
    void set_jhcis(SharedDbEngine engine) { jhcis_ = std::move(engine); }
    /// The bar's range: a percent is ten steps.
    static constexpr int PROGRESS_STEPS = 1000;

  private:
    // The widget tests' view of the state and the handlers (tests/support/panel_probes.h).
    friend struct test::HDC43FilesFrameProbe;

    /// The browse button: several ZIPs at once; cancelling changes nothing.
    void select_file();
    /// The process button: disables both buttons and starts the run on a background worker.
    void process_and_send();
    /// Appends `text` and a line break to the log and scrolls to the end.
    void log_msg(const QString& text);
    /// Sets the status line and, when given, the progress value (0..100).
    void update_status(const QString& text, std::optional<int> value = std::nullopt);
    /// Shows a computed report in the results table and chart; the export button follows.
    void show_results(const KpiReport& report, const QDateTime& computed_at);
    /// The export button: the results table as .xlsx through the file dialog.
    void export_results();

    /// The outreach-list button: builds the list from the store alone (no ZIP needed) on a
    /// background worker and shows it in its window.
    void show_worklist();
    /// The outreach list's window, once it has been asked for.
    WorklistView* worklist_view() const { return worklist_view_; }

    /// The report shown in the results, if a run has computed one.
    const std::optional<KpiReport>& shown_report() const { return shown_report_; }
    /// Moves the bar forward to `step` (of PROGRESS_STEPS) while an entry is read.
    void update_fine_progress(int step);

    const QString hospcode_;
    QString db_path_;
    QStringList zip_filepaths_;

    // The widgets; their object names keep the short kind prefixes (btn_process, txt_log).
    QLineEdit* files_edit_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QPushButton* process_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    QTableWidget* results_table_ = nullptr;
    KpiChart* results_chart_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QLabel* results_when_label_ = nullptr;
    QPushButton* worklist_button_ = nullptr;
    WorklistView* worklist_view_ = nullptr;
    SharedDbEngine jhcis_;
    bool worklist_running_ = false;

    void setup_ui();
    /// The run on the worker thread; it reaches the panel only through posts that are dropped once
    /// the panel is gone, sets `computed` when it has shown this run's report, and throws what
    /// stopped it.
    static void run_processing_logic(const std::shared_ptr<HdcPanelRun>& run,
                                     std::atomic<bool>& computed);
    /// The run's end on the UI thread: its box, and the buttons back.
    void finish_run(const Expected<void>& done, bool computed, const QDateTime& started_at);

    /// What the province said about the shown report.
    enum class Delivery { Pending, Sent, Unconfirmed };
    /// The run's end as the panel sees it: success, or a failure after (`computed`) or before the
    /// report of this run was shown. Returns the line the error box adds, if any.
    QString end_of_run(bool ok, bool computed, const QDateTime& started_at);
    /// The line above the results that dates them: when they were computed, whether the province
    /// confirmed them, and whether a later run failed before it could replace them.
    QString results_when_text() const;
    void refresh_results_when();

    const AppContext& context_;
    std::shared_ptr<HdcPanelRun> run_;
    std::optional<KpiReport> shown_report_;
    QDateTime computed_at_;
    Delivery delivery_ = Delivery::Pending;
    /// Set when a run started at this time failed before it computed: the shown results are older.
    QDateTime failed_run_at_;
};

/// The tab "HDC 43 Files" of the main window.
TabDef hdc_43_files_tab();

}  // namespace meridan
