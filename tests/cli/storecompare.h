/*
 * Compares two conversation stores. ExpectSameStore checks the name resolutions first, then eight
 * record dictionaries through ExpectSameMap. Maps are walked in lockstep, so both stores must
 * iterate in the same order, not merely hold equal records. Name resolutions are looked up by key
 * instead, and each entry is compared through one line of text. A failure then shows every field
 * of both entries.
 */
#pragma once
// Comparing two conversation stores record by record, for tests that feed the same frames
// two ways.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "storage/conversationstorage.h"

namespace morwick::test {

// Both stores hold the same records in the same order, dictionary by dictionary.
template <typename Map>
inline void ExpectSameMap(const Map& A, const Map& B, const char* Name) {
    // Sizes are asserted first, because the lockstep walk would step past B's end if B were
    // shorter.
    ASSERT_EQ(A.size(), B.size()) << Name;
    auto b = B.begin();
    for (const auto& [key, record] : A) {
        EXPECT_TRUE(key == b->first) << Name;
        // Records are compared with their own ==. A failing record is named by its dictionary key.
        EXPECT_TRUE(record == b->second) << Name << " " << record.DictionaryKey();
        ++b;
    }
}

// A name resolution entry as one line of its values.
inline std::string NameResolutionText(const tNameResolutionEntry& e) {
    // Fields are joined with "|", and first/last pairs with "-". Sets, lists and markers are
    // turned into numbers or strings first, so the texts compare equal only if every field
    // matches.
    return fmt::format("{}|{}|{}|{}|{}|{}-{}|{}-{}|{}-{}|{}-{}|{}|{}|{}|{}|{}|{}|{}|{}", e.FQDN.FullFQDN, e.isAnswer,
                       e.Answer.asString(), static_cast<int>(e.ReplyCode), e.FrameCount, e.FirstFrame, e.LastFrame,
                       e.FirstFrameOffset, e.LastFrameOffset, DateTimeToDBText(e.FirstFrameTime.datetime),
                       e.FirstFrameTime.nanoseconds, DateTimeToDBText(e.LastFrameTime.datetime),
                       e.LastFrameTime.nanoseconds, e.FirstFileID, e.LastFileID, DNSRecordTypeSetToNumber(e.QueryTypes),
                       e.QueryOnly, e.UniqueClients, e.Markers.mask(), InterfaceListToString(e.InterfaceList),
                       AttributesToLong(e.Attributes));
}

inline void ExpectSameNameResolutions(const tConversationStorage& A, const tConversationStorage& B) {
    ASSERT_EQ(A.NameResolutions().size(), B.NameResolutions().size()) << "name resolutions";
    for (const auto& [key, entry] : A.NameResolutions()) {
        // The lookup is by key, so entry order may differ between the stores, unlike the maps.
        const auto it = B.NameResolutions().find(key);
        ASSERT_NE(it, B.NameResolutions().end()) << key;
        EXPECT_EQ(NameResolutionText(it->second), NameResolutionText(entry)) << key;
    }
}

inline void ExpectSameStore(const tConversationStorage& A, const tConversationStorage& B) {
    ExpectSameNameResolutions(A, B);
    ExpectSameMap(A.MACEndpoints(), B.MACEndpoints(), "MAC endpoints");
    ExpectSameMap(A.MACConversations(), B.MACConversations(), "MAC conversations");
    ExpectSameMap(A.IPv4Endpoints(), B.IPv4Endpoints(), "IPv4 endpoints");
    ExpectSameMap(A.IPv4Conversations(), B.IPv4Conversations(), "IPv4 conversations");
    ExpectSameMap(A.IPv6Endpoints(), B.IPv6Endpoints(), "IPv6 endpoints");
    ExpectSameMap(A.IPv6Conversations(), B.IPv6Conversations(), "IPv6 conversations");
    ExpectSameMap(A.TCPConversations(), B.TCPConversations(), "TCP conversations");
    ExpectSameMap(A.UDPConversations(), B.UDPConversations(), "UDP conversations");
}

}  // namespace morwick::test
