/*
 * Converts conversation attribute sets and TCP flag sets to and from their stored bit words, each
 * through a table in attribute or flag order. It also reads and writes per-file interface lists as
 * text: entries are separated by ";", each parsed by tInterfaceFileIDEntry::initialize and merged
 * by file index. The file also resets records to one file, builds name-resolution dictionary keys
 * and puts together the TCP session description texts.
 */
#include "base/conversation_types.h"

#include <bit>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cctype>

namespace morwick {

namespace {

// Database bit of each attribute, in attribute order.
constexpr std::array<uint32_t, 16> kAttributeBits = {
    32768,  // caSingleFrame
    16,     // caEthernetTrailerPresent
    1,      // caTimeOutOfOrder
    4,      // caOneSidedCommunication
    2,      // caMultipleInterfaces
    8,      // caSpansMultipleFiles
    32,     // caIPFragmented
    64,     // caTCPMultiSession
    4096,   // caTCPSYNBlocked
    128,    // caTCPMultiSYNRetry
    256,    // caTCPSYNReset
    2048,   // caTCPPortReused
    512,    // caAddressPairFlipped
    1024,   // caHardSliced
    8192,   // caNoQuickFilter
    16384,  // caMultiTTL
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Leading blanks and a sign are allowed; reading stops at the first character that is not
// a digit, keeping what was read (0 when nothing was).
int64_t LenientInteger(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Unlike LenientNumber in base/addresstext, any whitespace may lead, and a value past the cap
    // ends reading early, so a long digit run yields a number just above 2^40 rather than
    // wrapping.
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > (int64_t{1} << 40)) break;  // far beyond any index; stop before overflow
    }
    return negative ? -value : value;
}

// Gives all three file fields of a freshly reset record the same index; each record's initialize
// calls it right after assigning a default record.
template <typename R>
void InitializeCommon(R& r, int32_t FileIndex) {
    r.FirstFileID = FileIndex;
    r.LastFileID = FileIndex;
    r.OriginFileIndex = FileIndex;
}

}  // namespace

// Each table value is a distinct power of two, so the sum equals a bitwise or; e.g.
// {caSingleFrame, caTimeOutOfOrder} gives 32768 + 1 = 32769.
uint32_t AttributesToLong(tConversationAttributeSet Attributes) {
    uint32_t value = 0;
    for (size_t a = 0; a < kAttributeBits.size(); ++a)
        if (Attributes.has(static_cast<tConversationAttribute>(a))) value += kAttributeBits[a];
    return value;
}

// Bits missing from the table are ignored, so 32769 | 65536 reads back as the same two attributes
// as 32769.
tConversationAttributeSet LongToAttributes(int64_t Value) {
    tConversationAttributeSet set;
    for (size_t a = 0; a < kAttributeBits.size(); ++a)
        if ((Value & kAttributeBits[a]) != 0) set.add(static_cast<tConversationAttribute>(a));
    return set;
}

// ---- Interface entries and lists ----

