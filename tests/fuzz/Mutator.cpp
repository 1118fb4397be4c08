/*
 * Builds one mutant of a seed archive. Mutate sets up a CMutation over the chosen seed's bytes and
 * parsed image, and Run applies one step, or with a one-in-three chance two to three steps,
 * re-parsing the image between steps so that each step sees the result of the last. A step first
 * tries a structured change: rewriting, dropping or repeating a header field, or splicing in
 * another seed. If none is chosen or none can apply, it falls back to a raw byte change and
 * usually recomputes checksums afterwards. Each change appends a note to the mutant's description.
 */
#include "fuzz/Mutator.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

using namespace NSevenZipBytes;

namespace {

// A stretch of the archive that a step works in: [begin, end).
struct CSpan {
    size_t begin = 0;
    size_t end = 0;
    // Assumes begin <= end; PickInside clamps both ends so that this holds.
    size_t Size() const { return end - begin; }
};

// Byte values that SetBytes and NewRawValue pick from in place of a purely random byte.
const uint8_t kInterestingBytes[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0x81,
                                     0xFE, 0xFF, 0x40, 0x20, 0x10};

// Derives a new number from the old one in six of eight cases and takes one from the table in the
// other two. Arithmetic wraps in 64 bits, so an old value of 0 in case 0 gives 0xFFFFFFFFFFFFFFFF.
uint64_t InterestingNumber(uint64_t old, CRandom& random)
{
    // clang-format off
    static const uint64_t kValues[] = {
        0, 1, 2, 3, 4, 7, 8, 31, 32, 63, 64, 65, 127, 128, 255, 256, 0x3FFF, 0x4000, 0xFFFF,
        0x10000, 0x1000000, 0x40000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000ull,
        0x4000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
        0xFFFFFFFFFFFFFFFFull};
    // clang-format on
    switch (random.Below(8)) {
    case 0:
        return old - 1;
    case 1:
        return old + 1;
    case 2:
        return old * 2;
    case 3:
        return old / 2;
    case 4:
        return old + random.Between(2, 64);
    case 5:
        return random.Below(1024);
    // Covers draws 6 and 7, so table values come up a quarter of the time.
    default:
        return kValues[random.Below(sizeof(kValues) / sizeof(kValues[0]))];
    }
}

// Method IDs a coder can be switched to: ours, and some the program does not know.
const uint64_t kMethodIds[] = {0x00,       0x03,       0x21,       0x030101,   0x03030103,
                               0x0303011B, 0x03030205, 0x03030401, 0x03030501, 0x03030701,
                               0x03030805, 0x040108,   0x040202,   0x030401,   0x06F10701,
                               0x0A,       0x04,       0x0303010F, 0x7F7F7F7F, 0x01};

// Turns an id into big-endian bytes with its leading zero bytes dropped. RewriteField stores the
// resulting length in the low nibble of the coder flags.
CBytes MethodIdBytes(uint64_t id)
{
    CBytes bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
        // Leading zero bytes are skipped, but once one byte is written every later byte is kept.
        // For 0x030101, shifts 56 to 24 give zeros and are skipped, and shifts 16, 8 and 0 give 03
        // 01 01. shift == 0 keeps one byte for a zero id.
        if (!bytes.empty() || ((id >> shift) & 0xFF) != 0 || shift == 0)
            bytes.push_back(static_cast<uint8_t>(id >> shift));
    }
    if (id == 0)
        bytes = {0x00};
    return bytes;
}

// Names that could leave the folder or reach something other than a plain file, and ordinary
// names that are simply different.
const wchar_t* const kNames[] = {L"..\\escaped.txt",
                                 L"../escaped.txt",
                                 L"sub\\..\\..\\escaped.txt",
                                 L"..",
                                 L".",
                                 L"C:\\escaped.txt",
                                 L"C:escaped.txt",
                                 L"\\escaped.txt",
                                 L"/escaped.txt",
                                 L"\\\\server\\share\\escaped.txt",
                                 L"\\\\?\\C:\\escaped.txt",
                                 L"a.txt:stream",
                                 L"CON",
                                 L"NUL",
                                 L"nul.txt",
                                 L"con.bin",
                                 L"trailing. ",
                                 L"folder.",
                                 L" ",
                                 L"",
                                 L"dir\\",
                                 L"a\\\\b.txt",
                                 L"./a.txt",
                                 L"SetupVellicor.exe",
                                 L"x\u00e9\u4e2d.txt",
                                 L"\xD800.txt",
                                 L"new.txt"};

