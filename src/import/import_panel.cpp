#include "import/import_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "common/dialogs.h"
#include "common/post.h"
#include "common/protected_zip.h"
#include "common/tasks.h"
#include "common/theme.h"
#include "common/user_error.h"
#include "import/claim_review.h"
#include "import/claim_table_model.h"
#include "import/claims_load.h"
#include "import/provider_choice.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"

namespace meridan {

namespace {

QLabel* colored_label(const QString& text, const QString& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(FONT_BOLD());
    label->setStyleSheet(label_style(color));
    return label;
}

}  // namespace

ImportPanel::ImportPanel(QWidget* parent, const QString& hospcode, const AppContext& context,
                         JhcisLink& link, std::shared_ptr<bool> is_saving)
    : QFrame(parent),
      current_hospcode(hospcode),
      context_(context),
      link_(link),
      is_saving_(std::move(is_saving)) {
    setObjectName(QStringLiteral("ImportPanel"));
    build();
    connect(&link_, &JhcisLink::checked, this, &ImportPanel::on_link_checked);
}

ImportPanel::~ImportPanel() = default;

void ImportPanel::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(10);

    // Top area: provider and place, file button and loading text, progress, search and vaccine lot.
    auto* top = new QFrame(this);
    top->setObjectName(QStringLiteral("import_top"));
    top->setStyleSheet(panel_style(top->objectName(), color::PANEL, 10));
    auto* tv = new QVBoxLayout(top);
    tv->setContentsMargins(10, 10, 10, 10);

    auto* line1 = new QHBoxLayout;
    line1->addWidget(colored_label(QStringLiteral("ผู้ให้บริการ:"), color::ACCENT, top));
    combo_user = new QComboBox(top);
    combo_user->setObjectName(QStringLiteral("combo_user"));
    combo_user->setEditable(true);
    combo_user->setFixedWidth(250);
    combo_user->setFont(FONT_UI());
    // The style sheet gives the box's own line edit the application's font, not the box's: in
    // another family than the box was sized for its text lay cut off at the top (Windows' metrics
    // of the Thai fallback fonts). The box's family, a little smaller, so that "1 ในสถานบริการ"
    // fits the 150 of the place box whole.
    const QFont edit_font = make_font(FONT_UI().family(), 15);
    combo_user->lineEdit()->setFont(edit_font);
    combo_user->setEnabled(false);
    connect(combo_user, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { chosen_user_ = link_.user_map.value(text); });
    line1->addWidget(combo_user);
    line1->addWidget(colored_label(QStringLiteral("สถานที่:"), color::ACCENT, top));
    combo_service = new QComboBox(top);
    combo_service->setObjectName(QStringLiteral("combo_service"));
    combo_service->setEditable(true);
    combo_service->setFixedWidth(150);
    combo_service->setFont(FONT_UI());
    combo_service->lineEdit()->setFont(edit_font);
    combo_service->addItems({QStringLiteral("1 ในสถานบริการ"), QStringLiteral("2 นอกสถานบริการ")});
    combo_service->setCurrentIndex(0);
    line1->addWidget(combo_service);
    btn_refresh = new QPushButton(QStringLiteral("🔄 รีเฟรช"), top);
    btn_refresh->setObjectName(QStringLiteral("btn_refresh"));
    btn_refresh->setFixedWidth(80);
    btn_refresh->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    connect(btn_refresh, &QPushButton::clicked, this, &ImportPanel::refresh_requested);
    line1->addWidget(btn_refresh);
    btn_settings = new QPushButton(QStringLiteral("⚙️ ตั้งค่า"), top);
    btn_settings->setObjectName(QStringLiteral("btn_settings"));
    btn_settings->setFixedWidth(100);
    btn_settings->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    connect(btn_settings, &QPushButton::clicked, this, &ImportPanel::settings_requested);
    line1->addWidget(btn_settings);
    line1->addStretch();
    tv->addLayout(line1);

    auto* line2 = new QHBoxLayout;
    btn_load = new QPushButton(QStringLiteral("📂 เลือกไฟล์ ZIP"), top);
    btn_load->setObjectName(QStringLiteral("btn_load"));
    btn_load->setFont(FONT_BOLD());
    btn_load->setFixedWidth(200);
    btn_load->setStyleSheet(panel_button_style(color::ATTENTION_BUTTON));
    btn_load->setEnabled(false);
    btn_load->setToolTip(FILE_BUTTON_WAITING_TIP);
    connect(btn_load, &QPushButton::clicked, this, &ImportPanel::start_file_selection);
    line2->addWidget(btn_load);
    lbl_loading = new QLabel(QString(), top);
    lbl_loading->setObjectName(QStringLiteral("lbl_loading"));
    lbl_loading->setFont(FONT_UI());
    lbl_loading->setStyleSheet(label_style(color::WARNING));
    line2->addWidget(lbl_loading, 1);
    tv->addLayout(line2);

