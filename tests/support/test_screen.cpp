#include "support/test_screen.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace meridan::test {

std::optional<TestScreen> test_screen_of_environment() {
    const QString text = qEnvironmentVariable("MERIDAN_TEST_SCREEN").trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression form(QStringLiteral(R"(^(\d+)x(\d+)(?:@(\d+(?:\.\d+)?))?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    TestScreen screen;
    screen.pixels = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    if (m.hasCaptured(3)) screen.scale = m.captured(3).toDouble();
    if (screen.pixels.isEmpty() || screen.scale < 1.0) return std::nullopt;
    return screen;
}

void use_test_screen_of_environment() {
    if (qEnvironmentVariableIsEmpty("MERIDAN_TEST_SCREEN")) return;
    // A run on another platform (a real display) keeps its own screens.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != QLatin1String("offscreen")) return;
    const std::optional<TestScreen> screen = test_screen_of_environment();
    if (!screen) {
        std::fprintf(stderr,
                     "MERIDAN_TEST_SCREEN=%s: expected WIDTHxHEIGHT or WIDTHxHEIGHT@SCALE\n",
                     qgetenv("MERIDAN_TEST_SCREEN").constData());
        std::exit(2);
    }
    // The platform's arguments are separated by colons, so the file's path must hold none: it
    // lies in the working folder (CTest's), named relative to it, never on another drive.
    static QTemporaryDir dir(QDir::current().filePath(QStringLiteral("test-screen-XXXXXX")));
    const QString path = dir.filePath(QStringLiteral("offscreen.json"));
    const QJsonObject config{
        {QStringLiteral("screens"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("test-screen")},
                                {QStringLiteral("x"), 0},
                                {QStringLiteral("y"), 0},
                                {QStringLiteral("width"), screen->pixels.width()},
                                {QStringLiteral("height"), screen->pixels.height()},
                                {QStringLiteral("logicalDpi"), 96},
                                {QStringLiteral("logicalBaseDpi"), 96}}}}};
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(config).toJson()) < 0) {
        std::fprintf(stderr, "cannot write the offscreen screen configuration %s\n",
                     qPrintable(path));
        std::exit(2);
    }
    file.close();
    // The scale as Windows' display setting gives it: the program's pixels are that much larger.
    if (screen->scale != 1.0) qputenv("QT_SCALE_FACTOR", QByteArray::number(screen->scale));
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1")
                                   .arg(QDir::current().relativeFilePath(path))
                                   .toUtf8());
}

}  // namespace meridan::test
