/*
 * Runs the tab's panel: a chosen ZIP is loaded on a worker, shown in pages and uploaded as one
 * body. Accepting a file raises file_generation_, drops the old table and starts the load; the
 * callback hands the table to the preview or ejects the file. The send button builds the body from
 * that table and posts it in another background task, whose judged answer sets the status, the
 * button and a message box. The tasks get copies of what they need, and their callbacks compare
 * the generation they started with, so a late answer cannot overwrite the state of a newer file.
 */
#include "ktb/ktb_export_frame.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/common_texts.h"
#include "common/dialogs.h"
#include "common/elided_label.h"
#include "common/panel_scaffold.h"
#include "common/post.h"
#include "common/protected_zip.h"
#include "common/tasks.h"
#include "common/theme.h"
#include "common/user_error.h"
#include "ktb/claim_load.h"
#include "ktb/ktb_texts.h"

namespace meridan {

// api_url_ is declared before context_ and so is initialised first; it has to read the parameter,
// because the reference member is not bound yet. The frame keeps only a reference, so the
// AppContext must outlive it.
KTBExportFrame::KTBExportFrame(QWidget* parent, const QString& hospcode, const AppContext& context)
    : QFrame(parent),
      hospcode_(hospcode),
      api_url_(server_client(context).endpoint(SERVER_API_URL).toString()),
      context_(context) {
    setObjectName(QStringLiteral("KTBExportFrame"));
    setup_ui();
}

void KTBExportFrame::setup_ui() {
    ScaffoldLook look;
    look.name = QStringLiteral("ktb");
    look.title = ktb_header_text(hospcode_);
    look.body_margins = QMargins(10, 10, 10, 10);
    const PanelScaffold parts = build_panel_scaffold(this, look);
    // The longest line of the tab: with a wider font it shortens before the tab outgrows the
    // window.
    title_label_ = parts.title;
    QFrame* controls = parts.controls;
    QVBoxLayout* column = parts.body;

    auto* control_row = new QHBoxLayout(controls);
    auto* zip_label = new QLabel(KTB_ZIP_LABEL, controls);
    zip_label->setFont(panel_font(14));
    QFont bold = zip_label->font();
    bold.setBold(true);
    zip_label->setFont(bold);
    file_edit_ = new QLineEdit(controls);
    file_edit_->setObjectName(QStringLiteral("ent_path"));
    file_edit_->setReadOnly(true);
    file_edit_->setFixedWidth(400);
    browse_button_ = new QPushButton(BROWSE_BUTTON_TEXT, controls);
    browse_button_->setObjectName(QStringLiteral("btn_browse"));
    browse_button_->setFixedWidth(120);
    browse_button_->setStyleSheet(
        filled_button_style(color::BROWSE_BUTTON, color::BLACK, color::BROWSE_BUTTON_HOVER));
    connect(browse_button_, &QPushButton::clicked, this, &KTBExportFrame::browse_zip);
    control_row->addWidget(zip_label);
    control_row->addWidget(file_edit_);
    control_row->addWidget(browse_button_);
    control_row->addStretch();

    preview_table_ = new QTreeWidget(this);
    preview_table_->setObjectName(QStringLiteral("tree"));
    preview_table_->setRootIsDecorated(false);
    preview_table_->setUniformRowHeights(true);
    preview_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    preview_table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    preview_table_->setColumnCount(0);
    preview_table_->setHeaderLabels({});
    apply_table_look(preview_table_, preview_table_->header());
    column->addWidget(preview_table_, 1);

    auto* bottom = new QHBoxLayout();
    page_label_ = new QLabel(KTB_NO_PAGES_TEXT, this);
    page_label_->setObjectName(QStringLiteral("lbl_page"));
    page_label_->setFont(panel_font(14));
    previous_button_ = new QPushButton(QStringLiteral("<"), this);
    previous_button_->setObjectName(QStringLiteral("btn_prev"));
    next_button_ = new QPushButton(QStringLiteral(">"), this);
    next_button_->setObjectName(QStringLiteral("btn_next"));
    for (QPushButton* b : {previous_button_, next_button_}) {
        b->setFixedWidth(30);
        b->setEnabled(false);
    }
    connect(previous_button_, &QPushButton::clicked, this, &KTBExportFrame::prev_page);
    connect(next_button_, &QPushButton::clicked, this, &KTBExportFrame::next_page);
    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("lbl_status"));
    status_label_->setFont(panel_font(14));
    // set_status writes to status_label_ and set_send_color to send_button_, so each may be called
    // only after its widget has been created.
    set_status(KTB_STATUS_WAITING, color::MUTED);
    send_button_ = new QPushButton(KTB_SEND_TEXT, this);
    send_button_->setObjectName(QStringLiteral("btn_send"));
    send_button_->setFixedSize(200, 40);
    QFont send_font = send_button_->font();
    send_font.setBold(true);
    send_button_->setFont(send_font);
    send_button_->setEnabled(false);
    set_send_color(color::MUTED);
    connect(send_button_, &QPushButton::clicked, this, &KTBExportFrame::send_to_server);
    bottom->addWidget(page_label_);
    bottom->addWidget(previous_button_);
    bottom->addWidget(next_button_);
    bottom->addSpacing(20);
    bottom->addWidget(status_label_);
    bottom->addStretch();
    bottom->addWidget(send_button_);
    column->addLayout(bottom);
}

