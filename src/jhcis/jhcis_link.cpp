#include "jhcis/jhcis_link.h"

#include <QWidget>
#include <mutex>

#include "common/dialogs.h"
#include "common/post.h"
#include "common/tasks.h"
#include "jhcis/connection_check.h"
#include "jhcis/jhcis_texts.h"

namespace meridan {

JhcisLink::JhcisLink(AppContext context, QObject* parent)
    : QObject(parent), context_(std::move(context)) {}

QString JhcisLink::config_path() const {
    return context_.work_file(config_file);
}

void JhcisLink::report_to(QWidget* screen) {
    screen_ = screen;
}

void JhcisLink::start_check_db_thread(bool show, bool failure_box) {
    // The result belongs to the screen shown now; once that is gone (logout, close) the post is
    // dropped and never reaches a screen built later.
    const QPointer<QObject> target(screen_ ? static_cast<QObject*>(screen_.data()) : this);
    const QPointer<JhcisLink> self(this);
    const QString path = config_path();
    SharedDbEngine shared = db_engine;  // same slot; stays valid if the link goes first
    start_task(TaskKind::Foreground, [self, target, path, shared, show, failure_box]() mutable {
        const ConnectionCheckResult result = run_connection_check(path);
        if (result.outcome == ConnectionCheckResult::Outcome::NoConfig) return;
        const bool ok = result.outcome == ConnectionCheckResult::Outcome::Ok;
        const QVariant data = ok ? providers_to_variant(result.providers) : QVariant(result.error);

        // Checks running at once publish and post in one step each, so what is shared and what
        // is shown always come from the same check: the one that finishes last.
        static std::mutex publish_order;
        std::lock_guard lock(publish_order);
        publish_check_result(shared, result);
        // Both guards are checked on the UI thread.
        post_to_ui(target, [self, ok, data, show, failure_box] {
            if (self) self->on_con(ok, data, show, failure_box);
        });
    });
}

void JhcisLink::on_con(bool ok, const QVariant& data, bool show, bool failure_box) {
    Dialogs& dialogs = *context_.dialogs;
    QWidget* owner = screen_.data();
    if (ok) {
        QStringList texts;
        QMap<QString, QString> map;
        for (const Provider& p : providers_from_variant(data)) {
            const QString text = provider_display_text(p);
            texts.append(text);
            map.insert(text, p.username);
        }
        user_map = map;
        Q_EMIT checked(true, texts, show);
        if (show) {
            const QPointer<JhcisLink> self(this);
            dialogs.information(owner, DB_CONNECTED_TITLE, DB_CONNECTED_TEXT);

            if (self) Q_EMIT success_confirmed();
        }
        return;
    }
    Q_EMIT checked(false, {}, show);
    if (failure_box) dialogs.error(owner, DB_FAILURE_TITLE, db_failure_text(data.toString()));
}

}  // namespace meridan
