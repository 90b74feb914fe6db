#include "import/save_job.h"

#include "import/import_texts.h"
#include "jhcis/activity_catalogue.h"

namespace meridan {

QList<int> chosen_rows(const QList<ClaimRow>& rows) {
    QList<int> chosen;
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].selected && !rows[i].saved) chosen << i;
    }
    return chosen;
}

std::optional<Refusal> check_save_start(const QList<ClaimRow>& rows, const SaveForm& form,
                                        const QMap<QString, QString>& user_map) {
    const QString warn = WARN_TITLE;
    if (form.provider_text.isEmpty()) return Refusal{warn, CHOOSE_PROVIDER_TEXT};

    const QList<int> chosen = chosen_rows(rows);
    if (chosen.isEmpty()) return Refusal{warn, NOTHING_CHOSEN_TEXT};

    const bool lot_and_exp =
        !form.lot_text.trimmed().isEmpty() && !form.exp_text.trimmed().isEmpty();
    if (!lot_and_exp) {
        for (int i : chosen) {
            if (ACTIVITY_CODE_MAP().value(rows[i].act).type == QLatin1String("vaccine")) {
                return Refusal{INCOMPLETE_TITLE, VACCINE_LOT_TEXT};
            }
        }
    }

    // The combo boxes take typed text; only a listed provider and a place can be written.
    if (!user_map.contains(form.provider_text)) {
        return Refusal{warn, unknown_provider_text(form.provider_text)};
    }
    if (form.place_text.isEmpty()) return Refusal{warn, CHOOSE_PLACE_TEXT};
    return std::nullopt;
}

SaveJob make_save_job(const QList<ClaimRow>& rows, const PersonCache& person_cache,
                      const SaveForm& form, const QMap<QString, QString>& user_map,
                      const QString& hospcode) {
    SaveJob job;
    job.provider = user_map.value(form.provider_text);
    // The place's code is the first character of its text: "2 นอกสถานบริการ" gives "2".
    job.place = form.place_text.left(1);
    job.lot = form.lot_text.trimmed();
    job.exp = form.exp_text.trimmed();
    job.hospcode = hospcode;
    for (int i : chosen_rows(rows)) {
        const ClaimRow& r = rows[i];
        SaveRow s;
        // The index in the full list, not in the job: if rows 1 and 3 are chosen, the job's two
        // rows carry 1 and 3.
        s.position = i;
        s.cid = r.cid;
        s.date_obj = r.date_obj;
        s.act = r.act;
        s.result = r.result;
        // Without a cached person, `s.person` keeps its initial state and the row still goes into
        // the job.
        if (auto it = person_cache.constFind(r.cid); it != person_cache.constEnd()) s.person = *it;
        job.rows << s;
    }
    return job;
}

QString save_failed_text(const QString& error) {
    const QString text = error.trimmed();
    const bool thai_first =
        !text.isEmpty() && text.at(0).unicode() >= 0x0E00 && text.at(0).unicode() <= 0x0E7F;
    if (thai_first) return error;
    return database_save_failed_text(error);
}

}  // namespace meridan