    progress = new QProgressBar(top);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setFixedHeight(10);
    progress->setTextVisible(false);
    progress->setRange(0, PROGRESS_STEPS);
    progress->setValue(0);
    tv->addWidget(progress);

    auto* line3 = new QHBoxLayout;
    line3->addWidget(colored_label(QStringLiteral("🔍 ค้นหา:"), color::TEXT, top));
    ent_search = new QLineEdit(top);
    ent_search->setObjectName(QStringLiteral("ent_search"));
    ent_search->setFixedWidth(200);
    ent_search->setFont(FONT_UI());
    ent_search->installEventFilter(this);
    line3->addWidget(ent_search);
    line3->addWidget(colored_label(QStringLiteral("Lot:"), color::SUCCESS, top));
    ent_lotno = new QLineEdit(top);
    ent_lotno->setObjectName(QStringLiteral("ent_lotno"));
    ent_lotno->setFixedWidth(100);
    ent_lotno->setFont(FONT_UI());
    fit_line_edit(ent_lotno, {QStringLiteral("FLU-2026A1")});  // a lot number of ten characters
    line3->addWidget(ent_lotno);
    line3->addWidget(colored_label(QStringLiteral("Exp:"), color::SUCCESS, top));
    ent_expire = new QLineEdit(top);
    ent_expire->setObjectName(QStringLiteral("ent_expire"));
    ent_expire->setFixedWidth(100);
    ent_expire->setFont(FONT_UI());
    ent_expire->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    // The expiry goes to JHCIS as typed: the whole date must stay readable.
    fit_line_edit(ent_expire, {QStringLiteral("2027-06-30")});
    line3->addWidget(ent_expire);
    line3->addStretch();
    tv->addLayout(line3);
    layout->addWidget(top);

    // Middle area: the review table.
    auto* middle = new QFrame(this);
    middle->setObjectName(QStringLiteral("import_middle"));
    middle->setStyleSheet(panel_style(middle->objectName(), color::PANEL_DEEP));
    auto* mv = new QVBoxLayout(middle);
    mv->setContentsMargins(0, 0, 0, 0);
    model = new ClaimTableModel(this);
    tree = new QTableView(middle);
    tree->setObjectName(QStringLiteral("tree"));
    tree->setModel(model);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setShowGrid(false);
    tree->setWordWrap(false);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->verticalHeader()->hide();
    tree->horizontalHeader()->setDefaultSectionSize(100);
    tree->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tree->horizontalHeader()->setStretchLastSection(true);
    apply_table_look(tree, tree->horizontalHeader());
    tree->viewport()->installEventFilter(this);
    mv->addWidget(tree);
    layout->addWidget(middle, 1);

    context_menu = new QMenu(this);
    context_menu->setObjectName(QStringLiteral("context_menu"));
    context_menu->setTearOffEnabled(false);
    context_menu->addAction(QStringLiteral("✅ ผล: ปกติ"), this,
                            [this] { set_result_bulk(QStringLiteral("normal")); });
    context_menu->addAction(QStringLiteral("⚠️ ผล: ผิดปกติ"), this,
                            [this] { set_result_bulk(QStringLiteral("abnormal")); });

