// The key set's statement and root signatures: a pure reader and writer over bytes.
#include "KeySet.h"

#include "LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads and writes the key set: a statement of keys and thresholds, followed by root signatures
// over it. ParseKeySet checks form and bounds only; it verifies no signature and compares no time.
// To make a key set, KeySetStatementBytes gives the statement, KeySetMessage gives what each root
// key signs, and KeySetBytes appends the signatures. The writers check no bounds, so the counts
// and lengths given to them must already fit what the parser accepts.
constexpr uint8_t TAG[4] = {'P', 'L', 'K', 'S'};
constexpr size_t HEAD = 25; // tag, layout, version, expires, threshold, the two counts
// A root signature covers this text and its terminating zero first, so that no release, freshness
// or other signature by the same key can ever stand for one.
constexpr char ROOT_CONTEXT[] = "PLKS root";

} // namespace

// Walks the bytes with one offset, `at`, which stays at or below `size`, so every `size - at` is
// free of wrap-around. Each length is checked before the bytes it describes are read.
KeySetParse ParseKeySet(std::span<const uint8_t> bytes)
{
    KeySetParse result;
    const auto refuse = [&](const std::string& why) {
        // The whole result is reset, so a refused key set leaves no keys or signatures behind,
        // only the reason.
        result = {};
        result.error = why;
        return result;
    };
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    // Everything up to offset 24 is read without further checks, which this test allows: 4 + 2 + 8
    // + 8 + 1 + 1 + 1 = 25.
    if (size < HEAD)
        return refuse("the key set's head runs past the end");
    if (!std::equal(TAG, TAG + 4, data))
        return refuse("the key set's tag is wrong");
    const uint64_t layout = Little(data + 4, 2);
    if (layout != KEYSET_LAYOUT_VERSION && layout != KEYSET_LOG_LAYOUT_VERSION)
        return refuse("the key set's layout version " + std::to_string(Little(data + 4, 2)) + " is not known");
    KeySet& k = result.keySet;
    k.version = Little(data + 6, 8);
    k.expires = static_cast<int64_t>(Little(data + 14, 8));
    k.threshold = data[22];
    const size_t releaseCount = data[23], refreshCount = data[24];
    if (releaseCount == 0 || releaseCount > KeySet::KEYS_MAX || refreshCount > KeySet::KEYS_MAX)
        return refuse("the key set names " + std::to_string(releaseCount) + " release and " +
                      std::to_string(refreshCount) + " refresh keys; 1 to 16 and 0 to 16 are allowed");
    // With a threshold of 0 no release signature would be needed, and with one above the number of
    // release keys no release could ever meet it.
    if (k.threshold == 0 || k.threshold > releaseCount)
        return refuse("the key set's threshold " + std::to_string(k.threshold) + " is not between 1 and its " +
                      std::to_string(releaseCount) + " release key(s)");
    size_t at = HEAD;
    // Dividing what is left counts the whole 64-byte keys: 191 bytes hold 2, so a set that names 3
    // is refused.
    if ((size - at) / 64 < releaseCount + refreshCount)
        return refuse("the key set's keys run past the end");
    // Release keys come first and refresh keys follow without a separator; only the index tells
    // them apart.
    for (size_t i = 0; i < releaseCount + refreshCount; ++i, at += 64) {
        fw::P256Point point;
        std::copy(data + at, data + at + 64, point.begin());
        (i < releaseCount ? k.release : k.refresh).push_back(point);
    }
    if (layout == KEYSET_LOG_LAYOUT_VERSION) {
        // One verifier key after its length in a byte.
        const auto key = [&](uint8_t type, const char* what) -> std::optional<NoteVerifierKey> {
            // A missing length byte reads as 0, and the zero test comes before `size - at - 1`,
            // which would wrap when `at` equals `size`.
            const size_t length = at < size ? data[at] : 0;
            if (length == 0 || size - at - 1 < length) {
                // The lambda returns only nullopt; the reason is left in `result`, which the
                // callers return as it is.
                refuse(std::string("the key set's ") + what + " runs past the end");
                return std::nullopt;
            }
            std::string why;
            // The expected type is passed along, so that the log's place takes only an Ed25519 key
            // and a witness's place only a cosignature key.
            auto parsed = ParseVerifierKey(std::string_view(reinterpret_cast<const char*>(data + at + 1), length), why, type);
            if (!parsed)
                refuse(std::string("the key set's ") + what + " is " + why);
            at += 1 + length;
            return parsed;
        };
        k.log = key(NOTE_ED25519, "log key");
        if (!k.log)
            return result;
        if (size - at < 2)
            return refuse("the key set's witnesses run past the end");
        const size_t count = data[at];
        k.witnessThreshold = data[at + 1];
        at += 2;
        // Without witnesses the threshold byte must be 1, the value KeySetStatementBytes writes,
        // so there is one encoding for that case. With 3 witnesses, 1 to 3 is accepted.
        if (count > KeySet::KEYS_MAX || (count > 0 && (k.witnessThreshold == 0 || k.witnessThreshold > count)) ||
            (count == 0 && k.witnessThreshold != 1))
            return refuse("the key set names " + std::to_string(count) + " witnesses with a threshold of " +
                          std::to_string(k.witnessThreshold));
        for (size_t i = 0; i < count; ++i) {
            auto witness = key(NOTE_COSIGNATURE, "witness key");
            if (!witness)
                return result;
            // A witness listed twice could otherwise count twice towards the threshold.
            if (std::any_of(k.witnesses.begin(), k.witnesses.end(),
                            [&](const NoteVerifierKey& other) { return SameWitness(other, *witness); }))
                return refuse("the key set names the witness key of \"" + witness->name + "\" twice");
            k.witnesses.push_back(*witness);
        }
    }
    // Taken before the signature count is read: that count and the signatures lie outside what the
    // root keys sign, so adding a signature does not invalidate the others.
    result.statementEnd = at;
    if (at == size || data[at] == 0 || data[at] > SIGNATURES_MAX)
        return refuse("the key set carries no root signatures, or more than " + std::to_string(SIGNATURES_MAX));
    for (size_t n = data[at++]; n > 0; --n) {
        // 33 bytes are the 32-byte key id and the length byte, which must be there before the
        // length is read.
        if (size - at < 33)
            return refuse("a root signature runs past the end of the key set");
        RootSignature signature;
        std::copy(data + at, data + at + 32, signature.key.begin());
        const size_t length = data[at + 32];
        at += 33;
        if (length < SIGNATURE_DER_MIN || length > SIGNATURE_DER_MAX || size - at < length)
            return refuse("a root signature's length is wrong");
        signature.der.assign(data + at, data + at + length);
        at += length;
        result.signatures.push_back(std::move(signature));
    }
    // Trailing bytes are refused because no root signature would cover them.
    if (at != size)
        return refuse("bytes follow the key set's last root signature");
    return result;
}

