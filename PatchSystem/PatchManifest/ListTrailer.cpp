// The patch list's trailer and its signature block: a pure reader and writer over bytes.
#include "ListTrailer.h"

#include "KeySet.h"

#include "LittleEndian.h"
#include "transparency/LogProof.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads and writes what follows a patch list's entries: the trailer's content, its times, an
// optional key set, an optional log proof, the signature block and a footer with their lengths.
// LocateSignatures works backwards from the footer without parsing the entries, while ParseTrailer
// works forwards from their end and requires both directions to meet. Neither verifies a
// signature; SignedMessage gives the bytes to verify for each role. The writers mirror the layout,
// with TrailerBytes first and SignatureBlockBytes after it.
constexpr uint8_t TAG[4] = {'P', 'L', 'T', 'R'};
constexpr uint8_t FOOTER_TAG[4] = {'P', 'L', 'T', 'S'};
constexpr size_t FOOTER_SIZE = 12;     // key set length, block length, tag
// The footer of a list that carries a log proof: key set length, proof length, block length, tag.
constexpr uint8_t PROOF_FOOTER_TAG[4] = {'P', 'L', 'T', 'P'};
// The longer footer holds one more 4-byte length, the proof's, between the other two.
constexpr size_t PROOF_FOOTER_SIZE = 16;
constexpr size_t FRESHNESS_SIZE = 16;  // issued, expires
// One role byte, 32 bytes of key id and one length byte.
constexpr size_t SIGNATURE_HEAD = 34;  // role, key id, length
// The count byte and the largest number of signatures at their greatest length; a footer that
// claims a longer block is refused before the block is looked at.
constexpr size_t BLOCK_MAX = 1 + SIGNATURES_MAX * (SIGNATURE_HEAD + SIGNATURE_DER_MAX);
constexpr size_t MANIFEST_HEADER = 8;
// What each role's signature covers begins with its own text, so that a signature made for one
// role (or for any other file the key signs) can never stand for another.
constexpr char RELEASE_CONTEXT[] = "PLTR release";     // and its terminating zero
// The two context texts must stay different, and changing either would invalidate the signatures
// already made for that role.
constexpr char FRESHNESS_CONTEXT[] = "PLTR freshness"; // the same

bool IsChannelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The signature block of exactly `size` bytes at `data`; false with the reason in `error`.
bool ParseBlock(const uint8_t* data, size_t size, std::vector<ListSignature>& signatures, std::string& error)
{
    signatures.clear();
    // The size test comes first because an empty block has no count byte to read.
    if (size == 0 || data[0] == 0 || data[0] > SIGNATURES_MAX) {
        error = "the list carries no signatures, or more than " + std::to_string(SIGNATURES_MAX);
        return false;
    }
    size_t at = 1;
    for (size_t n = data[0]; n > 0; --n) {
        // `at` stays at or below `size`, so the subtraction cannot wrap, here or at the length
        // check further down.
        if (size - at < SIGNATURE_HEAD) {
            error = "a signature runs past the end of the signature block";
            return false;
        }
        ListSignature signature;
        const uint8_t role = data[at];
        // The byte is checked before the cast, so a ListSignature holds only the two known roles.
        if (role != static_cast<uint8_t>(SignatureRole::Release) && role != static_cast<uint8_t>(SignatureRole::Freshness)) {
            error = "a signature has the unknown role " + std::to_string(role);
            return false;
        }
        signature.role = static_cast<SignatureRole>(role);
        std::copy(data + at + 1, data + at + 33, signature.key.begin());
        const size_t length = data[at + 33];
        at += SIGNATURE_HEAD;
        if (length < SIGNATURE_DER_MIN || length > SIGNATURE_DER_MAX || size - at < length) {
            error = "a signature's length is wrong";
            return false;
        }
        signature.der.assign(data + at, data + at + length);
        at += length;
        signatures.push_back(std::move(signature));
    }
    // The block must be used up exactly; otherwise bytes that belong to no signature could hide in
    // it.
    if (at != size) {
        error = "bytes follow the last signature";
        return false;
    }
    return true;
}

struct Footer {
    size_t size = 0; // the footer's own bytes
    size_t keySet = 0;
    size_t proof = 0;
    size_t block = 0;
};

