// Host values: construction, copying and rendering.
#include "platform/mx/host_array.h"
#include "platform/mx/host_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace vh {

using detail::track;

namespace {

// Trailing singleton dimensions beyond the second are dropped, as the
// interpreter does; fewer than two are padded.
std::vector<std::int32_t> normalDims(std::vector<std::int32_t> dims) {
    // No dimensions at all give 0 by 0; a single one, n, gives a column, n by 1.
    if (dims.empty()) {
        dims = {0, 0};
    } else if (dims.size() == 1) {
        dims.push_back(1);
    }
    for (std::int32_t d : dims) {
        if (d < 0) {
            throw std::invalid_argument("negative array dimension");
        }
    }
    // {2,3,1,1} becomes {2,3}, but {1,1,1} stops at {1,1}, so the array keeps its two dimensions.
    while (dims.size() > 2 && dims.back() == 1) {
        dims.pop_back();
    }
    return dims;
}

// Expects dimensions that normalDims has passed: a negative one would slip through the limit.
std::int64_t countOf(const std::vector<std::int32_t>& dims) {
    std::int64_t count = 1;
    for (std::int32_t d : dims) {
        count *= d;
        // Checked after each factor: count and d are then both below 2^31, so the next product
        // fits 64 bits. A zero that comes late doesn't help: {65536,65536,0} throws at the second
        // factor, while {0,65536,65536} gives 0.
        if (count > std::numeric_limits<std::int32_t>::max()) {
            throw std::invalid_argument("array too large");
        }
    }
    return count;
}

// The common way to a Double array. Everything that can be wrong with the arguments throws before
// the array is allocated, so a refusal leaves nothing to give back.
HostArray* makeDouble(std::vector<std::int32_t> dims, std::vector<double> real,
                      std::vector<double> imag, bool complex) {
    dims = normalDims(std::move(dims));
    auto count = static_cast<std::size_t>(countOf(dims));
    // No values means zeros, not an error: 2 by 3 with an empty list holds six zeros.
    if (real.empty()) {
        real.assign(count, 0.0);
    }
    if (complex && imag.empty()) {
        imag.assign(count, 0.0);
    }
    if (real.size() != count || (complex && imag.size() != count)) {
        throw std::invalid_argument("number of values does not match the array's size");
    }
    auto* array = new HostArray(ArrayClass::Double, std::move(dims));
    array->real = std::move(real);
    array->complex = complex;
    if (complex) {
        array->imag = std::move(imag);
    }
    // From here the books have the array; if they cannot take it, track deletes it and throws, so
    // there is nothing to clean up here.
    return track(array);
}

// One element as text. The index must lie within `real`; an imaginary part that is missing reads
// as 0.
std::string element(const HostArray& array, std::size_t i) {
    std::string text = formatReal(array.real[i]);
    if (array.complex) {
        double im = i < array.imag.size() ? array.imag[i] : 0.0;
        std::string imText = formatReal(std::fabs(im));
        // The sign is written apart from the magnitude, so 1 and -2 give 1-2i. signbit also sees a
        // negative zero, giving 1-0i, and a NaN takes a plus whatever its sign bit.
        bool negative = std::signbit(im) && !std::isnan(im);
        text += (negative ? "-" : "+") + imText + "i";
    }
    return text;
}

// A quote inside the text is doubled, as the interpreter's literals want: it's becomes 'it''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

std::string describeDouble(const HostArray& a) {
    std::int64_t count = a.numberOfElements();
    if (count == 0) {
        // Only 0 by 0 is []; other empty shapes keep their dimensions, so a 1 by 0 row reads
        // zeros(1,0).
        return a.dims == std::vector<std::int32_t>{0, 0} ? "[]"
                                                         : "zeros(" + dimsText(a.dims, ",") + ")";
    }
    if (count == 1) {
        return element(a, 0);
    }
    // Brackets can write two dimensions only, so beyond that the values are listed in storage
    // order and reshaped.
    if (a.dims.size() > 2) {
        std::string text = "reshape([";
        for (std::int64_t i = 0; i < count; ++i) {
            text += (i ? " " : "") + element(a, static_cast<std::size_t>(i));
        }
        return text + "],[" + dimsText(a.dims, " ") + "])";
    }
    std::int32_t rows = a.dims[0];
    std::int32_t columns = a.dims[1];
    std::string text = "[";
    for (std::int32_t r = 0; r < rows; ++r) {
        text += r ? ";" : "";
        for (std::int32_t c = 0; c < columns; ++c) {
            // Stored by columns, written by rows: in a 2 by 3 array, row 1 and column 2 is element
            // 2 * 2 + 1 = 5. The values 1 to 6 therefore read [1 3 5;2 4 6].
            text += (c ? " " : "") + element(a, static_cast<std::size_t>(c) * rows + r);
        }
    }
    return text + "]";
}

std::string describeText(const HostArray& a) {
    std::int32_t rows = a.dims[0];
    // A single row, no row, or more than two dimensions: the characters are quoted in storage
    // order, with no rows to pick apart.
    if (a.dims.size() != 2 || rows <= 1) {
        return quoted(a.text);
    }
    std::int32_t columns = a.dims[1];
    std::string text = "[";
    for (std::int32_t r = 0; r < rows; ++r) {
        std::string row;
        for (std::int32_t c = 0; c < columns; ++c) {
            std::size_t i = static_cast<std::size_t>(c) * rows + r;
            // Text shorter than its dimensions claim is filled with spaces rather than read past
            // its end.
            row += i < a.text.size() ? a.text[i] : ' ';
        }
        text += (r ? ";" : "") + quoted(row);
    }
    return text + "]";
}

std::string describeStruct(const HostArray& a) {
    // Only a single element is spelled out field by field; a 1 by 3 struct array is just <1x3
    // struct>.
    if (a.numberOfElements() != 1) {
        return "<" + dimsText(a.dims, "x") + " struct>";
    }
    std::string text = "struct(";
    for (std::size_t f = 0; f < a.fieldNames.size(); ++f) {
        // With one element, field f is simply values[f]. An unset field is null and reads as [].
        const HostArray* value = f < a.values.size() ? a.values[f] : nullptr;
        text += (f ? "," : "") + quoted(a.fieldNames[f]) + "," +
                (value ? describe(value) : std::string("[]"));
    }
    return text + ")";
}

} // namespace

