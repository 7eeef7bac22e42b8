// The part of simdjson's DOM interface that the recording loader uses, implemented over
// nlohmann-json's SAX parser, compiled with the caller's flags: the fuzz target that checks the
// loader under sanitizers builds it this way, since a prebuilt simdjson is not instrumented.
// The loader's code, and so every error line it writes, is the same on both. Like simdjson: object
// members keep their order and duplicates, integers are 64-bit signed or unsigned, a number beyond
// those ranges or beyond double is an error, and the whole text must be valid UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace simdjson {

// Parses one JSON text into a flat vector of nodes and hands out light views into it.
// parser::parse checks the encoding, then lets nlohmann-json's SAX parser drive a tree_builder,
// which appends one node per value and links containers to their children by index. The caller
// gets an element for the root and walks down through array and object, whose iterators make
// further elements on the fly. All of these views point into the parser's own vector, so they are
// good only while the parser lives and has not parsed again. Failures travel as an error_code
// inside simdjson_result, not as exceptions.
enum error_code {
    SUCCESS = 0,
    TAPE_ERROR,
    DEPTH_ERROR,
    NUMBER_ERROR,
    UTF8_ERROR,
    EMPTY,
};

inline const char* error_message(error_code code) {
    switch (code) {
        case SUCCESS:
            return "No error";
        case TAPE_ERROR:
            return "The JSON document has an improper structure: missing or superfluous commas, "
                   "braces, missing keys, etc.";
        case DEPTH_ERROR:
            return "The JSON document was too deep (too many nested objects and arrays)";
        case NUMBER_ERROR:
            return "Problem while parsing a number";
        case UTF8_ERROR:
            return "The input is not valid UTF-8";
        case EMPTY:
            return "Empty: no JSON found";
    }
    return "Unknown error";
}

inline constexpr std::size_t SIMDJSON_PADDING = 64;

// Both constructors are implicit on purpose: a function can return either a value or an error code
// directly. After an error the value is merely a default-constructed T, which is why T needs a
// default constructor and why error() is to be asked before value_unsafe().
template <typename T>
class simdjson_result {
public:
    simdjson_result(T value) : value_(value) {}
    simdjson_result(error_code code) : code_(code) {}
    error_code error() const { return code_; }
    T value_unsafe() const { return value_; }

private:
    T value_{};
    error_code code_ = SUCCESS;
};

// Owns a copy of the text followed by 64 zero bytes. size() leaves the padding out, so a parser
// given data() and size() sees the original text alone.
class padded_string {
public:
    explicit padded_string(std::string_view text) : text_(text), size_(text.size()) {
        text_.append(SIMDJSON_PADDING, '\0');
    }
    const char* data() const { return text_.data(); }
    std::size_t size() const { return size_; }

private:
    std::string text_;
    std::size_t size_;
};

namespace dom {

enum class element_type { ARRAY, OBJECT, INT64, UINT64, DOUBLE, STRING, BOOL, NULL_VALUE };

// Which value field counts depends on `type`; the others keep their defaults. Children are held as
// indices into the vector of nodes, not as pointers, because that vector moves its contents as it
// grows.
struct node {
    element_type type = element_type::NULL_VALUE;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0.0;
    bool b = false;
    std::string text;                   // a string's value
    std::string key;                    // the member name, inside an object
    std::vector<std::size_t> children;  // of an array or object, in order
};

class array;
class object;

// A pointer to the node vector and an index, cheap to copy. The getters do not check the type:
// get_double on an INT64 node reports success and yields 0.0, so look at type() first. A
// default-constructed element has no nodes behind it and must not be asked anything.
class element {
public:
    element() = default;
    element(const std::vector<node>* nodes, std::size_t index) : nodes_(nodes), index_(index) {}
    element_type type() const { return self().type; }
    // The view refers to the string inside the node, so it lasts as long as the node does.
    simdjson_result<std::string_view> get_string() const { return std::string_view(self().text); }
    simdjson_result<bool> get_bool() const { return self().b; }
    simdjson_result<std::int64_t> get_int64() const { return self().i; }
    simdjson_result<std::uint64_t> get_uint64() const { return self().u; }
    simdjson_result<double> get_double() const { return self().d; }
    inline simdjson_result<array> get_array() const;
    inline simdjson_result<object> get_object() const;

