// The demo unit's files must work in the program itself: the protected ZIPs pass the intake with
// their passwords only, and the claims workbook, read by the real Main Import load against the
// seeded JHCIS database, gives exactly the statuses the demo promises.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "common/clock.h"
#include "common/protected_zip.h"
#include "hdc/hdc_import.h"
#include "hdc/hdc_store.h"
#include "hdc/indicators.h"
#include "hdc/worklist.h"
#include "hdc/worklist_check.h"
#include "import/claims_load.h"
#include "import/qt_print.h"
#include "import/zip_maker.h"
#include "jhcis/db_engine.h"
#include "jhcis/person_names.h"
#include "ktb/claim_load.h"
#include "support/test_mariadb.h"

namespace {

// The tool gets this code as --hospcode, both passwords end in it, and the loads below receive it
// as the unit they run for. Changing it alone breaks the unit_code_of check on the passwords.
const QString HOSPCODE = QStringLiteral("03845");
// Given to the tool through its environment to lock the ZIP, then used again here to open it. The
// two passwords must stay different, because one test tries each on the other's ZIP.
const QString CLAIMS_PASSWORD = QStringLiteral("Claims-test-03845");
const QString KTB_PASSWORD = QStringLiteral("Ktb-test-03845");

/// One run of meridan-demo-data for the whole suite; its key=value report.
class DemoData : public ::testing::Test {
  protected:
    // googletest calls this once before the first test of the suite, so the tests share one set of
    // generated files and must not change them. Tests that need a store create their own .db file
    // in the same folder.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir();
        ASSERT_TRUE(dir_->isValid());
        QProcess p;
        // Starts from the full system environment because setProcessEnvironment replaces what the
        // child would inherit; the two passwords are added on top.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MERIDAN_DEMO_CLAIMS_PASSWORD"), CLAIMS_PASSWORD);
        env.insert(QStringLiteral("MERIDAN_DEMO_KTB_PASSWORD"), KTB_PASSWORD);
        p.setProcessEnvironment(env);
        // With the variable unset the path becomes "/meridan-demo-data"; the start then fails and
        // the assertion below prints that path.
        const QString tool =
            qEnvironmentVariable("MERIDAN_TEST_TOOLS_DIR") + QStringLiteral("/meridan-demo-data");
        // A fixed day keeps the claim dates and fiscal years the same on every run.
        p.start(tool, {QStringLiteral("--out"), dir_->path(), QStringLiteral("--hospcode"),
                       HOSPCODE, QStringLiteral("--date"), QStringLiteral("2026-06-15"),
                       QStringLiteral("--expect"), dir_->filePath(QStringLiteral("expect.tsv"))});
        // False both when the tool never started and when it is still running after 60 seconds, so
        // the exit code is read only after a finished run.
        ASSERT_TRUE(p.waitForFinished(60000)) << tool.toStdString();
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // Splits each line at its first '=', so a value may itself contain one: "hdc_zips=a.zip
        // b.zip" gives the key "hdc_zips" and the value "a.zip b.zip". Lines with no '=' (-1) or
        // with nothing before it (0) are skipped, including the empty piece after the last
        // newline.
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                report_->insert(QString::fromUtf8(line.left(eq)),
                                QString::fromUtf8(line.mid(eq + 1)));
        }
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes its folder, with the generated files and the .db
        // files the tests put there.
        delete dir_;
        dir_ = nullptr;
    }
    // For report values that are file names relative to the output folder. The seed is different:
    // the tests open its reported path as it stands.
    static QString file(const QString& key) { return dir_->filePath(report_->value(key)); }

    static QTemporaryDir* dir_;
    static QMap<QString, QString>* report_;
};
QTemporaryDir* DemoData::dir_ = nullptr;
// Created during static initialisation, so it already exists when SetUpTestSuite fills it; dir_ is
// only set there.
QMap<QString, QString>* DemoData::report_ = new QMap<QString, QString>();

// Reads the encryption method of entry 0 without a password, which works because a ZIP's directory
// records the method in the clear. A file that can't be opened or has no entry gives 0xffff, which
// equals neither method the test expects, so such a failure shows up as a mismatch.
zip_uint16_t first_entry_encryption(const QString& path) {
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z) return 0xffff;
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_uint16_t method = zip_stat_index(z, 0, 0, &st) == 0 ? st.encryption_method : 0xffff;
    zip_close(z);
    return method;
}

