#pragma once
// Loader for pcapng files: a sequence of blocks grouped in sections. Each section opens
// with a Section Header Block and carries Interface Description Blocks, packet blocks
// (enhanced, simple and the obsolete packet block) and the auxiliary name resolution,
// interface statistics and decryption secrets blocks.
//
// Sections written on big-endian machines are decoded: the byte-order magic of every
// section header decides how the fields of that section are read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/pcapng_structures.h"
#include "loader/traceloader.h"

namespace morwick {

class tPCAPNGLoader : public tTraceLoader {
public:
    // Smallest possible block: type, total length and the trailing length.
    static constexpr int64_t MinBlockSize = 12;
    // Unknown block types in a row that ReadMasterBlocks accepts before it gives up.
    static constexpr int32_t MaxUnknownBlocksInRow = 9;
    // Block types the batch reader names in a message when it first passes over one; the
    // blocks of further types are only counted.
    static constexpr size_t MaxNamedPassedOverTypes = 32;

    tPCAPNGLoader(std::string Filename, int32_t FileIndex, bool OwnsInterfacelist);

    tCaptureFileType FileFormat() const override { return cfPCAPng; }
    // Reads the section header and the interface, name resolution and other blocks that
    // precede the first packet block.
    void readTraceFileheader() override;
    // Resets the batch's drop count, then reads as every format does.
    void readBatchFromDisk() override;
    // Walks the blocks from the start of the file with the batch's block reader, each
    // section in its own byte order and interface numbering, counting the frames as the
    // batches do. The loader's own section state stays as sequential reading left it.
    std::optional<tRawFrame> readSingleFrameFromDisk(int64_t FrameIndex) override;
    // Reads the packet block at Offset with the reader the batches use for it, in its own
    // section: the last one before it that sequential reading has met.
    std::optional<tRawFrame> readSingleFrameByOffset(int64_t Offset, int64_t FrameIndex) override;
    // The last Enhanced Packet Block of the file, found from the end backwards by the
    // trailing block lengths and read as readSingleFrameByOffset reads; it gets frame
    // number 1.
    std::optional<tRawFrame> readLastFrameFromDisk();

    // Reads the blocks that precede the packets of a section, starting at the read
    // position, and moves the read position past them.
    void ReadMasterBlocks() { priv_ReadMasterBlocks(iBatchFileOffset); }
    // Turns a pcapng time stamp of the given interface resolution into frame timing
    // (local time unless UTCDelta or KeepUTCTime says otherwise). tInOutError for an
    // unknown resolution or a time stamp no date can hold.
    tTimingDetails getPCAPNGTiming(uint8_t Resolution, uint64_t Timestamp);

    // ---- properties ----
    bool ByteSwappedFile() const { return priv_ByteSwappedFile; }
    int32_t SectionCount() const { return priv_SecHdrCount; }
    int32_t InterfaceModifier() const { return priv_interfacemodifier; }
    int32_t SectionInterfaceCount() const { return InterfaceCount; }
    uint16_t MajorVersion() const { return priv_majorversion; }
    uint16_t MinorVersion() const { return priv_minorversion; }
    uint32_t ByteOrderMagic() const { return priv_byteordermagic; }
    uint64_t SectionLength() const { return priv_sectionlength; }
    bool SkippingSection() const { return priv_skipsection; }
    bool KeepUTCTime() const { return priv_keepUTCTime; }
    void SetKeepUTCTime(bool value) { priv_keepUTCTime = value; }
    int32_t FramesDropped() const { return iFramesDropped; }
    int32_t TotalFramesDropped() const { return iTotalFramesDropped; }
    // Blocks of types the loader does not read (uncommon, custom and unknown ones) that it
    // passed over by their length.
    int64_t PassedOverBlockCount() const { return priv_passedOverBlocks; }
    const tNGInterfaceResolutionList& InterfaceResolutions() const { return priv_interfaceResList; }
    const tSimpleIPv4NameResolutionList& NameResolutionManagerIPv4() const { return IPv4NameResolutionMgr; }
    const tSimpleIPv6NameResolutionList& NameResolutionManagerIPv6() const { return IPv6NameResolutionMgr; }
    const std::vector<std::string>& HeaderComments() const override { return HeaderCommentList; }
    std::vector<std::string>& HeaderComments() { return HeaderCommentList; }
    const std::vector<std::string>& Hardware() const override { return HardwareInfoList; }
    const std::vector<std::string>& OperatingSystem() const override { return OperatingSystemList; }
    const std::vector<std::string>& Userapplication() const override { return UserApplicationList; }
    const tGUID& CaptureSystemID() const override { return CaptureSystemGUID; }

protected:
    // One block: a packet block gives a frame. In the batches the others are read into
    // the loader's interfaces, statistics, name resolutions and secrets, or passed over
    // when the loader does not read their type; a walk for random access only follows
    // the sections and their interfaces through them.
    tRecordOutcome ReadRecord(tRecordCursor& At, tRecord& Out) override;
    bool prot_AtEnd(const tRecordCursor& At) override;
    void prot_CheckBatchStart() override;
    std::span<const tSecretsRecord> prot_Secrets() const override { return SecretsRecords; }

private:
    struct tBlockHeader {
        uint32_t Type = 0;
        uint64_t TotalLength = 0;
    };
    enum class tBlockRead : uint8_t { brDone, brIncomplete };