// Reads little-endian UTF-16 units and starts a new name at each zero unit. A trailing odd byte is
// ignored.
std::vector<std::u16string> SplitNames(const uint8_t* data, size_t size)
{
    std::vector<std::u16string> names(1);
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0)
            names.emplace_back();
        else
            names.back().push_back(unit);
    }
    // Drops the empty name left by a final terminator. For bytes 61 00 00 00 62 00 00 00 the units
    // are a,0,b,0, giving ["a","b",""] and then ["a","b"]. A lone empty name is kept, so the
    // result always has at least one entry, which NewNames relies on for Below(names.size()).
    if (names.back().empty() && names.size() > 1)
        names.pop_back();
    return names;
}

// The inverse of SplitNames: writes each unit little-endian and puts a zero unit between names. A
// zero unit follows the last name only with terminateLast, so ["a"] without it gives just 61 00.
CBytes JoinNames(const std::vector<std::u16string>& names, bool terminateLast)
{
    CBytes out;
    for (size_t n = 0; n < names.size(); n++) {
        for (char16_t unit : names[n]) {
            out.push_back(static_cast<uint8_t>(unit));
            out.push_back(static_cast<uint8_t>(unit >> 8));
        }
        if (n + 1 < names.size() || terminateLast) {
            out.push_back(0);
            out.push_back(0);
        }
    }
    return out;
}

// Holds a working copy of one seed's bytes and its parsed image. Steps change m_bytes, and m_image
// is reloaded from them only at the start of the next step, so inside a step it may describe bytes
// that were already changed.
class CMutation {
public:
    CMutation(const std::vector<CMutationSeed>& seeds, size_t seedIndex, CRandom& random)
        : m_seeds(seeds),
          m_seedIndex(seedIndex),
          m_random(random),
          m_bytes(seeds[seedIndex].bytes),
          m_image(seeds[seedIndex].image)
    {
    }

    CMutant Run()
    {
        // One step two times in three, otherwise two or three steps.
        const int steps = m_random.Chance(2, 3) ? 1 : static_cast<int>(m_random.Between(2, 3));
        for (int step = 0; step < steps; step++) {
            // Step 0 uses the image parsed with the seed. Later steps must re-parse it, because
            // offsets such as nextPosition moved with the previous change.
            if (step > 0)
                LoadArchiveImage(m_bytes, m_image);
            Step();
        }
        CMutant mutant;
        // m_bytes is moved out here, so Run is meant to be called once.
        mutant.bytes = std::move(m_bytes);
        mutant.description = m_description;
        return mutant;
    }

private:
    // Joins notes with "; ", for example "chop packed@120x7; follow; fix".
    void Note(const std::string& text)
    {
        if (!m_description.empty())
            m_description += "; ";
        m_description += text;
    }

    // Out of 100: below 8 rewrites a name, 8 to 35 rewrites any field, 36 to 41 drops or repeats a
    // field and 42 to 47 splices. The other 52, or any structured step that returns false, go to a
    // raw change.
    void Step()
    {
        const uint64_t pick = m_random.Below(100);
        bool structured = false;
        if (pick < 8)
            structured = RewriteField(/*namesOnly=*/true);
        else if (pick < 36)
            structured = RewriteField(/*namesOnly=*/false);
        else if (pick < 42)
            structured = DropOrRepeatField();
        else if (pick < 48)
            structured = Splice();
        // Structured steps store their header themselves, so they skip the raw change and the
        // FixUp below.
        if (structured)
            return;
        // Raw changes out of 100: 35 flip, 25 set, 12 cut, 8 chop, 10 repeat and 10 stub.
        const uint64_t raw = m_random.Below(100);
        if (raw < 35)
            FlipBits();
        else if (raw < 60)
            SetBytes();
        else if (raw < 72)
            Cut();
        else if (raw < 80)
            Chop();
        else if (raw < 90)
            RepeatBlock();
        else
            Stub();
        // Three raw changes in five get checksums recomputed so they reach the code behind the
        // checks. The rest keep stale checksums.
        if (m_random.Chance(3, 5))
            FixUp();
    }

    // A stretch chosen by what it holds: the start header, the packed streams, the next header
    // or anything.
    CSpan PickSpan(std::string& name)
    {
        // With an empty archive only the whole (empty) stretch can be returned.
        const size_t size = m_bytes.size();
        CSpan all{0, size};
        name = "any";
        if (size == 0)
            return all;
        // Most steps go to the packed streams, where only the decoders can notice them.
        const uint64_t pick = m_random.Below(20);
        const size_t dataStart = m_image.DataStart();
        if (pick < 1 && dataStart <= size) {
            name = "start";
            return CSpan{m_image.start, dataStart};
        }
        if (pick < 12 && m_image.nextHeaderInFile && dataStart <= m_image.nextPosition &&
            m_image.nextPosition <= size) {
            // The main packed streams only: an encoded header keeps its own packed stream
            // in front of the next header too.
            const CMappedStreams& streams = m_image.headerMap.streams;
            size_t begin = dataStart;
            size_t end = m_image.nextPosition;
            // packPosition counts from dataStart. For example, with dataStart 32, nextPosition
            // 200, packPosition 10 and packSizes {50,30}, begin is 42 and the total of 80 is under
            // 158, so the span is [42,122).
            if (streams.present && streams.packPosition < end - dataStart) {
                begin = dataStart + static_cast<size_t>(streams.packPosition);
                uint64_t total = 0;
                for (uint64_t packSize : streams.packSizes)
                    total += packSize;
                // A total that would reach past the next header leaves the end at nextPosition.
                if (total < end - begin)
                    end = begin + static_cast<size_t>(total);
            }
            if (begin < end) {
                name = "packed";
                return CSpan{begin, end};
            }
        }
        if (pick < 17 && m_image.nextHeaderInFile &&
            m_image.nextPosition + m_image.nextSize <= size) {
            name = "next";
            return CSpan{m_image.nextPosition, m_image.nextPosition + m_image.nextSize};
        }
        return all;
    }

