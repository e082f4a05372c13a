#pragma once
// Link and network address values: MAC, IPv4 and IPv6 addresses, version-neutral IP
// addresses, sockets (address, port, VLAN id), their source/destination pairs, the
// 5-tuple, domain names and name-resolution answers.
//
// The address, socket and pair records are plain, trivially copyable and never allocate;
// their texts are built only when asked for. Their text forms are stored in the meta
// database and read back, so they are exact to the character.
//
// Dictionary keys. Every record that the conversation store files has two keys:
//  - DictionaryKey(): the key text, built from the normalised record, so both directions
//    of a conversation share it. Pair keys never contain a VLAN id.
//  - BinaryKey(): a small fixed-size, trivially copyable struct with == and a std::hash,
//    also built from the normalised record. Two records have equal binary keys exactly
//    when their key texts are equal (masks and prefix lengths, which the key texts leave
//    out, are left out as well; no binary key holds a VLAN id). The store's hash maps are
//    keyed by these; the texts are for display and debugging.
//
// Text parsers raise tAssertionError with the messages quoted at each function.
#include "base/addresskeys.h"
#include "base/ipaddresses.h"
#include "base/names.h"
#include "base/sockets.h"
