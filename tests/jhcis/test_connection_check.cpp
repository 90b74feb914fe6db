// The connection check against the real MariaDB server of the test run.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTcpServer>
#include <thread>
#include <vector>

#include "jhcis/connection_check.h"
#include "jhcis/jhcis_test_support.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Runs the connection check against databases made for each test and looks at two things: the
// returned result and the shared engine handle. A test writes config.ini, may put a marker handle
// into `shared`, and then calls check(). Success replaces the handle with the engine of the
// result, failure clears it, and an absent file or section leaves it as it was. Further tests
// cover a server that stays silent, checks running in parallel, and the conversion of providers to
// display text and variants.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

using Outcome = ConnectionCheckResult::Outcome;

/// Users that cover every part of the provider query's filter, inserted out of order.
void insert_users(const JhcisConnectionSettings& db) {
    // Three of the nine rows are expected back: doc1, nurse2 and vol5, with officertype 3, 4 and 5
    // and a NULL markdelete. The others each break one condition: an empty username, a markdelete
    // of '1' or of '' (blank is not NULL), or an officertype of 2, 1 or NULL.
    exec_script(
        db, QStringLiteral("INSERT INTO user (username, fullname, markdelete, officertype) VALUES "
                           "('nurse2', 'สมศรี มีสุข', NULL, 4),"
                           "('doc1', 'Dr. One', NULL, 3),"
                           "('', 'no name', NULL, 3),"
                           "('gone', 'Deleted', '1', 3),"
                           "('blankmark', 'Blank mark', '', 5),"
                           "('clerk', 'Clerk', NULL, 2),"
                           "('noclass', 'No type', NULL, NULL),"
                           "('vol5', NULL, NULL, 5),"
                           "('adm', 'Admin', NULL, 1);"));
}

// Differs from the insertion order, so the comparison also checks the sorting. The missing name of
// vol5 stays a null value, not an empty string.
const QList<Provider> EXPECTED = {
    {QStringLiteral("doc1"), QStringLiteral("Dr. One")},
    {QStringLiteral("nurse2"), QStringLiteral("สมศรี มีสุข")},
    {QStringLiteral("vol5"), std::nullopt},
};

// A marker with default settings that the tests never connect with; they compare its pointer to
// see whether the check replaced, cleared or kept the handle.
std::shared_ptr<const DbEngine> some_engine() {
    return std::make_shared<const DbEngine>(JhcisConnectionSettings{});
}

// Listening on port 0 lets the system pick a free port. Its number has to be read before close(),
// since a server that no longer listens reports port 0.
int closed_port() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    return port;
}

class ConnectionCheck : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    SharedDbEngine shared;
    QString path() const { return dir.filePath(QStringLiteral("config.ini")); }

    ConnectionCheckResult check() { return check_db_process(path(), shared); }
    // An empty `part` skips the text comparison, for errors whose wording is not fixed. The handle
    // must be null afterwards, which shows that the check cleared it only if the caller had set
    // one before.
    void expect_failed(const ConnectionCheckResult& r, const QString& part = QString()) {
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_FALSE(r.error.isEmpty());
        if (!part.isEmpty()) {
            EXPECT_TRUE(r.error.contains(part)) << r.error.toStdString();
        }
        EXPECT_EQ(shared.get(), nullptr);
    }
};

TEST_F(ConnectionCheck, LoadsProvidersInQueryOrderAndSharesTheHandle) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("providers"));
    insert_users(db);
    write_config_for(path(), db);
    const auto before = some_engine();
    shared.set(before);

    const ConnectionCheckResult r = check();
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.error.toStdString();
    EXPECT_EQ(r.providers, EXPECTED);
    const auto now = shared.get();
    ASSERT_NE(now, nullptr);
    // A different pointer proves that the marker was replaced, and the next line that the shared
    // engine is the very one in the result.
    EXPECT_NE(now, before);
    EXPECT_EQ(now, r.engine);
    EXPECT_EQ(now->settings().database, db.database);
    EXPECT_EQ(now->settings().port, db.port);
    EXPECT_EQ(now->settings().password, db.password);

    // The shared handle opens working connections of its own.
    ScopedConnection c(*now, QStringLiteral("test"));
    // Declared after the connection and so destroyed before it; Qt expects no query to be alive
    // when its connection is removed.
    QSqlQuery q(c.db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM user")));
    ASSERT_TRUE(q.next());
    // Counts the whole table, so it is nine here and not the three providers that pass the filter.
    EXPECT_EQ(q.value(0).toInt(), 9);
}

TEST_F(ConnectionCheck, NoProviderRowsIsStillASuccess) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("empty"));
    write_config_for(path(), db);
    const ConnectionCheckResult r = check();
    // An empty list must not be taken for a failure: the outcome is Ok and the handle is set.
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.error.toStdString();
    EXPECT_TRUE(r.providers.isEmpty());
    EXPECT_NE(shared.get(), nullptr);
}

TEST_F(ConnectionCheck, LegacyPlainPasswordConnects) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("legacy"));
    insert_users(db);
    write_legacy_config_for(path(), db);
    const ConnectionCheckResult r = check();
    ASSERT_EQ(r.outcome, Outcome::Ok) << r.error.toStdString();
    EXPECT_EQ(r.providers, EXPECTED);
}

TEST_F(ConnectionCheck, LocalhostGoesToTheConfiguredTcpPort) {
    // The client library would take "localhost" for its default local socket and ignore the port.
    JhcisConnectionSettings db = create_database(QStringLiteral("localhost"));
    // The test server must be reached over the loopback address, so that changing the host to
    // "localhost" changes just the spelling and not the machine.
    ASSERT_EQ(db.host, QStringLiteral("127.0.0.1"));
    db.host = QStringLiteral("localhost");
    write_config_for(path(), db);
    const ConnectionCheckResult r = check();
    EXPECT_EQ(r.outcome, Outcome::Ok) << r.error.toStdString();
}

