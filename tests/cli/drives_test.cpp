// Packs onto the drives users carry: exFAT and NTFS images on loop devices,
// mounted through their FUSE drivers (exfat-fuse, ntfs-3g) as this host
// mounts such drives. Needs root, /dev/fuse, losetup and the drivers
// (scripts/install-deps.sh installs them); skips with the reason otherwise,
// and always unmounts and detaches what it made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <tuple>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <vector>
#include <ostream>
#include <string>
#include <thread>

#include "cli/drives_fixture.h"
#include "cli/phone_client.h"
#include "platform/volumes.h"

namespace veltrix::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> shell(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 256> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct FileSystem {
  std::string name;
  std::string make;   // formats the device given after it
  std::string mount;  // mounts the device and folder given after it
};
void PrintTo(const FileSystem& system, std::ostream* out) { *out << system.name; }

// A file system image on a loop device, mounted at a folder while the
// object lives.
class DriveImage {
 public:
  DriveImage(const FileSystem& system, const fs::path& image, fs::path at)
      : system_(system), at_(std::move(at)) {
    if (!shell("truncate -s 256M " + quoted(image))) return;
    device_ = shell("losetup -f --show " + quoted(image)).value_or("");
    if (device_.empty() || !shell(system.make + " " + device_)) return;
    fs::create_directories(at_);
    mount();
  }
  ~DriveImage() {
    unmount();
    if (!device_.empty()) std::ignore = shell("losetup -d " + device_);
  }
  DriveImage(const DriveImage&) = delete;
  DriveImage& operator=(const DriveImage&) = delete;

  bool mounted() const { return mounted_; }
  void mount() { mounted_ = shell(system_.mount + " " + device_ + " " + quoted(at_)).has_value(); }
  void unmount() {
    if (mounted_) mounted_ = !shell("umount " + quoted(at_));
  }

 private:
  FileSystem system_;
  fs::path at_;
  std::string device_;
  bool mounted_ = false;
};

// A timeline that uses the media at the given URLs.
std::string timeline(const std::string& first, const std::string& second = "") {
  std::string assets = R"(<asset id="r1" src=")" + first + R"("/>)";
  std::string clips = R"(<asset-clip ref="r1"/>)";
  if (!second.empty()) {
    assets += R"(<asset id="r2" src=")" + second + R"("/>)";
    clips += R"(<asset-clip ref="r2"/>)";
  }
  return R"(<fcpxml version="1.10"><resources>)" + assets +
         R"(</resources><library><event><project name="P">)" + R"(<sequence><spine>)" + clips +
         R"(</spine></sequence></project></event></library></fcpxml>)";
}

class MountingTest : public DrivesTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    for (const char* tool :
         {"losetup", "mkfs.exfat", "mount.exfat-fuse", "mkfs.ntfs", "ntfs-3g", "mkfs.vfat", "fusefat"})
      if (!shell(std::string("command -v ") + tool))
        GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh)";
    put(R"(C:\Media\a.mov)", std::string(3 << 20, 'a'));
    put(R"(C:\Media\b.wav)", "sound");
    put(R"(C:\Edits\cut.fcpxml)", timeline("file:///C:/Media/a.mov", "file:///C:/Media/b.wav"));
  }
  // Packs into E:\Packs, then opens the pack there after `remount`; the
  // pack is what E:\Packs holds besides `others`.
  void packLandsAndOpens(const std::function<void()>& remount, std::size_t others = 0) const {
    fs::create_directories(drives() / "E" / "Packs");
    auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"E:\\Packs"})");
    ASSERT_EQ(packed.err, "");
    ASSERT_EQ(packed.status, 0);
    const std::string marker = R"("Folder":")";
    const std::size_t at = packed.out.find(marker) + marker.size();
    const std::string folder = packed.out.substr(at, packed.out.find('"', at) - at);
    EXPECT_TRUE(folder.starts_with(R"(E:\\Packs\\Packed Edit )")) << packed.out;

    ASSERT_NO_FATAL_FAILURE(remount());
    auto opened = veltrix(R"({"Action":"open","Folder":")" + folder + R"("})");
    EXPECT_EQ(opened.err, "");
    EXPECT_EQ(opened.status, 0);
    std::size_t packs = 0, entries = 0;
    for (const auto& entry : fs::directory_iterator(drives() / "E" / "Packs")) {
      ++entries;
      packs += entry.path().filename().string().starts_with("Packed Edit ");
    }
    EXPECT_EQ(packs, 1u);
    EXPECT_EQ(entries, 1u + others);
  }

  // A rescue into E:\Rescues and a sign-off in E:\Review.
  void rescueAndSignOffLand() const {
    fs::create_directories(drives() / "E" / "Rescues");
    auto rescued =
        veltrix(R"({"Action":"rescue","Destination":"E:\\Rescues","Rescue":{"Camera":"C:\\Media\\a.mov",)"
                R"("Recorder":"C:\\Media\\b.wav","FPS":25,"Duration":8,"RecorderDuration":120,"Offset":42.25,)"
                R"("Start":0,"End":6.5,"Width":1920,"Height":1080,"Channels":1,"Base":0}})");
    EXPECT_EQ(rescued.err, "");
    EXPECT_EQ(rescued.status, 0);

    const fs::path review = drives() / "E" / "Review";
    writeHostFile(review / "board.json", board(review / "take.mov"));
    PhoneServer server(review.string(), "127.0.0.1");
    ASSERT_FALSE(server.prefix.empty()) << "no address printed";
    Connection phone(server.host, server.port);
    const std::string approval = R"({"Line":"r1","Clip":"t1"})";
    Response signedOff =
        phone.request("POST", server.prefix + "approve", {"Content-Type: application/json"}, approval);
    EXPECT_EQ(signedOff.status, 202) << signedOff.body;
    const auto landed = signOffs(review);
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(readHostFile(landed[0]), approval);
    server.closeInput();
    EXPECT_EQ(server.wait(), 0) << server.errorOutput();
  }
};