void KTBExportFrame::set_status(const QString& text, const QString& color) {
    status_label_->setText(text);
    status_label_->setStyleSheet(text_color_style(color));
    status_color_ = color;
}

void KTBExportFrame::set_send_color(const QString& color) {
    // The colour shows while the button can be pressed; disabled ("ส่งเรียบร้อย" after an
    // upload, say) it takes the disabled look that every button has.
    send_button_->setStyleSheet(filled_button_style(color, color::WHITE));
    send_color_ = color;
}

void KTBExportFrame::browse_zip() {
    if (!context_.dialogs) return;
    const std::optional<AcceptedZip> accepted =
        select_protected_zip(this, *context_.dialogs, hospcode_, REFUSAL_TEXT_KTB);
    // An intake that yields nothing leaves the current file, its table and any running load
    // untouched, as the generation is raised only in accept_file.
    if (!accepted) return;
    accept_file(accepted->path, accepted->password);
}

void KTBExportFrame::accept_file(const QString& path, const QString& password) {
    ++file_generation_;
    zip_path_ = path;
    file_edit_->setText(QFileInfo(path).fileName());
    send_button_->setEnabled(true);
    send_button_->setText(KTB_SEND_TEXT);
    set_send_color(color::GO_BUTTON);
    preview_table_->clear();
    // Emptied at once so that the old file's rows cannot be sent or paged under the new file's
    // name: send_to_server and update_table_display both return when there is no table.
    current_table_.reset();
    set_status(KTB_STATUS_PROCESSING, color::STATUS_BUSY);

    const quint64 generation = file_generation_;
    const QString hospcode = hospcode_;
    const QString salt = context_.settings.cid_salt;
    run_then_callback(
        TaskKind::Background, this,
        [path, password, hospcode, salt] { return load_claim_zip(path, password, hospcode, salt); },
        [this, generation](Expected<LoadedClaims> loaded) {
            // If a first load started with generation 1 and a second choice raised it to 2, the
            // first result is dropped here whichever load ends last, and its error with it.
            if (generation != file_generation_) return;
            if (!loaded) {
                eject_file(loaded.error().text);
                return;
            }
            hand_over(std::move(loaded->table), loaded->auth_key);
        });
}

// The page goes back to 1, since the old page number may not exist in the new table. total_pages_
// must be set before the redraw, which reads it for the page label and the two page buttons.
void KTBExportFrame::hand_over(ClaimTable table, const QString& auth_key) {
    current_table_ = std::move(table);
    auth_key_ = auth_key;
    current_page_ = 1;
    total_pages_ = page_count(current_table_->row_count, rows_per_page_);
    update_table_display();
}

// accept_file has already emptied current_table_, so no rows remain to be sent. The status line
// carries the message as well, so it is told even without dialogs.
void KTBExportFrame::eject_file(const QString& message) {
    zip_path_.reset();
    file_edit_->clear();
    preview_table_->clear();
    set_status(status_error_text(message), color::STATUS_ERROR);

    if (context_.dialogs) context_.dialogs->error(this, ERROR_TITLE, message);
}

void KTBExportFrame::update_table_display() {
    preview_table_->clear();
    if (!current_table_) return;
    const ClaimTable& t = *current_table_;
    preview_table_->setColumnCount(int(t.column_count()));
    preview_table_->setHeaderLabels(t.titles);
    for (int c = 0; c < t.column_count(); ++c) {
        preview_table_->setColumnWidth(c, 120);
        preview_table_->headerItem()->setToolTip(c, t.titles.value(c));
    }

    // Page 3 of a table of 120 rows has from = 100 and to = min(120, 150) = 120, so the last page
    // shows 20 rows.
    const qsizetype from = qsizetype(current_page_ - 1) * rows_per_page_;
    const qsizetype to = std::min(t.row_count, from + rows_per_page_);
    QList<QTreeWidgetItem*> items;
    for (qsizetype r = std::max<qsizetype>(from, 0); r < to; ++r) {
        QStringList texts;
        // Each column must hold at least row_count cells, as the index is not checked here.
        for (const auto& col : t.columns) texts << cell_display_text(col[size_t(r)]);
        auto* item = new QTreeWidgetItem(texts);
        // Columns are 120 wide: a longer text ends in "…" and shows whole in its tooltip.
        for (int c = 0; c < texts.size(); ++c) item->setToolTip(c, texts[c]);
        items << item;
    }
    // Added in one call, after which the tree owns the items; the next clear() deletes them.
    preview_table_->addTopLevelItems(items);

    set_status(ktb_status_ready(t.row_count), color::STATUS_OK);
    page_label_->setText(ktb_page_text(current_page_, total_pages_));
    next_button_->setEnabled(current_page_ < total_pages_);
    previous_button_->setEnabled(current_page_ > 1);
}

