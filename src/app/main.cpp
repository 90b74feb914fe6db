// meridan-link: the desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>

#include "common/app_context.h"
#include "common/dialogs.h"
#include "common/shell_open.h"
#include "common/tasks.h"
#include "common/theme.h"
#include "common/time_zone.h"
#include "common/user_error.h"
#include "shell/main_window.h"

int main(int argc, char** argv) {
    // Comes first, so the zone is settled before any Qt object exists.
    meridan::settle_time_zone();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("meridan-link"));
    meridan::apply_dark_theme(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("MERIDAN HEALTH LINK"));
    parser.addHelpOption();
    QCommandLineOption deployment(
        QStringLiteral("deployment"),
        QStringLiteral("Deployment settings file (default: ./deployment.ini)."),
        QStringLiteral("FILE"));
    parser.addOption(deployment);
    // On --help or an unknown option, process() ends the program itself, so nothing below runs and
    // no settings are read.
    parser.process(app);

    meridan::QtDialogs dialogs;
    meridan::SystemShellOpen shell;
    meridan::AppContext context;
    // The context holds plain pointers to these two locals, so they must outlive the window that
    // works with it.
    context.dialogs = &dialogs;
    context.shell = &shell;
    try {
        context.settings = meridan::DeploymentSettings::load(
            parser.isSet(deployment) ? parser.value(deployment)
                                     : meridan::default_deployment_path());
    } catch (const meridan::UserError& e) {
        std::fprintf(stderr, "meridan-link: %s\n", e.text().toUtf8().constData());
        QMessageBox::critical(nullptr, QStringLiteral("MERIDAN HEALTH LINK"), e.text());
        return 1;
    }

    auto* window = new meridan::MainWindow(context);
    // Qt deletes the window once it is closed, so it lives on the heap and must not be used or
    // deleted after exec().
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    const int status = app.exec();
    // The status leaves through this call; falling off the end of main would report 0.
    meridan::finish_process(status);
}