    // Bottom line.
    auto* bottom = new QHBoxLayout;
    chk_all = new QCheckBox(QStringLiteral("เลือกทั้งหมด"), this);
    chk_all->setObjectName(QStringLiteral("chk_all"));
    chk_all->setFont(FONT_BOLD());
    chk_all->setChecked(true);
    connect(chk_all, &QCheckBox::clicked, this, &ImportPanel::toggle_all);
    bottom->addWidget(chk_all);
    lbl_summ = new QLabel(QStringLiteral("..."), this);
    lbl_summ->setObjectName(QStringLiteral("lbl_summ"));
    lbl_summ->setFont(FONT_UI());
    bottom->addWidget(lbl_summ);
    bottom->addStretch();
    btn_export = new QPushButton(QStringLiteral("📑 บันทึก Excel"), this);
    btn_export->setObjectName(QStringLiteral("btn_export"));
    btn_export->setFont(FONT_BOLD());
    btn_export->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    connect(btn_export, &QPushButton::clicked, this, &ImportPanel::export_review);
    bottom->addWidget(btn_export);
    btn_save = new QPushButton(QStringLiteral("💾 นำเข้า service Jhcis"), this);
    btn_save->setObjectName(QStringLiteral("btn_save"));
    btn_save->setFont(FONT_BOLD());
    btn_save->setFixedSize(250, 50);
    btn_save->setStyleSheet(panel_button_style(color::SUCCESS_BUTTON, color::SUCCESS_BUTTON_HOVER));
    btn_save->setEnabled(false);
    connect(btn_save, &QPushButton::clicked, this, [this] {
        if (!is_loading) start_save_thread();
    });
    bottom->addWidget(btn_save);
    layout->addLayout(bottom);
}