std::string dimsText(const std::vector<std::int32_t>& dims, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        text += (i ? separator : "") + std::to_string(dims[i]);
    }
    return text;
}

// NaN and the infinities are named first, as to_chars would spell them in its own way.
std::string formatReal(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Inf" : "Inf";
    }
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // 0.1 stays 0.1, and 100000 becomes 1e+05. That is at most 24 characters, so the buffer
    // suffices. No terminator is written, hence the end pointer below.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

HostArray* makeReal(std::int32_t rows, std::int32_t columns, std::vector<double> values) {
    return makeDouble({rows, columns}, std::move(values), {}, false);
}

HostArray* makeRealDims(std::vector<std::int32_t> dims, std::vector<double> values) {
    return makeDouble(std::move(dims), std::move(values), {}, false);
}

HostArray* makeScalar(double value) {
    return makeDouble({1, 1}, {value}, {}, false);
}

HostArray* makeRow(std::vector<double> values) {
    auto columns = static_cast<std::int32_t>(values.size());
    // An empty row keeps its one row, and so differs from the 0 by 0 of [].
    if (values.empty()) {
        return makeDouble({1, 0}, {}, {}, false);
    }
    return makeDouble({1, columns}, std::move(values), {}, false);
}

HostArray* makeComplex(std::int32_t rows, std::int32_t columns, std::vector<double> real,
                       std::vector<double> imag) {
    // The array stays complex even when the imaginary part is all zero or left empty, and its
    // elements then read like 3+0i.
    return makeDouble({rows, columns}, std::move(real), std::move(imag), true);
}

