/*
 * Gives capture filter types a printable name and keeps statistics records and capture interfaces
 * in lists that own them. Adding an interface also stores its pointer in a quick array slot chosen
 * by its index.
 */
#include "loader/interfacelist.h"

#include "base/errors.h"

namespace morwick {

std::string_view tPCAPNGCaptureFilter::FilterTypeName() const {
    switch (FilterType) {
        case cftLibPCAP: return "LibPCAP";
        case cftBPFByteCode: return "BPFByteCode";
        default: return "Unknown";
    }
}

tStatisticsRecord& tStatisticsRecordList::addEntry(std::unique_ptr<tStatisticsRecord> Entry) {
    // A null entry is rejected before it is stored, so the returned reference always names a
    // stored record; the record's address stays the same as the list grows.
    if (!Entry) throw tAssertionError(AssertionFailureText);
    priv_statisticslist.push_back(std::move(Entry));
    return *priv_statisticslist.back();
}

tCaptureInterface::tCaptureInterface(int32_t Index, uint32_t LinkType, tInterfaceOrigin Origin,
                                     bool OwnsItsStatisticsRecords)
    : priv_Index(Index),
      priv_OriginalIndex(Index),
      priv_LinkType(LinkType),
      priv_InterfaceStatistics(OwnsItsStatisticsRecords),
      priv_origin(Origin),
      priv_PacketLinkID(NewGUID()) {}

tCaptureInterface& tCaptureInterfaceList::Add(std::unique_ptr<tCaptureInterface> NewInterface) {
    if (!NewInterface || NewInterface->Index() < 0 || NewInterface->Index() >= QuickListSize)
        throw tAssertionError(AssertionFailureText);
    // The pointer is taken before the move, which leaves NewInterface empty.
    tCaptureInterface* added = NewInterface.get();
    priv_interfacelist.push_back(std::move(NewInterface));
    // The range check above keeps this slot inside the quick array.
    priv_quicklist[static_cast<size_t>(added->Index())] = added;
    return *added;
}

}  // namespace morwick