    // PickSpan, kept inside the bytes (the image may describe more than is there).
    CSpan PickInside(std::string& name)
    {
        // The image may point past the end after truncation. For example, a next header said to
        // end at 300 in 250 bytes is clamped to end at 250, and begin is then kept no greater than
        // end.
        CSpan span = PickSpan(name);
        span.end = std::min(span.end, m_bytes.size());
        span.begin = std::min(span.begin, span.end);
        return span;
    }

    void FlipBits()
    {
        std::string where;
        const CSpan span = PickInside(where);
        if (span.Size() == 0)
            return;
        // Positions may repeat, so a bit can be flipped back. Only the first position goes into
        // the note.
        const size_t count = m_random.SmallSize(8);
        size_t first = 0;
        for (size_t i = 0; i < count; i++) {
            const size_t at = span.begin + static_cast<size_t>(m_random.Below(span.Size()));
            if (i == 0)
                first = at;
            m_bytes[at] ^= static_cast<uint8_t>(1u << m_random.Below(8));
        }
        Note("flip " + where + "@" + std::to_string(first) + "x" + std::to_string(count));
    }

    void SetBytes()
    {
        std::string where;
        const CSpan span = PickInside(where);
        if (span.Size() == 0)
            return;
        const size_t at = span.begin + static_cast<size_t>(m_random.Below(span.Size()));
        // The run may go past the span's end, but is clipped to the bytes that remain after at.
        const size_t count = std::min(m_random.SmallSize(16), m_bytes.size() - at);
        for (size_t i = 0; i < count; i++) {
            m_bytes[at + i] = m_random.Chance(1, 3)
                                  ? static_cast<uint8_t>(m_random.Below(256))
                                  : kInterestingBytes[m_random.Below(sizeof(kInterestingBytes))];
        }
        Note("set " + where + "@" + std::to_string(at) + "x" + std::to_string(count));
    }

    // After `delta` bytes were inserted (or removed, negative) at `at`: when that was in front
    // of the next header, moves the start header's pointer along so the header is still found
    // and the decoders meet the shifted data (most of the time; otherwise the header is lost).
    void FollowHeader(size_t at, ptrdiff_t delta)
    {
        // When the next header is not in the file, or one time in four, the pointer is left stale.
        if (!m_image.nextHeaderInFile || m_random.Chance(1, 4))
            return;
        // Only a change wholly in front of the next header leaves it to be followed, and the
        // start header itself must still be there.
        const ptrdiff_t removedEnd = delta < 0 ? static_cast<ptrdiff_t>(at) - delta
                                               : static_cast<ptrdiff_t>(at);
        // For example, with nextPosition 500, chopping 20 bytes at 100 gives delta -20 and
        // removedEnd 120. moved becomes 480, and 480 minus DataStart is stored as the offset.
        const ptrdiff_t moved = static_cast<ptrdiff_t>(m_image.nextPosition) + delta;
        if (at < m_image.DataStart() || removedEnd > static_cast<ptrdiff_t>(m_image.nextPosition) ||
            moved < static_cast<ptrdiff_t>(m_image.DataStart()) ||
            moved > static_cast<ptrdiff_t>(m_bytes.size()))
            return;
        const size_t position = static_cast<size_t>(moved);
        // The header is rebuilt with AppendHeader from the bytes in front of the new position, and
        // anything after that position is replaced. An empty result leaves the bytes as they were.
        if (m_image.nextMap.encoded && m_image.headerKnown) {
            // An encoded header names where its own packed stream lies: write it anew.
            CBytes front(m_bytes.begin(), m_bytes.begin() + static_cast<ptrdiff_t>(position));
            CBytes out = AppendHeader(std::move(front), m_image.start, m_image.header, true);
            if (!out.empty())
                m_bytes = std::move(out);
        } else {
            uint8_t* header = m_bytes.data() + m_image.start;
            // A plain header only needs its offset rewritten, and then the start header CRC over
            // the 20 bytes from kNextOffsetOffset recomputed.
            StoreLe(header + kNextOffsetOffset, 8, position - m_image.DataStart());
            StoreLe(header + kStartHeaderCrcOffset, 4, Crc32(header + kNextOffsetOffset, 20));
        }
        Note("follow");
    }

