#include "parser/parser_dhcpv4.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace morwick {

namespace {
// Fixed header offsets from the first byte of the message.
constexpr int32_t kOpCodeAt = 0;
constexpr int32_t kHardwareTypeAt = 1;
constexpr int32_t kHardwareLengthAt = 2;
constexpr int32_t kHopsAt = 3;
constexpr int32_t kTransactionIDAt = 4;
constexpr int32_t kSecondsAt = 8;
constexpr int32_t kFlagsAt = 10;
constexpr int32_t kClientIPAt = 12;
constexpr int32_t kYourIPAt = 16;
constexpr int32_t kServerIPAt = 20;
constexpr int32_t kRelayIPAt = 24;
constexpr int32_t kClientHWAddressAt = 28;
constexpr int32_t kClientHWPaddingAt = 34;
constexpr int32_t kServerHostNameAt = 44;
constexpr int32_t kBootFileNameAt = 108;
constexpr int32_t kMagicCookieAt = 236;
// The text fields end with a zero byte at the latest in their last byte.
constexpr int32_t kServerHostNameChars = 63;
constexpr int32_t kBootFileNameChars = 127;

constexpr uint8_t kOpBootReply = 2;
constexpr uint16_t kBroadcastFlag = 0x8000;

// Option codes.
constexpr uint8_t kOptPad = 0;
constexpr uint8_t kOptSubnetMask = 1;
constexpr uint8_t kOptTimeOffset = 2;
constexpr uint8_t kOptRouter = 3;
constexpr uint8_t kOptTimeServer = 4;
constexpr uint8_t kOptNameServer = 5;
constexpr uint8_t kOptDomainNameServer = 6;
constexpr uint8_t kOptHostName = 12;
constexpr uint8_t kOptDomainName = 15;
constexpr uint8_t kOptBroadcastAddress = 28;
constexpr uint8_t kOptKeepaliveInterval = 38;
constexpr uint8_t kOptNTPServers = 42;
constexpr uint8_t kOptNetBIOSNameServer = 44;
constexpr uint8_t kOptNetBIOSNodeType = 46;
constexpr uint8_t kOptRequestedIPAddress = 50;
constexpr uint8_t kOptLeaseTime = 51;
constexpr uint8_t kOptOverload = 52;
constexpr uint8_t kOptMessageType = 53;
constexpr uint8_t kOptServerIdentifier = 54;
constexpr uint8_t kOptParameterRequestList = 55;
constexpr uint8_t kOptMessage = 56;
constexpr uint8_t kOptMaxMessageSize = 57;
constexpr uint8_t kOptRenewalTime = 58;
constexpr uint8_t kOptRebindingTime = 59;
constexpr uint8_t kOptVendorClass = 60;
constexpr uint8_t kOptClientIdentifier = 61;
constexpr uint8_t kOptClientFQDN = 81;
constexpr uint8_t kOptAutoConfigure = 116;
constexpr uint8_t kOptSIPServers = 120;
constexpr uint8_t kOptEnd = 255;

// Option 61: a type byte, then the hardware address. Option 81: flags and two result
// codes, then the name; the E flag announces the name in DNS wire encoding.
constexpr int32_t kClientIdentifierSize = 7;
constexpr int32_t kClientFQDNFixedSize = 3;
constexpr uint8_t kClientFQDNWireEncoding = 0x04;
// Option 120: the encoding byte that precedes the servers.
constexpr uint8_t kSIPEncodingNames = 0;
constexpr uint8_t kSIPEncodingAddresses = 1;
// A DNS label is at most 63 bytes; longer length bytes are pointers or invalid.
constexpr uint8_t kMaxLabelLength = 63;

constexpr int32_t kAddressSize = 4;
// Option entries reserved up front; a longer list grows as needed.
constexpr size_t kReserveOptions = 16;

// The OSI layer a DHCPv4 parser reports.
constexpr uint8_t kDHCPv4OSILayer = 5;

// Wire value of option 53; false for values without a message type of ours.
bool MessageTypeFromWire(uint8_t Value, tDHCPv4MessageType& Type) {
    switch (Value) {
        case 1: Type = dmtDiscover; return true;
        case 2: Type = dmtOffer; return true;
        case 3: Type = dmtRequest; return true;
        case 4: Type = dmtDecline; return true;
        case 5: Type = dmtAcknowledge; return true;
        case 6: Type = dmtNACK; return true;
        case 7: Type = dmtRelease; return true;
        case 8: Type = dmtInform; return true;
        default: return false;
    }
}

// Up to the first zero byte, at most Count bytes, each byte one character.
std::string_view TextAt(const uint8_t* Bytes, int32_t Count) {
    const auto* text = reinterpret_cast<const char*>(Bytes);
    const auto* stop = std::find(text, text + std::max<int32_t>(Count, 0), '\0');
    return {text, static_cast<size_t>(stop - text)};
}

std::string Dec(int64_t Value) { return fmt::format("{}", Value); }

bool StringHoldsHeap(const std::string& Text) {
    return Text.capacity() > std::string().capacity();
}
bool FQDNHoldsHeap(const tFQDN& Name) {
    return StringHoldsHeap(Name.FullFQDN) || StringHoldsHeap(Name.FullFQDNBackwards) ||
           Name.Elements.capacity() != 0;
}
}  // namespace

