/*
 * Gives the rest of the program its view of INDICATORS: names as Qt strings, lookup by command
 * line name and outreach spans, with indexes the caller must keep below INDICATOR_COUNT.
 */
#include "hdc/indicator_defs.h"

#include <algorithm>

namespace meridan {

// The words are views into the caller's text, which must outlive them; repeated or outer spaces
// yield no empty words.
std::vector<std::string_view> code_list(std::string_view spaced) {
    std::vector<std::string_view> out;
    while (!spaced.empty()) {
        const std::size_t start = spaced.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        spaced.remove_prefix(start);
        // After the last word `find` gives npos; clamping it keeps `remove_prefix` within the
        // text.
        const std::size_t end = std::min(spaced.find(' '), spaced.size());
        out.push_back(spaced.substr(0, end));
        spaced.remove_prefix(end);
    }
    return out;
}

QString indicator_title(std::size_t i) {
    const std::u16string_view t = INDICATORS[i].title;
    return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

QString indicator_cli_name(std::size_t i) {
    const std::string_view n = INDICATORS[i].cli_name;
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
}

// The match is exact, case included.
std::optional<std::size_t> indicator_of_cli_name(const QString& name) {
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        if (indicator_cli_name(i) == name) return i;
    }
    return std::nullopt;
}

QStringList indicator_cli_names() {
    QStringList names;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) names << indicator_cli_name(i);
    return names;
}

std::optional<int> outreach_span_start(std::size_t i, int y0) {
    const std::optional<int> back = INDICATORS[i].outreach.years_before;
    if (!back) return std::nullopt;
    // With 4 years back, 2025 gives 2021, a span of five years; 0 gives `y0` alone.
    return y0 - *back;
}

}  // namespace meridan