class Drives : public MountingTest, public testing::WithParamInterface<FileSystem> {};
using Mounted = MountingTest;

// The pack lands on the drive and opens there once the drive is mounted again.
TEST_P(Drives, PackLandsAndOpensAfterTheDriveIsMountedAgain) {
  TempFolder images;
  DriveImage drive(GetParam(), images / "drive.img", drives() / "E");
  ASSERT_TRUE(drive.mounted()) << "could not make and mount the " << GetParam().name << " image";
  // A disk's own driver, even where it runs in user space, is no server.
  EXPECT_FALSE(volumeInfo((drives() / "E").string()).servedInUserSpace);
  packLandsAndOpens([&] {
    drive.unmount();
    drive.mount();
    ASSERT_TRUE(drive.mounted());
  });
}

// A rescue and a sign-off land there too.
TEST_P(Drives, RescueAndSignOffLand) {
  TempFolder images;
  DriveImage drive(GetParam(), images / "drive.img", drives() / "E");
  ASSERT_TRUE(drive.mounted()) << "could not make and mount the " << GetParam().name << " image";
  rescueAndSignOffLand();
}

// A drive whose file system refuses every byte-range lock, whichever way it
// says so, still takes packs, rescues and sign-offs: the marks then stand
// by their records alone, so a dead maker's leftover goes and a fresh one
// of another machine stays.
TEST_F(Mounted, ADriveThatRefusesLocksStillTakesTheWork) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  for (const std::string refusal : {"ENOLCK", "EOPNOTSUPP", "ENOSYS", "EINVAL"}) {
    SCOPED_TRACE(refusal);
    // Wine's server keeps locks itself where Linux refuses them, but turns
    // ENOSYS into a device failure that no Windows file system reports for
    // a lock.
    if (targetIsWindows() && refusal == "ENOSYS") continue;
    TempFolder backing;
    fs::create_directories(drives() / "E");
    ASSERT_TRUE(shell(std::string(VELTRIX_DRIVE_FS) + " nolock " + quoted(backing.path()) + " " +
                      quoted(drives() / "E") + " " + refusal));
    struct Unmount {
      fs::path at;
      ~Unmount() { std::ignore = shell("umount " + quoted(at)); }
    } unmount{drives() / "E"};
    const std::string elsewhere = "elsewhere\nlinux:0\n1\n";
    put(R"(E:\Packs\.quillmarsh-7\Media\0001\a.mov)", "a dead maker's");
    put(R"(E:\Packs\.quillmarsh-7.lock)", elsewhere);
    fs::last_write_time(host(R"(E:\Packs\.quillmarsh-7.lock)"),
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    put(R"(E:\Packs\.quillmarsh-8\Media\0001\a.mov)", "being copied elsewhere");
    put(R"(E:\Packs\.quillmarsh-8.lock)", elsewhere);
    packLandsAndOpens([] {}, 2);
    EXPECT_FALSE(fs::exists(host(R"(E:\Packs\.quillmarsh-7)")));
    EXPECT_EQ(readHostFile(host(R"(E:\Packs\.quillmarsh-8\Media\0001\a.mov)")), "being copied elsewhere");
    rescueAndSignOffLand();
  }
#endif
}

