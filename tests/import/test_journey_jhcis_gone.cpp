// JHCIS goes away under the Main Import tab (its server killed or stopped), then comes back:
// a save that finds it gone shows one box, Thai first with the driver's text after it; a load
// whose lookups find it gone leaves the sidebar OFFLINE; after the server is back and the user
// refreshes, the retry writes every claim whole, once, with the provider the user chose.
// The server is a private one of this test, so that the shared one of the test run survives.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTcpSocket>

#include "import/claim_review.h"
#include "import/claims_load.h"
#include "import/journey_fixture.h"
#include "jhcis/connection_check.h"
#include "support/panel_probes.h"

using namespace meridan;
using namespace meridan::test;

namespace {

// Registered during static initialisation, so googletest sets this environment up before
// SetUpTestSuite starts the server; googletest owns the object and deletes it.
const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

// Written as "kind|title|text", the form in which ui.boxes() gives a box, so that one comparison
// checks all three.
const QString SUCCESS_BOX = QStringLiteral("information|สำเร็จ|เชื่อมต่อฐานข้อมูล JHCIS สำเร็จ");

// A function, because the ACT_ texts are constants of another file and may not exist yet at static
// start. The pids 1 to 3 match the 3 passed to seed_jhcis in SetUp.
std::vector<JourneyClaim> claims() {
    return {
        {1, QStringLiteral("Somchai"), ACT_HBV},
        {2, QStringLiteral("Somsri"), ACT_FLU},
        {3, QStringLiteral("Somsak"), ACT_HCV},
    };
}

// Looks at the first character only, against the Thai Unicode block U+0E00 to U+0E7F. An empty
// text gives false before at(0) could be reached.
bool starts_thai(const QString& text) {
    return !text.isEmpty() && text.at(0).unicode() >= 0x0E00 && text.at(0).unicode() <= 0x0E7F;
}

// One server serves every test of the suite. It is a pointer so that it starts in SetUpTestSuite
// and not at static start.
PrivateMariaDb* server = nullptr;
QTemporaryDir* server_dir = nullptr;

/// How the server goes away.
struct Loss {
    const char* name;
    int signal;  ///< SIGKILL: the port refuses; SIGSTOP: the port takes connections, nobody answers
};
// googletest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes.
void PrintTo(const Loss& l, std::ostream* os) {
    *os << l.name;
}

class JhcisGoneJourney : public ::testing::TestWithParam<Loss> {
  protected:
    static void SetUpTestSuite() {
        server_dir = new QTemporaryDir;
        server = new PrivateMariaDb(server_dir->filePath(QStringLiteral("mariadb")));
    }
    static void TearDownTestSuite() {
        // The server goes before its folder: deleting the QTemporaryDir removes the directory the
        // server was given.
        delete server;
        delete server_dir;
        server = nullptr;
    }

    void SetUp() override {
        db = server->settings();
        // The server outlives each test, so the rows of the test before are cleared here;
        // otherwise the exact counts below would include them.
        for (const char* t :
             {"user", "person", "visit", "visitdiag", "visitepi", "visitdrug", "f43specialpp"}) {
            exec_sql(db, QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
        }
        seed_jhcis(db, 3);
        zip = ui.dir.filePath(QStringLiteral("claims.zip"));
        write_claims_zip(zip, claims());
        ui.open(db);
        ASSERT_EQ(ui.status(), QStringLiteral("🟢 ONLINE"));
        ui.choose_provider(CHOSEN_PROVIDER);
    }
    void TearDown() override {
        // A case that failed half-way leaves the server as the next case needs it.
        if (gone_) bring_back();
        ui.close();
    }

    void lose_server() {
        server->send(GetParam().signal);
        // Set before the wait, so that TearDown brings the server back even if the wait below
        // fails.
        gone_ = true;
        // For a stopped process the kernel still completes TCP connections, so the probe below
        // would never see a refusal.
        if (GetParam().signal == SIGSTOP) return;
        // The port refuses once the process is gone.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                QTcpSocket s;
                s.connectToHost(server->settings().host, quint16(server->settings().port));
                // A timeout is not enough: only a refused connection shows that nothing listens on
                // the port any more. Each try waits up to 1 s, within 20 s in all.
                return !s.waitForConnected(1000) &&
                       s.error() == QAbstractSocket::ConnectionRefusedError;
            },
            20000));
    }
    void bring_back() {
        // Cleared first, so that TearDown does not bring the server back a second time.
        gone_ = false;
        if (GetParam().signal == SIGSTOP) {
            server->send(SIGCONT);
        } else {
            server->restart();
        }
    }
    // Asks through the settings in db and not the window's link, so it works while the window is
    // still OFFLINE, but it needs a server that answers: call it only after bring_back().
    int count(const QString& sql) const { return query_value(db, sql).toInt(); }
    // The label, the file button and the dropped engine must all agree; one of them alone would
    // let a half-updated window pass.
    bool offline() const {
        return ui.status() == QStringLiteral("🔴 OFFLINE") &&
               !ui.w<QPushButton>("btn_load")->isEnabled() && !ui.mw->link().db_engine.get();
    }

    JhcisConnectionSettings db;
    JourneyWindow ui;
    QString zip;
    bool gone_ = false;
};

