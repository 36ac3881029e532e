// Download of a manifest file next to the program, against the scripted server, in real
// directories below the test program's own.
#include "Framework/Path.h"
#include "PatchManifest/EntryName.h"
#include "paths/Paths.h"
#include "PatchManifest/digest/MD5.h"
#include "verify/ProgramFileUpToDate.h"

#include "Platform.h"
#include "TempDir.h"
#include "TestServer.h"

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testserver;

namespace {

// Each byte comes from BodyByte at its own offset, so the expected contents of a served body can
// be rebuilt from its length alone, without a reference file.
std::string Generated(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(BodyByte(i));
    return bytes;
}

std::u16string Md5Of(const std::string& bytes)
{
    // HashBuffer takes a 32-bit length, so the cast needs inputs below 2 GiB; the largest body
    // here has 300000 bytes.
    return CMD5().HashBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A directory below the program's own, named relative to it as manifest names are.
class FileDownload : public ::testing::Test {
protected:
    // The directory must lie directly below the program's own because GetLocalPath resolves
    // manifest names from there; a directory elsewhere could not be reached by a relative name.
    FileDownload() : dir_(std::filesystem::path(fw::TextToPath(GetModuleDirectory()))) {}

    std::u16string DirName() const { return dir_.Root().filename().u16string(); }
    // Joined with a backslash on Linux too, as manifest names are. The file part may bring
    // separators of its own, of either kind.
    std::u16string Name(const std::u16string& file) const { return DirName() + u"\\" + file; }
    std::u16string LocalPath(const std::u16string& file) const { return GetLocalPath(Name(file)); }
    std::string Read(const std::u16string& file) const { return TempDir::Read(LocalPath(file)); }
    // Narrows the name unit by unit, so it suits ASCII names only. The path is relative to dir_,
    // unlike an entry's name, which starts with DirName().
    void WriteOld(const std::u16string& file, const std::string& bytes) const
    {
        dir_.Write(std::string(file.begin(), file.end()), bytes);
    }
    // Walks subdirectories as well, because a temporary file stands beside its target and some
    // targets lie deeper, such as "sub/dir\\x.bin".
    bool NoTemporaryFiles() const
    {
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir_.Root()))
            if (item.path().extension() == ".part")
                return false;
        return true;
    }
    // An entry for the generated body of `n` bytes.
    ManifestEntry Entry(const std::u16string& file, size_t n, int64_t time = 1700000000) const
    {
        // The digest is computed from the generated body, so an entry matches what the server
        // sends only if the request asks for the same n; tests of bad bodies make the two differ
        // on purpose.
        return {static_cast<int32_t>(n), time, Name(file), Md5Of(Generated(n))};
    }

    const CPatchServer server_ = Endpoint();
    // Collects the message boxes raised during a test, in order. Tests count them as well as read
    // them, so one that provokes several in turn clears the list or allows for the earlier ones.
    BoxRecorder boxes_;
    TempDir dir_;
};

