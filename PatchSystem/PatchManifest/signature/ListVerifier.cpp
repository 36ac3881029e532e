// The two-role check of a signed patch list.
#include "ListVerifier.h"

#include "KeyFormats.h"
#include "Signers.h"

#include <algorithm>

namespace {

// The indexes into `keys` of the keys that signed `role` over `bytes`.
std::vector<size_t> Signers(std::span<const uint8_t> bytes, const SignedRegions& regions,
                            const std::vector<fw::P256Point>& keys, SignatureRole role, size_t enough)
{
    // The role selects the message that is hashed as well as the signatures that are tried below,
    // so each role is checked over its own digest. When hashing fails no key counts, and the
    // caller refuses for lack of signers.
    const auto digest = fw::Sha256(SignedMessage(bytes, regions, role));
    if (!digest)
        return {};
    std::vector<NamedSignature> ofRole;
    for (const ListSignature& signature : regions.signatures)
        if (signature.role == role)
            ofRole.push_back({&signature.key, &signature.der});
    return ValidSigners(keys, ofRole, *digest, enough);
}

} // namespace

std::optional<KeyId> KeyIdOf(const fw::P256Point& key)
{
    return fw::Sha256(EncodePublicKeyDer(key));
}

ListVerdict VerifyList(std::span<const uint8_t> bytes, const ListKeys& keys, const std::string& channel)
{
    ListVerdict verdict;
    // Every refusal leaves through here, so none carries a list. The detail is taken by value,
    // which lets a caller pass verdict.detail itself, and releaseKeysCounted keeps whatever was
    // counted before the refusal.
    const auto refuse = [&](ListRefusal refusal, std::string detail) {
        verdict.refusal = refusal;
        verdict.detail = std::move(detail);
        verdict.list.reset();
        return verdict;
    };
    const std::optional<SignedRegions> regions = LocateSignatures(bytes, verdict.detail);
    if (!regions)
        return refuse(ListRefusal::NoSignatures, verdict.detail);

    const std::vector<fw::P256Point> release = Distinct(keys.release);
    const size_t threshold = std::max<size_t>(keys.threshold, 1);
    // All release signers are wanted, not just enough of them, since the verdict and the
    // VerifiedList name each one. The indexes refer to the deduplicated keys, so a key configured
    // twice still adds only one towards the threshold.
    const std::vector<size_t> releaseSigners = Signers(bytes, *regions, release, SignatureRole::Release, release.size());
    verdict.releaseKeysCounted = releaseSigners.size();
    if (release.empty() || releaseSigners.size() < threshold)
        return refuse(ListRefusal::BelowThreshold, "the content is signed by " + std::to_string(releaseSigners.size()) +
                                                       " of the release keys; " + std::to_string(threshold) +
                                                       " are needed");
    // Once refresh keys are configured, a release key can vouch for freshness only if it is among
    // them too. The indexes in freshSigners refer to this vector, not to release.
    const std::vector<fw::P256Point> fresh = keys.refresh.empty() ? release : Distinct(keys.refresh);
    const std::vector<size_t> freshSigners = Signers(bytes, *regions, fresh, SignatureRole::Freshness, 1);
    if (freshSigners.empty() && !keys.freshnessFollows)
        return refuse(ListRefusal::NoFreshness, keys.refresh.empty()
                                                    ? "no release key signed the times of this content, and no "
                                                      "refresh key is trusted to (a list refreshed by a refresh key "
                                                      "needs that key among the refresh keys)"
                                                    : "no refresh key signed the times of this content");

    // Signed: now the reader may look, at the entries and at the trailer after them.
    const TrailedList read = ReadTrailedList(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!read.manifest.error.empty())
        return refuse(ListRefusal::MalformedManifest, "malformed manifest: " + read.manifest.error);
    if (!read.trailer.present || !read.trailer.error.empty())
        return refuse(ListRefusal::MalformedTrailer,
                      read.trailer.present ? "malformed trailer: " + read.trailer.error : "no trailer after the entries");
    const ListTrailer& trailer = read.trailer.trailer;
    // The signatures were checked over regions found from the signature block, while the entries
    // and trailer were read from the front. Both must put the end of the content at the same byte,
    // or what was parsed would not be what was signed.
    if (RegionsOf(read.manifest.end, trailer).contentEnd != regions->contentEnd)
        return refuse(ListRefusal::MalformedTrailer, "malformed trailer: the parts do not meet");
    if (trailer.channel != channel)
        return refuse(ListRefusal::OtherChannel, "for the channel \"" + trailer.channel + "\", not \"" + channel + "\"");

    VerifiedList list;
    // Without a log key, or while the proof is still to come, logged_ stays empty and the list can
    // still pass.
    if (keys.log && !keys.logProofFollows) {
        const auto record = ReleaseRecordOf(bytes, *regions, trailer, read.manifest.entries);
        // This reason stands only when there is no record; otherwise CheckLogProof gives its own.
        std::string why = "the release's record cannot be hashed";
        // A negative expiry becomes 0 because a plain cast would wrap: -1 would turn into the
        // largest 64-bit value and let a cosignature of any date count.
        if (record)
            list.logged_ = CheckLogProof(LogProofOf(bytes, *regions), *record, *keys.log, keys.witnesses, why,
                                         trailer.expires < 0 ? 0 : static_cast<uint64_t>(trailer.expires));
        if (!list.logged_)
            return refuse(ListRefusal::NotLogged, why);
    }
    list.entries_ = read.manifest.entries;
    list.trailer_ = trailer;
    for (const size_t i : releaseSigners)
        list.releaseSigners_.push_back(KeyIdOf(release[i]).value_or(KeyId{}));
    // No signer gets this far only when freshnessFollows is set; the id then stays all zeros.
    if (!freshSigners.empty())
        list.freshnessSigner_ = KeyIdOf(fresh[freshSigners[0]]).value_or(KeyId{});
    // The verdict starts out as NoSignatures, so success has to be stated explicitly.
    verdict.refusal = ListRefusal::None;
    verdict.detail.clear();
    verdict.list = std::move(list);
    return verdict;
}

std::vector<size_t> SignersAmong(std::span<const uint8_t> bytes, std::span<const fw::P256Point> keys, SignatureRole role)
{
    std::string ignored;
    const std::optional<SignedRegions> regions = LocateSignatures(bytes, ignored);
    if (!regions)
        return {};
    // Copied in the same order and without Distinct, so the indexes match the caller's span.
    const std::vector<fw::P256Point> all(keys.begin(), keys.end());
    return Signers(bytes, *regions, all, role, all.size());
}
