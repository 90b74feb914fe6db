/*
 * Builds two constant tables on first call and returns references that stay valid until the
 * process ends. The activity lookup is by exact text, so one changed space or bracket in a key
 * makes that activity unknown. Entries are filled by position, so the order of fields in
 * ActivityEntry must not change without changing each entry here.
 */
#include "jhcis/activity_catalogue.h"

namespace meridan {

const QMap<QString, ActivityEntry>& ACTIVITY_CODE_MAP() {
    static const QMap<QString, ActivityEntry> map = [] {
        QMap<QString, ActivityEntry> m;
        m.insert(QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ บี"),
                 {QStringLiteral("pp"),
                  QStringLiteral("Z11.5"),
                  QStringLiteral("1B0101"),
                  QStringLiteral("1B0100"),
                  {QStringLiteral("1B0101"), QStringLiteral("1B0100")},
                  {},
                  {}});
        m.insert(QStringLiteral("บริการตรวจคัดกรองไวรัสตับอักเสบ ซี"),
                 {QStringLiteral("pp"),
                  QStringLiteral("Z11.5"),
                  QStringLiteral("1B0111"),
                  QStringLiteral("1B0110"),
                  {QStringLiteral("1B0111"), QStringLiteral("1B0110")},
                  {},
                  {}});
        // Normal and abnormal results share one code here, so the list of codes to check holds it
        // once.
        m.insert(QStringLiteral("ค่าบริการเก็บตัวอย่าง HPV DNA"), {QStringLiteral("pp"),
                                                              QStringLiteral("Z12.4"),
                                                              QStringLiteral("1B0046"),
                                                              QStringLiteral("1B0046"),
                                                              {QStringLiteral("1B0046")},
                                                              {},
                                                              {}});
        // Vaccine entries leave both result codes empty and carry their own drug lines. Each total
        // is stored, not computed: 50.0 x 1 = 50.0 and 30.0 x 1 = 30.0, so a new price or quantity
        // needs a new total too.
        m.insert(
            QStringLiteral("ฉีดวัคซีนป้องกันโรคไข้หวัดใหญ่ตามฤดูกาล(7กลุ่มเสี่ยง)"),
            {QStringLiteral("vaccine"),
             QStringLiteral("Z25.1"),
             {},
             {},
             {QStringLiteral("FLU")},
             QStringLiteral("FLU"),
             {{QStringLiteral("55020"), 50.0, 1, 50.0}, {QStringLiteral("55823"), 30.0, 1, 30.0}}});
        return m;
    }();
    return map;
}

const DrugLine& DRUG_CONST_PP() {
    static const DrugLine line{QStringLiteral("55020"), 50.0, 1, 50.0};
    return line;
}

}  // namespace meridan
