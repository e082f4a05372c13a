#pragma once
// What the ICMP and ICMPv6 parsers share: type, code and checksum, the echo identifier and
// sequence, the payload as a view into the frame, and the word buffers of the checksummed
// bytes and of the payload, built only when they are asked for.
#include <cstdint>
#include <span>
#include <string>

#include "base/chunk.h"
#include "parser/frameparser.h"

namespace morwick {

template <typename Base>
class tICMPMessageParser : public Base {
public:
    static constexpr int32_t kHeaderSize = 8;
    // Most payload bytes kept (a frame never carries more).
    static constexpr int32_t kMaxPayloadSize = 65536;
    // Largest frame whose checksum is verified.
    static constexpr int32_t kMaxChecksummedFrame = 9018;

    using Base::Base;

    bool checkIsPlausible() override { return true; }

    uint8_t ICMPType() const { return priv_type; }
    uint8_t ICMPCode() const { return priv_code; }
    uint16_t Checksum() const { return priv_checksum; }
    uint16_t EchoIdentifier() const { return priv_echo_identifier; }
    uint16_t EchoSequence() const { return priv_echo_sequence; }
    // At most kMaxPayloadSize bytes of the payload. Points into the frame.
    std::span<const uint8_t> Payload() const {
        if (priv_payloadlength <= 0) return {};
        const int32_t n = priv_payloadlength < kMaxPayloadSize ? priv_payloadlength : kMaxPayloadSize;
        return {this->priv_framedata + priv_payloadoffset, static_cast<size_t>(n)};
    }
    std::span<const uint8_t> PayloadBytes() const { return Payload(); }
    // Captured payload bytes (not limited to kMaxPayloadSize).
    int32_t PayloadLength() const { return priv_payloadlength; }
    int32_t PayloadOffset() const { return priv_payloadoffset; }
    // Payload as network-order words; built on the first call.
    const tBufferWords& PayloadAsWordBuffer() const {
        if (!priv_payloadwordsbuilt) {
            BytesToBufferWords(PayloadBytes(), priv_payloadwords);
            priv_payloadwordsbuilt = true;
        }
        return priv_payloadwords;
    }
    // Each payload byte as one character.
    std::string PayloadAsString() const {
        const std::span<const uint8_t> p = Payload();
        if (p.empty()) return {};
        return {reinterpret_cast<const char*>(p.data()), p.size()};
    }

protected:
    // Clears what a parse fills in before a new one.
    void resetMessage() {
        priv_type = priv_code = 0;
        priv_checksum = priv_echo_identifier = priv_echo_sequence = 0;
        priv_payloadlength = priv_payloadoffset = 0;
        priv_headerwordsbuilt = priv_payloadwordsbuilt = false;
    }
    // Type, code and checksum from the first four bytes at p.
    void readTypeCodeChecksum(const uint8_t* p) {
        priv_type = p[0];
        priv_code = p[1];
        priv_checksum = Base::rawBE16(p + 2);
    }
    void setPayload(int32_t Offset, int32_t Length) {
        priv_payloadoffset = Offset;
        priv_payloadlength = Length;
    }
    // Whether a frame's bytes can be summed: not sliced, not too large.
    bool checksummable() const {
        return this->priv_framelength == this->priv_wirelength && this->priv_framelength <= kMaxChecksummedFrame;
    }
    // The checksummed bytes as network-order words; built on the first call.
    const tBufferWords& checksummedWords(std::span<const uint8_t> Bytes) const {
        if (!priv_headerwordsbuilt) {
            BytesToBufferWords(Bytes, priv_icmpsectionwords);
            priv_headerwordsbuilt = true;
        }
        return priv_icmpsectionwords;
    }
    bool holdsWordMemory() const {
        return priv_icmpsectionwords.capacity() != 0 || priv_payloadwords.capacity() != 0;
    }

    uint8_t priv_type = 0;
    uint8_t priv_code = 0;
    uint16_t priv_checksum = 0;
    uint16_t priv_echo_identifier = 0;
    uint16_t priv_echo_sequence = 0;
    int32_t priv_payloadlength = 0;
    int32_t priv_payloadoffset = 0;

private:
    mutable bool priv_headerwordsbuilt = false;
    mutable bool priv_payloadwordsbuilt = false;
    mutable tBufferWords priv_icmpsectionwords;
    mutable tBufferWords priv_payloadwords;
};

}  // namespace morwick
