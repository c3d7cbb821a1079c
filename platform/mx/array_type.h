// The stand-in host's value, as its array library stores it: the type alone,
// below both the books that track values and the library that makes them.
#ifndef VELQO_PLATFORM_ARRAY_TYPE_H
#define VELQO_PLATFORM_ARRAY_TYPE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The interpreter's classes. Every numeric class but Double, and Logical, keep
// their data as stored in `bytes`; Char keeps it there too, beside `text`.
enum class ArrayClass {
    Double,
    Single,
    Int8,
    Uint8,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Int64,
    Uint64,
    Logical,
    Char,
    Struct,
};

// Who may destroy an array. The module may destroy only what it created itself
// or received from an interpreter call; everything else is the host's.
enum class ArrayOwner {
    Host,     // made by the host: call arguments, dialog values, results it keeps
    CallTemp, // made during a module call (mxCreate*, interpreter outputs)
    Field,    // a struct field's value: belongs to its struct
};

struct HostArray {
    HostArray() : dims{0, 0} {}
    // With its dimensions given, which are then made once only.
    HostArray(ArrayClass ofClass, std::vector<std::int32_t> dimensions)
        : arrayClass(ofClass), dims(std::move(dimensions)) {}

    ArrayClass arrayClass = ArrayClass::Double;
    std::vector<std::int32_t> dims; // at least two
    std::vector<double> real;       // numeric and Logical: the values, column-major
    std::vector<double> imag;       // Double: empty unless complex
    bool complex = false;
    std::string text; // Char: column-major characters
    // Every class but Double and Struct: the elements as the class stores them,
    // one allocation of exactly their size; mxGetPr gives this.
    std::vector<unsigned char> bytes;
    std::vector<std::string> fieldNames; // Struct
    // Struct: element e, field f at values[e * fieldNames.size() + f]; null when unset.
    std::vector<HostArray*> values;
    ArrayOwner owner = ArrayOwner::Host;
    // Set when the array is destroyed, so that a read through a stale handle is
    // told without a look-up in the books.
    bool destroyed = false;

    // Inline: every mxGetNumberOfElements, so every method call's flag, comes here.
    std::int64_t numberOfElements() const {
        if (dims.size() == 2) [[likely]] {
            return std::int64_t{dims[0] > 0 ? dims[0] : 0} * (dims[1] > 0 ? dims[1] : 0);
        }
        std::int64_t count = 1;
        for (std::int32_t d : dims) {
            count *= d > 0 ? d : 0;
        }
        return count;
    }
};

#endif
