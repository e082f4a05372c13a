/*
 * Decodes a TCP segment from a captured frame section: first the fixed 20-byte header, then the
 * option area up to the data offset, and it records where the next parser should start. parse is
 * the entry point. When fewer than 20 bytes are captured it hands over to parseTruncatedHeader,
 * which fills only the fields those bytes cover. Otherwise it reads the fixed fields directly and
 * calls parseOptions, which walks the options by kind and length and passes MPTCP options to
 * parseMultiPathOption. Option fields are read through sectionU8 and sectionBE, which yield 0
 * outside the section. parse also fixes the checksum byte range, and TCPSectionAsWordBuffer turns
 * that range into words at most once after each parse.
 */
#include "parser/parser_tcp.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <span>

namespace morwick {

namespace {

// Option kinds.
constexpr uint8_t kOptEOL = 0;
constexpr uint8_t kOptNOP = 1;
constexpr uint8_t kOptMSS = 2;
constexpr uint8_t kOptWindowScale = 3;
constexpr uint8_t kOptSACKPermitted = 4;
constexpr uint8_t kOptSACK = 5;
constexpr uint8_t kOptTimestamp = 8;
constexpr uint8_t kOptCC = 11;
constexpr uint8_t kOptCCNew = 12;
constexpr uint8_t kOptCCEcho = 13;
constexpr uint8_t kOptMultipath = 30;
constexpr uint8_t kOptFastOpen = 34;
// Kinds below this are registered but not decoded here; from it on they are unknown.
constexpr uint8_t kFirstUnknownKind = 19;

// Formats a number as a decimal string, for use as a diagnostic message argument.
std::string Dec(int64_t v) { return fmt::format("{}", v); }

}  // namespace

// Accepts a SYN whose only other flags are in the allowed set; for example {SYN, ECN} passes,
// while {SYN, ACK} leaves ACK after the subtraction and fails.
bool isSYNPacket(tTCPFlagSet Flags) {
    const tTCPFlagSet allowed{tcpSYN, tcpECN, tcpCWR, tcpNON};
    return Flags.has(tcpSYN) && (Flags - allowed).empty();
}

// Works like isSYNPacket, but ACK must also be present, and PSH is tolerated as well.
bool isSYNACKPacket(tTCPFlagSet Flags) {
    const tTCPFlagSet allowed{tcpSYN, tcpACK, tcpPSH, tcpECN, tcpCWR, tcpNON};
    return Flags.has(tcpSYN) && Flags.has(tcpACK) && (Flags - allowed).empty();
}

uint8_t tTCPParser::sectionU8(int64_t Offset) const {
    // Out-of-section reads return 0 instead of touching the frame, so a short option yields zeros
    // rather than stray bytes.
    return isInSection(Offset, 1) ? priv_framedata[Offset] : 0;
}

// Big-endian read of Count bytes; for example the bytes 0x01 0xBB give 0x01BB = 443. The whole
// range must lie in the section, otherwise the result is 0 even if some of the bytes are in it.
uint64_t tTCPParser::sectionBE(int64_t Offset, int Count) const {
    if (!isInSection(Offset, Count)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < Count; ++i) v = (v << 8) | priv_framedata[Offset + i];
    return v;
}

// Keeps both views of the options: the ordered list, which drops entries past 40, and the set,
// which ignores repeats.
void tTCPParser::recordOption(tTCPOption Option) {
    priv_exactoptionlist.push_back(Option);
    priv_optionset.add(Option);
}

// Fills fields in header order only while the captured bytes reach each field's end. For example,
// Available = 10 yields both ports and the sequence number (ValuesAvailable 3), but no
// acknowledgement. Bytes up to 19 never satisfy covered(20), so the urgent pointer is not read
// here.
tParseResult tTCPParser::parseTruncatedHeader(int32_t Available) {
    priv_headertruncated = true;
    prot_layersize = Available;
    priv_valuesavailable = 0;
    const int32_t at = priv_frameoffset;
    // Each field is taken only when the captured bytes cover it.
    auto covered = [&](int32_t end) {
        if (Available < end) return false;
        ++priv_valuesavailable;
        return true;
    };
    // The argument to covered is the offset just past the field, counted from the header start.
    if (covered(2)) priv_sourceport = be16(at + kSourcePortAt);
    if (covered(4)) priv_destinationport = be16(at + kDestinationPortAt);
    if (covered(8)) priv_sequence.initialize(be32(at + kSequenceAt), 0);
    if (covered(12)) priv_acknowledgement.initialize(be32(at + kAcknowledgeAt), 0);
    if (covered(14)) {
        const uint16_t w = be16(at + kOffsetAndFlagsAt);
        priv_headerlength = static_cast<uint8_t>((w >> 12) * 4);
        priv_flags = WordToTCPFlags(w);
    }
    if (covered(16)) priv_windowsize = be16(at + kWindowAt);
    if (covered(18)) priv_checksum = be16(at + kChecksumAt);
    // Nothing is handed on; the anchor points just past the captured bytes.
    priv_nextAnchor = {hdrNoNextHeader, priv_frameoffset + prot_layersize};
    return prSuccess;
}

tParseResult tTCPParser::parse() {
    // The layer is set before any early return, so it is recorded even on failure.
    priv_osilayer = 4;
    if (priv_frameoffset < 0) return prFailOutOfBounds;
    // A section that ends before the header starts holds nothing of it.
    const int32_t available = std::max<int32_t>(priv_lastoffset - priv_frameoffset + 1, 0);
    if (available < kHeaderSize) return parseTruncatedHeader(available);

    // Any std::exception raised while decoding is reported as prFailInvalidValues.
    try {
        // The section holds the whole fixed header, and the section lies within the
        // captured bytes.
        const uint8_t* h = priv_framedata + priv_frameoffset;
        priv_sourceport = rawBE16(h + kSourcePortAt);
        priv_destinationport = rawBE16(h + kDestinationPortAt);
        priv_sequence.initialize(rawBE32(h + kSequenceAt), 0);
        priv_acknowledgement.initialize(rawBE32(h + kAcknowledgeAt), 0);
        const uint16_t w = rawBE16(h + kOffsetAndFlagsAt);
        // The top nibble is the data offset in 32-bit words; for example 0x8018 gives 8 * 4 = 32
        // bytes, and the flags come from the same word.
        priv_headerlength = static_cast<uint8_t>((w >> 12) * 4);
        priv_flags = WordToTCPFlags(w);
        priv_windowsize = rawBE16(h + kWindowAt);
        priv_checksum = rawBE16(h + kChecksumAt);
        priv_urgentpointer = rawBE16(h + kUrgentAt);

        // A data offset below five names a header shorter than its fixed part: there are
        // no options, and the header's length is taken as it stands (the segment keeps its
        // place in its conversation; what follows the stated length is payload).
        if (priv_headerlength > kHeaderSize) {
            const tParseResult options = parseOptions();
            // Truncated options are only flagged in the option set, and parsing goes on. A parse
            // loop (zero option length) or a hard truncation aborts with that result.
            if (options == prOptionsTruncated) {
                priv_optionset.add(tcpOptionsTruncated);
            } else if (options == prFailTruncated || options == prFailParsingLoop) {
                return options;
            }
        }

        // A header that claims more bytes than the section holds leaves no payload.
        priv_payloadlen = std::max<int32_t>(priv_sectionlen - priv_headerlength, 0);
        // SYN and FIN each use one sequence number. For example, sequence 1000, payload 20 and SYN
        // give 1021. A sum past 0xFFFFFFFF wraps and increments WrapCount.
        uint32_t advance = static_cast<uint32_t>(priv_payloadlen);
        if (priv_flags.has(tcpSYN) || priv_flags.has(tcpFIN)) ++advance;
        priv_nextexpectedsequence = priv_sequence + advance;
        prot_layersize = priv_headerlength;

        tParseResult result = prSuccess;
        // An oversized frame leaves TCPSectionBytes empty and reports prFailPayloadTruncated, but
        // the header fields already decoded stay valid.
        if (priv_framelength > kMaxWordFrameLength) {
            priv_checksumlen = 0;
            result = prFailPayloadTruncated;
        } else {
            // Only captured bytes of the section take part in the checksum.
            priv_checksumfrom = priv_frameoffset;
            // This covers the captured bytes from the header start to the section's last offset,
            // which may be fewer than the section length.
            priv_checksumlen = available;
        }
        // The word cache is cleared so that TCPSectionAsWordBuffer rebuilds it from this parse's
        // byte range.
        priv_tcpsectionwords.clear();
        priv_wordsbuilt = false;

        int32_t nextType = hdrDecideByPorts;
        // With no payload, nothing follows. A checksum-less oversized frame hands the rest on as
        // raw payload. Otherwise the port numbers decide the next protocol.
        if (priv_payloadlen <= 0) {
            nextType = hdrNoNextHeader;
        } else if (result == prFailPayloadTruncated) {
            nextType = hdrPayload;
        }
        priv_nextAnchor = {nextType, priv_frameoffset + priv_headerlength};
        return result;
    } catch (const std::exception&) {
        return prFailInvalidValues;
    }
}

// Builds the word buffer lazily from TCPSectionBytes on first use. The result stays cached until
// parse resets it.
const tBufferWords& tTCPParser::TCPSectionAsWordBuffer() const {
    if (!priv_wordsbuilt) {
        BytesToBufferWords(TCPSectionBytes(), priv_tcpsectionwords);
        priv_wordsbuilt = true;
    }
    return priv_tcpsectionwords;
}

tParseResult tTCPParser::parseOptions() {
    // The per-option results of any earlier parse are reset, so each call describes only this
    // header.
    priv_optionset.clear();
    priv_exactoptionlist.clear();
    priv_totaloptionlen = 0;
    priv_sackranges.clear();
    priv_scalefactor = tTCPScaleFactorOption{};
    priv_timestamp = tTCPTimeStampOption{};

    // end is the position just past the option area claimed by the data offset; last is the last
    // captured byte of the section.
    const int64_t end = int64_t{priv_frameoffset} + priv_headerlength;
    const int64_t last = priv_lastoffset;
    int64_t pos = int64_t{priv_frameoffset} + kHeaderSize;

    for (;;) {
        // Running out of captured bytes before an option starts drops the exact list and reports
        // truncation.
        if (pos > last) {
            priv_exactoptionlist.clear();
            return prOptionsTruncated;
        }
        const uint8_t kind = priv_framedata[pos];
        uint8_t length = 0;
        // EOL and NOP are single bytes. Every other kind carries a length byte, and the whole
        // option must be captured before it is decoded.
        if (kind > kOptNOP) {
            if (pos + 1 > last) return prOptionsTruncated;
            length = priv_framedata[pos + 1];
            if (pos + length - 1 > last) return prOptionsTruncated;
        }

        // By default the cursor advances by the option's stated length, even when that length is
        // wrong for its kind.
        int64_t used = length;
        bool endOfList = false;
        switch (kind) {
            case kOptEOL: {
                if (priv_optionset.has(tcpEOL))
                    addDiagnosticMsg(msWarning, MSG_TCP_MULTIPLE_EOL_OPTION_SPECIFIED);
                recordOption(tcpEOL);
                // The rest of the header area is padding; only captured bytes are taken.
                const int64_t padEnd = std::min(end, last + 1);
                priv_optionpad.clear();
                bool nonZero = false;
                for (int64_t p = pos + 1; p < padEnd; ++p) {
                    const uint8_t b = priv_framedata[p];
                    priv_optionpad.push_back(b);
                    if (b != 0 && !nonZero) {
                        nonZero = true;
                        addDiagnosticMsg(msWarning, MSG_TCP_OPTION_DATA_AFTER_EOL);
                    }
                }
                priv_paddinglen = static_cast<int32_t>(priv_optionpad.size());
                // For example, with EOL at header offset 37 and a header length of 40, the pad is
                // two bytes. With two zero bytes, used is 3 and pos reaches end. If a nonzero byte
                // is present, used is 2 instead.
                used = 1 + priv_paddinglen - (nonZero ? 1 : 0);
                endOfList = true;
                break;
            }
            case kOptNOP:
                used = 1;
                recordOption(tcpNOP);
                break;
            case kOptMSS:
                if (priv_optionset.has(tcpMSS))
                    addDiagnosticMsg(msWarning, MSG_TCP_MULTIPLE_MSS_OPTIONS_SPECIFIED);
                // The MSS value is stored only when the option length is exactly 4; any other
                // length produces just a warning.
                if (length == 4) {
                    recordOption(tcpMSS);
                    priv_mss = static_cast<uint16_t>(sectionBE(pos + 2, 2));
                } else {
                    addDiagnosticMsg(msWarning, MSG_TCP_BAD_MSS_OPTION_LEN);
                }
                break;
            case kOptWindowScale:
                if (priv_optionset.has(tcpScalefactor))
                    addDiagnosticMsg(msWarning, MSG_TCP_MULTIPLE_SCALE_OPTIONS_SPECIFIED);
                if (length == 3) {
                    recordOption(tcpScalefactor);
                    const uint8_t shift = sectionU8(pos + 2);
                    priv_scalefactor.ShiftCount = shift;
                    // Low 32 bits of 2^shift; the standard allows at most 14.
                    priv_scalefactor.Multiplier =
                        shift < 32 ? static_cast<int32_t>(uint32_t{1} << shift) : 0;
                } else {
                    addDiagnosticMsg(msWarning, MSG_TCP_BAD_MSS_OPTION_LEN, "3", Dec(length));
                }
                break;
            case kOptSACKPermitted:
                if (length == 2) {
                    if (priv_optionset.has(tcpSACKPermitted))
                        addDiagnosticMsg(msWarning, MSG_TCP_MULTIPLE_SACK_OPTIONS_SPECIFIED);
                    recordOption(tcpSACKPermitted);
                } else {
                    addDiagnosticMsg(msWarning, MSG_TCP_BAD_SACK_OPTION_LEN, "2", Dec(length));
                }
                break;
            case kOptSACK: {
                // Only the last SACK option in a header keeps its ranges.
                priv_sackranges.clear();
                // Each range takes 8 bytes after the kind and length bytes. Length 18 gives 2
                // ranges, length 10 gives 1, and leftover bytes are ignored.
                const int count = length >= 2 ? (length - 2) / 8 : 0;
                for (int i = 0; i < count; ++i) {
                    tTCPSequenceEdges edges;
                    const int64_t at = pos + 2 + int64_t{i} * 8;
                    edges.leftEdge.initialize(static_cast<uint32_t>(sectionBE(at, 4)), 0);
                    edges.rightEdge.initialize(static_cast<uint32_t>(sectionBE(at + 4, 4)), 0);
                    edges.Index = priv_frameindex;
                    priv_sackranges.push_back(edges);
                }
                recordOption(tcpSACK);
                break;
            }
            case kOptTimestamp:
                if (priv_optionset.has(tcpTimestamp))
                    addDiagnosticMsg(msWarning, MSG_TCP_MULTIPLE_TS_OPTIONS_SPECIFIED);
                recordOption(tcpTimestamp);
                // No length check is made here; fields that lie outside the section read as 0.
                priv_timestamp.tsval = static_cast<uint32_t>(sectionBE(pos + 2, 4));
                priv_timestamp.tsecho = static_cast<uint32_t>(sectionBE(pos + 6, 4));
                break;
            case kOptCC: recordOption(tcpCC); break;
            case kOptCCNew: recordOption(tcpCCNEW); break;
            case kOptCCEcho: recordOption(tcpCCECHO); break;
            case kOptMultipath:
                parseMultiPathOption(static_cast<int32_t>(pos), length);
                recordOption(tcpMPath);
                break;
            case kOptFastOpen:
                // Lengths 2 to 18 give a cookie of 0 to 16 bytes, which always fits the 16-byte
                // array.
                if (length < 2 || length > 18) {
                    addDiagnosticMsg(msWarning, MSG_TCP_BAD_FASTOPEN_OPTION_LEN, "2-18", Dec(length));
                } else {
                    tTCPFastOpenOption cookie;
                    cookie.CookieLength = static_cast<uint8_t>(length - 2);
                    for (int i = 0; i < cookie.CookieLength; ++i)
                        cookie.Cookie[static_cast<size_t>(i)] = sectionU8(pos + 2 + i);
                    priv_fastopenoptionlist.push_back(cookie);
                    recordOption(tcpFastOpen);
                }
                break;
            default:
                // For example, kind 6 is below 19 and reported as not implemented, while kind 253
                // is reported as an invalid code.
                addDiagnosticMsg(msWarning,
                                 kind < kFirstUnknownKind ? MSG_TCP_OPTION_NOT_IMPLEMENTED
                                                          : MSG_TCP_OPTION_CODE_INVALID,
                                 Dec(kind));
                break;
        }

        // A zero length would never move the cursor, so parsing stops instead of looping.
        if (used == 0) return prFailParsingLoop;
        priv_totaloptionlen += static_cast<int32_t>(used);
        pos += used;

        // Parsing stops at the claimed header end, at the last captured byte, or after EOL. For
        // example, a 24-byte header with an MSS of length 6 at offset 20 ends at 26, which
        // produces the major diagnostic with 26 and 24.
        if (pos >= end || pos > last || endOfList) {
            if (pos > end)
                addDiagnosticMsg(msMajor, MSG_TCP_OPTION_SIZE_EXCEEDS_HEADER_LENGTH,
                                 Dec(pos - priv_frameoffset), Dec(priv_headerlength));
            return prSuccess;
        }
    }
}

// The subtype is the high nibble of the byte after the length byte. Each subtype reads its fields
// at fixed offsets from that byte, and every option is appended, including unknown subtypes, which
// are stored as mtcpNone.
void tTCPParser::parseMultiPathOption(int32_t Pos, uint8_t Length) {
    tTCPMultiPathOption option;
    option.optionlength = Length;
    const int64_t s = int64_t{Pos} + 2;  // subtype byte
    const uint8_t first = sectionU8(s);
    switch (first >> 4) {
        case 0: {
            option.subType = mtcpCapable;
            option.TCPVersion = first & 0x0F;
            const uint8_t flags = sectionU8(s + 1);
            if (flags & 0x80) option.MPathFlags.add(tmpChecksumReq);
            if (flags & 0x40) option.MPathFlags.add(tmpExtensibility);
            if (flags & 0x01) option.MPathFlags.add(tmpCryptoUseHMAC);
            option.SendersKey = sectionBE(s + 2, 8);
            // The receiver's key is read only when the option length is 20.
            if (Length == 20) option.ReceiversKey = sectionBE(s + 10, 8);
            break;
        }
        case 1:
            option.subType = mtcpJoinConnection;
            if (first & 0x01) option.MPathFlags.add(tmpBackup);
            option.AddressID = sectionU8(s + 1);
            option.ReceiversToken = static_cast<uint32_t>(sectionBE(s + 2, 4));
            option.SendersRndNr = static_cast<uint32_t>(sectionBE(s + 6, 4));
            break;
        case 2: {
            option.subType = mtcpDataSequenceSignal;
            const uint8_t flags = sectionU8(s + 1);
            if (flags & 0x10) option.MPathFlags.add(tmpDataFin);
            if (flags & 0x08) option.MPathFlags.add(tmpDataSeq8Octets);
            if (flags & 0x04) option.MPathFlags.add(tmpDNSetcPresent);
            if (flags & 0x02) option.MPathFlags.add(tmpDataACK8Octets);
            if (flags & 0x01) option.MPathFlags.add(tmpDataACKpresent);
            // The fields are variable: the ACK comes first if present, then the sequence number.
            // For example, flags 0x05 read a 4-byte ACK at s+2 and a 4-byte sequence number at
            // s+6; with 0x02 also set, the ACK takes 8 bytes.
            int64_t at = s + 2;
            if (option.MPathFlags.has(tmpDataACKpresent)) {
                const int size = option.MPathFlags.has(tmpDataACK8Octets) ? 8 : 4;
                option.ACKNumber = sectionBE(at, size);
                at += size;
            }
            if (option.MPathFlags.has(tmpDNSetcPresent)) {
                const int size = option.MPathFlags.has(tmpDataSeq8Octets) ? 8 : 4;
                option.SEQNumber = sectionBE(at, size);
            }
            break;
        }
        case 3:
            option.subType = mtcpAddAddress;
            option.IPVersion = first & 0x0F;
            option.AddressID = sectionU8(s + 1);
            if (option.IPVersion == 4) {
                option.IPv4Address.initialize(static_cast<uint32_t>(sectionBE(s + 2, 4)));
                // A port is present only at length 10 for IPv4, and only at length 22 for IPv6.
                if (Length == 10) option.TCPPort = static_cast<uint16_t>(sectionBE(s + 6, 2));
            } else if (option.IPVersion == 6) {
                std::array<uint16_t, 8> words{};
                for (size_t i = 0; i < 8; ++i)
                    words[i] = static_cast<uint16_t>(sectionBE(s + 2 + 2 * static_cast<int64_t>(i), 2));
                option.IPv6Address.initialize(words);
                if (Length == 22) option.TCPPort = static_cast<uint16_t>(sectionBE(s + 18, 2));
            }
            break;
        case 4:
            option.subType = mtcpRemovAddress;
            option.AddressID = sectionU8(s + 1);
            break;
        case 5:
            option.subType = mtcpSubflowPrio;
            if (first & 0x01) option.MPathFlags.add(tmpBackup);
            break;
        case 6:
            option.subType = mtcpFallback;
            option.DataSequenceNr = sectionBE(s + 2, 8);
            break;
        case 7:
            option.subType = mtcpFastClose;
            option.ReceiversKey = sectionBE(s + 2, 8);
            break;
        default:
            option.subType = mtcpNone;
            break;
    }
    priv_mpathoptionlist.push_back(option);
}

}  // namespace morwick
