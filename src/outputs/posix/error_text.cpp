#include "outputs/error_text.hpp"

#include <cerrno>
#include <system_error>

namespace keyshow {

std::string ErrorText(int number) {
  // The ones a run's outputs can meet whose words differ between the C
  // libraries; every other text is the same in both.
  switch (number) {
    case EIO: return "Input/output error";
    case ENOMEM: return "Cannot allocate memory";
    case EMFILE: return "Too many open files";
    case ESPIPE: return "Illegal seek";
    case ENAMETOOLONG: return "File name too long";
    case ELOOP: return "Too many levels of symbolic links";
    case EDQUOT: return "Disk quota exceeded";
    case EXDEV: return "Invalid cross-device link";
    case EBUSY: return "Device or resource busy";
    case EOVERFLOW: return "Value too large for defined data type";
    default: return std::generic_category().message(number);
  }
}

}  // namespace keyshow
