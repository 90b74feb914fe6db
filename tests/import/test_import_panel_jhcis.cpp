// The Main Import panel end to end against the test run's MariaDB: file button, intake, load,
// lookups and the drawn table.
#include <gtest/gtest.h>

#include "import/claim_table_model.h"
#include "import/panel_fixture.h"
#include "import/qt_print.h"
#include "import/workbook_maker.h"
#include "import/zip_maker.h"
#include "support/test_mariadb.h"

using namespace meridan;
using namespace meridan::test;

TEST(PanelWithJhcis, LoadClassifiesAndSelectsEveryAddRow) {
    const JhcisConnectionSettings db = create_database("panel");
    exec_script(db,
                "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 1, '1100000000001');\n"
                "INSERT INTO person (pcucodeperson, pid, idcard) VALUES ('10953', 2, '1100000000002');\n"
                "INSERT INTO visit (pcucode, visitno, visitdate, pid) VALUES ('10953', 1, '2024-03-05', 1);\n"
                "INSERT INTO visitepi (pcucodeperson, pid, dateepi, vaccinecode, pcucode, visitno)"
                " VALUES ('10953', 1, '2024-03-05', 'FLU', '10953', 1);\n");
    PanelFixture f;
    ImportPanel* p = f.panel;
    f.window->db_engine.set(std::make_shared<DbEngine>(db));

    const QString zip = f.dir.filePath("claims.zip");
    make_zip(zip,
             {{"claims.xlsx",
               make_xlsx({claims_header(),
                          claims_line(XCell::num(1100000000001.0), "หนึ่ง", XCell::date_cell(2024, 3, 5), ACT_FLU),
                          claims_line(XCell::num(1100000000001.0), "หนึ่ง", XCell::date_cell(2024, 3, 5), ACT_HBV),
                          claims_line(XCell::num(1100000000002.0), "สอง", XCell::str("2567-03-05"), ACT_HPV),
                          claims_line(XCell::num(1100000000009.0), "เก้า", XCell::date_cell(2024, 3, 5), ACT_HCV)})}},
             "secret10953");

    p->chk_all->click();  // unticked: a load still selects every "add" row
    ASSERT_FALSE(p->chk_all->isChecked());
    f.dialogs.file_answers = {zip};
    f.dialogs.text_answers = {QStringLiteral("secret10953")};
    p->btn_load->setEnabled(true);
    p->btn_load->click();
    ASSERT_TRUE(f.wait_for_load());
    EXPECT_TRUE(f.dialogs.boxes().empty());

    ASSERT_EQ(p->model->rowCount(), 4);
    const QStringList icons{"☐", "☑", "☑", "❌"};
    const QStringList statuses{"⚠️ มี", "เพิ่ม", "เพิ่ม", "No Person"};
    const QStringList tags{"dup", "add", "add", "no_person"};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(p->model->index(r, 0).data().toString(), icons[r]) << r;
        EXPECT_EQ(p->model->index(r, 1).data().toString(), statuses[r]) << r;
        EXPECT_EQ(p->model->index(r, 0).data(ClaimTableModel::TagRole).toString(), tags[r]) << r;
    }
    EXPECT_EQ(p->lbl_summ->text(), "Total: 4 | Select: 2");
    EXPECT_EQ(p->lbl_loading->text(), "โหลดเสร็จ 4");
    EXPECT_EQ(p->person_cache.size(), 2);
    EXPECT_EQ(p->person_cache.value("1100000000002").pid, "2");
    EXPECT_EQ(p->visit_details_cache.value({"1", "2024-03-05"}), QSet<QString>{"FLU"});
    EXPECT_FALSE(p->chk_all->isChecked());
    drop_database(db);
}
