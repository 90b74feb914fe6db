// The table of indicators: entries that can work (names that differ, codes in the form the store's
// codes are compared in, colours the chart can draw), and every place that shows or sends the
// indicators taking each entry in table order: the report's JSON, the log line, the results sheet,
// the outreach pages and the command line's names.
#include <gtest/gtest.h>

#include <QColor>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <set>

#include "hdc/hdc_store.h"
#include "hdc/indicator_defs.h"
#include "hdc/indicators.h"
#include "hdc/kpi_results.h"
#include "hdc/worklist.h"

namespace meridan {
namespace {

QString text(std::string_view s) {
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

bool upper_case_code(std::string_view code) {
    for (char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return !code.empty();
}

TEST(IndicatorDefs, EntriesThatCanWork) {
    std::vector<KpiIndicator KpiYear::*> fields;
    QSet<QString> json, cli, labels, titles;
    std::set<std::string_view> codes;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        const IndicatorDef& d = INDICATORS[i];
        SCOPED_TRACE(std::string(d.json_name));
        EXPECT_EQ(std::count(fields.begin(), fields.end(), d.field), 0) << "a field twice";
        fields.push_back(d.field);
        json.insert(text(d.json_name));
        cli.insert(text(d.cli_name));
        labels.insert(text(d.log_label));
        titles.insert(indicator_title(i));
        EXPECT_FALSE(indicator_title(i).isEmpty());
        // Stored codes are upper-cased before they are compared: a lower-case code never matches.
        const auto own = code_list(d.screening_codes);
        EXPECT_FALSE(own.empty());
        for (std::string_view c : own) {
            EXPECT_TRUE(upper_case_code(c)) << c;
            codes.insert(c);
        }
        for (std::string_view b : code_list(d.target.patient_diagnoses))
            EXPECT_TRUE(upper_case_code(b)) << b;
        EXPECT_TRUE(QColor::isValidColorName(text(d.chart_colour)));
        if (const auto& a = d.target.age_in_year) {
            EXPECT_LE(a->low, a->high);
        }
        if (const auto& a = d.counting.age_on_service_day) {
            EXPECT_LE(a->low, a->high);
        }
        if (const auto& back = d.outreach.years_before) {
            EXPECT_GE(*back, 0);
        }
        EXPECT_EQ(indicator_of_cli_name(indicator_cli_name(i)), i);
    }
    EXPECT_EQ(fields.size(), INDICATOR_COUNT);
    EXPECT_EQ(std::size_t(json.size()), INDICATOR_COUNT);
    EXPECT_EQ(std::size_t(cli.size()), INDICATOR_COUNT);
    EXPECT_EQ(std::size_t(labels.size()), INDICATOR_COUNT);
    EXPECT_EQ(std::size_t(titles.size()), INDICATOR_COUNT);
    EXPECT_FALSE(indicator_of_cli_name(QStringLiteral("flu")));
}

TEST(IndicatorDefs, CodeListsSplitOnSpaces) {
    struct Case {
        std::string_view spaced;
        std::vector<std::string_view> words;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {"1B0046", {"1B0046"}},
        {"B180 B181 B16", {"B180", "B181", "B16"}},
        {"  A  B ", {"A", "B"}},
    };
    for (const Case& c : cases) EXPECT_EQ(code_list(c.spaced), c.words) << c.spaced;
}

/// A report year whose every indicator has its own numbers: 10·(i+1) of 100·(i+1).
KpiYear numbered_year() {
    KpiYear y;
    y.b_year = QStringLiteral("2569");
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i)
        y.*INDICATORS[i].field = {100 * (long long)(i + 1), 10 * (long long)(i + 1)};
    return y;
}

TEST(IndicatorDefs, EveryOutputTakesEachEntryInOrder) {
    KpiReport report;
    report.hospcode = QStringLiteral("07001");
    report.data = {numbered_year()};

    // The JSON: each indicator's member after the one before, with its own numbers.
    const QByteArray json = report.to_json();
    qsizetype at = 0;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        const QByteArray member =
            '"' +
            QByteArray(INDICATORS[i].json_name.data(), qsizetype(INDICATORS[i].json_name.size())) +
            "\":{\"target\":" + QByteArray::number(100 * (i + 1)) +
            ",\"screened\":" + QByteArray::number(10 * (i + 1)) + '}';
        const qsizetype found = json.indexOf(member, at);
        EXPECT_GE(found, at) << member.toStdString() << " in " << json.toStdString();
        at = found;
    }

    // The results sheet: the measures of each indicator under its title, in table order.
    const WorkbookSheet sheet = kpi_results_sheet(report, QStringLiteral("07001"), QDateTime());
    ASSERT_EQ(sheet.rows.size(), INDICATOR_COUNT * KPI_MEASURE_COUNT);
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        const auto& target_row = sheet.rows[i * KPI_MEASURE_COUNT];
        EXPECT_EQ(std::get<QString>(target_row[0]), indicator_title(i));
        EXPECT_EQ(std::get<long long>(target_row[2]), 100 * (long long)(i + 1));
    }
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i)
        EXPECT_EQ(kpi_indicator(report.data[0], int(i)), report.data[0].*INDICATORS[i].field);

    // The outreach list's names and spans.
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        EXPECT_EQ(worklist_indicator_of(indicator_cli_name(i)), int(i));
        EXPECT_EQ(worklist_span_start(int(i), 2026), outreach_span_start(i, 2026));
    }
}

TEST(IndicatorDefs, TheLogLineNamesEveryIndicator) {
    QTemporaryDir dir;
    HdcStore store(dir.filePath("local_hdc.db"));
    replace_table(store, "person",
                  {"hospcode", "pid", "cid", "birth", "sex", "typearea", "discharge", "nation"},
                  {});
    replace_table(store, "specialpp", {"pid", "seq", "ppspecial", "date_serv"}, {});
    QStringList log;
    calculate_indicators(
        store, "07001", [&](const QString& l) { log << l; },
        fixed_clock(QDateTime(QDate(2025, 10, 1), QTime(9, 0))));
    ASSERT_EQ(log.size(), 7);
    QStringList parts;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i)
        parts << QStringLiteral("%1: 0").arg(text(INDICATORS[i].log_label));
    EXPECT_EQ(log.last(), QStringLiteral("✅ ปี 2569 คำนวณเสร็จสิ้น (%1)").arg(parts.join(", ")));
}

}  // namespace
}  // namespace meridan
