// A save in which one claim fails for real (JHCIS refuses its visit), then the checks and
// redraws that follow a save, then the retry: the retried claim, and every other one, carries
// what the user chose (provider, place, Lot, Exp, result), and the ticks and the search stay.
#include <gtest/gtest.h>

#include "import/journey_fixture.h"
#include "support/panel_probes.h"

using namespace meridan;
using namespace meridan::test;

namespace {

const auto* const secret_env = ::testing::AddGlobalTestEnvironment(new SecretDirEnvironment);

const QString LOT = QStringLiteral("LOT-7");
const QString EXP = QStringLiteral("2027-06-30");
const QString SEARCH = QStringLiteral("som");

/// The review rows, in workbook order: the fourth is unticked by the user and hidden by the
/// search; the third gets the result "abnormal" from the menu.
// A function: the activity texts are constants of another file, not yet made at static start.
std::vector<JourneyClaim> claims() {
    return {
        {1, QStringLiteral("Somchai"), ACT_HBV},
        {2, QStringLiteral("Somsri"), ACT_FLU},
        {3, QStringLiteral("Somsak"), ACT_HCV},
        {4, QStringLiteral("Manee"), ACT_HPV},
    };
}

struct FailingClaim {
    const char* name;
    int pid;  ///< the person whose visit JHCIS refuses in the first save
};
void PrintTo(const FailingClaim& c, std::ostream* os) {
    *os << c.name;
}

class SaveRetryJourney : public ::testing::TestWithParam<FailingClaim> {
  protected:
    void SetUp() override {
        db = create_database(QStringLiteral("journey retry"));
        seed_jhcis(db, 4);
        ui.open(db);
    }
    void TearDown() override {
        ui.close();
        drop_database(db);
    }
    int count(const QString& sql) const { return query_value(db, sql).toInt(); }

    JhcisConnectionSettings db;
    JourneyWindow ui;
};

TEST_P(SaveRetryJourney, TheRetryWritesWhatTheUserChose) {
    const int failing = GetParam().pid;
    ASSERT_EQ(ui.status(), QStringLiteral("🟢 ONLINE"));
    ASSERT_EQ(ui.w<QComboBox>("combo_user")->currentText(), FIRST_PROVIDER);

    // The user's choices.
    ui.choose_provider(CHOSEN_PROVIDER);
    ui.choose_place(CHOSEN_PLACE);
    const QString zip = ui.dir.filePath(QStringLiteral("claims.zip"));
    write_claims_zip(zip, claims());
    ui.load(zip);
    ASSERT_TRUE(ui.boxes().isEmpty()) << ui.boxes().join(u'\n').toStdString();
    ASSERT_EQ(inside(ui.panel()).model->rowCount(), 4);
    ui.click_tick(3);
    ui.set_result(2, QStringLiteral("⚠️ ผล: ผิดปกติ"));
    ui.type("ent_lotno", LOT);
    ui.type("ent_expire", EXP);
    ui.type("ent_search", SEARCH);
    ASSERT_EQ(inside(ui.panel()).model->rowCount(), 3);
    ASSERT_EQ(ui.w<QLabel>("lbl_summ")->text(), QStringLiteral("Total: 4 | Select: 3"));

    // JHCIS refuses the visit of one person: that claim fails, the two others are saved.
    exec_sql(db, QStringLiteral("CREATE TRIGGER refuse_visit BEFORE INSERT ON visit FOR EACH ROW "
                                "IF NEW.pid = %1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                                "'visit refused'; END IF")
                     .arg(failing));
    ui.save();
    ASSERT_EQ(ui.boxes(), QStringList{QStringLiteral("information|เสร็จสิ้น|สำเร็จ: 2\nล้มเหลว: 1\n")});
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE pid = %1").arg(failing)), 0);

    // What follows a save without the user asking: a silent check, a redraw by a key in the
    // search box; then a refresh the user asks for, while the chosen provider is still listed.
    ui.mw->link().start_check_db_thread(false);
    ui.settle();
    QTest::keyClick(ui.w<QLineEdit>("ent_search"), Qt::Key_End);
    ui.refresh();
    ASSERT_EQ(ui.boxes().size(), 2);
    EXPECT_EQ(ui.boxes()[1], QStringLiteral("information|สำเร็จ|เชื่อมต่อฐานข้อมูล JHCIS สำเร็จ"));

    EXPECT_EQ(ui.w<QComboBox>("combo_user")->currentText(), CHOSEN_PROVIDER);
    EXPECT_EQ(ui.w<QComboBox>("combo_service")->currentText(), CHOSEN_PLACE);
    EXPECT_EQ(ui.w<QLineEdit>("ent_lotno")->text(), LOT);
    EXPECT_EQ(ui.w<QLineEdit>("ent_expire")->text(), EXP);
    EXPECT_EQ(ui.w<QLineEdit>("ent_search")->text(), SEARCH);
    EXPECT_EQ(inside(ui.panel()).model->rowCount(), 3);
    EXPECT_EQ(ui.w<QLabel>("lbl_summ")->text(), QStringLiteral("Total: 4 | Select: 1"));

    // The cause is mended; the retry.
    exec_sql(db, QStringLiteral("DROP TRIGGER refuse_visit"));
    ui.save();
    ASSERT_EQ(ui.boxes().size(), 3);
    EXPECT_EQ(ui.boxes()[2], QStringLiteral("information|เสร็จสิ้น|สำเร็จ: 1\nล้มเหลว: 0\n"));

    // Every claim once, the unticked one not at all, and nothing of the first provider.
    for (int pid = 1; pid <= 3; ++pid) {
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE pid = %1").arg(pid)), 1)
            << pid;
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE pid = 4")), 0);
    const QList<ClaimRow>& rows = *inside(ui.panel()).data_rows;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(rows[i].saved) << i;
    EXPECT_FALSE(rows[3].saved || rows[3].selected);

    struct Column {
        const char* table;
        const char* column;
        QString value;
    };
    const QList<Column> written = {
        {"visit", "username", QStringLiteral("nurse1")},
        {"visit", "servicetype", QStringLiteral("2")},
        {"visitdiag", "doctordiag", QStringLiteral("nurse1")},
        {"visitdrug", "doctor1", QStringLiteral("nurse1")},
        {"visitepi", "lotno", LOT},
        {"visitepi", "CAST(datevacineexpire AS CHAR)", EXP},
        {"f43specialpp", "provider", QStringLiteral("nurse1")},
        {"f43specialpp", "servplace", QStringLiteral("2")},
    };
    for (const Column& c : written) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        const QList<QVariantList> values =
            query_rows(db, QStringLiteral("SELECT DISTINCT %1 FROM %2")
                               .arg(QLatin1String(c.column), QLatin1String(c.table)));
        ASSERT_EQ(values.size(), 1);
        EXPECT_EQ(values[0].value(0).toString(), c.value);
    }
    // The retried claim's own records are all there.
    const int f = failing;
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit v JOIN visitdiag d ON "
                                   "d.visitno = v.visitno WHERE v.pid = %1 AND v.username = "
                                   "'nurse1' AND d.doctordiag = 'nurse1'")
                        .arg(f)),
              1);
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM visit v JOIN visitdrug g ON "
                             "g.visitno = v.visitno WHERE v.pid = %1 AND g.doctor1 = 'nurse1'")
                  .arg(f)),
        f == 2 ? 2 : 1);
    // The result the user set with the menu.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM f43specialpp WHERE pid = 3 AND "
                                   "ppspecial = '1B0110' AND provider = 'nurse1'")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visitepi WHERE pid = 2")), 1);
}