HostArray* makeText(const std::string& text) {
    // The length becomes a dimension, which is a signed 32-bit number.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::invalid_argument("text too long");
    }
    auto* array = new HostArray(ArrayClass::Char,
                                {text.empty() ? 0 : 1, static_cast<std::int32_t>(text.size())});
    array->text = text;
    array->bytes.assign(text.begin(), text.end());
    return track(array);
}

namespace {

// Fills `bytes` with the values as T stores them, and writes what was stored back into `values`,
// so that both show the same rounding and saturation.
template <typename T> void storeAs(std::vector<unsigned char>& bytes, std::vector<double>& values) {
    bytes.resize(values.size() * sizeof(T));
    for (std::size_t i = 0; i < values.size(); ++i) {
        T stored;
        if constexpr (std::is_same_v<T, float>) {
            stored = static_cast<float>(values[i]);
        } else {
            // Nearest, ties away from zero, saturated; NaN is 0. The top of a
            // 64-bit class is no real: double(max) rounds up to 2^63 or 2^64.
            constexpr T low = std::numeric_limits<T>::min();
            constexpr T high = std::numeric_limits<T>::max();
            double whole = std::round(values[i]);
            // NaN must be told first: it fails both comparisons below and would reach the cast,
            // which is undefined for it.
            if (std::isnan(whole)) {
                stored = 0;
            } else if (whole >= double(high)) {
                stored = high;
            } else if (whole <= double(low)) {
                stored = low;
            } else {
                stored = static_cast<T>(whole);
            }
        }
        std::memcpy(bytes.data() + i * sizeof(T), &stored, sizeof(T));
        // A double holds whole numbers exactly only up to 2^53, so for the 64-bit classes the
        // bytes are the exact ones: the largest int64 is stored as 2^63 - 1, but comes back here
        // as 2^63.
        values[i] = static_cast<double>(stored);
    }
}

// The one table behind className, elementBytes and numericClassNamed. A class without a row here
// is named "?", has 0 bytes and cannot be found by name. Struct has 0 because its elements are
// pointers in `values`, not stored bytes.
const struct {
    ArrayClass arrayClass;
    const char* name;
    std::size_t bytes;
} kClasses[] = {
    {ArrayClass::Double, "double", 8},   {ArrayClass::Single, "single", 4},
    {ArrayClass::Int8, "int8", 1},       {ArrayClass::Uint8, "uint8", 1},
    {ArrayClass::Int16, "int16", 2},     {ArrayClass::Uint16, "uint16", 2},
    {ArrayClass::Int32, "int32", 4},     {ArrayClass::Uint32, "uint32", 4},
    {ArrayClass::Int64, "int64", 8},     {ArrayClass::Uint64, "uint64", 8},
    {ArrayClass::Logical, "logical", 1}, {ArrayClass::Char, "char", 1},
    {ArrayClass::Struct, "struct", 0},
};

} // namespace

const char* className(ArrayClass arrayClass) {
    for (const auto& c : kClasses) {
        if (c.arrayClass == arrayClass) {
            return c.name;
        }
    }
    return "?";
}

std::size_t elementBytes(ArrayClass arrayClass) {
    for (const auto& c : kClasses) {
        if (c.arrayClass == arrayClass) {
            return c.bytes;
        }
    }
    return 0;
}

// Double and Logical count as numeric here, Char and Struct do not. The name must match exactly,
// and `arrayClass` is left untouched when the answer is false.
bool numericClassNamed(const std::string& name, ArrayClass* arrayClass) {
    for (const auto& c : kClasses) {
        if (name == c.name && c.arrayClass != ArrayClass::Char &&
            c.arrayClass != ArrayClass::Struct) {
            *arrayClass = c.arrayClass;
            return true;
        }
    }
    return false;
}

