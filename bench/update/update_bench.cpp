// The update check's two requests against whatever server deployment.ini names, for measuring
// with /usr/bin/time -v what a huge or endless answer costs (tools/demo-server --flood serves
// one): the manifest, or the installer download into DIR with the manifest's stated SIZE.
//
//   update-bench --deployment FILE manifest
//   update-bench --deployment FILE download DIR [SIZE]
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "common/deployment_settings.h"
#include "common/user_error.h"
#include "server/server_client.h"
#include "shell/update_download.h"
#include "shell/update_manifest.h"

using namespace meridan;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4 || args[1] != QStringLiteral("--deployment")) {
        std::fprintf(stderr,
                     "usage: update-bench --deployment FILE (manifest | download DIR [SIZE])\n");
        return 2;
    }
    const ServerClient client(DeploymentSettings::load(args[2]));
    if (args[3] == QStringLiteral("manifest")) {
        const auto offer = run_update_check(client, QDateTime::currentSecsSinceEpoch());
        std::printf("manifest: %s\n", offer ? "a newer version" : "nothing offered");
        return offer ? 0 : 1;
    }
    if (args[3] == QStringLiteral("download") && args.size() >= 5) {
        const QString target = QDir(update_download_dir(args[4])).filePath(UPDATE_FILE_NAME);
        InstallerBounds bounds;
        if (args.size() >= 6) bounds.stated_size = args[5].toLongLong();
        try {
            download_installer(
                client,
                client.endpoint(QStringLiteral("/kpi/updates/MERIDAN_Update.exe")).toString(),
                target, {}, bounds);
            std::printf("downloaded %lld bytes\n",
                        static_cast<long long>(QFileInfo(target).size()));
            return 0;
        } catch (const std::exception& e) {
            std::printf("download failed: %s; file left: %s\n", error_text(e).toUtf8().constData(),
                        QFileInfo::exists(target) ? "yes" : "no");
            return 1;
        }
    }
    std::fprintf(stderr,
                 "usage: update-bench --deployment FILE (manifest | download DIR [SIZE])\n");
    return 2;
}