TEST_P(JhcisGoneJourney, ASaveThatFindsJhcisGoneShowsOneBoxAndTheRetryWritesEveryClaimOnce) {
    ui.choose_place(CHOSEN_PLACE);
    ui.load(zip);
    ASSERT_EQ(inside(ui.panel()).model->rowCount(), 3);
    // The vaccination claim needs both Lot and Exp; with either blank the save is refused with a
    // warning and never reaches the server.
    ui.type("ent_lotno", QStringLiteral("LOT-7"));
    ui.type("ent_expire", QStringLiteral("2027-06-30"));

    // Lost only after the load, so the rows were already checked against JHCIS and the save is
    // what meets the loss.
    lose_server();
    ui.save();
    const std::vector<DialogCall> boxes = ui.dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u) << ui.boxes().join(u'\n').toStdString();
    EXPECT_EQ(boxes[0].kind, QStringLiteral("error"));
    EXPECT_TRUE(starts_thai(boxes[0].text)) << boxes[0].text.toStdString();
    // The driver's own words come after the Thai text.
    const qsizetype driver = boxes[0].text.indexOf(QStringLiteral("QMYSQL"));
    // Above 0, not merely found: -1 would mean the driver's text is absent, 0 that it stands
    // before the Thai.
    EXPECT_GT(driver, 0) << boxes[0].text.toStdString();
    EXPECT_TRUE(offline()) << ui.status().toStdString();
    EXPECT_EQ(ui.w<QPushButton>("btn_load")->toolTip(), FILE_BUTTON_OFFLINE_TIP);
    EXPECT_FALSE(inside(ui.panel()).data_rows->at(0).saved);

    bring_back();
    // The failed save left no visit behind, so the visits counted after the retry are the retry's
    // own.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit")), 0);
    ui.refresh();
    // The boxes add up over the test: the save's error box, then the refresh's success box at
    // index 1.
    ASSERT_EQ(ui.boxes().size(), 2) << ui.boxes().join(u'\n').toStdString();
    EXPECT_EQ(ui.boxes()[1], SUCCESS_BOX);
    EXPECT_EQ(ui.status(), QStringLiteral("🟢 ONLINE"));
    EXPECT_EQ(ui.w<QComboBox>("combo_user")->currentText(), CHOSEN_PROVIDER);

    // Nothing is typed or ticked again before this, so the retry depends on what the window kept
    // through the loss.
    ui.save();
    ASSERT_EQ(ui.boxes().size(), 3);
    EXPECT_EQ(ui.boxes()[2], QStringLiteral("information|เสร็จสิ้น|สำเร็จ: 3\nล้มเหลว: 0\n"));

    // Each claim whole, once: its visit, diagnosis, drug lines and its vaccination or
    // special-prevention record, all under the chosen provider and place.
    struct Whole {
        int pid;
        int diags, drugs, epis, pps;
    };
    // Claim 2 is the vaccination: one diagnosis, two drug lines, one visitepi record and no
    // f43specialpp. Claims 1 and 3 each have one diagnosis, one drug line and one f43specialpp
    // record.
    for (const Whole& c : {Whole{1, 1, 1, 0, 1}, Whole{2, 1, 2, 1, 0}, Whole{3, 1, 1, 0, 1}}) {
        SCOPED_TRACE(c.pid);
        // Used with IN, not "=": if a claim had two visits, "=" would be an SQL error, while IN
        // counts the records of both.
        const QString visit =
            QStringLiteral("(SELECT visitno FROM visit WHERE pid = %1)").arg(c.pid);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE pid = %1 AND username = "
                                       "'nurse1' AND servicetype = '2'")
                            .arg(c.pid)),
                  1);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdiag WHERE visitno IN %1 AND "
                                       "doctordiag = 'nurse1'")
                            .arg(visit)),
                  c.diags);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdrug WHERE visitno IN %1 AND "
                                       "doctor1 = 'nurse1'")
                            .arg(visit)),
                  c.drugs);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitepi WHERE pid = %1 AND lotno = "
                                       "'LOT-7' AND datevacineexpire = '2027-06-30'")
                            .arg(c.pid)),
                  c.epis);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp WHERE pid = %1 AND "
                                       "provider = 'nurse1' AND servplace = '2'")
                            .arg(c.pid)),
                  c.pps);
    }
    // Totals without filters catch rows that the filtered counts above pass over, such as one
    // under another provider. They are the sums of the table: drugs 1 + 2 + 1 = 4, special
    // prevention 1 + 0 + 1 = 2.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdiag")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitdrug")), 4);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitepi")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp")), 2);
}

