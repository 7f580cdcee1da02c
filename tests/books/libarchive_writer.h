// Archives in any format libarchive writes (tar, 7z, …), made by the tests and
// benchmarks from named byte buffers; a name ending in "/" is a folder.
#pragma once

#include "base/base.h"

#include <archive.h>
#include <archive_entry.h>
#include <string>
#include <utility>
#include <vector>

using ArchiveEntries = std::vector<std::pair<std::string, std::vector<u8>>>;

// False when the archive could not be begun; options as
// archive_write_set_options takes them ("7zip:compression=store").
inline bool writeLibarchive(const std::string& path, int format, const ArchiveEntries& entries,
                            const char* options = nullptr) {
  archive* a = archive_write_new();
  bool ok = archive_write_set_format(a, format) == ARCHIVE_OK &&
            (!options || archive_write_set_options(a, options) == ARCHIVE_OK) &&
            archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const auto& [name, bytes] : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    bool folder = !name.empty() && name.back() == '/';
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, folder ? 0 : la_int64_t(bytes.size()));
    archive_write_header(a, entry);
    if (!folder && !bytes.empty()) archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return ok;
}
