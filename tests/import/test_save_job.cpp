// The start of a save: its warnings in order, and the job it takes from the review rows.
#include <gtest/gtest.h>

#include "import/save_job.h"

using namespace meridan;

namespace {

// The activity text is what tells a screening from a vaccination in these tests; claim() sets
// nothing else that could.
const QString HEP_B = QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี");
const QString FLU = QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)");
// The provider as the form shows it, which is also the key in `users`; the job must carry the
// value found there, "nurse1".
const QString PROVIDER = QStringLiteral("สมหญิง ใจดี (nurse1)");
const QString PLACE = QStringLiteral("1 ในสถานบริการ");

// A review row in which only the CID, activity, tick, saved mark and status vary. Date and time
// are the same for all, and the result keeps its default until a test sets it.
ClaimRow claim(const QString& cid, const QString& act, bool selected, bool saved = false,
               const QString& status = QStringLiteral("add")) {
    ClaimRow r;
    r.cid = cid;
    r.act = act;
    r.date_obj = QDateTime(QDate(2024, 3, 9), QTime(8, 15));
    r.date = QStringLiteral("2024-03-09");
    r.status_code = status;
    r.selected = selected;
    r.saved = saved;
    return r;
}

TEST(SaveStart, WarningsComeInTheirOrder) {
    const QMap<QString, QString> users{{PROVIDER, QStringLiteral("nurse1")}};
    const QString warn = QStringLiteral("เตือน");
    const Refusal no_provider{warn, QStringLiteral("เลือกผู้ให้บริการก่อน")};
    const Refusal no_rows{warn, QStringLiteral("ไม่มีรายการที่เลือก")};
    const Refusal lot_exp{QStringLiteral("ข้อมูลไม่ครบ"),
                          QStringLiteral("รายการวัคซีนต้องระบุ Lot และ วันหมดอายุ (Exp) ให้ครบถ้วน")};
    // Both vaccinations here are out of the save, one unticked and one already saved, so neither
    // may call for a Lot.
    const QList<ClaimRow> pp_only{claim("1", HEP_B, true), claim("2", FLU, false),
                                  claim("3", FLU, true, true)};
    const QList<ClaimRow> with_flu{claim("1", HEP_B, true), claim("2", FLU, true)};
    // A ticked row that is already saved counts as not chosen, so this list has nothing to save.
    const QList<ClaimRow> nothing{claim("1", HEP_B, false), claim("2", HEP_B, true, true)};

    struct Case {
        const char* name;
        QList<ClaimRow> rows;
        SaveForm form;
        std::optional<Refusal> expected;  ///< nullopt: passes; title empty: refused otherwise
    };
    // The cases about order have two faults in one form, and the expected refusal shows which
    // check comes first: an empty provider beats an empty choice, and a missing Lot beats a
    // provider that is not in `users`. An Exp of blanks counts as missing, but "x" passes, so no
    // date format is asked for at this point.
    const QList<Case> cases = {
        {"no provider before no rows", nothing, {"", PLACE, "", ""}, no_provider},
        {"nothing chosen", nothing, {PROVIDER, PLACE, "L", "E"}, no_rows},
        {"Exp blank", with_flu, {PROVIDER, PLACE, "L1", "   "}, lot_exp},
        {"Lot empty", with_flu, {PROVIDER, PLACE, "", "2025-01-01"}, lot_exp},
        {"Lot warning before unknown provider", with_flu, {"typed", PLACE, "", ""}, lot_exp},
        {"only screenings need no Lot", pp_only, {PROVIDER, PLACE, "", ""}, std::nullopt},
        {"vaccination with Lot and Exp", with_flu, {PROVIDER, PLACE, " L1 ", "x"}, std::nullopt},
        {"typed provider", pp_only, {"typed", PLACE, "", ""}, Refusal{}},
        {"empty place", pp_only, {PROVIDER, "", "", ""}, Refusal{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = check_save_start(c.rows, c.form, users);
        // From here on both hold a refusal or neither does, so one check of `got` is enough before
        // both are read.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        // For these cases only the title and the presence of a text are fixed; the wording is left
        // open.
        if (c.expected->title.isEmpty()) {
            EXPECT_EQ(got->title, warn);
            EXPECT_FALSE(got->text.isEmpty());
        } else {
            EXPECT_EQ(got->title, c.expected->title);
            EXPECT_EQ(got->text, c.expected->text);
        }
    }
}

TEST(SaveStart, JobTakesCopiesOfTheChosenRows) {
    // Row 2 is unticked and row 3 already saved, so the job must take "1", "4" and "5". Status
    // does not matter: "dup" and "no_person" rows go along once ticked.
    QList<ClaimRow> rows{claim("1", HEP_B, true), claim("2", HEP_B, false),
                         claim("3", HEP_B, true, true), claim("4", FLU, true, false, "dup"),
                         claim("5", HEP_B, true, false, "no_person")};
    rows[0].result = QStringLiteral("abnormal");
    // Persons are known for "1" and "4" but not for "5", whose job row must still be there, only
    // without a person.
    PersonCache persons;
    persons.insert("1", {QStringLiteral("11"), QStringLiteral("12345"), {}, {}, {}, {}});
    persons.insert("4", {QStringLiteral("44"), QVariant(), {}, {}, {}, {}});
    const QMap<QString, QString> users{{PROVIDER, QStringLiteral("nurse1")}};

    const SaveJob job = make_save_job(
        rows, persons, {PROVIDER, QStringLiteral("2 นอกสถานบริการ"), " L1 ", " 2025-01-31 "}, users,
        QStringLiteral("99999"));
    EXPECT_EQ(job.provider, QStringLiteral("nurse1"));
    // Of "2 นอกสถานบริการ" only the leading code goes into the job. Lot and Exp lose the blanks
    // around them.
    EXPECT_EQ(job.place, QStringLiteral("2"));
    EXPECT_EQ(job.lot, QStringLiteral("L1"));
    EXPECT_EQ(job.exp, QStringLiteral("2025-01-31"));
    ASSERT_EQ(job.rows.size(), 3);
    // A position is the index in the full review list, skipped rows included: the three job rows
    // have 0, 3 and 4, not 0, 1 and 2.
    EXPECT_EQ(job.rows[0].position, 0);
    EXPECT_EQ(job.rows[0].result, QStringLiteral("abnormal"));
    ASSERT_TRUE(job.rows[0].person);
    EXPECT_EQ(job.rows[0].person->pid, QStringLiteral("11"));
    EXPECT_EQ(job.rows[1].position, 3);  // a ticked "dup" row is written like any other
    EXPECT_EQ(job.rows[1].act, FLU);
    ASSERT_TRUE(job.rows[1].person);
    // A person with no pcu is still passed on, and the pcu stays null.
    EXPECT_TRUE(job.rows[1].person->pcu.isNull());
    EXPECT_EQ(job.rows[2].position, 4);
    EXPECT_FALSE(job.rows[2].person);

    // Later changes to the review rows do not reach the job.
    rows[0].result = QStringLiteral("normal");
    EXPECT_EQ(job.rows[0].result, QStringLiteral("abnormal"));
}

}  // namespace
