// What a failed system call's error number says, in the same words on
// every build: the C library of the Node build words some of them its own
// way ("Filename too long"), and a message must not depend on the build.
// Each system supplies its own outputs/<system>/error_text.cpp.
#pragma once

#include <string>

namespace keyshow {

// The text for errno `number`, as GNU's C library words it.
std::string ErrorText(int number);

}  // namespace keyshow
