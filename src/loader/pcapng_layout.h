#pragma once
// The pcapng loader's knowledge of the format: block types, their smallest sizes, where
// their fields lie (pcapng stores block fields in the section's byte order), the option
// walk, and the code locations its findings name. For the loader's own sources only.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace morwick::pcapng {


inline constexpr std::string_view MasterLocation = "tPCAPNGLoader.ReadMasterBlocks";
inline constexpr std::string_view SHBLocation = "tPCAPNGLoader.readSectionBlockHeader";
inline constexpr std::string_view SHBOptionsLocation = "tPCAPNGLoader.readSectionBlockHeaderOptions";
inline constexpr std::string_view IDBLocation = "tPCAPNGLoader.readInterfaceDescriptionHeader";
inline constexpr std::string_view EPBLocation = "tPCAPNGLoader.readEnhancedPacketBlock";
inline constexpr std::string_view PBLocation = "tPCAPNGLoader.readPacketBlock";
inline constexpr std::string_view SPBLocation = "tPCAPNGLoader.readSimplePacketBlock";
inline constexpr std::string_view SanityLocation = "tPCAPNGLoader.DoSanityCheck";
inline constexpr std::string_view BatchLocation = "tPCAPNGLoader.readBatchFromDisk";
inline constexpr std::string_view NRBLocation = "tPCAPNGLoader.readNameResolutionBlockHeader";
inline constexpr std::string_view ISBLocation = "tPCAPNGLoader.readInterfaceStatisticsBlock";
inline constexpr std::string_view DSBLocation = "tPCAPNGLoader.readDecryptionSecretsBock";

inline constexpr uint32_t BTSectionHeader = 0x0A0D0D0A;
inline constexpr uint32_t BTInterfaceDescription = 1;
inline constexpr uint32_t BTPacket = 2;
inline constexpr uint32_t BTSimplePacket = 3;
inline constexpr uint32_t BTNameResolution = 4;
inline constexpr uint32_t BTInterfaceStatistics = 5;
inline constexpr uint32_t BTEnhancedPacket = 6;
inline constexpr uint32_t BTDecryptionSecrets = 10;

inline constexpr uint32_t MagicLittleEndian = 0x1A2B3C4D;
inline constexpr uint32_t MagicBigEndian = 0x4D3C2B1A;

// Smallest block sizes of the block kinds (block frame included).
inline constexpr uint64_t SHBMinSize = 28;
inline constexpr uint64_t IDBMinSize = 20;
inline constexpr uint64_t EPBMinSize = 32;
inline constexpr uint64_t PBMinSize = 32;
inline constexpr uint64_t SPBMinSize = 16;
inline constexpr uint64_t NRBMinSize = 12;
inline constexpr uint64_t ISBMinSize = 24;
inline constexpr uint64_t DSBMinSize = 20;

// Offsets inside the blocks (from the block start).
inline constexpr int64_t SHBMagic = 8;
inline constexpr int64_t SHBMajor = 12;
inline constexpr int64_t SHBMinor = 14;
inline constexpr int64_t SHBSectionLength = 16;
inline constexpr int64_t SHBOptions = 24;
inline constexpr int64_t IDBLinkType = 8;
inline constexpr int64_t IDBSnapLength = 12;
inline constexpr int64_t IDBOptions = 16;
inline constexpr int64_t PktInterface = 8;     // EPB uint32, PB uint16
inline constexpr int64_t PBDrops = 10;
inline constexpr int64_t PktTimeHigh = 12;
inline constexpr int64_t PktTimeLow = 16;
inline constexpr int64_t PktCaptured = 20;
inline constexpr int64_t PktOriginal = 24;
inline constexpr int64_t PktData = 28;
inline constexpr int64_t SPBOriginal = 8;
inline constexpr int64_t SPBData = 12;
inline constexpr int64_t NRBRecords = 8;
inline constexpr int64_t ISBInterface = 8;
inline constexpr int64_t ISBTimeHigh = 12;
inline constexpr int64_t ISBTimeLow = 16;
inline constexpr int64_t ISBOptions = 20;
inline constexpr int64_t DSBType = 8;
inline constexpr int64_t DSBLength = 12;
inline constexpr int64_t DSBData = 16;

