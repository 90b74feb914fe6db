// Logging out while every tab still works, and logging in as another unit: the real main window,
// the test run's MariaDB and the HTTPS test server. Each task of the first unit is held in the
// middle (a JHCIS table locked under the Main Import load, the KTB upload kept waiting by the
// server, the KTB file's .xls reader process waiting before it starts reading, the HDC run stopped
// at its first look at the clock); the second unit starts its own three tasks, held the same way;
// then the first unit's tasks are let go one at a time, and after each the second unit's interface
// and state must be exactly as before. Last the second unit's own tasks end, and what they show
// and send is that unit's alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "common/tasks.h"
#include "hdc/hdc43_files_frame.h"
#include "hdc/hdc_run.h"
#include "hdc/kpi_chart.h"
#include "hdc/unit_zip.h"
#include "import/claim_table_model.h"
#include "import/import_panel.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "jhcis/jhcis_link.h"
#include "jhcis/jhcis_test_support.h"
#include "ktb/ktb_export_frame.h"
#include "ktb/xls_reader_process.h"
#include "server/server_client.h"
#include "shell/main_window.h"
#include "support/find_widget.h"
#include "support/panel_probes.h"
#include "support/scripted_dialogs.h"
#include "support/test_https.h"
#include "support/test_mariadb.h"

namespace meridan {
namespace {

using meridan::test::inside;
using test::Answer;
using test::widget;

const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new test::SecretDirEnvironment);

const QString UNIT_A = QStringLiteral("10669");
const QString UNIT_B = QStringLiteral("12345");
const QDateTime NOW(QDate(2025, 10, 1), QTime(9, 30, 15));
#ifdef _WIN32
constexpr bool HOLD_XLS_READER = false;  // the hold is a POSIX shell's
#else
constexpr bool HOLD_XLS_READER = true;
#endif

/// Keeps waiting the callers it is told to hold until the test lets each one go. Each held call
/// gets a ticket, 1 for the first.
class Gate {
  public:
    /// Called where the hold happens (a server thread, a worker).
    void hold() {
        std::unique_lock lock(mutex_);
        const int ticket = ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return opened_ || released_.count(ticket); });
    }
    void release(int ticket) {
        std::lock_guard lock(mutex_);
        released_.insert(ticket);
        changed_.notify_all();
    }
    /// Lets everyone go, now and later (the end of a test, passed or not).
    void open() {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> released_;
    int arrived_ = 0;
    bool opened_ = false;
};

/// The HDC run's clock: on the UI thread it only reads the time; on a worker, once armed, the
/// first reading waits at the gate. The run reads it first to stamp its log, before it opens the
/// store, so a held run has done nothing yet but post its first status.
struct HeldClock {
    Gate gate;
    std::mutex mutex;
    bool armed = false;

    QDateTime read() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            bool hold = false;
            {
                std::lock_guard lock(mutex);
                hold = std::exchange(armed, false);
            }
            if (hold) gate.hold();
        }
        return NOW;
    }
    void arm() {
        std::lock_guard lock(mutex);
        armed = true;
    }
};

/// The .xls reader process behind a shell that waits first: the n-th reader started (from 0) makes
/// the folder "arrived.n" and starts reading only once "go.n" exists.
class HeldXlsReader {
  public:
    explicit HeldXlsReader(const QString& dir) : dir_(dir), real_(xls_reader_program()) {
        const QString script = QStringLiteral(
            "d=\"$0\"; n=0; while ! mkdir \"$d/arrived.$n\" 2>/dev/null; do n=$((n+1)); done; "
            "while [ ! -e \"$d/go.$n\" ]; do sleep 0.02; done; exec \"$@\"");
        set_xls_reader_program(
            {QStringLiteral("/bin/sh"),
             QStringList{QStringLiteral("-c"), script, dir_, real_.program} + real_.arguments});
    }
    ~HeldXlsReader() {
        for (int n = 0; n < 8; ++n) release(n);
        set_xls_reader_program(real_);
    }
    bool arrived(int n) const { return QDir(dir_).exists(QStringLiteral("arrived.%1").arg(n)); }
    void release(int n) const {
        QFile go(QDir(dir_).filePath(QStringLiteral("go.%1").arg(n)));
        go.open(QIODevice::WriteOnly);
    }

