/*
 * Turns fuzzer text into members, and members into the bytes of an archive. split_members cuts the
 * input into views without copying, so the input must outlive them until stored_zip has copied
 * their bytes. stored_zip writes a local header and the data for each member while it gathers the
 * matching central directory records in a second buffer, then appends that directory and the end
 * record. The put functions write the little-endian fields, and crc32 supplies the checksum that
 * both headers repeat.
 */
#pragma once
// A ZIP of stored members with correct CRCs, as Info-ZIP's `zip -0` writes it (no extra fields),
// for harnesses that make an archive from what the fuzzer gives them.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace meridan::fuzz {

struct Member {
    std::string_view name, content;
};

/// The members of an input written as text: a line "@@ NAME" starts a member, the line break
/// before the next "@@ " ends it.
inline std::vector<Member> split_members(std::string_view in) {
    std::vector<Member> out;
    // Text before the first marker is dropped, and an input without a marker gives no members.
    std::size_t at = in.find("@@ ");
    while (at != std::string_view::npos) {
        const std::size_t name_end = in.find('\n', at);
        if (name_end == std::string_view::npos) break;
        const std::size_t next = in.find("\n@@ ", name_end);
        const std::size_t end = next == std::string_view::npos ? in.size() : next;
        // In "@@ a\nhi\n@@ b\nx" the first name ends at 4 and the next marker's line break is at
        // 7, so the member is "a" with "hi", and the scan resumes at 8.
        out.push_back(
            {in.substr(at + 3, name_end - at - 3), in.substr(name_end + 1, end - name_end - 1)});
        at = next == std::string_view::npos ? next : next + 1;
    }
    return out;
}

inline std::uint32_t crc32(std::string_view s) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Eight shifts, one per bit, with the reflected CRC-32 polynomial; the table then
            // handles a byte at a time.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : s) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    // Empty content gives 0, since the start value is inverted unchanged.
    return c ^ 0xFFFFFFFFu;
}

inline void put16(QByteArray& out, std::uint32_t v) {
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline QByteArray stored_zip(const std::vector<Member>& members) {
    QByteArray zip, directory;
    for (const Member& m : members) {
        // Taken before the local header is written, since the directory must point at that header.
        // A 30-byte header, the name "a" and the content "hi" put the next member at 33.
        const std::uint32_t offset = std::uint32_t(zip.size());
        const std::uint32_t crc = crc32(m.content);
        const auto size = std::uint32_t(m.content.size());
        const auto name_size = std::uint32_t(m.name.size());
        put32(zip, 0x04034b50);
        // Method 0 means stored, which is why both sizes below are the same; date 0x21 is 1
        // January 1980, so equal members give equal bytes.
        put16(zip, 10), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0x21);
        put32(zip, crc), put32(zip, size), put32(zip, size);
        put16(zip, name_size), put16(zip, 0);
        zip.append(m.name.data(), qsizetype(name_size)).append(m.content.data(), qsizetype(size));

        put32(directory, 0x02014b50);
        put16(directory, 0x031E), put16(directory, 10), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0x21);
        put32(directory, crc), put32(directory, size), put32(directory, size);
        put16(directory, name_size), put16(directory, 0), put16(directory, 0);
        // The upper half, 0x81A4, is the Unix mode of a regular file, 0644.
        put16(directory, 0), put16(directory, 0), put32(directory, 0x81A40000u);
        put32(directory, offset);
        directory.append(m.name.data(), qsizetype(name_size));
    }
    // Taken before the directory is appended, as the end record needs the place where it starts.
    const std::uint32_t directory_offset = std::uint32_t(zip.size());
    zip.append(directory);
    put32(zip, 0x06054b50);
    put16(zip, 0), put16(zip, 0);
    put16(zip, std::uint32_t(members.size())), put16(zip, std::uint32_t(members.size()));
    put32(zip, std::uint32_t(directory.size())), put32(zip, directory_offset);
    put16(zip, 0);
    return zip;
}

}  // namespace meridan::fuzz
