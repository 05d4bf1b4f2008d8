/*
 * Builds a zip archive entirely in memory. A libzip buffer source backs the archive, and each
 * member is added as a buffer source pointing at the caller's string, deflated and dated
 * `modified`. Closing the archive writes it into the backing buffer, which is then sized, checked
 * against `maxBytes` and read back into one string. The two unique_ptrs cover ownership on early
 * returns: an archive that was not closed is discarded unwritten, and the buffer's own reference
 * is freed.
 */
#include "console/bundle/zip_archive.hpp"

#include <zip.h>

#include <memory>

namespace varlo::console {

namespace {

// Wraps a zip_error_t so that it is finalized on every return path; `text()` gives its message for
// the failure string.
struct ErrorText {
  zip_error_t error;
  ErrorText() { zip_error_init(&error); }
  ~ErrorText() { zip_error_fini(&error); }
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;
  std::string text() { return zip_error_strerror(&error); }
};

// The archive's backing buffer; kept past zip_close to read the result.
using SourcePtr = std::unique_ptr<zip_source_t, decltype(&zip_source_free)>;
// An archive that is dropped unwritten unless closed.
using ArchivePtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// Every failure reads "zip archive: <step>: <cause>", for example "zip archive: add log.txt:
// <libzip message>".
std::unexpected<Error> failed(const std::string& step, const std::string& cause) {
  return Fail("zip archive: " + step + ": " + cause);
}

}  // namespace

Result<std::string> ZipArchive(const std::vector<ZipMember>& members, std::time_t modified, std::size_t maxBytes) {
  ErrorText error;
  // Starts empty (no data, length 0); the archive's bytes appear here only at zip_close.
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error.error), &zip_source_free);
  if (!buffer) return failed("create buffer", error.text());
  ArchivePtr archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error.error), &zip_discard);
  if (!archive) return failed("open", error.text());
  // The archive takes the buffer over; one more reference keeps it after
  // the archive is closed.
  zip_source_keep(buffer.get());

  for (const ZipMember& member : members) {
    // The data is read at zip_close, while `members` still holds it.
    zip_source_t* source = zip_source_buffer(archive.get(), member.data.data(), member.data.size(), 0);
    if (source == nullptr) return failed("add " + member.name, zip_strerror(archive.get()));
    const zip_int64_t index =
        zip_file_add(archive.get(), member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // A source that zip_file_add rejected still belongs to the caller, so it is freed here. Once a
    // source is added, the archive owns it.
    if (index < 0) {
      zip_source_free(source);
      return failed("add " + member.name, zip_strerror(archive.get()));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // A failure after the member was added returns with the archive unclosed, so ArchivePtr
    // discards it and nothing is written.
    if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(archive.get(), at, modified, 0) != 0) {
      return failed("add " + member.name, zip_strerror(archive.get()));
    }
  }
  if (zip_close(archive.get()) != 0) return failed("write", zip_strerror(archive.get()));
  // Without release, ArchivePtr would call zip_discard on the archive that zip_close already
  // freed.
  archive.release();  // closed: zip_close freed it

  // When there are no members, the close leaves the buffer deleted instead of holding an archive,
  // and this is reported as a failure.
  if (zip_source_is_deleted(buffer.get())) return failed("write", "the archive has no members");
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer.get(), &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return failed("size", zip_error_strerror(zip_source_error(buffer.get())));
  }
  // The limit is checked before the string of that size is allocated.
  if (stat.size > maxBytes) {
    return failed("size", std::to_string(stat.size) + " bytes, more than the " + std::to_string(maxBytes) +
                              " allowed");
  }
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  if (zip_source_open(buffer.get()) != 0) return failed("read", zip_error_strerror(zip_source_error(buffer.get())));
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), stat.size);
  zip_source_close(buffer.get());
  // A short read fails as well, so a partly filled string is never returned.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    return failed("read", zip_error_strerror(zip_source_error(buffer.get())));
  }
  return bytes;
}

}  // namespace varlo::console