// The footer at the end of the `size` bytes at `data`, its lengths within their bounds; nothing
// when the bytes end with neither footer.
std::optional<Footer> ReadFooter(const uint8_t* data, size_t size)
{
    Footer footer;
    // The last four bytes select the footer. Each size test precedes its tag comparison, which
    // reads from `size - 4`.
    if (size >= FOOTER_SIZE && std::equal(FOOTER_TAG, FOOTER_TAG + 4, data + size - 4)) {
        footer.size = FOOTER_SIZE;
    } else if (size >= PROOF_FOOTER_SIZE && std::equal(PROOF_FOOTER_TAG, PROOF_FOOTER_TAG + 4, data + size - 4)) {
        footer.size = PROOF_FOOTER_SIZE;
        footer.proof = Little(data + size - 12, 4);
    } else {
        return std::nullopt;
    }
    // The key set's length opens either footer, at 12 or 16 bytes from the end, while the block's
    // length is 8 from the end in both. The proof's length, 12 from the end, exists only in the
    // longer one.
    footer.keySet = Little(data + size - footer.size, 4);
    footer.block = Little(data + size - 8, 4);
    // These limits also keep the sums that callers form from the lengths small. A proof footer
    // with a length of 0 is refused, so a list without a proof has only the short form.
    if (footer.keySet > KEYSET_BYTES_MAX || footer.block > BLOCK_MAX || footer.proof > LOG_PROOF_BYTES_MAX ||
        (footer.size == PROOF_FOOTER_SIZE && footer.proof == 0))
        return std::nullopt;
    return footer;
}

} // namespace

// Gives the reason for a refusal, or an empty text when the channel is acceptable. The empty
// channel passes.
std::string CheckChannel(const std::string& channel)
{
    if (channel.size() > ListTrailer::CHANNEL_MAX)
        return "the channel is longer than " + std::to_string(ListTrailer::CHANNEL_MAX) + " characters";
    for (const char c : channel)
        if (!IsChannelCharacter(c))
            return "the channel holds a character other than letters, digits, '.', '_' and '-'";
    return {};
}

std::optional<SignedRegions> LocateSignatures(std::span<const uint8_t> bytes, std::string& error)
{
    const size_t size = bytes.size();
    // The shortest possible list has 8 + 16 + 12 = 36 bytes, and this test must come before the
    // tags at the end are read.
    if (size < MANIFEST_HEADER + FRESHNESS_SIZE + FOOTER_SIZE ||
        (!std::equal(FOOTER_TAG, FOOTER_TAG + 4, bytes.data() + size - 4) &&
         !std::equal(PROOF_FOOTER_TAG, PROOF_FOOTER_TAG + 4, bytes.data() + size - 4))) {
        error = "the list does not end with a signature block";
        return std::nullopt;
    }
    const std::optional<Footer> footer = ReadFooter(bytes.data(), size);
    // The 24 bytes of manifest header and times are set aside, so the subtractions that follow
    // cannot go below zero. The sum may be smaller than the rest, as entries and trailer content
    // lie in between and are not parsed here.
    if (!footer || footer->keySet + footer->proof + footer->block + footer->size > size - (MANIFEST_HEADER + FRESHNESS_SIZE)) {
        error = "the signature block's, the key set's or the log proof's length is wrong";
        return std::nullopt;
    }
    SignedRegions regions;
    // The ends are found from the back. For 1000 bytes with a 12-byte footer, a block of 107, no
    // proof and a key set of 200, proofEnd and keySetEnd are 881, freshnessEnd is 681 and
    // contentEnd is 665.
    regions.proofEnd = size - footer->size - footer->block;
    regions.keySetEnd = regions.proofEnd - footer->proof;
    regions.freshnessEnd = regions.keySetEnd - footer->keySet;
    regions.contentEnd = regions.freshnessEnd - FRESHNESS_SIZE;
    if (!ParseBlock(bytes.data() + regions.proofEnd, footer->block, regions.signatures, error))
        return std::nullopt;
    return regions;
}