  private:
    QString dir_;
    XlsReaderProgram real_;
};

/// A MariaDB session of the test's own that holds a table of one database locked for writing: every
/// other session's read of it waits until the lock goes.
class TableLock {
  public:
    TableLock(const JhcisConnectionSettings& db, const QString& table, const QString& name)
        : name_(name) {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name_);
        c.setHostName(db.host);
        c.setPort(db.port);
        c.setUserName(db.user);
        c.setPassword(db.password);
        c.setDatabaseName(db.database);
        if (!c.open()) throw std::runtime_error(c.lastError().text().toStdString());
        QSqlQuery q(c);
        if (!q.exec(QStringLiteral("LOCK TABLES %1 WRITE").arg(table)))
            throw std::runtime_error(q.lastError().text().toStdString());
    }
    ~TableLock() { unlock(); }
    void unlock() {
        if (done_) return;
        done_ = true;
        {
            QSqlDatabase c = QSqlDatabase::database(name_, false);
            QSqlQuery(c).exec(QStringLiteral("UNLOCK TABLES"));
            c.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }

  private:
    QString name_;
    bool done_ = false;
};

/// A KTB claims report as the bank writes its CSV: seven heading lines above the column titles.
QByteArray ktb_csv(const QStringList& lines) {
    QStringList all;
    for (int i = 1; i <= 7; ++i) all << QStringLiteral("heading line %1,,").arg(i);
    all << lines;
    return all.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

/// Everything of the current interface that a task of the first unit could reach, as text.
QStringList interface_state(MainWindow& w) {
    QStringList s;
    ImportPanel* p = w.import_panel;
    s << QStringLiteral("unit=") + widget<QLabel>(w.screen(), "lbl_unit")->text();
    s << QStringLiteral("db=") + w.lbl_db_status->text();
    s << QStringLiteral("mi.rows=%1/%2/%3/%4")
             .arg(inside(p).data_rows->size())
             .arg(inside(p).person_cache.size())
             .arg(inside(p).visit_details_cache.size())
             .arg(inside(p).model->rowCount());
    for (const ClaimRow& r : *inside(p).data_rows) s << QStringLiteral("mi.row=") + r.cid;
    for (auto it = inside(p).person_cache.begin(); it != inside(p).person_cache.end(); ++it)
        s << QStringLiteral("mi.person=") + it.key();
    s << QStringLiteral("mi.loading=%1").arg(inside(p).is_loading);
    s << QStringLiteral("mi.label=") + widget<QLabel>(p, "lbl_loading")->text();
    s << QStringLiteral("mi.summary=") + widget<QLabel>(p, "lbl_summ")->text();
    s << QStringLiteral("mi.load=%1").arg(widget<QPushButton>(p, "btn_load")->isEnabled());
    s << QStringLiteral("mi.save=%1").arg(widget<QPushButton>(p, "btn_save")->isEnabled());
    s << QStringLiteral("mi.progress=%1/%2")
             .arg(widget<QProgressBar>(p, "progress")->maximum())
             .arg(widget<QProgressBar>(p, "progress")->value());
    s << QStringLiteral("mi.user=") + widget<QComboBox>(p, "combo_user")->currentText();

    KTBExportFrame* k = w.ktb_frame;
    s << QStringLiteral("ktb.title=") + widget<QLabel>(k, "lbl_title")->text();
    s << QStringLiteral("ktb.file=") + widget<QLineEdit>(k, "ent_path")->text();
    s << QStringLiteral("ktb.rows=%1").arg(widget<QTreeWidget>(k, "tree")->topLevelItemCount());
    s << QStringLiteral("ktb.table=%1")
             .arg(inside(k).current_table ? inside(k).current_table->row_count : -1);
    s << QStringLiteral("ktb.status=") + widget<QLabel>(k, "lbl_status")->text();
    s << QStringLiteral("ktb.page=") + widget<QLabel>(k, "lbl_page")->text();
    s << QStringLiteral("ktb.send=%1 ").arg(widget<QPushButton>(k, "btn_send")->isEnabled()) +
             widget<QPushButton>(k, "btn_send")->text();
    s << QStringLiteral("ktb.sending=%1").arg(inside(k).is_sending);

    HDC43FilesFrame* h = w.hdc_frame;
    s << QStringLiteral("hdc.files=") + widget<QLineEdit>(h, "lbl_filename")->text();
    s << QStringLiteral("hdc.status=") + widget<QLabel>(h, "lbl_status")->text();
    s << QStringLiteral("hdc.progress=%1").arg(widget<QProgressBar>(h, "progress")->value());
    s << QStringLiteral("hdc.log=") + widget<QPlainTextEdit>(h, "txt_log")->toPlainText();
    s << QStringLiteral("hdc.results=%1").arg(widget<QTableWidget>(h, "tbl_results")->rowCount());
    s << QStringLiteral("hdc.chart=") + widget<KpiChart>(h, "chart_results")->years().join(',');
    s << QStringLiteral("hdc.when=") + widget<QLabel>(h, "lbl_results_when")->text();
    s << QStringLiteral("hdc.report=%1").arg(inside(h).shown_report().has_value());
    s << QStringLiteral("hdc.buttons=%1%2%3")
             .arg(widget<QPushButton>(h, "btn_browse")->isEnabled())
             .arg(widget<QPushButton>(h, "btn_process")->isEnabled())
             .arg(widget<QPushButton>(h, "btn_export_results")->isEnabled());
    return s;
}

class LogoutMidwork : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        https.set_answer(QStringLiteral("GET"), SERVER_API_URL, Answer::json(200, "{}"));
        https.set_answer(QStringLiteral("POST"), KPI_API_URL,
                         Answer::json(200, R"({"status":"success"})"));
        // Claims uploads wait at the gate of their unit until the test lets them go.
        https.server().set_fallback([this](const test::ReceivedRequest& r) {
            if (r.method != "POST" || r.path != SERVER_API_URL.toStdString())
                return Answer::json(404, "{}");
            const bool a = r.body.find("\"hospcode\":\"" + UNIT_A.toStdString() + "\"") == 1;
            (a ? upload_a : upload_b).hold();
            return Answer::json(200, R"({"status":"success","received_records":3})");
        });

        db_a = test::create_database(QStringLiteral("logout a"));
        db_b = test::create_database(QStringLiteral("logout b"));
        for (const auto& [db, unit, nurse] :
             {std::tuple{db_a, UNIT_A, QStringLiteral("nurse_a")},
              std::tuple{db_b, UNIT_B, QStringLiteral("nurse_b")}}) {
            test::exec_sql(db,
                           QStringLiteral("INSERT INTO user (username, fullname, officertype) "
                                          "VALUES (:u, :u, 3)"),
                           {{QStringLiteral("u"), nurse}});
            for (int pid = 1; pid <= 2; ++pid) {
                test::exec_sql(db,
                               QStringLiteral("INSERT INTO person (pcucodeperson, pid, idcard) "
                                              "VALUES (:unit, :pid, :cid)"),
                               {{QStringLiteral("unit"), unit},
                                {QStringLiteral("pid"), pid},
                                {QStringLiteral("cid"), cid(unit, pid)}});
            }
        }

        AppContext ctx;
        ctx.settings = https.deployment().settings();
        ctx.dialogs = &dialogs;
        ctx.work_dir = dir.path();
        ctx.timeouts.claims_upload_ms = 60000;  // the held uploads outwait no deadline here
        ctx.timeouts.kpi_upload_ms = 60000;
        ctx.update_check_delay_ms = 24 * 3600 * 1000;
        ctx.db_check_delay_ms = 24 * 3600 * 1000;  // the test runs each check itself
        auto held = clock;
        ctx.clock = [held] { return held->read(); };
        window = std::make_unique<MainWindow>(ctx);
        window->show();
        ASSERT_TRUE(reader_dir.isValid());
        if (HOLD_XLS_READER) xls_reader = std::make_unique<HeldXlsReader>(reader_dir.path());
    }
    void TearDown() override {
        // Whatever happened, nothing stays held: the workers end and the server can stop.
        lock_a.reset();
        lock_b.reset();
        upload_a.open();
        upload_b.open();
        clock->gate.open();
        xls_reader.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return running_task_count() == 0; }, 60000));
        QCoreApplication::processEvents();
        window.reset();
        test::drop_database(db_a);
        test::drop_database(db_b);
    }

    static QString cid(const QString& unit, int pid) {
        return QStringLiteral("3%1%2").arg(unit).arg(pid, 7, 10, QLatin1Char('0'));
    }

    void login(const QString& unit, const JhcisConnectionSettings& db) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->ent_hospcode != nullptr; }, 10000));
        // The login screen's own probe first, so that it is not counted among the held tasks.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->lbl_status->text().contains(QStringLiteral("Server Status")); },
            10000));
        window->ent_hospcode->setText(unit);
        window->validate_login();
        ASSERT_TRUE(window->import_panel);
        ASSERT_EQ(widget<QLabel>(window->screen(), "lbl_unit")->text(), "Unit: " + unit);
        // The connection check that follows a login, on this unit's database.
        test::write_config_for(window->link().config_path(), db);
        window->link().start_check_db_thread(false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->lbl_db_status->text() == QStringLiteral("🟢 ONLINE"); }, 20000));
        QCoreApplication::processEvents();
    }

    /// The claims workbook of `unit`: its two persons and one CID JHCIS does not know.
    QString claims_zip(const QString& unit) {
        const QString path = dir.filePath(QStringLiteral("claims_%1.zip").arg(unit));
        std::vector<test::XRow> rows{test::claims_header()};
        for (int pid = 1; pid <= 3; ++pid) {
            rows.push_back(test::claims_line(test::XCell::num(cid(unit, pid).toDouble()),
                                             QStringLiteral("คน %1").arg(pid),
                                             test::XCell::date_cell(2024, 3, 5), test::ACT_HBV));
        }
        test::make_zip(path, {{"claims.xlsx", test::make_xlsx(rows)}},
                       QStringLiteral("secret") + unit);
        return path;
    }
    /// The KTB report of `unit` with `rows` claims.
    QString ktb_zip(const QString& unit, const QString& name, int rows) {
        QStringList lines{"หมายเลขบัตรประชาชน,กิจกรรม,จำนวนเงิน,เลขที่ขอเบิกจ่าย"};
        for (int i = 0; i < rows; ++i)
            lines << QStringLiteral("%1,act%2,100.50,%3").arg(cid(unit, i + 1)).arg(i).arg(i);
        const QString path = dir.filePath(name);
        test::make_zip(path, {{"report.csv", ktb_csv(lines)}}, QStringLiteral("claims") + unit);
        return path;
    }

    /// Main Import: a load of `unit`'s claims, held at its JHCIS lookups by `lock`.
    void start_held_load(const QString& unit) {
        dialogs.file_answers.push_back(claims_zip(unit));
        dialogs.text_answers.push_back(QStringLiteral("secret") + unit);
        widget<QPushButton>(window->screen(), "nav_Main_Import")->click();
        QTest::mouseClick(widget<QPushButton>(window->import_panel, "btn_load"), Qt::LeftButton);
        ASSERT_TRUE(inside(window->import_panel).is_loading);
        auto* label = widget<QLabel>(window->import_panel, "lbl_loading");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return label->text().startsWith(QStringLiteral("⏳ 3/4")); }, 20000))
            << label->text().toStdString();
    }
    /// Export KTB: `unit`'s report loaded and sent; the upload waits at the server.
    void start_held_upload(const QString& unit, Gate& gate) {
        widget<QPushButton>(window->screen(), "nav_Export_KTB")->click();
        KTBExportFrame* k = window->ktb_frame;
        dialogs.file_answers.push_back(ktb_zip(unit, QStringLiteral("ktb_%1.zip").arg(unit), 3));
        dialogs.text_answers.push_back(QStringLiteral("claims") + unit);
        QTest::mouseClick(widget<QPushButton>(k, "btn_browse"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return inside(k).current_table.has_value(); }, 20000));
        const int before = gate.arrived();
        QTest::mouseClick(widget<QPushButton>(k, "btn_send"), Qt::LeftButton);
        ASSERT_TRUE(inside(k).is_sending);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.arrived() == before + 1; }, 20000));
    }
    /// Export KTB: a second file of `unit`, an .xls whose reader process waits at its start; the
    /// workbook is no workbook at all, so that once let go the load fails with a box.
    void start_held_xls_load(const QString& unit) {
        KTBExportFrame* k = window->ktb_frame;
        const QString path = dir.filePath(QStringLiteral("ktb_%1.zip").arg(unit) + "x");
        test::make_zip(path, {{"report.xls", QByteArray("not a workbook")}},
                       QStringLiteral("claims") + unit);
        dialogs.file_answers.push_back(path);
        dialogs.text_answers.push_back(QStringLiteral("claims") + unit);
        QTest::mouseClick(widget<QPushButton>(k, "btn_browse"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return xls_reader->arrived(0); }, 20000));
    }
    /// HDC 43 Files: a run of `zip`, held at the clock before it opens the store; or, while
    /// another run holds the store, waiting for its turn (`behind_another`).
    void start_held_run(const QString& zip, bool behind_another = false) {
        widget<QPushButton>(window->screen(), "nav_HDC_43_Files")->click();
        HDC43FilesFrame* h = window->hdc_frame;
        dialogs.files_answers.push_back({zip});
        QTest::mouseClick(widget<QPushButton>(h, "btn_browse"), Qt::LeftButton);
        const int before = clock->gate.arrived();
        clock->arm();
        QTest::mouseClick(widget<QPushButton>(h, "btn_process"), Qt::LeftButton);
        if (behind_another) {
            auto* status = widget<QLabel>(h, "lbl_status");
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return status->text() == STORE_TURN_WAIT_TEXT; }, 20000))
                << status->text().toStdString();
            EXPECT_EQ(clock->gate.arrived(), before);
        } else {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return clock->gate.arrived() == before + 1; }, 20000));
        }
    }
    /// Lets one held task go and waits until it has ended and its posts have been handled.
    void finish_one(const std::function<void()>& release) {
        const int running = running_task_count();
        release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return running_task_count() == running - 1; }, 60000));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    test::ScriptedDialogs dialogs;
    // The gates outlive the server, whose threads may wait at them until it stops.
    Gate upload_a, upload_b;
    std::shared_ptr<HeldClock> clock = std::make_shared<HeldClock>();
    test::TestHttpsServer https;
    QTemporaryDir reader_dir;
    std::unique_ptr<HeldXlsReader> xls_reader;
    JhcisConnectionSettings db_a, db_b;
    std::unique_ptr<TableLock> lock_a, lock_b;
    std::unique_ptr<MainWindow> window;
};

