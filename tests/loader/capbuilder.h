#pragma once
// Builds Sniffer CAP (version 2) files in memory for the loader tests: a 128-byte file
// header and 40-byte record headers, all fields little-endian. Ring buffer files are
// laid out as the capture hardware leaves them: the newest records in the first slots
// from offset 128, the oldest from the shifted start offset to the end of the file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader/pcapfixture.h"

namespace morwick::testing {

struct tCapHeader {
    std::string Version = "002.001";  // 8 bytes from offset 4, zero-padded
    uint32_t StartTime = 1'581'728'523;  // 2020-02-15 01:02:03 UTC
    int64_t FrameCount = -1;             // -1: the number of records added
    int64_t FirstRecord = -1;            // -1: 128, or the ring buffer's shifted start
    uint8_t Network = 0;
    uint8_t Enhancement = 0;
    uint8_t TimeUnit = 0;
    uint64_t StartTick = 0;
    uint32_t LineSpeed = 100'000'000;
    uint8_t Module = 0;       // 0 NDIS, 2 GigPod, 3 OtherPod, 5 OtherPod2, 6 GE10/GE20
    uint8_t Channels = 0;     // blades for module 6
    uint8_t BladeInUse = 0;
};

struct tCapRecord {
    uint64_t Ticks = 0;
    std::vector<uint8_t> Data;
    int64_t OriginalLength = -1;  // -1: the size of Data
    int64_t CapturedLength = -1;  // the stored-length field; -1: the size of Data
    uint16_t TrueLength = 0;      // GigPod true length
    uint8_t Channel = 0;
    uint8_t Blade = 0;
    uint8_t Local = 0;
};

class tCapBuilder {
public:
    tCapHeader Header;
    std::vector<tCapRecord> Records;

    tCapBuilder& Add(tCapRecord record) {
        Records.push_back(std::move(record));
        return *this;
    }
    // A record of Length counting bytes (0, 1, 2, ... from Start) at Ticks.
    tCapBuilder& Add(uint64_t ticks, size_t length, uint8_t start = 0) {
        tCapRecord record;
        record.Ticks = ticks;
        record.Data = Counting(length, start);
        return Add(std::move(record));
    }

    static std::vector<uint8_t> Counting(size_t length, uint8_t start = 0) {
        return tPcapBuilder::Counting(length, start);
    }

    // Header and records in capture order.
    std::vector<uint8_t> Bytes() const { return Build(0); }

    // A ring buffer file that wrapped before record WrapAt (1 to the last): records
    // WrapAt to the last stand in the first slots from offset 128, the older records 0 to
    // WrapAt - 1 from the shifted start offset to the end of the file. The header's start
    // offset points at record 0 unless Header.FirstRecord is set.
    std::vector<uint8_t> RingBytes(size_t WrapAt) const { return Build(WrapAt); }

    // Size of record i in the file.
    size_t RecordSize(size_t i) const { return 40 + Records[i].Data.size(); }
    // File offset of record i in Bytes() (WrapAt 0) or RingBytes(WrapAt).
    size_t RecordOffset(size_t i, size_t WrapAt = 0) const {
        size_t offset = 128;
        if (WrapAt > 0 && i >= WrapAt) {
            for (size_t k = WrapAt; k < i; ++k) offset += RecordSize(k);
            return offset;
        }
        for (size_t k = WrapAt; k < Records.size() && WrapAt > 0; ++k) offset += RecordSize(k);
        for (size_t k = 0; k < i; ++k) offset += RecordSize(k);
        return offset;
    }

private:
    std::vector<uint8_t> Build(size_t WrapAt) const {
        std::vector<uint8_t> out(128, 0);
        out[0] = 'X';
        out[1] = 'C';
        out[2] = 'P';
        std::memcpy(out.data() + 4, Header.Version.data(), std::min<size_t>(Header.Version.size(), 8));
        Put32(out, 12, Header.StartTime);
        Put32(out, 16, static_cast<uint32_t>(Header.FrameCount < 0 ? Records.size() : Header.FrameCount));
        out[44] = Header.Network;
        out[45] = Header.Enhancement;
        out[48] = Header.TimeUnit;
        Put32(out, 52, static_cast<uint32_t>(Header.StartTick));
        Put32(out, 56, static_cast<uint32_t>(Header.StartTick >> 32));
        Put32(out, 60, Header.LineSpeed);
        out[84] = Header.Module;
        out[86] = Header.Channels;
        out[88] = Header.BladeInUse;

        // WrapAt 0: capture order. Otherwise the records after the wrap come first.
        std::vector<size_t> order;
        for (size_t i = WrapAt; i < Records.size() && WrapAt > 0; ++i) order.push_back(i);
        for (size_t i = 0; i < (WrapAt > 0 ? WrapAt : Records.size()); ++i) order.push_back(i);
        const size_t firstRecord = RecordOffset(0, WrapAt);
        Put32(out, 24, static_cast<uint32_t>(Header.FirstRecord >= 0 ? Header.FirstRecord : firstRecord));
        for (size_t i : order) AppendRecord(out, Records[i]);
        Put32(out, 28, static_cast<uint32_t>(out.size()));
        return out;
    }

    static void AppendRecord(std::vector<uint8_t>& out, const tCapRecord& r) {
        const size_t at = out.size();
        out.resize(at + 40, 0);
        Put32(out, at, static_cast<uint32_t>(r.Ticks));
        Put32(out, at + 4, static_cast<uint32_t>(r.Ticks >> 32));
        Put16(out, at + 8, static_cast<uint16_t>(r.OriginalLength < 0 ? r.Data.size() : r.OriginalLength));
        Put16(out, at + 10, static_cast<uint16_t>(r.CapturedLength < 0 ? r.Data.size() : r.CapturedLength));
        out[at + 23] = r.Local;
        out[at + 24] = r.Channel;
        out[at + 25] = r.Blade;
        Put16(out, at + 28, r.TrueLength);
        out.insert(out.end(), r.Data.begin(), r.Data.end());
    }
    static void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    static void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
        Put16(out, at, static_cast<uint16_t>(v));
        Put16(out, at + 2, static_cast<uint16_t>(v >> 16));
    }
};

}  // namespace morwick::testing
