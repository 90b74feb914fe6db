#pragma once
// The widget tests' view of the three tabs' panels: their state and their handlers, which the
// program reaches only through the panels' own buttons, signals and workers. A probe holds
// references into its panel and must not outlive it.

#include <memory>

#include "hdc/hdc43_files_frame.h"
#include "import/claims_load.h"
#include "import/import_panel.h"
#include "ktb/ktb_export_frame.h"

namespace meridan::test {

struct ImportPanelProbe {
    explicit ImportPanelProbe(ImportPanel* p)
        : panel(p),
          data_rows(p->data_rows_),
          person_cache(p->person_cache_),
          visit_details_cache(p->visit_details_cache_),
          is_loading(p->is_loading_),
          model(p->model_) {}

    ImportPanel* panel;
    std::shared_ptr<QList<ClaimRow>>& data_rows;
    PersonCache& person_cache;
    VisitDetailsCache& visit_details_cache;
    bool& is_loading;
    ClaimTableModel*& model;

    void set_loading(bool active, const QString& text = QString()) {
        panel->set_loading(active, text);
    }
    void on_error(const QString& text) { panel->on_error(text); }
    void update_summary() { panel->update_summary(); }
    void render_tree() { panel->render_tree(); }
    void show_row_saved(int index) { panel->show_row_saved(index); }
    void start_file_selection() { panel->start_file_selection(); }
    void toggle_all() { panel->toggle_all(); }
    void on_tree_click(const QPoint& pos) { panel->on_tree_click(pos); }
    bool show_context_menu(const QPoint& pos) { return panel->show_context_menu(pos); }
    void set_result_bulk(const QString& result) { panel->set_result_bulk(result); }
    void export_review() { panel->export_review(); }
    void take_load(LoadResult&& result) { panel->take_load(std::move(result)); }
    void start_load(const QString& path, const QString& password) {
        panel->start_load(path, password);
    }
    void start_save_thread() { panel->start_save_thread(); }
    void update_ui_progress(int done, int total) { panel->update_ui_progress(done, total); }
    void mark_saved(const std::shared_ptr<QList<ClaimRow>>& rows, int position) {
        panel->mark_saved(rows, position);
    }
    void on_link_checked(bool ok, const QStringList& provider_texts, bool asked = false) {
        panel->on_link_checked(ok, provider_texts, asked);
    }
};

struct KTBExportFrameProbe {
    explicit KTBExportFrameProbe(KTBExportFrame* f)
        : frame(f),
          current_table(f->current_table_),
          current_auth_key(f->auth_key_),
          api_url(f->api_url_),
          is_sending(f->is_sending_),
          zip_path(f->zip_path_),
          rows_per_page(f->rows_per_page_),
          current_page(f->current_page_),
          total_pages(f->total_pages_) {}

    KTBExportFrame* frame;
    std::optional<ClaimTable>& current_table;
    QString& current_auth_key;
    QString& api_url;
    bool& is_sending;
    std::optional<QString>& zip_path;
    int& rows_per_page;
    int& current_page;
    int& total_pages;

    void browse_zip() { frame->browse_zip(); }
    void accept_file(const QString& path, const QString& password) {
        frame->accept_file(path, password);
    }
    void update_table_display() { frame->update_table_display(); }
    void prev_page() { frame->prev_page(); }
    void next_page() { frame->next_page(); }
    void send_to_server() { frame->send_to_server(); }
    void eject_file(const QString& message) { frame->eject_file(message); }
    QString status_color() const { return frame->status_color(); }
    QString send_color() const { return frame->send_color(); }
};

struct HDC43FilesFrameProbe {
    explicit HDC43FilesFrameProbe(HDC43FilesFrame* f)
        : frame(f), db_path(f->db_path_), zip_filepaths(f->zip_filepaths_) {}

    HDC43FilesFrame* frame;
    QString& db_path;
    QStringList& zip_filepaths;

    void select_file() { frame->select_file(); }
    void process_and_send() { frame->process_and_send(); }
    void log_msg(const QString& text) { frame->log_msg(text); }
    void update_status(const QString& text, std::optional<int> value = std::nullopt) {
        frame->update_status(text, value);
    }
    void show_results(const KpiReport& report, const QDateTime& computed_at) {
        frame->show_results(report, computed_at);
    }
    void export_results() { frame->export_results(); }
    void show_worklist() { frame->show_worklist(); }
    WorklistView* worklist_view() const { return frame->worklist_view_; }
    const std::optional<KpiReport>& shown_report() const { return frame->shown_report_; }
};

inline ImportPanelProbe inside(ImportPanel* panel) {
    return ImportPanelProbe(panel);
}
inline KTBExportFrameProbe inside(KTBExportFrame* frame) {
    return KTBExportFrameProbe(frame);
}
inline HDC43FilesFrameProbe inside(HDC43FilesFrame* frame) {
    return HDC43FilesFrameProbe(frame);
}

template <class Panel>
auto inside(const std::unique_ptr<Panel>& panel) {
    return inside(panel.get());
}

}  // namespace meridan::test