bool tDHCPv4Parser::HoldsHeapMemory() const {
    return HoldsMessageMemory() || priv_dhcpoptions.capacity() != 0 ||
           StringHoldsHeap(priv_ServerHostName) || StringHoldsHeap(priv_BootFileName) ||
           StringHoldsHeap(priv_OptionalMessage) || FQDNHoldsHeap(priv_Hostname) ||
           FQDNHoldsHeap(priv_Domainname);
}

void tDHCPv4Parser::resetOptionFields() {
    priv_DHCPMessageType = dmtNone;
    priv_ClientIdentifier.initialize();
    priv_ServerIdentifier.initialize();
    priv_SubnetMask.initialize();
    priv_Hostname.initialize();
    priv_Domainname.initialize();
    priv_RequestedIPAddress.initialize();
    priv_LeaseTime = 0;
    priv_Router.initialize();
    priv_DNSServers = {};
    priv_NTPServers = {};
    priv_OptionOverload = dooNone;
    priv_OptionalMessage.clear();
    priv_MaxMessageSize = 0;
    priv_dhcpoptions.clear();
    priv_padsize = 0;
}

void tDHCPv4Parser::decodeFixedHeader(const uint8_t* Header) {
    const uint8_t op = Header[kOpCodeAt];
    // Any op code other than a reply is taken as a request.
    priv_Messagetype = op == kOpBootReply ? docBootReply : docBootRequest;
    priv_HardwareAddrType = Header[kHardwareTypeAt];
    priv_HardwareAddrLength = Header[kHardwareLengthAt];
    priv_Hops = Header[kHopsAt];
    priv_TransactionID = rawBE32(Header + kTransactionIDAt);
    // Some clients write the seconds in little-endian order: a value whose second byte is
    // zero is taken as its first byte alone, so 05 00 and 00 05 both are 5 seconds.
    priv_Seconds = Header[kSecondsAt + 1] == 0 ? Header[kSecondsAt] : rawBE16(Header + kSecondsAt);
    priv_Flags = (rawBE16(Header + kFlagsAt) & kBroadcastFlag) != 0 ? dfBroadcast : dfUnicast;
    priv_ClientIPAddress.initialize(rawBE32(Header + kClientIPAt));
    priv_YourClientIPAddress.initialize(rawBE32(Header + kYourIPAt));
    priv_ServerIPAddress.initialize(rawBE32(Header + kServerIPAt));
    priv_RelayIPAddress.initialize(rawBE32(Header + kRelayIPAt));
    priv_ClientHWAddress.SetFromBytes(std::span<const uint8_t, 6>(Header + kClientHWAddressAt, 6));
    std::copy_n(Header + kClientHWPaddingAt, priv_ClientHWPadding.size(), priv_ClientHWPadding.begin());
    priv_ServerHostName.assign(TextAt(Header + kServerHostNameAt, kServerHostNameChars));
    priv_BootFileName.assign(TextAt(Header + kBootFileNameAt, kBootFileNameChars));
    priv_MagicCookie = rawBE32(Header + kMagicCookieAt);
}