bool ImportPanel::eventFilter(QObject* watched, QEvent* event) {
    if (ent_search && watched == ent_search && event->type() == QEvent::KeyRelease) {
        render_tree();
        return false;
    }
    if (tree && watched == tree->viewport()) {
        const auto type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint pos = mouse->position().toPoint();
            if (mouse->button() == Qt::LeftButton) {
                on_tree_click(pos);
                return false;  // the table still selects the row under the pointer
            }
            if (mouse->button() == Qt::RightButton) {
                show_context_menu(pos);
                return true;  // show_context_menu has chosen the row itself
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

void ImportPanel::set_loading(bool active, const QString& text) {
    if (progress) {
        if (active) {
            progress->setRange(0, 0);
        } else {
            // The save posts on this scale too, and a drawing during a save (a key in the search
            // box) leaves the bar where the save has put it.
            progress->setRange(0, PROGRESS_STEPS);
            if (!*is_saving_) progress->setValue(0);
        }
    }
    if (lbl_loading) lbl_loading->setText(text);
    // Without a good connection check a load could only show every row as "No Person".
    if (btn_load) btn_load->setEnabled(!active && link_ok_);
    if (btn_save) btn_save->setEnabled(!active);
}

void ImportPanel::on_error(const QString& text) {
    set_loading(false, QStringLiteral("Error"));
    context_.dialogs->error(this, QStringLiteral("Error"), text);
}

void ImportPanel::update_summary() {
    if (lbl_summ) lbl_summ->setText(summary_text(*data_rows));
}

void ImportPanel::render_tree() {
    model->reset(data_rows, filter_rows(*data_rows, ent_search ? ent_search->text() : QString()));
    set_loading(false, QStringLiteral("โหลดเสร็จ %1").arg(data_rows->size()));
    update_summary();
}

void ImportPanel::show_row_saved(int index) {
    model->mark_saved(index);
    const int row = model->table_row_of(index);
    if (row >= 0) tree->scrollTo(model->index(row, 0));
}

void ImportPanel::start_file_selection() {
    if (is_loading || *is_saving_ || !link_ok_) return;
    const std::optional<AcceptedZip> accepted =
        select_protected_zip(this, *context_.dialogs, current_hospcode, REFUSAL_TEXT_IMPORT);
    if (!accepted) return;
    start_load(accepted->path, accepted->password);
}

void ImportPanel::start_load(const QString& path, const QString& password) {
    is_loading = true;
    set_loading(true, QStringLiteral("กำลังอ่านไฟล์และตรวจสอบลึก..."));

    // The worker keeps only values; it reaches the panel through posts guarded on the UI thread
    // (a logout may have destroyed the panel meanwhile).
    const QPointer<ImportPanel> self(this);
    const QString hospcode = current_hospcode;
    std::shared_ptr<const DbEngine> engine = link_.db_engine.get();
    // What an earlier save from this folder left unfinished is dealt with before any row is
    // classified.
    const QString journal = save_journal_path(context_.work_file(QStringLiteral("error_log.txt")));
    struct Outcome {
        std::optional<LoadResult> result;
        QString error;
    };
    run_then_callback(
        TaskKind::Foreground, this,
        [self, path, password, hospcode, engine, journal] {
            Outcome outcome;
            try {
                outcome.result = load_claims(
                    path, password, hospcode, engine,
                    [self](const QString& text) {
                        post_to_ui(self, [self, text] { self->update_loading_text(text); });
                    },
                    {}, journal);
            } catch (const std::exception& e) {
                outcome.error = error_text(e);
            }
            return outcome;
        },
        [this](Outcome outcome) {
            if (outcome.result) {
                take_load(std::move(*outcome.result));
            } else {
                is_loading = false;
                on_error(outcome.error);
            }
        });
}

void ImportPanel::recheck_link_after_failure() {
    // The failure may have been JHCIS going away: a check makes the sidebar, the file button and
    // the shared connection say so. Its own failure box would tell the same failure twice.
    link_.start_check_db_thread(false, false);
}

void ImportPanel::update_loading_text(const QString& text) {
    if (lbl_loading) lbl_loading->setText(text);
}

void ImportPanel::take_load(LoadResult&& result) {
    const QString gaps = lookup_failure_text(result);
    if (!result.recovery_log.isEmpty()) {
        const QString log_path = context_.work_file(QStringLiteral("error_log.txt"));
        for (const QString& line : result.recovery_log) {
            save_log::append(log_path, context_.clock(), line);
        }
    }
    data_rows = std::make_shared<QList<ClaimRow>>(std::move(result.rows));
    person_cache = std::move(result.person_cache);
    visit_details_cache = std::move(result.visit_details_cache);
    is_loading = false;
    render_tree();
    fit_columns();
    tree->scrollToTop();
    if (gaps.isEmpty()) return;
    const QPointer<ImportPanel> self(this);
    context_.dialogs->warning(this, LOOKUP_FAILED_TITLE, gaps);
    // A logout while the box was open has destroyed the panel.
    if (self) recheck_link_after_failure();
}

void ImportPanel::fit_columns() {
    // Each column as wide as its widest text (as far as the table samples it), none wider than
    // a third of the table so that one long name cannot push the others out of sight; the last
    // column takes what is left. A text that still does not fit ends in "…" and has a tooltip.
    QHeaderView* header = tree->horizontalHeader();
    const int widest = std::max(100, tree->viewport()->width() / 3);
    for (int c = 0; c < model->columnCount(); ++c) {
        tree->resizeColumnToContents(c);
        if (header->sectionSize(c) > widest) header->resizeSection(c, widest);
    }
}

void ImportPanel::toggle_all() {
    select_all_add_rows(*data_rows, chk_all->isChecked());
    render_tree();
}

void ImportPanel::on_tree_click(const QPoint& pos) {
    if (tree->columnAt(pos.x()) != 0) return;
    const int index = model->index_at(tree->rowAt(pos.y()));
    if (index < 0 || index >= data_rows->size()) return;
    ClaimRow& row = (*data_rows)[index];
    if (!can_toggle(row)) return;
    row.selected = !row.selected;
    model->refresh_row(index);
    update_summary();
}

bool ImportPanel::show_context_menu(const QPoint& pos) {
    const int table_row = tree->rowAt(pos.y());
    if (table_row < 0) return false;
    // The menu acts on the selected row, so the row under the pointer becomes the selected one
    // first: the menu never changes a row the user is not pointing at.
    tree->selectRow(table_row);
    tree->setCurrentIndex(model->index(table_row, 0));
    context_menu->popup(tree->viewport()->mapToGlobal(pos));
    return true;
}

void ImportPanel::set_result_bulk(const QString& result) {
    const QModelIndexList selected = tree->selectionModel()->selectedRows();
    for (const QModelIndex& mi : selected) {
        const int index = model->index_at(mi.row());
        if (index < 0 || index >= data_rows->size()) continue;
        ClaimRow& row = (*data_rows)[index];
        if (!can_set_result(row)) continue;
        row.result = result;
        model->refresh_row(index);
    }
}

void ImportPanel::on_link_checked(bool ok, const QStringList& provider_texts, bool asked) {
    link_ok_ = ok;
    if (btn_load) {
        btn_load->setEnabled(ok);
        btn_load->setToolTip(ok ? QString() : FILE_BUTTON_OFFLINE_TIP);
    }
    // A failed check leaves the providers of the last good one.
    if (!ok || !combo_user) return;
    const QString user = chosen_user_;
    const ProviderChoice choice = provider_after_check(provider_texts, link_.user_map,
                                                       combo_user->currentText(), user, asked);
    combo_user->clear();
    combo_user->addItems(provider_texts);
    combo_user->setEnabled(true);
    combo_user->setCurrentIndex(choice.index);
    if (choice.index < 0) {
        if (combo_user->isEditable()) combo_user->setEditText(choice.text);
        // The text left in place still stands for that user when a later check lists it again.
        chosen_user_ = user;
    }
}

}  // namespace meridan
