/*
 * Appends a text to a byte buffer as a quoted JSON string, after whatever the buffer already
 * holds. A first pass looks for a character that needs an escape: without one the text is encoded
 * straight into the buffer, otherwise it is converted to UTF-8 and copied byte by byte.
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
        const qsizetype need = at + encoder.requiredSpace(text.size());
        // Growth by doubling: resize alone would reallocate to the exact size every time.
        if (need > out.capacity()) out.reserve(std::max(need, out.capacity() * 2));
        out.resize(need);
        char* end = encoder.appendToBuffer(out.data() + at, text);
        // requiredSpace is an upper bound, so the bytes the encoder did not write are cut off
        // before the closing quote.
        out.resize(end - out.constData());
        out += '"';
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        // Unsigned, because where char is signed the bytes of non-ASCII letters (0x80 and up)
        // would be negative and pass for control characters below.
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