tParseResult tDHCPv4Parser::parse() {
    priv_osilayer = kDHCPv4OSILayer;
    resetOptionFields();
    const int32_t at = priv_frameoffset;
    // The fixed header is read from the captured bytes, whatever the section says.
    if (!isAvailable(at, kHeaderSize)) return prFailUndersize;

    int32_t consumed = 0;
    try {
        decodeFixedHeader(priv_framedata + at);
        const int64_t options = int64_t{at} + kHeaderSize;
        if (options <= priv_lastoffset) consumed = walkOptions(options);
    } catch (const std::exception&) {
        return prFailInvalidValues;
    }

    // Whatever follows the options up to the end of the captured frame is padding, except
    // four trailing bytes that are not all zero: those are taken as the frame check sequence.
    const int32_t optionsEnd = kHeaderSize + consumed;
    int32_t padding = priv_framelength - at - optionsEnd;
    if (padding >= kFCSSize) {
        const uint8_t* fcs = priv_framedata + priv_framelength - kFCSSize;
        if (std::any_of(fcs, fcs + kFCSSize, [](uint8_t b) { return b != 0; })) padding -= kFCSSize;
    }
    priv_padsize = padding;
    prot_layersize = optionsEnd + padding;
    priv_nextAnchor = {hdrNoNextHeader, at + prot_layersize};
    return prSuccess;
}

int32_t tDHCPv4Parser::walkOptions(int64_t Pos) {
    const int64_t last = priv_lastoffset;
    int32_t consumed = 0;
    priv_dhcpoptions.reserve(kReserveOptions);
    for (;;) {
        if (Pos > last) {
            addDiagnosticMsg(msWarning, MSG_PARSER_OUT_OF_DATA, kMsgSubject, Dec(Pos), Dec(last));
            break;
        }
        const uint8_t code = u8(static_cast<int32_t>(Pos));
        if (code == kOptPad || code == kOptEnd) {
            priv_dhcpoptions.emplace_back().Code = code;
            Pos += 1;
            consumed += 1;
            if (code == kOptEnd) break;
            continue;
        }
        if (Pos + 1 > last) {
            addDiagnosticMsg(msWarning, MSG_PARSER_OUT_OF_DATA, kMsgSubject, Dec(Pos + 1), Dec(last));
            break;
        }
        const uint8_t len = u8(static_cast<int32_t>(Pos + 1));
        // The last value byte may be the last byte of the message.
        if (Pos + 1 + len > last) {
            addDiagnosticMsg(msWarning, MSG_PARSER_OUT_OF_DATA_FOR_LENGTH, kMsgSubject, Dec(Pos + 1),
                             Dec(len), Dec(last));
            break;
        }
        Pos += 2;
        consumed += 2;
        // Codes the table does not name are passed over without an entry.
        tDHCPv4OptionHdr& option = priv_dhcpoptions.emplace_back();
        option.Code = code;
        option.Length = len;
        if (!decodeOption(option, Pos)) priv_dhcpoptions.pop_back();
        Pos += len;
        consumed += len;
    }
    return consumed;
}