    const node& self() const { return (*nodes_)[index_]; }
    const std::vector<node>* nodes() const { return nodes_; }

private:
    const std::vector<node>* nodes_ = nullptr;
    std::size_t index_ = 0;
};

struct key_value_pair {
    std::string_view key;
    element value;
};

// Iterates the children of an array or object node.
template <typename Item>
class children {
public:
    // Steps through the parent's list of child indices. Only the dereference depends on Item, and
    // it is specialised below: a plain element for arrays, a name with its element for objects.
    class iterator {
    public:
        iterator(const std::vector<node>* nodes, const std::size_t* at) : nodes_(nodes), at_(at) {}
        Item operator*() const;
        iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const std::vector<node>* nodes_;
        const std::size_t* at_;
    };

    children() = default;
    explicit children(element of) : of_(of) {}
    std::size_t size() const { return of_.self().children.size(); }
    iterator begin() const { return iterator(of_.nodes(), of_.self().children.data()); }
    iterator end() const { return iterator(of_.nodes(), of_.self().children.data() + size()); }

private:
    element of_;
};

template <>
inline element children<element>::iterator::operator*() const {
    return element(nodes_, *at_);
}

// The member name is stored in the child node itself, so a name that occurs twice gives two
// separate pairs, in text order.
template <>
inline key_value_pair children<key_value_pair>::iterator::operator*() const {
    return key_value_pair{std::string_view((*nodes_)[*at_].key), element(nodes_, *at_)};
}

class array : public children<element> {
public:
    using children<element>::children;
};

class object : public children<key_value_pair> {
public:
    using children<key_value_pair>::children;
};

inline simdjson_result<array> element::get_array() const { return array(*this); }
inline simdjson_result<object> element::get_object() const { return object(*this); }

// Builds the node tree from the SAX events of one document.
class tree_builder : public nlohmann::json_sax<nlohmann::json> {
public:
    // The number of containers that may be open at once: the 1024th nested array or object is
    // still accepted, the 1025th ends the parse with DEPTH_ERROR.
    static constexpr std::size_t max_depth = 1024;

    explicit tree_builder(std::vector<node>& nodes) : nodes_(nodes) {}

    // Why the parse stopped. A handler that returns false stops the parser, so it sets this first.
    error_code problem = SUCCESS;

    bool null() override { return add(element_type::NULL_VALUE); }
    // The value handlers share one pattern: add() appends a node, which makes nodes_.back() the
    // new one, and then the value is filled in.
    bool boolean(bool value) override {
        if (!add(element_type::BOOL)) return false;
        nodes_.back().b = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        if (!add(element_type::INT64)) return false;
        nodes_.back().i = value;
        return true;
    }
    // The SAX parser reports integers without a minus sign here. Those that fit are stored as
    // INT64, so that 5 and -5 have the same type; 9223372036854775808, one past the signed
    // maximum, is the first to become UINT64.
    bool number_unsigned(number_unsigned_t value) override {
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            if (!add(element_type::INT64)) return false;
            nodes_.back().i = static_cast<std::int64_t>(value);
        } else {
            if (!add(element_type::UINT64)) return false;
            nodes_.back().u = value;
        }
        return true;
    }
    // nlohmann-json falls back to a double when an integer is too large, so 18446744073709551616
    // arrives here. Its source text, having no point or exponent, gives it away.
    bool number_float(number_float_t value, const string_t& text) override {
        // An integer that fits no 64-bit type, or a number beyond double.
        if (text.find_first_of(".eE") == string_t::npos || !std::isfinite(value)) {
            problem = NUMBER_ERROR;
            return false;
        }
        if (!add(element_type::DOUBLE)) return false;
        nodes_.back().d = value;
        return true;
    }
    bool string(string_t& value) override {
        if (!add(element_type::STRING)) return false;
        nodes_.back().text = std::move(value);
        return true;
    }
    // Comes from binary formats such as CBOR, not from JSON text; it is here because the base
    // class demands it.
    bool binary(binary_t&) override {
        problem = TAPE_ERROR;
        return false;
    }
    bool start_object(std::size_t) override { return open(element_type::OBJECT); }
    // The name comes before its value, so it waits in key_ until add() makes the node it belongs
    // to.
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(element_type::ARRAY); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string& token,
                     const nlohmann::detail::exception&) override {
        // A token that starts like a number is a malformed one, or one beyond double.
        const bool number =
            !token.empty() && (token[0] == '-' || (token[0] >= '0' && token[0] <= '9'));
        if (problem == SUCCESS) problem = number ? NUMBER_ERROR : TAPE_ERROR;
        return false;
    }