HostArray* makeOfClass(ArrayClass arrayClass, std::vector<std::int32_t> dims,
                       std::vector<double> values) {
    // Double has no stored form beside `real`, so it needs no bytes.
    if (arrayClass == ArrayClass::Double) {
        return makeDouble(std::move(dims), std::move(values), {}, false);
    }
    dims = normalDims(std::move(dims));
    auto count = static_cast<std::size_t>(countOf(dims));
    if (values.empty()) {
        values.assign(count, 0.0);
    }
    if (values.size() != count) {
        throw std::invalid_argument("number of values does not match the array's size");
    }
    std::vector<unsigned char> bytes;
    switch (arrayClass) {
    case ArrayClass::Single:
        storeAs<float>(bytes, values);
        break;
    case ArrayClass::Int8:
        storeAs<std::int8_t>(bytes, values);
        break;
    case ArrayClass::Uint8:
        storeAs<std::uint8_t>(bytes, values);
        break;
    case ArrayClass::Int16:
        storeAs<std::int16_t>(bytes, values);
        break;
    case ArrayClass::Uint16:
        storeAs<std::uint16_t>(bytes, values);
        break;
    case ArrayClass::Int32:
        storeAs<std::int32_t>(bytes, values);
        break;
    case ArrayClass::Uint32:
        storeAs<std::uint32_t>(bytes, values);
        break;
    case ArrayClass::Int64:
        storeAs<std::int64_t>(bytes, values);
        break;
    case ArrayClass::Uint64:
        storeAs<std::uint64_t>(bytes, values);
        break;
    case ArrayClass::Logical:
        bytes.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Logical has no NaN, so it is refused here, where the integer classes turn it into 0.
            // The array isn't made yet, so the throw leaves nothing behind.
            if (std::isnan(values[i])) {
                throw std::invalid_argument("NaN cannot be converted to logical");
            }
            // Anything but zero is true: 0.5 and -3 become 1, while a negative zero becomes 0.
            values[i] = values[i] != 0.0 ? 1.0 : 0.0;
            bytes[i] = values[i] != 0.0 ? 1 : 0;
        }
        break;
    default:
        // Char and Struct end here; Double has already returned.
        throw std::invalid_argument("makeOfClass: not a numeric or logical class");
    }
    auto* array = new HostArray(arrayClass, std::move(dims));
    array->real = std::move(values);
    // Exactly as large as the data, so that a read past the end is one.
    array->bytes = std::vector<unsigned char>(bytes.begin(), bytes.end());
    return track(array);
}

// The array must not be null. An index past the end gives 0, and so does each element of a struct,
// which has no `real`.
double elementValue(const HostArray* array, std::size_t index) {
    if (array->arrayClass == ArrayClass::Char) {
        // Through unsigned char, so that a byte of 0xE9 reads as 233 and not as -23 where char is
        // signed.
        return index < array->text.size() ? static_cast<unsigned char>(array->text[index]) : 0.0;
    }
    return index < array->real.size() ? array->real[index] : 0.0;
}

HostArray* makeStruct(std::vector<std::string> fieldNames, std::int32_t rows,
                      std::int32_t columns) {
    std::vector<std::int32_t> dims = normalDims({rows, columns});
    std::int64_t count = countOf(dims);
    // Sorted in a copy, to bring equal names side by side without changing the order of the
    // fields. Duplicates are refused because setField finds a field by name and would only reach
    // the first.
    std::vector<std::string> sorted = fieldNames;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        throw std::invalid_argument("duplicate field name");
    }
    auto* array = new HostArray(ArrayClass::Struct, std::move(dims));
    // One null slot for each field of each element: 1 by 3 with two fields makes six, all unset.
    array->values.assign(static_cast<std::size_t>(count) * fieldNames.size(), nullptr);
    array->fieldNames = std::move(fieldNames);
    return track(array);
}