    void Cut()
    {
        std::string where;
        const CSpan span = PickInside(where);
        // at is drawn from [begin, end] inclusive, so an empty span still gives at = begin.
        const size_t at = span.begin + static_cast<size_t>(m_random.Below(span.Size() + 1));
        // In packed streams only the stretch from at to the span's end is removed. Everywhere else
        // the whole archive is truncated at at, losing every byte behind it.
        if (where == "packed") {
            // The packed streams end early; the header behind them stays.
            m_bytes.erase(m_bytes.begin() + static_cast<ptrdiff_t>(at),
                          m_bytes.begin() + static_cast<ptrdiff_t>(span.end));
            Note("cut " + where + "@" + std::to_string(at) + "x" + std::to_string(span.end - at));
            FollowHeader(at, -static_cast<ptrdiff_t>(span.end - at));
            return;
        }
        m_bytes.resize(at);
        Note("cut " + where + "@" + std::to_string(at));
    }

    void Chop()
    {
        std::string where;
        const CSpan span = PickInside(where);
        if (span.Size() == 0)
            return;
        const size_t at = span.begin + static_cast<size_t>(m_random.Below(span.Size()));
        // The count is bounded by the span's end and again by the bytes remaining after at.
        const size_t count = std::min(m_random.SmallSize(span.end - at), m_bytes.size() - at);
        m_bytes.erase(m_bytes.begin() + static_cast<ptrdiff_t>(at),
                      m_bytes.begin() + static_cast<ptrdiff_t>(at + count));
        Note("chop " + where + "@" + std::to_string(at) + "x" + std::to_string(count));
        FollowHeader(at, -static_cast<ptrdiff_t>(count));
    }

    void RepeatBlock()
    {
        std::string where;
        const CSpan span = PickInside(where);
        if (span.Size() == 0)
            return;
        const size_t at = span.begin + static_cast<size_t>(m_random.Below(span.Size()));
        // The repeated block lies between at and the span's end, and its copies are inserted right
        // behind it.
        const size_t count = std::min(m_random.SmallSize(4096), span.end - at);
        // A single extra copy three times in four, otherwise 2 to 64 copies.
        const size_t times = m_random.Chance(3, 4) ? 1
                                                   : static_cast<size_t>(m_random.Between(2, 64));
        const CBytes block(m_bytes.begin() + static_cast<ptrdiff_t>(at),
                           m_bytes.begin() + static_cast<ptrdiff_t>(at + count));
        size_t inserted = 0;
        // The size is checked before each copy, so copying stops once the archive reaches
        // 1,048,576 bytes, possibly after passing it by one block. inserted counts only the copies
        // made, while the note shows the requested count.
        for (size_t t = 0; t < times && m_bytes.size() < (1u << 20); t++) {
            m_bytes.insert(m_bytes.begin() + static_cast<ptrdiff_t>(at + count), block.begin(),
                           block.end());
            inserted += count;
        }
        Note("repeat " + where + "@" + std::to_string(at) + "x" + std::to_string(count) + "*" +
             std::to_string(times));
        // The insertion point is behind the original block, so FollowHeader sees the header
        // shifted by exactly the copies inserted.
        FollowHeader(at + count, static_cast<ptrdiff_t>(inserted));
    }

    // Bytes in front, as the program's own code sits in front of an appended archive; sometimes
    // with a stray signature that is not a start header.
    void Stub()
    {
        // Between 1 and 65536 random bytes, starting 'M','Z' when there is room for both.
        const size_t size = static_cast<size_t>(m_random.Between(1, 65536));
        CBytes stub(size);
        for (uint8_t& byte : stub)
            byte = static_cast<uint8_t>(m_random.Below(256));
        stub[0] = 'M';
        if (size > 1)
            stub[1] = 'Z';
        if (m_random.Chance(1, 2) && size >= 40) {
            // at stays below size - 32, so the copy stays inside the stub as long as the signature
            // is no longer than 32 bytes.
            const size_t at = static_cast<size_t>(m_random.Below(size - 32));
            std::memcpy(stub.data() + at, kSignature, sizeof(kSignature));
        }
        m_bytes.insert(m_bytes.begin(), stub.begin(), stub.end());
        Note("stub " + std::to_string(size));
    }

