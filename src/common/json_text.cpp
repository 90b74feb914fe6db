/*
 * Builds JSON text directly in a caller's byte array, in call order. String values go through
 * append_json_string for quoting and escaping, while JsonWriter adds punctuation around them. Its
 * calls share a stack with one flag per open container and a mark for a key still waiting for its
 * value; before_value reads both to decide on a comma.
 */
#include "common/json_text.h"

#include <QStringEncoder>
#include <algorithm>
#include <cstdio>

namespace meridan {

void append_json_string(QByteArray& out, const QString& text) {
    out += '"';
    bool plain = true;
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || u == u'"' || u == u'\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        // Most cells need no escape: encode straight into the body.
        QStringEncoder encoder(QStringEncoder::Utf8);
        const qsizetype at = out.size();
        // requiredSpace is an upper bound for the UTF-8 form, so the buffer is sized for the worst
        // case and cut back to the bytes really written.
        const qsizetype need = at + encoder.requiredSpace(text.size());
        // Growth by doubling: resize alone would reallocate to the exact size every time.
        if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
        out.resize(need);
        char* end = encoder.appendToBuffer(out.data() + at, text);
        out.resize(end - out.constData());
        out += '"';
        return;
    }
    // Escaping byte by byte is sound because every byte of a multi-byte UTF-8 character is 0x80 or
    // above and cannot match a case below. The unsigned cast matters: as a negative char such a
    // byte would pass the c < 0x20 test.
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

}  // namespace meridan

namespace meridan {

// For {"a":1,"b":2} the key a finds the flag false and sets it, the 1 only clears after_key_, and
// the key b finds the flag true and writes the comma.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = true;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_ += '}';
    // Needs a matching begin call, as pop_back on an empty vector is undefined. The parent's flag
    // was already set when this object began.
    has_items_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_ += ']';
    has_items_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    // Must run before after_key_ is set, or the comma between members would be lost.
    before_value();
    out_ += '"';
    out_.append(name.data(), qsizetype(name.size()));
    out_ += "\":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const QString& text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(const std::optional<QString>& text) {
    return text ? value(*text) : null();
}

JsonWriter& JsonWriter::value(long long number) {
    before_value();
    out_ += QByteArray::number(number);
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace meridan