TEST_F(ConnectionCheck, NoConfigChangesNothing) {
    const auto before = some_engine();
    shared.set(before);
    EXPECT_EQ(check().outcome, Outcome::NoConfig);
    write_text_file(path(), "[OTHER]\nhost = x\n");
    EXPECT_EQ(check().outcome, Outcome::NoConfig);
    // Pointer equality after both calls shows that neither the missing file nor the missing
    // section touched the handle.
    EXPECT_EQ(shared.get(), before);
}

TEST_F(ConnectionCheck, FailuresClearTheSharedHandle) {
    const JhcisConnectionSettings good = create_database(QStringLiteral("failures"));
    JhcisConnectionSettings wrong_password = good;
    wrong_password.password += QStringLiteral("-wrong");
    JhcisConnectionSettings closed = good;
    closed.port = closed_port();
    JhcisConnectionSettings no_table = create_database(QStringLiteral("no user table"));
    // Login still works for this database, so the failure comes from the provider query and not
    // from connecting.
    exec_sql(no_table, QStringLiteral("DROP TABLE user"));

    struct Case {
        const char* name;
        // Writing is put off until the case runs, because the cases share one config.ini and would
        // overwrite each other if written up front.
        std::function<void()> write;
        QString part;
    };
    const QList<Case> cases = {
        {"wrong password", [&] { write_config_for(path(), wrong_password); },
         QStringLiteral("Access denied")},
        {"closed port", [&] { write_config_for(path(), closed); }, QString()},
        {"missing user table", [&] { write_config_for(path(), no_table); }, QStringLiteral("user")},
        {"port not a number",
         [&] {
             write_config(path(), {good.host, QStringLiteral("33o6"), good.user, good.password,
                                   good.database});
         },
         QStringLiteral("port")},
        {"only host", [&] { write_text_file(path(), "[MYSQL]\nhost = 127.0.0.1\n"); },
         QStringLiteral("port")},
        {"password unreadable",
         [&] {
             // Written by hand, because write_config would protect the password properly and the
             // file could then be read.
             write_text_file(path(),
                             QStringLiteral("[MYSQL]\nhost = %1\nport = %2\nuser = %3\n"
                                            "password_protected = AAAAAAAA\ndatabase = %4\n")
                                 .arg(good.host)
                                 .arg(good.port)
                                 .arg(good.user, good.database)
                                 .toUtf8());
         },
         QStringLiteral("'⚙️ ตั้งค่า'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round cleared the handle. Without a new marker, the null test in
        // expect_failed would pass even if this check had left the handle alone.
        shared.set(some_engine());
        c.write();
        const ConnectionCheckResult r = check();
        expect_failed(r, c.part);
        // The wrong password is the good one plus a suffix, so this search finds either of them in
        // the message. An empty password would be found in every text, hence the condition.
        if (!good.password.isEmpty()) {
            EXPECT_FALSE(r.error.contains(good.password)) << r.error.toStdString();
        }
    }
}

TEST_F(ConnectionCheck, ServerThatNeverAnswersFailsAtTheConnectTimeOut) {
    // Accepts the TCP connection (the kernel's backlog) but never sends the server greeting.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    JhcisConnectionSettings db{QStringLiteral("127.0.0.1"), silent.serverPort(),
                               QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("d")};
    // The port was chosen by listen(), so the settings can be written only after it.
    write_config_for(path(), db);
    QElapsedTimer timer;
    timer.start();
    expect_failed(check());
    // The connect time-out (5 s) ends it, not the much longer read time-out of statements.
    EXPECT_LT(timer.elapsed(), 20000);
}

TEST_F(ConnectionCheck, ChecksRunInParallelFromManyThreads) {
    const JhcisConnectionSettings db = create_database(QStringLiteral("parallel"));
    insert_users(db);
    const QString good = dir.filePath(QStringLiteral("good.ini"));
    const QString bad = dir.filePath(QStringLiteral("bad.ini"));
    write_config_for(good, db);
    JhcisConnectionSettings wrong = db;
    wrong.password += QStringLiteral("-wrong");
    write_config_for(bad, wrong);

    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates; no lock is needed for the results.
    std::vector<ConnectionCheckResult> results(12);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it. Even numbers use the good
        // file and odd ones the bad, six each. Both files are finished before the first thread
        // starts. The final handle depends on which check ends last, so it is not tested.
        threads.emplace_back([&, i] { results[i] = check_db_process(i % 2 ? bad : good, shared); });
    }
    // The results may be read only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        if (i % 2) {
            EXPECT_EQ(results[i].outcome, Outcome::Failed);
        } else {
            EXPECT_EQ(results[i].outcome, Outcome::Ok) << results[i].error.toStdString();
            EXPECT_EQ(results[i].providers, EXPECTED);
        }
    }
}

TEST(ProviderText, DisplayAndRoundTrip) {
    EXPECT_EQ(provider_display_text({QStringLiteral("doc1"), QStringLiteral("Dr. One")}),
              QStringLiteral("doc1 : Dr. One"));
    EXPECT_EQ(provider_display_text({QStringLiteral("vol5"), std::nullopt}),
              QStringLiteral("vol5 : -"));
    // Holds a normal name, a null name and an empty one: the round trip has to keep null and empty
    // apart, because only null is known to be shown as "-".
    const QList<Provider> rows = {
        EXPECTED[0], EXPECTED[2], {QStringLiteral("e"), QStringLiteral("")}};
    EXPECT_EQ(providers_from_variant(providers_to_variant(rows)), rows);
}

}  // namespace
