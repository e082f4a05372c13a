/*
 * Decodes an IPv4 header. parse reads the fixed fields, handles a zero total length, measures the
 * bytes beyond the datagram, marks fragments and anchors the next layer after the header. It then
 * passes any option bytes to parseOptions. tIPv4Option splits an option's type byte into copy
 * flag, class and number, and a source-route option replaces the header's destination with the
 * route's final address. checkIsPlausible tests the version, header-length and total-length
 * fields. HeaderAsWordBuffer builds the header as 16-bit words on its first call after each parse.
 */
#include "parser/parser_ipv4.h"

#include <algorithm>

namespace morwick {

namespace {

// Option types and numbers.
constexpr uint8_t kOptTypeEndOfList = 0;
constexpr uint8_t kOptTypeNoOperation = 1;
constexpr uint8_t kOptNumEndOfList = 0;
constexpr uint8_t kOptNumLooseRoute = 3;
constexpr uint8_t kOptNumTimestamp = 4;
constexpr uint8_t kOptNumRecordRoute = 7;
constexpr uint8_t kOptNumStrictRoute = 9;
constexpr uint8_t kOptNumRouterAlert = 20;
// Offsets inside an option.
constexpr int32_t kOptPointerAt = 2;
constexpr int32_t kOptRoutesAt = 3;
constexpr int32_t kOptOverflowFlagAt = 3;
constexpr int32_t kOptTimestampsAt = 4;
}  // namespace

// Splits the type byte into bit 7 (copy-on-fragment), bits 6 and 5 (class) and bits 4 to 0
// (number). For example, 0x83 gives copy set, class 0 and number 3, and 0x44 gives copy clear,
// class 2 and number 4. The record lists are cleared so the option starts empty for its new type.
void tIPv4Option::setOptionType(uint8_t Value) {
    CopyOnFragment = (Value & 0x80) != 0;
    OptionClass = static_cast<tIPv4OptionClass>((Value >> 5) & 0x03);
    OptionNumber = Value & 0x1F;
    RouteRecords.clear();
    TimestampRecords.clear();
}

// Reassembles the byte from its three parts, so after setOptionType(0x94) this returns 0x94.
uint8_t tIPv4Option::getOptionType() const {
    return static_cast<uint8_t>((CopyOnFragment ? 0x80 : 0) | ((OptionClass & 0x03) << 5) |
                                (OptionNumber & 0x1F));
}

// Reads the header as big-endian 16-bit words, IHL / 2 of them. It reads fewer when LastOffset
// falls short of Offset + IHL, and never more than the array holds; the remaining words stay zero.
// For example, IHL 20 at offset 14 with LastOffset 30 yields (30 - 14) / 2 = 8 words. A null
// buffer or a negative offset gives all zeros.
tIPv4HeaderWords tIPv4Parser::getHeaderWordsFromOffset(const uint8_t* Buffer, int32_t Offset,
                                                       int32_t IHL, int32_t LastOffset) {
    tIPv4HeaderWords words{};
    if (Buffer == nullptr || Offset < 0) return words;
    int64_t count = IHL / 2;
    if (LastOffset < int64_t{Offset} + IHL) count = (int64_t{LastOffset} - Offset) / 2;
    count = std::clamp<int64_t>(count, 0, static_cast<int64_t>(words.size()));
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = Buffer + Offset + 2 * i;
        words[static_cast<size_t>(i)] = static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    return words;
}

// parse clears priv_wordsbuilt, so the words are built once per parsed header and then reused.
const tIPv4HeaderWords& tIPv4Parser::HeaderAsWordBuffer() const {
    if (!priv_wordsbuilt) {
        priv_headerwords = getHeaderWordsFromOffset(priv_framedata, priv_frameoffset, priv_ihl, priv_framelength);
        priv_wordsbuilt = true;
    }
    return priv_headerwords;
}

// Accepts version 4 with more than 4 header words, and a total length that is zero or at least the
// fixed header. For example, a first byte of 0x45 passes, while 0x44 and 0x65 fail.
bool tIPv4Parser::checkIsPlausible() {
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return false;
    const uint8_t* h = priv_framedata + priv_frameoffset;
    const uint8_t versionIHL = h[kVersionIHLAt];
    const uint16_t totalLength = rawBE16(h + kTotalLengthAt);
    return (versionIHL >> 4) == 4 && (versionIHL & 0x0F) > 4 &&
           (totalLength == 0 || totalLength >= kHeaderSize);
}

tParseResult tIPv4Parser::parse() {
    priv_osilayer = 3;
    prot_layersize = priv_ihl;
    if (!isAvailable(priv_frameoffset, kHeaderSize)) return prFailUndersize;
    const int32_t at = priv_frameoffset;
    const uint8_t* h = priv_framedata + at;

    const uint8_t versionIHL = h[kVersionIHLAt];
    priv_version = versionIHL >> 4;
    priv_ihl = static_cast<uint8_t>((versionIHL & 0x0F) * 4);
    // IHL counts 32-bit words, so a first byte of 0x46 gives 24 bytes, and option bytes follow the
    // fixed header.
    priv_hasOptions = priv_ihl > kHeaderSize;
    priv_tos = h[kTOSAt];
    priv_totallength = rawBE16(h + kTotalLengthAt);

    if (priv_totallength == 0) {
        // Segment offloading leaves the field empty: the captured rest stands in for it.
        priv_totallength = static_cast<uint16_t>(priv_framelength - at);
        // The length now matches the capture by construction, so both deltas are zero. The warning
        // records that the length was taken from the capture.
        priv_payloaddeltalen = 0;
        priv_totaldeltalen = 0;
        priv_segmentlenzero = true;
        addDiagnosticMsg(msWarning, MSG_IP_TOTAL_LENGTH_ZERO);
    } else {
        priv_segmentlenzero = false;
        if (priv_isICMPQuote) {
            priv_payloaddeltalen = 0;
            priv_totaldeltalen = 0;
        } else {
            // Counts the bytes beyond the datagram, on the wire and as captured. For example, a
            // 60-byte frame with a 40-byte datagram at offset 14 leaves 6 trailing bytes. A
            // negative value means the datagram claims more bytes than are there.
            priv_totaldeltalen = priv_wirelength - at - priv_totallength;
            priv_payloaddeltalen = priv_framelength - at - priv_totallength;
        }
    }

    priv_identification = rawBE16(h + kIdentificationAt);
    const uint16_t w = rawBE16(h + kFlagsOffsetAt);
    // The low 13 bits count 8-byte units. For example, w = 0x20B9 sets more-fragments and gives an
    // offset of 185 * 8 = 1480.
    priv_offset = static_cast<uint16_t>((w & 0x1FFF) * 8);
    priv_flags.clear();
    if (w & 0x8000) priv_flags.add(ipfReserved);
    if (w & 0x4000) priv_flags.add(ipfDontFragment);
    if (w & 0x2000) priv_flags.add(ipfMoreFragments);
    // A first fragment has more-fragments set and offset 0, so it counts as a fragment but is
    // still decoded by protocol below.
    priv_isFragment = !priv_isICMPQuote && (priv_flags.has(ipfMoreFragments) || priv_offset != 0);

    priv_ttl = h[kTTLAt];
    priv_protocol = h[kProtocolAt];
    priv_checksum = rawBE16(h + kChecksumAt);
    priv_source.initialize(rawBE32(h + kSourceAt), 32);
    priv_destination.initialize(rawBE32(h + kDestinationAt), 32);
    priv_currentroute.initialize();

    // Only first fragments are decoded further.
    const int32_t nextType = (priv_isFragment && priv_offset != 0) ? hdrPayload : priv_protocol;
    priv_nextAnchor = {nextType, at + priv_ihl};

    priv_wordsbuilt = false;

    // Cleared before options are read, so a header without options lists none.
    priv_optionlist.clear();
    if (priv_hasOptions) {
        const tParseResult options = parseOptions(at + kHeaderSize, priv_ihl - kHeaderSize);
        if (options != prSuccess) return options;
    }
    prot_layersize = priv_ihl;
    return prSuccess;
}

// Walks the option bytes from Start to Start + Length, never past the captured frame. A
// no-operation option takes one byte. Every other option needs a length byte of at least 2, and
// its bytes must be captured, or the parse fails with prFailInvalidValues. Only end-of-list,
// route, timestamp and router-alert numbers are listed; other numbers are skipped by their length.
tParseResult tIPv4Parser::parseOptions(int32_t Start, int32_t Length) {
    const int64_t end = int64_t{Start} + Length;
    int64_t pos = Start;
    while (pos < end && pos < priv_framelength) {
        const uint8_t type = priv_framedata[pos];
        // The list ends at an end-of-list option: the header's bytes after it are padding,
        // whatever they hold.
        if (type == kOptTypeEndOfList) break;
        if (type == kOptTypeNoOperation) {
            pos += 1;
            continue;
        }
        if (!isAvailable(pos, 2)) return prFailInvalidValues;
        const uint8_t length = priv_framedata[pos + 1];
        // A length under 2 would not move pos past the type and length bytes, so the walk ends
        // here.
        if (length < 2) break;

        tIPv4Option option;
        option.setOptionType(type);
        option.OptionLength = length;
        // Bytes the option's fixed fields need, whatever its length says.
        int32_t needed = length;
        switch (option.OptionNumber) {
            case kOptNumLooseRoute:
            case kOptNumStrictRoute:
            case kOptNumRecordRoute: needed = std::max(needed, kOptRoutesAt); break;
            case kOptNumTimestamp:
            case kOptNumRouterAlert: needed = std::max(needed, kOptTimestampsAt); break;
            default: break;
        }
        if (!isAvailable(pos, needed)) return prFailInvalidValues;
        const int32_t at = static_cast<int32_t>(pos);

        bool stop = false;
        switch (option.OptionNumber) {
            // This case is reached by a type byte whose number bits are zero but whose copy or
            // class bits are set, since a plain zero byte already ended the loop. It is listed and
            // ends the walk.
            case kOptNumEndOfList:
                priv_optionlist.push_back(std::move(option));
                stop = true;
                break;
            case kOptNumLooseRoute:
            case kOptNumStrictRoute:
            case kOptNumRecordRoute: {
                option.OptionPointer = u8(at + kOptPointerAt);
                // Addresses follow the 3-byte head. For example, length 11 gives (11 - 3) / 4 = 2
                // addresses.
                const int count = length >= kOptRoutesAt ? (length - kOptRoutesAt) / 4 : 0;
                option.RouteRecords.reserve(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) {
                    tIPv4Address route;
                    route.initialize(be32(at + kOptRoutesAt + 4 * i), 32);
                    option.RouteRecords.push_back(route);
                }
                if (option.OptionNumber != kOptNumRecordRoute && count > 0) {
                    // The packet is bound for the end of the route; the header field only
                    // names the next hop.
                    priv_currentroute = priv_destination;
                    // For example, a loose route listing A then B makes B the destination and
                    // keeps the header's address as the current route.
                    priv_destination = option.RouteRecords.back();
                }
                priv_optionlist.push_back(std::move(option));
                break;
            }
            case kOptNumTimestamp: {
                option.OptionPointer = u8(at + kOptPointerAt);
                const uint8_t overflowFlag = u8(at + kOptOverflowFlagAt);
                // The high nibble of byte 3 is the overflow count and the low nibble is the flag.
                option.OptionOverflow = overflowFlag >> 4;
                option.OptionFlag = overflowFlag & 0x0F;
                // Reads 8-byte address and timestamp pairs after the 4-byte head. For example,
                // length 36 gives (36 - 4) / 8 = 4 records.
                const int count = length >= kOptTimestampsAt ? (length - kOptTimestampsAt) / 8 : 0;
                option.TimestampRecords.reserve(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) {
                    tIPv4Timestamp record;
                    record.address.initialize(be32(at + kOptTimestampsAt + 8 * i), 32);
                    record.timestamp = be32(at + kOptTimestampsAt + 8 * i + 4);
                    option.TimestampRecords.push_back(record);
                }
                priv_optionlist.push_back(std::move(option));
                break;
            }
            case kOptNumRouterAlert:
                option.OptionPointer = u8(at + kOptPointerAt);
                option.OptionWord = le16(at + kOptPointerAt);
                priv_optionlist.push_back(std::move(option));
                break;
            default:
                break;
        }
        if (stop) break;
        // Advances by the declared length, even for options that were not listed.
        pos += length;
    }
    return prSuccess;
}

}  // namespace morwick
