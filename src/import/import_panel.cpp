#include "import/import_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "common/common_texts.h"
#include "common/dialogs.h"
#include "common/panel_scaffold.h"
#include "common/post.h"
#include "common/protected_zip.h"
#include "common/tasks.h"
#include "common/theme.h"
#include "common/user_error.h"
#include "import/claim_review.h"
#include "import/claim_table_model.h"
#include "import/claims_load.h"
#include "import/import_texts.h"
#include "import/provider_choice.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"

namespace meridan {

namespace {

QLabel* colored_label(const QString& text, const QString& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(bold_font());
    label->setStyleSheet(label_style(color));
    return label;
}

}  // namespace

ImportPanel::ImportPanel(QWidget* parent, const QString& hospcode, const AppContext& context,
                         JhcisLink& link, std::shared_ptr<bool> is_saving)
    : QFrame(parent),
      context_(context),
      hospcode_(hospcode),
      link_(link),
      is_saving_(std::move(is_saving)) {
    setObjectName(QStringLiteral("ImportPanel"));
    build();
    connect(&link_, &JhcisLink::checked, this, &ImportPanel::on_link_checked);
}

ImportPanel::~ImportPanel() = default;

void ImportPanel::build() {
    // No header bar: the control strip holds provider and place, the file button and loading
    // text, the progress, search and vaccine lot.
    ScaffoldLook look;
    look.name = QStringLiteral("import");
    look.margins = QMargins(0, 10, 0, 10);
    look.body_spacing = 10;
    look.controls_color = color::PANEL;
    look.controls_radius = 10;
    const PanelScaffold parts = build_panel_scaffold(this, look);
    QVBoxLayout* layout = parts.body;
    QFrame* top = parts.controls;
    auto* tv = new QVBoxLayout(top);
    tv->setContentsMargins(10, 10, 10, 10);

    auto* line1 = new QHBoxLayout;
    line1->addWidget(colored_label(PROVIDER_LABEL, color::ACCENT, top));
    provider_combo_ = new QComboBox(top);
    provider_combo_->setObjectName(QStringLiteral("combo_user"));
    provider_combo_->setEditable(true);
    provider_combo_->setFixedWidth(250);
    provider_combo_->setFont(ui_font());
    // The style sheet gives the box's own line edit the application's font, not the box's: in
    // another family than the box was sized for its text lay cut off at the top (Windows' metrics
    // of the Thai fallback fonts). The box's family, a little smaller, so that "1 ในสถานบริการ"
    // fits the 150 of the place box whole.
    const QFont edit_font = make_font(ui_font().family(), 15);
    provider_combo_->lineEdit()->setFont(edit_font);
    provider_combo_->setEnabled(false);
    connect(provider_combo_, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { chosen_user_ = link_.user_map.value(text); });
    line1->addWidget(provider_combo_);
    line1->addWidget(colored_label(PLACE_LABEL, color::ACCENT, top));
    place_combo_ = new QComboBox(top);
    place_combo_->setObjectName(QStringLiteral("combo_service"));
    place_combo_->setEditable(true);
    place_combo_->setFixedWidth(150);
    place_combo_->setFont(ui_font());
    place_combo_->lineEdit()->setFont(edit_font);
    place_combo_->addItems({PLACE_IN_UNIT_TEXT, PLACE_OUTSIDE_TEXT});

    place_combo_->setCurrentIndex(0);
    line1->addWidget(place_combo_);
    refresh_button_ = new QPushButton(REFRESH_BUTTON_TEXT, top);
    refresh_button_->setObjectName(QStringLiteral("btn_refresh"));
    refresh_button_->setFixedWidth(80);
    refresh_button_->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    connect(refresh_button_, &QPushButton::clicked, this, &ImportPanel::refresh_requested);
    line1->addWidget(refresh_button_);
    settings_button_ = new QPushButton(SETTINGS_BUTTON_TEXT, top);
    settings_button_->setObjectName(QStringLiteral("btn_settings"));
    settings_button_->setFixedWidth(100);
    settings_button_->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    connect(settings_button_, &QPushButton::clicked, this, &ImportPanel::settings_requested);
    line1->addWidget(settings_button_);
    line1->addStretch();
    tv->addLayout(line1);

    auto* line2 = new QHBoxLayout;
    file_button_ = new QPushButton(FILE_BUTTON_TEXT, top);
    file_button_->setObjectName(QStringLiteral("btn_load"));
    file_button_->setFont(bold_font());
    file_button_->setFixedWidth(200);
    file_button_->setStyleSheet(panel_button_style(color::ATTENTION_BUTTON));
    file_button_->setEnabled(false);
    file_button_->setToolTip(FILE_BUTTON_WAITING_TIP);
    connect(file_button_, &QPushButton::clicked, this, &ImportPanel::start_file_selection);
    line2->addWidget(file_button_);
    loading_label_ = new QLabel(QString(), top);
    loading_label_->setObjectName(QStringLiteral("lbl_loading"));
    loading_label_->setFont(ui_font());
    loading_label_->setStyleSheet(label_style(color::WARNING));
    line2->addWidget(loading_label_, 1);
    tv->addLayout(line2);

    progress_bar_ = new QProgressBar(top);
    progress_bar_->setObjectName(QStringLiteral("progress"));
    progress_bar_->setFixedHeight(10);
    progress_bar_->setTextVisible(false);
    progress_bar_->setRange(0, PROGRESS_STEPS);
    progress_bar_->setValue(0);
    tv->addWidget(progress_bar_);

    auto* line3 = new QHBoxLayout;
    line3->addWidget(colored_label(SEARCH_LABEL, color::TEXT, top));
    search_edit_ = new QLineEdit(top);
    search_edit_->setObjectName(QStringLiteral("ent_search"));
    search_edit_->setFixedWidth(200);
    search_edit_->setFont(ui_font());
    search_edit_->installEventFilter(this);
    line3->addWidget(search_edit_);
    line3->addWidget(colored_label(QStringLiteral("Lot:"), color::SUCCESS, top));
    lot_edit_ = new QLineEdit(top);
    lot_edit_->setObjectName(QStringLiteral("ent_lotno"));
    lot_edit_->setFixedWidth(100);
    lot_edit_->setFont(ui_font());
    fit_line_edit(lot_edit_, {QStringLiteral("FLU-2026A1")});  // a lot number of ten characters
    line3->addWidget(lot_edit_);
    line3->addWidget(colored_label(QStringLiteral("Exp:"), color::SUCCESS, top));
    expiry_edit_ = new QLineEdit(top);
    expiry_edit_->setObjectName(QStringLiteral("ent_expire"));
    expiry_edit_->setFixedWidth(100);
    expiry_edit_->setFont(ui_font());
    expiry_edit_->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    // The expiry goes to JHCIS as typed: the whole date must stay readable.
    fit_line_edit(expiry_edit_, {QStringLiteral("2027-06-30")});
    line3->addWidget(expiry_edit_);
    line3->addStretch();
    tv->addLayout(line3);

    // Middle area: the review table.
    auto* middle = new QFrame(this);
    middle->setObjectName(QStringLiteral("import_middle"));
    middle->setStyleSheet(panel_style(middle->objectName(), color::PANEL_DEEP));
    auto* mv = new QVBoxLayout(middle);
    mv->setContentsMargins(0, 0, 0, 0);
    model_ = new ClaimTableModel(this);
    review_table_ = new QTableView(middle);
    review_table_->setObjectName(QStringLiteral("tree"));
    review_table_->setModel(model_);
    review_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    review_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    review_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    review_table_->setShowGrid(false);
    review_table_->setWordWrap(false);
    review_table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    review_table_->verticalHeader()->hide();
    review_table_->horizontalHeader()->setDefaultSectionSize(100);
    review_table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    review_table_->horizontalHeader()->setStretchLastSection(true);
    apply_table_look(review_table_, review_table_->horizontalHeader());
    review_table_->viewport()->installEventFilter(this);
    mv->addWidget(review_table_);
    layout->addWidget(middle, 1);

    result_menu_ = new QMenu(this);
    result_menu_->setObjectName(QStringLiteral("context_menu"));
    result_menu_->setTearOffEnabled(false);
    result_menu_->addAction(RESULT_NORMAL_ACTION, this,
                            [this] { set_result_bulk(QStringLiteral("normal")); });
    result_menu_->addAction(RESULT_ABNORMAL_ACTION, this,
                            [this] { set_result_bulk(QStringLiteral("abnormal")); });

    // Bottom line.
    auto* bottom = new QHBoxLayout;
    select_all_box_ = new QCheckBox(SELECT_ALL_TEXT, this);
    select_all_box_->setObjectName(QStringLiteral("chk_all"));
    select_all_box_->setFont(bold_font());
    select_all_box_->setChecked(true);
    connect(select_all_box_, &QCheckBox::clicked, this, &ImportPanel::toggle_all);
    bottom->addWidget(select_all_box_);
    summary_label_ = new QLabel(QStringLiteral("..."), this);
    summary_label_->setObjectName(QStringLiteral("lbl_summ"));
    summary_label_->setFont(ui_font());
    bottom->addWidget(summary_label_);
    bottom->addStretch();
    export_button_ = new QPushButton(EXPORT_BUTTON_TEXT, this);
    export_button_->setObjectName(QStringLiteral("btn_export"));
    export_button_->setFont(bold_font());
    export_button_->setStyleSheet(panel_button_style(color::NEUTRAL_BUTTON));
    connect(export_button_, &QPushButton::clicked, this, &ImportPanel::export_review);
    bottom->addWidget(export_button_);
    save_button_ = new QPushButton(IMPORT_BUTTON_TEXT, this);
    save_button_->setObjectName(QStringLiteral("btn_save"));
    save_button_->setFont(bold_font());
    save_button_->setFixedSize(250, 50);
    save_button_->setStyleSheet(
        panel_button_style(color::SUCCESS_BUTTON, color::SUCCESS_BUTTON_HOVER));
    save_button_->setEnabled(false);
    connect(save_button_, &QPushButton::clicked, this, [this] {
        if (!is_loading_) start_save_thread();
    });
    bottom->addWidget(save_button_);
    layout->addLayout(bottom);
}

bool ImportPanel::eventFilter(QObject* watched, QEvent* event) {
    if (search_edit_ && watched == search_edit_ && event->type() == QEvent::KeyRelease) {
        render_tree();
        return false;
    }
    if (review_table_ && watched == review_table_->viewport()) {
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
    if (progress_bar_) {
        if (active) {
            progress_bar_->setRange(0, 0);
        } else {
            // The save posts on this scale too, and a drawing during a save (a key in the search
            // box) leaves the bar where the save has put it.
            progress_bar_->setRange(0, PROGRESS_STEPS);
            if (!*is_saving_) progress_bar_->setValue(0);
        }
    }
    if (loading_label_) loading_label_->setText(text);
    // Without a good connection check a load could only show every row as "No Person".
    if (file_button_) file_button_->setEnabled(!active && link_ok_);
    if (save_button_) save_button_->setEnabled(!active);
}

void ImportPanel::on_error(const QString& text) {
    set_loading(false, QStringLiteral("Error"));
    context_.dialogs->error(this, ERROR_TITLE, text);
}

void ImportPanel::update_summary() {
    if (summary_label_) summary_label_->setText(summary_text(*data_rows_));
}

void ImportPanel::render_tree() {
    model_->reset(data_rows_,
                  filter_rows(*data_rows_, search_edit_ ? search_edit_->text() : QString()));
    set_loading(false, loaded_text(data_rows_->size()));
    update_summary();
}

void ImportPanel::show_row_saved(int index) {
    model_->mark_saved(index);
    const int row = model_->table_row_of(index);
    if (row >= 0) review_table_->scrollTo(model_->index(row, 0));
}

void ImportPanel::start_file_selection() {
    if (is_loading_ || *is_saving_ || !link_ok_) return;
    const std::optional<AcceptedZip> accepted =
        select_protected_zip(this, *context_.dialogs, hospcode_, REFUSAL_TEXT_IMPORT);
    if (!accepted) return;
    start_load(accepted->path, accepted->password);
}

void ImportPanel::start_load(const QString& path, const QString& password) {
    is_loading_ = true;
    set_loading(true, READING_FILE_TEXT);

    // The worker keeps only values; it reaches the panel through posts guarded on the UI thread
    // (a logout may have destroyed the panel meanwhile).
    const QPointer<ImportPanel> self(this);
    const QString hospcode = hospcode_;
    std::shared_ptr<const DbEngine> engine = link_.db_engine.get();
    // What an earlier save from this folder left unfinished is dealt with before any row is
    // classified.
    const QString journal = save_journal_path(context_.work_file(QStringLiteral("error_log.txt")));
    run_then_callback(
        TaskKind::Foreground, this,
        [self, path, password, hospcode, engine, journal] {
            return load_claims(
                path, password, hospcode, engine,
                [self](const QString& text) {
                    post_to_ui(self, [self, text] { self->update_loading_text(text); });
                },
                {}, journal);
        },
        [this](Expected<LoadResult> loaded) {
            if (!loaded) {
                is_loading_ = false;
                on_error(loaded.error().text);
                return;
            }
            take_load(std::move(loaded).value());
        });
}

void ImportPanel::recheck_link_after_failure() {
    // The failure may have been JHCIS going away: a check makes the sidebar, the file button and
    // the shared connection say so. Its own failure box would tell the same failure twice.
    link_.start_check_db_thread(false, false);
}

void ImportPanel::update_loading_text(const QString& text) {
    if (loading_label_) loading_label_->setText(text);
}

void ImportPanel::take_load(LoadResult&& result) {
    const QString gaps = lookup_failure_text(result);
    if (!result.recovery_log.isEmpty()) {
        const QString log_path = context_.work_file(QStringLiteral("error_log.txt"));
        for (const QString& line : result.recovery_log) {
            save_log::append(log_path, context_.clock(), line);
        }
    }
    data_rows_ = std::make_shared<QList<ClaimRow>>(std::move(result.rows));
    person_cache_ = std::move(result.person_cache);
    visit_details_cache_ = std::move(result.visit_details_cache);
    is_loading_ = false;
    render_tree();
    fit_columns();
    review_table_->scrollToTop();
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
    QHeaderView* header = review_table_->horizontalHeader();
    const int widest = std::max(100, review_table_->viewport()->width() / 3);
    for (int c = 0; c < model_->columnCount(); ++c) {
        review_table_->resizeColumnToContents(c);
        if (header->sectionSize(c) > widest) header->resizeSection(c, widest);
    }
}

void ImportPanel::toggle_all() {
    select_all_add_rows(*data_rows_, select_all_box_->isChecked());
    render_tree();
}

void ImportPanel::on_tree_click(const QPoint& pos) {
    if (review_table_->columnAt(pos.x()) != 0) return;
    const int index = model_->index_at(review_table_->rowAt(pos.y()));
    if (index < 0 || index >= data_rows_->size()) return;
    ClaimRow& row = (*data_rows_)[index];
    if (!can_toggle(row)) return;
    row.selected = !row.selected;
    model_->refresh_row(index);
    update_summary();
}

bool ImportPanel::show_context_menu(const QPoint& pos) {
    const int table_row = review_table_->rowAt(pos.y());
    if (table_row < 0) return false;
    // The menu acts on the selected row, so the row under the pointer becomes the selected one
    // first: the menu never changes a row the user is not pointing at.
    review_table_->selectRow(table_row);
    review_table_->setCurrentIndex(model_->index(table_row, 0));
    result_menu_->popup(review_table_->viewport()->mapToGlobal(pos));
    return true;
}

void ImportPanel::set_result_bulk(const QString& result) {
    const QModelIndexList selected = review_table_->selectionModel()->selectedRows();
    for (const QModelIndex& mi : selected) {
        const int index = model_->index_at(mi.row());
        if (index < 0 || index >= data_rows_->size()) continue;
        ClaimRow& row = (*data_rows_)[index];
        if (!can_set_result(row)) continue;
        row.result = result;
        model_->refresh_row(index);
    }
}

void ImportPanel::on_link_checked(bool ok, const QStringList& provider_texts, bool asked) {
    link_ok_ = ok;
    if (file_button_) {
        file_button_->setEnabled(ok);
        file_button_->setToolTip(ok ? QString() : FILE_BUTTON_OFFLINE_TIP);
    }
    // A failed check leaves the providers of the last good one.
    if (!ok || !provider_combo_) return;
    const QString user = chosen_user_;
    const ProviderChoice choice = provider_after_check(provider_texts, link_.user_map,
                                                       provider_combo_->currentText(), user, asked);
    provider_combo_->clear();
    provider_combo_->addItems(provider_texts);
    provider_combo_->setEnabled(true);
    provider_combo_->setCurrentIndex(choice.index);
    if (choice.index < 0) {
        if (provider_combo_->isEditable()) provider_combo_->setEditText(choice.text);
        // The text left in place still stands for that user when a later check lists it again.
        chosen_user_ = user;
    }
}

TabDef main_import_tab() {
    return {QStringLiteral("Main Import"), IMPORT_NAV_TEXT, [](const TabSetup& setup) {
                auto* panel = new ImportPanel(setup.page, setup.hospcode, *setup.context,
                                              *setup.link, setup.is_saving);
                JhcisLink* link = setup.link;
                QObject::connect(panel, &ImportPanel::refresh_requested, link,
                                 [link] { link->start_check_db_thread(true); });
                QObject::connect(panel, &ImportPanel::settings_requested, panel,
                                 setup.open_settings);
                return panel;
            }};
}

}  // namespace meridan
