// A parsed XML text read with XPath: pugixml where Debian builds it, MSXML
// (which Windows and Wine ship) for Windows, where Debian has no pugixml.
// Paths name elements by their names in the text, as pugixml does.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <msxml2.h>

#include <utility>
#else
#include <pugixml.hpp>
#endif

namespace xml {

// The path with the prefix put to each of its name tests: not to an attribute's,
// a function's, an axis' or an operator's name. XPath has no default namespace,
// so that is how a path names the elements of one.
inline std::string qualified(const std::string& path, const std::string& prefix) {
    const auto nameStart = [](char c) { return std::isalpha((unsigned char)c) || c == '_'; };
    const auto nameChar = [&](char c) {
        return nameStart(c) || std::isdigit((unsigned char)c) || c == '-' || c == '.';
    };
    const std::size_t size = path.size();
    std::string out;
    bool operand = false;   // the last token ends an operand: a name next is an operator
    bool attribute = false; // after '@' or "attribute::"
    for (std::size_t k = 0; k < size;) {
        const char c = path[k];
        if (c == '\'' || c == '"') {
            const std::size_t end = std::min(path.find(c, k + 1), size - 1) + 1;
            out.append(path, k, end - k);
            k = end;
            operand = true;
        } else if (nameStart(c)) {
            std::size_t end = k;
            while (end < size && nameChar(path[end])) {
                ++end;
            }
            const bool prefixed = end + 1 < size && path[end] == ':' && path[end + 1] != ':';
            if (prefixed) {
                for (++end; end < size && nameChar(path[end]); ++end) {
                }
            }
            std::size_t next = end;
            while (next < size && path[next] == ' ') {
                ++next;
            }
            const bool axis = path.compare(next, 2, "::") == 0;
            const bool call = next < size && path[next] == '(';
            const std::string name = path.substr(k, end - k);
            if (!operand && !attribute && !prefixed && !axis && !call) {
                out += prefix;
            }
            out += name;
            k = end;
            attribute = axis && name == "attribute";
            operand = !operand && !axis && !call;
        } else {
            out += c;
            ++k;
            if (c != ' ') {
                operand =
                    c == ']' || c == ')' || c == '.' || c == '*' || std::isdigit((unsigned char)c);
                attribute = c == '@' || (attribute && c == ':');
            }
        }
    }
    return out;
}

#ifdef _WIN32

// An owned reference to a COM object.
template <class T> class Com {
  public:
    Com() = default;
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    Com& operator=(Com other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() {
        *this = Com();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

// Empty for a path that found nothing; read as having no attributes or text.
struct Node {
    Com<IXMLDOMNode> dom;
    std::string elements; // the prefix bound to the root's namespace, with ':'
    explicit operator bool() const { return dom.get() != nullptr; } // found, as pugi's
};

inline std::wstring wide(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(),
                                   int(out.size())));
    return out;
}

inline std::string utf8(const wchar_t* text, std::size_t size) {
    std::string out(3 * size, '\0');
    out.resize(WideCharToMultiByte(CP_UTF8, 0, text, int(size), out.data(), int(out.size()),
                                   nullptr, nullptr));
    return out;
}

struct Bstr {
    explicit Bstr(const std::wstring& text)
        : b(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b); }
    std::string str() const { return utf8(b, SysStringLen(b)); }
    BSTR b = nullptr;
};

struct Variant {
    Variant() { VariantInit(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
    std::string str() const {
        return V_VT(&v) == VT_BSTR ? utf8(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : std::string();
    }
    VARIANT v;
};

class Document {
  public:
    // Empty when the text is well-formed XML, else why not and where.
    std::string load(const std::string& text) {
        // Not a single-threaded apartment: that wants a window, and the desktop
        // process Wine starts for it would hold the test's output open.
        static const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(com)) {
            return "no COM";
        }
        CLSID domDocument6;
        // IXMLDOMDocument2, which mingw-w64 declares but does not define.
        const IID document2 = {
            0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
        if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &domDocument6)) ||
            FAILED(CoCreateInstance(domDocument6, nullptr, CLSCTX_INPROC_SERVER, document2,
                                    reinterpret_cast<void**>(doc_.out())))) {
            return "no MSXML 6";
        }
        doc_->put_async(VARIANT_FALSE);
        doc_->put_preserveWhiteSpace(VARIANT_TRUE);
        // The bytes themselves, for the parser to decode as their declaration says.
        SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, ULONG(text.size()));
        void* data = nullptr;
        if (bytes == nullptr || FAILED(SafeArrayAccessData(bytes, &data))) {
            SafeArrayDestroy(bytes);
            return "no memory for the text";
        }
        std::copy(text.begin(), text.end(), static_cast<char*>(data));
        SafeArrayUnaccessData(bytes);
        Variant source;
        V_VT(&source.v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&source.v) = bytes;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (doc_->load(source.v, &loaded) != S_OK || loaded != VARIANT_TRUE) {
            Com<IXMLDOMParseError> error;
            Bstr reason;
            long line = 0, column = 0;
            if (doc_->get_parseError(error.out()) == S_OK) {
                error->get_reason(&reason.b);
                error->get_line(&line);
                error->get_linepos(&column);
            }
            return reason.str() + " at " + std::to_string(line) + ":" + std::to_string(column);
        }
        Com<IXMLDOMElement> root;
        Bstr space;
        if (doc_->get_documentElement(root.out()) == S_OK) {
            root->get_namespaceURI(&space.b);
        }
        if (SysStringLen(space.b) > 0) {
            prefix_ = "d:";
            const std::wstring declared = L"xmlns:d='" + std::wstring(space.b) + L"'";
            Variant value;
            V_VT(&value.v) = VT_BSTR;
            V_BSTR(&value.v) = SysAllocString(declared.c_str());
            if (FAILED(doc_->setProperty(Bstr(L"SelectionNamespaces").b, value.v))) {
                return "namespace " + space.str() + " not usable in paths";
            }
        }
        return "";
    }

