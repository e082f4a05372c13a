// The pcapng blocks around the packets: the section header, interface descriptions, name
// resolutions, interface statistics and decryption secrets.
#include "loader/loader_pcapng.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "loader/bytereader.h"
#include "loader/pcapng_layout.h"
#include "platform/debuglog.h"

namespace morwick {

using namespace pcapng;

// ------------------------------------------------------------------ section and interfaces

void tPCAPNGLoader::readSectionBlockHeader(int64_t& At) {
    const int64_t offset = At;
    const uint64_t left = priv_BlockBytesLeft(offset);
    // The block must hold both the fixed section header and the total length it states, which
    // priv_BlockHeaderAt reads in the byte order of this header's own magic. On failure nothing is
    // counted and At stays on the block.
    if (left < SHBMinSize || left < priv_BlockHeaderAt(offset).TotalLength) {
        priv_Incomplete(IncompleteSHBText, SHBLocation);
        return;
    }
    const uint64_t totalLength = priv_BlockHeaderAt(offset).TotalLength;

    // priv_EnterSection has to run before any field is read: it sets the byte order that priv_U16,
    // priv_U32 and priv_U64 use, the skip flag and the interface numbering of the new section.
    // priv_NoteSection then records that state under this offset, so that readSingleFrameByOffset
    // reads later blocks in it.
    ++priv_SecHdrCount;
    priv_EnterSection(offset);
    priv_NoteSection(offset);
    // Resolutions are kept by the interface numbers of one section, so those of the previous
    // section are dropped here.
    priv_interfaceResList.initialize();

    // The magic is always read as little-endian bytes, whatever the section's byte order, so the
    // stored value shows it as it lies in the file.
    const uint32_t magic = le32(pData + offset + SHBMagic);
    priv_byteordermagic = magic;
    priv_majorversion = priv_U16(offset + SHBMajor);
    priv_minorversion = priv_U16(offset + SHBMinor);
    priv_sectionlength = priv_U64(offset + SHBSectionLength);
    HeaderCommentList.clear();
    HardwareInfoList.clear();
    OperatingSystemList.clear();
    UserApplicationList.clear();
    CaptureSystemGUID = tGUID{};

    // Only one warning is given: the magic message appears only when the version itself is known.
    // Whether the section is skipped was already decided by priv_EnterSection.
    if (priv_majorversion != 1 || priv_minorversion != 0)
        addLoaderMessage(msWarning,
                         fmt::format("Unknown PCAP-ng SHB version encoutered: {}.{}, skipping section",
                                     priv_majorversion, priv_minorversion),
                         SHBLocation, 0);
    else if (priv_skipsection)
        addLoaderMessage(msWarning,
                         fmt::format("Unknown PCAP-ng ByteOrderMagic value encountered: {}, skipping section", magic),
                         SHBLocation, 0);

    // Options exist only when the block is longer than the 28 bytes of the fixed header that the
    // pcapng format defines. A skipped section keeps the cleared lists and the empty GUID.
    if (!priv_skipsection && totalLength >= 29) {
        // The options end before the trailing copy of the total length, 4 bytes before the block's
        // end.
        const int64_t end = offset + static_cast<int64_t>(totalLength) - 4;
        // The code and length of each option are read through priv_U16, so they follow the
        // section's byte order. A non-negative result names the damaged option for the warning
        // below.
        const int32_t damaged = ForEachOption(
            offset + SHBOptions, end, [this](int64_t at) { return priv_U16(at); },
            [this](uint16_t code, int64_t value, uint16_t length) {
                // Option texts need not end in a zero byte, so each string takes exactly the
                // option's stated length.
                const char* text = reinterpret_cast<const char*>(pData + value);
                switch (code) {
                    case 1: HeaderCommentList.emplace_back(text, length); break;
                    case 2: HardwareInfoList.emplace_back(text, length); break;
                    case 3: OperatingSystemList.emplace_back(text, length); break;
                    case 4: UserApplicationList.emplace_back(text, length); break;
                    case 0x101:
                        // A shorter value is ignored and leaves the GUID empty. In a swapped
                        // section only the first three fields are read again big-endian, since the
                        // last 8 bytes are a plain byte array.
                        if (length >= 16) {
                            tGUID guid = tGUID::FromBytesLE(std::span<const uint8_t, 16>(pData + value, 16));
                            if (priv_ByteSwappedFile) {
                                guid.D1 = be32(pData + value);
                                guid.D2 = be16(pData + value + 4);
                                guid.D3 = be16(pData + value + 6);
                            }
                            CaptureSystemGUID = guid;
                        }
                        break;
                    default: break;
                }
            });
        if (damaged >= 0) addLoaderMessage(msWarning, DamagedOptionText(damaged), SHBOptionsLocation, 0);
    }
    // At moves past the whole block even when the section is skipped, so sequential reading goes
    // on at the next block.
    At = offset + static_cast<int64_t>(totalLength);
}

void tPCAPNGLoader::readInterfaceDescriptionHeader(int64_t& At) {
    const int64_t offset = At;
    const uint64_t left = priv_BlockBytesLeft(offset);
    // The total length is read in the section's byte order. If it does not fit in the data, At
    // stays put and no interface is counted.
    if (left < IDBMinSize || left < priv_U32(offset + 4)) {
        priv_Incomplete("incomplete pcapng file, cannot read Interface Description Header", IDBLocation);
        return;
    }
    const uint64_t totalLength = priv_U32(offset + 4);
    const uint16_t linkType = priv_U16(offset + IDBLinkType);
    const uint32_t snapLength = priv_U32(offset + IDBSnapLength);

    // InterfaceCount starts at -1 for each section, so the first description becomes interface 0.
    // For example, after two interfaces in earlier sections (modifier 2), the first one here gets
    // global index 2.
    ++InterfaceCount;
    auto captureInterface = std::make_unique<tCaptureInterface>(InterfaceCount, linkType, ioFromFile, true);
    const int64_t globalIndex = static_cast<int64_t>(InterfaceCount) + priv_interfacemodifier;
    captureInterface->SetIndex(static_cast<int32_t>(globalIndex));
    // This resolution is set before the options are read, and option 9 below replaces it.
    captureInterface->SetTimeStampResolution(6);

    // Without options, the interface keeps only the link type, snap length and default resolution.
    if (totalLength > IDBMinSize) {
        tCaptureInterface& ci = *captureInterface;
        const int64_t end = offset + static_cast<int64_t>(totalLength) - 4;
        const int32_t damaged = ForEachOption(
            offset + IDBOptions, end, [this](int64_t at) { return priv_U16(at); },
            [this, &ci](uint16_t code, int64_t value, uint16_t length) {
                const uint8_t* p = pData + value;
                const char* text = reinterpret_cast<const char*>(p);
                switch (code) {
                    case 2: ci.SetName(std::string(text, length)); break;
                    case 3: ci.SetDescription(std::string(text, length)); break;
                    case 4:
                        if (length >= 8) {
                            tInterfaceIPv4Entry entry;
                            // Addresses and netmasks are copied as raw bytes, so byte swapping
                            // never touches them. Values shorter than the address size are
                            // ignored.
                            std::copy_n(p, 4, entry.Address.begin());
                            std::copy_n(p + 4, 4, entry.Netmask.begin());
                            ci.IPv4AddressList().push_back(entry);
                        }
                        break;
                    case 5:
                        if (length >= 17) {
                            tInterfaceIPv6Entry entry;
                            std::copy_n(p, 16, entry.Address.begin());
                            entry.PrefixLength = p[16];
                            ci.IPv6AddressList().push_back(entry);
                        }
                        break;
                    case 6:
                        if (length >= 6) {
                            std::array<uint8_t, 6> mac{};
                            std::copy_n(p, 6, mac.begin());
                            ci.SetMACAddress(mac);
                        }
                        break;
                    case 7:
                        if (length >= 8) {
                            std::array<uint8_t, 8> eui{};
                            std::copy_n(p, 8, eui.begin());
                            ci.SetEUIAddress(eui);
                        }
                        break;
                    case 8:
                        // Numeric options go through priv_U64 or priv_U32, which swap them in
                        // big-endian sections.
                        if (length >= 8) ci.SetSpeedBPS(priv_U64(value));
                        break;
                    case 9:
                        if (length >= 1) {
                            ci.SetTimeStampResolution(p[0]);
                            // Kept under the interface's own number, so that a statistics
                            // block of a later interface finds its resolution.
                            priv_interfaceResList.Set(InterfaceCount, p[0]);
                        }
                        break;
                    case 10:
                        if (length >= 4) ci.SetTimezone(priv_U32(value));
                        break;
                    case 11:
                        if (length >= 1) {
                            tPCAPNGCaptureFilter filter;
                            // The first byte selects the filter kind: 0 is libpcap text, 1 is BPF
                            // byte code, and anything else is unknown. The rest of the value is
                            // the filter string; length is at least 1, so length - 1 cannot wrap.
                            filter.FilterType = p[0] == 0 ? cftLibPCAP : p[0] == 1 ? cftBPFByteCode : cftUnknown;
                            filter.FilterString.assign(text + 1, length - 1u);
                            ci.SetCaptureFilter(std::move(filter));
                        }
                        break;
                    case 12: ci.SetOperatingSystem(std::string(text, length)); break;
                    case 13:
                        if (length >= 1) ci.SetFCSLength(p[0]);
                        break;
                    case 14:
                        if (length >= 8) ci.SetTimestampOffset(static_cast<int64_t>(priv_U64(value)));
                        break;
                    default: break;
                }
            });
        if (damaged >= 0) addLoaderMessage(msWarning, DamagedOptionText(damaged), IDBLocation, 0);
    }
    captureInterface->SetLinkType(linkType);
    captureInterface->SetSnapLength(snapLength);
    // An interface past the quick list is dropped with a critical message. InterfaceCount has
    // already advanced, though, so later descriptions keep the numbers that their packet blocks
    // refer to.
    if (globalIndex < tCaptureInterfaceList::QuickListSize) {
        InterfaceList.Add(std::move(captureInterface));
    } else {
        addLoaderMessage(msCritical,
                         fmt::format("too many interfaces, interface description at offset {} ignored", offset),
                         IDBLocation, 0);
    }
    At = offset + static_cast<int64_t>(totalLength);
}


// ------------------------------------------------------------------ auxiliary blocks

tNGNRBParsedValues tPCAPNGLoader::readNameResolutionBlockHeader(int64_t& At) {
    tNGNRBParsedValues values;
    const int64_t offset = At;
    const uint64_t left = priv_BlockBytesLeft(offset);
    // On an incomplete block, an empty value set is returned and At is not moved.
    if (left < NRBMinSize || left < priv_U32(offset + 4)) {
        priv_Incomplete("incomplete pcapng file, cannot read Name Resolution Block Header", NRBLocation);
        return values;
    }
    const uint64_t totalLength = priv_U32(offset + 4);
    // Counts every name resolution block whose fixed part could be read, even if its records later
    // turn out incomplete.
    ++priv_NRHdrCount;

    // Each record is a 2-byte type, a 2-byte length and a value padded to a multiple of 4. Record
    // bounds are checked against the end of the file, not the block's stated length.
    int64_t at = offset + NRBRecords;
    for (;;) {
        if (prot_BytesLeft(at) < 4) {
            priv_Incomplete(IncompleteNRBOptionsText, NRBLocation);
            // Records gathered before the failure are discarded, so a partial block yields no
            // names.
            values.initialize();
            return values;
        }
        const uint16_t type = priv_U16(at);
        const uint16_t length = priv_U16(at + 2);
        // For example, a record of length 13 is padded to 16, and the next record starts 4 + 16
        // bytes further on.
        const uint64_t padded = Padded4(length);
        // Type 0 ends the record list. Its value, if any, is skipped by the same padded length.
        if (type == 0) {
            at += 4 + static_cast<int64_t>(padded);
            break;
        }
        if (prot_BytesLeft(at + 4) < padded) {
            priv_Incomplete(IncompleteNRBOptionsText, NRBLocation);
            values.initialize();
            return values;
        }
        const uint8_t* value = pData + at + 4;
        // The first name of the record, up to its first zero byte.
        auto nameAfter = [&](uint16_t addressSize) {
            const char* name = reinterpret_cast<const char*>(value + addressSize);
            // This is only reached when length is at least addressSize, so room cannot wrap.
            // memchr stays within the record, and a name without a zero byte takes the whole
            // remainder.
            const size_t room = length - addressSize;
            const void* zero = std::memchr(name, 0, room);
            return std::string(name, zero ? static_cast<const char*>(zero) - name : room);
        };
        // Only the first name of each record is kept. IPv4 entries get a 32-bit mask and IPv6
        // entries 128 bits, so each one is a single host. Types other than 1 and 2, and records
        // too short for their address, are skipped.
        if (type == 1 && length >= 4) {
            tIPv4Address address;
            address.SetFromBytes(std::span<const uint8_t, 4>(value, 4), 32);
            values.IPv4AddressList.AddIPandFQDN(address, nameAfter(4));
        } else if (type == 2 && length >= 16) {
            tIPv6Address address;
            address.SetValueFromByteStruct(std::span<const uint8_t, 16>(value, 16));
            address.MaskBitCount = 128;
            values.IPv6AddressList.AddIPandFQDN(address, nameAfter(16));
        }
        at += 4 + static_cast<int64_t>(padded);
    }
    // The trailing length must follow right after the end record. A block that carries anything
    // there, such as options, raises tInOutError instead of being stepped over.
    if (prot_BytesLeft(at) < 4 || priv_U32(at) != totalLength)
        throw tInOutError(
            "PCAP-ng file has unparsed options in Name Resolution Header Block "
            "(PCAPNGLoader.readNameResolutionBlockHeader).");
    At = offset + static_cast<int64_t>(totalLength);
    return values;
}

bool tPCAPNGLoader::priv_StatisticsTime(uint8_t resolution, int64_t value, tTimingDetails& out, bool start) {
    // First the value is tried as high then low: with high 1 and low 2 that gives 0x100000002, and
    // if getPCAPNGTiming rejects it, 0x200000001 is tried next. If both fail, out is left
    // unchanged and false is returned.
    const uint32_t high = priv_U32(value);
    const uint32_t low = priv_U32(value + 4);
    try {
        out = getPCAPNGTiming(resolution, (uint64_t{high} << 32) | low);
        return true;
    } catch (const tMorwickError&) {
        LogDebug(start ? "Reading interface statistics start time failed"
                       : "Reading interface statistics end time failed");
    }
    try {
        out = getPCAPNGTiming(resolution, (uint64_t{low} << 32) | high);
        return true;
    } catch (const tMorwickError&) {
        LogDebug(start ? "Reading interface statistics start time in swapped mode failed, too"
                       : "Reading interface statistics end time in swapped mode failed, too");
    }
    return false;
}

std::unique_ptr<tStatisticsRecord> tPCAPNGLoader::readInterfaceStatisticsBlock(int64_t& At) {
    const int64_t offset = At;
    const uint64_t left = priv_BlockBytesLeft(offset);
    if (left < ISBMinSize || left < priv_U32(offset + 4)) {
        priv_Incomplete("incomplete pcapng file, cannot read Interface Statistics Block", ISBLocation);
        return nullptr;
    }
    const uint64_t totalLength = priv_U32(offset + 4);
    const uint32_t interfaceID = priv_U32(offset + ISBInterface);
    const uint64_t timestamp = (uint64_t{priv_U32(offset + ISBTimeHigh)} << 32) | priv_U32(offset + ISBTimeLow);
    // interfaceID counts within the current section, just as readInterfaceDescriptionHeader files
    // resolutions under InterfaceCount.
    const uint8_t resolution = priv_interfaceResList.Get(interfaceID);

    auto record = std::make_unique<tStatisticsRecord>(interfaceID);
    // A time stamp that cannot be converted is only logged; the record is still returned with its
    // other values.
    try {
        record->priv_referencetime = getPCAPNGTiming(resolution, timestamp);
    } catch (const tMorwickError&) {
        LogDebug("Reading interface statistics time stamp failed");
    }
    if (totalLength > ISBMinSize) {
        tStatisticsRecord& r = *record;
        const int64_t end = offset + static_cast<int64_t>(totalLength) - 4;
        const int32_t damaged = ForEachOption(
            offset + ISBOptions, end, [this](int64_t at) { return priv_U16(at); },
            [&](uint16_t code, int64_t value, uint16_t length) {
                // The comment is taken at any length. Every other option needs its 8 bytes, or it
                // is ignored.
                if (code == 1) {
                    r.priv_comment.assign(reinterpret_cast<const char*>(pData + value), length);
                    return;
                }
                if (length < 8) return;
                switch (code) {
                    // The result of priv_StatisticsTime is not checked: when both orders fail, the
                    // time keeps the record's initial value.
                    case 2: priv_StatisticsTime(resolution, value, r.priv_starttime, true); break;
                    case 3: priv_StatisticsTime(resolution, value, r.priv_endtime, false); break;
                    case 4: r.priv_packetsreceived = priv_U64(value); break;
                    case 5: r.priv_packetsdropped = priv_U64(value); break;
                    case 6: r.priv_filteraccepted = priv_U64(value); break;
                    case 7: r.priv_osdropped = priv_U64(value); break;
                    case 8: r.priv_usrdelivered = priv_U64(value); break;
                    default: break;
                }
            });
        // Damaged statistics options are reported as critical, whereas the section and interface
        // readers only warn.
        if (damaged >= 0) addLoaderMessage(msCritical, DamagedOptionText(damaged), ISBLocation, 0);
    }
    At = offset + static_cast<int64_t>(totalLength);
    // Null is returned only when the block is incomplete; callers can tell that case apart from a
    // record with no options.
    return record;
}

tSecretsRecord tPCAPNGLoader::readDecryptionSecretsBock(int64_t& At) {
    tSecretsRecord record;
    const int64_t offset = At;
    const uint64_t left = priv_BlockBytesLeft(offset);
    // The minimum size is checked first, so that the total length at offset + 4 lies within the
    // data before it is read.
    if (left < DSBMinSize) {
        priv_Incomplete("incomplete pcapng file, cannot read Decryption Secrets Block", DSBLocation);
        return record;
    }
    const uint64_t totalLength = priv_U32(offset + 4);
    if (left < totalLength) {
        priv_Incomplete("incomplete pcapng file, cannot read Decrytpion Secrets Block", DSBLocation);
        return record;
    }
    // The secrets type is read in the section's byte order and mapped by NumberToSecretsType.
    record.SecretsType = NumberToSecretsType(priv_U32(offset + DSBType));
    const uint64_t stated = priv_U32(offset + DSBLength);
    // The text stays inside the block, whatever length it states.
    const uint64_t room = totalLength > DSBMinSize ? totalLength - DSBMinSize : 0;
    // For example, a block 20 bytes longer than DSBMinSize that states 100 data bytes yields at
    // most 20 of them.
    const size_t size = static_cast<size_t>(std::min(stated, room));
    const char* text = reinterpret_cast<const char*>(pData + offset + DSBData);
    const void* zero = std::memchr(text, 0, size);
    // The text stops at the first zero byte, so padding zeros at the end of the data are not kept.
    record.KeyLogFile.assign(text, zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size);
    // At always moves by the stated total length, even when the secrets text was cut short.
    At = offset + static_cast<int64_t>(totalLength);
    return record;
}


}  // namespace morwick