std::vector<uint8_t> SignedMessage(std::span<const uint8_t> bytes, const SignedRegions& regions, SignatureRole role)
{
    const bool release = role == SignatureRole::Release;
    const char* context = release ? RELEASE_CONTEXT : FRESHNESS_CONTEXT;
    // A release signature stops before the times and a freshness signature includes them, so new
    // times leave the release message unchanged. The key set and the proof are in neither. The end
    // is limited to the bytes at hand in case the regions describe a longer list.
    const size_t end = std::min(release ? regions.contentEnd : regions.freshnessEnd, bytes.size());
    // The terminating zero is copied too, closing the context text before the list's bytes begin.
    std::vector<uint8_t> message(context, context + std::strlen(context) + 1);
    message.insert(message.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    return message;
}

TrailerParse ParseTrailer(const uint8_t* data, size_t size, size_t entryCount)
{
    TrailerParse result;
    // No bytes after the entries means a list without a trailer: `present` stays false and there
    // is no error.
    if (size == 0)
        return result;
    result.present = true;
    // Trailer and signatures are emptied on refusal, while `present` stays true, so a broken
    // trailer can be told from an absent one.
    const auto refuse = [&](const std::string& why) {
        result.error = why;
        result.trailer = {};
        result.signatures.clear();
        return result;
    };
    size_t at = 0;
    // Written as a subtraction because `at + count` could wrap; `at` does not pass `size`.
    const auto has = [&](size_t count) { return count <= size - at; };
    if (!has(8))
        return refuse("the trailer's header runs past the end");
    if (!std::equal(TAG, TAG + 4, data))
        return refuse("the trailer's tag is wrong");
    if (Little(data + 4, 2) != TRAILER_LAYOUT_VERSION)
        return refuse("the trailer's layout version " + std::to_string(Little(data + 4, 2)) + " is not known");
    const size_t channelLength = Little(data + 6, 2);
    at = 8;
    if (channelLength > ListTrailer::CHANNEL_MAX || !has(channelLength))
        return refuse("the channel's length is wrong");
    ListTrailer& t = result.trailer;
    t.channel.assign(reinterpret_cast<const char*>(data + at), channelLength);
    at += channelLength;
    if (const std::string why = CheckChannel(t.channel); !why.empty())
        return refuse(why);
    if (!has(20))
        return refuse("the trailer's fields run past the end");
    t.release = Little(data + at, 8);
    t.releaseExpires = static_cast<int64_t>(Little(data + at + 8, 8));
    const uint64_t count = Little(data + at + 16, 4);
    at += 20;
    // The hashes carry no names and belong to entries by position, so the counts must be equal.
    if (count != entryCount)
        return refuse("the trailer gives " + std::to_string(count) + " hashes for " + std::to_string(entryCount) +
                      " entries");
    // Checked before the resize and the copies: 100 bytes left hold 3 hashes, so a count of 4 is
    // refused here.
    if ((size - at) / 32 < count)
        return refuse("the hashes run past the end");
    t.sha256.resize(count);
    for (auto& digest : t.sha256) {
        std::copy(data + at, data + at + 32, digest.begin());
        at += 32;
    }
    if (!has(FRESHNESS_SIZE))
        return refuse("the times run past the end");
    t.issued = static_cast<int64_t>(Little(data + at, 8));
    t.expires = static_cast<int64_t>(Little(data + at + 8, 8));
    at += FRESHNESS_SIZE;
    // Equal times are refused as well, as they leave no period of validity.
    if (t.expires <= t.issued)
        return refuse("the list expires before it was issued");
    const std::optional<Footer> footer = ReadFooter(data + at, size - at);
    // Here the lengths must fill the remainder exactly, unlike in LocateSignatures, because the
    // start is now known. A gap would hold bytes that no part accounts for.
    if (!footer || footer->keySet + footer->proof + footer->block + footer->size != size - at)
        return refuse("the footer does not end the key set, log proof and signature block that follow the times");
    if (footer->keySet > 0) {
        // The key set is parsed only to refuse a malformed one. Its raw bytes are what is kept,
        // since the root signatures cover bytes and not the parsed form.
        const KeySetParse parsed = ParseKeySet(std::span<const uint8_t>(data + at, footer->keySet));
        if (!parsed.error.empty())
            return refuse(parsed.error);
        result.keySet.assign(data + at, data + at + footer->keySet);
        at += footer->keySet;
    }
    std::string why;
    if (footer->proof > 0) {
        // The proof is likewise checked for form and kept as bytes.
        if (!ParseLogProof(std::span<const uint8_t>(data + at, footer->proof), why))
            return refuse(why);
        result.logProof.assign(data + at, data + at + footer->proof);
        at += footer->proof;
    }
    if (!ParseBlock(data + at, footer->block, result.signatures, why))
        return refuse(why);
    return result;
}

// Writes the content and the times, the part that ends at freshnessEnd. The order and widths must
// match what ParseTrailer reads.
std::vector<uint8_t> TrailerBytes(const ListTrailer& trailer)
{
    std::vector<uint8_t> out(TAG, TAG + 4);
    Put(out, TRAILER_LAYOUT_VERSION, 2);
    Put(out, trailer.channel.size(), 2);
    out.insert(out.end(), trailer.channel.begin(), trailer.channel.end());
    Put(out, trailer.release, 8);
    Put(out, static_cast<uint64_t>(trailer.releaseExpires), 8);
    Put(out, trailer.sha256.size(), 4);
    for (const auto& digest : trailer.sha256)
        out.insert(out.end(), digest.begin(), digest.end());
    Put(out, static_cast<uint64_t>(trailer.issued), 8);
    Put(out, static_cast<uint64_t>(trailer.expires), 8);
    return out;
}

size_t ContentPartSize(const ListTrailer& trailer)
{
    // 28 is the 8-byte head, two 8-byte numbers and the 4-byte count. A channel of 4 characters
    // and 3 hashes give 28 + 4 + 96 = 128. The times are not included.
    return 28 + trailer.channel.size() + 32 * trailer.sha256.size();
}

std::vector<uint8_t> SignatureBlockBytes(const std::vector<ListSignature>& signatures, std::span<const uint8_t> keySet,
                                         std::span<const uint8_t> logProof)
{
    std::vector<uint8_t> out(keySet.begin(), keySet.end());
    out.insert(out.end(), logProof.begin(), logProof.end());
    // Marks where the block starts, so that its length leaves out the key set and the proof, which
    // have lengths of their own.
    const size_t begin = out.size();
    Put(out, signatures.size(), 1);
    for (const ListSignature& signature : signatures) {
        out.push_back(static_cast<uint8_t>(signature.role));
        out.insert(out.end(), signature.key.begin(), signature.key.end());
        Put(out, signature.der.size(), 1);
        out.insert(out.end(), signature.der.begin(), signature.der.end());
    }
    const size_t block = out.size() - begin;
    Put(out, keySet.size(), 4);
    // The proof's length and the tag chosen below depend on the same condition; ReadFooter decides
    // by the tag whether that length is there.
    if (!logProof.empty())
        Put(out, logProof.size(), 4);
    Put(out, block, 4);
    const uint8_t* tag = logProof.empty() ? FOOTER_TAG : PROOF_FOOTER_TAG;
    out.insert(out.end(), tag, tag + 4);
    return out;
}

TrailedList ReadTrailedList(const uint8_t* data, uint32_t size)
{
    TrailedList list;
    list.manifest = ParseManifest(data, size);
    // Without readable entries neither the trailer's start nor the expected number of hashes is
    // known, so the trailer is left as not present.
    if (!list.manifest.error.empty())
        return list;
    list.trailer = ParseTrailer(data + list.manifest.end, size - list.manifest.end, list.manifest.entries.size());
    return list;
}

// Computes the regions from the trailer's values, for a list that has no signatures yet. Key set
// and proof are taken as empty, so the last three ends coincide, and `signatures` stays empty.
// SignedMessage needs only the first two ends.
SignedRegions RegionsOf(size_t entriesEnd, const ListTrailer& trailer)
{
    SignedRegions regions;
    regions.contentEnd = entriesEnd + ContentPartSize(trailer);
    regions.freshnessEnd = regions.contentEnd + FRESHNESS_SIZE;
    regions.keySetEnd = regions.freshnessEnd;
    regions.proofEnd = regions.keySetEnd;
    return regions;
}

std::span<const uint8_t> KeySetOf(std::span<const uint8_t> bytes, const SignedRegions& regions)
{
    // Regions that are out of order or longer than `bytes` give an empty span; subspan itself
    // checks neither, and the difference would wrap. An empty result therefore also means that
    // there is no key set.
    if (regions.keySetEnd > bytes.size() || regions.freshnessEnd > regions.keySetEnd)
        return {};
    return bytes.subspan(regions.freshnessEnd, regions.keySetEnd - regions.freshnessEnd);
}

std::span<const uint8_t> LogProofOf(std::span<const uint8_t> bytes, const SignedRegions& regions)
{
    // The same guard for the proof, which lies between keySetEnd and proofEnd.
    if (regions.proofEnd > bytes.size() || regions.keySetEnd > regions.proofEnd)
        return {};
    return bytes.subspan(regions.keySetEnd, regions.proofEnd - regions.keySetEnd);
}
