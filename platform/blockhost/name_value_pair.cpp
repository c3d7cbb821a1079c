// A code-generation name-value pair as a host's writer receives it, decoded.
#include "platform/blockhost/name_value_pair.h"

#include "host/block_record.h"

#include <cstring>

namespace vh {

namespace {

// Turns the raw arguments of one writer call into a NameValuePair that owns its texts and numbers.
// decodePair first refuses a bad code or shape, then reads the value by its code: one text, a list
// of texts, plain numbers, or two pointers to real and imaginary parts. Numbers go through
// numbersOfType, which picks one readAs by data type.
constexpr std::int64_t kMaxPairElements = std::int64_t{1} << 24;

template <typename T> double readAs(const unsigned char* bytes, std::size_t index) {
    T value;
    // Copied byte by byte, so the data need not be aligned for T.
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return static_cast<double>(value);
}

} // namespace

std::vector<double> numbersOfType(const void* data, std::int32_t type, std::int64_t count) {
    std::vector<double> out;
    if (data == nullptr || count <= 0) {
        return out;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    double (*read)(const unsigned char*, std::size_t) = nullptr;
    switch (type) {
    case 0:
        read = readAs<double>;
        break;
    case 1:
        read = readAs<float>;
        break;
    case 2:
        read = readAs<std::int8_t>;
        break;
    case 3:
    case 8:
        read = readAs<std::uint8_t>;
        break;
    case 4:
        read = readAs<std::int16_t>;
        break;
    case 5:
        read = readAs<std::uint16_t>;
        break;
    case 6:
        read = readAs<std::int32_t>;
        break;
    case 7:
        read = readAs<std::uint32_t>;
        break;
    default:
        return out;
    }
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        out.push_back(read(bytes, static_cast<std::size_t>(i)));
    }
    return out;
}

std::optional<NameValuePair> decodePair(std::int32_t code, const char* name, const void* value,
                                        std::int32_t dataType, std::int32_t rows,
                                        std::int32_t columns) {
    // The product is taken in 64 bits: 65536 by 65536 would overflow 32.
    if (code < 0 || code > kLastNameValueCode || rows < 0 || columns < 0 ||
        std::int64_t{rows} * columns > kMaxPairElements) {
        return std::nullopt;
    }
    NameValuePair pair;
    pair.name = name ? name : "";
    pair.code = code;
    pair.dataType = dataType;
    pair.rows = rows;
    pair.columns = columns;
    const std::int32_t type = dataType & kNameValueTypeMask;
    const std::int64_t count = std::int64_t{rows} * columns;
    if (code == kWriteText || code == kWriteString) {
        if (value != nullptr) {
            pair.texts.emplace_back(static_cast<const char*>(value));
        }
    } else if (code == kWriteStrings) {
        const auto* texts = static_cast<const char* const*>(value);
        for (std::int32_t i = 0; texts != nullptr && i < rows; ++i) {
            // A null entry becomes an empty text, so that texts keeps one entry per row and the
            // later ones keep their index.
            pair.texts.emplace_back(texts[i] ? texts[i] : "");
        }
    } else if (code <= kWriteMatrix) {
        pair.real = numbersOfType(value, type, count);
    } else if (value != nullptr) {
        // The value points at two pointers, the real part's and then the imaginary part's. Both
        // are copied even for real data, so both must be there; the second is followed only with
        // the complex bit set.
        const void* parts[2];
        std::memcpy(parts, value, sizeof parts);
        pair.real = numbersOfType(parts[0], type, count);
        if ((dataType & kNameValueComplexBit) != 0) {
            pair.imag = numbersOfType(parts[1], type, count);
        }
    }
    return pair;
}

} // namespace vh
