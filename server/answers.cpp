// Text answers and files streamed from disk.
#include "server/answers.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void reply(httplib::Response& res, int status, const std::string& body, const char* type) {
  res.status = status;
  res.set_content(body, type);
}

void sendFile(httplib::Response& res, const std::string& path, const char* type) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat s;
  if (fd < 0 || fstat(fd, &s) != 0) {
    if (fd >= 0) close(fd);
    reply(res, 404, "no such book\n");
    return;
  }
  res.status = 200;
  res.set_content_provider(
      size_t(s.st_size), type,
      [fd](size_t offset, size_t length, httplib::DataSink& sink) {
        // Never the whole file in memory: one piece at a time, as the client takes it.
        char buffer[1 << 16];
        ssize_t got = pread(fd, buffer, std::min(length, sizeof buffer), off_t(offset));
        if (got <= 0) return false;  // cut short: the client sees the connection end early
        return sink.write(buffer, size_t(got));
      },
      [fd](bool) { close(fd); });
}
