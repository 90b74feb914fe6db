// The Main Import tab's side of the save into JHCIS: the start on the UI thread, and the steps the
// worker posts back.
#include <QPointer>

#include "common/common_texts.h"
#include "common/dialogs.h"
#include "common/post.h"
#include "common/tasks.h"
#include "common/user_error.h"
#include "import/claims_load.h"
#include "import/import_panel.h"
#include "import/import_texts.h"
#include "import/save_job.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/save_log.h"
#include "jhcis/service_writer.h"

namespace meridan {
namespace {

// Sets the saved mark and clears the tick together, so a row written to JHCIS is no longer among
// the chosen ones. A position outside the list changes nothing: with 3 rows, -1 and 3 are both
// ignored.
void mark_row_saved(QList<ClaimRow>& rows, int position) {
    if (position < 0 || position >= rows.size()) return;
    rows[position].saved = true;
    rows[position].selected = false;
}

}  // namespace

// Runs on the UI thread up to start_task. Each early return comes before the flag is set and the
// button disabled, so a refused start leaves the panel as it was.
void ImportPanel::start_save_thread() {
    Dialogs& dialogs = *context_.dialogs;
    const SaveForm form{provider_combo_ ? provider_combo_->currentText() : QString(),
                        place_combo_ ? place_combo_->currentText() : QString(),
                        lot_edit_ ? lot_edit_->text() : QString(),
                        expiry_edit_ ? expiry_edit_->text() : QString()};

    if (auto warning = check_save_start(*data_rows_, form, link_.user_map)) {
        dialogs.warning(this, warning->title, warning->text);
        return;
    }
    // The flag may belong to a save started by an earlier panel. It is tested before the log is
    // started, so a second start cannot touch the log of a save that is still running.
    if (*is_saving_) return;

    // The log is started before anything changes: a save that cannot keep its log does not run.
    const QString log_path = context_.work_file(QStringLiteral("error_log.txt"));
    try {
        save_log::start(log_path, context_.clock());
    } catch (const UserError& e) {
        dialogs.error(this, ERROR_TITLE, e.text());

        return;
    }

    *is_saving_ = true;
    if (save_button_) {
        save_button_->setEnabled(false);
        save_button_->setText(SAVING_BUTTON_TEXT);
    }
    if (progress_bar_) {
        progress_bar_->setRange(0, PROGRESS_STEPS);
        progress_bar_->setValue(0);
    }

    // Built here because the rows, the cache and the provider map belong to the UI thread. The
    // worker gets the finished job and never reads the panel.
    SaveJob job = make_save_job(*data_rows_, person_cache_, form, link_.user_map, hospcode_);
    job.error_log = log_path;
    job.clock = context_.clock;
    // This shared pointer is captured by the task, so the engine stays alive until the save ends
    // even if the link takes another one meanwhile.
    const std::shared_ptr<const DbEngine> engine = link_.db_engine.get();

    // The flag and the rows outlive the panel, so the steps that keep them right are posted for
    // the application and still run after a logout; widget steps apply only to the panel the save
    // started in. Every guard is taken here, on the UI thread.
    const QPointer<QCoreApplication> app(QCoreApplication::instance());
    const std::shared_ptr<bool> saving = is_saving_;
    const QPointer<ImportPanel> panel(this);
    const std::shared_ptr<QList<ClaimRow>> rows = data_rows_;
    SaveCallbacks callbacks;
    // Posted for the panel and not for the application: progress touches only widgets, so nothing
    // is lost when the panel is gone.
    callbacks.progress = [panel](int done, int total) {
        post_to_ui(panel, [panel, done, total] { panel->update_ui_progress(done, total); });
    };
    callbacks.mark_saved = [app, panel, rows](int position) {
        post_to_ui(app, [panel, rows, position] {
            if (panel) {
                panel->mark_saved(rows, position);
            } else {
                mark_row_saved(*rows, position);
            }
        });
    };
    // The flag is cleared before the handler runs, because the handler opens a box and would
    // otherwise keep new saves blocked until it is closed. Without a panel the flag is still
    // cleared.
    callbacks.finished = [app, saving, panel](int saved, int failed) {
        post_to_ui(app, [saving, panel, saved, failed] {
            *saving = false;
            if (panel) panel->on_finish_save(saved, failed);
        });
    };
    callbacks.failed = [app, saving, panel](const QString& text, int, int) {
        post_to_ui(app, [saving, panel, text] {
            *saving = false;
            if (panel) panel->on_save_failed(text);
        });
    };
    callbacks.reclassify = [app, saving, panel](const QString& text) {
        post_to_ui(app, [saving, panel, text] {
            *saving = false;
            if (panel) panel->on_save_reclassify(text);
        });
    };
    // The job is moved and the rest copied into the task, with no pointer to the panel itself, so
    // a logout cannot pull data from under the worker.
    start_task(TaskKind::Background,
               [job = std::move(job), engine, callbacks] { save_process(job, engine, callbacks); });
}

void ImportPanel::update_ui_progress(int done, int total) {
    // The product is taken in 64 bits, since done * 1000 would overflow an int from 2,147,484 on.
    // The division rounds down: 3 of 7 gives 3000 / 7 = 428. A total of 0 skips the bar and so the
    // division.
    if (progress_bar_ && total > 0)
        progress_bar_->setValue(int(qint64(done) * PROGRESS_STEPS / total));
    if (loading_label_) loading_label_->setText(save_progress_text(done, total));
}

void ImportPanel::mark_saved(const std::shared_ptr<QList<ClaimRow>>& rows, int position) {
    mark_row_saved(*rows, position);
    // Compares the pointers, not the contents. Once a reread has put a new list into data_rows_,
    // the same position may be a different row on screen.
    if (rows == data_rows_) show_row_saved(position);
}

void ImportPanel::on_finish_save(int saved, int failed) {
    set_loading(false, DONE_TEXT);
    if (save_button_) save_button_->setText(SAVE_BUTTON_TEXT);
    QPointer<ImportPanel> self(this);
    context_.dialogs->information(this, SAVE_FINISHED_TITLE, save_finished_text(saved, failed));
    // A logout while the box was open has destroyed the panel.
    if (!self) return;
    update_summary();
    if (failed > 0) recheck_link_after_failure();
}

void ImportPanel::on_save_reclassify(const QString& text) {
    if (save_button_) save_button_->setText(SAVE_BUTTON_TEXT);
    // Stays set until the callback has the reread rows or its failure, so both branches below must
    // clear it.
    is_loading_ = true;
    set_loading(true, RECHECKING_TEXT);
    const std::shared_ptr<const DbEngine> engine = link_.db_engine.get();
    const QList<ClaimRow> rows = *data_rows_;
    run_then_callback(
        TaskKind::Foreground, this, [rows, engine] { return reclassify_rows(rows, engine.get()); },
        [this, text](Expected<LoadResult> reread) {
            if (!reread) {
                is_loading_ = false;
                on_error(reread.error().text);
                return;
            }
            LoadResult result = std::move(reread).value();
            // Read before the moves below, which take the rows and caches out of the result.
            const QString gaps = lookup_failure_text(result);
            // A new list replaces the old one instead of overwriting it, so whoever still holds
            // the old list, such as a step of the ended save, cannot change the new rows.
            data_rows_ = std::make_shared<QList<ClaimRow>>(std::move(result.rows));
            person_cache_ = std::move(result.person_cache);
            visit_details_cache_ = std::move(result.visit_details_cache);
            is_loading_ = false;
            render_tree();
            // The first box may outlast the panel. The second one uses context_, a member, so it
            // opens only if the panel is still there.
            QPointer<ImportPanel> self(this);
            context_.dialogs->information(this, RECHECKED_TITLE, text);
            if (self && !gaps.isEmpty()) context_.dialogs->warning(this, LOOKUP_FAILED_TITLE, gaps);
        });
}

void ImportPanel::on_save_failed(const QString& text) {
    if (save_button_) save_button_->setText(SAVE_BUTTON_TEXT);
    // on_error shows a box, during which a logout can destroy the panel; the recheck is a member
    // call and must not run then.
    QPointer<ImportPanel> self(this);
    on_error(save_failed_text(text));
    if (self) recheck_link_after_failure();
}

}  // namespace meridan