// A pack that the Destination cannot hold fails before anything is written:
// a file of 4 GiB or more on FAT, or more bytes than are free.
TEST_F(Mounted, PacksThatCannotFitFailBeforeAnyCopy) {
  TempFolder images;
  put(R"(C:\Media\big.mov)", "");
  fs::resize_file(host(R"(C:\Media\big.mov)"), std::uintmax_t{1} << 32);
  put(R"(C:\Edits\big.fcpxml)", timeline("file:///C:/Media/big.mov"));
  // Wine tells no FAT drive served through FUSE from others.
  if (!targetIsWindows()) {
    DriveImage fat({"FAT32", "mkfs.vfat -F 32", "fusefat -o rw+"}, images / "fat.img", drives() / "E");
    ASSERT_TRUE(fat.mounted()) << "could not make and mount a FAT32 image";
    EXPECT_FALSE(volumeInfo((drives() / "E").string()).servedInUserSpace) << "fusefat drives a disk's image";
    fs::create_directory(drives() / "E" / "Packs");
    const auto before = snapshot(drives() / "E");
    auto run = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\big.fcpxml","Destination":"E:\\Packs"})");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "E:\\Packs is on a FAT file system, which cannot hold files of 4 GB or more such as "
              "C:\\Media\\big.mov (4.3 GB)\n");
    EXPECT_EQ(snapshot(drives() / "E"), before);
  }
  put(R"(C:\Media\six.mov)", std::string(6'000'000, 's'));
  put(R"(C:\Edits\six.fcpxml)", timeline("file:///C:/Media/six.mov"));
  fs::create_directory(drives() / "F");
  ASSERT_TRUE(shell("mount -t tmpfs -o size=4m veltrix-test " + quoted(drives() / "F")));
  fs::create_directory(drives() / "F" / "Packs");
  const auto before = snapshot(drives() / "F");
  auto run = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\six.fcpxml","Destination":"F:\\Packs"})");
  const auto after = snapshot(drives() / "F");
  std::ignore = shell("umount " + quoted(drives() / "F"));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("Not enough free space in F:\\Packs: the pack needs 6.0 MB, 4.") &&
              run.err.ends_with(" MB are free\n"))
      << run.err;
  EXPECT_EQ(after, before);
}

// A pack copied onto a drive that stores other bytes than it was sent, and
// opened there at once, is checked against what the drive stored, not
// against the system's cache, which still holds what was sent.
TEST_F(Mounted, OpenReadsWhatTheDriveStored) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  if (targetIsWindows()) GTEST_SKIP() << "Wine reads files opened without the cache through Linux's cache";
  // Whole pages, which the cache keeps as sent.
  put(R"(C:\Media\b.wav)", std::string(8192, 'w'));
  fs::create_directories(host(R"(C:\Out)"));
  auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"C:\\Out"})");
  ASSERT_EQ(packed.err, "");
  fs::path pack;
  for (const auto& entry : fs::directory_iterator(host(R"(C:\Out)"))) pack = entry.path();
  TempFolder backing;
  fs::create_directory(drives() / "E");
  ASSERT_TRUE(
      shell(std::string(VELTRIX_DRIVE_FS) + " lie " + quoted(backing.path()) + " " + quoted(drives() / "E")));
  const bool copied = shell("cp -r " + quoted(pack) + " " + quoted(drives() / "E")).has_value();
  auto opened =
      veltrix(R"({"Action":"open","Folder":")" + std::string("E:\\\\") + pack.filename().string() + R"("})");
  std::ignore = shell("umount " + quoted(drives() / "E"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(opened.status, 1);
  EXPECT_EQ(opened.err, "Packed file failed verification: Media/0001/a.mov\n");
#endif
}

// What a power cut could leave, state after state, as drive_fs records it:
// each state maps a path to "<size> <hash>", or to "folder".
using State = std::map<std::string, std::string>;

std::vector<State> readStates(const fs::path& log) {
  std::vector<State> states(1);
  std::istringstream lines(readHostFile(log));
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      states.emplace_back();
    } else if (line.ends_with('/')) {
      states.back()[line.substr(0, line.size() - 1)] = "folder";
    } else {
      const std::size_t tab = line.find('\t');
      std::string value = line.substr(tab + 1);
      value[value.find('\t')] = ' ';
      states.back()[line.substr(0, tab)] = value;
    }
  }
  states.pop_back();
  return states;
}

