/*
 * Reads a 7z archive back through libarchive, either a whole file or one embedded at an offset,
 * and turns each entry into a CArchiveEntry holding its UTF-8 and UTF-16 name and a folder flag,
 * plus, for files, the byte count and SHA-512 of the decoded data. Both public functions build a
 * reader that knows only the 7z format and then share ReadEntries, which walks the headers in
 * archive order and hands each regular file to HashData. For an embedded archive, CArchiveWindow
 * and its read, seek and skip callbacks shift every position by the offset, so libarchive sees
 * position zero at the archive's start.
 */
#include "ArchiveReadBack.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>

#include "Utf.h"

namespace {

// Lets unique_ptr release the reader on every early return.
struct CArchiveDeleter {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};

struct CDigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// libarchive may have no message for a failure, so a fixed text keeps the reason non-empty.
std::string Reason(struct archive* reader)
{
    const char* text = archive_error_string(reader);
    return text != nullptr ? text : "unknown error";
}

// Streams the current entry's data through SHA-512 in 1 MiB chunks and adds each chunk's length to
// entry.m_size, so memory use stays fixed whatever the file size. The caller must have just read
// this entry's header. A zero-length read ends the data, and a negative one fails with
// libarchive's reason.
bool HashData(struct archive* reader, CArchiveEntry& entry, std::string& error)
{
    std::unique_ptr<EVP_MD_CTX, CDigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1) {
        error = "OpenSSL: SHA-512 is not available";
        return false;
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
        if (got < 0) {
            error = "libarchive cannot read " + entry.m_name +
                    " from the archive: " + Reason(reader);
            return false;
        }
        if (got == 0)
            break;
        entry.m_size += static_cast<uint64_t>(got);
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
            error = "OpenSSL: SHA-512 update failed";
            return false;
        }
    }
    unsigned int length = 0;
    // The length check means success always comes with exactly the 64 bytes SHA-512 produces.
    if (EVP_DigestFinal_ex(context.get(), entry.m_digest, &length) != 1 || length != 64) {
        error = "OpenSSL: SHA-512 did not finish";
        return false;
    }
    return true;
}

// The archive as libarchive sees it: the bytes of the file from offset on.
struct CArchiveWindow {
    std::FILE* m_file = nullptr;
    uint64_t m_offset = 0;  // where the archive starts in the file
    uint64_t m_size = 0;    // bytes from there to the end of the file
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(1 << 16);
};

// Hands libarchive the next block from the current file position. This is already window-relative
// because the file was placed at the archive's start before opening and the seek callback keeps it
// shifted. At end of file it returns 0, and on a stream error -1. The one buffer is reused, so
// each call overwrites the block handed out before.
la_ssize_t WindowRead(struct archive*, void* data, const void** buffer)
{
    auto* window = static_cast<CArchiveWindow*>(data);
    const size_t got = std::fread(window->m_buffer.data(), 1, window->m_buffer.size(),
                                  window->m_file);
    *buffer = window->m_buffer.data();
    return std::ferror(window->m_file) ? -1 : static_cast<la_ssize_t>(got);
}

// Turns libarchive's archive-relative position into a file position by adding m_offset, and
// returns the new archive-relative one. Example: with m_offset 1000 and m_size 5000, SEEK_END with
// offset -32 gives target 4968 and places the file at 5968. A target before the archive's start is
// refused.
la_int64_t WindowSeek(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto* window = static_cast<CArchiveWindow*>(data);
    int64_t target = offset;
    if (whence == SEEK_CUR) {
        target += static_cast<int64_t>(ftello(window->m_file)) -
                  static_cast<int64_t>(window->m_offset);
    } else if (whence == SEEK_END) {
        target += static_cast<int64_t>(window->m_size);
    }
    if (target < 0 ||
        fseeko(window->m_file, static_cast<off_t>(window->m_offset + static_cast<uint64_t>(target)),
               SEEK_SET) != 0) {
        return ARCHIVE_FATAL;
    }
    return target;
}

// Skipping is a relative seek, reporting how many bytes were actually passed; a failed seek
// reports 0 skipped.
la_int64_t WindowSkip(struct archive* reader, void* data, la_int64_t request)
{
    auto* window = static_cast<CArchiveWindow*>(data);
    const la_int64_t position = static_cast<la_int64_t>(ftello(window->m_file)) -
                                static_cast<la_int64_t>(window->m_offset);
    const la_int64_t target = WindowSeek(reader, data, request, SEEK_CUR);
    return target < 0 ? 0 : target - position;
}