// The struct takes `value` over and retires it when the field is replaced or the struct goes. So a
// value must sit in one slot only: replacing it there would destroy what another slot still points
// to. A null value unsets the field. When this throws for a bad struct or index, the value still
// belongs to the caller.
void setField(HostArray* structure, std::int32_t index, const std::string& name, HostArray* value) {
    if (structure == nullptr || structure->arrayClass != ArrayClass::Struct) {
        throw std::invalid_argument("setField: not a struct");
    }
    std::int64_t count = structure->numberOfElements();
    // Elements count from 0, so an empty struct array has no valid index.
    if (index < 0 || index >= count) {
        throw std::out_of_range("setField: no element " + std::to_string(index));
    }
    auto& names = structure->fieldNames;
    auto found = std::find(names.begin(), names.end(), name);
    // Taken before push_back can invalidate the iterator. For a new name, `found` is the end, and
    // the number is already that of the column about to be added.
    std::size_t field = static_cast<std::size_t>(found - names.begin());
    if (found == names.end()) {
        // A new field: rebuild the element-major table with one more column.
        std::size_t oldFields = names.size();
        std::vector<HostArray*> values(static_cast<std::size_t>(count) * (oldFields + 1), nullptr);
        for (std::int64_t e = 0; e < count; ++e) {
            for (std::size_t f = 0; f < oldFields; ++f) {
                // With two elements and two fields, element 1's first field moves from slot 1 * 2
                // + 0 = 2 to 1 * 3 + 0 = 3. Slots 2 and 5, the new column, stay null.
                values[e * (oldFields + 1) + f] = structure->values[e * oldFields + f];
            }
        }
        structure->values = std::move(values);
        names.push_back(name);
    }
    HostArray*& slot = structure->values[static_cast<std::size_t>(index) * names.size() + field];
    // Setting the value a field already holds must not destroy it. An unset slot needs no test, as
    // retire ignores null.
    if (slot != value) {
        detail::retire(slot);
    }
    slot = value;
    if (value != nullptr) {
        value->owner = ArrayOwner::Field;
        // No longer a temporary of the open call: it now lives as long as its struct. It stays
        // among the live arrays.
        detail::state().callTemps.erase(value);
    }
}

void destroyHostArray(HostArray* array) {
    if (array == nullptr) {
        return;
    }
    // Asked first, by address alone and without reading the array. retire would pass over a
    // destroyed array in silence, so the breach has to be recorded here.
    if (detail::isDestroyed(array)) {
        detail::violation("destroyHostArray",
                          "array " + pointerText(array) + " was already destroyed");
        return;
    }
    // Retiring it would leave the struct's slot pointing at a destroyed array.
    if (array->owner == ArrayOwner::Field) {
        detail::violation("destroyHostArray", "array " + pointerText(array) +
                                                  " is a struct field; it belongs to its struct");
        return;
    }
    detail::retire(array);
}

HostArray* copyArray(const HostArray* array) {
    if (array == nullptr) {
        return nullptr;
    }
    // This copies the field pointers only: until the loop below replaces them, they are the
    // original's fields.
    auto* copy = new HostArray(*array);
    copy->destroyed = false;
    std::size_t copied = 0;
    try {
        for (; copied < copy->values.size(); ++copied) {
            HostArray*& field = copy->values[copied];
            if (field != nullptr) {
                // Copies nested structs to their full depth. The inner call tracks its result as
                // an array of its own, so it is then handed to this struct as setField does. If
                // the inner call throws, the slot still holds the original's field, and `copied`
                // doesn't count it.
                field = copyArray(field);
                field->owner = ArrayOwner::Field;
                detail::state().callTemps.erase(field);
            }
        }
    } catch (...) {
        // Out of memory part way: the fields copied so far go, the rest are
        // still the original's.
        for (std::size_t i = 0; i < copied; ++i) {
            detail::retire(copy->values[i]);
        }
        // Deleted rather than retired: it isn't in the books yet, and retire would go on into the
        // fields that are still the original's.
        delete copy;
        throw;
    }
    // Also settles the owner, which was copied along: the copy of a struct field is an array in
    // its own right, the call's or the host's.
    return track(copy);
}

// Text in the interpreter's own notation where there is one. Struct fields come back through here,
// so nested values are written out in full.
std::string describe(const HostArray* array) {
    if (array == nullptr) {
        return "<null>";
    }
    switch (array->arrayClass) {
    case ArrayClass::Double:
        return describeDouble(*array);
    case ArrayClass::Char:
        return describeText(*array);
    case ArrayClass::Struct:
        return describeStruct(*array);
    default:
        // As typed: int32([1 2]), whose values are kept beside the stored bytes.
        return std::string(className(array->arrayClass)) + "(" + describeDouble(*array) + ")";
    }
}

} // namespace vh
