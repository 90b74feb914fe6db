// A save whose database server dies (SIGKILL) or stops answering (SIGSTOP) in the middle of a row,
// on tables with and without transactions: the run ends with a clear message within the
// connection's read time-out, and after the next save every claim in JHCIS is whole, none twice.
// The server is a private one of this test, so that the shared one of the test run survives.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDate>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <future>
#include <thread>

#include "jhcis/save_journal.h"
#include "jhcis/save_log.h"
#include "jhcis/service_writer.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const QString HEP_B = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี");
const QString UNIT = QStringLiteral("12345");
constexpr int ROWS = 6;
constexpr int HELD_ROW = 3;  ///< the row in whose middle the server goes

struct Outcome {
    std::optional<std::pair<int, int>> finished;
    std::optional<QString> failed;
    std::pair<int, int> counts_at_failure{-1, -1};
    QList<int> marked;
};

/// The shared private server of these cases, started once.
PrivateMariaDb* server = nullptr;
QTemporaryDir* server_dir = nullptr;

class ServerDeath : public ::testing::TestWithParam<std::tuple<const char*, int>> {
  protected:
    static void SetUpTestSuite() {
        server_dir = new QTemporaryDir;
        server = new PrivateMariaDb(server_dir->filePath(QStringLiteral("mariadb")));
    }
    static void TearDownTestSuite() {
        delete server;
        delete server_dir;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = server->settings();
        // Short, so that the stopped server is given up soon; the program's own is longer.
        db.read_timeout = 4;
        for (const char* t : {"visit", "visitdiag", "visitepi", "visitdrug", "f43specialpp"}) {
            exec_sql(db, QStringLiteral("TRUNCATE TABLE %1").arg(QLatin1String(t)));
            exec_sql(db, QStringLiteral("ALTER TABLE %1 ENGINE=%2")
                             .arg(QLatin1String(t), QLatin1String(std::get<0>(GetParam()))));
        }
        job.provider = QStringLiteral("nurse1");
        job.place = QStringLiteral("1");
        job.error_log = dir.filePath(QStringLiteral("error_log.txt"));
        for (int i = 0; i < ROWS; ++i) {
            SaveRow r;
            r.position = i;
            r.cid = QStringLiteral("31000000000%1").arg(i, 2, 10, QLatin1Char('0'));
            r.date_obj = QDateTime(QDate(2024, 3, 9), QTime(9, 0));
            r.act = HEP_B;
            r.result = QStringLiteral("normal");
            r.person = PersonRecord{QString::number(i + 1),
                                    UNIT,
                                    QStringLiteral("UC"),
                                    QString(),
                                    QString(),
                                    QString()};
            job.rows << r;
        }
    }

    Outcome save(const std::function<void(int)>& before_row = {}) {
        save_log::start(job.error_log, QDateTime::currentDateTime());
        Outcome out;
        SaveCallbacks cb;
        cb.progress = [&](int done, int) {
            if (before_row) before_row(done);
        };
        cb.mark_saved = [&](int p) { out.marked << p; };
        cb.finished = [&](int s, int f) { out.finished = std::make_pair(s, f); };
        cb.failed = [&](const QString& t, int s, int f) {
            out.failed = t;
            out.counts_at_failure = {s, f};
        };
        save_process(job, std::make_shared<DbEngine>(db), cb);
        return out;
    }

    QString log_text() const {
        QFile f(job.error_log);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll());
    }

    int count(const QString& sql) const { return query_value(db, sql).toInt(); }

    QTemporaryDir dir;
    JhcisConnectionSettings db;
    SaveJob job;
};

/// Holds the table `f43specialpp` locked from a connection of its own while the writer is in the
/// middle of a row (its visit, diagnosis and drug line written, its special-prevention record
/// waiting: a read lock lets the row's existence tests through), then sends the server `signal`.
/// After a SIGSTOP it lets the server go on once told.
class Saboteur {
  public:
    Saboteur(const JhcisConnectionSettings& db, int signal) : db_(db), signal_(signal) {
        thread_ = std::thread([this] { run(); });
    }
    ~Saboteur() {
        if (!went_) {
            cancelled_ = true;
            go_.set_value();
        }
        release();
        thread_.join();
    }

    /// Takes the lock; returns once it is held.
    void hold() {
        went_ = true;
        go_.set_value();
        held_.get_future().get();
    }
    /// After a SIGSTOP: the server goes on, the lock is given back.
    void release() {
        if (!released_) {
            released_ = true;
            release_.set_value();
        }
    }
    QString error() const { return error_; }