TEST_F(DemoData, ProtectedZipsOpenWithTheirOwnPasswordsOnly) {
    struct Case {
        QString key;
        QString password;
        zip_uint16_t method;
    };
    // The two ZIPs are locked in different ways, AES-256 and the older PKWARE cipher, so the
    // intake is tried on both.
    const QList<Case> cases = {{QStringLiteral("claims_zip"), CLAIMS_PASSWORD, ZIP_EM_AES_256},
                               {QStringLiteral("ktb_zip"), KTB_PASSWORD, ZIP_EM_TRAD_PKWARE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const QString path = file(c.key);
        // zip_encryption gives the same answer for both ciphers; the next check tells them apart.
        EXPECT_EQ(meridan::zip_encryption(path), meridan::ZipEncryption::Encrypted);
        EXPECT_EQ(first_entry_encryption(path), c.method);
        // The unit code is taken from the password itself: "Claims-test-03845" must give "03845".
        EXPECT_EQ(meridan::unit_code_of(c.password), HOSPCODE);
        // check_intake returns an optional refusal, so an empty result means the ZIP was accepted.
        EXPECT_FALSE(meridan::check_intake(path, c.password, HOSPCODE, meridan::REFUSAL_TEXT_IMPORT)
                         .has_value());
        EXPECT_FALSE(meridan::check_zip_password(path, c.password + QStringLiteral("x")));
        // The other demo ZIP's password ends in the same code but must not open this one.
        const QString other = c.password == CLAIMS_PASSWORD ? KTB_PASSWORD : CLAIMS_PASSWORD;
        EXPECT_FALSE(meridan::check_zip_password(path, other));
    }
}

TEST_F(DemoData, FortyThreeFileZipsAreUnprotectedAndHoldTheCoreTables) {
    // The report lists the ZIP names in one value separated by spaces, so a name can't contain a
    // space itself.
    const QStringList zips =
        report_->value(QStringLiteral("hdc_zips")).split(u' ', Qt::SkipEmptyParts);
    ASSERT_EQ(zips.size(), 2);
    for (const QString& name : zips) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir_->filePath(name);
        EXPECT_EQ(meridan::zip_encryption(path), meridan::ZipEncryption::None);
        QStringList tables;
        int err = 0;
        zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
        ASSERT_NE(z, nullptr);
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
            // Keeps only the last path part in lower case, so an entry such as "F43/PERSON.txt"
            // becomes "person.txt" and, with four characters chopped, "person". A folder entry
            // ending in '/' leaves an empty name and is passed over.
            const QString entry =
                QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), 0)).section(u'/', -1).toLower();
            if (entry.endsWith(QStringLiteral(".txt"))) tables << entry.chopped(4);
        }
        zip_close(z);
        for (const char* t : {"person", "service", "diagnosis_opd", "specialpp"}) {
            EXPECT_TRUE(tables.contains(QString::fromLatin1(t))) << t;
        }
    }
}

TEST_F(DemoData, FortyThreeFileZipsGiveEveryIndicatorInEveryYear) {
    meridan::HdcStore store(dir_->filePath(QStringLiteral("local_hdc.db")));
    const QStringList zips =
        report_->value(QStringLiteral("hdc_zips")).split(u' ', Qt::SkipEmptyParts);
    // Both ZIPs go into the same store before anything is calculated. The position passed on
    // counts from 1, so the first is 1 of 2.
    for (int k = 0; k < zips.size(); ++k) {
        meridan::import_zip(store, dir_->filePath(zips[k]), k + 1, int(zips.size()),
                            [](int, int, const QString&, int, int) {});
    }
    // The clock is fixed to the day the tool was given, so the years reported don't move with the
    // real date. June 2026 lies in Thai fiscal year 2569 (2026 + 543), which must come last.
    const meridan::KpiReport report = meridan::calculate_indicators(
        store, HOSPCODE, [](const QString&) {},
        meridan::fixed_clock(QDateTime(QDate(2026, 6, 15), QTime(12, 0))));
    EXPECT_EQ(report.hospcode, HOSPCODE);
    // Stops the test on a wrong count, so back() below is never called on an empty list.
    ASSERT_EQ(report.data.size(), 6u);
    EXPECT_EQ(report.data.back().b_year, QStringLiteral("2569"));
    for (const meridan::KpiYear& y : report.data) {
        SCOPED_TRACE(y.b_year.toStdString());
        for (const meridan::KpiIndicator* i :
             {&y.colon_cancer, &y.cervical_cancer_5y, &y.hepatitis_b, &y.hepatitis_c}) {
            EXPECT_GT(i->target, 0);
            EXPECT_GT(i->screened, 0);
        }
    }
}