TEST_F(LogoutMidwork, NothingOfTheFirstUnitReachesTheNextLogin) {
    // The first unit starts a load, an upload and a run, and takes a second KTB file, and leaves
    // while all four work.
    login(UNIT_A, db_a);
    lock_a = std::make_unique<TableLock>(db_a, QStringLiteral("person"), QStringLiteral("lock_a"));
    start_held_load(UNIT_A);
    start_held_upload(UNIT_A, upload_a);
    const QString broken = dir.filePath(QStringLiteral("hdc_%1.zip").arg(UNIT_A));
    {
        // Once let go, the run fails: its error box would be the loudest leak.
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a zip");
    }
    start_held_run(broken);
    widget<QPushButton>(window->screen(), "nav_Export_KTB")->click();
    if (HOLD_XLS_READER) start_held_xls_load(UNIT_A);
    QTest::mouseClick(widget<QPushButton>(window->screen(), "btn_logout"), Qt::LeftButton);
    const std::size_t boxes_at_logout = dialogs.boxes().size();

    // The second unit's interface holds nothing of the first.
    login(UNIT_B, db_b);
    const QStringList fresh = interface_state(*window);
    const QStringList expected_fresh{
        "unit=Unit: 12345",
        "db=🟢 ONLINE",
        "mi.rows=0/0/0/0",
        "mi.loading=0",
        "mi.label=",
        "mi.summary=...",
        "mi.load=1",
        "mi.save=0",
        QStringLiteral("mi.progress=%1/0").arg(PROGRESS_STEPS),
        "mi.user=nurse_b : nurse_b",
        "ktb.title=ระบบส่งออกข้อมูลเคลม KTB เพื่อนำเข้าผลงาน Dashboard อบจ.เมริดาน (หน่วยบริการ: 12345)",
        "ktb.file=",
        "ktb.rows=0",
        "ktb.table=-1",
        "ktb.status=สถานะ: รอไฟล์",
        "ktb.page=หน้า 0 / 0",
        "ktb.send=0 ยืนยันส่งข้อมูล (JSON)",
        "ktb.sending=0",
        "hdc.files=",
        "hdc.status=รอรับไฟล์ ZIP 43 แฟ้ม (เลือกได้หลายไฟล์พร้อมกัน)...",
        "hdc.progress=0",
        "hdc.log=",
        "hdc.results=0",
        "hdc.chart=",
        "hdc.when=",
        "hdc.report=0",
        "hdc.buttons=100"};
    EXPECT_EQ(fresh, expected_fresh);
    EXPECT_EQ(dialogs.boxes().size(), boxes_at_logout);

    // The second unit starts its own three tasks, held as the first unit's are.
    lock_b = std::make_unique<TableLock>(db_b, QStringLiteral("person"), QStringLiteral("lock_b"));
    start_held_load(UNIT_B);
    start_held_upload(UNIT_B, upload_b);
    const QString own = dir.filePath(QStringLiteral("hdc_%1.zip").arg(UNIT_B));
    test::write_zip(own, test::unit_entries(UNIT_B.toStdString(), 4));
    // The first unit's run still holds the store: this one waits for its turn.
    start_held_run(own, true);
    // Only the held tasks run now.
    const int held = HOLD_XLS_READER ? 7 : 6;
    ASSERT_TRUE(QTest::qWaitFor([&] { return running_task_count() == held; }, 60000))
        << running_task_count();
    QCoreApplication::processEvents();
    const QStringList working = interface_state(*window);
    EXPECT_TRUE(working.contains("mi.loading=1"));
    EXPECT_TRUE(working.contains("ktb.sending=1"));
    EXPECT_TRUE(working.contains("ktb.send=0 กำลังส่งข้อมูล..."));
    EXPECT_TRUE(working.contains("hdc.buttons=000"));
    EXPECT_TRUE(working.contains("hdc.status=" + STORE_TURN_WAIT_TEXT));
    const std::size_t boxes_before = dialogs.boxes().size();

    // The first unit's tasks end one by one; none of them changes anything of the second unit's.
    struct Late {
        const char* what;
        std::function<void()> release;
    };
    const Late late[] = {
        {"Main Import load", [&] { lock_a->unlock(); }},
        {"KTB upload", [&] { upload_a.release(1); }},
        {"KTB file load", [&] { xls_reader->release(0); }},
    };
    for (const Late& l : late) {
        if (!HOLD_XLS_READER && std::string(l.what) == "KTB file load") continue;
        SCOPED_TRACE(l.what);
        finish_one(l.release);
        EXPECT_EQ(interface_state(*window), working);
        EXPECT_EQ(dialogs.boxes().size(), boxes_before);
    }
    // The first unit's run fails on its broken file and gives the store up; the second unit's run
    // takes its turn (and is held again, at the clock), and only its own first step shows.
    finish_one([&] { clock->gate.release(1); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->gate.arrived() == 2; }, 20000));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QStringList turn_taken = working;
    turn_taken.replaceInStrings("hdc.status=" + STORE_TURN_WAIT_TEXT,
                                "hdc.status=กำลังแตกไฟล์และนำเข้า Local DB (รวม 1 ไฟล์)...");
    turn_taken.replaceInStrings(QRegularExpression("^hdc.progress=.*"), "hdc.progress=50");
    EXPECT_EQ(interface_state(*window), turn_taken);
    EXPECT_EQ(dialogs.boxes().size(), boxes_before);

    // The second unit's own tasks end as they would have without the first unit's.
    ImportPanel* p = window->import_panel;
    finish_one([&] { lock_b->unlock(); });
    EXPECT_FALSE(inside(p).is_loading);
    ASSERT_EQ(inside(p).data_rows->size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inside(p).data_rows->at(i).cid, cid(UNIT_B, i + 1));
    QStringList persons = inside(p).person_cache.keys();
    persons.sort();
    EXPECT_EQ(persons, (QStringList{cid(UNIT_B, 1), cid(UNIT_B, 2)}));
    EXPECT_EQ(inside(p).model->rowCount(), 3);
    EXPECT_EQ(widget<QLabel>(p, "lbl_loading")->text(), QStringLiteral("โหลดเสร็จ 3"));
    EXPECT_EQ(widget<QLabel>(p, "lbl_summ")->text(), QStringLiteral("Total: 3 | Select: 2"));

    KTBExportFrame* k = window->ktb_frame;
    finish_one([&] { upload_b.release(1); });
    EXPECT_FALSE(inside(k).is_sending);
    EXPECT_EQ(widget<QLabel>(k, "lbl_status")->text(), QStringLiteral("ส่งสำเร็จ"));
    EXPECT_EQ(widget<QPushButton>(k, "btn_send")->text(), QStringLiteral("ส่งเรียบร้อย"));

    HDC43FilesFrame* h = window->hdc_frame;
    finish_one([&] { clock->gate.release(2); });
    EXPECT_EQ(widget<QLabel>(h, "lbl_status")->text(), QStringLiteral("เสร็จสิ้น!"));
    ASSERT_TRUE(inside(h).shown_report());
    EXPECT_EQ(inside(h).shown_report()->hospcode, UNIT_B);
    EXPECT_TRUE(widget<QPushButton>(h, "btn_process")->isEnabled());
    EXPECT_FALSE(widget<QPlainTextEdit>(h, "txt_log")->toPlainText().contains(UNIT_A));

    // The boxes after the logout are the second unit's two successes, and the server received one
    // claims upload of each unit and the second unit's report.
    std::vector<QString> boxes;
    for (std::size_t i = boxes_at_logout; i < dialogs.boxes().size(); ++i)
        boxes.push_back(dialogs.boxes()[i].title);
    EXPECT_EQ(boxes, (std::vector<QString>{QStringLiteral("Success"), QStringLiteral("สำเร็จ")}));
    std::vector<std::string> received;
    for (const auto& r : https.requests()) {
        if (r.method != "POST") continue;
        received.push_back(r.path + " " + r.body.substr(0, 19));
    }
    EXPECT_EQ(received,
              (std::vector<std::string>{SERVER_API_URL.toStdString() + " {\"hospcode\":\"10669\"",
                                        SERVER_API_URL.toStdString() + " {\"hospcode\":\"12345\"",
                                        KPI_API_URL.toStdString() + " {\"hospcode\":\"12345\""}));
}

}  // namespace
}  // namespace meridan