TEST_F(FileDownload, MissingAndStaleFilesAreFetchedVerifiedAndStamped)
{
    WriteOld(u"stale.bin", "old contents");
    // One file with wrong contents, one that does not exist, and one whose two parent directories
    // do not exist either and whose name mixes both separators.
    for (const char16_t* file : {u"stale.bin", u"missing.bin", u"sub/dir\\x.bin"}) {
        const ManifestEntry entry = Entry(file, 5000);
        TransferProgress progress;
        // Starts at a value that no byte count can have, so the 5000 expected below must have been
        // set by the download.
        progress.received = -1;
        // The first number in a "/short/" path is the length announced and the second the bytes
        // really sent; equal numbers give a complete body.
        EXPECT_TRUE(server_.DownloadFile(u"/short/5000/5000", entry, &progress));
        EXPECT_EQ(Read(file), Generated(5000));
        EXPECT_EQ(progress.received, 5000);
        fw::FileStatus status;
        ASSERT_TRUE(fw::QueryFileStatus(LocalPath(file), status));
        EXPECT_EQ(status.modified, 1700000000); // the exact instant, no local-time round trip
        EXPECT_TRUE(IsFileUpToDate(entry));
    }
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(FileDownload, AnUpToDateFileIsLeftAloneWithALine)
{
    WriteOld(u"Patch.exe", Generated(300));
    const ManifestEntry entry = Entry(u"Patch.exe", 300);
    // No byte travels in this test, yet received must end at 300: a file that is already current
    // counts as fully received.
    TransferProgress progress;
    ::testing::internal::CaptureStdout();
    // The request would succeed if it were made. The "?t=" tag is unique to this test, so the
    // search of the server's requests below cannot find another test's.
    EXPECT_TRUE(server_.DownloadFile(u"/status/200?t=uptodate", entry, &progress));
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(progress.received, 300);
    EXPECT_TRUE(RequestsWith("?t=uptodate").empty()); // no session, no request
#ifdef _WIN32
    const std::string text = "\xc6\xc4\xc0\xcf\xc0\xba \xbb\xf5\xb7\xce \xb9\xde\xc1\xf6 \xbe\xca\xbd\xc0\xb4\xcf\xb4\xd9.";
#else
    const std::string text = "파일은 새로 받지 않습니다.";
#endif
    const std::u16string name = entry.name;
    // Compares the text up to and including the first "]". If there is none, find returns npos,
    // npos + 1 wraps to 0, and the empty string fails the comparison instead of throwing.
    EXPECT_EQ(line.substr(0, line.find(']') + 1), "[" + std::string(name.begin(), name.end()) + "]");
    EXPECT_NE(line.find("] " + text), std::string::npos) << line;
}

TEST_F(FileDownload, StatusOtherThan200WritesNothing)
{
    for (const char16_t* path : {u"/status/404", u"/status/304", u"/garbage/30"}) {
        TransferProgress progress;
        // A leftover count from an earlier file: the 0 expected below shows that it is reset even
        // when no body is accepted.
        progress.received = 7;
        // True does not mean that a file was written. These answers return true with no box and no
        // file, while an unusable target returns false in the tests further down.
        EXPECT_TRUE(server_.DownloadFile(path, Entry(u"new/dir/f.bin", 10), &progress));
        EXPECT_EQ(progress.received, 0);
    }
    // Not even the parent directories may appear, so they must not be created before the status is
    // known.
    EXPECT_FALSE(std::filesystem::exists(dir_.Root() / "new"));
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(FileDownload, AnEmptyBodyMakesAnEmptyFile)
{
    WriteOld(u"empty.bin", "something");
    // The entry carries the digest of zero bytes, so this body passes verification and replaces
    // the old contents. The progress argument may be left out.
    EXPECT_TRUE(server_.DownloadFile(u"/short/0/0", Entry(u"empty.bin", 0)));
    EXPECT_EQ(Read(u"empty.bin"), "");
}

TEST_F(FileDownload, BadBodiesAndCancellationKeepTheOldFile)
{
    // Each case breaks one thing. "/short/5000/1000" announces 5000 bytes and stops after 1000;
    // the wrong-digest entry is written out by hand because Entry() would compute the matching
    // one. Cancellation is the user's choice and not a mismatch, so it expects no box.
    const struct {
        const char16_t* path;
        ManifestEntry entry;
        bool cancel;
        size_t mismatchBoxes;
    } cases[] = {
        {u"/short/5000/1000", Entry(u"f.bin", 5000), false, 1},                 // cut mid-body
        {u"/short/5000/5000", {5000, 1, Name(u"f.bin"), Md5Of("other")}, false, 1}, // wrong digest
        {u"/short/4000/4000", Entry(u"f.bin", 5000), false, 1},                 // shorter than the entry
        {u"/nocl/9000", Entry(u"f.bin", 5000), false, 1},                       // longer than the entry
        {u"/short/5000/5000", Entry(u"f.bin", 5000), true, 0},                 // cancelled at the first chunk
    };
    for (const auto& c : cases) {
        // The old file and the empty box list are set up again for each case, so a file replaced
        // or a box raised by one case cannot affect the next.
        WriteOld(u"f.bin", "the old patcher");
        boxes_.boxes.clear();
        TransferProgress progress;
        // Set before the call, so the transfer finds the request to stop with its very first
        // chunk.
        progress.cancel = c.cancel;
        EXPECT_TRUE(server_.DownloadFile(c.path, c.entry, &progress));
        EXPECT_EQ(Read(u"f.bin"), "the old patcher");
        ASSERT_EQ(boxes_.boxes.size(), c.mismatchBoxes);
        if (c.mismatchBoxes) {
            EXPECT_EQ(boxes_.boxes[0].text, u"받은 파일이 패치 목록과 일치하지 않습니다.");
            EXPECT_EQ(boxes_.boxes[0].caption, fw::ApplicationName());
            EXPECT_EQ(boxes_.boxes[0].icon, fw::BoxIcon::Exclamation);
        } else {
            EXPECT_EQ(progress.received, 0); // the cancelled chunk was never written
        }
        EXPECT_TRUE(NoTemporaryFiles());
    }
}

TEST_F(FileDownload, UpperCaseDigestStillVerifies)
{
    ManifestEntry entry = Entry(u"upper.bin", 2000);
    // Lower and upper case ASCII letters lie 32 apart, so 'a' (97) becomes 'A' (65); the digits
    // stay as they are.
    for (char16_t& c : entry.md5)
        if (c >= u'a' && c <= u'f')
            c = static_cast<char16_t>(c - 32);
    EXPECT_TRUE(server_.DownloadFile(u"/short/2000/2000", entry));
    EXPECT_EQ(Read(u"upper.bin"), Generated(2000));
    EXPECT_FALSE(IsFileUpToDate(entry)); // compared unit for unit, so it is fetched again next time
}

// Two files of equal size and MD5 whose SHA-256 differ: a public identical-prefix collision pair
// (from the empty prefix) with a common suffix.
std::pair<std::string, std::string> Md5Twins(const std::string& suffix)
{
    static const char* const HEX = "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e48883"
                                   "2571415a085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03"
                                   "fd02396306d248cda0e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70";
    // Two hexadecimal digits make one byte, which gives 128 bytes, or two whole 64-byte MD5
    // blocks.
    std::string first;
    for (size_t i = 0; HEX[i]; i += 2)
        first += static_cast<char>(std::stoi(std::string(HEX + i, 2), nullptr, 16));
    // The twin differs only in the top bit of six bytes.
    std::string second = first;
    for (const size_t at : {19, 45, 59, 83, 109, 123})
        second[at] = static_cast<char>(second[at] ^ 0x80);
    // MD5 works block by block, and both 128-byte prefixes leave it in the same state. Any common
    // suffix therefore keeps the digests equal, while the SHA-256 digests still differ.
    return {first + suffix, second + suffix};
}

TEST_F(FileDownload, ASha256MismatchIsHandledAsAnMd5Mismatch)
{
    const auto [signedBytes, twin] = Md5Twins(std::string(5000, 'z'));
    // These two checks are the premise of the test: without different bytes under one MD5, a
    // refusal below would prove nothing about the second digest.
    ASSERT_NE(signedBytes, twin);
    ASSERT_EQ(Md5Of(signedBytes), Md5Of(twin));
    Publish("signed.bin", std::vector<uint8_t>(signedBytes.begin(), signedBytes.end()));
    Publish("twin.bin", std::vector<uint8_t>(twin.begin(), twin.end()));
    // Size and MD5 fit both files, 128 + 5000 = 5128 bytes each, so only the SHA-256 can decide
    // between them.
    const ManifestEntry entry{static_cast<int32_t>(signedBytes.size()), 1700000000, Name(u"p.bin"), Md5Of(signedBytes)};
    const auto sha256 = fw::Sha256(std::span(reinterpret_cast<const uint8_t*>(signedBytes.data()), signedBytes.size()));
    ASSERT_TRUE(sha256);

    WriteOld(u"p.bin", "the old patcher");
    // The last argument is an optional pointer to the second digest; "&*" takes the address of the
    // value inside the optional, which was checked above.
    EXPECT_TRUE(server_.DownloadFile(u"/files/twin.bin", entry, nullptr, &*sha256));
    EXPECT_EQ(Read(u"p.bin"), "the old patcher");
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, u"받은 파일이 패치 목록과 일치하지 않습니다.");
    // Without the second digest the twin passes: MD5 alone cannot tell them apart.
    EXPECT_TRUE(server_.DownloadFile(u"/files/twin.bin", entry));
    EXPECT_EQ(Read(u"p.bin"), twin);
    // Goes to a new name, so the file is fetched whatever p.bin holds by now, and shows that the
    // right bytes pass both digests.
    EXPECT_TRUE(server_.DownloadFile(u"/files/signed.bin", {entry.size, entry.time, Name(u"q.bin"), entry.md5}, nullptr,
                                     &*sha256));
    EXPECT_EQ(Read(u"q.bin"), signedBytes);
    // Still the one box from the refused twin: neither of the two later downloads added any.
    EXPECT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(FileDownload, ANegativeTimeIsStampedAsThatInstant)
{
    // -1 is also what C time functions return on failure; as an entry's time it must neither stop
    // the download nor raise a box.
    EXPECT_TRUE(server_.DownloadFile(u"/short/100/100", Entry(u"old.bin", 100, -1)));
    EXPECT_EQ(Read(u"old.bin"), Generated(100));
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(FileDownload, AReadOnlyTargetIsNotReplaced)
{
    WriteOld(u"ro.bin", "read only");
    // Takes away write permission for everyone. On POSIX a rename can replace such a file, since
    // only the directory's permission counts there, so the refusal does not follow from the mode
    // alone.
    std::filesystem::permissions(dir_.Root() / "ro.bin", std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                              std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_FALSE(server_.DownloadFile(u"/short/100/100", Entry(u"ro.bin", 100)));
    EXPECT_EQ(Read(u"ro.bin"), "read only");
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    // The path as the platform writes it: on Linux with "/" only.
    EXPECT_EQ(boxes_.boxes[0].text, u"Access to " + fw::ShownPath(LocalPath(u"ro.bin")) + u" was denied.");
#ifndef _WIN32
    EXPECT_EQ(boxes_.boxes[0].text.find(u'\\'), std::u16string::npos);
#endif
    EXPECT_EQ(boxes_.boxes[0].icon, fw::BoxIcon::Exclamation);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(FileDownload, TransferFailuresAreReportedAndKeepTheOldFile)
{
    WriteOld(u"keep.bin", "old");
    // Port 1 is one where nothing is expected to listen, so the connection itself fails and no
    // response arrives.
    const CPatchServer nobody = Endpoint(u"127.0.0.1", 1);
    // A failed transfer is told by its box and not by the return value, which stays true.
    EXPECT_TRUE(nobody.DownloadFile(u"/short/100/100", Entry(u"keep.bin", 100)));
    EXPECT_EQ(Read(u"keep.bin"), "old");
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].caption, u"CInternetException : download file");
    EXPECT_EQ(boxes_.boxes[0].icon, fw::BoxIcon::None);
}

// A server that drips the file below the rate floor: the download fails as a time-out and the
// old file stays; above the floor it arrives whole.
TEST_F(FileDownload, ADownloadBelowItsRateFloorFailsAndKeepsTheOldFile)
{
    // Only the file floor is changed: at least 1000 bytes in a window of 1000 ms. The slow drip
    // brings three or four chunks in that time, 300 to 400 bytes; the fast one brings about 3300
    // bytes a second and finishes its 3000 bytes in roughly three chunks.
    TransferLimits limits = QuickLimits();
    limits.fileFloorBytesPerSecond = 1000;
    limits.fileFloorWindowMs = 1000;
    const CPatchServer slow(u"127.0.0.1", Port(), limits);
    WriteOld(u"keep.bin", "old");
    // 100 bytes every 300 ms: about a third of the floor.
    EXPECT_TRUE(slow.DownloadFile(u"/drip/3000/100/300", Entry(u"keep.bin", 3000)));
    EXPECT_EQ(Read(u"keep.bin"), "old");
    EXPECT_TRUE(NoTemporaryFiles());
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].caption, u"CInternetException : download file");
    // 1000 bytes every 300 ms: above it.
    EXPECT_TRUE(slow.DownloadFile(u"/drip/3000/1000/300", Entry(u"keep.bin", 3000)));
    EXPECT_EQ(Read(u"keep.bin"), Generated(3000));
    // The count still includes the time-out's box, so 1 means that the second download raised
    // none.
    EXPECT_EQ(boxes_.boxes.size(), 1u);
}

TEST_F(FileDownload, HostileNamesNeverReachTheFileSystem)
{
    // Empty, absolute, drive, stream, share and device paths, climbs out of the directory, and
    // reserved Windows device names: in either case, with an extension, in a subdirectory, and
    // with a space before the extension. They are refused on Linux as well.
    for (const char16_t* name : {u"", u"/etc/x", u"\\x", u"C:\\x", u"x:y", u"\\\\server\\share\\x", u"\\\\?\\C:\\x",
                                 u"..\\x", u"a/../../x", u"CON", u"nul.txt", u"sub\\COM1", u"lpt9.bin", u"aux .txt"}) {
        boxes_.boxes.clear();
        const ManifestEntry entry{1, 1, name, Md5Of("x")};
        EXPECT_FALSE(IsFileUpToDate(entry));
        EXPECT_FALSE(server_.DownloadFile(u"/status/200?t=hostile", entry));
        ASSERT_EQ(boxes_.boxes.size(), 1u);
        EXPECT_EQ(boxes_.boxes[0].text, fw::ShownPath(GetLocalPath(name)) + u" contains an incorrect path.");
    }
    EXPECT_TRUE(RequestsWith("?t=hostile").empty());
    // Near misses that must stay allowed: dots inside a component, "CONSOLE", which only begins
    // like a device, and "COM10", which has one digit too many. The failure message prints the
    // first three units, so a name added here needs at least three.
    for (const char16_t* name : {u"Patch.exe", u"a..b\\c.d", u"data/CONSOLE.txt", u"COM10", u".\\x", u"\ud55c\uae00.txt"})
        EXPECT_TRUE(IsSafeEntryName(name)) << std::string(name, name + 3);
}

TEST(UpToDate, SizeAndDigestDecide)
{
    TempDir dir(std::filesystem::path(fw::TextToPath(GetModuleDirectory())));
    // Ends in a separator so that file names can be appended; the directory case below cuts it off
    // again to name the directory itself.
    const std::u16string base = dir.Root().filename().u16string() + u"\\";
    dir.Write("f.bin", "abc");
    // The MD5 of "abc", the contents written above.
    const std::u16string md5 = u"900150983cd24fb0d6963f7d28e17f72";
    const struct {
        ManifestEntry entry;
        bool upToDate;
    } cases[] = {
        {{3, 0, base + u"f.bin", md5}, true},
        {{3, -5, base + u"f.bin", md5}, true},          // the time is not looked at
        {{4, 0, base + u"f.bin", md5}, false},          // size differs
        {{-3, 0, base + u"f.bin", md5}, false},
        {{3, 0, base + u"f.bin", u" " + md5}, false},   // no trimming
        {{3, 0, base + u"f.bin", md5.substr(1)}, false},
        {{3, 0, base + u"missing.bin", md5}, false},
        {{0, 0, base.substr(0, base.size() - 1), u""}, false}, // a directory passes the existence test only
        {{3, 0, base + std::u16string(300, u'x'), md5}, false}, // 260 units or more
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsFileUpToDate(c.entry), c.upToDate) << std::string(c.entry.name.begin(), c.entry.name.end());
}

TEST(UpToDate, ASignedListsHashMustMatchTooFromTheSameRead)
{
    // Two files of one size and MD5 whose SHA-256 differ: a public identical-prefix MD5 collision.
    const std::string hex = "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a"
                            "085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
                            "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70";
    // The bare 128 bytes without a suffix, hence the size of 128 in both entries below.
    std::string listed;
    for (size_t i = 0; i < hex.size(); i += 2)
        listed += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::string twin = listed;
    for (const size_t i : {19, 45, 59, 83, 109, 123})
        twin[i] = static_cast<char>(twin[i] ^ 0x80);
    TempDir dir(std::filesystem::path(fw::TextToPath(GetModuleDirectory())));
    const std::u16string base = dir.Root().filename().u16string() + u"\\";
    dir.Write("listed.bin", listed);
    dir.Write("twin.bin", twin);
    const std::u16string md5 = Md5Of(listed);
    ASSERT_EQ(Md5Of(twin), md5);
    const auto sha256 = fw::Sha256(std::span(reinterpret_cast<const uint8_t*>(listed.data()), listed.size()));
    ASSERT_TRUE(sha256);
    // The two entries differ in name only, so the different answers below can come only from the
    // bytes on disk and the SHA-256.
    const ManifestEntry listedEntry{128, 0, base + u"listed.bin", md5}, twinEntry{128, 0, base + u"twin.bin", md5};
    EXPECT_TRUE(IsFileUpToDate(listedEntry, &*sha256));
    EXPECT_FALSE(IsFileUpToDate(twinEntry, &*sha256)); // the MD5 twin is stale for a signed list
    EXPECT_TRUE(IsFileUpToDate(twinEntry));            // and up to date, as ever, for an unsigned one

    // So a download for a signed list replaces the twin on disk with the listed file.
    BoxRecorder boxes;
    Publish("twin-listed.bin", std::vector<uint8_t>(listed.begin(), listed.end()));
    // The target is twin.bin, whose size and MD5 already fit the entry. Without the SHA-256 it
    // would count as current and nothing would be requested.
    EXPECT_TRUE(Endpoint().DownloadFile(u"/files/twin-listed.bin?t=twin", twinEntry, nullptr, &*sha256));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(RequestsWith("twin-listed.bin?t=twin").size(), 1u);
    EXPECT_TRUE(IsFileUpToDate(twinEntry, &*sha256));
}

TEST_F(FileDownload, TheTemporaryFileNeverPassesTheTargetsPathLimit)
{
    // Target paths of 254 to 259 units: "<target>.part" would pass 259 from 255 on.
    const size_t fixed = GetLocalPath(Name(u"")).size();
    // The names below are padded with length - fixed - 4 units, which is unsigned and would wrap
    // for a long directory. With fixed at most 243, the shortest target still has 254 - 243 - 4 =
    // 7 units of padding.
    ASSERT_LT(fixed + 10, 254u) << "the test directory's path is too long for this test";
    // ".part" adds 5 units: 254 + 5 = 259 just fits, while 255 + 5 = 260 does not, so the last two
    // lengths need a temporary name that is not simply the target plus ".part".
    for (const size_t length : {254u, 255u, 259u}) {
        const std::u16string file = std::u16string(length - fixed - 4, u'n') + u".bin";
        const ManifestEntry entry = Entry(file, 3000);
        ASSERT_EQ(LocalPath(file).size(), length);
        EXPECT_TRUE(server_.DownloadFile(u"/short/3000/3000", entry)) << length;
        EXPECT_EQ(Read(file), Generated(3000)) << length;
        EXPECT_TRUE(NoTemporaryFiles());
    }
    // 260 units is past the limit for the target itself.
    const std::u16string tooLong = std::u16string(260 - fixed - 4, u'n') + u".bin";
    EXPECT_FALSE(server_.DownloadFile(u"/short/3000/3000", Entry(tooLong, 3000)));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, fw::ShownPath(LocalPath(tooLong)) + u" contains an incorrect path.");
}

