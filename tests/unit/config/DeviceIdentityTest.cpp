#include "config/DeviceIdentity.h"

#include <gmock/gmock.h>

#include "base/Text.h"
#include "config/CClientSettings.h"
#include "config/CMD5.h"
#include "support/ChildProcess.h"
#include "support/Sandbox.h"

namespace velto {
namespace {

using namespace std::string_literals;

TEST(Md5, AgreesWithAnotherImplementationAroundTheBlockBoundaries) {
    EXPECT_EQ(CMD5().GetHexDigest(), nullptr);
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    const auto file = test::StateFolder() / "text";
    for (const int length : {1, 55, 56, 63, 64, 65, 120, 1000}) {
        std::string text;
        for (int i = 0; i < length; ++i) text += static_cast<char>(255 - i * 7 % 255);
        test::WriteFile(file, text);
        EXPECT_EQ(Md5Hex(text), test::Shell("md5sum " + file.string()).substr(0, 32)) << length;
    }
}

std::string Segment(std::initializer_list<std::pair<std::size_t, std::string>> texts) {
    std::string segment(0xFFFF, '\0');
    for (const auto& [offset, text] : texts) segment.replace(offset, text.size(), text);
    return segment;
}

TEST(FirmwareText, MustBePrintableAndCarryBothMarks) {
    EXPECT_EQ(FindBiosStringSlash(Segment({{0xEC71, "08/12/11-board"}})), "08/12/11-board");
    EXPECT_EQ(FindBiosStringSlash(Segment({{0xEC71, "08/12/" + std::string(200, 'x')}})).size(), 127U);
    for (const std::string& text : {"08/12-11"s, "08/1\0/11"s, "08/12/11\x7f"s, "08/12/11\xe9"s, "08/12/11\n"s}) {
        EXPECT_EQ(FindBiosStringSlash(Segment({{0xEC71, text}})), "") << text;
    }
    EXPECT_EQ(
        FindBiosStringDot(Segment({{0x6577, "BOARD12.86A"}, {0x7196, "BOARD12.86A.1"}, {0x7550, "BOARD12.86A.2"}})),
        "BOARD12.86A.1");
    EXPECT_EQ(FindBiosStringDash("a segment that ends early"), "");
}

TEST(DeviceIdentity, OfThisMachineIsTheSameFromRunToRun) {
    const auto file = test::StateFolder() / "digest";
    test::ChildProcess other([&] { return test::WriteFile(file, CClientSettings("").GetDeviceFingerprint()), 0; });
    ASSERT_EQ(other.Wait(), 0);
    EXPECT_EQ(test::ReadFile(file), Md5Hex(GetMachineFingerprint()));
}

/// Hides this machine's drives and memory device behind empty folders, for hand-made ones to go into.
class HandMadeMachine : public testing::Test {
protected:
    HandMadeMachine() { test::Shell("mount -t tmpfs none /sys && mount -t tmpfs none /dev && mkdir /sys/block"); }
    ~HandMadeMachine() override { test::Shell("umount /sys /dev"); }

    static std::filesystem::path AddDrive(const std::string& place) {
        const std::filesystem::path drive = "/sys/devices/" + place;
        create_directories(drive / "device");
        create_directory_symlink(drive, "/sys/block" / drive.filename());
        return drive;
    }

    static std::string AtaPage(const char* serial, const char* model) {
        return std::string(60 + 20, '?') + Format("%-20s%s%-40s", serial, "??????????????", model) +
               std::string(418, '?');
    }

    /// The fingerprint's bytes, with a "|" in the place of the processor part.
    static std::string Parts() {
        const std::string digits = GetMachineFingerprint();
        EXPECT_THAT(digits, testing::MatchesRegex("([0-9A-F]{2})*"));
        std::string bytes;
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));

        const std::string vendor = test::Shell("sed -n '/^vendor_id/{s/.*: //p;q}' /proc/cpuinfo").substr(0, 12);
        const auto at = bytes.find(vendor);
        return at == std::string::npos || at < 4 ? bytes : bytes.replace(at - 4, 16, "|");
    }
};

TEST_F(HandMadeMachine, AbsentSourcesLeaveTheirPartsEmpty) {
    EXPECT_EQ(Parts(), "|");
    test::WriteFile(AddDrive("pci1/sda") / "device/vpd_pg89", "a page that ends early");
    test::WriteFile("/dev/mem", "too small");
    EXPECT_EQ(Parts(), "|");
}

TEST_F(HandMadeMachine, TheFirstFourBuiltInDrivesCountInBusOrder) {
    test::WriteFile(AddDrive("pci0/usb1/sdc") / "device/vpd_pg89", AtaPage("stick", "stick"));
    const auto card = AddDrive("pci0/sdd");
    test::WriteFile(card / "device/serial", "card\n");
    test::WriteFile(card / "removable", "1\n");
    test::WriteFile(AddDrive("pci1/sdb") / "device/vpd_pg89", AtaPage("  ES 1", "oMed l"));
    test::WriteFile(AddDrive("pci2/sda") / "device/vpd_pg89", AtaPage("", "+blank"));
    const auto nvme = AddDrive("pci3/nvme0n1");
    test::WriteFile(nvme / "device/serial", "+S3   \n");
    test::WriteFile(nvme / "device/model", "M3\n");
    test::WriteFile(AddDrive("pci4/vda") / "serial", "+S4");
    test::WriteFile(AddDrive("pci5/vdb") / "serial", "fifth");
    test::WriteFile("/sys/class/scsi_device/0:0:0:0/device/vpd_pg89", AtaPage("unasked", "unasked"));
    EXPECT_EQ(Parts(), "  ES 1oMed l+blank+S3M3+S4|");

    std::string identity;
    EXPECT_TRUE(ReadDiskIdentitySmart(identity, 31));
    EXPECT_EQ(identity, "  ES 1oMed l");
}

TEST_F(HandMadeMachine, ScsiTargetsAreAskedWhenNoDriveAnswers) {
    std::string withoutModel = AtaPage("serial", "model");
    withoutModel[60 + 54] = '\0';
    test::WriteFile("/sys/class/scsi_device/0:0:0:0/device/vpd_pg89", withoutModel);
    test::WriteFile("/sys/class/scsi_device/1:0:1:0/device/vpd_pg80", "\0\x80\0\3S11"s);
    test::WriteFile("/sys/class/scsi_device/1:0:1:0/device/model", "Array   \n");
    EXPECT_EQ(Parts(), "S11Array|");
}

TEST_F(HandMadeMachine, TheFirstFirmwareTextThatIsAcceptedEndsTheFingerprint) {
    test::WriteFile("/dev/mem", std::string(0xF0000, '\0') +
                                    Segment({{0xEC71, "08/12-11"}, {0xF3FA, "63-0100-1"}, {0x6577, "BOARD12.86A.0"}}));
    EXPECT_EQ(Parts(), "|63-0100-1");
}

}  // namespace
}  // namespace velto