    uint16_t priv_U16(int64_t offset) const;
    uint32_t priv_U32(int64_t offset) const;
    uint64_t priv_U64(int64_t offset) const;
    // Type and total length of the block at offset (8 bytes must be left). A section
    // header's length is read in the byte order its own magic announces.
    tBlockHeader priv_BlockHeaderAt(int64_t offset);
    // The blocks that precede the packets of a section, from At on; At moves past them.
    void priv_ReadMasterBlocks(int64_t& At);
    // The bytes left from a block's start, at least the whole block when the data holds it
    // (of a compressed file, what prot_BytesLeft gives may end inside a longer block).
    uint64_t priv_BlockBytesLeft(int64_t offset);
    // False (with a message and lsGeneralError) when a block length cannot even hold
    // the block's frame: reading on would not move forward.
    bool priv_CheckBlockLength(const tBlockHeader& header, int64_t offset);
    // Steps At over a block that is not read; false (lsIncompleteFile, with a message)
    // when the block runs past the end of the file (At then stands at the end).
    bool priv_PassOver(const tBlockHeader& header, int64_t& At);
    // Steps At over a block of a type the batch reader does not read, as the format asks of
    // a reader, naming its type in a message the first time. False, with nothing done,
    // when the block's length does not frame it (not a multiple of 4, or past the end of
    // the file): reading on from there would read bytes that are no block.
    bool priv_PassOverUnread(int64_t& At);
    // A walk for random access steps over the block at At: a section header starts its
    // section, an interface description counts in it.
    void priv_WalkOver(const tBlockHeader& header, int64_t& At);
    // Starts the section whose header is at offset: its interfaces follow those of the
    // sections before, its fields are read in the byte order its magic states, and it is
    // passed over when its version or magic is unknown.
    void priv_EnterSection(int64_t offset);
    // The state of the section a reader stands in, which a walk for random access moves
    // through the file and puts back afterwards.
    struct tSectionState {
        bool ByteSwapped = false;
        bool Skip = false;
        int32_t InterfaceModifier = 0;
        int32_t InterfaceCount = -1;
    };
    tSectionState priv_Section() const;
    void priv_SetSection(const tSectionState& state);
    // Notes the section whose header sequential reading read at offset.
    void priv_NoteSection(int64_t offset);
    // The state of the section the block at offset lies in, as far as sequential reading
    // knows the sections: the last one it met before the block (the current one when it
    // met none).
    tSectionState priv_SectionAt(int64_t offset) const;
    void priv_Incomplete(std::string_view text, std::string_view location, int64_t frameIndex = 0);
    std::optional<uint64_t> priv_WholePacketBlock(int64_t Offset, uint64_t MinSize, std::string_view ShortText,
                                                  std::string_view Location, int64_t FrameIndex);
    // What every packet block kind checks and reads alike: a stated original length the
    // block cannot hold (noted); the frame's timing (zero times when the interface's
    // resolution cannot convert the time stamp); the bytes the frame copies from
    // DataOffset, at most MaxFrameCaptureSize of them (a larger packet is noted), none
    // when they run past the end of the file; the record of the frame's parts.
    void priv_CheckPacketLength(uint64_t Original, uint64_t TotalLength, std::string_view Location,
                                int64_t FrameIndex);
    tTimingDetails priv_PacketTiming(uint8_t Resolution, uint64_t Timestamp, int64_t FrameIndex);
    std::optional<std::span<const uint8_t>> priv_PacketBytes(int64_t DataOffset, uint32_t Captured,
                                                             std::string_view Location, int64_t FrameIndex);
    void priv_FillRecord(tRecord& Out, const tTimingDetails& Timing, const tWireDetails& Wire, int64_t FrameIndex,
                         int64_t Offset, std::span<const uint8_t> Bytes) const;
    [[gnu::cold, gnu::noinline]] void priv_NoteHeaderValues(std::string_view Location, int64_t FrameIndex);
    [[gnu::cold, gnu::noinline]] void priv_NoteOversized(std::string_view Location, int64_t FrameIndex);
    [[gnu::cold, gnu::noinline]] static void priv_NoteTimingFailed(int64_t FrameIndex);

