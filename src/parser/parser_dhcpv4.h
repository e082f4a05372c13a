#pragma once
// BOOTP/DHCPv4 message parser: the fixed 240-byte header (up to and including the magic
// cookie) and the option list after it. A section parser: the parse master passes the
// UDP or TCP payload length as section length. It is the last layer of the walk: the
// bytes after the options up to the end of the captured frame (padding) belong to it,
// except for four trailing bytes that look like a frame check sequence.
//
// The header is read from the captured bytes; the options only from within the message
// (the section, cut at the captured bytes). An option list that runs out of bytes ends
// the walk with a warning (201 or 202), the parse still succeeds.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/addresses.h"
#include "parser/frameparser.h"

namespace morwick {

enum tDHCPv4MessageOpCode : uint8_t { docBootRequest, docBootReply };

enum tDHCPv4Flag : uint8_t { dfUnicast, dfBroadcast };

// Option 53. The order is ours, not the wire's: wire value 4 is a decline, 5 an ACK.
enum tDHCPv4MessageType : uint8_t {
    dmtNone, dmtDiscover, dmtOffer, dmtRequest, dmtAcknowledge, dmtNACK, dmtDecline, dmtRelease,
    dmtInform
};

// Option 52: which of the header's text fields carry options instead of text.
enum tDHCPOptionOverload : uint8_t { dooNone, dooBootFile, dooServername, dooBoth };

// Option 120: the servers are given as domain names or as IPv4 addresses.
enum tDHCPOptionSIPServerEncoding : uint8_t { dssFQDNList, dssIPList };

// The ten bytes of the client hardware address field after the MAC address.
using tDHCPv4MACPAdding = std::array<uint8_t, 10>;

// Address and name options keep at most ten entries each.
inline constexpr int kDHCPv4ListPlaces = 10;
using tDHCPv4AddressList = std::array<tIPv4Address, kDHCPv4ListPlaces>;
using tDHCPv4FQDNList = std::array<tFQDN, kDHCPv4ListPlaces>;
using tDHCPParamReqList = std::vector<uint8_t>;

// One recognised option. Only the fields of its code are filled; pad (0) and end (255)
// entries hold just their Code.
struct tDHCPv4OptionHdr {
    uint8_t Code = 0;
    uint8_t Length = 0;        // the option's length byte
    uint8_t addresscount = 0;  // places of addresslist filled (at most ten)
    tDHCPv4AddressList addresslist{};
    tMACAddress MACAddress;
    uint64_t number64 = 0;     // filled by no option
    uint16_t numberword = 0;
    uint32_t numberlongword = 0;
    int32_t numberint = 0;     // filled by no option
    uint8_t numberbyte = 0;
    std::string text;
    uint8_t FQDNCount = 0;     // highest place of FQDNList holding a non-empty name
    tDHCPv4FQDNList FQDNList{};
    std::vector<uint8_t> Value;
    tDHCPParamReqList ParamReqList;
    tDHCPOptionSIPServerEncoding SIPSrvEncoding = dssFQDNList;

    void initialize() { *this = tDHCPv4OptionHdr{}; }
};
using tDHCPv4OptionList = std::vector<tDHCPv4OptionHdr>;

class tDHCPv4Parser : public tSectionParser {
public:
    // Fixed header from the op code to the magic cookie.
    static constexpr int32_t kHeaderSize = 240;
    // Trailing bytes taken as a frame check sequence when they are not all zero.
    static constexpr int32_t kFCSSize = 4;
    // First parameter of the warnings the option walk raises.
    static constexpr const char* kMsgSubject = "DHCPv4 Options";

    tDHCPv4Parser(const uint8_t* FrameData, int32_t FrameOffset, int32_t DataLength,
                  int32_t WireLength, int32_t DHCPSectionLength, int64_t FrameIndex)
        : tSectionParser(FrameData, FrameOffset, DataLength, WireLength, DHCPSectionLength,
                         FrameIndex) {}

    // The ports decided for DHCPv4; nothing in the bytes is checked.
    bool checkIsPlausible() override { return true; }
    // prFailUndersize when fewer than 240 bytes are captured from the header on. Otherwise
    // the header, the options and the padding form the layer, and the walk ends with
    // "no next header".
    tParseResult parse() override;

    tDHCPv4MessageOpCode MessageOpCode() const { return priv_Messagetype; }
    uint8_t HardwareAddressType() const { return priv_HardwareAddrType; }
    uint8_t HardwareAddressLength() const { return priv_HardwareAddrLength; }
    uint8_t Hops() const { return priv_Hops; }
    uint32_t TransactionID() const { return priv_TransactionID; }
    uint16_t Seconds() const { return priv_Seconds; }
    tDHCPv4Flag Flags() const { return priv_Flags; }
    const tIPv4Address& ClientIPAddress() const { return priv_ClientIPAddress; }
    const tIPv4Address& YourClientIPAddress() const { return priv_YourClientIPAddress; }
    const tIPv4Address& ServerIPAddress() const { return priv_ServerIPAddress; }
    const tIPv4Address& RelayIPAddress() const { return priv_RelayIPAddress; }
    const tMACAddress& ClientHWAddress() const { return priv_ClientHWAddress; }
    const tDHCPv4MACPAdding& ClientHWPadding() const { return priv_ClientHWPadding; }
    const std::string& ServerHostName() const { return priv_ServerHostName; }
    const std::string& BootFileName() const { return priv_BootFileName; }
    uint32_t MagicCookie() const { return priv_MagicCookie; }