// What a state must hold of a finished folder: its every file, as it is now.
State finished(const fs::path& root, const std::string& name) {
  State files;
  for (const auto& entry : fs::recursive_directory_iterator(root / name)) {
    const std::string path = name + "/" + entry.path().lexically_relative(root / name).generic_string();
    if (entry.is_directory()) {
      files[path] = "folder";
      continue;
    }
    const std::string bytes = readHostFile(entry.path());
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, as drive_fs
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    files[path] = std::to_string(bytes.size()) + " " + std::to_string(hash);
  }
  return files;
}

// The name of the folder a result line reports.
std::string resultName(const std::string& out) {
  const std::string marker = R"("Folder":")";
  const std::size_t at = out.find(marker) + marker.size();
  const std::string folder = out.substr(at, out.find('"', at) - at);
  return folder.substr(folder.find_last_of('\\') + 1);
}

// Under the strictest durability POSIX allows, a power cut at any moment of
// a pack, a rescue or an opening leaves no folder under a final name
// incomplete, and what was reported as done is there after the last flush.
TEST_F(Mounted, PowerCutsLeaveNothingIncompleteAndKeepWhatWasReported) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  TempFolder backing;
  const fs::path log = backing.path().parent_path() / (backing.path().filename().string() + ".log");
  fs::create_directory(drives() / "E");
  ASSERT_TRUE(shell(std::string(VELTRIX_DRIVE_FS) + " record " + quoted(backing.path()) + " " +
                    quoted(drives() / "E") + " " + quoted(log)));
  // What each action reports as done is whole in the state its last flush
  // left, as it is then in the backing folder.
  std::vector<std::string> lastStateMisses;
  auto reported = [&](const veltrix::test::Run& run) {
    const std::string name = resultName(run.out);
    const std::vector<State> states = readStates(log);
    for (const auto& [file, content] : finished(backing.path(), name))
      if (states.empty() || !states.back().count(file) || states.back().at(file) != content)
        lastStateMisses.push_back(file);
    return name;
  };
  auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"E:\\"})");
  const std::string pack = packed.status == 0 ? reported(packed) : "";
  auto rescued =
      veltrix(R"({"Action":"rescue","Destination":"E:\\","Rescue":{"Camera":"C:\\Media\\a.mov",)"
              R"("Recorder":"C:\\Media\\b.wav","FPS":25,"Duration":8,"RecorderDuration":120,"Offset":42.25,)"
              R"("Start":0,"End":6.5,"Width":1920,"Height":1080,"Channels":1,"Base":0}})");
  const std::string rescue = rescued.status == 0 ? reported(rescued) : "";
  // Moved, and the move flushed, so that opening writes a new "Open in Editor".
  std::error_code moved;
  fs::rename(drives() / "E" / pack, drives() / "E" / "Moved", moved);
  const bool flushedMove = shell("sync " + quoted(drives() / "E")).has_value();
  auto opened = veltrix(R"({"Action":"open","Folder":"E:\\Moved"})");
  if (opened.status == 0) reported(opened);
  std::ignore = shell("umount " + quoted(drives() / "E"));
  ASSERT_EQ(packed.err, "");
  ASSERT_EQ(rescued.err, "");
  ASSERT_FALSE(moved) << moved.message();
  ASSERT_TRUE(flushedMove);
  ASSERT_EQ(opened.err, "");
  EXPECT_EQ(lastStateMisses, std::vector<std::string>{}) << "not durable when reported";
  const std::vector<State> states = readStates(log);
  fs::remove(log);
  ASSERT_FALSE(states.empty());

  std::map<std::string, State> done = {{rescue, finished(backing.path(), rescue)},
                                       {"Moved", finished(backing.path(), "Moved")}};
  for (std::size_t i = 0; i < states.size(); ++i) {
    for (const auto& [path, value] : states[i]) {
      if (path.find('/') != std::string::npos || value != "folder") continue;
      if (path != pack && path != rescue && path != "Moved") continue;
      // A folder under a final name holds, in every state, all it holds in the
      // end. The pack held before its move what "Moved" holds; the opening
      // replaces its "Open in Editor", whole either way.
      const State& whole = path == pack ? done["Moved"] : done[path];
      for (const auto& [file, content] : whole) {
        if (file.ends_with("/Open in Editor.fcpxml") && path != rescue) continue;
        const std::string named = path == pack ? pack + file.substr(5) : file;
        EXPECT_EQ(states[i].count(named) ? states[i].at(named) : "missing", content)
            << named << " in state " << i;
      }
    }
  }
