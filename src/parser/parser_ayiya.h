#pragma once
// AYIYA ("Anything In Anything") tunnel header: an 8-byte fixed part, then an identity of
// 2^n bytes and a signature of 4*m bytes, then the carried packet, whose IP protocol
// number the header names.
#include <cstdint>
#include <span>

#include "parser/frameparser.h"

namespace morwick {

enum tAYIYAIDType : uint8_t { aitNone, aitInteger, aitASCII };
enum tAYIYAHashMethod : uint8_t { ahmNoHash, ahmMD5, ahmSHA1 };
enum tAYIYAAuthenticationMethod : uint8_t { aamNoAuth, aamSharedSecret, aamPubKey };
enum tAYIYAOperationCode : uint8_t {
    aocNOP, aocForward, aocEchoReq, aocEchoReqAndFwd, aocEchoResp, aocMOTD, aocQueryReq,
    aocQueryResp
};

class tAYIYAParser : public tFrameParser {
public:
    static constexpr int32_t kHeaderSize = 8;

    using tFrameParser::tFrameParser;

    // Eight bytes captured, no unknown identity type or hash method, authentication
    // method below 3 and operation code below 8. Sets OSILayer 3.
    bool checkIsPlausible() override;
    // Needs the fixed header (else prFailUndersize); an identity or signature that is not
    // wholly captured gives prFailInvalidValues.
    tParseResult parse() override;

    // 2^n bytes for the length code n of the header, 1 .. 32768.
    uint16_t IDLength() const { return priv_IDLen; }
    tAYIYAIDType IDType() const { return priv_IDType; }
    uint16_t SignatureLength() const { return priv_SigLen; }
    tAYIYAHashMethod HashMethod() const { return priv_HshMeth; }
    tAYIYAAuthenticationMethod AuthMethod() const { return priv_AuthMeth; }
    tAYIYAOperationCode OpCode() const { return priv_OpCode; }
    uint32_t EpochTime() const { return priv_EpochTime; }
    // Views into the frame bytes; valid as long as those bytes are.
    std::span<const uint8_t> Identity() const { return priv_Identity; }
    std::span<const uint8_t> Signature() const { return priv_signature; }

private:
    // The length code may reach 15, whose 32768 bytes an 8-bit field cannot hold.
    uint16_t priv_IDLen = 0;
    tAYIYAIDType priv_IDType = aitNone;
    uint16_t priv_SigLen = 0;
    tAYIYAHashMethod priv_HshMeth = ahmNoHash;
    tAYIYAAuthenticationMethod priv_AuthMeth = aamNoAuth;
    tAYIYAOperationCode priv_OpCode = aocNOP;
    uint32_t priv_EpochTime = 0;
    std::span<const uint8_t> priv_Identity;
    std::span<const uint8_t> priv_signature;
};

}  // namespace morwick