    Node node() const {
        Node node;
        node.elements = prefix_;
        if (doc_.get() != nullptr) {
            doc_->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(node.dom.out()));
        }
        return node;
    }

  private:
    Com<IXMLDOMDocument2> doc_;
    std::string prefix_;
};

inline std::vector<Node> all(const Node& node, const std::string& path) {
    std::vector<Node> found;
    Com<IXMLDOMNodeList> list;
    long size = 0;
    if (node.dom.get() == nullptr ||
        node.dom->selectNodes(Bstr(wide(qualified(path, node.elements))).b, list.out()) != S_OK ||
        list->get_length(&size) != S_OK) {
        return found;
    }
    for (long k = 0; k < size; ++k) {
        found.push_back(Node{{}, node.elements});
        list->get_item(k, found.back().dom.out());
    }
    return found;
}

inline Node select(const Node& node, const std::string& path) {
    Node found{{}, node.elements};
    if (node.dom.get() != nullptr) {
        node.dom->selectSingleNode(Bstr(wide(qualified(path, node.elements))).b, found.dom.out());
    }
    return found;
}

inline std::string name(const Node& node) {
    Bstr name;
    if (node.dom.get() != nullptr) {
        node.dom->get_nodeName(&name.b);
    }
    return name.str();
}

// "" when it has none.
inline std::string attribute(const Node& node, const char* name) {
    Com<IXMLDOMNamedNodeMap> attributes;
    Com<IXMLDOMNode> attribute;
    Variant value;
    if (node.dom.get() != nullptr && node.dom->get_attributes(attributes.out()) == S_OK &&
        attributes->getNamedItem(Bstr(wide(name)).b, attribute.out()) == S_OK) {
        attribute->get_nodeValue(&value.v);
    }
    return value.str();
}

// Of its first text child, "" when it has none.
inline std::string text(const Node& node) {
    Com<IXMLDOMNode> child;
    if (node.dom.get() != nullptr) {
        node.dom->get_firstChild(child.out());
    }
    while (child.get() != nullptr) {
        DOMNodeType type = NODE_INVALID;
        child->get_nodeType(&type);
        if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
            Variant value;
            child->get_nodeValue(&value.v);
            return value.str();
        }
        Com<IXMLDOMNode> next;
        child->get_nextSibling(next.out());
        child = next;
    }
    return "";
}

#else

using Node = pugi::xml_node;

class Document {
  public:
    // Empty when the text is well-formed XML, else why not and where.
    std::string load(const std::string& text) {
        const pugi::xml_parse_result parsed = doc_.load_string(text.c_str());
        return parsed ? "" : parsed.description() + (" at " + std::to_string(parsed.offset));
    }
    Node node() const { return doc_; }

  private:
    pugi::xml_document doc_;
};

inline std::vector<Node> all(const Node& node, const std::string& path) {
    std::vector<Node> found;
    for (const pugi::xpath_node& n : node.select_nodes(path.c_str())) {
        found.push_back(n.node());
    }
    return found;
}

inline Node select(const Node& node, const std::string& path) {
    return node.select_node(path.c_str()).node();
}

inline std::string name(const Node& node) {
    return node.name();
}

// "" when it has none.
inline std::string attribute(const Node& node, const char* name) {
    return node.attribute(name).value();
}

// Of its first text child, "" when it has none.
inline std::string text(const Node& node) {
    return node.child_value();
}

#endif

} // namespace xml