// The chosen provider leaves JHCIS's list between the failed save and the retry: the check that
// follows the save does not put the first provider in its place, so the retry is refused and
// writes nothing under another name; a refresh the user asks for then offers the first one.
TEST_P(SaveRetryJourney, ARetryWhoseProviderLeftTheListIsRefused) {
    const int failing = GetParam().pid;
    ui.choose_provider(CHOSEN_PROVIDER);
    const QString zip = ui.dir.filePath(QStringLiteral("claims.zip"));
    write_claims_zip(zip, claims());
    ui.load(zip);
    ui.type("ent_lotno", LOT);
    ui.type("ent_expire", EXP);
    exec_sql(db, QStringLiteral("CREATE TRIGGER refuse_visit BEFORE INSERT ON visit FOR EACH ROW "
                                "IF NEW.pid = %1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                                "'visit refused'; END IF")
                     .arg(failing));
    exec_sql(db, QStringLiteral("UPDATE user SET markdelete = '1' WHERE username = 'nurse1'"));
    ui.save();  // the check after it finds nurse1 gone from the list
    ASSERT_EQ(ui.boxes(), QStringList{QStringLiteral("information|เสร็จสิ้น|สำเร็จ: 3\nล้มเหลว: 1\n")});
    EXPECT_EQ(ui.w<QComboBox>("combo_user")->currentText(), CHOSEN_PROVIDER);
    EXPECT_EQ(ui.mw->link().user_map.keys(), QStringList{FIRST_PROVIDER});

    exec_sql(db, QStringLiteral("DROP TRIGGER refuse_visit"));
    ui.save();
    ASSERT_EQ(ui.boxes().size(), 2);
    EXPECT_TRUE(ui.boxes()[1].startsWith(QStringLiteral("warning|เตือน|ไม่พบผู้ให้บริการ")))
        << ui.boxes()[1].toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE pid = %1").arg(failing)), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM visit WHERE username <> 'nurse1'")), 0);

    ui.refresh();
    EXPECT_EQ(ui.w<QComboBox>("combo_user")->currentText(), FIRST_PROVIDER);
}

INSTANTIATE_TEST_SUITE_P(OneClaimRefused, SaveRetryJourney,
                         ::testing::Values(FailingClaim{"vaccination", 2},
                                           FailingClaim{"prevention", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
