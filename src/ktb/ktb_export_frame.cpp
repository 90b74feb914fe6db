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

#include "common/dialogs.h"
#include "common/elided_label.h"
#include "common/panel_scaffold.h"
#include "common/post.h"
#include "common/protected_zip.h"
#include "common/tasks.h"
#include "common/theme.h"
#include "common/user_error.h"
#include "ktb/claim_load.h"

namespace meridan {
namespace {

const QString SEND_TEXT = QStringLiteral("ยืนยันส่งข้อมูล (JSON)");
const QString SENDING_TEXT = QStringLiteral("กำลังส่งข้อมูล...");
const QString SENT_TEXT = QStringLiteral("ส่งเรียบร้อย");

}  // namespace

KTBExportFrame::KTBExportFrame(QWidget* parent, const QString& hospcode, const AppContext& context)
    : QFrame(parent),
      current_hospcode(hospcode),
      api_url(server_client(context).endpoint(SERVER_API_URL).toString()),
      context_(context) {
    setObjectName(QStringLiteral("KTBExportFrame"));
    setup_ui();
}

void KTBExportFrame::setup_ui() {
    ScaffoldLook look;
    look.name = QStringLiteral("ktb");
    look.title =
        QStringLiteral("ระบบส่งออกข้อมูลเคลม KTB เพื่อนำเข้าผลงาน Dashboard อบจ.เมริดาน (หน่วยบริการ: %1)")
            .arg(current_hospcode);
    look.body_margins = QMargins(10, 10, 10, 10);
    const PanelScaffold parts = build_panel_scaffold(this, look);
    // The longest line of the tab: with a wider font it shortens before the tab outgrows the
    // window.
    lbl_title = parts.title;
    QFrame* controls = parts.controls;
    QVBoxLayout* column = parts.body;

    auto* control_row = new QHBoxLayout(controls);
    auto* lbl_zip = new QLabel(QStringLiteral("ไฟล์ ZIP ข้อมูลเคลม:"), controls);
    lbl_zip->setFont(FONT_MAIN_KTB(14));
    QFont bold = lbl_zip->font();
    bold.setBold(true);
    lbl_zip->setFont(bold);
    ent_path = new QLineEdit(controls);
    ent_path->setObjectName(QStringLiteral("ent_path"));
    ent_path->setReadOnly(true);
    ent_path->setFixedWidth(400);
    btn_browse = new QPushButton(QStringLiteral("เลือกไฟล์..."), controls);
    btn_browse->setObjectName(QStringLiteral("btn_browse"));
    btn_browse->setFixedWidth(120);
    btn_browse->setStyleSheet(
        filled_button_style(color::BROWSE_BUTTON, color::BLACK, color::BROWSE_BUTTON_HOVER));
    connect(btn_browse, &QPushButton::clicked, this, &KTBExportFrame::browse_zip);
    control_row->addWidget(lbl_zip);
    control_row->addWidget(ent_path);
    control_row->addWidget(btn_browse);
    control_row->addStretch();

    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setColumnCount(0);
    tree->setHeaderLabels({});
    apply_table_look(tree, tree->header());
    column->addWidget(tree, 1);

    auto* bottom = new QHBoxLayout();
    lbl_page = new QLabel(QStringLiteral("หน้า 0 / 0"), this);
    lbl_page->setObjectName(QStringLiteral("lbl_page"));
    lbl_page->setFont(FONT_MAIN_KTB(14));
    btn_prev = new QPushButton(QStringLiteral("<"), this);
    btn_prev->setObjectName(QStringLiteral("btn_prev"));
    btn_next = new QPushButton(QStringLiteral(">"), this);
    btn_next->setObjectName(QStringLiteral("btn_next"));
    for (QPushButton* b : {btn_prev, btn_next}) {
        b->setFixedWidth(30);
        b->setEnabled(false);
    }
    connect(btn_prev, &QPushButton::clicked, this, &KTBExportFrame::prev_page);
    connect(btn_next, &QPushButton::clicked, this, &KTBExportFrame::next_page);
    lbl_status = new QLabel(this);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setFont(FONT_MAIN_KTB(14));
    set_status(QStringLiteral("สถานะ: รอไฟล์"), color::MUTED);
    btn_send = new QPushButton(SEND_TEXT, this);
    btn_send->setObjectName(QStringLiteral("btn_send"));
    btn_send->setFixedSize(200, 40);
    QFont send_font = btn_send->font();
    send_font.setBold(true);
    btn_send->setFont(send_font);
    btn_send->setEnabled(false);
    set_send_color(color::MUTED);
    connect(btn_send, &QPushButton::clicked, this, &KTBExportFrame::send_to_server);
    bottom->addWidget(lbl_page);
    bottom->addWidget(btn_prev);
    bottom->addWidget(btn_next);
    bottom->addSpacing(20);
    bottom->addWidget(lbl_status);
    bottom->addStretch();
    bottom->addWidget(btn_send);
    column->addLayout(bottom);
}

void KTBExportFrame::set_status(const QString& text, const QString& color) {
    lbl_status->setText(text);
    lbl_status->setStyleSheet(text_color_style(color));
    status_color_ = color;
}

void KTBExportFrame::set_send_color(const QString& color) {
    // The colour shows while the button can be pressed; disabled ("ส่งเรียบร้อย" after an
    // upload, say) it takes the disabled look that every button has.
    btn_send->setStyleSheet(filled_button_style(color, color::WHITE));
    send_color_ = color;
}

void KTBExportFrame::browse_zip() {
    if (!context_.dialogs) return;
    const std::optional<AcceptedZip> accepted =
        select_protected_zip(this, *context_.dialogs, current_hospcode, REFUSAL_TEXT_KTB);
    if (!accepted) return;
    accept_file(accepted->path, accepted->password);
}

void KTBExportFrame::accept_file(const QString& path, const QString& password) {
    ++file_generation_;
    zip_path = path;
    ent_path->setText(QFileInfo(path).fileName());
    btn_send->setEnabled(true);
    btn_send->setText(SEND_TEXT);
    set_send_color(color::GO_BUTTON);
    tree->clear();
    current_table.reset();
    set_status(QStringLiteral("กำลังประมวลผล..."), color::STATUS_BUSY);

    const quint64 generation = file_generation_;
    const QString hospcode = current_hospcode;
    const QString salt = context_.settings.cid_salt;
    run_then_callback(
        TaskKind::Background, this,
        [path, password, hospcode, salt] { return load_claim_zip(path, password, hospcode, salt); },
        [this, generation](Expected<LoadedClaims> loaded) {
            if (generation != file_generation_) return;
            if (!loaded) {
                eject_file(loaded.error().text);
                return;
            }
            hand_over(std::move(loaded->table), loaded->auth_key);
        });
}

void KTBExportFrame::hand_over(ClaimTable table, const QString& auth_key) {
    current_table = std::move(table);
    current_auth_key = auth_key;
    current_page = 1;
    total_pages = page_count(current_table->row_count, rows_per_page);
    update_table_display();
}

void KTBExportFrame::eject_file(const QString& message) {
    zip_path.reset();
    ent_path->clear();
    tree->clear();
    set_status(QStringLiteral("Error: %1").arg(message), color::STATUS_ERROR);
    if (context_.dialogs) context_.dialogs->error(this, QStringLiteral("Error"), message);
}

void KTBExportFrame::update_table_display() {
    tree->clear();
    if (!current_table) return;
    const ClaimTable& t = *current_table;
    tree->setColumnCount(int(t.column_count()));
    tree->setHeaderLabels(t.titles);
    for (int c = 0; c < t.column_count(); ++c) {
        tree->setColumnWidth(c, 120);
        tree->headerItem()->setToolTip(c, t.titles.value(c));
    }

    const qsizetype from = qsizetype(current_page - 1) * rows_per_page;
    const qsizetype to = std::min(t.row_count, from + rows_per_page);
    QList<QTreeWidgetItem*> items;
    for (qsizetype r = std::max<qsizetype>(from, 0); r < to; ++r) {
        QStringList texts;
        for (const auto& col : t.columns) texts << cell_display_text(col[size_t(r)]);
        auto* item = new QTreeWidgetItem(texts);
        // Columns are 120 wide: a longer text ends in "…" and shows whole in its tooltip.
        for (int c = 0; c < texts.size(); ++c) item->setToolTip(c, texts[c]);
        items << item;
    }
    tree->addTopLevelItems(items);

    set_status(QStringLiteral("พร้อมส่ง (%1 รายการ)").arg(t.row_count), color::STATUS_OK);
    lbl_page->setText(QStringLiteral("หน้า %1/%2").arg(current_page).arg(total_pages));
    btn_next->setEnabled(current_page < total_pages);
    btn_prev->setEnabled(current_page > 1);
}

void KTBExportFrame::prev_page() {
    if (current_page > 1) {
        --current_page;
        update_table_display();
    }
}

void KTBExportFrame::next_page() {
    if (current_page < total_pages) {
        ++current_page;
        update_table_display();
    }
}

void KTBExportFrame::send_to_server() {
    if (!current_table || is_sending) return;
    is_sending = true;
    btn_send->setEnabled(false);
    btn_send->setText(SENDING_TEXT);
    QByteArray body = build_claim_upload(current_hospcode, current_auth_key, *current_table);

    const QPointer<KTBExportFrame> frame(this);
    const quint64 generation = file_generation_;
    ServerClient client = server_client(context_);
    run_then_callback(
        TaskKind::Background, this,
        [frame, generation, client, body = std::move(body)] {
            return post_data(frame, generation, client, body);
        },
        [this, generation](Expected<UploadOutcome> judged) {
            show_upload_outcome(
                judged
                    ? *judged
                    : UploadOutcome{UploadOutcome::Failed,
                                    QStringLiteral("ส่งข้อมูลไม่สำเร็จ\n\n%1").arg(judged.error().text)},
                generation);
        });
}

UploadOutcome KTBExportFrame::post_data(QPointer<KTBExportFrame> frame, quint64 file_generation,
                                        ServerClient client, QByteArray body) {
    post_to_ui(frame, [frame, file_generation] {
        if (file_generation == frame->file_generation_)
            frame->set_status(SENDING_TEXT, color::STATUS_BUSY);
    });
    return judge_upload(client.upload_claims(body));
}

void KTBExportFrame::show_upload_outcome(const UploadOutcome& outcome, quint64 file_generation) {
    // When another file was accepted meanwhile, the label and the button belong to that file.
    const bool same_file = file_generation == file_generation_;
    is_sending = false;
    Dialogs* dialogs = context_.dialogs;
    const UploadMessage box = upload_message(outcome);
    switch (outcome.kind) {
        case UploadOutcome::Accepted:
            if (same_file) {
                set_status(QStringLiteral("ส่งสำเร็จ"), color::STATUS_OK);
                btn_send->setEnabled(false);
                btn_send->setText(SENT_TEXT);
            }
            if (dialogs) dialogs->information(this, box.title, box.text);
            break;
        case UploadOutcome::Rejected:
            if (same_file) set_status(QStringLiteral("ถูกปฏิเสธ"), color::STATUS_ERROR);
            if (dialogs) dialogs->warning(this, box.title, box.text);
            if (same_file) reset_send_button();
            break;
        case UploadOutcome::Failed:
            if (dialogs) dialogs->error(this, box.title, box.text);
            if (same_file) {
                set_status(QStringLiteral("ล้มเหลว"), QStringLiteral("red"));
                reset_send_button();
            }
            break;
    }
}

void KTBExportFrame::reset_send_button() {
    is_sending = false;
    btn_send->setEnabled(true);
    btn_send->setText(SEND_TEXT);
}

TabDef export_ktb_tab() {
    return {QStringLiteral("Export KTB"), QStringLiteral("📤  ส่งออกข้อมูลเคลม (KTB)"),
            [](const TabSetup& setup) {
                return new KTBExportFrame(setup.page, setup.hospcode, *setup.context);
            }};
}

}  // namespace meridan
