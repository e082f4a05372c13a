#pragma once
// Builds Sniffer ENC files in memory for the loader tests: the signature, a version
// record, frame records and any other records, each field settable so that a test can
// make the one fault it is about.
#include <cstdint>
#include <string>
#include <vector>

#include "loader/pcapfixture.h"

namespace morwick::testing {

// The fields of a version record; the defaults make a readable Ethernet file.
struct tENCVersion {
    uint16_t Major = 4;
    uint16_t Minor = 0;
    uint16_t Time = 0;       // DOS time
    uint16_t Date = 0x5029;  // DOS date: 2020-01-09
    uint8_t RecordType = 4;
    uint8_t Network = 1;
    uint8_t Format = 1;
    uint8_t TimeUnit = 1;
    uint8_t CompressionVersion = 0;
    uint8_t CompressionLevel = 0;
    uint16_t DataLength = 18;  // the length written into the record header
};

// One frame record; sizes left at -1 follow the bytes given.
struct tENCFrame {
    uint64_t Ticks = 0;  // 40 bits: low, middle and high part
    uint8_t Day = 0;
    std::vector<uint8_t> Bytes;
    uint16_t TrueSize = 0;
    int32_t CapturedSize = -1;  // the captured size field
    int32_t DataLength = -1;    // the record's data length, 14 + captured bytes by default
    uint32_t Padding = 0;       // bytes behind the captured ones, inside the record
};

class tENCBuilder {
public:
    static constexpr uint8_t SignatureBytes[17] = {'T', 'R', 'S', 'N', 'I', 'F', 'F', ' ', 'd',
                                                   'a', 't', 'a', ' ', ' ', ' ', ' ', 0x1A};

    // The signature followed by a version record.
    explicit tENCBuilder(const tENCVersion& version = {}) {
        bytes.assign(std::begin(SignatureBytes), std::end(SignatureBytes));
        RecordHeader(1, version.DataLength);
        Put16(version.Major);
        Put16(version.Minor);
        Put16(version.Time);
        Put16(version.Date);
        bytes.push_back(version.RecordType);
        bytes.push_back(version.Network);
        bytes.push_back(version.Format);
        bytes.push_back(version.TimeUnit);
        bytes.push_back(version.CompressionVersion);
        bytes.push_back(version.CompressionLevel);
        for (int i = 14; i < version.DataLength; ++i) bytes.push_back(0);
    }

    tENCBuilder& Frame(const tENCFrame& frame) {
        const uint16_t captured =
            static_cast<uint16_t>(frame.CapturedSize < 0 ? frame.Bytes.size() : frame.CapturedSize);
        const uint16_t length = static_cast<uint16_t>(
            frame.DataLength < 0 ? 14 + frame.Bytes.size() + frame.Padding : frame.DataLength);
        RecordHeader(4, length);
        Put16(static_cast<uint16_t>(frame.Ticks & 0xFFFF));
        Put16(static_cast<uint16_t>((frame.Ticks >> 16) & 0xFFFF));
        bytes.push_back(static_cast<uint8_t>((frame.Ticks >> 32) & 0xFF));
        bytes.push_back(frame.Day);
        Put16(captured);
        bytes.push_back(0);  // frame status
        bytes.push_back(0);  // flags
        Put16(frame.TrueSize);
        Put16(0);  // reserved
        bytes.insert(bytes.end(), frame.Bytes.begin(), frame.Bytes.end());
        bytes.insert(bytes.end(), frame.Padding, 0xEE);
        return *this;
    }

    // A record of any type holding Data (its length field follows Data unless given).
    tENCBuilder& Record(uint16_t type, const std::vector<uint8_t>& data, int32_t length = -1) {
        RecordHeader(type, static_cast<uint16_t>(length < 0 ? data.size() : length));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }

    tENCBuilder& EndOfFile() { return Record(3, {}); }

    // File offset where the next record will start.
    int64_t Size() const { return static_cast<int64_t>(bytes.size()); }

    // Bytes 0, 1, 2, ... of the given count, starting at First.
    static std::vector<uint8_t> Counting(size_t length, uint8_t start = 0) {
        return tPcapBuilder::Counting(length, start);
    }

    std::vector<uint8_t> bytes;

private:
    void RecordHeader(uint16_t type, uint16_t length) {
        Put16(type);
        Put16(length);
        Put16(0);  // reserved
    }
    void Put16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
};

}  // namespace morwick::testing
