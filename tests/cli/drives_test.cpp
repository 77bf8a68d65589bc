// Packs onto the drives users carry: exFAT and NTFS images on loop devices,
// mounted through their FUSE drivers (exfat-fuse, ntfs-3g) as this host
// mounts such drives. Needs root, /dev/fuse, losetup and the drivers
// (scripts/install-deps.sh installs them); skips with the reason otherwise,
// and always unmounts and detaches what it made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "cli/pack_fixture.h"
#include "cli/phone_client.h"

namespace veltrix::testing {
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
  DriveImage(const FileSystem& system, const fs::path& image, fs::path at) : system_(system), at_(std::move(at)) {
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

class Drives : public DrivesTest, public ::testing::WithParamInterface<FileSystem> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse";
    for (const char* tool : {"losetup", "mkfs.exfat", "mount.exfat-fuse", "mkfs.ntfs", "ntfs-3g"})
      if (!shell(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh)";
    put(R"(C:\Media\a.mov)", std::string(3 << 20, 'a'));
    put(R"(C:\Media\b.wav)", "sound");
    put(R"(C:\Edits\cut.fcpxml)",
        R"(<fcpxml version="1.10"><resources><asset id="r1" src="file:///C:/Media/a.mov"/>)"
        R"(<asset id="r2" src="file:///C:/Media/b.wav"/></resources><library><event><project name="P">)"
        R"(<sequence><spine><asset-clip ref="r1"/><asset-clip ref="r2"/></spine></sequence></project>)"
        R"(</event></library></fcpxml>)");
  }
};

// The pack lands on the drive and opens there once the drive is mounted again.
TEST_P(Drives, PackLandsAndOpensAfterTheDriveIsMountedAgain) {
  TempFolder images;
  DriveImage drive(GetParam(), images / "drive.img", drives() / "E");
  ASSERT_TRUE(drive.mounted()) << "could not make and mount the " << GetParam().name << " image";
  fs::create_directory(drives() / "E" / "Packs");
  auto packed = veltrix(R"({"Action":"pack","Timeline":"C:\\Edits\\cut.fcpxml","Destination":"E:\\Packs"})");
  ASSERT_EQ(packed.err, "");
  ASSERT_EQ(packed.status, 0);
  const std::string marker = R"("Folder":")";
  const std::size_t at = packed.out.find(marker) + marker.size();
  const std::string folder = packed.out.substr(at, packed.out.find('"', at) - at);
  EXPECT_TRUE(folder.starts_with(R"(E:\\Packs\\Packed Edit )")) << packed.out;

  drive.unmount();
  drive.mount();
  ASSERT_TRUE(drive.mounted());
  auto opened = veltrix(R"({"Action":"open","Folder":")" + folder + R"("})");
  EXPECT_EQ(opened.err, "");
  EXPECT_EQ(opened.status, 0);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(drives() / "E" / "Packs")) {
    ++entries;
    EXPECT_TRUE(entry.path().filename().string().starts_with("Packed Edit ")) << entry.path();
  }
  EXPECT_EQ(entries, 1u);
}

// A rescue and a sign-off land there too.
TEST_P(Drives, RescueAndSignOffLand) {
  TempFolder images;
  DriveImage drive(GetParam(), images / "drive.img", drives() / "E");
  ASSERT_TRUE(drive.mounted()) << "could not make and mount the " << GetParam().name << " image";
  fs::create_directory(drives() / "E" / "Rescues");
  auto rescued = veltrix(
      R"({"Action":"rescue","Destination":"E:\\Rescues","Rescue":{"Camera":"C:\\Media\\a.mov",)"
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
  Response signedOff = phone.request("POST", server.prefix + "approve", {"Content-Type: application/json"}, approval);
  EXPECT_EQ(signedOff.status, 202) << signedOff.body;
  const auto landed = signOffs(review);
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(readHostFile(landed[0]), approval);
  server.closeInput();
  EXPECT_EQ(server.wait(), 0) << server.errorOutput();
}

INSTANTIATE_TEST_SUITE_P(Images, Drives,
                         ::testing::Values(FileSystem{"exFAT", "mkfs.exfat", "mount.exfat-fuse"},
                                           FileSystem{"NTFS", "mkfs.ntfs -F -Q", "ntfs-3g"}),
                         [](const auto& image) { return image.param.name; });

}  // namespace
}  // namespace veltrix::testing