void tDHCPv4Parser::readAddressList(tDHCPv4OptionHdr& Option, int64_t Pos, int32_t Count) const {
    // The list has ten places; further addresses of a longer option are not kept.
    const int32_t n = std::clamp(Count, 0, kDHCPv4ListPlaces);
    for (int32_t i = 0; i < n; ++i)
        Option.addresslist[static_cast<size_t>(i)].initialize(
            rawBE32(priv_framedata + Pos + int64_t{i} * kAddressSize));
    Option.addresscount = static_cast<uint8_t>(n);
}

std::string tDHCPv4Parser::readText(int64_t Pos, int32_t Count) const {
    return std::string(TextAt(priv_framedata + Pos, Count));
}

tFQDN tDHCPv4Parser::readClientFQDN(uint8_t Flags, int64_t Pos, int32_t Count) const {
    tFQDN name;
    if (Count <= 0) return name;
    if ((Flags & kClientFQDNWireEncoding) == 0) {
        name.setFQDN(TextAt(priv_framedata + Pos, Count));
        return name;
    }
    // Wire encoding: length-prefixed labels, without compression. A partial name may
    // lack the closing zero length; a label that runs past the option ends the name.
    const uint8_t* p = priv_framedata + Pos;
    std::string text;
    int32_t i = 0;
    while (i < Count) {
        const uint8_t n = p[i];
        if (n == 0 || n > kMaxLabelLength || i + 1 + n > Count) break;
        if (!text.empty()) text += '.';
        text += TextAt(p + i + 1, n);
        i += 1 + n;
    }
    name.setFQDN(text);
    return name;
}

void tDHCPv4Parser::readSIPServerNames(tDHCPv4OptionHdr& Option, int64_t Pos) const {
    // The names are read within the message: a name that runs past the option may run on
    // up to the message's last byte, not into what follows it in the frame.
    const std::span<const uint8_t> message(priv_framedata, static_cast<size_t>(priv_lastoffset) + 1);
    const int32_t nameBytes = Option.Length - 1;
    int32_t used = 0;
    int32_t place = 0;
    while (used < nameBytes && place < kDHCPv4ListPlaces) {
        const auto at = static_cast<int32_t>(Pos + used);
        tFQDNResult name = readFQDN(message, priv_sectionlen, at, at, 0);
        Option.FQDNList[static_cast<size_t>(place)] = std::move(name.Name);
        ++place;
        // A broken name, or one that takes no bytes, leaves nothing to read after it.
        if (name.ParseResult != prSuccess || name.OffsetIncrement <= 0) break;
        used += name.OffsetIncrement;
    }
    Option.FQDNCount = 0;
    for (int32_t i = 0; i < place; ++i)
        if (!Option.FQDNList[static_cast<size_t>(i)].FullFQDN.empty())
            Option.FQDNCount = static_cast<uint8_t>(i + 1);
}