    // The block readers read the block at At and move At past it; a block that does not
    // lie whole in the file leaves At where it was (lsIncompleteFile, with a message).
    void readSectionBlockHeader(int64_t& At);
    void readInterfaceDescriptionHeader(int64_t& At);
    tNGNRBParsedValues readNameResolutionBlockHeader(int64_t& At);
    std::unique_ptr<tStatisticsRecord> readInterfaceStatisticsBlock(int64_t& At);
    tSecretsRecord readDecryptionSecretsBock(int64_t& At);
    // The packet readers fill Out with the frame's parts of the block at At.Offset,
    // numbered At.FrameIndex; false when the block gives no frame.
    bool readEnhancedPacketBlock(tRecordCursor& At, tRecord& Out);
    bool readPacketBlock(tRecordCursor& At, tRecord& Out);
    bool readSimplePacketBlock(tRecordCursor& At, tRecord& Out);
    // Reads the packet block at At with the reader for its type.
    bool priv_ReadPacketByType(uint32_t type, tRecordCursor& At, tRecord& Out);
    // The frame of the packet block at Offset, read in its own section.
    std::optional<tRawFrame> priv_PacketFrame(int64_t Offset, int64_t FrameIndex);
    void DoSanityCheck(tWireDetails& wire, int64_t FrameIndex);
    // Times of a statistics option: the halves high then low, else swapped.
    bool priv_StatisticsTime(uint8_t resolution, int64_t offset, tTimingDetails& out, bool start);

    // Interfaces of the current section, counted from -1; frames dropped in this batch
    // and in the file, as packet blocks state them.
    int32_t InterfaceCount = -1;
    int32_t iFramesDropped = 0;
    int32_t iTotalFramesDropped = 0;
    bool priv_ByteSwappedFile = false;
    int32_t priv_SecHdrCount = 0;
    int32_t priv_interfacemodifier = 0;
    int32_t priv_NRHdrCount = 0;
    bool priv_skipsection = false;
    uint16_t priv_majorversion = 0;
    uint16_t priv_minorversion = 0;
    uint32_t priv_byteordermagic = 0;
    uint64_t priv_sectionlength = 0;
    bool priv_keepUTCTime = false;
    tNGInterfaceResolutionList priv_interfaceResList;
    int64_t priv_passedOverBlocks = 0;
    std::vector<uint32_t> priv_namedPassedOverTypes;
    tSimpleIPv4NameResolutionList IPv4NameResolutionMgr;
    tSimpleIPv6NameResolutionList IPv6NameResolutionMgr;
    // The sections sequential reading has met, by the offset of their header, so that a
    // block read by its offset is read in its own section.
    struct tSectionStart {
        int64_t Offset = 0;
        tSectionState State;
    };
    std::vector<tSectionStart> priv_sections;
    // The option values of the last section header read.
    std::vector<std::string> HeaderCommentList;
    std::vector<std::string> HardwareInfoList;
    std::vector<std::string> OperatingSystemList;
    std::vector<std::string> UserApplicationList;
    tGUID CaptureSystemGUID;
    std::vector<tSecretsRecord> SecretsRecords;
};

// What the loader factory calls for a pcapng file.
std::unique_ptr<tTraceLoader> CreatePCAPNGLoader(const std::string& FileName, int32_t FileIndex,
                                                 bool OwnsInterfacelist);

}  // namespace morwick
