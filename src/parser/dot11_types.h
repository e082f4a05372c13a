#pragma once
// IEEE 802.11 frame subtypes as the parse walk names them. The MAC header parser maps the
// frame-control type and subtype bits to one of these; the parse master hands the value
// on to the management body parser.
#include <cstdint>

namespace morwick {

enum t802dot11FrameSubType : uint8_t {
    // Management frames.
    mgmtftNone, mgmtftAssocReq, mgmtftAssocResp, mgmtftReassocReq, mgmtftReassocResp,
    mgmtftProbeReq, mgmtftProbeResp, mgmtftBeacon, mgmtftATIM, mgmtftDisassoc, mgmtftAuth,
    mgmtftDeAuth, mgmtftAction, mgmtftActionNoAck,
    // Control frames.
    ctrlftNone, ctrlWrapper, ctrlftBlockAckReq, ctrlftBlockAck, ctrlftPSPoll, ctrlftRTS,
    ctrlftCTS, ctrlftACK, ctrlftCFend, ctrlftCFEndAck,
    // Data frames.
    dftNone, dftData, dftDataCFAck, dftDataCFPoll, dftDataCFAckCFPoll, dftNull, dftCFAck,
    dftCFPoll, dftCFAckCFPoll, dftQoSData, dftQoSDataCFAck, dftQoSDataCFPoll,
    dftQoSCFAckCFPoll, dftQoSNull, dftQoSCFPollNoData, dftQoSCFAckNoData
};
static_assert(dftQoSCFAckNoData == 39);

}  // namespace morwick