bool tDHCPv4Parser::decodeOption(tDHCPv4OptionHdr& Option, int64_t Pos) {
    const int32_t len = Option.Length;
    const auto at = static_cast<int32_t>(Pos);
    // Options with a fixed-size value read that many bytes whatever their length says,
    // but never past the message; a value that does not fit is left initial.
    auto fits = [&](int32_t Size) { return isInSection(Pos, Size); };
    auto setName = [&](tFQDN& Field) {
        Option.FQDNList[0].setFQDN(TextAt(priv_framedata + Pos, len));
        Option.FQDNCount = 1;
        Field = Option.FQDNList[0];
    };

    switch (Option.Code) {
        case kOptSubnetMask:
            readAddressList(Option, Pos, len / kAddressSize);
            priv_SubnetMask = Option.addresslist[0];
            break;
        case kOptRouter:
            readAddressList(Option, Pos, len / kAddressSize);
            priv_Router = Option.addresslist[0];
            break;
        case kOptTimeServer:
        case kOptBroadcastAddress:
        case kOptNetBIOSNameServer:
            readAddressList(Option, Pos, len / kAddressSize);
            break;
        case kOptNameServer:
        case kOptDomainNameServer:
            readAddressList(Option, Pos, len / kAddressSize);
            priv_DNSServers = Option.addresslist;
            break;
        case kOptNTPServers:
            readAddressList(Option, Pos, len / kAddressSize);
            priv_NTPServers = Option.addresslist;
            break;
        case kOptRequestedIPAddress:
            readAddressList(Option, Pos, len / kAddressSize);
            priv_RequestedIPAddress = Option.addresslist[0];
            break;
        case kOptServerIdentifier:
            readAddressList(Option, Pos, len / kAddressSize);
            priv_ServerIdentifier = Option.addresslist[0];
            break;
        case kOptHostName:
            setName(priv_Hostname);
            break;
        case kOptDomainName:
            setName(priv_Domainname);
            break;
        case kOptTimeOffset:
        case kOptKeepaliveInterval:
            if (fits(4)) Option.numberlongword = be32(at);
            break;
        case kOptLeaseTime:
        case kOptRenewalTime:
        case kOptRebindingTime:
            if (fits(4)) {
                Option.numberlongword = be32(at);
                priv_LeaseTime = Option.numberlongword;
            }
            break;
        case kOptNetBIOSNodeType:
        case kOptAutoConfigure:
            if (fits(1)) Option.numberbyte = u8(at);
            break;
        case kOptOverload:
            if (!fits(1)) break;
            Option.numberbyte = u8(at);
            switch (Option.numberbyte) {
                case 1:
                    priv_OptionOverload = dooBootFile;
                    priv_BootFileName.clear();
                    break;
                case 2:
                    priv_OptionOverload = dooServername;
                    priv_ServerHostName.clear();
                    break;
                case 3:
                    priv_OptionOverload = dooBoth;
                    priv_BootFileName.clear();
                    priv_ServerHostName.clear();
                    break;
                default:
                    break;
            }
            break;
        case kOptMessageType:
            if (!fits(1)) break;
            Option.numberbyte = u8(at);
            MessageTypeFromWire(Option.numberbyte, priv_DHCPMessageType);
            break;
        case kOptParameterRequestList:
            Option.ParamReqList.assign(priv_framedata + Pos, priv_framedata + Pos + len);
            break;
        case kOptMessage:
            Option.text = readText(Pos, len);
            priv_OptionalMessage = Option.text;
            break;
        case kOptMaxMessageSize:
            if (fits(2)) {
                Option.numberword = be16(at);
                priv_MaxMessageSize = Option.numberword;
            }
            break;
        case kOptVendorClass:
            Option.text = readText(Pos, len);
            break;
        case kOptClientIdentifier:
            if (fits(kClientIdentifierSize)) {
                Option.numberbyte = u8(at);
                Option.MACAddress.SetFromBytes(std::span<const uint8_t, 6>(priv_framedata + Pos + 1, 6));
                priv_ClientIdentifier = Option.MACAddress;
            }
            break;
        case kOptClientFQDN:
            if (fits(kClientFQDNFixedSize))
                Option.Value.assign(priv_framedata + Pos, priv_framedata + Pos + kClientFQDNFixedSize);
            Option.FQDNCount = 1;
            // A name follows only in an option longer than the fixed part, which lies
            // within the message then.
            if (len > kClientFQDNFixedSize)
                Option.FQDNList[0] = readClientFQDN(u8(at), Pos + kClientFQDNFixedSize,
                                                    len - kClientFQDNFixedSize);
            break;
        case kOptSIPServers: {
            if (!fits(1)) break;
            const uint8_t encoding = u8(at);
            if (encoding == kSIPEncodingNames) {
                Option.SIPSrvEncoding = dssFQDNList;
                readSIPServerNames(Option, Pos + 1);
            } else if (encoding == kSIPEncodingAddresses) {
                Option.SIPSrvEncoding = dssIPList;
                readAddressList(Option, Pos + 1, std::max(len - 1, 0) / kAddressSize);
            }
            break;
        }
        default:
            return false;
    }
    return true;
}

}  // namespace morwick
