#pragma once
// The nine tables a conversation store is written to and read back from: each table's
// statements and the descriptor of every column (storage/tablecolumns.h).
#include "base/conversation_types.h"
#include "storage/tablecolumns.h"

namespace morwick {

extern const tRecordTable<tMACEndpoint> MACEndpointsTable;
extern const tRecordTable<tMACConversation> MACConversationsTable;
extern const tRecordTable<tIPv4Endpoint> IPv4EndpointsTable;
extern const tRecordTable<tIPv4Conversation> IPv4ConversationsTable;
extern const tRecordTable<tIPv6Endpoint> IPv6EndpointsTable;
extern const tRecordTable<tIPv6Conversation> IPv6ConversationsTable;
extern const tRecordTable<tTCPConversation> TCPConversationsTable;
extern const tRecordTable<tUDPConversation> UDPConversationsTable;
extern const tRecordTable<tNameResolutionEntry> NameResolutionTable;

}  // namespace morwick