#ifndef _WIN32
TEST_F(FileDownload, ALinkPlantedAsTheTemporaryFileIsNeverFollowed)
{
    // Another user's link where the temporary file goes, pointing at a file outside.
    const auto outside = dir_.Root().parent_path() / (dir_.Root().filename().string() + "-outside.txt");
    { std::ofstream(outside) << "not ours"; }
    WriteOld(u"linked.bin", "stale");
    // The link has exactly the name that the temporary file of linked.bin would take. Opening it
    // for writing in the usual way would overwrite the file outside.
    std::filesystem::create_symlink(outside, std::filesystem::path(fw::TextToPath(LocalPath(u"linked.bin.part"))));
    EXPECT_TRUE(server_.DownloadFile(u"/short/3000/3000", Entry(u"linked.bin", 3000)));
    EXPECT_EQ(TempDir::Read(outside.u16string()), "not ours");
    EXPECT_EQ(Read(u"linked.bin"), Generated(3000));
    // Moving the planted link into place would also leave the right name on disk, but as a link;
    // the target must be a regular file of its own.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::path(fw::TextToPath(LocalPath(u"linked.bin")))));
    struct stat st {};
    ASSERT_EQ(::stat(fw::TextToPath(LocalPath(u"linked.bin")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u); // a program its owner can run
    EXPECT_TRUE(boxes_.boxes.empty());
    // This file lies beside dir_ and not below it, so it is removed by hand.
    std::filesystem::remove(outside);
}

TEST_F(FileDownload, AFullDiskIsReportedAndKeepsTheOldFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const auto mountPoint = dir_.Root() / "full";
    std::filesystem::create_directories(mountPoint);
    // The file system holds 64 KiB, 65536 bytes, so a body of 300000 bytes must run out of space
    // partway through.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // Unmounts when the test body ends, also when a failed ASSERT leaves it early. That comes
    // before the fixture's dir_ is destroyed, so the directory is no longer a mount point by then.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{mountPoint.string()};
    // Written after the mount, because a file put there earlier would be hidden beneath it.
    WriteOld(u"full/f.bin", "old");
    EXPECT_TRUE(server_.DownloadFile(u"/short/300000/300000", Entry(u"full/f.bin", 300000)));
    EXPECT_EQ(Read(u"full/f.bin"), "old");
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].caption, u"CFileException : download file");
    // The path in the message ends in ".part": space ran out in the temporary file, which is why
    // the old target is still whole.
    EXPECT_EQ(boxes_.boxes[0].text, u"Disk full while accessing " + fw::ShownPath(LocalPath(u"full/f.bin")) + u".part.");
    EXPECT_TRUE(NoTemporaryFiles());
}
#endif

} // namespace
