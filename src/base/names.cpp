/*
 * Splits domain names into labels and builds the keys by which names and resolution answers are
 * compared and stored. setFQDN keeps the text, the labels cut to 63 characters, and the labels
 * joined in reverse order, which the comparison operators use. An answer's dictionary key joins
 * its type's ordinal and its text, so equal texts of different types stay apart.
 */
#include "base/names.h"

#include <algorithm>
#include <cstring>

#include "base/addresstext.h"
#include "base/errors.h"

namespace morwick {

using namespace addresstext;

// ---------------------------------------------------------------------------------------
// tFQDN, tNameResolutionAnswer

void tFQDN::setFQDN(std::string_view NewValue) {
    FullFQDN = std::string(NewValue);
    FullFQDNBackwards.clear();
    Elements.clear();
    ElementCount = 0;
    // Blank text still sets FullFQDN but leaves no labels, count 0 and an empty reversed name.
    if (NewValue.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    std::vector<std::string_view> labels;
    size_t pos = 0;
    // Empty labels are kept: "a..b" gives "a", "", "b", and a trailing dot gives a final empty
    // label.
    while (true) {
        const size_t dot = NewValue.find('.', pos);
        if (dot == std::string_view::npos) {
            labels.push_back(NewValue.substr(pos));
            break;
        }
        labels.push_back(NewValue.substr(pos, dot - pos));
        pos = dot + 1;
    }
    ElementCount = static_cast<uint16_t>(std::min<size_t>(labels.size(), 0xFFFF));
    Elements.reserve(labels.size());
    for (std::string_view label : labels) Elements.emplace_back(label.substr(0, 63));
    // The reversed name uses the labels in full, so distinct long names stay distinct.
    FullFQDNBackwards.reserve(NewValue.size());
    for (size_t i = labels.size(); i-- > 0;) {
        FullFQDNBackwards += labels[i];
        if (i > 0) FullFQDNBackwards.push_back('.');
    }
}

std::string tNameResolutionAnswer::asString() const {
    switch (AnswerType) {
        case nraIPAddress: return IPAddress.ValueAsString();
        case nraFQDN: return FQDN.FullFQDN;
        case nraText: return TextValue;
        // nraUnknown and any other type give "", so their key is just the ordinal and ":".
        default: return std::string();
    }
}

std::string tNameResolutionAnswer::DictionaryKey() const {
    std::string key;
    AppendDictionaryKey(key);
    return key;
}

void tNameResolutionAnswer::AppendDictionaryKey(std::string& Key) const {
    AppendDecimal(Key, static_cast<uint32_t>(AnswerType));
    Key.push_back(':');
    Key += asString();
}


}  // namespace morwick
