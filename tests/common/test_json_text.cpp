// The order-keeping JSON writer: commas between members and elements at every depth, nulls,
// escapes, and text that a JSON reader takes back unchanged.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "common/json_text.h"

namespace meridan {
namespace {

// One row of the table: `write` makes its calls on a fresh writer and `expected` is the exact text
// they must give, so spacing and member order count as well as the values.
struct WriterCase {
    const char* what;
    std::function<void(JsonWriter&)> write;
    const char* expected;
};

class JsonWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(JsonWriterTest, WritesInCallOrder) {
    const WriterCase& c = GetParam();
    QByteArray out;
    JsonWriter w(out);
    c.write(w);
    EXPECT_EQ(out.toStdString(), c.expected);
    // Guards the table itself: an `expected` text that is not valid JSON could match the output
    // above but fails here.
    QJsonParseError error{};
    QJsonDocument::fromJson(out, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
}

const std::optional<QString> NONE;

INSTANTIATE_TEST_SUITE_P(
    Shapes, JsonWriterTest,
    ::testing::Values(
        WriterCase{"empty object", [](JsonWriter& w) { w.begin_object().end_object(); }, "{}"},
        WriterCase{"empty array", [](JsonWriter& w) { w.begin_array().end_array(); }, "[]"},
        // Keys stay in call order, not sorted: "z" before "a".
        WriterCase{
            "members in call order",
            [](JsonWriter& w) {
                w.begin_object().member("z", 1).member("a", QStringLiteral("x")).member("m", NONE);
                w.end_object();
            },
            R"({"z":1,"a":"x","m":null})"},
        WriterCase{"nested objects and arrays",
                   [](JsonWriter& w) {
                       w.begin_object().key("data").begin_array();
                       for (int i = 0; i < 3; ++i) {
                           // From the second turn on, a comma has to come before the new object,
                           // although the last thing written was a closing brace.
                           w.begin_object().member("i", i).key("o").begin_object().end_object();
                           w.end_object();
                       }
                       // Back in the outer object, "after" still needs its comma: closing the
                       // array must not lose that "data" came first.
                       w.end_array().member("after", 0LL).end_object();
                   },
                   R"({"data":[{"i":0,"o":{}},{"i":1,"o":{}},{"i":2,"o":{}}],"after":0})"},
        WriterCase{
            "array of plain values",
            [](JsonWriter& w) {
                w.begin_array().value(-5LL).null().value(QStringLiteral("ก\"\n")).end_array();
            },
            "[-5,null,\"ก\\\"\\n\"]"},
        WriterCase{
            "big numbers",
            [](JsonWriter& w) { w.begin_object().member("n", 9007199254740993LL).end_object(); },
            R"({"n":9007199254740993})"}),
    [](const auto& info) {
        // GoogleTest refuses spaces in a parameter's test name, so "empty object" becomes
        // "empty_object"; the results must stay distinct.
        std::string n = info.param.what;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(JsonWriter, TextComesBackUnchanged) {
    // The space after \x01 ends the hex escape; without it the e of "end" would be read as a
    // further hex digit.
    const QString tricky = QStringLiteral("ชื่อ \"ย่อ\" \\ / \t\x01 end");
    QByteArray out;
    JsonWriter(out).begin_object().member("t", tricky).end_object();
    // Comparing the parsed value, not the bytes, leaves the writer free in how it escapes.
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value("t").toString(), tricky);
}

}  // namespace
}  // namespace meridan
