// The error texts on Windows: the words of GNU's C library, which every
// other build of the program uses, where Microsoft's C library has its own
// or none.
#include "outputs/error_text.hpp"

#include <cerrno>
#include <system_error>

namespace keyshow {

std::string ErrorText(int number) {
  switch (number) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EIO: return "Input/output error";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case EMFILE: return "Too many open files";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EPIPE: return "Broken pipe";
    case ENAMETOOLONG: return "File name too long";
    case ELOOP: return "Too many levels of symbolic links";
    case EBUSY: return "Device or resource busy";
    case EOVERFLOW: return "Value too large for defined data type";
    default: return std::generic_category().message(number);
  }
}

}  // namespace keyshow