#endif
}

// A drive that refuses every flush of a folder, as some shares do: a pack,
// a rescue, an opening and a sign-off still land, and no flush takes away
// what reached its final name.
// Onto a share, large media are written straight through and hashed beside
// their transfers: they arrive whole, and a share that stores other bytes
// than it was sent is still caught by the read-back.
TEST_F(Mounted, LargeMediaOntoAShareArriveWholeAndAreChecked) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  const std::string media = patterned((std::size_t{9} << 20) + 4097);
  put(R"(C:\Media\a.mov)", media);
  fs::create_directory(drives() / "E");
  EXPECT_FALSE(volumeInfo(drives().string()).servedInUserSpace);
  struct Case {
    const char* mode;
    bool lying;
  } cases[] = {{"plain", false}, {"lie", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Wine reads files opened without the cache through Linux's cache,
    // which holds what was sent.
    if (c.lying && targetIsWindows()) continue;
    TempFolder backing;
    ASSERT_TRUE(shell(std::string(VELTRIX_DRIVE_FS) + " " + c.mode + " " + quoted(backing.path()) + " " +
                      quoted(drives() / "E")));
    const bool served = volumeInfo((drives() / "E").string()).servedInUserSpace;
    auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"E:\\"})");
    const std::string pack = packed.status == 0 ? resultName(packed.out) : "";
    auto opened = veltrix(R"({"Action":"open","Folder":"E:\\)" + pack + R"("})");
    std::ignore = shell("umount " + quoted(drives() / "E"));
    EXPECT_TRUE(served);
    if (c.lying) {
      EXPECT_EQ(packed.status, 1);
      EXPECT_EQ(packed.err, "Read-back verification failed for C:\\Media\\a.mov\n");
    } else {
      ASSERT_EQ(packed.err, "");
      EXPECT_EQ(opened.err, "");
      EXPECT_EQ(readHostFile(backing.path() / pack / "Media" / "0001" / "a.mov"), media);
    }
  }
#endif
}

TEST_F(Mounted, RefusedFolderFlushesLoseNothing) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  TempFolder backing;
  fs::create_directory(drives() / "E");
  ASSERT_TRUE(shell(std::string(VELTRIX_DRIVE_FS) + " refuse " + quoted(backing.path()) + " " +
                    quoted(drives() / "E")));
  auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"E:\\"})");
  auto rescued =
      veltrix(R"({"Action":"rescue","Destination":"E:\\","Rescue":{"Camera":"C:\\Media\\a.mov",)"
              R"("Recorder":"C:\\Media\\b.wav","FPS":25,"Duration":8,"RecorderDuration":120,"Offset":42.25,)"
              R"("Start":0,"End":6.5,"Width":1920,"Height":1080,"Channels":1,"Base":0}})");
  const std::string pack = packed.status == 0 ? resultName(packed.out) : "";
  const std::string rescue = rescued.status == 0 ? resultName(rescued.out) : "";
  auto opened = veltrix(R"({"Action":"open","Folder":"E:\\)" + pack + R"("})");
  fs::path review = drives() / "E" / "Review";
  fs::create_directory(review);
  writeHostFile(review / "board.json", board(review / "take.mov"));
  std::vector<fs::path> landed;
  int answer = 0;
  {
    PhoneServer server(review.string(), "127.0.0.1", {{"VELTRIX_DRIVES", drives().string()}});
    if (!server.prefix.empty()) {
      Connection phone(server.host, server.port);
      answer = phone
                   .request("POST", server.prefix + "approve", {"Content-Type: application/json"},
                            R"({"Line":"r1","Clip":"t1"})")
                   .status;
      landed = signOffs(review);
    }
    server.closeInput();
    EXPECT_EQ(server.wait(), 0) << server.errorOutput();
  }
  std::ignore = shell("umount " + quoted(drives() / "E"));
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(rescued.err, "");
  EXPECT_EQ(opened.err, "");
  EXPECT_TRUE(fs::exists(backing.path() / pack / "Open in Editor.fcpxml")) << pack;
  EXPECT_TRUE(fs::exists(backing.path() / rescue / "Rescued Take.xml")) << rescue;
  EXPECT_EQ(answer, 202);
  EXPECT_EQ(landed.size(), 1u);