TEST_P(JhcisGoneJourney, ALoadWhoseLookupsFindJhcisGoneShowsItOffline) {
    lose_server();
    ui.load(zip);
    // The rows come from the zip, so all three are listed even though the lookups failed; only
    // their status stays unchecked.
    ASSERT_EQ(inside(ui.panel()).model->rowCount(), 3);
    EXPECT_EQ(inside(ui.panel()).model->index(0, 1).data().toString(), UNCHECKED_STATUS_TEXT);
    const std::vector<DialogCall> boxes = ui.dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u) << ui.boxes().join(u'\n').toStdString();
    EXPECT_EQ(boxes[0].title, LOOKUP_FAILED_TITLE);
    EXPECT_TRUE(starts_thai(boxes[0].text)) << boxes[0].text.toStdString();
    EXPECT_TRUE(offline()) << ui.status().toStdString();

    bring_back();
    ui.refresh();
    ASSERT_EQ(ui.boxes().size(), 2) << ui.boxes().join(u'\n').toStdString();
    EXPECT_EQ(ui.boxes()[1], SUCCESS_BOX);
    EXPECT_EQ(ui.status(), QStringLiteral("🟢 ONLINE"));
    EXPECT_EQ(ui.w<QComboBox>("combo_user")->currentText(), CHOSEN_PROVIDER);

    ui.load(zip);
    // Still the two earlier boxes: a load whose lookups succeed adds none. The rows replace the
    // unchecked ones, so there are 3 and not 6.
    EXPECT_EQ(ui.boxes().size(), 2) << ui.boxes().join(u'\n').toStdString();
    ASSERT_EQ(inside(ui.panel()).model->rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(inside(ui.panel()).model->index(r, 1).data().toString(), QStringLiteral("เพิ่ม"))
            << r;
    }
    EXPECT_EQ(ui.w<QLabel>("lbl_summ")->text(), QStringLiteral("Total: 3 | Select: 3"));
    EXPECT_EQ(ui.status(), QStringLiteral("🟢 ONLINE"));
}

// Runs both tests once per loss, four runs in all. The name becomes the end of the test's name, so
// it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(ServerGone, JhcisGoneJourney,
                         ::testing::Values(Loss{"killed", SIGKILL}, Loss{"stopped", SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
