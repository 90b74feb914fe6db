// Which provider a connection check leaves chosen, and the text of a save that failed as a whole.
#include <gtest/gtest.h>

#include <ostream>

#include "import/provider_choice.h"
#include "import/save_job.h"

using namespace meridan;

namespace meridan {
// Googletest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type. With it a failed comparison shows the index and the text, as in {-1, "someone"}.
inline void PrintTo(const ProviderChoice& c, std::ostream* os) {
    *os << "{" << c.index << ", \"" << c.text.toStdString() << "\"}";
}
}  // namespace meridan

namespace {

// NURSE and RENAMED share the part before " : " and differ after it, so the pair tells a match by
// user name from a match by shown text.
const QString FIRST = QStringLiteral("aaa1 : Anan First");
const QString NURSE = QStringLiteral("nurse1 : Nida Nurse");
const QString RENAMED = QStringLiteral("nurse1 : Nida Married");
const QString OTHER = QStringLiteral("zed9 : Zed");

struct ChoiceCase {
    // Becomes the end of the test's name through the lambda below, so it must be unique and hold
    // only letters, digits and underscores.
    const char* name;
    QStringList texts;  ///< the new list; each maps to the user name before " : "
    QString chosen_text;
    QString chosen_user;
    bool asked;
    // Index -1 goes with a text that is kept although no entry of the new list stands for it.
    ProviderChoice expected;
};

class ProviderAfterCheck : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ProviderAfterCheck, KeepsTheUsersChoice) {
    const ChoiceCase& c = GetParam();
    QMap<QString, QString> users;
    // Takes the part before the first separator: "nurse1 : Nida Nurse" maps to "nurse1".
    for (const QString& t : c.texts) users.insert(t, t.section(QStringLiteral(" : "), 0, 0));
    EXPECT_EQ(provider_after_check(c.texts, users, c.chosen_text, c.chosen_user, c.asked),
              c.expected);
}

// The cases pair up on `asked`. With the chosen user gone from the list, a silent check gives {-1,
// NURSE} and an asked one {0, FIRST}; a typed text fares the same way. An empty list keeps the
// text even when asked, as there is no first entry to show.
INSTANTIATE_TEST_SUITE_P(
    Checks, ProviderAfterCheck,
    ::testing::Values(
        ChoiceCase{"first_check_shows_the_first", {FIRST, NURSE}, "", "", false, {0, FIRST}},
        ChoiceCase{"silent_keeps_the_chosen", {FIRST, NURSE}, NURSE, "nurse1", false, {1, NURSE}},
        ChoiceCase{"asked_keeps_the_chosen", {FIRST, NURSE}, NURSE, "nurse1", true, {1, NURSE}},
        ChoiceCase{
            "chosen_moved_in_the_list", {FIRST, OTHER, NURSE}, NURSE, "nurse1", false, {2, NURSE}},
        ChoiceCase{"renamed_user_is_still_the_choice",
                   {FIRST, RENAMED},
                   NURSE,
                   "nurse1",
                   false,
                   {1, RENAMED}},
        ChoiceCase{"silent_never_puts_another_in_place",
                   {FIRST, OTHER},
                   NURSE,
                   "nurse1",
                   false,
                   {-1, NURSE}},
        ChoiceCase{"asked_shows_the_first_when_the_chosen_is_gone",
                   {FIRST, OTHER},
                   NURSE,
                   "nurse1",
                   true,
                   {0, FIRST}},
        ChoiceCase{
            "silent_keeps_a_typed_text", {FIRST, NURSE}, "someone", "", false, {-1, "someone"}},
        ChoiceCase{"asked_replaces_a_typed_text", {FIRST, NURSE}, "someone", "", true, {0, FIRST}},
        ChoiceCase{"empty_list_leaves_the_text", {}, NURSE, "nurse1", true, {-1, NURSE}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveFailedText, ThaiFirstTheDriversTextAfter) {
    const QString driver =
        QStringLiteral("Can't connect to server on '127.0.0.1' (115) QMYSQL: Unable to connect");
    const QString text = save_failed_text(driver);
    // Stops the test here on an empty text, because at(0) below needs a first character.
    ASSERT_FALSE(text.isEmpty());
    // 0x0E00 to 0x0E7F is the Unicode block for Thai. The driver's text starts with a Latin "C",
    // so a message that merely passed it on would fail here.
    EXPECT_GE(text.at(0).unicode(), 0x0E00);
    EXPECT_LE(text.at(0).unicode(), 0x0E7F);
    EXPECT_TRUE(text.endsWith(QStringLiteral("รายละเอียด Error: ") + driver)) << text.toStdString();

    // The program's own texts are Thai already and stand as they are.
    const QString own = QStringLiteral("ยังไม่ได้เชื่อมต่อฐานข้อมูล JHCIS (No JHCIS connection)");
    EXPECT_EQ(save_failed_text(own), own);
}

}  // namespace