#endif
}

// Two machines packing into one shared folder, as two FUSE mounts of one
// backing folder stand in for them: a lock taken through one mount is not
// seen through the other, so the record in the mark keeps the live folder of
// the first pack from being taken for a leftover by the second.
TEST_F(Mounted, TwoPacksThroughTwoMountsOfOneFolderBothSucceed) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  TempFolder backing;
  fs::create_directory(backing.path() / "Out");
  for (const char* drive : {"E", "F"}) {
    fs::create_directory(drives() / drive);
    ASSERT_TRUE(shell(std::string(VELTRIX_DRIVE_FS) + " plain " + quoted(backing.path()) + " " +
                      quoted(drives() / drive)));
  }
  put(R"(C:\Media\big.mov)", "");
  fs::resize_file(host(R"(C:\Media\big.mov)"), std::uintmax_t{256} << 20);
  put(R"(C:\Edits\big.fcpxml)", timeline("file:///C:/Media/big.mov"));
  auto start = [&](const char* destination) {
    Process process = startVeltrix({.env = {{"VELTRIX_DRIVES", drives().string()}}});
    const std::string request = R"({"Action":"pack","Timeline":"C:\\Edits\\big.fcpxml","Destination":")" +
                                std::string(destination) + R"("})";
    std::ignore = ::write(process.input, request.data(), request.size());
    ::close(process.input);
    ::close(process.output);
    ::close(process.errors);
    return process.pid;
  };
  const pid_t first = start(R"(E:\\Out)");
  bool copying = false;
  for (int wait = 0; wait < 60000 && !copying; ++wait) {
    for (const auto& entry : fs::directory_iterator(backing.path() / "Out")) {
      std::error_code ignored;
      copying = copying || fs::file_size(entry.path() / "Media/0001/big.mov", ignored) > 0;
    }
    if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const pid_t second = start(R"(F:\\Out)");
  int statuses[2] = {-1, -1};
  ::waitpid(first, &statuses[0], 0);
  ::waitpid(second, &statuses[1], 0);
  std::ignore = shell("umount " + quoted(drives() / "E"));
  std::ignore = shell("umount " + quoted(drives() / "F"));
  ASSERT_TRUE(copying);
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int packs = 0;
  for (const auto& entry : fs::directory_iterator(backing.path() / "Out")) {
    const std::string name = entry.path().filename().string();
    packs += name.starts_with("Packed Edit ");
    EXPECT_TRUE(name.starts_with("Packed Edit ")) << name;
  }
  EXPECT_EQ(packs, 2);
#endif
}