TEST_F(DemoData, OutreachListLeavesOutExactlyTheScreenedTargets) {
    const QString path = dir_->filePath(QStringLiteral("outreach.db"));
    meridan::HdcStore store(path);
    const QStringList zips =
        report_->value(QStringLiteral("hdc_zips")).split(u' ', Qt::SkipEmptyParts);
    for (int k = 0; k < zips.size(); ++k) {
        meridan::import_zip(store, dir_->filePath(zips[k]), k + 1, int(zips.size()),
                            [](int, int, const QString&, int, int) {});
    }
    // Must match the fixed clock below: the list is built from this year while the targets come
    // from the indicators' last year, and the two are compared.
    const int y0 = 2026;  // the demo's day, 2026-06-15
    const meridan::Worklist list = meridan::build_worklist(store, HOSPCODE, y0);
    const meridan::KpiReport kpi = meridan::calculate_indicators(
        store, HOSPCODE, [](const QString&) {},
        meridan::fixed_clock(QDateTime(QDate(2026, 6, 15), QTime(12, 0))));
    const meridan::KpiYear& year = kpi.data.back();
    // The order matters: index i also picks the worklist page, the span start and the SQL count,
    // so all must follow the same sequence.
    const std::array<long long, 4> targets = {year.colon_cancer.target,
                                              year.cervical_cancer_5y.target,
                                              year.hepatitis_b.target, year.hepatitis_c.target};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const meridan::WorklistPage& page = list.pages[std::size_t(i)];
        EXPECT_EQ(page.target, targets[std::size_t(i)]);
        // Together with the next check this demands at least one listed and at least one left-out
        // person per page; otherwise the subtraction below could hold with nothing screened or
        // nobody listed.
        EXPECT_GT(page.persons.size(), 0u);
        EXPECT_LT(qsizetype(page.persons.size()), page.target);
        // Targets missing from the page must equal the screened ones counted separately by SQL:
        // with 40 targets and 15 persons listed, the query must find 25. The unsigned size is cast
        // first so that the subtraction stays signed.
        EXPECT_EQ(
            page.target - qsizetype(page.persons.size()),
            meridan::test::screened_targets_sql(store, i, y0, meridan::worklist_span_start(i, y0)));
    }
}

TEST_F(DemoData, OutreachListShowsFullNamesFromTheSeededJhcis) {
    const meridan::JhcisConnectionSettings db =
        meridan::test::create_database(QStringLiteral("names"));
    QFile seed(report_->value(QStringLiteral("seed")));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    meridan::test::exec_script(db, QString::fromUtf8(seed.readAll()));

    meridan::HdcStore store(dir_->filePath(QStringLiteral("names.db")));
    const QStringList zips =
        report_->value(QStringLiteral("hdc_zips")).split(u' ', Qt::SkipEmptyParts);
    for (int k = 0; k < zips.size(); ++k) {
        meridan::import_zip(store, dir_->filePath(zips[k]), k + 1, int(zips.size()),
                            [](int, int, const QString&, int, int) {});
    }
    meridan::Worklist list = meridan::build_worklist(store, HOSPCODE, 2026);
    // Without JHCIS: the stored short names, with the prename's title and never its code.
    for (const auto& page : list.pages) {
        for (const auto& p : page.persons) {
            // The name is optional; the test stops here if it is missing, since the next line
            // dereferences it.
            ASSERT_TRUE(p.name);
            // A prename code such as "001" left in place of its title would put a digit first.
            EXPECT_FALSE(p.name->at(0).isDigit()) << p.name->toStdString();
        }
    }
    const meridan::DbEngine engine(db);
    // Asks only for the pids on the list, so the list has to be built first.
    const meridan::PersonNames names =
        meridan::fetch_person_names(&engine, HOSPCODE, meridan::worklist_unit_pids(list));
    EXPECT_TRUE(names.failure.isEmpty()) << names.failure.toStdString();
    EXPECT_EQ(names.titles.value(QStringLiteral("001")), QStringLiteral("ด.ช."));
    // Changes the list in place, so the checks above on the stored names must run before it.
    meridan::apply_jhcis_names(list, names);
    EXPECT_TRUE(list.names_note.isEmpty()) << list.names_note.toStdString();
    int full = 0;
    for (const auto& page : list.pages) {
        for (const auto& p : page.persons) {
            // The flag tells where the name came from; the next two checks look at the text
            // itself.
            EXPECT_TRUE(p.name_from_jhcis) << p.pid.value_or("?").toStdString();
            EXPECT_FALSE(p.name->contains(u'*')) << p.name->toStdString();
            EXPECT_FALSE(p.name->at(0).isDigit()) << p.name->toStdString();
            ++full;
        }
    }
    // Guards against empty pages, where the loops would check nothing and still pass.
    EXPECT_GT(full, 0);
}