private:
    // The new node is appended before the parent is looked up, since growing the vector would
    // leave an earlier reference to the parent dangling. Only a child of an object takes the
    // waiting name.
    bool add(element_type type) {
        const std::size_t index = nodes_.size();
        nodes_.emplace_back();
        nodes_.back().type = type;
        if (!open_.empty()) {
            node& parent = nodes_[open_.back()];
            if (parent.type == element_type::OBJECT) nodes_.back().key = std::move(key_);
            parent.children.push_back(index);
        }
        return true;
    }
    bool open(element_type type) {
        if (open_.size() >= max_depth) {
            problem = DEPTH_ERROR;
            return false;
        }
        // Added before it is pushed as open, so that the container is linked to its parent and not
        // to itself.
        add(type);
        open_.push_back(nodes_.size() - 1);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<node>& nodes_;
    // Indices of the containers not yet closed, outermost first; the last one is the parent of the
    // next value.
    std::vector<std::size_t> open_;
    std::string key_;
};

// Whether text is well-formed UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
inline bool valid_utf8(const std::uint8_t* text, std::size_t length) {
    std::size_t k = 0;
    while (k < length) {
        const std::uint8_t c = text[k];
        if (c < 0x80) {
            ++k;
            continue;
        }
        // Number of continuation bytes, the code point gathered so far, and the smallest code
        // point that needs this length. The bytes E2 82 AC start with 2 and become 0x20AC, which
        // is at least 0x800 and passes; C0 80 gives 0, below 0x80, and is refused as overlong.
        std::size_t extra;
        std::uint32_t code;
        std::uint32_t least;
        if ((c & 0xE0) == 0xC0)
            extra = 1, code = c & 0x1F, least = 0x80;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, code = c & 0x0F, least = 0x800;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, code = c & 0x07, least = 0x10000;
        else
            return false;
        // The sequence needs extra + 1 bytes. As k < length the subtraction cannot wrap, and a
        // sequence cut off at the end is refused before anything past it is read.
        if (length - k <= extra) return false;
        for (std::size_t n = 1; n <= extra; ++n) {
            if ((text[k + n] & 0xC0) != 0x80) return false;
            code = (code << 6) | (text[k + n] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        k += extra + 1;
    }
    return true;
}

// Owns the nodes. Elements keep the address of nodes_, so the parser must not be moved or
// destroyed while they are in use.
class parser {
public:
    // One document; the element stays valid until the next parse.
    simdjson_result<element> parse(const std::uint8_t* text, std::size_t length, bool = true) {
        nodes_.clear();
        // Checked before parsing, so text that has both a bad byte and bad structure reports
        // UTF8_ERROR.
        if (!valid_utf8(text, length)) return UTF8_ERROR;
        tree_builder builder(nodes_);
        // sax_parse is strict by default: anything but whitespace after the document makes it
        // fail.
        const bool parsed = nlohmann::json::sax_parse(text, text + length, &builder);
        if (!parsed) return builder.problem != SUCCESS ? builder.problem : TAPE_ERROR;
        if (nodes_.empty()) return EMPTY;
        // The outermost value is the first one added, so the root is node 0.
        return element(&nodes_, 0);
    }

private:
    std::vector<node> nodes_;
};

}  // namespace dom
}  // namespace simdjson
