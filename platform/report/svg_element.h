// A small SVG writer: elements appended to a text one at a time, their
// attributes in the order given, coordinates to a tenth of a pixel, and text
// from the model made safe as character data.
#ifndef VELQO_PLATFORM_SVG_ELEMENT_H
#define VELQO_PLATFORM_SVG_ELEMENT_H

#include <string>
#include <string_view>

namespace vh {

// `text` safe as SVG character data or an attribute value: control bytes and
// bytes that are no UTF-8 shown as escapes (as on a terminal), and the XML
// specials as entities.
std::string svgText(std::string_view text);

// A coordinate to a tenth of a pixel.
void appendPixel(std::string& out, double value);

// One element, begun when made. Attribute values are the writer's own
// (numbers, colours, classes); what a model names goes in as content, through
// svgText.
class SvgElement {
  public:
    SvgElement(std::string& out, const char* name);

    SvgElement& set(const char* attribute, std::string_view value);
    SvgElement& set(const char* attribute, const char* value) {
        return set(attribute, std::string_view(value));
    }
    SvgElement& set(const char* attribute, const std::string& value) {
        return set(attribute, std::string_view(value));
    }
    SvgElement& set(const char* attribute, double pixels);
    // Attributes written out beforehand, a style shared by many elements.
    SvgElement& with(std::string_view attributes);

    void close();                        // an empty element
    void content(std::string_view text); // text content, then the end tag
    void open();                         // children follow, then closeGroup

  private:
    std::string& out_;
    const char* name_;
};

// The end of a <g> that SvgElement::open began.
void closeGroup(std::string& out);

} // namespace vh

#endif
