#include "base/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace base {

Result<std::string, FileTextError> readFileText(const std::string& path, size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected{FileTextError{FileTextError::Step::open, errno}};
  std::string text;
  char chunk[16 * 1024];
  ssize_t got = 0;
  // Reading goes on at exactly maxBytes, since only one more read tells a full file from a longer
  // one: with a limit of 10, a 10-byte file ends on a read of 0.
  while (text.size() <= maxBytes && (got = ::read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  // close may change errno, so the read's value is kept first.
  const int readErrno = errno;
  ::close(fd);
  if (got < 0) return Unexpected{FileTextError{FileTextError::Step::read, readErrno}};
  if (text.size() > maxBytes) return Unexpected{FileTextError{FileTextError::Step::tooLarge}};
  return text;
}

}  // namespace base
