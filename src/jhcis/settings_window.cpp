/*
 * Lets the user edit the stored connection values in a small form, with an error note under its
 * button. The constructor lays out the grid, fills the entries from the stored configuration, then
 * sizes, places and shows the window. Saving collects the entries' texts, writes them, waits for a
 * confirmation box, asks the link for a connection check and closes. One label carries both load
 * and save problems, so it has to exist before the first load.
 */
#include "jhcis/settings_window.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyleFactory>

#include "common/dialogs.h"
#include "common/theme.h"
#include "common/user_error.h"
#include "common/window_placement.h"
#include "jhcis/config_ini.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/jhcis_texts.h"

namespace {

/// Shows "*" for every character of a password entry.
class StarPasswordStyle : public QProxyStyle {
  public:
    // The proxy owns the Fusion style made here, so the base goes when the proxy goes.
    StarPasswordStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

}  // namespace

namespace meridan {

SettingsWindow::SettingsWindow(QWidget* parent, JhcisLink& link, Dialogs& dialogs)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), link_(link), dialogs_(dialogs) {
    setObjectName(QStringLiteral("SettingsWindow"));
    // Closing destroys the object, so it must be created with new and not be used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(SETTINGS_TITLE);
    resize(400, 350);

    // mk_ent() adds to this grid, so it has to exist before the first row is made.
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(20, 20, 20, 20);
    grid_->setHorizontalSpacing(10);
    grid_->setColumnStretch(1, 1);

    auto* heading = new QLabel(QStringLiteral("Database Connection"), this);
    heading->setFont(bold_font());
    heading->setAlignment(Qt::AlignCenter);
    grid_->addWidget(heading, 0, 0, 1, 2);

    ent_host = mk_ent(QStringLiteral("Host:"), 1, false);
    ent_port = mk_ent(QStringLiteral("Port:"), 2, false);
    ent_db = mk_ent(QStringLiteral("Database:"), 3, false);
    ent_user = mk_ent(QStringLiteral("User:"), 4, false);
    ent_pass = mk_ent(QStringLiteral("Password:"), 5, true);
    ent_host->setObjectName(QStringLiteral("ent_host"));
    ent_port->setObjectName(QStringLiteral("ent_port"));
    ent_db->setObjectName(QStringLiteral("ent_db"));
    ent_user->setObjectName(QStringLiteral("ent_user"));
    ent_pass->setObjectName(QStringLiteral("ent_pass"));

    btn_save = new QPushButton(SAVE_AND_TEST_TEXT, this);
    btn_save->setObjectName(QStringLiteral("btn_save"));
    btn_save->setFont(bold_font());
    btn_save->setFixedHeight(40);
    connect(btn_save, &QPushButton::clicked, this, &SettingsWindow::save_config);
    grid_->addWidget(btn_save, 6, 0, 1, 2);

    // Made before load_config(), which may already need it to report an unreadable password.
    lbl_note = new QLabel(this);
    lbl_note->setObjectName(QStringLiteral("lbl_note"));
    lbl_note->setWordWrap(true);
    lbl_note->setStyleSheet(text_color_style(color::STATUS_ERROR));
    lbl_note->hide();
    grid_->addWidget(lbl_note, 7, 0, 1, 2);
    // Empty row 8 takes the spare height, so the rows above stay together at the top.
    grid_->setRowStretch(8, 1);

    // Loading comes before the layout is activated, so a note shown by it counts in the window's
    // size.
    load_config();

    grid_->activate();  // the size the window will show in, before it is centred
    fit_title(this);
    centre_on_owner(this, parent);  // not over the sidebar at the screen's edge
    show();
    raise();
    activateWindow();
    setFocus();
}

QLineEdit* SettingsWindow::mk_ent(const QString& label_text, int row, bool masked) {
    auto* label = new QLabel(label_text, this);
    label->setFont(ui_font());
    grid_->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* entry = new QLineEdit(this);
    entry->setFont(ui_font());
    if (masked) {
        // The style sheet's password character is not honoured by Qt 6 line edits; a style does it.
        auto* star = new StarPasswordStyle;
        // setStyle() does not take ownership; the entry as parent deletes the style with itself.
        star->setParent(entry);
        entry->setStyle(star);
        entry->setEchoMode(QLineEdit::Password);
    }
    grid_->addWidget(entry, row, 1);
    return entry;
}

void SettingsWindow::load_config() {
    const std::optional<DialogConfig> config = load_dialog_config(link_.config_path());
    if (!config) return;
    ent_host->setText(config->values.host);
    ent_port->setText(config->values.port);
    ent_db->setText(config->values.database);
    ent_user->setText(config->values.user);
    ent_pass->setText(config->values.password);
    if (config->password_unreadable) {
        show_note(STORED_PASSWORD_UNREADABLE_NOTE);
    }
}

void SettingsWindow::show_note(const QString& text) {
    lbl_note->setText(text);
    lbl_note->show();
}

void SettingsWindow::save_config() {
    JhcisConfig values;
    values.host = ent_host->text();
    values.port = ent_port->text();
    values.user = ent_user->text();
    values.password = ent_pass->text();
    values.database = ent_db->text();
    try {
        // A UserError leaves through the return below, so the typed values stay for another try
        // and no check starts.
        write_config(link_.config_path(), values);
    } catch (const UserError& e) {
        show_note(e.text());
        return;
    }
    // Clears an earlier failure before the box opens, since the window stays visible behind it.
    lbl_note->hide();

    // Taken before the box opens: it turns null when the window is destroyed, whereas `this` would
    // keep pointing at freed memory. Members such as link_ may be used only after it is tested.
    QPointer<SettingsWindow> self(this);
    dialogs_.information(this, SETTINGS_SAVED_TITLE, SETTINGS_SAVED_TEXT);

    // The box waits for the user; a logout meanwhile destroys this dialog with its screen.
    if (!self) return;
    link_.start_check_db_thread(true);
    close();
}

}  // namespace meridan
