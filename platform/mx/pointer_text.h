// How messages show an address, for the books and the array library alike.
#ifndef VELQO_PLATFORM_POINTER_TEXT_H
#define VELQO_PLATFORM_POINTER_TEXT_H

#include <string>

namespace vh {

// An address as messages show it: 0x and lower-case hex digits, the same with
// every C library (%p is not: Windows writes no 0x).
std::string pointerText(const void* pointer);

} // namespace vh

#endif