inline constexpr int64_t SecondsPerDay = 86'400;
inline constexpr int64_t MicrosPerSecond = 1'000'000;
// 9999-12-31 23:59:59 UTC: the last second a date-time holds.
inline constexpr uint64_t LastUnixSecond = 253'402'300'799;

// ---- findings that more than one place reports

// The records end inside a block header: in the batches, and in a walk for random access.
inline constexpr std::string_view BatchEndText = "Error: unexpected end of file (PCAPNGLoader.readbatchfromdisk).";
inline constexpr std::string_view WalkEndText = "Error: unexpected end of file (PCAPNGLoader.readSingleFrameFromDisk).";
inline constexpr std::string_view IncompleteSHBText = "incomplete pcapng file, cannot read Section Block Header";
// Also of a packet block of any kind that runs past the end of the file.
inline constexpr std::string_view IncompleteEPBText = "incomplete pcapng file, cannot read Enhanced Packet Block";
inline constexpr std::string_view IncompleteNRBOptionsText =
    "incomplete pcapng file, cannot read Name Resolution Block Options";

inline std::string DamagedOptionText(int32_t Code) {
    return fmt::format("Damaged pcapng file, option size is longer than the option block (Option Code #{})", Code);
}
// A packet block naming an interface the section does not have; Outcome says what the
// reader did ("cannot read Packet Block").
inline std::string UnknownInterfaceText(uint32_t Index, int64_t FrameIndex, std::string_view Outcome) {
    return fmt::format("Index {} points to unknown interface in frame #{}, {}", Index, FrameIndex, Outcome);
}
// The captured bytes of an enhanced or obsolete packet block run past the end of the file.
inline std::string PacketEndText(int64_t FrameIndex) {
    return fmt::format("Error: unexpected end of file in frame # {} (tPCAPNGLoader.readEnhancedPacketBlock).",
                       FrameIndex);
}

inline uint64_t Padded4(uint64_t length) { return (length + 3) & ~uint64_t{3}; }

inline std::string_view UncommonBlockName(uint32_t type) {
    switch (type) {
        case 7: return "IRIG_TIMESTAMP";
        case 8: return "ARINC_429_IN_AFDX";
        case 0x101: return "HONE_PROCESS_EVENT";
        case 0x102: return "HONE_CONNECTION_EVENT";
        case 0x201: return "BLOCKTYPE_SYSDIG_MACHINE_INFO";
        case 0x202: return "BLOCKTYPE_SYSDIG_PROCESS_LIST";
        case 0x203: return "BLOCKTYPE_SYSDIG_FD_LIST";
        case 0x204: return "BLOCKTYPE_SYSDIG_EVENT";
        case 0x205: return "BLOCKTYPE_SYSDIG_INTERFACE_LIST";
        case 0x206: return "BLOCKTYPE_SYSDIG_USER_LIST";
        default: return {};
    }
}

inline bool IsPacketBlock(uint32_t type) { return type == BTPacket || type == BTSimplePacket || type == BTEnhancedPacket; }


// Walks an option list in [begin, end): visit(code, valueOffset, length) per option.
// Returns -1 when the list ended well, else the code of the option that ran past end.
template <class tRead16, class tVisit>
int32_t ForEachOption(int64_t begin, int64_t end, tRead16&& read16, tVisit&& visit) {
    while (begin + 4 <= end) {
        const uint16_t code = read16(begin);
        const uint16_t length = read16(begin + 2);
        if (code == 0) return -1;
        if (begin + 4 + length > end) return code;
        visit(code, begin + 4, length);
        begin += 4 + static_cast<int64_t>(Padded4(length));
    }
    return -1;
}


}  // namespace morwick::pcapng