    tDHCPv4MessageType DHCPMessageType() const { return priv_DHCPMessageType; }
    const tMACAddress& DHCPClientIdentifier() const { return priv_ClientIdentifier; }
    const tIPv4Address& DHCPServerIdentifier() const { return priv_ServerIdentifier; }
    const tIPv4Address& DHCPSubnetMask() const { return priv_SubnetMask; }
    const tFQDN& DHCPHostName() const { return priv_Hostname; }
    const tFQDN& DHCPDomainName() const { return priv_Domainname; }
    const tIPv4Address& DHCPRequestedIPAddress() const { return priv_RequestedIPAddress; }
    // Seconds; options 51, 58 and 59 all set it, the last of them in the message wins.
    uint32_t DHCPLeaseTime() const { return priv_LeaseTime; }
    const tIPv4Address& DHCPRouter() const { return priv_Router; }
    // Options 5 and 6; option 42.
    const tDHCPv4AddressList& DHCPNameServers() const { return priv_DNSServers; }
    const tDHCPv4AddressList& DHCPNTPServers() const { return priv_NTPServers; }
    tDHCPOptionOverload DHCPOptionOverload() const { return priv_OptionOverload; }
    const std::string& DHCPOptionalMessage() const { return priv_OptionalMessage; }
    uint16_t DHCPMaxMessageSize() const { return priv_MaxMessageSize; }
    // Every recognised option in message order, pad and end entries included.
    const tDHCPv4OptionList& OptionList() const { return priv_dhcpoptions; }
    // Bytes after the options that count into the layer.
    int32_t PaddingSize() const { return priv_padsize; }

    // Whether destroying this parser would release heap memory.
    bool HoldsHeapMemory() const;

private:
    void resetOptionFields();
    void decodeFixedHeader(const uint8_t* Header);
    // Walks the options from Pos; returns the number of option bytes accepted.
    int32_t walkOptions(int64_t Pos);
    // Fills Option (its Code and Length set) from the value at Pos, and the parser field
    // its code feeds; false for a code the option table does not name. The Length value
    // bytes lie within the message.
    bool decodeOption(tDHCPv4OptionHdr& Option, int64_t Pos);
    // Places 1..Count of the option's address list from the addresses at Pos (at most ten).
    void readAddressList(tDHCPv4OptionHdr& Option, int64_t Pos, int32_t Count) const;
    // Bytes at Pos up to the first zero byte, at most Count of them.
    std::string readText(int64_t Pos, int32_t Count) const;
    // Option 81's name: labels when its flags announce the wire encoding, text otherwise.
    tFQDN readClientFQDN(uint8_t Flags, int64_t Pos, int32_t Count) const;
    // Option 120 with domain names from Pos on.
    void readSIPServerNames(tDHCPv4OptionHdr& Option, int64_t Pos) const;

    tDHCPv4MessageOpCode priv_Messagetype = docBootRequest;
    uint8_t priv_HardwareAddrType = 0;
    uint8_t priv_HardwareAddrLength = 0;
    uint8_t priv_Hops = 0;
    uint32_t priv_TransactionID = 0;
    uint16_t priv_Seconds = 0;
    tDHCPv4Flag priv_Flags = dfUnicast;
    tIPv4Address priv_ClientIPAddress;
    tIPv4Address priv_YourClientIPAddress;
    tIPv4Address priv_ServerIPAddress;
    tIPv4Address priv_RelayIPAddress;
    tMACAddress priv_ClientHWAddress;
    tDHCPv4MACPAdding priv_ClientHWPadding{};
    std::string priv_ServerHostName;
    std::string priv_BootFileName;
    uint32_t priv_MagicCookie = 0;
    tDHCPv4MessageType priv_DHCPMessageType = dmtNone;
    tMACAddress priv_ClientIdentifier;
    tIPv4Address priv_ServerIdentifier;
    tIPv4Address priv_SubnetMask;
    tFQDN priv_Hostname;
    tFQDN priv_Domainname;
    tIPv4Address priv_RequestedIPAddress;
    uint32_t priv_LeaseTime = 0;
    tIPv4Address priv_Router;
    tDHCPv4AddressList priv_DNSServers{};
    tDHCPv4AddressList priv_NTPServers{};
    tDHCPOptionOverload priv_OptionOverload = dooNone;
    std::string priv_OptionalMessage;
    uint16_t priv_MaxMessageSize = 0;
    tDHCPv4OptionList priv_dhcpoptions;
    int32_t priv_padsize = 0;
};

}  // namespace morwick