    // Checksums made right, so that a change in a header gets past them: the folder CRC of a
    // decodable encoded header, the next header's CRC and the start header's.
    void FixUp()
    {
        // Re-parses the current bytes, because m_image predates this step. Bytes that do not parse
        // are left untouched.
        CArchiveImage image;
        if (!LoadArchiveImage(m_bytes, image))
            return;
        // Only the first Crc field in the encoded header's description is set, to the CRC of the
        // decoded header.
        if (image.nextMap.encoded && image.headerKnown) {
            for (const CHeaderField& field : image.nextMap.fields) {
                if (field.kind == EFieldKind::Crc) {
                    StoreLe(m_bytes.data() + image.nextPosition + field.offset, 4,
                            Crc32(image.header.data(), image.header.size()));
                    break;
                }
            }
        }
        FixChecksums(m_bytes, image.start);
        Note("fix");
    }

    // Which header a field step works on: the plain header (decoded when the archive stores it
    // encoded) or the encoded header's own description.
    bool ChooseHeader(CBytes& header, const CHeaderMap*& map, bool& plain)
    {
        if (!m_image.nextHeaderInFile)
            return false;
        // The decoded header is used whenever it is known and not encoded. When it is encoded it
        // is used four times in five, and otherwise the raw description is taken from the file.
        plain = m_image.headerKnown && (!m_image.nextMap.encoded || m_random.Chance(4, 5));
        if (plain) {
            header = m_image.header;
            map = &m_image.headerMap;
        } else {
            header.assign(m_bytes.begin() + static_cast<ptrdiff_t>(m_image.nextPosition),
                          m_bytes.begin() +
                              static_cast<ptrdiff_t>(m_image.nextPosition + m_image.nextSize));
            map = &m_image.nextMap;
        }
        // False when the chosen map has no fields. Callers then give up and Step falls back to a
        // raw change.
        return !map->fields.empty();
    }

    // Puts a changed header back: a plain header as it was stored (encoded ones mostly encoded
    // again), an encoded header's description in place; checksums fixed either way.
    void StoreHeader(const CBytes& header, bool plain)
    {
        if (plain) {
            // A header stored encoded is encoded again three times in four, and a plain one is
            // encoded one time in five. A note is added only when the stored form changes.
            const bool encode = m_image.nextMap.encoded ? m_random.Chance(3, 4)
                                                        : m_random.Chance(1, 5);
            m_bytes = ReplaceHeader(m_bytes, m_image, header, encode);
            if (encode != m_image.nextMap.encoded)
                Note(encode ? "encoded" : "plain");
            return;
        }
        // The encoded description replaces everything from nextPosition on, and the start header
        // is pointed at it with its new size.
        m_bytes.resize(m_image.nextPosition);
        m_bytes.insert(m_bytes.end(), header.begin(), header.end());
        PointStartHeader(m_bytes, m_image.start, m_image.nextPosition, header.size());
    }

    // Replaces header[field] with `replacement` and keeps the length of the property holding it
    // right.
    static void Splice(CBytes& header, const CHeaderMap& map, size_t index,
                       const CBytes& replacement)
    {
        const CHeaderField& field = map.fields[index];
        // Offsets in map are those from before this change, so only one field per header is
        // changed with one map.
        header.erase(header.begin() + static_cast<ptrdiff_t>(field.offset),
                     header.begin() + static_cast<ptrdiff_t>(field.offset + field.length));
        header.insert(header.begin() + static_cast<ptrdiff_t>(field.offset), replacement.begin(),
                      replacement.end());
        const ptrdiff_t delta = static_cast<ptrdiff_t>(replacement.size()) -
                                static_cast<ptrdiff_t>(field.length);
        // When the size changes and the field lies inside a property with a length, that length is
        // rewritten as value + delta. For example, 5 bytes replaced by 7 give delta +2, so a
        // length of 5 becomes 7, possibly in a different number of bytes.
        if (delta == 0 || field.enclosingLength < 0)
            return;
        const CHeaderField& length = map.fields[static_cast<size_t>(field.enclosingLength)];
        CBytes number;
        AppendNumber(number, static_cast<uint64_t>(static_cast<int64_t>(length.value) + delta));
        header.erase(header.begin() + static_cast<ptrdiff_t>(length.offset),
                     header.begin() + static_cast<ptrdiff_t>(length.offset + length.length));
        header.insert(header.begin() + static_cast<ptrdiff_t>(length.offset), number.begin(),
                      number.end());
    }

    static const char* KindName(EFieldKind kind)
    {
        static const char* const kNamesOfKinds[] = {"id",       "count",  "size",    "position",
                                                    "flags",    "method", "streams", "psize",
                                                    "props",    "bond",   "crc",     "defined",
                                                    "bits",     "names",  "time",    "attrs",
                                                    "external", "length", "skipped"};
        // Indexed by the enum's value, so this table must follow EFieldKind's declaration order.
        return kNamesOfKinds[static_cast<size_t>(kind)];
    }