TEST_F(DemoData, ClaimsWorkbookGivesThePromisedStatusesAgainstTheSeed) {
    const meridan::JhcisConnectionSettings db =
        meridan::test::create_database(QStringLiteral("demo"));
    QFile seed(report_->value(QStringLiteral("seed")));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    meridan::test::exec_script(db, QString::fromUtf8(seed.readAll()));

    const meridan::LoadResult loaded =
        meridan::load_claims(file(QStringLiteral("claims_zip")), CLAIMS_PASSWORD, HOSPCODE,
                             std::make_shared<const meridan::DbEngine>(db), [](const QString&) {});

    // The lines the demo left for the load to drop are the only ones missing, in sheet order.
    QFile expect(dir_->filePath(QStringLiteral("expect.tsv")));
    ASSERT_TRUE(expect.open(QIODevice::ReadOnly));
    QStringList expected;
    QMap<QString, int> counts;
    for (const QString& line :
         QString::fromUtf8(expect.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        // Empty parts are kept here, so a line with a blank field still splits into four. The
        // fields are compared with cid, date, act and status code, in that order.
        const QStringList f = line.split(u'\t');
        ASSERT_EQ(f.size(), 4);
        if (f[3] == QLatin1String("dropped")) continue;
        expected << f.join(u'|');
        ++counts[f[3]];
    }
    QStringList got;
    for (const meridan::ClaimRow& r : loaded.rows) {
        got << QStringList{r.cid, r.date, r.act, r.status_code}.join(u'|');
        // Only rows with the status "add" may come preselected; every other status must start
        // unselected.
        EXPECT_EQ(r.selected, r.status_code == QLatin1String("add"));
    }
    // Compares whole lists, so a missing, extra or misplaced row fails, not just a wrong status.
    EXPECT_EQ(got, expected);
    // The comparison above would also pass if the demo had no row of some status; these minimums
    // make sure each of the three occurs.
    EXPECT_GE(counts.value(QStringLiteral("add")), 20);
    EXPECT_GE(counts.value(QStringLiteral("dup")), 10);
    EXPECT_GE(counts.value(QStringLiteral("no_person")), 5);
    meridan::test::drop_database(db);
}

// What a unit does with the files it gets: unpacks them, opens and saves the workbook in another
// program, packs them again with 7-Zip's AES-256. Both tabs must read the same rows as before.
TEST_F(DemoData, SamplesRemadeWithSevenZipAndOpenpyxlLoadTheSameRows) {
    using meridan::test::run_tool;
    QTemporaryDir work;
    const QString python = QStringLiteral("/usr/bin/python3");
    // Unpacks a demo ZIP into its own folder, lets the Python script turn the single file inside
    // (argv[1]) into remade.xlsx (argv[2]), and packs that under the same password. Returns the
    // new ZIP's path, or an empty string if nothing was unpacked, which the callers assert on.
    const auto remake = [&](const QString& key, const QString& password, const QString& script) {
        const QString out = work.filePath(key);
        QDir().mkpath(out + "/x");
        run_tool("7z", {"x", "-bso0", "-bsp0", "-p" + password, "-o" + out + "/x", file(key)}, out);
        const QStringList files = QDir(out + "/x").entryList(QDir::Files);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // in a lambda that returns a QString.
        EXPECT_EQ(files.size(), 1);
        if (files.isEmpty()) return QString();
        run_tool(python, {"-c", script, out + "/x/" + files[0], out + "/remade.xlsx"}, out);
        const QString zip = out + "/remade.zip";
        // AES256 has to be named, as 7-Zip otherwise uses the older ZipCrypto for the zip format.
        // The KTB sample therefore changes its cipher as well as its contents.
        run_tool(
            "7z",
            {"a", "-tzip", "-bso0", "-bsp0", "-mem=AES256", "-p" + password, zip, "remade.xlsx"},
            out);
        return zip;
    };

    // Main Import: the workbook opened and saved again by openpyxl.
    const meridan::JhcisConnectionSettings db =
        meridan::test::create_database(QStringLiteral("remade"));
    QFile seed(report_->value(QStringLiteral("seed")));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    meridan::test::exec_script(db, QString::fromUtf8(seed.readAll()));
    const auto engine = std::make_shared<const meridan::DbEngine>(db);
    const QString claims = remake(
        "claims_zip", CLAIMS_PASSWORD,
        "import openpyxl, sys\nwb = openpyxl.load_workbook(sys.argv[1])\nwb.save(sys.argv[2])\n");
    ASSERT_FALSE(claims.isEmpty());
    EXPECT_FALSE(
        meridan::check_intake(claims, CLAIMS_PASSWORD, HOSPCODE, meridan::REFUSAL_TEXT_IMPORT));
    // Loads a ZIP against the same seeded database each time, so only the file can cause a
    // difference. Dates are written with milliseconds to expose rounding in the saved workbook:
    // 10:29:59.999 would not match 10:30:00.000.
    const auto rows_of = [&](const QString& zip) {
        QStringList out;
        const auto loaded =
            meridan::load_claims(zip, CLAIMS_PASSWORD, HOSPCODE, engine, [](const QString&) {});
        for (const meridan::ClaimRow& r : loaded.rows) {
            out << QStringList{r.cid, r.name.value_or("-"), r.date_obj.toString(Qt::ISODateWithMs),
                               r.act, r.status_code}
                       .join(u'|');
        }
        return out;
    };
    const QStringList before = rows_of(file("claims_zip"));
    // Matches the minimums of the status test, 20 + 10 + 5, and keeps two empty loads from
    // counting as equal.
    EXPECT_GE(before.size(), 35);
    EXPECT_EQ(rows_of(claims), before);
    // Can go already here: the KTB load below takes no database.
    meridan::test::drop_database(db);

    // Export KTB: the report's lines written into a workbook by openpyxl.
    const QString ktb =
        remake("ktb_zip", KTB_PASSWORD,
               "import csv, openpyxl, sys\n"
               "wb = openpyxl.Workbook()\n"
               "for row in csv.reader(open(sys.argv[1], encoding='utf-8', newline='')):\n"
               "    wb.active.append(row)\n"
               "wb.save(sys.argv[2])\n");
    ASSERT_FALSE(ktb.isEmpty());
    // The same salt goes into both loads, so it can't be the cause of a difference between the
    // tables.
    const QString salt = QStringLiteral("abcdefghijklmnopqrstuvwxy");
    // Flattens the table into one line of titles and one line per row. The table is stored by
    // column, so each row is gathered by taking index r from every column. Cells are compared by
    // their display text, since csv.reader hands openpyxl strings only.
    const auto table_of = [&](const QString& zip) {
        const meridan::ClaimTable t =
            meridan::load_claim_zip(zip, KTB_PASSWORD, HOSPCODE, salt).table;
        QStringList out{t.titles.join(u'|')};
        for (qsizetype r = 0; r < t.row_count; ++r) {
            QStringList cells;
            for (const auto& column : t.columns)
                cells << meridan::cell_display_text(column[size_t(r)]);
            out << cells.join(u'|');
        }
        return out;
    };
    const QStringList ktb_before = table_of(file("ktb_zip"));
    // The title line counts too, so this asks for at least nine data rows.
    EXPECT_GE(ktb_before.size(), 10);
    EXPECT_EQ(table_of(ktb), ktb_before);
}

}  // namespace
