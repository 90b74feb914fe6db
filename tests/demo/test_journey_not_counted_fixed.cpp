// A unit reads why its work did not count and fixes it: the demo's 43-file ZIPs go into a store
// with hdc-import, hdc-worklist --not-counted names each screening of the year keyed without its
// diagnosis, the unit exports the missing diagnoses (an Info-ZIP archive of DIAGNOSIS_OPD.TXT)
// and imports them; then the page is empty, every screening of the year counts, and the page's
// persons are the screened counts that hdc-indicators reports.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/test_cli.h"
#include "support/test_https.h"

namespace {

// The same code goes to the demo tool, the deployment's allow-list, each report and the HOSPCODE
// column of the repaired file; they must agree for the new diagnoses to belong to the unit
// reported on.
const QString HOSPCODE = QStringLiteral("03845");
// Fiscal year 2569 runs from 1 October 2025 to 30 September 2026 (2026 + 543), so this day falls
// inside it. The demo data and both reports share the date.
const QString DAY = QStringLiteral("2026-06-15");  // fiscal year 2569

// Each command gets the same deployment and store paths, so one command's effect reaches the next
// only through the store file.
class NotCountedJourney : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        meridan::test::TestDeployment d;
        d.server_url = QStringLiteral("https://127.0.0.1:1");
        d.allowed_hospcodes = {HOSPCODE};
        deployment = d.write(dir.path());
        store = dir.filePath(QStringLiteral("local_hdc.db"));
    }
    meridan::test::CliResult cli(QStringList args) {
        // Prepending the value first and the flag second puts "--deployment <path>" ahead of the
        // subcommand.
        args.prepend(deployment);
        args.prepend(QStringLiteral("--deployment"));
        return meridan::test::run_cli(args);
    }
    // The listed screenings are read from standard output as one JSON object per line, and the
    // per-indicator summaries from standard error.
    meridan::test::CliResult not_counted() {
        return cli({QStringLiteral("hdc-worklist"), QStringLiteral("--store"), store,
                    QStringLiteral("--hospcode"), HOSPCODE, QStringLiteral("--date"), DAY,
                    QStringLiteral("--not-counted")});
    }
    /// The persons that each indicator's page says its counted rows count for, from the messages.
    static QMap<QString, int> page_persons(const QString& err) {
        QMap<QString, int> out;
        // MultilineOption lets ^ match at each line, and the dot stops at a line's end, so a name
        // is never paired with another line's number. "colon: … เป็น 12 ราย" yields colon → 12. A
        // summary that doesn't match leaves its key out, which makes the comparison with
        // screened() fail.
        static const QRegularExpression line(QStringLiteral("^(\\w+): .*เป็น (\\d+) ราย"),
                                             QRegularExpression::MultilineOption);
        for (auto m = line.globalMatch(err); m.hasNext();) {
            const auto match = m.next();
            out.insert(match.captured(1), match.captured(2).toInt());
        }
        return out;
    }
    QMap<QString, int> screened() {
        const auto r = cli({QStringLiteral("hdc-indicators"), QStringLiteral("--store"), store,
                            QStringLiteral("--hospcode"), HOSPCODE, QStringLiteral("--date"), DAY});
        EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
        // The last element of "data" is taken as the current year; the b_year check catches a
        // change of order or range.
        const QJsonObject year =
            QJsonDocument::fromJson(r.out).object().value("data").toArray().last().toObject();
        EXPECT_EQ(year.value("b_year").toString(), QStringLiteral("2569"));
        // The keys are the short names that open the summary lines, not the JSON field names, so
        // this map compares directly with page_persons().
        return {{"colon", year.value("colon_cancer").toObject().value("screened").toInt()},
                {"cervical", year.value("cervical_cancer_5y").toObject().value("screened").toInt()},
                {"hepb", year.value("hepatitis_b").toObject().value("screened").toInt()},
                {"hepc", year.value("hepatitis_c").toObject().value("screened").toInt()}};
    }

    QTemporaryDir dir;
    QString deployment;
    QString store;
};