void tInterfaceFileIDEntry::initialize(std::string_view ValueAsString) {
    *this = tInterfaceFileIDEntry{};
    // The file number is read before the first "/" and must be 1 to INT32_MAX, otherwise the entry
    // stays default; indices are read between the first and any second "/", so "3/0,5" gives file
    // 3 with indices 0 and 5.
    const size_t slash = ValueAsString.find('/');
    const int64_t file = LenientInteger(Trim(ValueAsString.substr(0, slash)));
    if (file <= 0 || file > INT32_MAX) return;
    FileIndex = static_cast<int32_t>(file);
    if (slash == std::string_view::npos) return;
    std::string_view list = ValueAsString.substr(slash + 1);
    list = list.substr(0, list.find('/'));
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view piece = list.substr(0, comma);
        if (!Trim(piece).empty()) {
            // n mod 32 of the number as written (negative numbers count from the top).
            const int64_t n = LenientInteger(piece);
            // E.g. -1 gives ((-1 % 32) + 32) % 32 = 31, and 33 gives 1.
            MarkInterfaceIndexActive(static_cast<uint32_t>(((n % 32) + 32) % 32));
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// Writes the set indices lowest first, clearing each with flags &= flags - 1; an index is at most
// 31, so two digits suffice. Flags with bits 0 and 5 give "0,5".
size_t tInterfaceFileIDEntry::WriteText(char* Out) const {
    char* at = Out;
    for (uint32_t flags = InterfaceFlags; flags != 0; flags &= flags - 1) {
        const int bit = std::countr_zero(flags);
        if (at != Out) *at++ = ',';
        if (bit >= 10) *at++ = static_cast<char>('0' + bit / 10);
        *at++ = static_cast<char>('0' + bit % 10);
    }
    return static_cast<size_t>(at - Out);
}

std::string tInterfaceFileIDEntry::toString() const {
    char text[MaxText];
    return std::string(text, WriteText(text));
}

// Indices come out in ascending order, the same order WriteText uses.
std::vector<int32_t> tInterfaceFileIDEntry::GetInterfaceIndexList() const {
    std::vector<int32_t> list;
    for (int bit = 0; bit < 32; ++bit)
        if ((InterfaceFlags & (uint32_t{1} << bit)) != 0) list.push_back(bit);
    return list;
}

// While the list holds one entry it lives inline in priv_first; the first spill copies that entry
// into priv_more ahead of the new one, so priv_more then holds every entry in order.
void tInterfaceFileIDList::pushBackSlow(const tInterfaceFileIDEntry& Entry) {
    {
        if (priv_more.empty()) {
            priv_more.reserve(4);
            priv_more.push_back(priv_first);
        }
        priv_more.push_back(Entry);
    }
    ++priv_count;
}

// Equal only with the same entries in the same order.
bool tInterfaceFileIDList::operator==(const tInterfaceFileIDList& o) const {
    return std::equal(begin(), end(), o.begin(), o.end());
}

// A single entry is written as its indices alone, without its file number; several are written as
// "file/indices" joined by ";", e.g. "2/0,3;5/1".
std::string InterfaceListToString(const tInterfaceFileIDList& List) {
    if (List.empty()) return {};
    if (List.size() == 1) return List[0].toString();
    std::string text;
    for (const auto& entry : List) {
        if (!text.empty()) text += ';';
        text += fmt::format("{}/{}", entry.FileIndex, entry.toString());
    }
    return text;
}

// Blank text gives an empty list; otherwise every ";"-separated piece adds an entry, and a piece
// with no valid file number adds a default entry.
tInterfaceFileIDList InterfaceListFromString(std::string_view Text) {
    tInterfaceFileIDList list;
    if (Trim(Text).empty()) return list;
    for (;;) {
        const size_t semicolon = Text.find(';');
        tInterfaceFileIDEntry entry;
        entry.initialize(Text.substr(0, semicolon));
        list.push_back(entry);
        if (semicolon == std::string_view::npos) break;
        Text.remove_prefix(semicolon + 1);
    }
    return list;
}

// An entry whose file index is already listed ors its flags into that entry instead of adding a
// second one.
void AddInterfaceEntry(tInterfaceFileIDList& List, const tInterfaceFileIDEntry& Entry) {
    for (auto& existing : List) {
        if (existing.FileIndex == Entry.FileIndex) {
            existing.InterfaceFlags |= Entry.InterfaceFlags;
            return;
        }
    }
    List.push_back(Entry);
}

void MergeInterfaceListIntoGeneral(tInterfaceFileIDList& A, const tInterfaceFileIDList& B) {
    // With one entry each and the same file index this ors the flags, as the inline case
    // does; the two rules agree.
    for (const auto& entry : B) AddInterfaceEntry(A, entry);
}

// A is copied and B merged into the copy, so neither argument changes.
tInterfaceFileIDList MergeInterfaceLists(const tInterfaceFileIDList& A, const tInterfaceFileIDList& B) {
    tInterfaceFileIDList result = A;
    MergeInterfaceListInto(result, B);
    return result;
}

bool FileIndexExistsInList(const tInterfaceFileIDList& List, int32_t FileIndex) {
    return std::any_of(List.begin(), List.end(), [&](const auto& e) { return e.FileIndex == FileIndex; });
}

// Only file indices are compared; flags are ignored.
bool SameFileSet(const tInterfaceFileIDList& A, const tInterfaceFileIDList& B) {
    if (A.size() == 1 && B.size() == 1) return A[0].FileIndex == B[0].FileIndex;
    if (A.size() != B.size()) return false;
    return std::all_of(A.begin(), A.end(), [&](const auto& e) { return FileIndexExistsInList(B, e.FileIndex); });
}

// ---- Records ----

void tMACEndpoint::initialize(int32_t FileIndex) {
    *this = tMACEndpoint{};
    // Assigning a default record first clears every field the previous use left behind.
    InitializeCommon(*this, FileIndex);
}
template <typename Names>
void tIPEndpointOf<Names>::initialize(int32_t FileIndex) {
    *this = tIPEndpointOf{};
    InitializeCommon(*this, FileIndex);
}
template void tIPv4Endpoint::initialize(int32_t);
template void tIPv6Endpoint::initialize(int32_t);
void tMACConversation::initialize(int32_t FileIndex) {
    *this = tMACConversation{};
    InitializeCommon(*this, FileIndex);
}
template <typename Names>
void tIPConversationOf<Names>::initialize(int32_t FileIndex) {
    *this = tIPConversationOf{};
    InitializeCommon(*this, FileIndex);
}
template void tIPv4Conversation::initialize(int32_t);
template void tIPv6Conversation::initialize(int32_t);
void tTCPConversation::initialize(int32_t FileIndex) {
    *this = tTCPConversation{};
    InitializeCommon(*this, FileIndex);
}
void tUDPConversation::initialize(int32_t FileIndex) {
    *this = tUDPConversation{};
    InitializeCommon(*this, FileIndex);
}
// Sets only the first and last file, not an origin index.
void tNameResolutionEntry::initialize(int32_t FileIndex) {
    *this = tNameResolutionEntry{};
    FirstFileID = FileIndex;
    LastFileID = FileIndex;
}

std::string tNameResolutionEntry::DictionaryKey() const {
    std::string key;
    DictionaryKeyInto(key);
    return key;
}

// The FQDN is lowercased, so keys match regardless of case; then come "-1-" or "-0-" for isAnswer,
// the answer's key text and "-" with the numeric reply code.
void tNameResolutionEntry::DictionaryKeyInto(std::string& Key) const {
    Key.assign(FQDN.FullFQDN);
    for (char& c : Key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Key += isAnswer ? "-1-" : "-0-";
    Answer.AppendDictionaryKey(Key);
    fmt::format_to(std::back_inserter(Key), "-{}", ReturnCodeToNumber(ReplyCode));
}

// ---- Descriptions ----

std::string_view SessionStatusText(uint8_t SessionStatus) {
    // Indexed by session status 0 to 11; any other status yields an empty text.
    static constexpr std::array<std::string_view, 12> kLabels = {
        "No Handshake or teardown",
        "SYN sent",
        "SYN/ACK sent",
        "SYN Two Way",
        "TCP half-open",
        "SYN rejected",
        "Handshake complete",
        "Handshake and Teardown",
        "Teardown",
        "TCP half-open then reset",
        "Client IP refused by server application",
        "New socket closed due to client inactivity",
    };
    return SessionStatus < kLabels.size() ? kLabels[SessionStatus] : std::string_view{};
}

// Out-of-order frames replace the status label. For statuses 6 and 7 a SYN reset text replaces the
// label and takes precedence over multi SYN retry, even when frames were out of order. Suffixes
// follow in table order, so status 6 with caTCPSYNReset and caIPFragmented reads "Handshake
// complete after initial SYN reject, IP fragmented".
std::string SessionDescription(uint8_t SessionStatus, tConversationAttributeSet Attributes) {
    std::string text(Attributes.has(caTimeOutOfOrder) ? std::string_view("Frames out-of-order")
                                                      : SessionStatusText(SessionStatus));
    if (Attributes.has(caTCPSYNReset)) {
        if (SessionStatus == 6) text = "Handshake complete after initial SYN reject";
        if (SessionStatus == 7) text = "Handshake and Teardown after initial SYN reject";
    } else if (Attributes.has(caTCPMultiSYNRetry)) {
        if (SessionStatus == 6) text = "Handshake complete after multi SYN retry";
        if (SessionStatus == 7) text = "Handshake and Teardown after multi SYN retry";
    }
    static constexpr std::pair<tConversationAttribute, std::string_view> kSuffixes[] = {
        {caTCPSYNBlocked, ", SYN blocked"},
        {caTCPPortReused, ", port reused"},
        {caSpansMultipleFiles, ", spans multiple files"},
        {caEthernetTrailerPresent, ", has Ethernet trailer"},
        {caIPFragmented, ", IP fragmented"},
        {caHardSliced, ", HardSliced"},
        {caMultiTTL, ", MultiTTL"},
    };
    for (const auto& [attribute, suffix] : kSuffixes)
        if (Attributes.has(attribute)) text += suffix;
    return text;
}

// ---- TCP flags ----

namespace {

// Flag bits of the header's flag field, in the order of tTCPFlags.
constexpr uint16_t kFlagBits[] = {
    0x002,  // tcpSYN
    0x010,  // tcpACK
    0x001,  // tcpFIN
    0x004,  // tcpRST
    0x008,  // tcpPSH
    0x020,  // tcpURG
    0x040,  // tcpECN
    0x080,  // tcpCWR
    0x100,  // tcpNON
    0x200,  // tcpRS1
    0x400,  // tcpRS2
};

}  // namespace

// E.g. {tcpSYN, tcpACK} gives 0x002 | 0x010 = 0x012.
uint16_t TCPFlagsToWord(tTCPFlagMask Flags) {
    uint16_t word = 0;
    for (size_t i = 0; i < std::size(kFlagBits); ++i)
        if (Flags.has(static_cast<tTCPFlags>(i))) word = static_cast<uint16_t>(word | kFlagBits[i]);
    return word;
}

namespace {

// The set masks of the six low flag bits (FIN .. URG), which the flag order reorders;
// the bits from ECN (0x040) on stand at the same place in the word and in the set.
constexpr std::array<uint16_t, 64> MakeLowFlagMasks() {
    // One mask for each of the 64 values of the low six header bits. E.g. word 0x012 maps to the
    // set bits of tcpSYN and tcpACK (0b11), because SYN and ACK come first in the flag order.
    std::array<uint16_t, 64> masks{};
    for (uint16_t word = 0; word < 64; ++word)
        for (size_t i = 0; i < std::size(kFlagBits); ++i)
            if (word & kFlagBits[i]) masks[word] = static_cast<uint16_t>(masks[word] | (1u << i));
    return masks;
}
constexpr std::array<uint16_t, 64> kLowFlagMasks = MakeLowFlagMasks();
// Checks the two ends of the run from ECN to RS2, where a flag's set bit and header bit coincide,
// which WordToTCPFlags relies on.
static_assert(kFlagBits[tcpECN] == 1u << tcpECN && kFlagBits[tcpRS2] == 1u << tcpRS2);

}  // namespace

tTCPFlagMask WordToTCPFlags(uint16_t Word) {
    // The low six bits go through the table and ECN to RS2 (0x7C0) pass through unchanged; higher
    // bits are dropped. E.g. 0x052 gives 0b11 | 0x040.
    return tTCPFlagMask::FromMask(static_cast<uint16_t>(kLowFlagMasks[Word & 0x3F] | (Word & 0x7C0)));
}

}  // namespace morwick