  private:
    void run() {
        go_.get_future().get();
        if (cancelled_) return;
        const QString name = QStringLiteral("saboteur");
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
            c.setHostName(db_.host);
            c.setPort(db_.port);
            c.setUserName(db_.user);
            c.setPassword(db_.password);
            c.setDatabaseName(db_.database);
            QSqlQuery q(c);
            if (!c.open() || !q.exec(QStringLiteral("LOCK TABLES f43specialpp READ"))) {
                error_ = c.lastError().text() + q.lastError().text();
                held_.set_value();
                release_future_.get();
                c = QSqlDatabase();
                QSqlDatabase::removeDatabase(name);
                return;
            }
            held_.set_value();
            // The writer waits for the lock once its row is half written.
            bool waiting = false;
            for (int i = 0; i < 3000 && !waiting; ++i) {
                waiting = q.exec(QStringLiteral(
                              "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> "
                              "CONNECTION_ID() AND STATE LIKE 'Waiting for table%'")) &&
                          q.next() && q.value(0).toInt() > 0;
                if (!waiting) QThread::msleep(20);
            }
            if (!waiting) error_ = QStringLiteral("the writer never waited for the lock");
            server->send(signal_);
            release_future_.get();
            if (signal_ == SIGSTOP) {
                server->send(SIGCONT);
                q.exec(QStringLiteral("UNLOCK TABLES"));
                // The writer's connection, given up by the client, ends on the server too and
                // its transaction is rolled back.
                for (int i = 0; i < 1500; ++i) {
                    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                              "WHERE ID <> CONNECTION_ID() AND DB IS NOT NULL")) &&
                        q.next() && q.value(0).toInt() == 0)
                        break;
                    QThread::msleep(20);
                }
            }
            q = QSqlQuery();
            c.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    JhcisConnectionSettings db_;
    int signal_;
    std::thread thread_;
    std::promise<void> go_, held_, release_;
    std::shared_future<void> release_future_ = release_.get_future().share();
    bool released_ = false;
    bool went_ = false;
    std::atomic<bool> cancelled_{false};
    QString error_;
};

TEST_P(ServerDeath, EveryClaimWholeOrAbsentAfterTheNextSave) {
    const bool transactional = QLatin1String(std::get<0>(GetParam())) == QLatin1String("InnoDB");
    const int signal = std::get<1>(GetParam());

    Outcome first;
    {
        Saboteur saboteur(db, signal);
        first = save([&](int k) {
            if (k == HELD_ROW) saboteur.hold();
        });
        saboteur.release();
        ASSERT_TRUE(saboteur.error().isEmpty()) << saboteur.error().toStdString();
    }
    if (signal == SIGKILL) server->restart();

    // The run failed as a whole, saying why, with the counts of the rows it went through.
    ASSERT_TRUE(first.failed);
    EXPECT_FALSE(first.finished);
    EXPECT_TRUE(first.failed->contains(QStringLiteral("การเชื่อมต่อฐานข้อมูล JHCIS ขาดหาย")))
        << first.failed->toStdString();
    EXPECT_EQ(first.counts_at_failure, std::make_pair(HELD_ROW, 1));
    EXPECT_EQ(first.marked, QList<int>({0, 1, 2}));
    EXPECT_TRUE(log_text().contains(QStringLiteral("] Row %1 Failed: ").arg(HELD_ROW)));
    EXPECT_TRUE(log_text().contains(QStringLiteral("] CRITICAL ERROR: ") + *first.failed));

    // Without transactions the held row's visit stands in JHCIS until the next save; the journal
    // knows it.
    const QString journal = save_journal_path(job.error_log);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE pid = %1").arg(HELD_ROW + 1)),
              transactional ? 0 : 1);
    EXPECT_EQ(QFile::exists(journal), !transactional);

    // The next save: the rows not saved yet, as the tab would choose them again.
    job.rows = job.rows.mid(HELD_ROW);
    const Outcome second = save();
    ASSERT_FALSE(second.failed) << second.failed->toStdString();
    EXPECT_EQ(second.finished, std::make_pair(ROWS - HELD_ROW, 0));
    if (!transactional) {
        // A killed server never ran the waiting insert: the row was cut. A stopped one may run it
        // once it goes on and the lock is given back, after the client gave up: the row is whole
        // then, and stays.
        const QString unfinished =
            QStringLiteral("Unfinished row %1 of an earlier save: ").arg(HELD_ROW);
        EXPECT_TRUE(
            log_text().contains(unfinished + QStringLiteral("removed visit (")) ||
            (signal == SIGSTOP &&
             log_text().contains(
                 unfinished +
                 QStringLiteral("all its records are in the database (it was saved); kept"))))
            << log_text().toStdString();
    } else {
        EXPECT_FALSE(log_text().contains(QStringLiteral("Unfinished row")))
            << log_text().toStdString();
    }
    EXPECT_FALSE(QFile::exists(journal));

    // Every person has one visit with its diagnosis, drug line and special-prevention record.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), ROWS);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(DISTINCT pid) FROM visit")), ROWS);
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM visitdiag d JOIN visit v USING (visitno)")),
        ROWS);
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM visitdrug d JOIN visit v USING (visitno)")),
        ROWS);
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp s JOIN visit v USING (visitno)")),
        ROWS);
    for (const char* t : {"visitdiag", "visitdrug", "f43specialpp"}) {
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(t))), ROWS)
            << t;
    }
}

INSTANTIATE_TEST_SUITE_P(EnginesAndSignals, ServerDeath,
                         ::testing::Combine(::testing::Values("InnoDB", "MyISAM"),
                                            ::testing::Values(SIGKILL, SIGSTOP)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == SIGKILL ? "_killed" : "_stopped");
                         });

}  // namespace