// A source changed on another machine while it is copied: the share's
// client still holds the old attributes, and only asking the server shows
// the change.
TEST_F(Mounted, ASourceChangedBehindTheCacheIsCaught) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  if (targetIsWindows())
    GTEST_SKIP() << "Wine reads a file's attributes from Linux's cache, which this mount holds";
  TempFolder backing;
  const fs::path source = backing.path() / "big.mov";
  writeHostFile(source, "");
  fs::resize_file(source, std::uintmax_t{64} << 20);
  fs::create_directory(drives() / "M");
  ASSERT_TRUE(shell(std::string(VELTRIX_DRIVE_FS) + " hold " + quoted(backing.path()) + " " +
                    quoted(drives() / "M")));
  struct Unmount {
    fs::path at;
    ~Unmount() { std::ignore = shell("umount " + quoted(at)); }
  } unmount{drives() / "M"};
  put(R"(C:\Edits\held.fcpxml)", timeline("file:///M:/big.mov"));
  fs::create_directory(drives() / "C" / "Out");
  Process process = startVeltrix({.env = {{"VELTRIX_DRIVES", drives().string()}}});
  const std::string request =
      R"({"Action":"pack","Timeline":"C:\\Edits\\held.fcpxml","Destination":"C:\\Out"})";
  std::ignore = ::write(process.input, request.data(), request.size());
  ::close(process.input);
  bool copying = false;
  for (int wait = 0; wait < 60000 && !copying; ++wait) {
    for (const auto& entry : fs::recursive_directory_iterator(drives() / "C" / "Out")) {
      std::error_code ignored;
      copying = copying || (entry.path().filename() == "big.mov" && fs::file_size(entry.path(), ignored) > 0);
    }
    if (!copying) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Same size, another time: what an edit saved elsewhere leaves.
  fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
  std::string errors;
  std::array<char, 4096> chunk;
  for (ssize_t n; (n = ::read(process.errors, chunk.data(), chunk.size())) > 0;)
    errors.append(chunk.data(), n);
  int status = -1;
  ::waitpid(process.pid, &status, 0);
  ::close(process.output);
  ::close(process.errors);
  ASSERT_TRUE(copying);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_NE(errors.find("Media file changed while being copied: M:\\big.mov"), std::string::npos) << errors;
#endif
}

// A take on a share whose server stopped answering: its transfer waits, but
// every other connection is answered as before, those that the server
// handles on the same thread included, and the transfer ends whole once the
// share answers again.
TEST_F(Mounted, ATakeOnAHungShareHoldsUpNoOtherConnection) {
#ifndef VELTRIX_DRIVE_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  TempFolder backing, review;
  const std::string bytes = patterned(std::size_t{1} << 20);
  writeHostFile(backing.path() / "take.mov", bytes);
  const fs::path flag = review.path() / "hang";
  writeHostFile(flag, "");
  fs::create_directory(drives() / "E");
  ASSERT_TRUE(shell(std::string(VELTRIX_DRIVE_FS) + " hang " + quoted(backing.path()) + " " +
                    quoted(drives() / "E") + " " + quoted(flag)));
  struct Release {
    fs::path flag, mount;
    ~Release() {
      std::error_code ignored;
      fs::remove(flag, ignored);
      std::ignore = shell("umount " + quoted(mount));
    }
  } release{flag, drives() / "E"};
  writeHostFile(review.path() / "board.json", board(drives() / "E" / "take.mov"));

  PhoneServer server(review.path().string(), "127.0.0.1");
  ASSERT_FALSE(server.prefix.empty()) << "no address printed";
  Connection stuck(server.host, server.port);
  stuck.send("GET " + server.prefix + "media/t1 HTTP/1.1\r\nHost: phone\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Connections go to the serving threads in turn: among eight, several
  // share the waiting transfer's thread.
  for (int i = 0; i < 8; ++i) {
    Connection other(server.host, server.port);
    other.send("GET " + server.prefix + "board HTTP/1.1\r\nHost: phone\r\n\r\n");
    ASSERT_TRUE(other.answersWithin(std::chrono::seconds(3))) << "connection " << i << " was held up";
    EXPECT_EQ(other.response().status, 200);
  }
  fs::remove(flag);
  Response take = stuck.response();
  EXPECT_EQ(take.status, 200);
  EXPECT_TRUE(take.body == bytes) << "the transfer did not end whole";
  server.closeInput();
  EXPECT_EQ(server.wait(), 0) << server.errorOutput();
#endif
}

INSTANTIATE_TEST_SUITE_P(Images, Drives,
                         testing::Values(FileSystem{"exFAT", "mkfs.exfat", "mount.exfat-fuse"},
                                         FileSystem{"NTFS", "mkfs.ntfs -F -Q", "ntfs-3g"}),
                         [](const auto& image) { return image.param.name; });

}  // namespace
}  // namespace veltrix::test