// Walks the headers until ARCHIVE_EOF. When a later entry fails, entries keeps those already read.
// shown is used in messages only.
bool ReadEntries(struct archive* reader, const std::string& shown,
                 std::vector<CArchiveEntry>& entries, std::string& error)
{
    for (;;) {
        struct archive_entry* header = nullptr;
        const int result = archive_read_next_header(reader, &header);
        if (result == ARCHIVE_EOF)
            break;
        if (result != ARCHIVE_OK) {
            error = "libarchive cannot read the archive " + shown + ": " + Reason(reader);
            return false;
        }
        CArchiveEntry entry;
        const char* name = archive_entry_pathname_utf8(header);
        // The message counts entries from 1, so the failing one is entries.size() + 1.
        if (name == nullptr || !Utf8ToUtf16(name, entry.m_units)) {
            error = "the archive stores a name that is not valid Unicode (entry " +
                    std::to_string(entries.size() + 1) + ")";
            return false;
        }
        entry.m_name = name;
        const mode_t type = archive_entry_filetype(header);
        // Folders are not hashed and keep size 0; anything that is neither folder nor regular file
        // is refused rather than listed.
        if (type == AE_IFDIR) {
            entry.m_isDirectory = true;
            // A folder's trailing slash is dropped from both forms; '/' is a single UTF-16 unit,
            // so popping one unit keeps m_units matching m_name.
            if (!entry.m_name.empty() && entry.m_name.back() == '/') {
                entry.m_name.pop_back();
                entry.m_units.pop_back();
            }
        } else if (type != AE_IFREG) {
            error = "the archive stores " + entry.m_name +
                    " as neither file nor folder (a link?); the installer writes only files and "
                    "folders";
            return false;
        } else if (!HashData(reader, entry, error)) {
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

std::unique_ptr<struct archive, CArchiveDeleter> NewReader(std::string& error)
{
    std::unique_ptr<struct archive, CArchiveDeleter> reader(archive_read_new());
    // Only the 7z format is enabled, so a file in any other format fails at open.
    if (!reader || archive_read_support_format_7zip(reader.get()) != ARCHIVE_OK) {
        error = "libarchive cannot read 7z archives";
        reader.reset();
    }
    return reader;
}

}  // namespace

bool ReadArchiveEntries(const std::filesystem::path& path, std::vector<CArchiveEntry>& entries,
                        std::string& error)
{
    entries.clear();
    std::unique_ptr<struct archive, CArchiveDeleter> reader = NewReader(error);
    if (!reader)
        return false;
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
        error = "libarchive cannot open " + path.u8string() +
                " as a 7z archive: " + Reason(reader.get());
        return false;
    }
    return ReadEntries(reader.get(), path.u8string(), entries, error);
}

// An offset equal to the file size is accepted and leaves a zero-length window.
bool ReadArchiveEntriesAt(const std::filesystem::path& path, uint64_t offset,
                          std::vector<CArchiveEntry>& entries, std::string& error)
{
    entries.clear();
    CArchiveWindow window;
    std::error_code code;
    const uint64_t size = std::filesystem::file_size(path, code);
    window.m_file = std::fopen(path.c_str(), "rb");
    if (code || window.m_file == nullptr || offset > size ||
        fseeko(window.m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        if (window.m_file != nullptr)
            std::fclose(window.m_file);
        error = "cannot read " + path.u8string();
        return false;
    }
    window.m_offset = offset;
    window.m_size = size - offset;
    std::unique_ptr<struct archive, CArchiveDeleter> reader = NewReader(error);
    bool ok = false;
    if (reader) {
        // Every callback receives &window, so window and its open file must outlive every use of
        // reader.
        archive_read_set_read_callback(reader.get(), WindowRead);
        archive_read_set_seek_callback(reader.get(), WindowSeek);
        archive_read_set_skip_callback(reader.get(), WindowSkip);
        archive_read_set_callback_data(reader.get(), &window);
        if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
            error = "libarchive cannot open the archive in " + path.u8string() + ": " +
                    Reason(reader.get());
        } else {
            ok = ReadEntries(reader.get(), path.u8string(), entries, error);
        }
        // The reader is freed while window and m_file are still valid, since freeing it may still
        // call back into them; only then is the file closed.
        reader.reset();
    }
    std::fclose(window.m_file);
    return ok;
}
