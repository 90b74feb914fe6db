// The main window's side of the update check: the question, the download window and the start of
// the installer. The deciding parts live in update_manifest, update_download and update_signature.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

#include "common/common_texts.h"
#include "common/dialogs.h"
#include "common/post.h"
#include "common/shell_open.h"
#include "common/tasks.h"
#include "common/user_error.h"
#include "shell/login_texts.h"
#include "shell/main_window.h"
#include "shell/update_download.h"
#include "shell/update_download_window.h"
#include "shell/update_manifest.h"
#include "shell/update_signature.h"

namespace meridan {

void MainWindow::check_for_updates() {
    if (update_check_started_) return;
    update_check_started_ = true;
    const ServerClient client = server_client(context_);
    const qint64 now = context_.clock().toSecsSinceEpoch();
    run_then_callback(
        TaskKind::Background, this, [client, now] { return run_update_check(client, now); },
        [this](const std::optional<QJsonObject>& manifest) {
            if (manifest) prompt_update(*manifest);
        });
}

void MainWindow::prompt_update(const QJsonObject& manifest) {
    const UpdateOffer offer = read_update_offer(manifest);
    if (!dialogs().ask_yes_no(this, UPDATE_AVAILABLE_TITLE, update_question(offer))) return;
    if (offer.url) download_and_install(*offer.url, offer.signature, offer.size);
}

void MainWindow::download_and_install(const QString& url, const QString& signature, qint64 size) {
    // Owned by the current screen, so logout takes the window with it.
    auto* window = new UpdateDownloadWindow(screen());
    window->show();

    const QPointer<UpdateDownloadWindow> win(window);
    const QPointer<MainWindow> self(this);
    const ServerClient client = server_client(context_);
    const QString chosen_dir = context_.update_dir;
    start_task(TaskKind::Background, [win, self, client, chosen_dir, url, signature, size] {
        auto close_window = [win] { delete win.data(); };
        try {
            const QString target = QDir(update_download_dir(chosen_dir)).filePath(UPDATE_FILE_NAME);
            InstallerBounds bounds;
            bounds.stated_size = size;
            download_installer(
                client, url, target,
                [win](double fraction) {
                    post_to_ui(win, [win, fraction] { win->set_progress(fraction); });
                },
                bounds);
            post_to_ui(win, close_window);
            post_to_ui(self, [self, target, signature] { self->run_installer(target, signature); });
        } catch (const std::exception& e) {
            const QString text = error_text(e);
            write_stdout_line(download_error_line(text));
            post_to_ui(win, close_window);
            post_to_ui(self, [self, text] {
                self->dialogs().error(self, ERROR_TITLE, download_failed_text(text));
            });
        }
    });
}

void MainWindow::run_installer(const QString& path, const QString& signature) {
    if (!dialogs().ask_ok_cancel(this, DOWNLOAD_COMPLETE_TITLE, DOWNLOAD_COMPLETE_TEXT)) {
        return;
    }
    try {
        verify_installer(path, context_.settings.update_public_key, signature);
    } catch (const UserError& e) {
        // A file that fails the check is never started, so it is not kept either.
        QFile::remove(path);
        dialogs().error(this, ERROR_TITLE, e.text());
        return;
    }
    const QString failure = context_.shell ? context_.shell->open(path)
                                           : QStringLiteral("no shell to open the file with");
    if (!failure.isEmpty()) {
        dialogs().error(this, ERROR_TITLE, installer_not_opened_text(failure));

        return;
    }
    // The program's start deletes the main window on close; the end of the event loop then ends
    // the process.
    QCoreApplication::quit();
    close();
}

}  // namespace meridan