std::vector<uint8_t> KeySetStatementBytes(const KeySet& keySet)
{
    std::vector<uint8_t> out(TAG, TAG + 4);
    // The layout follows from whether a log key is set. Witnesses without a log are not written at
    // all, as layout 1 has no place for them.
    Put(out, keySet.log ? KEYSET_LOG_LAYOUT_VERSION : KEYSET_LAYOUT_VERSION, 2);
    Put(out, keySet.version, 8);
    Put(out, static_cast<uint64_t>(keySet.expires), 8);
    Put(out, keySet.threshold, 1);
    Put(out, keySet.release.size(), 1);
    Put(out, keySet.refresh.size(), 1);
    for (const auto* keys : {&keySet.release, &keySet.refresh})
        for (const fw::P256Point& point : *keys)
            out.insert(out.end(), point.begin(), point.end());
    if (keySet.log) {
        const auto key = [&](const NoteVerifierKey& verifier) {
            const std::string text = VerifierKeyText(verifier);
            // The length takes one byte, hence the limit of 255 bytes on a verifier key's text.
            Put(out, text.size(), 1);
            out.insert(out.end(), text.begin(), text.end());
        };
        key(*keySet.log);
        Put(out, keySet.witnesses.size(), 1);
        Put(out, keySet.witnesses.empty() ? 1 : keySet.witnessThreshold, 1);
        for (const NoteVerifierKey& witness : keySet.witnesses)
            key(witness);
    }
    return out;
}

// The statement is copied as given and not rebuilt from a KeySet, since the root signatures hold
// only for those exact bytes.
std::vector<uint8_t> KeySetBytes(std::span<const uint8_t> statement, const std::vector<RootSignature>& signatures)
{
    std::vector<uint8_t> out(statement.begin(), statement.end());
    Put(out, signatures.size(), 1);
    for (const RootSignature& signature : signatures) {
        out.insert(out.end(), signature.key.begin(), signature.key.end());
        Put(out, signature.der.size(), 1);
        out.insert(out.end(), signature.der.begin(), signature.der.end());
    }
    return out;
}

std::vector<uint8_t> KeySetMessage(std::span<const uint8_t> statement)
{
    // The added 1 includes the literal's terminating zero, which separates the context from the
    // statement.
    const size_t context = std::strlen(ROOT_CONTEXT) + 1;
    std::vector<uint8_t> message(context + statement.size());
    std::copy(ROOT_CONTEXT, ROOT_CONTEXT + context, message.begin());
    std::copy(statement.begin(), statement.end(), message.begin() + static_cast<std::ptrdiff_t>(context));
    return message;
}
