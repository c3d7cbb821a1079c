// A SAX handler that builds the value itself, so that it can refuse depth and
// repeated keys as they come, before anything recursive touches the value.
#include "platform/io/json_reader.h"

#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vh {

namespace {

// Reads the text for the parser and leaves where it is in `cursor`: the SAX
// events carry no position, and a repeated key must name its line.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char** cursor = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        *cursor = ++at;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

std::string keyText(const std::string& key) {
    return Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
}

class Builder {
  public:
    Builder(const std::string& text, const char** cursor, int maxDepth, std::vector<int>* lines,
            std::vector<std::size_t>* starts)
        : text_(text), cursor_(cursor), maxDepth_(maxDepth), lines_(lines), starts_(starts) {}

    Json root;
    std::optional<JsonError> error;

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(Json::number_integer_t v) { return value(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
    bool string(Json::string_t& v) { return value(std::move(v)); }
    bool binary(Json::binary_t& v) { return value(std::move(v)); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& k) {
        // The cursor is just past the key's closing quote; a key has no line break.
        const std::size_t offset = offset_();
        Level& level = stack_.back();
        auto [first, fresh] = level.keys.try_emplace(k, offset);
        if (!fresh) {
            fail(lineColumn(text_, offset) + ": key " + keyText(k) +
                     " given twice in one object (first on line " + line(first->second) + ")",
                 offset);
            return false;
        }
        auto& members = level.value->get_ref<Json::object_t&>();
        members.emplace_back(std::move(k), nullptr);
        member_ = &members.back().second;
        keyOffset_ = offset;
        consumed_ = consumed();
        return true;
    }

    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& e) {
        std::string detail = e.what();
        // Drop the library's "[json.exception.kind.N] " and its own "parse error at
        // line L, column C: ": the place is given from the offset.
        std::size_t cut = detail.find("] ");
        detail = cut == std::string::npos ? detail : detail.substr(cut + 2);
        std::size_t offset = position > 0 ? position - 1 : 0;
        if (dynamic_cast<const Json::parse_error*>(&e) != nullptr) {
            cut = detail.find(": ");
            detail = cut == std::string::npos ? detail : detail.substr(cut + 2);
        } else if (position >= token.size()) {
            offset = position - token.size(); // a number too large: where it starts
        }
        fail(lineColumn(text_, offset) + ": malformed JSON: " + detail, offset);
        return false;
    }

  private:
    struct Level {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys; // of an object: where each is
    };

    std::size_t offset_() const {
        std::size_t at = consumed();
        return at > 0 ? at - 1 : 0;
    }

    std::size_t consumed() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

    // Where the value of this event starts: after what the last event
    // consumed, past blanks and the one ',' or ':' between. A number's event
    // comes with the character after it read (the library looks one ahead),
    // which is at most that separator.
    std::size_t valueStart() const {
        std::size_t at = consumed_;
        bool separated = false;
        while (at < text_.size()) {
            const char c = text_[at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++at;
            } else if ((c == ',' || c == ':') && !separated) {
                separated = true;
                ++at;
            } else {
                break;
            }
        }
        return at;
    }

    std::string line(std::size_t offset) const {
        std::string where = lineColumn(text_, offset);
        return where.substr(5, where.find(',') - 5);
    }

    void fail(std::string message, std::size_t offset) {
        if (!error) {
            error.emplace(message, offset);
        }
    }

    // Where a new value goes: the root, the end of the open list, or the
    // member of the open object whose key came last.
    Json* place(Json&& v) {
        if (lines_ != nullptr) {
            const bool member = !stack_.empty() && stack_.back().value->is_object();
            lines_->push_back(lineOf(member ? keyOffset_ : offset_()));
        }
        if (starts_ != nullptr) {
            starts_->push_back(valueStart());
        }
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* container = stack_.back().value;
        if (container->is_array()) {
            auto& items = container->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    // The offsets asked for only grow, so the lines are counted in one pass.
    int lineOf(std::size_t offset) {
        for (; counted_ < offset && counted_ < text_.size(); ++counted_) {
            countedLine_ += text_[counted_] == '\n' ? 1 : 0;
        }
        return countedLine_;
    }

    bool value(Json&& v) {
        place(std::move(v));
        consumed_ = consumed();
        return true;
    }

    bool open(Json&& v) {
        if (static_cast<int>(stack_.size()) >= maxDepth_) {
            const std::size_t offset = offset_();
            fail(lineColumn(text_, offset) + ": malformed JSON: nested deeper than " +
                     std::to_string(maxDepth_) + " levels",
                 offset);
            return false;
        }
        stack_.push_back(Level{place(std::move(v)), {}});
        consumed_ = consumed();
        return true;
    }

    bool close() {
        stack_.pop_back();
        consumed_ = consumed();
        return true;
    }

    const std::string& text_;
    const char** cursor_;
    int maxDepth_;
    std::vector<int>* lines_;
    std::vector<std::size_t>* starts_;
    std::size_t consumed_ = 0; // the text read up to the last event
    std::vector<Level> stack_;
    Json* member_ = nullptr;
    std::size_t keyOffset_ = 0;
    std::size_t counted_ = 0; // text before this offset is counted into countedLine_
    int countedLine_ = 1;
};

} // namespace

std::string lineColumn(const std::string& text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Json readJson(const std::string& text, int maxDepth, std::vector<int>* lines,
              std::vector<std::size_t>* starts) {
    // The parser would take a NUL for the end of the text and ignore the rest.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        throw JsonError(lineColumn(text, nul) + ": a NUL byte: JSON text holds none", nul);
    }
    const char* cursor = text.data();
    if (lines != nullptr) {
        lines->clear();
    }
    if (starts != nullptr) {
        starts->clear();
    }
    Builder builder(text, &cursor, maxDepth, lines, starts);
    CountingIterator first{text.data(), &cursor};
    CountingIterator last{text.data() + text.size(), &cursor};
    const bool parsed = Json::sax_parse(first, last, &builder);
    if (builder.error) {
        throw *builder.error;
    }
    if (!parsed) {
        throw JsonError(lineColumn(text, 0) + ": malformed JSON", 0);
    }
    return std::move(builder.root);
}

namespace {

// The values in `value` and below it.
std::size_t walkSize(const Json& value) {
    std::size_t size = 1;
    if (value.is_structured()) {
        for (const Json& inner : value) {
            size += walkSize(inner);
        }
    }
    return size;
}

} // namespace

std::size_t walkIndex(const Json& root, const std::vector<JsonPathStep>& path) {
    std::size_t index = 0;
    const Json* at = &root;
    for (const JsonPathStep& step : path) {
        const Json* next = nullptr;
        std::size_t before = 0; // values of the members or items before `next`
        if (at->is_object() && std::holds_alternative<std::string>(step)) {
            for (const auto& [key, member] : at->items()) {
                if (key == std::get<std::string>(step)) {
                    next = &member;
                    break;
                }
                before += walkSize(member);
            }
        } else if (at->is_array() && std::holds_alternative<std::size_t>(step) &&
                   std::get<std::size_t>(step) < at->size()) {
            const std::size_t wanted = std::get<std::size_t>(step);
            for (std::size_t k = 0; k < wanted; ++k) {
                before += walkSize((*at)[k]);
            }
            next = &(*at)[wanted];
        }
        if (next == nullptr) {
            break;
        }
        index += 1 + before;
        at = next;
    }
    return index;
}

} // namespace vh