    CBytes NewRawValue(const CBytes& header, const CHeaderMap& map, size_t index)
    {
        const CHeaderField& field = map.fields[index];
        CBytes value(header.begin() + static_cast<ptrdiff_t>(field.offset),
                     header.begin() + static_cast<ptrdiff_t>(field.offset + field.length));
        switch (field.kind) {
        case EFieldKind::CoderFlags:
            // Flips one of the four high bits (0x10, 0x20, 0x40, 0x80), and one time in four sets
            // a random byte instead.
            value[0] ^= static_cast<uint8_t>(0x10u << m_random.Below(4));
            if (m_random.Chance(1, 4))
                value[0] = static_cast<uint8_t>(m_random.Below(256));
            return value;
        case EFieldKind::Properties:
            // For five-byte properties, half the time bytes 1 to 4 get a little-endian table
            // value. Byte 0 also becomes random one time in four.
            if (value.size() == 5 && m_random.Chance(1, 2)) {
                static const uint32_t kDictionaries[] = {0xFFFFFFFF, 0x80000000, 0x40000000,
                                                         0x10000000, 0,          1,
                                                         4096,       0x7FFFFFFF};
                StoreLe(value.data() + 1, 4, kDictionaries[m_random.Below(8)]);
                if (m_random.Chance(1, 4))
                    value[0] = static_cast<uint8_t>(m_random.Below(256));
                return value;
            }
            if (value.size() == 1) {
                static const uint8_t kLzma2[] = {0, 18, 27, 36, 39, 40, 41, 63, 0xFF};
                value[0] = m_random.Chance(2, 3) ? kLzma2[m_random.Below(9)]
                                                 : static_cast<uint8_t>(m_random.Below(256));
                return value;
            }
            // Properties of other sizes, or five-byte ones that lose the coin toss, get the
            // generic byte overwrite below.
            break;
        case EFieldKind::Attributes: {
            static const uint32_t kAttributes[] = {0x10,
                                                   0x01,
                                                   0x02,
                                                   0x04,
                                                   0x400,
                                                   0x20,
                                                   0x8000 | (0120777u << 16),
                                                   0xFFFFFFFF,
                                                   0,
                                                   0x8000 | (0100644u << 16),
                                                   0x4000};
            // Writes four bytes, so this relies on an attribute field being at least four bytes
            // long.
            StoreLe(value.data(), 4, kAttributes[m_random.Below(11)]);
            return value;
        }
        case EFieldKind::Crc:
            if (m_random.Chance(1, 2)) {
                // Half the time the stored CRC is incremented by one, wrapping in 32 bits, so it
                // is near the right value but wrong.
                StoreLe(value.data(), 4, LoadLe(value.data(), 4) + 1);
                return value;
            }
            break;
        case EFieldKind::Bits:
        case EFieldKind::Defined:
            if (m_random.Chance(1, 3)) {
                // One time in three the whole bit field is set to all zeros or all ones. Otherwise
                // a single bit is flipped.
                std::fill(value.begin(), value.end(), m_random.Chance(1, 2) ? 0x00 : 0xFF);
                return value;
            }
            value[m_random.Below(value.size())] ^= static_cast<uint8_t>(0x80u >> m_random.Below(8));
            return value;
        default:
            break;
        }
        // Generic change: up to SmallSize(size) random positions are overwritten, half with random
        // bytes and half with kInterestingBytes.
        const size_t count = m_random.SmallSize(value.size());
        for (size_t i = 0; i < count; i++) {
            value[m_random.Below(value.size())] =
                m_random.Chance(1, 2)
                    ? static_cast<uint8_t>(m_random.Below(256))
                    : kInterestingBytes[m_random.Below(sizeof(kInterestingBytes))];
        }
        return value;
    }

    CBytes NewNames(const CBytes& header, const CHeaderField& field, std::string& what)
    {
        std::vector<std::u16string> names = SplitNames(header.data() + field.offset, field.length);
        const size_t item = static_cast<size_t>(m_random.Below(names.size()));
        bool terminateLast = true;
        // Most steps go to the packed streams, where only the decoders can notice them.
        const uint64_t pick = m_random.Below(20);
        // Out of 20: 6 give a listed name, 1 a copy of the neighbouring name, 1 a long name, 1 a
        // missing final terminator, and the rest one changed unit.
        if (pick < 6) {
            const wchar_t* name = kNames[m_random.Below(sizeof(kNames) / sizeof(kNames[0]))];
            names[item].assign(name, name + std::wcslen(name));
            what = "name";
        } else if (pick < 7 && names.size() > 1) {
            names[item] = names[(item + 1) % names.size()];
            what = "same-name";
        } else if (pick < 8) {
            // Appends 200 to 400 'x' units to the chosen name.
            names[item].append(static_cast<size_t>(m_random.Between(200, 400)), u'x');
            what = "long-name";
        } else if (pick < 9) {
            terminateLast = false;
            what = "unterminated";
        } else {
            // An empty name is left unchanged but still noted as "unit".
            if (!names[item].empty())
                names[item][m_random.Below(names[item].size())] = static_cast<char16_t>(
                    m_random.Below(0x10000));
            what = "unit";
        }
        return JoinNames(names, terminateLast);
    }

