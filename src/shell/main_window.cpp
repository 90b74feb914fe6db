#include "shell/main_window.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "common/common_texts.h"
#include "common/dialogs.h"
#include "common/post.h"
#include "common/tasks.h"
#include "common/theme.h"
#include "common/window_placement.h"
#include "hdc/hdc43_files_frame.h"
#include "import/import_panel.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/settings_window.h"
#include "ktb/ktb_export_frame.h"
#include "server/server_client.h"
#include "shell/contact_window.h"
#include "shell/login_texts.h"
#include "shell/main_tabs.h"

namespace meridan {
namespace {

QLabel* make_label(const QString& text, const QFont& font, const QString& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setStyleSheet(label_style(color));
    return l;
}

}  // namespace

MainWindow::MainWindow(AppContext context, QWidget* parent)
    : QMainWindow(parent), context_(std::move(context)), link_(new JhcisLink(context_, this)) {
    connect(link_, &JhcisLink::checked, this,
            [this](bool ok, const QStringList&) { show_db_status(ok); });
    connect(link_, &JhcisLink::success_confirmed, this,
            [this] { change_tab(QStringLiteral("Main Import")); });
    setWindowTitle(QStringLiteral("MERIDAN HEALTH LINK (v%1)").arg(CURRENT_VERSION));

    for (const char* name : {"meridan1200.png", "meridan1200.ico"}) {
        const QString path = context_.work_file(QString::fromUtf8(name));
        if (!QFile::exists(path)) continue;
        QPixmap pm(path);
        if (!pm.isNull()) {
            img_logo = pm.scaled(200, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            img_logo_small = pm.scaled(36, 36, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        break;
    }

    show_login_screen();
    // 1280 x 850, or less on the units' smaller screens (1366 x 768, a laptop at 150 %).
    open_within_screen(this, QSize(1280, 850));
    QTimer::singleShot(context_.update_check_delay_ms, this, [this] { check_for_updates(); });
}

MainWindow::~MainWindow() = default;

// Deletes the current screen at once, not through deleteLater(), so a slot that leads here must
// not run inside a signal of one of the screen's own widgets. The login and logout buttons use
// queued connections for that reason. nav_buttons is emptied first, as it points to buttons that
// are about to be destroyed.
void MainWindow::clear_window() {
    nav_buttons.clear();
    if (screen_) {
        // Secondary windows are children of the screen, so they go with it.
        delete screen_.data();
    }
    screen_ = new QWidget(this);
    setCentralWidget(screen_);
    // The link lives on while screens are replaced, so it has to be given the new one each time.
    link_->report_to(screen_);
}

void MainWindow::show_db_status(bool ok) {
    // The link can report while there is no database label to update, such as before the first
    // login.
    if (!lbl_db_status) return;
    lbl_db_status->setText(ok ? QStringLiteral("🟢 ONLINE") : QStringLiteral("🔴 OFFLINE"));
    lbl_db_status->setStyleSheet(label_style(ok ? color::SUCCESS : color::OFFLINE));
}

void MainWindow::open_settings_window() {
    new SettingsWindow(screen(), *link_, dialogs());
}

void MainWindow::set_status(const QString& text, const QString& color) {
    if (!lbl_status) return;
    lbl_status->setText(text);
    lbl_status->setStyleSheet(label_style(color));
}

void MainWindow::show_login_screen() {
    clear_window();
    auto* root = new QHBoxLayout(screen_);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Left: brand panel.
    auto* left = new QFrame(screen_);
    left->setObjectName(QStringLiteral("login_left"));
    left->setStyleSheet(panel_style(left->objectName(), color::SURFACE_BRAND));
    left->setMinimumWidth(600);
    auto* lv = new QVBoxLayout(left);
    lv->addStretch();
    if (!img_logo.isNull()) {
        auto* logo = new QLabel(left);
        logo->setPixmap(img_logo);
        logo->setAlignment(Qt::AlignCenter);
        logo->setStyleSheet(transparent_style());
        lv->addSpacing(30);
        lv->addWidget(logo, 0, Qt::AlignHCenter);
        lv->addSpacing(30);
    }
    auto* brand =
        make_label(APP_BRAND, make_font(QStringLiteral("Segoe UI"), 42, true), color::WHITE, left);
    brand->setAlignment(Qt::AlignCenter);
    lv->addWidget(brand, 0, Qt::AlignHCenter);
    auto* sub = make_label(LOGIN_SUBTITLE, make_font(QStringLiteral("Segoe UI"), 20),
                           color::SUBTITLE, left);
    sub->setAlignment(Qt::AlignCenter);
    lv->addWidget(sub, 0, Qt::AlignHCenter);
    lv->addStretch();
    root->addWidget(left, 1);

    // Right: the login form.
    auto* right = new QFrame(screen_);
    right->setObjectName(QStringLiteral("login_right"));
    right->setStyleSheet(panel_style(right->objectName(), color::SURFACE_DEEP));
    right->setFixedWidth(500);
    auto* rv = new QVBoxLayout(right);
    rv->addStretch();
    auto* form = new QWidget(right);
    form->setFixedWidth(500 * 85 / 100);
    form->setStyleSheet(transparent_style());
    auto* fv = new QVBoxLayout(form);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(6);
    fv->addWidget(make_label(LOGIN_WELCOME, make_font(QStringLiteral("Segoe UI"), 32, true),
                             color::WHITE, form));
    fv->addWidget(make_label(LOGIN_PROMPT, make_font(QStringLiteral("Segoe UI"), 16),
                             color::MUTED_TEXT, form));
    fv->addSpacing(40);
    fv->addWidget(make_label(HOSPCODE_LABEL, make_font(QStringLiteral("Segoe UI"), 14, true),
                             color::LABEL_TEXT, form));

    ent_hospcode = new QLineEdit(form);
    ent_hospcode->setObjectName(QStringLiteral("ent_hospcode"));
    const QString first = context_.settings.allowed_hospcodes.value(0);
    ent_hospcode->setPlaceholderText(hospcode_placeholder(first));
    ent_hospcode->setFixedHeight(55);
    ent_hospcode->setFont(make_font(QStringLiteral("Segoe UI"), 18));
    ent_hospcode->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ent_hospcode->setStyleSheet(login_field_style());
    // Queued: a successful login destroys the widget whose signal started it.
    connect(ent_hospcode, &QLineEdit::returnPressed, this, &MainWindow::validate_login,
            Qt::QueuedConnection);
    fv->addWidget(ent_hospcode);
    fv->addSpacing(10);

    auto* btn = new QPushButton(LOGIN_BUTTON_TEXT, form);
    btn->setObjectName(QStringLiteral("btn_login"));
    btn->setFixedHeight(55);
    btn->setFont(make_font(QStringLiteral("Segoe UI"), 16, true));
    btn->setCursor(Qt::PointingHandCursor);
    btn->setStyleSheet(login_button_style());
    connect(btn, &QPushButton::clicked, this, &MainWindow::validate_login, Qt::QueuedConnection);
    fv->addWidget(btn);
    fv->addSpacing(20);

    auto* pill = new QFrame(form);
    pill->setObjectName(QStringLiteral("status_pill"));
    pill->setStyleSheet(panel_style(pill->objectName(), color::CONTROLS, 20));
    pill->setMinimumHeight(40);
    auto* pl = new QHBoxLayout(pill);
    pl->setContentsMargins(15, 8, 15, 8);
    lbl_status = make_label(CHECKING_SERVER_TEXT, make_font(QStringLiteral("Segoe UI"), 12),
                            color::FAINT_TEXT, pill);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setAlignment(Qt::AlignCenter);
    pl->addWidget(lbl_status);
    fv->addWidget(pill);

    rv->addWidget(form, 0, Qt::AlignHCenter);
    rv->addStretch();
    root->addWidget(right, 0);

    check_initial_connection();
}

// The task takes its own copy of the client, so the background work does not touch the window's
// members. The callback writes to the label captured here, not to lbl_status, which may belong to
// a newer login screen by the time the answer arrives.
void MainWindow::check_initial_connection() {
    const ServerClient client = server_client(context_);
    QLabel* target = lbl_status;
    // answered() is used, not ok(), so a server that replies with 404 or 500 is still shown as
    // online.
    run_then_callback(
        TaskKind::Background, target, [client] { return client.status_probe().answered(); },
        [target](bool online) {
            target->setText(server_status_text(online));
            target->setStyleSheet(label_style(online ? color::STATUS_OK : color::STATUS_ERROR));
        });
}

void MainWindow::validate_login() {
    if (!ent_hospcode) return;  // a click queued before an earlier login replaced the screen
    const QString code = ent_hospcode->text().trimmed();
    if (code.isEmpty()) return;

    set_status(AUTHENTICATING_TEXT, color::STATUS_BUSY);
    if (lbl_status) lbl_status->repaint();

    if (!context_.settings.allowed_hospcodes.contains(code)) {
        set_status(ACCESS_DENIED_TITLE, color::STATUS_ERROR);
        dialogs().error(this, ACCESS_DENIED_TITLE, ACCESS_DENIED_TEXT);
        return;
    }

    // The window holds still until the probe ends (at most its time-out): the probe runs on a
    // worker while this thread waits without an event loop, so no click, key or queued call can
    // run in the middle of this login.
    const ServerClient client = server_client(context_);
    const bool reachable = run_and_wait([client] { return client.login_probe().answered(); });
    if (!reachable) {
        // The pill must not go on saying "Authenticating..." once the attempt is over.
        set_status(server_status_text(false), color::STATUS_ERROR);
        dialogs().error(this, ERROR_TITLE, SERVER_UNREACHABLE_TEXT);
        return;
    }
    current_hospcode = code;
    show_main_interface();
}

void MainWindow::show_main_interface() {
    clear_window();
    auto* grid = new QGridLayout(screen_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    // Sidebar.
    auto* sidebar = new QFrame(screen_);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setStyleSheet(panel_style(sidebar->objectName(), color::SIDEBAR));
    sidebar->setFixedWidth(220);
    auto* sv = new QVBoxLayout(sidebar);
    sv->setContentsMargins(0, 30, 0, 10);
    sv->setSpacing(0);

    auto* brand_row = new QHBoxLayout;
    brand_row->setSpacing(8);
    brand_row->addStretch();
    const QFont brand_font = make_font(QStringLiteral("TH Sarabun New"), 32, true);
    if (!img_logo_small.isNull()) {
        auto* logo = new QLabel(sidebar);
        logo->setPixmap(img_logo_small);
        logo->setStyleSheet(transparent_style());
        brand_row->addWidget(logo);
        auto* brand =
            make_label(QStringLiteral("MERIDAN LINK"), brand_font, color::ACCENT, sidebar);
        fit_text(brand, brand->text(), 200 - 36 - 8);
        brand_row->addWidget(brand);
    } else {
        auto* brand =
            make_label(QStringLiteral("🏥 MERIDAN LINK"), brand_font, color::ACCENT, sidebar);
        fit_text(brand, brand->text(), 200);
        brand_row->addWidget(brand);
    }
    brand_row->addStretch();
    sv->addLayout(brand_row);

    auto* unit =
        make_label(unit_label_text(current_hospcode),
                   make_font(QStringLiteral("TH Sarabun New"), 20, true), color::WARNING, sidebar);
    unit->setObjectName(QStringLiteral("lbl_unit"));
    unit->setAlignment(Qt::AlignCenter);
    sv->addWidget(unit);
    sv->addSpacing(30);

    auto* nav_box = new QVBoxLayout;
    nav_box->setContentsMargins(10, 0, 10, 0);
    nav_box->setSpacing(0);
    sv->addLayout(nav_box);
    nav_layout_ = nav_box;
    const std::vector<TabDef> tabs = main_tabs();
    for (const TabDef& tab : tabs) create_nav_btn(tab.title, tab.key);
    sv->addStretch();

    // Bottom, from the lowest up: contact, logout, database status.
    auto* db_panel = new QFrame(sidebar);
    db_panel->setObjectName(QStringLiteral("db_panel"));
    db_panel->setStyleSheet(panel_style(db_panel->objectName(), color::PANEL, 6));
    auto* dv = new QVBoxLayout(db_panel);
    auto* db_head = make_label(DB_STATUS_HEAD, bold_font(), color::TEXT, db_panel);
    db_head->setAlignment(Qt::AlignCenter);
    dv->addWidget(db_head);
    lbl_db_status = make_label(DB_STATUS_WAITING, bold_font(), color::MUTED, db_panel);
    lbl_db_status->setObjectName(QStringLiteral("lbl_db_status"));
    lbl_db_status->setAlignment(Qt::AlignCenter);
    dv->addWidget(lbl_db_status);

    auto* btn_logout = new QPushButton(LOGOUT_BUTTON_TEXT, sidebar);
    btn_logout->setObjectName(QStringLiteral("btn_logout"));
    btn_logout->setFixedHeight(35);
    btn_logout->setStyleSheet(
        outline_button_style(color::DANGER_OUTLINE, color::DANGER_OUTLINE_HOVER));
    connect(btn_logout, &QPushButton::clicked, this, &MainWindow::show_login_screen,
            Qt::QueuedConnection);

    auto* btn_contact = new QPushButton(CONTACT_BUTTON_TEXT, sidebar);

    btn_contact->setObjectName(QStringLiteral("btn_contact"));
    btn_contact->setFixedHeight(35);
    btn_contact->setStyleSheet(
        outline_button_style(color::INFO_OUTLINE, color::INFO_OUTLINE_HOVER));
    connect(btn_contact, &QPushButton::clicked, this, &MainWindow::show_contact_info);

    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(10, 0, 10, 0);
    bottom->setSpacing(10);
    bottom->addWidget(db_panel);
    bottom->addWidget(btn_logout);
    bottom->addWidget(btn_contact);
    sv->addLayout(bottom);
    grid->addWidget(sidebar, 0, 0);

    // Content.
    auto* content = new QFrame(screen_);
    content->setObjectName(QStringLiteral("content"));
    content->setStyleSheet(panel_style(content->objectName(), color::CONTENT));
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(10, 0, 10, 0);
    tabview = new QTabWidget(content);
    tabview->setObjectName(QStringLiteral("tabview"));
    tabview->tabBar()->hide();
    tabview->setStyleSheet(bare_tab_pane_style());
    cv->addWidget(tabview);
    grid->addWidget(content, 0, 1);
    grid->setColumnMinimumWidth(0, 220);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);

    TabSetup setup;
    setup.hospcode = current_hospcode;
    setup.context = &context_;
    setup.link = link_;
    setup.is_saving = is_saving;
    setup.open_settings = [this] { open_settings_window(); };
    for (const TabDef& tab : tabs) {
        auto* page = new QWidget;
        page->setObjectName(tab.key);
        page->setAttribute(Qt::WA_TranslucentBackground);
        auto* pl = new QVBoxLayout(page);
        pl->setContentsMargins(0, 0, 0, 0);
        tabview->addTab(page, tab.key);
        setup.page = page;
        pl->addWidget(tab.make(setup));
    }
    import_panel = tabview->findChild<ImportPanel*>();
    ktb_frame = tabview->findChild<KTBExportFrame*>();
    hdc_frame = tabview->findChild<HDC43FilesFrame*>();
    scroll_tab_pages(tabview);

    change_tab(tabs.front().key);
    QTimer::singleShot(context_.db_check_delay_ms, screen_,
                       [this] { link_->start_check_db_thread(false); });
}

// Searches by the tab's text, compared exactly, and returns null when there is no tab widget or no
// such tab.
QWidget* MainWindow::tab_page(const QString& tab_name) const {
    if (!tabview) return nullptr;
    for (int i = 0; i < tabview->count(); ++i) {
        if (tabview->tabText(i) == tab_name) return tabview->widget(i);
    }
    return nullptr;
}

void MainWindow::create_nav_btn(const QString& text, const QString& tab_name) {
    auto* btn = new QPushButton(text, screen_);
    btn->setObjectName(QStringLiteral("nav_%1").arg(QString(tab_name).replace(u' ', u'_')));
    btn->setFont(bold_font());
    fit_text(btn, text, 200 - 24);
    btn->setFixedHeight(40);
    btn->setCursor(Qt::PointingHandCursor);
    connect(btn, &QPushButton::clicked, this, [this, tab_name] { change_tab(tab_name); });
    if (nav_layout_) {
        nav_layout_->addSpacing(5);
        nav_layout_->addWidget(btn);
        nav_layout_->addSpacing(5);
    }
    nav_buttons.insert(tab_name, btn);
}

void MainWindow::change_tab(const QString& tab_name) {
    // An unknown name leaves the current page as it is, yet the loop below then shows no button as
    // selected.
    if (QWidget* page = tab_page(tab_name)) tabview->setCurrentWidget(page);
    for (auto it = nav_buttons.begin(); it != nav_buttons.end(); ++it) {
        it.value()->setStyleSheet(nav_button_style(it.key() == tab_name));
    }
}

void MainWindow::show_contact_info() {
    // The window is a child of the screen, so logout removes it; if the user closes it first, it
    // deletes itself. No pointer is kept, so each click opens another window.
    auto* w = new ContactWindow(screen_, context_.work_dir);
    w->show();
}

}  // namespace meridan
