/*
 * Decodes a DNS message held in one section of a captured frame: the header's flags and counts,
 * then every section's records in wire order, each record's fixed fields first and then the data
 * of the types it knows. parse() fills the counts and, only when records are announced, takes a
 * set of record lists from a per-thread stock. Its section parsers share one position that each
 * record moves on, and the first record that cannot be read stops all later sections. Records are
 * reused across messages: NextRecord resets a kept record or appends one, priv_recordcount says
 * how many of each list belong to this message, and QueryList/AnswerList show only that prefix.
 * The destructor gives the lists back.
 */
#include "parser/parser_dns.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/debuglog.h"

namespace morwick {

namespace {
// Header offsets from the first byte of the message.
constexpr int32_t kTransactionIDAt = 0;
constexpr int32_t kFlagsAt = 2;
// The four 16-bit section counts: zone, prerequisite and update counts for update messages,
// otherwise question, answer and authority counts; the last is always the additional count.
constexpr int32_t kCountAt4 = 4;
constexpr int32_t kCountAt6 = 6;
constexpr int32_t kCountAt8 = 8;
constexpr int32_t kCountAt10 = 10;
// Owner name is followed by type, class, TTL and data length.
constexpr int32_t kRecordFixedSize = 10;

// The OSI layer a DNS parser reports.
constexpr uint8_t kDNSOSILayer = 5;

// The sections, as indexes of a parser's record lists and counts.
enum tSection : int { secQuery, secAnswer, secAuthority, secZone, secPrerequisite, secUpdate, secAdditional };

// Empties a name, keeping the buffers of its texts and label list.
void ClearName(tFQDN& Name) {
    Name.FullFQDN.clear();
    Name.FullFQDNBackwards.clear();
    Name.ElementCount = 0;
    Name.Elements.clear();
}

// A record as made anew, its texts keeping their buffers.
void ResetRecord(tDNSQueryRecord& R) {
    ClearName(R.Name);
    R.RecordType = dnsrtUnknown;
    R.RecordClass = dnsrcUnknown;
    // 0 is the value parseQuerySection takes as parsed.
    R.ParseStatus = 0;
}
// parseRecordData sets only the fields of the type it meets, so every field must return to its
// default here or a record would show data from an earlier message.
void ResetRecord(tDNSAnswerRecord& R) {
    ClearName(R.Name);
    R.RecordType = dnsrtUnknown;
    R.RecordClass = dnsrcUnknown;
    R.TTL = 0;
    R.Length = 0;
    R.Preference = 0;
    R.Answer.AnswerType = nraUnknown;
    R.Answer.IPAddress = tIPAddress{};
    ClearName(R.Answer.FQDN);
    R.Answer.TextValue.clear();
    R.Txt.clear();
    ClearName(R.NameServer);
    ClearName(R.Mailbox);
    R.SerialNumber = 0;
    R.RefreshInterval = 0;
    R.RetryInterval = 0;
    R.ExpirationLimit = 0;
    R.MinimumTTL = 0;
    R.ServicePriority = 0;
    R.ServiceWeight = 0;
    R.ServicePort = 0;
    ClearName(R.ServiceTarget);
    R.ParseStatus = prNotParsed;
}

// The next record of a list whose first Used records are taken: one kept from an earlier
// message and reset, or a new one.
template <typename R>
R& NextRecord(std::vector<R>& List, uint32_t Used) {
    // Used is the section's parsed count, so the record at that index was left by an earlier
    // message or by a record of this one that failed, and is reset before reuse.
    if (Used < List.size()) {
        R& r = List[Used];
        ResetRecord(r);
        return r;
    }
    // A new record starts from its default member values and needs no reset.
    return List.emplace_back();
}
}  // namespace

// One parser's lists, owned by the thread's stock; InUse keeps TakeRecordLists from handing the
// set to a second living parser.
struct tDNSRecordLists {
    // By section: the question and zone sections use their Query list, the others their
    // Answer list.
    std::vector<tDNSQueryRecord> Query[tDNSParser::kSectionCount];
    std::vector<tDNSAnswerRecord> Answer[tDNSParser::kSectionCount];
    bool InUse = false;
};

namespace {
// The thread's record lists: a parser takes one set while it lives (a thread seldom has
// more than one DNS parser alive at a time) and gives it back when destroyed, on the
// thread that made it as a parse master lives within the handling of one frame. A list
// keeps as many records as the longest section it served.
tDNSRecordLists* TakeRecordLists() {
    // Freed when the thread ends; each set sits behind a unique_ptr, so its address stays fixed
    // while the vector grows and priv_lists stays valid.
    thread_local std::vector<std::unique_ptr<tDNSRecordLists>> stock;
    // The first free set is reused, so its records and their buffers serve the next parser.
    for (const auto& lists : stock) {
        if (!lists->InUse) {
            lists->InUse = true;
            return lists.get();
        }
    }
    // No set free: a new one joins the stock and stays there after its parser ends.
    tDNSRecordLists* lists = stock.emplace_back(std::make_unique<tDNSRecordLists>()).get();
    lists->InUse = true;
    return lists;
}

// Count is the section's parsed count, which only grows after NextRecord has given a record at
// that index, so it never exceeds the list's size.
template <typename R>
std::span<const R> FirstRecords(const std::vector<R>& List, uint32_t Count) {
    return std::span<const R>(List.data(), Count);
}
}  // namespace

// Only the flag is cleared; the records stay in the set, buffers and all, for the next parser on
// this thread.
tDNSParser::~tDNSParser() {
    if (priv_lists) priv_lists->InUse = false;
}

// Section must be one of the tSection indexes, below kSectionCount.
tDNSQueryRecordSet tDNSParser::QueryList(int Section) const {
    return priv_lists ? FirstRecords(priv_lists->Query[Section], priv_recordcount[Section]) : tDNSQueryRecordSet{};
}
tDNSAnswerRecordSet tDNSParser::AnswerList(int Section) const {
    return priv_lists ? FirstRecords(priv_lists->Answer[Section], priv_recordcount[Section]) : tDNSAnswerRecordSet{};
}
tDNSQueryRecordSet tDNSParser::QueryRecordSet() const { return QueryList(secQuery); }
tDNSQueryRecordSet tDNSParser::ZoneRecordSet() const { return QueryList(secZone); }
tDNSAnswerRecordSet tDNSParser::AnswerRecordSet() const { return AnswerList(secAnswer); }
tDNSAnswerRecordSet tDNSParser::NSRecordSet() const { return AnswerList(secAuthority); }
tDNSAnswerRecordSet tDNSParser::AdditionalRecordSet() const { return AnswerList(secAdditional); }
tDNSAnswerRecordSet tDNSParser::PrerequisitesRecordSet() const { return AnswerList(secPrerequisite); }
tDNSAnswerRecordSet tDNSParser::UpdateRecordSet() const { return AnswerList(secUpdate); }

// Opcodes 0 to 5 are cast straight to the enumeration, so its order follows the wire: 5 gives
// dnsocUpdate.
tDNSOpCode DNSOpCodeFromWire(uint8_t Value) {
    return Value <= 5 ? static_cast<tDNSOpCode>(Value) : dnsocUnknown;
}

// Cast by value like opcodes: wire value 3 becomes the enumerator whose value is 3.
tDNSReturnCode DNSReplyCodeFromWire(uint8_t Value) {
    return Value <= 10 ? static_cast<tDNSReturnCode>(Value) : dnsrcAvailable;
}

tDNSRecordClass DNSRecordClassFromWire(uint16_t Value) {
    switch (Value) {
        case 1: return dnsrcInternet;
        case 3: return dnsrcChaos;
        case 254: return dnssrcNONE;
        case 255: return dnssrcANY;
        default: return dnsrcUnknown;
    }
}

// Each listed wire type has its own enumerator; anything else, such as 0, is dnsrtUnknown, which
// parseRecordData leaves to its default case.
tDNSRecordType DNSRecordTypeFromWire(uint16_t Value) {
    switch (Value) {
        case 1: return dnsrtA;
        case 2: return dnsrtNS;
        case 5: return dnsrtCNAME;
        case 6: return dnsrtSOA;
        case 12: return dnsrtPTR;
        case 15: return dnsrtMX;
        case 16: return dnsrtTXT;
        case 18: return dnsrtAFSDB;
        case 24: return dnsrtSIG;
        case 25: return dnsrtKEY;
        case 28: return dnsrtAAAA;
        case 29: return dnsrtLOC;
        case 33: return dnsrtSRV;
        case 35: return dnsrtNAPTR;
        case 36: return dnsrtKX;
        case 37: return dnsrtCERT;
        case 39: return dnsrtDNAME;
        case 41: return dnsrtOPT;
        case 42: return dnsrtAPL;
        case 43: return dnsrtDS;
        case 44: return dnsrtSSHFP;
        case 45: return dnsrtIPSECKEY;
        case 46: return dnsrtRRSIG;
        case 47: return dnsrtNSEC;
        case 48: return dnsrtDNSKEY;
        case 49: return dnsrtDHCID;
        case 50: return dnsrtNSEC3;
        case 51: return dnsrtNSEC3PARAM;
        case 52: return dnsrtTLSA;
        case 55: return dnsrtHIP;
        case 99: return dnsrtSPF;
        case 249: return dnsrtTKEY;
        case 250: return dnsrtTSIG;
        case 251: return dnsrtIXFR;
        case 252: return dnsrtAFXR;
        case 255: return dnsrtAny;
        case 32769: return dnsrtDLV;
        default: return dnsrtUnknown;
    }
}

// Bit 15 is the response flag, bits 11 to 14 the opcode, bits 10 down to 4 the single flags, the
// low four bits the reply code. For 0x8180: a response, opcode 0, recursion desired and available,
// reply code 0.
void tDNSParser::decodeFlags(uint16_t Flags) {
    priv_isResponse = (Flags & 0x8000) != 0;
    priv_opcode = DNSOpCodeFromWire(static_cast<uint8_t>((Flags >> 11) & 0x0F));
    priv_isAuthoritative = (Flags & 0x0400) != 0;
    priv_isTruncated = (Flags & 0x0200) != 0;
    priv_RecursionDesired = (Flags & 0x0100) != 0;
    priv_RecursionAvailable = (Flags & 0x0080) != 0;
    priv_Z = (Flags & 0x0040) != 0;
    priv_AnswerAuthenticated = (Flags & 0x0020) != 0;
    priv_AcceptNonAuthenticated = (Flags & 0x0010) != 0;
    priv_ReplyCode = DNSReplyCodeFromWire(static_cast<uint8_t>(Flags & 0x0F));
}

// The decoded flags stay in the parser even when this returns false. Counts 1, 0, 0, 0 with opcode
// 0 pass; an answer count of 33 fails.
bool tDNSParser::checkIsPlausible() {
    // DNS over TCP carries a length prefix and may span segments: never decoded.
    if (priv_parentAnchor.HeaderType == hdrTCP) return false;
    const int32_t at = priv_frameoffset;
    if (!isInSection(at, kHeaderSize)) return false;
    decodeFlags(be16(at + kFlagsAt));
    return priv_opcode != dnsocUnknown && be16(at + kCountAt4) <= kMaxCountAt4 &&
           be16(at + kCountAt6) <= kMaxCountAt6 && be16(at + kCountAt8) <= kMaxCountAt8 &&
           be16(at + kCountAt10) <= kMaxCountAt10;
}

bool tDNSParser::readName(int64_t& Pos, tFQDN& Name, tParseResult* Result) {
    // Pos is checked here because the reader takes it as a 32-bit offset.
    if (Pos < priv_frameoffset || Pos > priv_lastoffset) {
        // Nothing to read, and nothing to report.
        if (Result) *Result = prFailOutOfBounds;
        ClearName(Name);
        return false;
    }
    // The reader sees the whole captured frame, bounded by priv_sectionlen from the message start.
    const tFQDNReadResult read =
        readFQDNInto(std::span<const uint8_t>(priv_framedata, static_cast<size_t>(priv_framelength)),
                     priv_sectionlen, priv_frameoffset, static_cast<int32_t>(Pos), Name);
    // Pos moves by what the reader consumed even when it failed, which lets the SOA case go on
    // past a broken name.
    Pos += read.OffsetIncrement;
    if (Result) *Result = read.ParseResult;
    if (read.ParseResult == prSuccess) [[likely]]
        return true;
    // A name that could not be read is not kept, whatever part of it was read.
    ClearName(Name);
    addNameMsg(read);
    return false;
}

void tDNSParser::addNameMsg(const tFQDNReadResult& Name) {
    // A name whose start already lies outside the message comes back without a message;
    // an empty message would tell nobody anything.
    if (Name.Msg.id != 0) addDiagnosticMsg(Name.Msg);
}

// Any failure sets prFailUnknown and leaves Pos where the failed read stopped; type and class are
// checked two bytes at a time, so a question cut after its type keeps the type.
void tDNSParser::parseQueryRecordFromOffset(int64_t& Pos, tDNSQueryRecord& Record) {
    if (!readName(Pos, Record.Name)) {
        Record.ParseStatus = prFailUnknown;
        return;
    }
    if (!isInSection(Pos, 2)) {
        Record.ParseStatus = prFailUnknown;
        return;
    }
    Record.RecordType = DNSRecordTypeFromWire(be16(static_cast<int32_t>(Pos)));
    Pos += 2;
    if (!isInSection(Pos, 2)) {
        Record.ParseStatus = prFailUnknown;
        return;
    }
    Record.RecordClass = DNSRecordClassFromWire(be16(static_cast<int32_t>(Pos)));
    Pos += 2;
}

void tDNSParser::parseAnswerRecordFromOffset(int64_t& Pos, tDNSAnswerRecord& Record) {
    tParseResult nameResult = prSuccess;
    if (!readName(Pos, Record.Name, &nameResult)) {
        // The reader's own result, such as prFailOutOfBounds, becomes the record's status.
        Record.ParseStatus = nameResult;
        return;
    }
    // Type, class, TTL and data length must all be there; reading them from whatever
    // follows the message would make up a record.
    if (!isInSection(Pos, kRecordFixedSize)) {
        Record.ParseStatus = prFailUndersize;
        return;
    }
    // From here the record counts as parsed; faults in its data only add messages.
    Record.ParseStatus = prSuccess;
    const auto at = static_cast<int32_t>(Pos);
    Record.RecordType = DNSRecordTypeFromWire(be16(at));
    Record.RecordClass = DNSRecordClassFromWire(be16(at + 2));
    Record.TTL = be32(at + 4);
    Record.Length = be16(at + 8);
    Pos += kRecordFixedSize;

    // Data starting at 40 with Length 4 ends at 44, the byte after it; with priv_lastoffset 42
    // that exceeds 43 and raises the message below.
    const int64_t dataEnd = Pos + Record.Length;
    if (dataEnd > int64_t{priv_lastoffset} + 1) {
        if (DebugLogEnabled()) {
            LogFatal(fmt::format("Answer length exceeds available frame payload size for frame #{}: "
                                 "{}, probably caused by IP fragmentation "
                                 "(DNSParser.parseAnswerRecordFromOffset)",
                                 priv_frameindex, Pos));
        }
        addDiagnosticMsg(msCritical, MSG_DNS_ANSWER_PARSE_ERROR, fmt::format("{}", dataEnd),
                         fmt::format("{}", priv_lastoffset));
    }
    // Data is still decoded after that message, each type checking its own reads; a dataEnd past
    // the message makes the next record fail its position check.
    if (Record.Length > 0) parseRecordData(Pos, dataEnd, Record);
    // The announced length decides where the next record starts, whatever the data held.
    Pos = dataEnd;
}

// Pos is a copy, so reads here never move the caller's position; data that does not match the
// announced Length only adds warnings.
void tDNSParser::parseRecordData(int64_t Pos, int64_t DataEnd, tDNSAnswerRecord& Record) {
    const auto at = static_cast<int32_t>(Pos);
    switch (Record.RecordType) {
        case dnsrtA: {
            // Warns on a length other than 4 but still reads 4 bytes when the message holds them.
            if (Record.Length != 4) addDiagnosticMsg(msWarning, MSG_DNS_BROKEN_IPV4_RECORD);
            if (isInSection(Pos, 4)) {
                tIPv4Address address;
                address.initialize(be32(at));
                // The rest of the answer is as reset.
                Record.Answer.AnswerType = nraIPAddress;
                Record.Answer.IPAddress.initialize(address);
            }
            break;
        }
        case dnsrtAAAA: {
            if (Record.Length != 16) addDiagnosticMsg(msWarning, MSG_DNS_BROKEN_IPV6_RECORD);
            if (isInSection(Pos, 16)) {
                tIPv6Address address;
                address.SetValueFromByteStruct(
                    std::span<const uint8_t, 16>(priv_framedata + at, 16));
                Record.Answer.AnswerType = nraIPAddress;
                Record.Answer.IPAddress.initialize(address);
            }
            break;
        }
        case dnsrtNS:
        case dnsrtCNAME:
        case dnsrtPTR: {
            if (readName(Pos, Record.Answer.FQDN)) Record.Answer.AnswerType = nraFQDN;
            break;
        }
        case dnsrtMX: {
            // The name is read from after the 2-byte preference whether or not those bytes were
            // there.
            if (isInSection(Pos, 2)) Record.Preference = be16(at);
            int64_t name = Pos + 2;
            if (readName(name, Record.Answer.FQDN)) Record.Answer.AnswerType = nraFQDN;
            break;
        }
        case dnsrtSOA: {
            // The positions move on by what each name took, even a broken one.
            if (readName(Pos, Record.NameServer)) {
                Record.Answer.AnswerType = nraFQDN;
                // The name server doubles as the answer's FQDN.
                Record.Answer.FQDN = Record.NameServer;
            }
            readName(Pos, Record.Mailbox);
            // Five 32-bit values after the mailbox, read only when all 20 bytes are there.
            if (isInSection(Pos, 20)) {
                const auto p = static_cast<int32_t>(Pos);
                Record.SerialNumber = be32(p);
                Record.RefreshInterval = be32(p + 4);
                Record.RetryInterval = be32(p + 8);
                Record.ExpirationLimit = be32(p + 12);
                Record.MinimumTTL = be32(p + 16);
            }
            break;
        }
        case dnsrtSRV: {
            if (isInSection(Pos, 6)) {
                Record.ServicePriority = be16(at);
                Record.ServiceWeight = be16(at + 2);
                Record.ServicePort = be16(at + 4);
            }
            // The target name follows the three 16-bit fields.
            int64_t target = Pos + 6;
            readName(target, Record.ServiceTarget);
            break;
        }
        case dnsrtTXT: {
            // Character strings, each one length byte and that many bytes, filling the data.
            int64_t consumed = 0;
            // Length 6 with bytes 05 h e l l o gives one five-character string; consumed reaches 6
            // and the loop ends.
            while (consumed < Record.Length) {
                if (!isInSection(Pos, 1)) break;
                const uint8_t n = u8(static_cast<int32_t>(Pos));
                Pos += 1;
                if (consumed + 1 + n > Record.Length)
                    addDiagnosticMsg(msCritical, MSG_DNS_TXT_RECORD_LENGTH_INVALID);
                // A string longer than the record keeps only the record's bytes.
                const int64_t take = std::min<int64_t>(n, std::max<int64_t>(DataEnd - Pos, 0));
                // take is zero when Pos has already reached DataEnd.
                if (!isInSection(Pos, take)) break;
                const auto* text = reinterpret_cast<const char*>(priv_framedata + Pos);
                // A string stops at its first zero byte, keeping only what precedes it.
                const auto* stop = std::find(text, text + take, '\0');
                Record.Txt.emplace_back(text, stop);
                // Both advance by the announced n even when fewer bytes were taken, so an overlong
                // string ends the loop.
                Pos += n;
                consumed += n + 1;
            }
            break;
        }
        default:
            // Types with no decoder here, dnsrtUnknown included, leave the answer as reset;
            // setSkipWarningAboutUnknownRecTypes silences this warning.
            if (!priv_SkipUnknownRecordTypeDiag)
                addDiagnosticMsg(msWarning, MSG_DNS_RECORD_TYPE_SKIPPED,
                                 DNSRecordTypeToString(Record.RecordType));
            break;
    }
}

// used refers to the section's count, so it grows in place; a record that failed is not counted
// and its slot is reused. A record whose position lies past the message fails too.
bool tDNSParser::parseQuerySection(int64_t& Pos, uint16_t Count, int Section, const char* SectionName) {
    if (Count == 0) return true;
    std::vector<tDNSQueryRecord>& list = priv_lists->Query[Section];
    uint32_t& used = priv_recordcount[Section];
    for (uint16_t i = 0; i < Count; ++i) {
        if (Pos <= priv_lastoffset) {
            tDNSQueryRecord& record = NextRecord(list, used);
            parseQueryRecordFromOffset(Pos, record);
            if (record.ParseStatus == 0) {
                ++used;
                continue;
            }
        }
        // The question section passes no name, so its message carries none.
        if (SectionName) addDiagnosticMsg(msCritical, MSG_DNS_PARSE_ERROR, SectionName);
        else addDiagnosticMsg(msCritical, MSG_DNS_PARSE_ERROR);
        return false;
    }
    return true;
}

// Works like parseQuerySection, with prSuccess as the parsed status.
bool tDNSParser::parseAnswerSection(int64_t& Pos, uint16_t Count, int Section, const char* SectionName) {
    if (Count == 0) return true;
    std::vector<tDNSAnswerRecord>& list = priv_lists->Answer[Section];
    uint32_t& used = priv_recordcount[Section];
    for (uint16_t i = 0; i < Count; ++i) {
        if (Pos <= priv_lastoffset) {
            tDNSAnswerRecord& record = NextRecord(list, used);
            parseAnswerRecordFromOffset(Pos, record);
            if (record.ParseStatus == prSuccess) {
                ++used;
                continue;
            }
        }
        addDiagnosticMsg(msCritical, MSG_DNS_PARSE_ERROR, SectionName);
        return false;
    }
    return true;
}

tParseResult tDNSParser::parse() {
    priv_osilayer = kDNSOSILayer;
    const int32_t start = priv_frameoffset;
    // Nothing follows DNS: the next anchor points just past the message.
    priv_nextAnchor = {hdrNoNextHeader, priv_lastoffset + 1};
    // Start 42 with priv_lastoffset 99 gives 58; an empty section gives 0.
    prot_layersize = static_cast<int32_t>(std::max<int64_t>(int64_t{priv_lastoffset} + 1 - start, 0));
    if (!isInSection(start, kHeaderSize)) return prFailUndersize;

    // All counts are cleared first, so the three this opcode does not use read zero.
    priv_querycount = priv_answercount = priv_authoritycount = priv_additionalinfocount = 0;
    priv_zonecount = priv_prerequesitescount = priv_updatescount = 0;
    priv_transactionID = be16(start + kTransactionIDAt);
    decodeFlags(be16(start + kFlagsAt));
    const uint16_t count4 = be16(start + kCountAt4);
    const uint16_t count6 = be16(start + kCountAt6);
    const uint16_t count8 = be16(start + kCountAt8);
    // Update messages give the first three counts to the zone, prerequisite and update sections.
    if (priv_opcode == dnsocUpdate) {
        priv_zonecount = count4;
        priv_prerequesitescount = count6;
        priv_updatescount = count8;
    } else {
        priv_querycount = count4;
        priv_answercount = count6;
        priv_authoritycount = count8;
    }
    priv_additionalinfocount = be16(start + kCountAt10);

    int64_t pos = int64_t{start} + kHeaderSize;
    const bool anyRecords = (count4 | count6 | count8 | priv_additionalinfocount) != 0;
    // A header alone is a whole message when it announces no records.
    if (!anyRecords) return prSuccess;
    // With start 0, pos is 12: priv_lastoffset 11 gives prFailUndersize, priv_lastoffset 12
    // prFailTruncated.
    if (pos > priv_lastoffset) return prFailUndersize;
    if (pos == priv_lastoffset) return prFailTruncated;

    // Lists are taken only when records are to be read, so a header-only message holds none.
    if (!priv_lists) priv_lists = TakeRecordLists();
    // Counts from an earlier parse with this parser would otherwise expose old records.
    for (uint32_t& count : priv_recordcount) count = 0;
    // The sections share pos in wire order and && stops at the first that fails; sections whose
    // count is zero return at once, so a non-update message skips zone, prerequisite and update.
    const bool complete =
        parseQuerySection(pos, priv_querycount, secQuery, nullptr) &&
        parseAnswerSection(pos, priv_answercount, secAnswer, "Answer Records") &&
        parseAnswerSection(pos, priv_authoritycount, secAuthority, "Authority Records") &&
        parseQuerySection(pos, priv_zonecount, secZone, "Zone Records") &&
        parseAnswerSection(pos, priv_prerequesitescount, secPrerequisite, "Prerequisite Records") &&
        parseAnswerSection(pos, priv_updatescount, secUpdate, "Update Records") &&
        parseAnswerSection(pos, priv_additionalinfocount, secAdditional, "Additional Info");
    // Any failed record gives prFailUndersize; records parsed before it stay in their sets.
    return complete ? prSuccess : prFailUndersize;
}

}  // namespace morwick