    // A field, with the kinds that reach the most code picked more often than their share:
    // names (paths that could leave the folder), coder properties and methods, the empty-stream
    // bits and attributes.
    size_t PickField(const CHeaderMap& map)
    {
        // Names appears twice, so a favoured draw asks for names one time in three.
        static const EFieldKind kFavoured[] = {EFieldKind::Names,      EFieldKind::Names,
                                               EFieldKind::Properties, EFieldKind::MethodId,
                                               EFieldKind::Bits,       EFieldKind::Attributes};
        if (m_random.Chance(1, 2)) {
            const EFieldKind wanted =
                kFavoured[m_random.Below(sizeof(kFavoured) / sizeof(kFavoured[0]))];
            std::vector<size_t> candidates;
            for (size_t i = 0; i < map.fields.size(); i++) {
                if (map.fields[i].kind == wanted)
                    candidates.push_back(i);
            }
            // When the map has no field of the wanted kind, the pick falls back to a uniform one
            // over all fields.
            if (!candidates.empty())
                return candidates[m_random.Below(candidates.size())];
        }
        return static_cast<size_t>(m_random.Below(map.fields.size()));
    }

    // One field of a header rewritten with a value of meaning for its kind; with `namesOnly`
    // an item's name (false when the header has no names to rewrite).
    bool RewriteField(bool namesOnly)
    {
        CBytes header;
        const CHeaderMap* map = nullptr;
        bool plain = false;
        if (!ChooseHeader(header, map, plain))
            return false;
        size_t index = 0;
        if (namesOnly) {
            // A names-only step always takes the first Names field.
            while (index < map->fields.size() && map->fields[index].kind != EFieldKind::Names)
                index++;
            if (index == map->fields.size())
                return false;
        } else {
            index = PickField(*map);
        }
        const CHeaderField& field = map->fields[index];
        CBytes replacement;
        std::string what = KindName(field.kind);
        if (field.number) {
            // For Id fields, half the time the value is drawn below 28, otherwise taken from
            // InterestingNumber.
            const uint64_t value = field.kind == EFieldKind::Id && m_random.Chance(1, 2)
                                       ? m_random.Below(28)
                                       : InterestingNumber(field.value, m_random);
            const int extra = m_random.Chance(1, 8) ? static_cast<int>(m_random.Below(9)) : -1;
            AppendNumber(replacement, value, extra);
            what += "=" + std::to_string(value);
        } else if (field.kind == EFieldKind::MethodId && index > 0 &&
                   map->fields[index - 1].kind == EFieldKind::CoderFlags) {
            // Dividing by 8, the size of uint64_t, gives the number of ids. The flags keep their
            // high nibble and take the new id's length, so 0x030101 sets the low nibble to 3. The
            // flags come before the method, so the splice below does not move them.
            replacement = MethodIdBytes(kMethodIds[m_random.Below(sizeof(kMethodIds) / 8)]);
            const CHeaderField& flags = map->fields[index - 1];
            header[flags.offset] = static_cast<uint8_t>((header[flags.offset] & 0xF0) |
                                                        replacement.size());
        } else if (field.kind == EFieldKind::Names) {
            replacement = NewNames(header, field, what);
        } else {
            replacement = NewRawValue(header, *map, index);
        }
        Splice(header, *map, index, replacement);
        // For example "field enc-size=64#5" for the encoded description, or "field name#12" for
        // the plain header.
        Note(std::string("field ") + (plain ? "" : "enc-") + what + "#" + std::to_string(index));
        StoreHeader(header, plain);
        return true;
    }

    bool DropOrRepeatField()
    {
        CBytes header;
        const CHeaderMap* map = nullptr;
        bool plain = false;
        if (!ChooseHeader(header, map, plain))
            return false;
        const size_t index = static_cast<size_t>(m_random.Below(map->fields.size()));
        const CHeaderField& field = map->fields[index];
        CBytes replacement;
        // A drop splices in an empty replacement. A repeat puts the field's bytes in twice, and
        // the enclosing length grows to match.
        const bool repeat = m_random.Chance(1, 2);
        if (repeat) {
            replacement.assign(header.begin() + static_cast<ptrdiff_t>(field.offset),
                               header.begin() +
                                   static_cast<ptrdiff_t>(field.offset + field.length));
            replacement.insert(replacement.end(), replacement.begin(), replacement.end());
        }
        Splice(header, *map, index, replacement);
        Note(std::string(repeat ? "repeat-field " : "drop-field ") + KindName(field.kind) + "#" +
             std::to_string(index));
        StoreHeader(header, plain);
        return true;
    }