void KTBExportFrame::prev_page() {
    if (current_page_ > 1) {
        --current_page_;
        update_table_display();
    }
}

void KTBExportFrame::next_page() {
    if (current_page_ < total_pages_) {
        ++current_page_;
        update_table_display();
    }
}

void KTBExportFrame::send_to_server() {
    // One upload at a time: accepting another file enables the button again while the first upload
    // still runs, and is_sending_ is what holds a second one back.
    if (!current_table_ || is_sending_) return;
    is_sending_ = true;
    send_button_->setEnabled(false);
    send_button_->setText(KTB_SENDING_TEXT);
    // Built here on the UI thread, where current_table_ is written, and then moved into the task;
    // a file accepted later does not alter what is being sent.
    QByteArray body = build_claim_upload(hospcode_, auth_key_, *current_table_);

    const QPointer<KTBExportFrame> frame(this);
    const quint64 generation = file_generation_;
    ServerClient client = server_client(context_);
    run_then_callback(
        TaskKind::Background, this,
        [frame, generation, client, body = std::move(body)] {
            return post_data(frame, generation, client, body);
        },
        [this, generation](Expected<UploadOutcome> judged) {
            // An exception in the worker arrives as an error. Turning it into a Failed outcome
            // gives it the same status, message box and button reset as an upload that was judged
            // to have failed.
            show_upload_outcome(judged ? *judged
                                       : UploadOutcome{UploadOutcome::Failed,
                                                       send_failed_text(judged.error().text)},
                                generation);
        });
}

// Static and fed with copies, so that the worker does not read the frame's members. The generation
// is compared inside the posted call, not before it, because another file may be accepted between
// the posting and the run.
UploadOutcome KTBExportFrame::post_data(QPointer<KTBExportFrame> frame, quint64 file_generation,
                                        ServerClient client, QByteArray body) {
    post_to_ui(frame, [frame, file_generation] {
        if (file_generation == frame->file_generation_)
            frame->set_status(KTB_SENDING_TEXT, color::STATUS_BUSY);
    });
    return judge_upload(client.upload_claims(body));
}

void KTBExportFrame::show_upload_outcome(const UploadOutcome& outcome, quint64 file_generation) {
    // When another file was accepted meanwhile, the label and the button belong to that file.
    const bool same_file = file_generation == file_generation_;
    // Cleared for an older file too: the flag belongs to the one running upload, and left set it
    // would make send_to_server ignore the newer file's button.
    is_sending_ = false;
    Dialogs* dialogs = context_.dialogs;
    const UploadMessage box = upload_message(outcome);
    switch (outcome.kind) {
        case UploadOutcome::Accepted:
            if (same_file) {
                set_status(KTB_STATUS_SENT, color::STATUS_OK);
                // Stays disabled until accept_file takes a file again, so a second press cannot
                // send the same table twice.
                send_button_->setEnabled(false);
                send_button_->setText(KTB_SENT_TEXT);
            }
            if (dialogs) dialogs->information(this, box.title, box.text);
            break;
        case UploadOutcome::Rejected:
            if (same_file) set_status(KTB_STATUS_REJECTED, color::STATUS_ERROR);
            if (dialogs) dialogs->warning(this, box.title, box.text);
            if (same_file) reset_send_button();
            break;
        case UploadOutcome::Failed:
            if (dialogs) dialogs->error(this, box.title, box.text);
            if (same_file) {
                set_status(KTB_STATUS_FAILED, QStringLiteral("red"));
                reset_send_button();
            }
            break;
    }
}

// Allows another try with the table still in memory. The colour is left alone, as accept_file set
// it and sending does not change it.
void KTBExportFrame::reset_send_button() {
    is_sending_ = false;
    send_button_->setEnabled(true);
    send_button_->setText(KTB_SEND_TEXT);
}

TabDef export_ktb_tab() {
    return {QStringLiteral("Export KTB"), KTB_NAV_TEXT,

            [](const TabSetup& setup) {
                // The page is the frame's parent and so deletes it. setup.context is dereferenced
                // here, so it must not be null, and what it points to must outlive the frame.
                return new KTBExportFrame(setup.page, setup.hospcode, *setup.context);
            }};
}

}  // namespace meridan