TEST_F(NotCountedJourney, TheMissingDiagnosesKeyedAndImportedEveryScreeningCounts) {
    QProcess demo;
    demo.start(
        qEnvironmentVariable("MERIDAN_TEST_TOOLS_DIR") + QStringLiteral("/meridan-demo-data"),
        {QStringLiteral("--out"), dir.path(), QStringLiteral("--hospcode"), HOSPCODE,
         QStringLiteral("--date"), DAY});
    ASSERT_TRUE(demo.waitForFinished(60000));
    ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    QStringList args = {QStringLiteral("hdc-import"), QStringLiteral("--store"), store};
    for (const QByteArray& line : demo.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("hdc_zips=")) continue;
        for (const QString& z : QString::fromUtf8(line.mid(9)).split(u' ', Qt::SkipEmptyParts))
            args << dir.filePath(z);
    }
    // Three fixed arguments plus the two ZIPs the demo tool announces.
    ASSERT_EQ(args.size(), 5);
    ASSERT_EQ(cli(args).exit_code, 0);

    const auto before = not_counted();
    ASSERT_EQ(before.exit_code, 0) << before.err.toStdString();
    // Trimming first keeps the final newline from producing an empty last entry, which would fail
    // the fault check below.
    const QList<QByteArray> lines = before.out.trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(page_persons(before.err), screened());

    // What the page names is what the unit keys: one diagnosis for each visit it lists.
    QByteArray dx = "HOSPCODE|PID|SEQ|DATE_SERV|DIAGTYPE|DIAGCODE|CLINIC|PROVIDER|D_UPDATE\r\n";
    for (const QByteArray& l : lines) {
        const QJsonObject row = QJsonDocument::fromJson(l).object();
        // The missing diagnosis must be the sole fault, or keying one would not make the screening
        // count.
        ASSERT_EQ(row.value("faults").toArray(), QJsonArray{"no_diagnosis"});
        const QString visit = QStringLiteral("(PID %1, SEQ %2)")
                                  .arg(row.value("pid").toString(), row.value("seq").toString());
        EXPECT_TRUE(row.value("reason").toString().contains(visit));
        // A date such as 2026-01-05 becomes 20260105. The doubled bar leaves PROVIDER empty,
        // keeping nine fields under the nine headings.
        dx += (HOSPCODE + u'|' + row.value("pid").toString() + u'|' + row.value("seq").toString() +
               u'|' + row.value("date").toString().remove(u'-') +
               QStringLiteral("|1|Z121|00100||20260615120000\r\n"))
                  .toUtf8();
    }
    const QString folder = dir.filePath(QStringLiteral("fix"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(QDir(folder).filePath(QStringLiteral("DIAGNOSIS_OPD.TXT")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(dx);
    // Closing flushes the rows to disk before the zip process reads them.
    f.close();
    const QString fix = dir.filePath(QStringLiteral("F43_03845_fix.zip"));
    QProcess zip;
    // Running inside the folder lets the entry be stored under its bare file name, without a path.
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-q"), fix, QStringLiteral("DIAGNOSIS_OPD.TXT")});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
    const auto imported =
        cli({QStringLiteral("hdc-import"), QStringLiteral("--store"), store, fix});
    ASSERT_EQ(imported.exit_code, 0) << imported.err.toStdString();

    const auto after = not_counted();
    ASSERT_EQ(after.exit_code, 0) << after.err.toStdString();
    EXPECT_TRUE(after.out.trimmed().isEmpty()) << after.out.toStdString();
    // The summary must still appear for each indicator, so an empty list cannot pass merely
    // because a page is absent. The space before 0 stops "10 จาก" from matching.
    for (const char* name : {"colon", "cervical", "hepb", "hepc"})
        EXPECT_TRUE(after.err.contains(QStringLiteral("%1: ไม่ถูกนับ 0 จาก").arg(name))) << name;
    const QMap<QString, int> now = screened();
    EXPECT_EQ(page_persons(after.err), now);
    const QMap<QString, int> then = page_persons(before.err);
    // A person already counted through another screening adds nothing, so one indicator may stay
    // level, but none may fall. Going from 10 to 12 adds 2; only the sum over the four has to
    // rise.
    int gained = 0;
    for (auto it = now.begin(); it != now.end(); ++it) {
        EXPECT_GE(it.value(), then.value(it.key())) << it.key().toStdString();
        gained += it.value() - then.value(it.key());
    }
    EXPECT_GT(gained, 0);
}

}  // namespace