    bool Splice()
    {
        // Needs at least one other seed.
        if (m_seeds.size() < 2)
            return false;
        // Draws uniformly among the other seeds by skipping over our own index. With 4 seeds and
        // index 1, draws 0, 1 and 2 become 0, 2 and 3.
        size_t other = static_cast<size_t>(m_random.Below(m_seeds.size() - 1));
        if (other >= m_seedIndex)
            other++;
        const CMutationSeed& donor = m_seeds[other];
        const uint64_t pick = m_random.Below(3);
        // One time in three, or whenever either archive lacks an in-file next header, the front of
        // this archive is joined to the tail of the other at random cuts. Half the time checksums
        // are fixed afterwards.
        if (pick == 0 || !m_image.nextHeaderInFile || !donor.image.nextHeaderInFile) {
            // Front of this archive, tail of the other.
            const size_t cut = static_cast<size_t>(m_random.Below(m_bytes.size() + 1));
            const size_t from = static_cast<size_t>(m_random.Below(donor.bytes.size() + 1));
            m_bytes.resize(cut);
            m_bytes.insert(m_bytes.end(), donor.bytes.begin() + static_cast<ptrdiff_t>(from),
                           donor.bytes.end());
            Note("splice " + std::to_string(other) + " " + std::to_string(cut) + "<-" +
                 std::to_string(from));
            if (m_random.Chance(1, 2))
                FixUp();
            return true;
        }
        const size_t dataStart = m_image.DataStart();
        // The donor's data must lie in front of its next header. If it does not, draw 1 falls
        // through to the header splice below.
        if (pick == 1 && donor.image.DataStart() <= donor.image.nextPosition) {
            // The other archive's packed data under this archive's header.
            const size_t donorStart = donor.image.DataStart();
            CBytes out(m_bytes.begin(), m_bytes.begin() + static_cast<ptrdiff_t>(dataStart));
            out.insert(out.end(), donor.bytes.begin() + static_cast<ptrdiff_t>(donorStart),
                       donor.bytes.begin() + static_cast<ptrdiff_t>(donor.image.nextPosition));
            // With a known header it is appended again. Otherwise the stored next header is copied
            // unchanged and the start header is pointed at its new position.
            if (m_image.headerKnown) {
                out = AppendHeader(std::move(out), m_image.start, m_image.header,
                                   m_image.nextMap.encoded);
            } else {
                const size_t position = out.size();
                out.insert(out.end(),
                           m_bytes.begin() + static_cast<ptrdiff_t>(m_image.nextPosition),
                           m_bytes.begin() +
                               static_cast<ptrdiff_t>(m_image.nextPosition + m_image.nextSize));
                PointStartHeader(out, m_image.start, position, m_image.nextSize);
            }
            if (!out.empty())
                m_bytes = std::move(out);
            Note("splice-data " + std::to_string(other));
            return true;
        }
        // This archive's data under the other archive's next header.
        CBytes out(m_bytes.begin(), m_bytes.begin() + static_cast<ptrdiff_t>(m_image.nextPosition));
        out.insert(out.end(),
                   donor.bytes.begin() + static_cast<ptrdiff_t>(donor.image.nextPosition),
                   donor.bytes.begin() +
                       static_cast<ptrdiff_t>(donor.image.nextPosition + donor.image.nextSize));
        PointStartHeader(out, m_image.start, m_image.nextPosition, donor.image.nextSize);
        m_bytes = std::move(out);
        Note("splice-header " + std::to_string(other));
        return true;
    }

    // Held by reference, so the seeds must outlive the mutation.
    const std::vector<CMutationSeed>& m_seeds;
    size_t m_seedIndex;
    // Shared with the caller, so every draw here advances the caller's generator.
    CRandom& m_random;
    CBytes m_bytes;
    CArchiveImage m_image;  // of m_bytes as it was before the current step
    std::string m_description;
};

}  // namespace

// seedIndex must index seeds. The mutant starts from that seed's bytes and image.
CMutant Mutate(const std::vector<CMutationSeed>& seeds, size_t seedIndex, CRandom& random)
{
    CMutation mutation(seeds, seedIndex, random);
    return mutation.Run();
}

const std::vector<std::string>& MutationStepNames()
{
    // Built once. These are the words that start a step's note, while "fix", "follow", "encoded"
    // and "plain" are not listed.
    static const std::vector<std::string> kSteps = {"field",  "drop-field",  "repeat-field",
                                                    "splice", "splice-data", "splice-header",
                                                    "flip",   "set",         "cut",
                                                    "chop",   "repeat",      "stub"};
    return kSteps;
}
