#pragma once
// Domain names, the answers of name resolutions, and simple address lists.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipaddresses.h"

namespace morwick {

// ---------------------------------------------------------------------------------------
// Names, answers and address lists (these own texts and arrays)
// ---------------------------------------------------------------------------------------

struct tFQDN {
    std::string FullFQDN;
    std::string FullFQDNBackwards;  // labels in reverse order joined by "."
    uint16_t ElementCount = 0;
    std::vector<std::string> Elements;  // labels in order, each at most 63 characters

    void initialize() { *this = tFQDN{}; }
    // Splits at "." (empty or blank text: no labels).
    void setFQDN(std::string_view NewValue);

    // Compared by FullFQDNBackwards.
    bool operator==(const tFQDN& o) const { return FullFQDNBackwards == o.FullFQDNBackwards; }
    bool operator<(const tFQDN& o) const { return FullFQDNBackwards < o.FullFQDNBackwards; }
    bool operator>(const tFQDN& o) const { return FullFQDNBackwards > o.FullFQDNBackwards; }
    bool operator<=(const tFQDN& o) const { return FullFQDNBackwards <= o.FullFQDNBackwards; }
    bool operator>=(const tFQDN& o) const { return FullFQDNBackwards >= o.FullFQDNBackwards; }
};

struct tNameResolutionAnswer {
    tNRAnswerType AnswerType = nraUnknown;
    tIPAddress IPAddress;
    tFQDN FQDN;
    std::string TextValue;

    void initialize() { *this = tNameResolutionAnswer{}; }
    void initialize(const tIPv4Address& address) {
        *this = tNameResolutionAnswer{};
        AnswerType = nraIPAddress;
        IPAddress.initialize(address);
    }
    void initialize(const tIPv6Address& address) {
        *this = tNameResolutionAnswer{};
        AnswerType = nraIPAddress;
        IPAddress.initialize(address);
    }
    void initialize(const tIPAddress& address) {
        *this = tNameResolutionAnswer{};
        AnswerType = nraIPAddress;
        IPAddress = address;
    }
    void initialize(const tFQDN& fqdn) {
        *this = tNameResolutionAnswer{};
        AnswerType = nraFQDN;
        FQDN = fqdn;
    }
    void initialize(std::string_view text) {
        *this = tNameResolutionAnswer{};
        AnswerType = nraText;
        TextValue = std::string(text);
    }

    // The address text, the FullFQDN, the text, or "" for nraUnknown.
    std::string asString() const;
    // The type's ordinal, ":", asString: 1:192.168.1.1
    std::string DictionaryKey() const;
    // The same appended to Key.
    void AppendDictionaryKey(std::string& Key) const;
};

template <typename T>
struct tSimpleAddressList {
    std::vector<T> list;

    void Add(const T& entry) { list.push_back(entry); }
    int count() const { return static_cast<int>(list.size()); }
    // Index from 1; outside 1..count the initial address.
    T GetEntry(int index) const {
        if (index < 1 || index > count()) return T{};
        return list[static_cast<size_t>(index - 1)];
    }
    void copyFrom(const tSimpleAddressList& other) { list = other.list; }
};
using tIPv4SimpleAddressList = tSimpleAddressList<tIPv4Address>;
using tIPv6SimpleAddressList = tSimpleAddressList<tIPv6Address>;


}  // namespace morwick
